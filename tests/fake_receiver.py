#!/usr/bin/env python3
"""A u-blox receiver on a pseudo-terminal, for the tests of tp5-send.

It makes a pty, prints the path of its device side on the first line of
standard output, and then, until SIGTERM:
- reads what arrives, finds UBX frames in it as a receiver does (sync bytes,
  a sane length, the checksum) and logs each valid one with its arrival time,
  "SECONDS HEX"; bytes outside valid frames are counted, "garbage N";
- holds the settings of two time-pulse outputs, both as CFG-TP5 payloads and
  as CFG-TP keys, kept in step: it takes CFG-TP5, CFG-VALSET and CFG-CFG, and
  answers polls of CFG-TP5, CFG-VALGET, MON-VER and NAV-TIMEUTC from them;
- answers as --mode says;
- chatters NMEA sentences, as a receiver does, unless --quiet;
- with --echo, sends back every byte it reads, as a line that echoes does;
- with --wired, grows the pulse of that output from the settings it holds
  (each second's from the last message taken before that second began,
  moved earlier or later by the user delay as --reading says), counts its
  rising edges and answers TIM-TM2 polls with the last one before the last
  whole second, in GNSS time with --leap leap seconds, and NAV-TIMEGPS
  polls with those leap seconds; --tm2 has it reject, ignore or spoil
  those answers, or answer only a poll that comes on its own, and
  --lose-mark loses one answer on the line.
Other lines of the log: "layers L" (hex) for each VALSET taken, "saved" for
each CFG-CFG taken that saves, "pulse N: ..." for what each output sends
(from the shared definitions and its own keys) at the start and after each
set message taken, and "cooked", "stalled" or "closed" when that happens.

The device side keeps the line settings a fresh pty has (output processing on,
so that a line feed written by a program that did not put the port in raw
mode arrives as CR LF); only the echo is off, which no receiver has.
"""
import argparse
import fractions
import math
import os
import random
import re
import select
import signal
import struct
import termios
import time

MAX_PAYLOAD = 1024
VALUE_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8}  # by the size bits of a key

# The CFG-TP keys: those both outputs share, then each output's own, with
# the struct format of their values.
SHARED_KEYS = {"PULSE_DEF": (0x20050023, "B"), "PULSE_LENGTH_DEF": (0x20050030, "B"),
               "ANT_CABLEDELAY": (0x30050001, "h")}
OUTPUT_FORMATS = {"PERIOD": "I", "PERIOD_LOCK": "I", "FREQ": "I", "FREQ_LOCK": "I",
                  "LEN": "I", "LEN_LOCK": "I", "DUTY": "d", "DUTY_LOCK": "d",
                  "USER_DELAY": "i", "ENA": "B", "SYNC_GNSS": "B", "USE_LOCKED": "B",
                  "ALIGN_TO_TOW": "B", "POL": "B", "TIMEGRID": "B"}
OUTPUT_KEYS = [
    dict(zip(OUTPUT_FORMATS, [0x40050002, 0x40050003, 0x40050024, 0x40050025, 0x40050004,
                              0x40050005, 0x5005002A, 0x5005002B, 0x40050006, 0x10050007,
                              0x10050008, 0x10050009, 0x1005000A, 0x1005000B, 0x2005000C])),
    dict(zip(OUTPUT_FORMATS, [0x4005000D, 0x4005000E, 0x40050026, 0x40050027, 0x4005000F,
                              0x40050010, 0x5005002C, 0x5005002D, 0x40050011, 0x10050012,
                              0x10050013, 0x10050014, 0x10050015, 0x10050016, 0x20050017])),
]
# key -> (output or None when shared, field, format), in the receiver's order.
KEYS = {key: (None, field, fmt) for field, (key, fmt) in SHARED_KEYS.items()}
for _n, _keys in enumerate(OUTPUT_KEYS):
    KEYS.update({key: (_n, field, OUTPUT_FORMATS[field]) for field, key in _keys.items()})
assert all(struct.calcsize(f) == VALUE_SIZES[k >> 28 & 7] for k, (_, _, f) in KEYS.items())

# 1 Hz, 10 % duty, aligned to the second; only the first output is on.
DEFAULTS = {"PULSE_DEF": 1, "PULSE_LENGTH_DEF": 0, "ANT_CABLEDELAY": 50,
            "PERIOD": 1000000, "PERIOD_LOCK": 1000000, "FREQ": 1, "FREQ_LOCK": 1,
            "LEN": 100000, "LEN_LOCK": 100000, "DUTY": 10.0, "DUTY_LOCK": 10.0,
            "USER_DELAY": 0, "ENA": 1, "SYNC_GNSS": 1, "USE_LOCKED": 1, "ALIGN_TO_TOW": 1,
            "POL": 1, "TIMEGRID": 0}

# The factory setting of the receivers with two outputs (ZED-F9T, and the
# first output of the other F9 and M9): by period and length, 1 s, pulses of
# 100 ms once locked and none before.
FACTORY = {"PULSE_DEF": 0, "PULSE_LENGTH_DEF": 1, "PERIOD": 1000000, "PERIOD_LOCK": 1000000,
           "LEN": 0, "LEN_LOCK": 100000, "FREQ": 1, "FREQ_LOCK": 1, "DUTY": 0.0,
           "DUTY_LOCK": 10.0, "USE_LOCKED": 1}


def key_named(name):
    """A CFG-TP key by its name: PULSE_DEF, PERIOD_TP1, DUTY_LOCK_TP2."""
    if name in SHARED_KEYS:
        return SHARED_KEYS[name][0]
    field, _, output = name.rpartition("_TP")
    return OUTPUT_KEYS[int(output) - 1][field]


def set_key(values, text):
    """NAME=VALUE for --set: a shared key (PULSE_DEF) or an output's
    (PERIOD_TP1, DUTY_LOCK_TP2), its value in the key's own units."""
    name, _, value = text.partition("=")
    key = key_named(name)
    values[key] = float(value) if KEYS[key][2] == "d" else int(value)


def effective_pulse(values, output):
    """What an output sends, from the shared definitions and its keys: the
    period and the pulse length in us, unlocked and locked, exact."""
    v = lambda field: values[key_of(output, field)]
    pulse = []
    for lock in ("", "_LOCK"):
        if v("PULSE_DEF") & 1:
            hz = v("FREQ" + lock)
            period = fractions.Fraction(10 ** 6, hz) if hz else None
        else:
            period = fractions.Fraction(v("PERIOD" + lock))
        if v("PULSE_LENGTH_DEF") & 1:
            length = fractions.Fraction(v("LEN" + lock))
        else:
            length = None if period is None else fractions.Fraction(v("DUTY" + lock)) * period / 100
        pulse += [period, length]
    return "period %s us, length %s us; locked: period %s us, length %s us" % tuple(pulse)


# tpIdx, version, reserved, antCableDelay, rfGroupDelay, freqPeriod,
# freqPeriodLock, pulseLenRatio, pulseLenRatioLock, userConfigDelay, flags.
TP5 = struct.Struct("<BBHhhIIIIiI")
FLAG_BITS = {"ENA": 0, "SYNC_GNSS": 1, "USE_LOCKED": 2, "PULSE_DEF": 3,
             "PULSE_LENGTH_DEF": 4, "ALIGN_TO_TOW": 5, "POL": 6}
GPS_EPOCH = 315964800  # 1980-01-06 in Unix seconds
LEAP_SECONDS = 18      # GPS time ahead of UTC
# UBX headers that promise a payload which never comes.
CUT_HEADERS = [bytes.fromhex("b56205014000"), bytes.fromhex("b5620a048000")]


def checksum(body):
    a = b = 0
    for byte in body:
        a = (a + byte) & 0xFF
        b = (b + a) & 0xFF
    return bytes([a, b])


def frame(cls, msg_id, payload):
    body = bytes([cls, msg_id]) + struct.pack("<H", len(payload)) + payload
    return b"\xb5\x62" + body + checksum(body)


def nmea(text):
    total = 0
    for c in text.encode():
        total ^= c
    return ("$%s*%02X\r\n" % (text, total)).encode()


CHATTER = [
    nmea("GNRMC,120000.00,A,4807.03800,N,01131.00000,E,0.010,,231226,,,A,V"),
    nmea("GNGGA,120000.00,4807.03800,N,01131.00000,E,1,12,0.80,520.0,M,47.0,M,,"),
    nmea("GNGSA,A,3,05,13,15,18,20,23,24,,,,,,1.50,0.80,1.27,1"),
]


NOT_SYNC = [b for b in range(256) if b != 0xB5]


def line_noise(count):
    """What a receiver at another speed looks like: random bytes, none of
    them a sync byte, so that no frame can appear by chance."""
    return bytes(random.choice(NOT_SYNC) for _ in range(count))


def nmea_noise(count):
    """Noise that looks like NMEA: whole sentences whose checksums are wrong."""
    out = b""
    while len(out) < count:
        good = random.choice(CHATTER)
        wrong = int(good[-4:-2], 16) ^ random.randint(1, 255)
        out += good[:-4] + b"%02X\r\n" % wrong
    return out


class Frames:
    """UBX frames from bytes in any chunks; garbage counts what is skipped."""

    def __init__(self):
        self.buffer = bytearray()
        self.garbage = 0

    def feed(self, data):
        self.buffer += data
        found = []
        while True:
            start = self.buffer.find(b"\xb5\x62")
            if start < 0:
                keep = 1 if self.buffer.endswith(b"\xb5") else 0
                self.garbage += len(self.buffer) - keep
                del self.buffer[:len(self.buffer) - keep]
                return found
            self.garbage += start
            del self.buffer[:start]
            if len(self.buffer) < 6:
                return found
            length = struct.unpack_from("<H", self.buffer, 4)[0]
            if length > MAX_PAYLOAD:
                self.garbage += 1
                del self.buffer[:1]
                continue
            if len(self.buffer) < 8 + length:
                return found
            candidate = bytes(self.buffer[:8 + length])
            if checksum(candidate[2:-2]) != candidate[-2:]:
                self.garbage += 1
                del self.buffer[:1]
                continue
            found.append(candidate)
            del self.buffer[:8 + length]


def key_of(output, field):
    return SHARED_KEYS[field][0] if field in SHARED_KEYS else OUTPUT_KEYS[output][field]


def ratio_of(duty):
    """A duty cycle in percent as CFG-TP5's pulseLenRatio, in 2^-32."""
    return min(0xFFFFFFFF, round(duty / 100 * 2 ** 32))


class Settings:
    """The time-pulse settings: a CFG-TP5 payload per output and the value of
    every CFG-TP key. What sets one updates the other, so that either poll
    shows what was set last. The shared keys are one value: a VALSET of one
    reaches both payloads, while a CFG-TP5 sets them from its own fields and
    leaves the other output's payload as it was."""

    def __init__(self, factory=False, sets=()):
        start = dict(DEFAULTS, **FACTORY) if factory else DEFAULTS
        self.values = {key: start[field] for key, (_, field, _) in KEYS.items()}
        self.values[OUTPUT_KEYS[1]["ENA"]] = 0
        for text in sets:
            set_key(self.values, text)
        self.payloads = [self.payload_from_keys(n, bytes(TP5.size)) for n in (0, 1)]

    def value(self, output, field):
        return self.values[key_of(output, field)]

    def payload_from_keys(self, output, old):
        """Output's CFG-TP5 payload from the keys; what no key holds (the
        group delay, the sync mode bits) stays as it was in old."""
        v = lambda field: self.value(output, field)
        _, _, reserved, _, group_delay, _, _, _, _, _, flags = TP5.unpack(old)
        period = ("FREQ", "FREQ_LOCK") if v("PULSE_DEF") & 1 else ("PERIOD", "PERIOD_LOCK")
        if v("PULSE_LENGTH_DEF") & 1:
            length = (v("LEN"), v("LEN_LOCK"))
        else:
            length = (ratio_of(v("DUTY")), ratio_of(v("DUTY_LOCK")))
        flags &= ~0x7FF
        for field, bit in FLAG_BITS.items():
            flags |= (v(field) & 1) << bit
        flags |= (v("TIMEGRID") & 0xF) << 7
        return TP5.pack(output, 1, reserved, v("ANT_CABLEDELAY"), group_delay, v(period[0]),
                        v(period[1]), *length, v("USER_DELAY"), flags)

    def take_tp5(self, payload):
        output = payload[0]
        self.payloads[output] = payload
        _, _, _, cable, _, period, period_lock, length, length_lock, delay, flags = \
            TP5.unpack(payload)
        put = lambda field, value: self.values.__setitem__(key_of(output, field), value)
        for field, bit in FLAG_BITS.items():
            put(field, flags >> bit & 1)
        put("TIMEGRID", flags >> 7 & 0xF)
        put("ANT_CABLEDELAY", cable)
        put("USER_DELAY", delay)
        prefix = "FREQ" if flags & 0x08 else "PERIOD"
        put(prefix, period)
        put(prefix + "_LOCK", period_lock)
        if flags & 0x10:
            put("LEN", length)
            put("LEN_LOCK", length_lock)
        else:
            put("DUTY", length * 100 / 2 ** 32)
            put("DUTY_LOCK", length_lock * 100 / 2 ** 32)

    def take_valset(self, pairs):
        touched = set()
        for key, value in pairs:
            self.values[key] = value
            output = KEYS[key][0]
            touched |= {0, 1} if output is None else {output}
        for output in touched:
            self.payloads[output] = self.payload_from_keys(output, self.payloads[output])

    def tp5_answer(self, output):
        payload = bytearray(self.payloads[output])
        payload[1] = 1
        return frame(0x06, 0x31, bytes(payload))


def key_value_pairs(payload):
    """(key, value) pairs of a VALSET payload, None for a key the receiver
    does not know or a payload that does not parse."""
    pairs = []
    at = 4
    while at < len(payload):
        if at + 4 > len(payload):
            return None
        key = struct.unpack_from("<I", payload, at)[0]
        size = VALUE_SIZES.get(key >> 28 & 7)
        if key not in KEYS or size is None or at + 4 + size > len(payload):
            return None
        pairs.append((key, struct.unpack_from("<" + KEYS[key][2], payload, at + 4)[0]))
        at += 4 + size
    return pairs


def mon_ver(protver):
    pad = lambda text, size: text.encode()[:size].ljust(size, b"\0")
    extensions = ["FWVER=SPG 5.10", "PROTVER=" + protver, "MOD=MAX-M10S", "GPS;GLO;GAL;BDS"]
    if protver == "absent":
        del extensions[1]
    return frame(0x0A, 0x04, pad("ROM SPG 5.10 (7b202e)", 30) + pad("000A0000", 10) +
                 b"".join(pad(e, 30) for e in extensions))


def nav_timeutc(opts):
    """The last whole second, as a receiver's last navigation epoch is."""
    second = math.floor(time.time() + opts.utc_offset)
    t = time.gmtime(second)
    itow = (second - GPS_EPOCH + opts.leap) % (7 * 86400) * 1000
    valid = 0x00 if opts.utc_invalid else 0x37  # validTOW|validWKN|validUTC, UTC(USNO)
    date = opts.utc_date or (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)
    return frame(0x01, 0x21, struct.pack("<IIiHBBBBBB", itow, 20, opts.utc_nano, *date, valid))


NS = 10 ** 9
WEEK_NS = 7 * 86400 * NS


class Pulse:
    """The pulse of the output wired to EXTINT, as the settings held make
    it: the pulses of second k at k -+ d_k + j/N (in integer ns, Unix time
    plus --utc-offset), the settings of second k those taken last before k
    began. Counts rising edges as the receiver's time-mark counter does."""

    def __init__(self, opts):
        self.opts = opts
        self.history = []  # (taken at ns, (hz, delay ns, on, rising aligned, duty))
        self.start_ns = self.now_ns()
        self.counted_to = (self.start_ns // NS + 1) * NS  # edges before this are counted
        self.count = opts.count_start
        self.last_edge = None
        self.polls = 0

    def now_ns(self):
        return int((time.time() + self.opts.utc_offset) * NS)

    def shape(self, settings):
        output = self.opts.wired - 1
        v = lambda field: settings.value(output, field)
        lock = "_LOCK" if v("USE_LOCKED") & 1 else ""
        if v("PULSE_DEF") & 1:
            hz = v("FREQ" + lock)
        else:  # by period: a whole number of pulses a second, or none modelled
            period = v("PERIOD" + lock)
            hz = 10 ** 6 // period if period and 10 ** 6 % period == 0 else 0
        if v("PULSE_LENGTH_DEF") & 1:
            duty = v("LEN" + lock) * hz / 10 ** 4
        else:
            duty = v("DUTY" + lock)
        return (hz, v("USER_DELAY"), v("ENA") & 1 and hz > 0, v("POL") & 1, duty)

    def take(self, settings):
        now = self.now_ns()
        self.history.append((now, self.shape(settings)))
        # Seconds more than ten back are never asked for again: of those,
        # only the last settings matter.
        old = [n for n, (taken, _) in enumerate(self.history) if taken < now - 10 * NS]
        if len(old) > 1:
            del self.history[:old[-1]]

    def shape_of(self, second, defaults):
        shape = defaults
        for taken, s in self.history:
            if taken < second * NS:
                shape = s
        return shape

    def train(self, second, defaults):
        """(first pulse ns, hz, duty, rising aligned) of second's pulses, or None."""
        hz, delay, on, rising, duty = self.shape_of(second, defaults)
        if not on:
            return None
        sign = 1 if self.opts.reading == "later" else -1
        return second * NS + sign * delay, hz, duty, rising

    @staticmethod
    def at(base, hz, j):
        return base + (j * NS + hz // 2) // hz

    def edges_in(self, train, low, high):
        """How many of a train's aligned edges fall in [low, high)."""
        base, hz, _, _ = train
        first = max(0, -(-(low - base) * hz // NS) - 1)
        return sum(1 for j in range(first, hz) if low <= self.at(base, hz, j) < high)

    def last_before(self, train, end):
        base, hz, _, _ = train
        j = min(hz - 1, (end - base) * hz // NS + 1)
        while j >= 0 and self.at(base, hz, j) >= end:
            j -= 1
        return self.at(base, hz, j) if j >= 0 else None

    def mark(self, defaults):
        """The TIM-TM2 payload for a poll now."""
        self.polls += 1
        epoch = self.now_ns() // NS * NS
        seconds = range(epoch // NS - 3, epoch // NS + 1)
        if epoch > self.counted_to:
            for k in range(self.counted_to // NS - 3, epoch // NS + 1):
                train = self.train(k, defaults)
                if train:
                    self.count += self.edges_in(train, self.counted_to, epoch)
            self.counted_to = epoch
        if self.polls == self.opts.loose_at:
            self.count += 7 * self.shape_of(epoch // NS, defaults)[0] + 3
        last, found = None, None
        for k in seconds:
            train = self.train(k, defaults)
            edge = train and self.last_before(train, epoch)
            if edge is not None and edge < epoch and (last is None or edge > last):
                last, found = edge, train
        new = last is not None and last != self.last_edge
        self.last_edge = last
        if last is None:
            return no_edge(self.opts)
        _, hz, duty, rising = found
        other = last + int(NS // hz * duty / 100)
        rise, fall = (last, other) if rising else (other, last)
        valid = 0 if self.opts.tm2 == "invalid" else 0x40
        base = 0x10 if self.opts.mark_base == "utc" else 0x08
        flags = 0x03 | 0x04 * new | base | 0x20 | valid | 0x80 * new
        channel = self.opts.channel_from and self.polls >= self.opts.channel_from
        count = self.count + 12345 * channel
        return self.payload(flags, rise, fall, count & 0xFFFF, int(channel))

    def payload(self, flags, rise, fall, count, channel=0):
        leap = self.opts.leap if flags & 0x18 == 0x08 else 0  # UTC has none
        at, _, ms = self.opts.off_at.partition(":")
        off = self.opts.mark_offset + (float(ms) / 1000 if self.polls == int(at) else 0)
        gps = lambda ns: ns + (leap - GPS_EPOCH) * NS + round(off * NS)
        rise_gps, fall_gps = gps(rise), gps(fall)
        week_r, tow_r = divmod(rise_gps, WEEK_NS)
        week_f, tow_f = divmod(fall_gps, WEEK_NS)
        return struct.pack("<BBHHHIIIII", channel, flags, count, week_r, week_f,
                           tow_r // 1000000, tow_r % 1000000, tow_f // 1000000, tow_f % 1000000,
                           self.opts.acc_est)


def no_edge(opts):
    """A TIM-TM2 payload without an edge: running, GNSS time, valid."""
    return struct.pack("<BBHHHIIIII", 0, 0x6B, 0, 0, 0, 0, 0, 0, 0, opts.acc_est)


def nav_timegps(opts):
    """The receiver's last whole second in GPS time, with its leap seconds."""
    gps = math.floor(time.time() + opts.utc_offset) - GPS_EPOCH + opts.leap
    week, tow = divmod(gps, 7 * 86400)
    valid = 0x03 if opts.leap_invalid else 0x07
    return frame(0x01, 0x20, struct.pack("<IihbBI", tow * 1000, 0, week, opts.leap, valid, 20))


class Receiver:
    """The settings and what the receiver answers each message with."""

    def __init__(self, opts, log):
        self.opts = opts
        self.log = log
        self.settings = Settings(opts.factory, opts.set)
        self.sets = 0  # set messages so far
        self.alone = True  # the message came in a read of its own
        self.pulse = Pulse(opts) if opts.wired else None
        self.defaults = self.pulse.shape(self.settings) if self.pulse else None
        self.log_pulses()

    def log_pulses(self):
        """The pulse each output sends, "pulse N: ...", at the start and after
        each set message taken; with --log-keys also its keys beside the
        pulse's, "keys N: ENA=1 ..."."""
        for output in range(self.opts.outputs):
            self.log.write("pulse %d: %s\n" %
                           (output + 1, effective_pulse(self.settings.values, output)))
            if self.opts.log_keys:
                fields = ("USER_DELAY", "ENA", "SYNC_GNSS", "USE_LOCKED", "ALIGN_TO_TOW", "POL",
                          "TIMEGRID")
                self.log.write("keys %d: %s\n" % (output + 1, " ".join(
                    "%s=%s" % (f, self.settings.value(output, f)) for f in fields)))

    def time_mark(self):
        """The answer to a TIM-TM2 poll, as --tm2 says."""
        if self.opts.tm2 == "nak":
            return [frame(0x05, 0x00, bytes([0x0D, 0x03]))]
        self.tm2_polls = getattr(self, "tm2_polls", 0) + 1
        if self.opts.tm2 == "silent" or self.opts.tm2 == "alone" and not self.alone:
            return []
        if self.tm2_polls in self.opts.tm2_lost:  # the receiver busy: no answer
            return []
        if self.pulse is None:  # nothing wired: no edge ever
            return [frame(0x0D, 0x03, no_edge(self.opts))]
        if self.opts.leap_change:
            at, _, leap = self.opts.leap_change.partition(":")
            if self.pulse.polls + 1 >= int(at):
                self.opts.leap = int(leap)
        payload = self.pulse.mark(self.defaults)
        if self.pulse.polls == self.opts.lose_mark:  # made, its edge told, and lost
            return []
        if self.opts.tm2 == "repeat" and self.pulse.polls >= 3:
            self.frozen = getattr(self, "frozen", None) or payload
            payload = self.frozen
        return [frame(0x0D, 0x03, payload)]

    def has(self, key):
        output = KEYS[key][0]
        return output is None or output < self.opts.outputs

    def answer(self, message):
        """The frames that answer a valid frame, not yet delivered."""
        cls, msg_id, payload = message[2], message[3], message[6:-2]
        if self.opts.mode == "silent":
            return []
        if (cls, msg_id) == (0x0A, 0x04) and not payload:
            if self.opts.protver == "nak":
                return [frame(0x05, 0x00, bytes([cls, msg_id]))]
            return [] if self.opts.protver == "none" else [mon_ver(self.opts.protver)]
        if (cls, msg_id) == (0x01, 0x21) and not payload:
            return [nav_timeutc(self.opts)]
        if (cls, msg_id) == (0x01, 0x20) and not payload:
            return [nav_timegps(self.opts)]
        if (cls, msg_id) == (0x0D, 0x03) and not payload:
            return self.time_mark()
        if cls != 0x06:
            return []
        ack = frame(0x05, 0x01, bytes([cls, msg_id]))
        nak = frame(0x05, 0x00, bytes([cls, msg_id]))
        if self.opts.ignore_polls and (msg_id == 0x31 and len(payload) <= 1 or msg_id == 0x8B):
            return []
        tp5_poll = msg_id == 0x31 and len(payload) <= 1
        if (tp5_poll or msg_id == 0x8B) and self.opts.polls != "answer":
            if self.opts.polls == "nak":
                return [nak]
            if self.opts.polls == "ignore-tp5" and tp5_poll:
                return []
        if tp5_poll or msg_id == 0x8B:
            got = (self.poll_tp5(payload[0] if payload else 0, ack, nak) if tp5_poll else
                   self.valget(payload, ack, nak))
            return got[::-1] if self.opts.polls == "ack-first" else got
        unacked = False
        if msg_id in (0x31, 0x8A):
            self.sets += 1
            if self.opts.nak_from and self.sets >= self.opts.nak_from:
                return [nak]
            if self.sets in self.opts.skip_answer:
                return []
            unacked = self.sets in self.opts.take_unacked
        if self.opts.mode == "keep":
            return [] if unacked else [ack]
        if self.opts.mode == "nak":
            return [nak]
        if msg_id == 0x09 and self.opts.ignore_cfg:
            return []
        if msg_id == 0x09 and self.opts.nak_cfg:
            return [nak]
        taken = {0x31: self.take_tp5, 0x8A: self.take_valset, 0x09: self.take_cfg}.get(msg_id)
        if taken is None:  # messages this model does not hold, such as gpsd's
            return [nak if self.opts.mode == "m10" else ack]
        ok = taken(payload)
        if ok and self.pulse:
            self.pulse.take(self.settings)
        if ok and msg_id != 0x09:
            self.log_pulses()
        return [] if unacked else [ack if ok else nak]

    def poll_tp5(self, output, ack, nak):
        if self.opts.takes == "valset" or output >= self.opts.outputs:
            return [nak]
        answer = [self.settings.tp5_answer(output), ack]
        if self.opts.polls == "other-output-first":
            answer.insert(0, self.settings.tp5_answer(1 - output))
        return answer

    def valget(self, payload, ack, nak):
        if (self.opts.takes == "tp5" or len(payload) < 4 or len(payload) % 4 or
                payload[0] != 0 or payload[1] != 0 or len(payload) > 4 + 4 * 64):
            return [nak]
        keys = []
        for at in range(4, len(payload), 4):
            key = struct.unpack_from("<I", payload, at)[0]
            if key & 0x0FFFFFFF in (0x0005FFFF, 0x0FFFFFFF):  # all of CFG-TP
                keys += [k for k in KEYS if self.has(k) and k != self.opts.nak_valget]
            elif key in KEYS and self.has(key) and key != self.opts.nak_valget:
                keys.append(key)
            else:
                return [nak]
        position = struct.unpack_from("<H", payload, 2)[0]
        values = self.settings.values
        if self.opts.valget_other == "output":  # the other output's keys instead
            keys = [k if KEYS[k][0] is None else OUTPUT_KEYS[1 - KEYS[k][0]][KEYS[k][1]]
                    for k in keys]
        layer = 7 if self.opts.valget_other == "layer" else 0  # 7: the defaults
        keys = [k for k in keys if KEYS[k][1] != self.opts.valget_drop]
        items = b"".join(struct.pack("<I" + KEYS[k][2], k, values[k]) for k in keys[position:])
        if self.opts.valget_other == "twice" and keys[position:]:  # a key, another value, first
            k = keys[position]
            other = values[k] ^ 1 if isinstance(values[k], int) else values[k] + 1
            items = struct.pack("<I" + KEYS[k][2], k, other) + items
        return [frame(0x06, 0x8B, bytes([1, layer]) + payload[2:4] + items), ack]

    def take_tp5(self, payload):
        if len(payload) != TP5.size or self.opts.takes == "valset":
            return False
        if payload[0] >= self.opts.outputs:
            return False
        self.settings.take_tp5(payload)
        return True

    def take_valset(self, payload):
        pairs = key_value_pairs(payload)
        if (self.opts.takes == "tp5" or pairs is None or len(payload) < 4 or payload[0] != 0 or
                not payload[1] & 0x07 or len(pairs) > 64):
            return False
        for key, value in pairs:
            if not self.has(key) or KEYS[key][2] == "d" and not 0 <= value <= 100:
                return False
        self.log.write("layers %02X\n" % payload[1])
        if self.opts.drop_first_keys:
            pairs = [(key, value) for key, value in pairs if KEYS[key][0] != 0]
        if self.opts.drop_second_keys:
            pairs = [(key, value) for key, value in pairs if KEYS[key][0] != 1]
        if payload[1] & 0x01:
            self.settings.take_valset(pairs)
        return True

    def take_cfg(self, payload):
        if len(payload) not in (12, 13):
            return False
        if struct.unpack_from("<I", payload, 4)[0]:
            self.log.write("saved\n")
        return True


def broken(message):
    return message[:-1] + bytes([message[-1] ^ 0x55])


PULSE_POLLS = [0]  # the polls of an output's pulse read so far


def pulse_poll(message):
    """Whether message is a CFG-VALGET poll of an output's pulse: its period,
    and not the cable delay that a poll of the settings asks too."""
    if message[2:4] != b"\x06\x8b" or len(message) < 14 or message[6] != 0:
        return False
    keys = {struct.unpack_from("<I", message, at)[0] for at in range(10, len(message) - 2, 4)}
    periods = {OUTPUT_KEYS[n]["PERIOD"] for n in (0, 1)}
    return bool(keys & periods) and SHARED_KEYS["ANT_CABLEDELAY"][0] not in keys


def deliver(opts, message, frames):
    """The answer frames to a message as (delay, bytes), as --mode sends them."""
    if not frames:
        return []
    if opts.pulse_late_ms and pulse_poll(message):
        PULSE_POLLS[0] += 1
        if PULSE_POLLS[0] > 1:
            return [(opts.pulse_late_ms / 1000.0, b"".join(frames))]
    cut = b"".join(CUT_HEADERS[i % 2] for i in range(opts.cut_headers))
    if opts.mode == "corrupt":
        frames = [broken(f) for f in frames]
    real = b"".join(cut + f for f in frames)
    mode = opts.mode
    if mode == "slow":
        return [(0.3, real)]
    if mode == "late" and message[2] == 0x06:
        return [(opts.late_ms / 1000.0, real)]
    if mode == "split":
        step = min(0.01, 0.5 / len(real))
        return [(0.005 + step * i, real[i:i + 1]) for i in range(len(real))]
    if mode in ("noisy", "corrupt"):
        other_id = (message[3] + 1) & 0xFF
        bad_ack = broken(frame(0x05, 0x01, message[2:4]))
        noise = (line_noise(40) + CHATTER[0] +
                 frame(0x01, 0x07, bytes(92)) +                 # a NAV-PVT
                 frame(0x05, 0x01, bytes([0x06, other_id])) +  # ACK for another id
                 frame(0x05, 0x00, bytes([0x06, other_id])) +  # NAK for another id
                 frame(0x04, 0x01, message[2:4]) +              # not of class ACK
                 frame(0x05, 0x01, bytes([0x0A, message[3]])) +  # ACK for another class
                 bad_ack + b"\xb5\x62\x05")                     # a frame cut short
        return [(0.003, noise), (0.006, real), (0.008, CHATTER[1] + noise[:20])]
    return [(0.005, real)]


def send(master, data):
    """Writes what the line takes; the rest is lost, as on a full UART."""
    try:
        os.write(master, data)
    except (BlockingIOError, OSError):
        pass


BAUDS = {getattr(termios, "B%d" % b): b for b in
         (4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600)}


class Line:
    """The way out to the pty: at once, or with paced at the line's speed,
    ten bits a byte, as a UART sends them."""

    def __init__(self, master, paced):
        self.master = master
        self.paced = paced
        self.queue = b""
        self.free_at = 0.0  # when the next byte starts

    def send(self, data):
        if not self.paced:
            send(self.master, data)
            return
        if not self.queue:  # an idle line starts at once
            self.free_at = max(self.free_at, time.time())
        self.queue += data

    def byte_time(self):
        return 10.0 / BAUDS.get(termios.tcgetattr(self.master)[5], 9600)

    def pace(self, now):
        if not self.queue:
            return
        if now < self.free_at:
            return
        byte_time = self.byte_time()
        count = min(len(self.queue), int((now - self.free_at) / byte_time) + 1)
        if count:
            send(self.master, self.queue[:count])
            self.queue = self.queue[count:]
            self.free_at += count * byte_time

    def wait(self):
        """How long until the next byte goes."""
        return 0.005 if self.queue else 0.05


def retune_line(device, what):
    """What another program does to the line: a speed of its own, flow
    control or two stop bits."""
    a = termios.tcgetattr(device)
    if what == "speed":
        a[4] = a[5] = termios.B4800
    elif what == "crtscts":
        a[2] |= termios.CRTSCTS
    elif what == "cstopb":
        a[2] |= termios.CSTOPB
    termios.tcsetattr(device, termios.TCSANOW, a)


def cook(device):
    """The device side as a getty or stty sane leaves it (without the echo)."""
    a = termios.tcgetattr(device)
    a[0] = (a[0] | termios.BRKINT | termios.ICRNL | termios.IXON) & \
        ~(termios.INLCR | termios.IGNCR | termios.IXOFF)
    a[1] |= termios.OPOST | termios.ONLCR
    a[2] = (a[2] | termios.CREAD) & ~termios.CRTSCTS
    a[3] = (a[3] | termios.ICANON | termios.ISIG | termios.IEXTEN) & \
        ~(termios.ECHO | termios.ECHONL)
    termios.tcsetattr(device, termios.TCSANOW, a)


def fill(device):
    """Fills what the pty holds towards the master, which is not read while
    stalled: the room it reports comes back in small pieces as it moves bytes
    on, so it is filled until even one byte is refused, a few times over."""
    os.set_blocking(device, False)
    for _ in range(5):
        for size in (4096, 64, 1):
            try:
                while True:
                    os.write(device, bytes(size))
            except BlockingIOError:
                pass
        time.sleep(0.02)
    os.set_blocking(device, True)


def options():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="ack",
                        choices=["ack", "nak", "silent", "slow", "split", "noisy",
                                 "corrupt", "m10", "keep", "late"])
    parser.add_argument("--log", required=True)
    parser.add_argument("--quiet", action="store_true", help="no NMEA chatter")
    parser.add_argument("--close-after", type=int, default=0,
                        help="close the pty after this many frames: the port goes away")
    parser.add_argument("--protver", help="what MON-VER says, none for no answer, nak for "
                        "an ACK-NAK, absent for an answer without it "
                        "(default 18.00, with --mode m10 34.10)")
    parser.add_argument("--takes", choices=["any", "tp5", "valset"],
                        help="the set messages it takes; the other gets ACK-NAK")
    parser.add_argument("--outputs", type=int, choices=[1, 2],
                        help="time-pulse outputs (default 2, with --mode m10 1)")
    parser.add_argument("--baud", type=int, help="talks at this speed only")
    parser.add_argument("--cooked-after", type=int, default=0,
                        help="after this many frames, the device side is made a cooked terminal")
    parser.add_argument("--stall-after", type=int, default=0,
                        help="after this many frames, stop reading the pty (until SIGUSR1)")
    parser.add_argument("--stall-full", action="store_true",
                        help="at the stall, fill what the pty holds from the device side, "
                        "so that a writer blocks from the next frame on")
    parser.add_argument("--cut-headers", type=int, default=0,
                        help="UBX headers cut short before each answer frame")
    parser.add_argument("--open-to-all", action="store_true", help="the pty mode 0666")
    parser.add_argument("--let-go", action="store_true",
                        help="keep the device side closed, as a receiver on a real port does, "
                        "so that only those who open it hold it")
    parser.add_argument("--crtscts", action="store_true", help="hardware flow control on")
    parser.add_argument("--utc-offset", type=float, default=0.0,
                        help="seconds NAV-TIMEUTC is ahead of the host clock")
    parser.add_argument("--pulse-late-ms", type=int, default=0, metavar="MS",
                        help="the answers to polls of an output's pulse, after the first, come "
                        "this long after the poll")
    parser.add_argument("--late-ms", type=int, default=950,
                        help="with --mode late, how long after a CFG message its answer comes")
    parser.add_argument("--skip-answer", type=lambda text: {int(n) for n in text.split(",")},
                        default=set(), help="no answer at all to the Nth set message (CFG-TP5 "
                        "or VALSET); N,M,... for several")
    parser.add_argument("--take-unacked", type=lambda text: {int(n) for n in text.split(",")},
                        default=set(), help="take the Nth set message, but send no ACK-ACK for "
                        "it (the polls behind it are answered); N,M,... for several")
    parser.add_argument("--ignore-cfg", action="store_true",
                        help="no answer to CFG-CFG: a save that is never confirmed")
    parser.add_argument("--nak-cfg", action="store_true",
                        help="ACK-NAK to CFG-CFG (a receiver that will not save)")
    parser.add_argument("--paced", action="store_true",
                        help="what it sends goes out at the line's speed, ten bits a byte")
    parser.add_argument("--noise", choices=["random", "nmea"], default="random",
                        help="what it sends at another speed than --baud: random bytes, or "
                        "NMEA sentences whose checksums are wrong")
    parser.add_argument("--retune", metavar="N:WHAT",
                        help="after N frames another program changes the line: WHAT is speed "
                        "(to 4800), crtscts or cstopb")
    parser.add_argument("--ignore-polls", action="store_true",
                        help="no answer to polls of the settings (CFG-TP5, VALGET)")
    parser.add_argument("--utc-invalid", action="store_true",
                        help="NAV-TIMEUTC says its time is not valid")
    parser.add_argument("--echo", action="store_true",
                        help="the line echoes: every byte written comes back at once, "
                        "as on half-duplex RS-485 or a loopback")
    parser.add_argument("--utc-date", type=lambda text: tuple(map(int, re.split("[-T:]", text))),
                        help="NAV-TIMEUTC gives this date and time, YYYY-MM-DDThh:mm:ss, "
                        "whatever its fields (month 13 too) instead of the clock's")
    parser.add_argument("--utc-nano", type=int, default=0,
                        help="NAV-TIMEUTC's fraction of the second, in ns, whatever its range")
    parser.add_argument("--wired", type=int, choices=[0, 1, 2], default=0,
                        help="the time-pulse output wired to EXTINT (0: none)")
    parser.add_argument("--reading", choices=["earlier", "later"], default="earlier",
                        help="which way the user delay moves the pulse")
    parser.add_argument("--tm2", choices=["answer", "nak", "silent", "invalid", "repeat", "alone"],
                        default="answer",
                        help="how TIM-TM2 polls are answered (repeat: from the third on, "
                        "always as the third; alone: only a poll that comes in a read of "
                        "its own, not one behind another message)")
    parser.add_argument("--lose-mark", type=int, default=0,
                        help="the answer to the Nth TIM-TM2 poll is made and lost on the line")
    parser.add_argument("--tm2-lost", type=lambda text: {int(n) for n in text.split(",")},
                        default=set(), help="no answer to the Nth TIM-TM2 poll; N,M,... for "
                        "several")
    parser.add_argument("--mark-base", choices=["gnss", "utc"], default="gnss",
                        help="the time base of the time marks")
    parser.add_argument("--channel-from", type=int, default=0,
                        help="from the Nth TIM-TM2 poll on, the marks are of EXTINT1, whose "
                        "count is another")
    parser.add_argument("--leap-change", metavar="N:L",
                        help="from the Nth TIM-TM2 poll on, GPS time less UTC is L seconds, in "
                        "the marks and NAV-TIMEGPS alike: a leap second")
    parser.add_argument("--off-at", metavar="N:MS", default="0:0",
                        help="the mark of the Nth TIM-TM2 poll is MS ms off the pulse: a glitch")
    parser.add_argument("--leap-invalid", action="store_true",
                        help="NAV-TIMEGPS says its leap seconds are not valid")
    parser.add_argument("--mark-offset", type=float, default=0.0,
                        help="seconds the time marks are off the pulse: marks that lie")
    parser.add_argument("--leap", type=int, default=LEAP_SECONDS,
                        help="GPS time less UTC, in seconds")
    parser.add_argument("--acc-est", type=int, default=21, help="the time marks' accuracy, ns")
    parser.add_argument("--count-start", type=int, default=0,
                        help="where the rising-edge count starts")
    parser.add_argument("--loose-at", type=int, default=0,
                        help="at the Nth TIM-TM2 poll the count jumps, as with a loose wire")
    parser.add_argument("--valget-other", choices=["output", "layer", "twice"],
                        help="CFG-VALGET answers hold the other output's keys, or name "
                        "layer 7 (the defaults) instead of the RAM asked for, or give "
                        "their first key twice, another value first")
    parser.add_argument("--polls", default="answer",
                        choices=["answer", "nak", "ignore-tp5", "ack-first", "other-output-first"],
                        help="how polls of the settings are answered: ACK-NAK to each, none to "
                        "CFG-TP5's, the ACK before the data, or the other output's CFG-TP5 first")
    parser.add_argument("--nak-valget", metavar="NAME", type=key_named,
                        help="ACK-NAK to CFG-VALGET polls that hold this key (PERIOD_LOCK_TP2), "
                        "as a firmware that lacks it gives")
    parser.add_argument("--garble-first", type=int, default=0, metavar="N",
                        help="the answers to the first N frames it reads go out with their "
                        "checksums broken: a line that reads only after the start")
    parser.add_argument("--valget-drop", metavar="FIELD",
                        help="CFG-VALGET answers leave out this field's key (USER_DELAY, ...)")
    parser.add_argument("--nak-from", type=int, default=0,
                        help="ACK-NAK to the Nth set message (CFG-TP5 or VALSET) and all after")
    parser.add_argument("--factory", action="store_true",
                        help="start by period and length, as the receivers with two outputs do")
    parser.add_argument("--set", action="append", default=[], metavar="NAME=VALUE",
                        help="start with a CFG-TP key at a value: PULSE_DEF=0, PERIOD_TP1=1500000")
    parser.add_argument("--log-keys", action="store_true",
                        help="log each output's keys beside its pulse's with its pulse")
    parser.add_argument("--drop-first-keys", action="store_true",
                        help="acknowledge a VALSET's keys of the first output but not hold them")
    parser.add_argument("--drop-second-keys", action="store_true",
                        help="acknowledge a VALSET's keys of the second output but not hold them")
    opts = parser.parse_args()
    m10 = opts.mode == "m10"
    if opts.protver is None:
        opts.protver = "34.10" if m10 else "18.00"
    if opts.takes is None:
        opts.takes = "valset" if m10 else "any"
    if opts.outputs is None:
        opts.outputs = 1 if m10 else 2
    opts.speed = None
    if opts.baud is not None:
        opts.speed = getattr(termios, "B%d" % opts.baud, None)
        if opts.speed is None:
            parser.error("--baud: not a terminal speed: %d" % opts.baud)
    return opts


def main():
    opts = options()
    master, device = os.openpty()
    # A UART drops what nobody reads; it never stops the receiver sending.
    os.set_blocking(master, False)
    attributes = termios.tcgetattr(device)
    attributes[3] &= ~(termios.ECHO | termios.ECHONL)
    if opts.crtscts:
        attributes[2] |= termios.CRTSCTS
    termios.tcsetattr(device, termios.TCSANOW, attributes)
    if opts.open_to_all:
        os.chmod(os.ttyname(device), 0o666)
    print(os.ttyname(device), flush=True)
    if opts.let_go:
        os.close(device)

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    resuming = []
    signal.signal(signal.SIGUSR1, lambda *_: resuming.append(1))
    log = open(opts.log, "w", buffering=1)
    receiver = Receiver(opts, log)
    line = Line(master, opts.paced)
    noise = nmea_noise if opts.noise == "nmea" else line_noise
    retune = None
    if opts.retune:
        after, _, what = opts.retune.partition(":")
        retune = (int(after), what)
    frames = Frames()
    pending = []  # (when, bytes), in time order
    next_chatter = time.time()
    count = 0
    stalled = False
    while not stopping:
        now = time.time()
        waits = [0.05, line.wait()]
        if pending:
            waits.append(pending[0][0] - now)
        try:
            ready, _, _ = select.select([] if stalled else [master], [], [],
                                        max(0.0, min(waits)))
        except InterruptedError:
            continue
        now = time.time()
        if resuming and stalled:
            log.write("resumed\n")
            stalled = False
        # On Linux the master's termios calls reach the device side's settings.
        wrong_speed = opts.speed is not None and termios.tcgetattr(master)[5] != opts.speed
        if ready:
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
                if opts.let_go:  # nobody has the device side open
                    time.sleep(0.02)
            # The line's own echo comes back clean at any speed, before the
            # receiver has read the message.
            if opts.echo:
                send(master, data)
            if wrong_speed:
                frames.garbage += len(data)
                line.send(noise(random.randint(5, 20)))
                data = b""
            messages = frames.feed(data)
            receiver.alone = len(messages) == 1
            for message in messages:
                count += 1
                log.write("%.6f %s\n" % (now, message.hex().upper()))
                # One line out: the answers to messages read together go in
                # turn, the pieces of one never between those of another.
                answers = receiver.answer(message)
                if count <= opts.garble_first:
                    answers = [broken(f) for f in answers]
                replies = deliver(opts, message, answers)
                after = max([now] + [p[0] for p in pending])
                shift = max(0.0, after - now - replies[0][0]) if replies else 0.0
                for delay, reply in replies:
                    pending.append((now + delay + shift, reply))
                pending.sort(key=lambda p: p[0])
                if opts.close_after and count >= opts.close_after:
                    log.write("closed\n")
                    os.close(master)
                    os.close(device)
                    while not stopping:
                        time.sleep(0.05)
                    return
                if retune and count == retune[0]:
                    retune_line(device, retune[1])
                    log.write("retuned %s\n" % retune[1])
                if count == opts.cooked_after:
                    cook(device)
                    log.write("cooked\n")
                if count == opts.stall_after:
                    log.write("stalled\n")
                    stalled = True
                    if opts.stall_full:
                        fill(device)
                    break
        while pending and pending[0][0] <= now:
            line.send(pending.pop(0)[1])
        line.pace(now)
        # A receiver never puts a sentence into the middle of a frame: no
        # chatter while the next piece of an answer is due, or still going out.
        quiet_now = pending and pending[0][0] - now < 0.05 or line.queue
        if not opts.quiet and now >= next_chatter and not quiet_now:
            chatter = b"".join(CHATTER)
            line.send(noise(len(chatter)) if wrong_speed else chatter)
            next_chatter = now + 0.25
    log.write("garbage %d\n" % frames.garbage)
    log.close()


if __name__ == "__main__":
    main()
