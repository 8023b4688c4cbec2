#!/usr/bin/env bash
# tp5-send --measure on a receiver that leaves TIM-TM2 unanswered for a
# while (busy, or starting again): after three messages' polls it is asked
# once a minute, on its own, and measured again once it answers, each said
# once. A run of over a minute.
#   measure_again.sh TP5-SEND TP5
source "$(cd "$(dirname "$0")" && pwd)/send_lib.sh" "$@"

# Three messages, each with its poll behind it and one on its own: six
# polls lost, the seventh answered.
start_receiver ack --quiet --wired 2 --tm2-lost 1,2,3,4,5,6
run_send --port="$device" --every-second --count=67 --measure 10.25 ph=90 2>"$scratch/err"
status=$?
stop_receiver
expect_said() {
  local n
  n=$(grep -cx -- "$2" "$scratch/err")
  if [ "$n" = 1 ]; then pass; else fail "$1: $n lines '$2' in: $(cat "$scratch/err")"; fi
}
check "answers again: exit 0 ($(cat "$scratch/err"))" [ "$status" = 0 ]
expect_said "the polls unanswered" 'tp5-send: no answer to TIM-TM2 polls, so there is nothing to measure for now; the messages go on, and the poll is tried again once a minute'
expect_said "answers again" 'tp5-send: the receiver answers TIM-TM2 polls again, so the pulse is measured again'
check "answers again: marks taken ($(tail -n 1 "$scratch/err"))" \
  grep -q '^tp5-send: the pulse over the run: 10 pulses a second (.*), [2-9] marks; at most 0 ns .*: the delay puts it earlier, as the delays assume$' "$scratch/err"
check "answers again: the messages went on" [ "$(frames | wc -l)" = 67 ]
# The seventh poll about a minute after the sixth, and one a message from
# then on.
mapfile -t polls < <(grep ' B5620D030000' "$log" | cut -d' ' -f1)
python3 - "${polls[@]}" <<'PY' && pass || fail "answers again: when the polls went (${polls[*]})"
import sys
t = [float(x) for x in sys.argv[1:]]
assert len(t) >= 9, len(t)
assert t[5] - t[0] < 4, t[:6]
assert 58 < t[6] - t[5] < 63, t[5:7]
assert all(0.5 < b - a < 1.5 for a, b in zip(t[6:], t[7:])), t[6:]
PY

finish
