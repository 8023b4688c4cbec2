#!/usr/bin/env bash
# tp5-send --measure on the fake receiver's model of a pulse wired to
# EXTINT: the reading of the delay that fits, the lines of what cannot be
# measured, marks left out, and the CSV file against the --verbose lines.
#   measure.sh TP5-SEND TP5
source "$(cd "$(dirname "$0")" && pwd)/send_lib.sh" "$@"

# measured COUNT FAKE-RECEIVER-OPTION... -- TP5-SEND-OPTION...: a run of
# COUNT seconds of 10.25 Hz at 90 degrees (or what pulse_text holds),
# output 2, on a receiver whose output 2 is wired to EXTINT unless the
# options say otherwise.
pulse_text=(10.25 ph=90)
measured() {
  local count=$1 fake=()
  shift
  while [ "$1" != -- ]; do fake+=("$1"); shift; done
  shift
  start_receiver ack --quiet --wired 2 "${fake[@]}"
  run_send --port="$device" --every-second --count="$count" "$@" "${pulse_text[@]}" 2>"$scratch/err"
  status=$?
  stop_receiver
}

# said_once NAME PATTERN: the last run exited 0 and said exactly one line
# matching the glob PATTERN (and perhaps the summary).
said_once() {
  local name=$1 pattern=$2 n=0 line
  while IFS= read -r line; do
    # shellcheck disable=SC2053
    [[ $line == $pattern ]] && n=$((n + 1))
  done <"$scratch/err"
  if [ "$status" != 0 ]; then fail "$name: exit status $status ($(cat "$scratch/err"))"; return; fi
  if [ "$n" != 1 ]; then fail "$name: $n lines like '$pattern' in: $(cat "$scratch/err")"; return; fi
  pass
}

summary_earlier='tp5-send: the pulse over the run: * pulses a second (* in * s), * marks; at most 0 ns (accuracy 21 ns) from where it belongs: the delay puts it earlier, as the delays assume'

# --- The right reading, with the count wrapping at 65536 on the way: no
# warning, no count line; every --verbose line of a mark is a CSV line.

csv=$scratch/run.csv
measured 7 --count-start 65520 -- --verbose --measure="$csv"
said_once "right reading: the summary" "$summary_earlier"
check "right reading: no warning" sh -c "! grep -q 'warning\|other output\|loose\|neither' '$scratch/err'"
check "right reading: the messages went out" [ "$(frames | wc -l)" = 7 ]
python3 - "$scratch/err" "$csv" <<'PY' && pass || fail "the CSV file against the --verbose lines"
import csv, re, sys
said = [l for l in open(sys.argv[1]) if " pulses since the last, " in l]
rows = list(csv.DictReader(open(sys.argv[2])))
assert len(said) >= 3, "marks said: %d" % len(said)
assert len(rows) == len(said), "%d rows, %d lines" % (len(rows), len(said))
counts = []
for line, row in zip(said, rows):
    m = re.match(r"tp5-send: edge (\d\d:\d\d:\d\d) ([-+]\d\.\d{9}) s \(accuracy (\d+) ns\): "
                 r"(\d+) pulses? since the last, (-?\d+) ns from where it belongs "
                 r"\(the other reading (-?\d+) ns\), ([-+]\d+\.\d{3}) ms from the requested "
                 r"signal\n$", line)
    assert m, line
    want = [m[1], m[4], m[2], m[5], m[6], m[7], m[3]]
    got = [row["time"][11:], row["count"], row["edge"], row["distance_ns"], row["other_ns"],
           row["drift_ms"], row["acc_ns"]]
    assert got == want, (got, want)
    assert re.match(r"\d{4}-\d\d-\d\dT", row["time"]), row["time"]
    counts.append(int(row["count"]))
    assert float(row["distance_ns"]) == 0, row
# Ten pulses a second, one more or fewer where the delay moves an edge
# across the second, also where the count wrapped.
assert all(9 <= c <= 11 for c in counts) and sum(counts) == 10 * len(counts), counts
PY

python3 "$here/../tools/pulse-figure" --measured "$csv" "$scratch/run.svg"
check "tools/pulse-figure draws each mark of the run" \
  [ "$(grep -c 'class="measured"' "$scratch/run.svg")" = "$(($(wc -l <"$csv") - 1))" ]

# --- From 0.75 Hz to 100.1 Hz: each mark's distance under either reading is
# to the nearest pulse of every second that may hold it, as worked out here
# afresh from the messages the receiver took; at one pulse a second and
# delays of up to 0.67 s, seconds without a new edge are no sign of
# nothing wired.

for c in "100.1|2" "3.999|2" "0.75|2" "1.2 tp ph=270|1"; do
  IFS='|' read -r text wired <<<"$c"
  read -r -a words <<<"$text"
  start_receiver ack --quiet --wired "$wired"
  TZ=UTC0 run_send --port="$device" --every-second --count=8 --measure="$csv" -- "${words[@]}" \
    2>"$scratch/err"
  status=$?
  stop_receiver
  python3 - "$log" "$csv" "$scratch/err" "$status" <<'PY' && pass || fail "$text: the distances of both readings"
import calendar, csv, struct, sys, time
NS = 10 ** 9
log, rows, err, status = sys.argv[1:]
assert status == "0", open(err).read()
assert "no rising edge" not in open(err).read(), open(err).read()
delays, hz = {}, 0
for line in open(log):
    at, _, hexs = line.strip().partition(" ")
    if not hexs.startswith("B56206312000"):
        continue
    p = bytes.fromhex(hexs)[6:-2]
    # Taken in one second, the settings hold from the next.
    delays[int(float(at)) + 1] = struct.unpack_from("<i", p, 24)[0]
    locked = struct.unpack_from("<I", p, 28)[0] >> 2 & 1
    hz = struct.unpack_from("<I", p, 12 if locked else 8)[0]
rows = list(csv.DictReader(open(rows)))
assert len(rows) >= 3, rows
for row in rows:
    second = calendar.timegm(time.strptime(row["time"], "%Y-%m-%dT%H:%M:%S"))
    sign = -1 if row["edge"][0] == "-" else 1
    whole, frac = row["edge"][1:].split(".")
    edge = second * NS + sign * (int(whole) * NS + int(frac))
    def nearest(reading):
        pulses = (k * NS + reading * d + (j * NS + hz // 2) // hz
                  for k, d in delays.items() for j in range(hz))
        return min((edge - p for p in pulses), key=abs)
    assert (nearest(-1), nearest(1)) == (int(row["distance_ns"]), int(row["other_ns"])), (row, nearest(-1), nearest(1))
PY
done

# The receiver's own leap seconds put its GNSS time on UTC; a leap second
# during the run, which puts its marks a second off, has them asked again
# before that mark is judged, and is said once.
measured 5 --leap 17 -- --measure
said_once "17 leap seconds" "$summary_earlier"
measured 9 --leap-change 5:19 -- --measure
said_once "a leap second: said" "tp5-send: the receiver's leap seconds went from 18 to 19 (NAV-TIMEGPS): its time marks are put on UTC by the new count"
said_once "a leap second: every mark taken" "$summary_earlier"
check "a leap second: nothing else said ($(cat "$scratch/err"))" [ "$(wc -l <"$scratch/err")" = 2 ]
# One mark 5 ms off: the summary says what the others show, and how far
# that one was; no line that neither reading fits.
measured 8 --off-at 5:5 -- --measure
said_once "one mark off: the summary" 'tp5-send: the pulse over the run: * pulses a second (* in * s), * marks; at most 0 ns (accuracy 21 ns) in * of the * marks (the others up to 5.000 ms) from where it belongs: the delay puts it earlier, as the delays assume'
check "one mark off: nothing else said ($(cat "$scratch/err"))" [ "$(wc -l <"$scratch/err")" = 1 ]

# Where both readings fit, why: delays of half the pulse's period put it in
# the same places either way; delays of 0 do not move it.
for c in "10 ph=180|10 pulses a second (* in * s), * marks; at most 0 ns (accuracy 21 ns) from where it belongs; the two readings of the delay put the pulse in the same places, so which one the receiver takes does not show" \
  "1|1 pulse a second (* in * s), * marks; at most 0 ns (accuracy 21 ns) from where it belongs; the delays were too small to tell whether they put the pulse earlier or later"; do
  IFS='|' read -r text line <<<"$c"
  read -r -a pulse_text <<<"$text"
  measured 6 -- --measure
  said_once "$text: the summary" "tp5-send: the pulse over the run: $line"
done
pulse_text=(10.25 ph=90)

# --- The other reading: the warning, once, and the summary says so.

measured 6 --reading later -- --measure
said_once "other reading: the warning" \
  'tp5-send: warning: the receiver moves the pulse later by the delay, not earlier as the delays assume, so the pulse is off the requested phase by up to half a period (measured: at most 0 ns from the later reading, *)'
said_once "other reading: the summary" \
  'tp5-send: the pulse over the run: * pulses a second (* in * s), * marks; at most 0 ns (accuracy 21 ns) from where a delay putting it later would, and * from where it belongs: the other reading fits'

# --- Nothing to measure: one line each, said once, and the messages go on
# every second.

nothing=', so there is nothing to measure'
for c in "nothing wired|--wired 0|tp5-send: no rising edge on EXTINT (nothing wired to it, or the output is off)$nothing yet" \
  "NAK|--tm2 nak|tp5-send: the receiver rejects the TIM-TM2 poll (UBX-ACK-NAK)$nothing; the messages go on as without --measure" \
  "no answer|--tm2 silent|tp5-send: no answer to TIM-TM2 polls$nothing for now; the messages go on, and the poll is tried again once a minute|6" \
  "leap seconds not valid|--leap-invalid|tp5-send: the receiver does not say its leap seconds yet (NAV-TIMEGPS), so its GNSS time marks cannot be put on the local time yet" \
  "not valid|--tm2 invalid|tp5-send: the receiver's time marks are not valid yet (no GNSS time)$nothing yet" \
  "a mark that lies|--mark-offset 5|tp5-send: the receiver's time mark (*) is +4.* s from the system clock, not of its last second; such marks are not taken" \
  "coarse marks|--acc-est 5000000|tp5-send: the receiver's time marks are good to 5.000 ms only, more than the 1.000 ms a reading must fit within; such marks are not taken" \
  "the other output|--wired 1|tp5-send: the time marks count 1 pulse in 1 s, not the 10 a second of output 2 (TIMEPULSE2): EXTINT may be wired to the other output; such marks are not taken"; do
  IFS='|' read -r name option line polls <<<"$c"
  read -r -a options <<<"$option"
  measured 6 "${options[@]}" -- --measure
  said_once "$name" "$line"
  # Three messages' polls unanswered (each behind the message, then on its
  # own), and then none for a minute.
  [ -z "$polls" ] || check "$name: $polls polls" [ "$(grep -c ' B5620D030000' "$log")" = "$polls" ]
  check "$name: the messages went out" [ "$(frames | wc -l)" = 6 ]
  check "$name: nothing else said" [ "$(grep -cv '^tp5-send: the pulse over the run: ' "$scratch/err")" = 1 ]
  check "$name: no mark taken" sh -c "! grep -q ' marks\?;' '$scratch/err'"
done
# The same mark again and again: no new edge, and then a mark of a second
# long gone.
measured 6 --tm2 repeat -- --measure
said_once "the same mark again" "tp5-send: no rising edge on EXTINT (nothing wired to it, or the output is off)$nothing yet"
said_once "the same mark again, seconds later" "tp5-send: the receiver's time mark (*) is -*.* s from the system clock, not of its last second; such marks are not taken"
check "the same mark again: no mark taken" sh -c "! grep -q ' marks\?;' '$scratch/err'"
measured 4 --tm2 nak -- --measure
check "NAK: one poll only" [ "$(grep -c ' B5620D030000' "$log")" = 1 ]

# --- Marks that are taken: after two messages whose polls went unanswered
# (three end the polling for a minute); on the UTC time base, where the
# leap seconds do not count; after a missed second at 100.01 Hz, where the
# edges are 2 s less 0.2 ms apart, which rounds to 2 s; from EXTINT1 once
# the marks change channel, whose count starts anew. 100.01 Hz's delays run
# through a cycle of 100 s, and near its ends they are too small to tell the
# readings apart: that run starts at 00:00:25 local time, where they are 6 to
# 7.5 ms.

for c in "two polls unanswered|--tm2-lost 1,2,3,4|10.25 ph=90" \
  "the UTC time base|--mark-base utc --leap 25|10.25 ph=90" \
  "a second missed|--tm2-lost 5,6|100.01|00:00:25" \
  "the other channel|--channel-from 4|10.25 ph=90"; do
  IFS='|' read -r name option text at <<<"$c"
  read -r -a options <<<"$option"
  read -r -a pulse_text <<<"$text"
  if [ -n "$at" ]; then
    TZ=$(tz_for "$at") measured 7 "${options[@]}" -- --measure
  else
    measured 7 "${options[@]}" -- --measure
  fi
  said_once "$name: the summary" 'tp5-send: the pulse over the run: * pulses a second (* in * s), * marks; at most 0 ns (accuracy 21 ns) from where it belongs: the delay puts it earlier, as the delays assume'
  check "$name: nothing else said ($(cat "$scratch/err"))" [ "$(wc -l <"$scratch/err")" = 1 ]
done
pulse_text=(10.25 ph=90)
# At 2000 Hz a reading must fit within an eighth of the period: a mark good
# to 0.1 ms is too coarse for it.
pulse_text=(2000)
measured 6 --acc-est 100000 -- --measure
said_once "coarse marks at 2000 Hz" "tp5-send: the receiver's time marks are good to 100000 ns only, more than the 62500 ns a reading must fit within; such marks are not taken"
pulse_text=(10.25 ph=90)

# --- Answers that other waits see first, a poll answered only on its own,
# an answer lost on the line: every mark the receiver gives is taken, and
# nothing false is said.

# --verify on output 2 of a receiver with two outputs that takes VALSET:
# the answers to the polls of both outputs' settings and to TIM-TM2 come
# in one stream, each waited for on its own.
measured 6 --protver 34.10 -- --verify --measure
said_once "--verify --measure on output 2 by VALSET" "$summary_earlier"
check "--verify --measure on output 2 by VALSET: nothing else said" \
  [ "$(grep -cv '^tp5-send: the pulse over the run: ' "$scratch/err")" = 0 ]
# A receiver that answers the TIM-TM2 poll only on its own: asked so, in
# time, from the first second on.
measured 6 --tm2 alone -- --measure
said_once "a poll answered only on its own" "$summary_earlier"
check "a poll answered only on its own: asked on its own from then on" \
  [ "$(grep -c ' B5620D030000' "$log")" -ge 6 ]
# The fourth answer is lost: the receiver has told its edge, and the mark
# asked for again has no new one. That is no sign of nothing wired.
measured 7 --lose-mark 4 -- --measure
said_once "an answer lost" "$summary_earlier"
check "an answer lost: nothing else said" \
  [ "$(grep -cv '^tp5-send: the pulse over the run: ' "$scratch/err")" = 0 ]

# --- A loose wire: the count jumps; that mark is said and not taken.

measured 7 --loose-at 4 -- --measure
said_once "loose wire" 'tp5-send: the time-mark count jumped by * pulses in 1 s, more than two seconds of 10 a second hold: a loose wire at EXTINT? Such marks are not taken'
said_once "loose wire: the summary" 'tp5-send: the pulse over the run: * pulses a second (* in * s), * marks, 1 not taken; at most 0 ns *'

# --- The command line and the file.

run_send --measure 10 >"$scratch/out" 2>"$scratch/err"
status=$?
expect_usage_error "--measure without --every-second" '*--measure goes with --every-second and --port*'
run_send --measure= --every-second --port=/dev/null 10 >"$scratch/out" 2>"$scratch/err"
status=$?
expect_usage_error "--measure= without a file" '*--measure= needs the file to write the figures to'
start_receiver ack --quiet --wired 2
run_send --port="$device" --every-second --count=2 --measure="$scratch/no/such/dir/run.csv" 10 2>"$scratch/err"
status=$?
stop_receiver
expect_line "--measure=FILE that cannot be made" 1 "tp5-send: cannot open $scratch/no/such/dir/run.csv for the figures: *"
check "--measure=FILE that cannot be made: nothing sent" [ "$(frames | wc -l)" = 0 ]
# The receiver's own port as the file, by its name or a link to it: the
# figures would go to the receiver.
if ! $windows; then
  for name in "its name" "a link to it"; do
    start_receiver ack --quiet --wired 2
    file=$pty
    if [ "$name" != "its name" ]; then
      file=$scratch/port-link
      ln -sfn "$pty" "$file"
    fi
    run_send --port="$device" --every-second --count=2 --measure="$file" 10 2>"$scratch/err"
    status=$?
    stop_receiver
    expect_line "--measure=FILE, the port by $name" 1 \
      "tp5-send: --measure=$file names the receiver's port: the figures would go to the receiver, so nothing was sent (give another file)"
    check "--measure=FILE, the port by $name: nothing reached the receiver" \
      bash -c '! grep -qE "^[0-9]" "$1" && grep -qx "garbage 0" "$1"' _ "$log"
  done
fi

finish
