#!/usr/bin/python3
"""gpsd's UBX decoder as the peer: it decodes every CFG-VALSET message of the
table and its key names and values must be the settings that were meant.
  valset_peer.py tests/data/valset_cases.txt
"""
import contextlib
import io
import re
import sys

import gps.ubx


def meant(output, hz, delay, flags):
    """The items a VALSET for these settings must carry, in order."""
    n = output + 1
    return [
        ("CFG-TP-PULSE_DEF", "1"),
        ("CFG-TP-PULSE_LENGTH_DEF", "0"),
        ("CFG-TP-ANT_CABLEDELAY", "50"),
        ("CFG-TP-FREQ_TP%d" % n, str(hz & 0xFFFFFFFF)),
        ("CFG-TP-FREQ_LOCK_TP%d" % n, "1"),
        ("CFG-TP-DUTY_TP%d" % n, "50.0"),
        ("CFG-TP-DUTY_LOCK_TP%d" % n, "0.0"),
        ("CFG-TP-USER_DELAY_TP%d" % n, str(delay)),
        ("CFG-TP-TP%d_ENA" % n, str(flags & 1)),
        ("CFG-TP-SYNC_GNSS_TP%d" % n, str(flags >> 1 & 1)),
        ("CFG-TP-USE_LOCKED_TP%d" % n, str(flags >> 2 & 1)),
        ("CFG-TP-ALIGN_TO_TOW_TP%d" % n, str(flags >> 5 & 1)),
        ("CFG-TP-POL_TP%d" % n, str(flags >> 6 & 1)),
        ("CFG-TP-TIMEGRID_TP%d" % n, str(flags >> 7 & 15)),
    ]


def decoded(message):
    decoder = gps.ubx.ubx()
    decoder.timestamp = 0
    text = io.StringIO()
    with contextlib.redirect_stdout(text):
        consumed = decoder.decode_msg(message)
    return consumed, text.getvalue()


def main():
    passed = failed = 0
    for line in open(sys.argv[1]):
        if not line.strip() or line.startswith("#"):
            continue
        output, hz, delay, flags, hexbytes = line.split()
        message = bytes.fromhex(hexbytes)
        consumed, text = decoded(message)
        items = re.findall(r"item (\S+)/0x[0-9a-f]+ val (\S+)", text)
        want = meant(int(output), int(hz), int(delay), int(flags, 16))
        problems = []
        if consumed != len(message):
            problems.append("decoded %d of %d bytes" % (consumed, len(message)))
        if not text.startswith("UBX-CFG-VALSET:"):
            problems.append("not read as UBX-CFG-VALSET")
        if "layers (ram)" not in text:
            problems.append("not for the RAM layer alone")
        if "ERROR" in text or "WARNING" in text:
            problems.append("the decoder complained")
        if items != want:
            problems.append("items %s, meant %s" % (items, want))
        if problems:
            failed += 1
            print("FAIL: output %s, %s Hz: %s\n%s" % (output, hz, "; ".join(problems), text))
        else:
            passed += 1
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed or not passed else 0)


main()
