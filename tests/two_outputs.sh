#!/usr/bin/env bash
# A receiver with two outputs whose pulse definitions (PULSE_DEF,
# PULSE_LENGTH_DEF) both share: setting the second output by CFG-VALSET
# leaves the first output's pulse as it was, --verify checks it, --show
# prints a pulse set by period and length, and the hints of a rejected
# VALSET.
#   two_outputs.sh TP5-SEND TP5
source "$(cd "$(dirname "$0")" && pwd)/send_lib.sh" "$@"

# The pulse the fake's output N sends, first (at start) or last.
first_pulse() { grep -m 1 "^pulse $1: " "$log"; }
last_pulse() { grep "^pulse $1: " "$log" | tail -n 1; }

# A receiver of protocol 34 (so VALSET) whose first output runs 1 PPS with
# pulses of 10 ms once locked, by period and length.
ten_ms=(--factory --set LEN_LOCK_TP1=10000 --protver 34.10 --quiet)
every_two_s=(--factory --set PERIOD_TP1=2000000 --set PERIOD_LOCK_TP1=2000000 --protver 34.10 --quiet)

# keeps NAME WANT-OUTPUT-2 FAKE-OPTIONS... -- ARGS...: tp5-send ARGS...
# exits 0 quietly, output 1 sends what it sent before, output 2 WANT.
keeps() {
  local name=$1 want=$2 fake=()
  shift 2
  while [ "$1" != -- ]; do fake+=("$1"); shift; done
  shift
  start_receiver ack "${fake[@]}"
  run_send --port="$device" "$@" 2>"$scratch/err"
  status=$?
  stop_receiver
  expect_quiet "$name" 0
  check "$name: output 1 as it was" [ "$(first_pulse 1)" = "$(last_pulse 1)" ]
  check "$name: output 1 was 10 ms pulses or every 2 s" grep -q "length 10000 us\|period 2000000 us" \
    <<<"$(first_pulse 1)"
  check "$name: output 2 $want" [ "$(last_pulse 2)" = "pulse 2: $want" ]
}

keeps "10 Hz in the receiver's own terms" \
  'period 100000 us, length 50000 us; locked: period 1000000 us, length 0 us' \
  "${ten_ms[@]}" -- --ack 10
keeps "3 Hz: output 1 carried over to frequency and ratio" \
  'period 1000000/3 us, length 500000/3 us; locked: period 1000000 us, length 0 us' \
  "${ten_ms[@]}" -- --ack 3
keeps "every 2 s, and 10 Hz" \
  'period 100000 us, length 25000 us; locked: period 1000000 us, length 0 us' \
  "${every_two_s[@]}" -- --ack --duty=25 10
keeps "--verify, every second" \
  'period 1000000/3 us, length 500000/3 us; locked: period 1000000 us, length 0 us' \
  "${ten_ms[@]}" -- --verify --every-second --count=2 3
keeps "no --ack: output 1 read all the same" \
  'period 1000000/3 us, length 500000/3 us; locked: period 1000000 us, length 0 us' \
  "${ten_ms[@]}" -- --valset 3
keeps "CFG-TP5 rejected, then VALSET" \
  'period 1000000/3 us, length 500000/3 us; locked: period 1000000 us, length 0 us' \
  "${ten_ms[@]}" --protver none --takes valset -- --ack 3

# Every 2 s is no whole number of hertz, and 3 Hz no whole number of
# microseconds: nothing is set.
start_receiver ack "${every_two_s[@]}"
run_send --port="$device" --ack 3 2>"$scratch/err"
status=$?
stop_receiver
expect_line "neither way exact" 1 'tp5-send: the receiver sets both outputs'"'"' pulses by period, *3 Hz*2000000 us*nothing set*'
check "neither way exact: no message" [ -z "$(frames)" ]

# --verify compares output 1 too: a receiver that drops its keys fails.
start_receiver ack "${ten_ms[@]}" --set DUTY_LOCK_TP1=20 --drop-first-keys
run_send --port="$device" --verify 3 2>"$scratch/err"
status=$?
stop_receiver
expect_line "--verify, output 1 not kept" 1 'tp5-send: output 1 now runs frequency 1 Hz, duty cycle 0 %; locked: frequency 1 Hz, duty cycle 20 %, not frequency 1 Hz, duty cycle 0 %; locked: frequency 1 Hz, duty cycle 1 % as before'

# --- --show: a pulse by period and length is printed as such.

start_receiver ack "${ten_ms[@]}"
run_send --port="$device" --show tp >"$scratch/out" 2>"$scratch/err"
status=$?
stop_receiver
expect_quiet "--show by period and length" 0
for line in 'pulses set by: period' 'pulse width set by: length' 'period: 1000000 us' \
  'locked period: 1000000 us' 'pulse length: 0 us' 'locked pulse length: 10000 us'; do
  check "--show by period and length: '$line'" grep -qxF -- "$line" "$scratch/out"
done

# --- --valset forced on a receiver that takes CFG-TP5 only: the hint is
# that, not one output.

for args in "--valset --ack 10" "--valset --ack 10 tp" "--valset --show"; do
  start_receiver ack --takes tp5 --quiet
  # shellcheck disable=SC2086
  run_send --port="$device" $args >/dev/null 2>"$scratch/err"
  status=$?
  stop_receiver
  expect_line "$args on a CFG-TP5 receiver" 1 '*UBX-ACK-NAK); it may not take CFG-VALSET, which --valset forces*'
done
# And a VALSET receiver with one output still hears of that.
start_receiver m10 --quiet
run_send --port="$device" --ack 10 2>"$scratch/err"
status=$?
stop_receiver
expect_line "output 2 on a receiver with one" 1 "$rejected; it may have one time-pulse output only, which \"tp\" selects"

finish
