#!/usr/bin/python3
"""gpsd's UBX decoder as the peer: it decodes every CFG-VALSET message of the
tables and its key names, values and layers must be the settings that were
meant.
  valset_peer.py tests/data/valset_cases.txt tests/data/valset_shaped_cases.txt
A line holds outputIndex, wholeHz, delayNs, flagsWord, then the hex; a line of
the shaped table has dutyPercent, cableDelayNs and layers before the hex.
"""
import contextlib
import io
import re
import sys

import gps.ubx


def meant(output, hz, delay, flags, duty=50.0, cable=50):
    """The items a VALSET for these settings must carry, in order."""
    n = output + 1
    return [
        ("CFG-TP-PULSE_DEF", "1"),
        ("CFG-TP-PULSE_LENGTH_DEF", "0"),
        ("CFG-TP-ANT_CABLEDELAY", str(cable)),
        ("CFG-TP-FREQ_TP%d" % n, str(hz & 0xFFFFFFFF)),
        ("CFG-TP-FREQ_LOCK_TP%d" % n, "1"),
        ("CFG-TP-DUTY_TP%d" % n, str(duty)),
        ("CFG-TP-DUTY_LOCK_TP%d" % n, "0.0"),
        ("CFG-TP-USER_DELAY_TP%d" % n, str(delay)),
        ("CFG-TP-TP%d_ENA" % n, str(flags & 1)),
        ("CFG-TP-SYNC_GNSS_TP%d" % n, str(flags >> 1 & 1)),
        ("CFG-TP-USE_LOCKED_TP%d" % n, str(flags >> 2 & 1)),
        ("CFG-TP-ALIGN_TO_TOW_TP%d" % n, str(flags >> 5 & 1)),
        ("CFG-TP-POL_TP%d" % n, str(flags >> 6 & 1)),
        ("CFG-TP-TIMEGRID_TP%d" % n, str(flags >> 7 & 15)),
    ]


def layer_names(layers):
    """The layers as gpsd names them, lowest bit first."""
    names = [name for bit, name in ((1, "ram"), (2, "bbr"), (4, "flash")) if layers & bit]
    return " ".join(names)


def decoded(message):
    decoder = gps.ubx.ubx()
    decoder.timestamp = 0
    text = io.StringIO()
    with contextlib.redirect_stdout(text):
        consumed = decoder.decode_msg(message)
    return consumed, text.getvalue()


def check(fields):
    """The problems gpsd's reading of one table line shows."""
    output, hz, delay, flags = int(fields[0]), int(fields[1]), int(fields[2]), int(fields[3], 16)
    hexbytes = fields[-1]
    if len(fields) == 8:
        duty, cable, layers = float(fields[4]), int(fields[5]), int(fields[6], 16)
        want = meant(output, hz, delay, flags, duty, cable)
    else:
        layers = 1
        want = meant(output, hz, delay, flags)
    message = bytes.fromhex(hexbytes)
    consumed, text = decoded(message)
    items = re.findall(r"item (\S+)/0x[0-9a-f]+ val (\S+)", text)
    problems = []
    if consumed != len(message):
        problems.append("decoded %d of %d bytes" % (consumed, len(message)))
    if not text.startswith("UBX-CFG-VALSET:"):
        problems.append("not read as UBX-CFG-VALSET")
    if "layers (%s)" % layer_names(layers) not in text:
        problems.append("not for the layers %s alone" % layer_names(layers))
    if "ERROR" in text or "WARNING" in text:
        problems.append("the decoder complained")
    if items != want:
        problems.append("items %s, meant %s" % (items, want))
    return problems, text


def main():
    passed = failed = 0
    for table in sys.argv[1:]:
        for line in open(table):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split()
            problems, text = check(fields)
            if problems:
                failed += 1
                print("FAIL: %s: output %s, %s Hz: %s\n%s" %
                      (table, fields[0], fields[1], "; ".join(problems), text))
            else:
                passed += 1
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed or not passed else 0)


main()
