#!/usr/bin/python3
"""gpsd's UBX decoder as the peer of --decode: every message tp5-send sends
or reads, laid out by hand from the protocol's fields (and tp5's own
CFG-TP5), is decoded by both, and every field gpsd names must be named by
tp5-send with the same value.
  decode_peer.py TP5-SEND TP5
"""
import contextlib
import io
import re
import struct
import subprocess
import sys

import gps
import gps.ubx


def checksum(body):
    a = b = 0
    for byte in body:
        a = (a + byte) & 0xFF
        b = (b + a) & 0xFF
    return bytes([a, b])


def frame(cls, msg_id, payload):
    body = bytes([cls, msg_id]) + struct.pack("<H", len(payload)) + payload
    return b"\xb5\x62" + body + checksum(body)


def text(value, size):
    return value.encode().ljust(size, b"\0")


def frames(tp5):
    """(name, frame) for each message, a few of them at the edges of their
    fields' ranges."""
    made = [
        ("TIM-TM2", frame(0x0D, 0x03, struct.pack("<BBHHHIIIII", 1, 0xEB, 0xFFFE, 2400, 2401,
                                                 604799999, 999999, 5, 6, 21))),
        ("TIM-TM2, no edge", frame(0x0D, 0x03, struct.pack("<BBHHHIIIII", 0, 0x6B, 0, 0, 0, 0,
                                                          0, 0, 0, 0xFFFFFFFF))),
        ("NAV-TIMEGPS", frame(0x01, 0x20, struct.pack("<IihbBI", 345600000, -250, 2400, 18, 7,
                                                     20))),
        ("NAV-TIMEGPS, leap seconds not valid", frame(0x01, 0x20, struct.pack(
            "<IihbBI", 0xFFFFFFFF, 500000, -1, -128, 3, 0))),
        ("NAV-TIMELS", frame(0x01, 0x26, struct.pack("<IB3xBbBbiHH3xB", 345600000, 0, 2, 18, 2,
                                                    1, 86400, 2500, 3, 3))),
        ("NAV-TIMELS, a negative leap second", frame(0x01, 0x26, struct.pack(
            "<IB3xBbBbiHH3xB", 1, 0, 255, -5, 0, -1, -2147483648, 65535, 7, 0))),
        ("NAV-TIMEUTC", frame(0x01, 0x21, struct.pack("<IIiHBBBBBB", 345600000, 25, -250, 2026,
                                                     12, 24, 12, 0, 5, 0x37))),
        ("NAV-TIMEUTC, a leap second", frame(0x01, 0x21, struct.pack(
            "<IIiHBBBBBB", 0, 0xFFFFFFFF, 999999999, 2016, 12, 31, 23, 59, 60, 0x07))),
        ("ACK-ACK", frame(0x05, 0x01, bytes([0x06, 0x31]))),
        ("ACK-NAK", frame(0x05, 0x00, bytes([0x06, 0x8A]))),
        ("MON-VER", frame(0x0A, 0x04, text("ROM SPG 5.10 (7b202e)", 30) + text("000A0000", 10) +
                          text("FWVER=SPG 5.10", 30) + text("PROTVER=34.10", 30) +
                          text("MOD=MAX-M10S", 30))),
        ("MON-VER, no extension", frame(0x0A, 0x04, text("7.03 (45969)", 30) +
                                        text("00040007", 10))),
        ("CFG-CFG, as --save sends it", frame(0x06, 0x09, struct.pack("<IIIB", 0, 0x1F1F, 0, 3))),
        ("CFG-CFG, without the device mask", frame(0x06, 0x09, struct.pack(
            "<III", 0x1F1F, 0, 0xFFFFFFFF))),
        ("CFG-VALGET poll", frame(0x06, 0x8B, struct.pack("<BBHIII", 0, 0, 0, 0x20050023,
                                                          0x40050024, 0x10520001))),
        ("CFG-VALGET poll, flash, from key 3", frame(0x06, 0x8B, struct.pack(
            "<BBHI", 0, 2, 3, 0x30050001))),
        ("CFG-VALGET answer", frame(0x06, 0x8B, struct.pack("<BBH", 1, 0, 0) +
                                    struct.pack("<IB", 0x20050023, 1) +
                                    struct.pack("<II", 0x40050024, 10) +
                                    struct.pack("<Ih", 0x30050001, -20))),
        ("CFG-TP5 poll", frame(0x06, 0x31, bytes([1]))),
        ("CFG-TP5, a receiver's answer", frame(0x06, 0x31, struct.pack(
            "<BBHhhIIIIiI", 0, 1, 0, -5, 820, 1000000, 500000, 100000, 50000, -7,
            0x1 | 0x10 | 4 << 7)))]
    for args in (["10.25", "ph=90"], ["1", "tp"], ["-3.5"]):
        made.append(("tp5 " + " ".join(args), subprocess.run([tp5] + args, check=True,
                                                             capture_output=True).stdout))
    return made


def ours(send, message):
    """tp5-send --decode's lines of one frame, without its header."""
    out = subprocess.run([send, "--decode"], input=message, capture_output=True, check=True)
    return out.stdout.decode().splitlines()[1:]


def theirs(message):
    decoder = gps.ubx.ubx()
    decoder.timestamp = 0
    decoder.verbosity = gps.VERB_DECODE
    said = io.StringIO()
    with contextlib.redirect_stdout(said):
        decoder.decode_msg(message)
    return said.getvalue()


NUMBER = r"(-?(?:0x[0-9a-fA-F]+|x[0-9a-fA-F]+|[0-9]+))"


def number(word):
    word = word.lower()
    if word.startswith("0x") or word.startswith("x"):
        return int(word.lstrip("0").lstrip("x") or "0", 16)
    return int(word)


def named(lines):
    """Our "name: value" lines as {name: [values]}: a number where the
    value is one, else its text."""
    fields = {}
    for line in lines:
        name, _, value = line.strip().partition(": ")
        match = re.fullmatch(NUMBER + r"( .*)?", value)
        fields.setdefault(name, []).append((number(match.group(1)) if match else None, value))
    return fields


def gpsd_fields(said):
    """gpsd's "name value" pairs as {name: [values]}, its own words for
    flags dropped; its text fields whole."""
    fields = {}
    for line in said.splitlines():
        if line.startswith("WARNING"):
            continue  # of its own options
        for name in ("swVersion", "hwVersion", "extension"):
            if line.startswith("  " + name + " "):
                fields.setdefault(name, []).append(line[len(name) + 3:])
                line = ""
        for name, value in re.findall(r"\b([a-zA-Z][a-zA-Z0-9]*):? " + NUMBER + r"\b", line):
            if not name.startswith("reserved"):
                fields.setdefault(name, []).append(number(value))
        for cls, msg_id in re.findall(r"to Class x([0-9a-f]+) \(\w+\) ID x([0-9a-f]+)", line):
            fields["clsID"] = [int(cls, 16)]
            fields["msgID"] = [int(msg_id, 16)]
        date = re.search(r"Time +(\d+)/(\d+)/(\d+) (\d+):(\d+):(\d+)", line)
        if date:
            for name, value in zip(("year", "month", "day", "hour", "min", "sec"), date.groups()):
                fields[name] = [int(value)]
        for key in re.findall(r"item [^/ ]+/(0x[0-9a-f]+)\b(?! val)", line):
            fields.setdefault("key", []).append(int(key, 16))
    return fields


# What gpsd says that is not a field of the message.
NOT_FIELDS = {"Poll", "request", "Bad", "Length", "Class", "ID", "SOW", "fSOW",
              "val"}  # a VALGET answer's values are said in --show's words

# CFG-TP5's settings are said in --show's words: the words for each field
# of the protocol's layout (the first of them that is there: a period or a
# frequency, a pulse length or a duty cycle, as the flags say), and how its
# value reads there.
TP5_WORDS = {
    "tpIdx": (["output"], lambda v: v - 1),
    "antCableDelay": (["cable delay"], None),
    "rfGroupDelay": (["RF group delay"], None),
    "userConfigDelay": (["user delay"], None),
    "freqPeriod": (["frequency", "period"], None),
    "freqPeriodLock": (["locked frequency", "locked period"], None),
    "pulseLenRatio": (["pulse length", "duty cycle"], None),
    "pulseLenRatioLock": (["locked pulse length", "locked duty cycle"], None),
    "syncMode": (["sync mode"], None),
}


def ratio(value):
    """A duty cycle in percent as --decode says it, as CFG-TP5's ratio."""
    return round(float(str(value).split()[0]) / 100 * 2 ** 32)


def problems(name, ours_lines, said):
    mine = named(ours_lines)
    peer = gpsd_fields(said)
    if not peer:
        return ["%s: gpsd says nothing: %r" % (name, said)]
    settings = name.startswith("CFG-TP5,") or name.startswith("tp5 ")
    found = []
    for field, values in peer.items():
        if field in NOT_FIELDS or settings and field == "flags":
            continue  # CFG-TP5's flags are its settings in words
        words, convert = TP5_WORDS.get(field, ([field], None)) if settings else ([field], None)
        word = next((w for w in words if w in mine), None)
        if word is None:
            found.append("%s: %s is not named (gpsd: %s)" % (name, field, values))
            continue
        if word.endswith("duty cycle"):
            got = [ratio(text) for _, text in mine[word]]
        elif isinstance(values[0], str):
            got = [text for _, text in mine[word]]
        else:
            got = [convert(n) if convert else n for n, _ in mine[word]]
        if got != values:
            found.append("%s: %s is %s, gpsd reads %s" % (name, field, got, values))
    return found


def main():
    send, tp5 = sys.argv[1], sys.argv[2]
    found = []
    checked = 0
    for name, message in frames(tp5):
        found += problems(name, ours(send, message), theirs(message))
        checked += 1
    for line in found:
        print("FAIL: " + line)
    print("%d messages decoded by both, %d problems" % (checked, len(found)))
    return 1 if found or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
