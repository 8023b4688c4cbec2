#!/usr/bin/env bash
# What tp5-send takes for the receiver's word: never the line's echo of its
# own bytes, a VALGET answer only for the layer and the keys it asked, a
# receiver's date only when it can be one.
#   answers.sh TP5-SEND TP5
source "$(cd "$(dirname "$0")" && pwd)/send_lib.sh" "$@"

# --- A line that echoes (half-duplex RS-485, a loopback): the echo of a
# poll is not its answer, the echo of a message not its ACK; on a receiver
# that says nothing it is still no answer.

start_receiver ack --quiet --echo --baud 38400
stty -F "$pty" 9600
run_send --port="$device" --baud=auto --verify --verbose 10 2>"$scratch/err"
status=$?
stop_receiver
check "an echoing line: --baud=auto --verify, exit status 0" [ "$status" = 0 ]
check "an echoing line: --baud=auto finds 38400" grep -q "talks at 38400 baud" "$scratch/err"
check "an echoing line: said once" [ "$(grep -c ' echoes what is sent' "$scratch/err")" = 1 ]

while IFS='|' read -r name receiver args; do
  read -r -a receiver_args <<<"$receiver"
  read -r -a words <<<"$args"
  start_receiver "${receiver_args[@]}" --echo
  run_send --port="$device" "${words[@]}" >"$scratch/out" 2>"$scratch/err"
  status=$?
  stop_receiver
  expect_quiet "an echoing line: $name" 0
done <<'TABLE'
--show, CFG-TP5|ack|--show tp
--verify, VALSET, every second|m10|--verify --every-second --count=2 10 tp
--ack, CFG-TP5 then VALSET|m10 --protver none|--ack --every-second --count=2 10 tp
--show, VALGET|m10|--show tp
TABLE
check "an echoing line: --show by VALGET shows the output" grep -qxF 'frequency: 1 Hz' "$scratch/out"

while IFS='|' read -r name args pattern; do
  read -r -a words <<<"$args"
  start_receiver silent --quiet --echo
  run_send --port="$device" "${words[@]}" >"$scratch/out" 2>"$scratch/err"
  status=$?
  stop_receiver
  expect_line "an echoing line, a silent receiver: $name" 1 "$pattern"
done <<'TABLE'
--ack|--ack 10|tp5-send: no answer from the receiver on DEVICE (*)
--valset --ack|--valset --ack 10|tp5-send: no answer from the receiver on DEVICE (*)
--show by VALGET|--valset --show|tp5-send: no answer from the receiver on DEVICE (*)
--baud=auto|--baud=auto 10|tp5-send: no answer from the receiver on DEVICE at any speed*
TABLE

# A receiver that keeps its old settings: the echo of a CFG-TP5 message is
# a CFG-TP5 of settings too, and it comes before the ACK; only what the
# receiver answers to the poll behind it is what it holds.
while IFS='|' read -r name receiver args; do
  read -r -a receiver_args <<<"$receiver"
  read -r -a words <<<"$args"
  start_receiver keep --echo "${receiver_args[@]}"
  run_send --port="$device" "${words[@]}" >"$scratch/out" 2>"$scratch/err"
  status=$?
  stop_receiver
  expect_line "an echoing line, old settings kept: $name" 1 \
    'tp5-send: the receiver holds frequency 1 Hz, not 10 Hz as sent'
done <<'TABLE'
--verify, CFG-TP5|--protver 18.00|--verify 10 tp
--verify, VALSET|--takes valset --outputs 1 --protver 34.10|--verify 10 tp
TABLE

# --- The receiver's time says nothing where it proves nothing: it is of
# its last epoch, up to a second old, so a clock less than a second off
# either way; and a fraction of the second past one second either way,
# which a receiver never gives (it keeps it within that), and 2 s of which
# would be a clock said to be off.

for fake in "--utc-offset -0.95" "--utc-offset -0.6" "--utc-offset 0.6" "--utc-offset 0.95" \
  "--utc-nano 2000000000" "--utc-nano -2000000000"; do
  read -r -a words <<<"$fake"
  start_receiver ack "${words[@]}"
  run_send --port="$device" --ack 10 2>"$scratch/err"
  status=$?
  stop_receiver
  expect_quiet "the receiver's time with $fake" 0
done

# --- A VALGET answer is taken only for the layer and the keys asked: one of
# another output or layer is unreadable, never shown as the output asked, and
# so is one that gives a key twice (which value would it hold?).

while IFS='|' read -r other args pattern; do
  read -r -a words <<<"$args"
  start_receiver m10 --valget-other "$other"
  run_send --port="$device" "${words[@]}" >"$scratch/out" 2>"$scratch/err"
  status=$?
  stop_receiver
  expect_line "a VALGET answer of another $other: ${words[0]}" 1 "$pattern"
  check "a VALGET answer of another $other: ${words[0]} prints nothing" [ ! -s "$scratch/out" ]
done <<'TABLE'
output|--show tp|tp5-send: the receiver's answer to the poll of output 1 does not read as its settings (it holds keys that were not asked for)
layer|--show tp|tp5-send: the receiver's answer to the poll of output 1 does not read as its settings (it describes layer 7, not the RAM asked for)
output|--verify 10 tp|tp5-send: the receiver's answer to the poll of its settings does not read as settings (it holds keys that were not asked for), so they cannot be checked
layer|--verify 10 tp|tp5-send: the receiver's answer to the poll of its settings does not read as settings (it describes layer 7, not the RAM asked for), so they cannot be checked
twice|--verify 10 tp|tp5-send: the receiver's answer to the poll of its settings does not read as settings (it gives a key twice), so they cannot be checked
TABLE

# --- The receiver's date, valid by its flags, compared only when each field
# is in its range: a month 13 or a February 30 is no clock to warn of. At the
# edges (a leap second at the end of a year, February 29 of a leap year) it is
# a date, and a year off is said.

while IFS='|' read -r date said; do
  start_receiver ack --utc-date "$date"
  run_send --port="$device" --ack 10 2>"$scratch/err"
  status=$?
  stop_receiver
  if [ -n "$said" ]; then
    expect_line "the receiver's time $date" 0 "tp5-send: the system clock is * seconds ahead of*"
  else
    expect_quiet "the receiver's time $date" 0
  fi
done <<'TABLE'
2025-13-24T12:00:05|
2025-00-24T12:00:05|
2025-12-00T12:00:05|
2025-12-40T12:00:05|
2025-12-24T24:00:05|
2025-12-24T25:00:05|
2025-12-24T12:60:05|
2025-12-24T12:99:05|
2025-12-24T12:00:61|
2025-12-31T23:59:60|said
2025-02-29T12:00:05|
2025-04-31T12:00:05|
2024-02-29T12:00:05|said
TABLE

# --- The message chosen: VALSET from protocol 27.00 on; an ACK-NAK to
# MON-VER or an answer without a version leaves CFG-TP5 with VALSET after
# it, as no answer does, and that fallback works for a single --ack and
# --verify too; once CFG-TP5 is acknowledged, a later ACK-NAK is the end,
# not another message.

while IFS='|' read -r name receiver args want; do
  read -r -a receiver_args <<<"$receiver"
  read -r -a words <<<"$args"
  start_receiver "${receiver_args[@]}"
  run_send --port="$device" "${words[@]}" 2>"$scratch/err"
  status=$?
  stop_receiver
  expect_quiet "$name" 0
  check "$name: the messages" [ "$(frames | cut -c19-26 | tr '\n' ' ')" = "$want" ]
done <<'TABLE'
protocol 27.00: VALSET|m10 --protver 27.00|--ack 10 tp|B562068A 
MON-VER rejected: CFG-TP5, then VALSET|m10 --protver nak|--ack --every-second --count=2 10 tp|B5620631 B562068A B562068A 
MON-VER without a version: CFG-TP5, then VALSET|m10 --protver absent|--ack --every-second --count=2 10 tp|B5620631 B562068A B562068A 
no MON-VER, a single --ack|m10 --protver none|--ack 10 tp|B5620631 B562068A 
no MON-VER, a single --verify|m10 --protver none|--verify 10 tp|B5620631 B562068A 
no MON-VER, CFG-TP5 taken, a single --verify|ack --protver none|--verify 10|B5620631 
TABLE

start_receiver ack --protver none --nak-from 2
run_send --port="$device" --ack --every-second --count=3 10 2>"$scratch/err"
status=$?
stop_receiver
expect_line "CFG-TP5 acknowledged, then rejected: the end" 1 "$rejected"
check "CFG-TP5 acknowledged, then rejected: no VALSET" [ "$(frames | cut -c19-26 | tr '\n' ' ')" = "B5620631 B5620631 " ]

start_receiver m10 --protver none --polls ignore-tp5
run_send --port="$device" --show tp >"$scratch/out" 2>"$scratch/err"
status=$?
stop_receiver
expect_quiet "--show, the CFG-TP5 poll ignored: VALGET" 0
check "--show, the CFG-TP5 poll ignored: the settings" grep -qxF 'frequency: 1 Hz' "$scratch/out"

# --- --verify: a higher old value fails as a lower one does, a field left
# out or a rejected poll ends the run with its own line, values that differ
# below what is shown are shown in full; an ACK before the poll's data is not
# the data, nor a CFG-TP5 answer of the other output the answer.

while IFS='|' read -r name receiver args want_status pattern; do
  read -r -a receiver_args <<<"$receiver"
  read -r -a words <<<"$args"
  start_receiver "${receiver_args[@]}"
  run_send --port="$device" "${words[@]}" 2>"$scratch/err"
  status=$?
  stop_receiver
  if [ -n "$pattern" ]; then
    expect_line "--verify, $name" "$want_status" "$pattern"
    check "--verify, $name: one message" [ "$(frames | wc -l)" = 1 ]
  else
    expect_quiet "--verify, $name" "$want_status"
  fi
done <<'TABLE'
a higher value kept|keep|--verify --every-second --count=3 --duty=5 1|1|tp5-send: the receiver holds duty cycle 10 %, not 5 % as sent
duties that differ below what is shown|keep|--verify --duty=10.00000003 1|1|tp5-send: the receiver holds duty cycle 10.000000009313226 %, not 10.00000003259629 % as sent
a field left out|m10 --valget-drop USER_DELAY|--verify --every-second --count=3 10 tp|1|tp5-send: the receiver's answer leaves out user delay (sent: 0 ns)
the poll rejected|ack --polls nak|--verify --every-second --count=3 10|1|tp5-send: the receiver rejected the poll of its settings (UBX-ACK-NAK), so they cannot be checked
the poll's ACK before its data, CFG-TP5|ack --polls ack-first|--verify --every-second --count=2 10|0|
the poll's ACK before its data, VALGET|m10 --polls ack-first|--verify --every-second --count=2 10 tp|0|
the other output's CFG-TP5 first|ack --polls other-output-first|--verify --every-second --count=2 10 tp|0|
TABLE

# --- CFG-TP5 and --verify: the message and the poll behind it are both
# 06 31, and the poll's data comes with an ACK-ACK of its own. A message the
# receiver did not answer is unanswered in every order it answers in,
# whether it took the message or not: the run goes on (three in a row end
# it), and its end says so. At 10.25 Hz each second's delay is another, so
# the settings of the second before, read back, would not pass for these.

while IFS='|' read -r name receiver; do
  read -r -a receiver_args <<<"$receiver"
  start_receiver ack --quiet "${receiver_args[@]}"
  run_send --port="$device" --verify --every-second --count=3 10.25 ph=90 2>"$scratch/err"
  status=$?
  stop_receiver
  expect_line "CFG-TP5 --verify, $name" 1 \
    'tp5-send: 1 of 3 messages was not acknowledged and read back'
  check "CFG-TP5 --verify, $name: three messages" [ "$(frames | wc -l)" = 3 ]
done <<'TABLE'
in turn, the second neither taken nor answered|--skip-answer 2
in turn, the second taken without an ACK|--take-unacked 2
the poll's ACK first, the second neither taken nor answered|--polls ack-first --skip-answer 2
the poll's ACK first, the second taken without an ACK|--polls ack-first --take-unacked 2
an echoing line, the second taken without an ACK|--echo --take-unacked 2
an echoing line, the poll's ACK first, the second neither taken nor answered|--echo --polls ack-first --skip-answer 2
TABLE

start_receiver ack --polls other-output-first
run_send --port="$device" --show tp >"$scratch/out" 2>"$scratch/err"
status=$?
stop_receiver
expect_quiet "--show, the other output's CFG-TP5 first" 0
check "--show, the other output's CFG-TP5 first: the output asked" grep -qxF 'active: yes' "$scratch/out"

finish
