#!/usr/bin/env python3
"""A u-blox receiver on a pseudo-terminal, for the tests of tp5-send.

It makes a pty, prints the path of its device side on the first line of
standard output, and then, until SIGTERM:
- reads what arrives, finds UBX frames in it as a receiver does (sync bytes,
  a sane length, the checksum) and logs each valid one with its arrival time,
  "SECONDS HEX"; bytes outside valid frames are counted, "garbage N";
- answers each valid CFG frame (class 0x06) as --mode says;
- chatters NMEA sentences, as a receiver does, unless --quiet.

The device side keeps the line settings a fresh pty has (output processing on,
so that a line feed written by a program that did not put the port in raw
mode arrives as CR LF); only the echo is off, which no receiver has.
"""
import argparse
import os
import random
import select
import signal
import struct
import sys
import termios
import time

MAX_PAYLOAD = 1024

# The keys of the first time-pulse output, all that an M10-like part knows.
TP1_KEYS = {0x20050023, 0x20050030, 0x30050001, 0x40050024, 0x40050025,
            0x5005002A, 0x5005002B, 0x40050006, 0x10050007, 0x10050008,
            0x10050009, 0x1005000A, 0x1005000B, 0x2005000C}
VALUE_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8}  # by the size bits of a key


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


def valset_keys(payload):
    """The keys of a VALSET payload, or None when it does not parse."""
    keys = []
    at = 4
    while at < len(payload):
        if at + 4 > len(payload):
            return None
        key = struct.unpack_from("<I", payload, at)[0]
        size = VALUE_SIZES.get(key >> 28 & 7)
        if size is None:
            return None
        keys.append(key)
        at += 4 + size
    return keys


def answer(mode, message):
    """What the receiver sends back for a valid frame, as (delay, bytes)."""
    cls, msg_id = message[2], message[3]
    if cls != 0x06 or mode == "silent":
        return []
    ack = frame(0x05, 0x01, bytes([cls, msg_id]))
    nak = frame(0x05, 0x00, bytes([cls, msg_id]))
    if mode == "nak":
        return [(0.005, nak)]
    if mode == "slow":
        return [(0.3, ack)]
    if mode == "split":
        return [(0.005 + 0.01 * i, ack[i:i + 1]) for i in range(len(ack))]
    if mode == "m10":
        if msg_id != 0x8A:
            return [(0.005, nak)]
        keys = valset_keys(message[6:-2])
        known = keys is not None and all(k in TP1_KEYS for k in keys)
        return [(0.005, ack if known else nak)]
    if mode in ("noisy", "corrupt"):
        other_id = (msg_id + 1) & 0xFF
        bad_ack = bytearray(ack)
        bad_ack[-1] ^= 0x55
        noise = (bytes(random.getrandbits(8) for _ in range(40)) + CHATTER[0] +
                 frame(0x01, 0x07, bytes(92)) +            # a NAV-PVT
                 frame(0x05, 0x01, bytes([0x06, other_id])) +  # ACK for another id
                 frame(0x05, 0x00, bytes([0x06, other_id])) +  # NAK for another id
                 bytes(bad_ack) + b"\xb5\x62\x05")          # a frame cut short
        real = bytes(bad_ack) if mode == "corrupt" else ack
        return [(0.003, noise), (0.006, real), (0.008, CHATTER[1] + noise[:20])]
    return [(0.005, ack)]


def send(master, data):
    """Writes what the line takes; the rest is lost, as on a full UART."""
    try:
        os.write(master, data)
    except (BlockingIOError, OSError):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="ack",
                        choices=["ack", "nak", "silent", "slow", "split", "noisy",
                                 "corrupt", "m10"])
    parser.add_argument("--log", required=True)
    parser.add_argument("--quiet", action="store_true", help="no NMEA chatter")
    parser.add_argument("--close-after", type=int, default=0,
                        help="close the pty after this many frames: the port goes away")
    args = parser.parse_args()

    master, device = os.openpty()
    # A UART drops what nobody reads; it never stops the receiver sending.
    os.set_blocking(master, False)
    attributes = termios.tcgetattr(device)
    attributes[3] &= ~(termios.ECHO | termios.ECHONL)
    termios.tcsetattr(device, termios.TCSANOW, attributes)
    print(os.ttyname(device), flush=True)

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    log = open(args.log, "w", buffering=1)
    frames = Frames()
    pending = []  # (when, bytes), in time order
    next_chatter = time.time()
    count = 0
    while not stopping:
        now = time.time()
        waits = [0.05]
        if pending:
            waits.append(pending[0][0] - now)
        try:
            ready, _, _ = select.select([master], [], [], max(0.0, min(waits)))
        except InterruptedError:
            continue
        now = time.time()
        if ready:
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
            for message in frames.feed(data):
                count += 1
                log.write("%.6f %s\n" % (now, message.hex().upper()))
                for delay, reply in answer(args.mode, message):
                    pending.append((now + delay, reply))
                pending.sort(key=lambda p: p[0])
                if args.close_after and count >= args.close_after:
                    log.write("closed\n")
                    os.close(master)
                    os.close(device)
                    while not stopping:
                        time.sleep(0.05)
                    return
        while pending and pending[0][0] <= now:
            send(master, pending.pop(0)[1])
        # A receiver never puts a sentence into the middle of a frame.
        if not args.quiet and now >= next_chatter and not pending:
            send(master, b"".join(CHATTER))
            next_chatter = now + 0.25
    log.write("garbage %d\n" % frames.garbage)
    log.close()


if __name__ == "__main__":
    main()
