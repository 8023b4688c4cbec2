#!/usr/bin/env bash
# A receiver with two outputs whose pulse definitions (PULSE_DEF,
# PULSE_LENGTH_DEF) both share: setting the second output by CFG-VALSET
# leaves the first output's pulse as it was, --verify checks it, --show
# prints a pulse set by period and length, and the hints of a rejected
# VALSET.
#   two_outputs.sh TP5-SEND TP5
source "$(cd "$(dirname "$0")" && pwd)/send_lib.sh" "$@"

# The pulse the fake's output N sends, and its other keys, first (at
# start) or last.
first_pulse() { grep -m 1 "^pulse $1: " "$log"; }
last_pulse() { grep "^pulse $1: " "$log" | tail -n 1; }
first_keys() { grep -m 1 "^keys $1: " "$log"; }
last_keys() { grep "^keys $1: " "$log" | tail -n 1; }

# A receiver of protocol 34 (so VALSET) whose first output runs 1 PPS with
# pulses of 10 ms once locked, by period and length.
ten_ms=(--factory --set LEN_LOCK_TP1=10000 --protver 34.10 --quiet)
every_two_s=(--factory --set PERIOD_TP1=2000000 --set PERIOD_LOCK_TP1=2000000 --protver 34.10 --quiet)
# And one whose second output runs 10 Hz with 50 ms pulses, once locked 5 Hz
# with 20 ms pulses.
ten_hz=(--factory --set ENA_TP2=1 --set PERIOD_TP2=100000 --set LEN_TP2=50000
  --set PERIOD_LOCK_TP2=200000 --set LEN_LOCK_TP2=20000 --protver 34.10 --quiet)

# keeps NAME N WANT FAKE-OPTIONS... -- ARGS...: tp5-send ARGS..., which set
# output N, exits 0 quietly (but for the summary of --measure); the other
# output sends what it sent before and holds its other keys as before;
# output N sends WANT.
keeps() {
  local name=$1 set=$2 want=$3 other=$((3 - $2)) fake=()
  shift 3
  while [ "$1" != -- ]; do fake+=("$1"); shift; done
  shift
  start_receiver ack --log-keys "${fake[@]}"
  run_send --port="$device" "$@" 2>"$scratch/said"
  status=$?
  # Without --ack the run may end before the fake has read its last message.
  local i
  for ((i = 0; i < 60; i++)); do
    [ "$(grep -c "^pulse $set: " "$log")" -ge 2 ] && break
    sleep 0.05
  done
  stop_receiver
  grep -v '^tp5-send: the pulse over the run: ' "$scratch/said" >"$scratch/err"
  expect_quiet "$name" 0
  check "$name: output $other as it was" [ "$(first_pulse $other)" = "$(last_pulse $other)" ]
  check "$name: output $other's keys as they were" [ "$(first_keys $other)" = "$(last_keys $other)" ]
  check "$name: output $other was 10 ms pulses, every 2 s or 10 Hz" \
    grep -q "length 10000 us\|period 2000000 us\|period 100000 us" <<<"$(first_pulse $other)"
  check "$name: output $set $want" [ "$(last_pulse $set)" = "pulse $set: $want" ]
}

by_thirds='period 1000000/3 us, length 500000/3 us; locked: period 1000000 us, length 0 us'
keeps "10 Hz in the receiver's own terms" 2 \
  'period 100000 us, length 50000 us; locked: period 1000000 us, length 0 us' \
  "${ten_ms[@]}" -- --ack 10
keeps "3 Hz: output 1 carried over to frequency and ratio" 2 "$by_thirds" "${ten_ms[@]}" -- --ack 3
keeps "every 2 s, and 10 Hz" 2 \
  'period 100000 us, length 25000 us; locked: period 1000000 us, length 0 us' \
  "${every_two_s[@]}" -- --ack --duty=25 10
keeps "--verify, every second" 2 "$by_thirds" "${ten_ms[@]}" -- --verify --every-second --count=2 3
keeps "no --ack: output 1 read all the same" 2 "$by_thirds" "${ten_ms[@]}" -- --valset 3
keeps "CFG-TP5 rejected, then VALSET" 2 "$by_thirds" "${ten_ms[@]}" --protver none --takes valset -- --ack 3
keeps "protocol 27" 2 "$by_thirds" "${ten_ms[@]}" --protver 27.00 -- --ack 3
# The mirror: output 1 set, output 2 kept.
keeps "output 1: 10 Hz in the receiver's own terms" 1 \
  'period 100000 us, length 50000 us; locked: period 1000000 us, length 0 us' \
  "${ten_hz[@]}" -- --ack 10.25 ph=90 tp
keeps "output 1: 3 Hz, output 2 carried over" 1 "$by_thirds" "${ten_hz[@]}" -- --ack 3 tp
keeps "output 1: --verify, every second" 1 "$by_thirds" "${ten_hz[@]}" -- --verify --every-second --count=2 3 tp
keeps "output 1: no --ack" 1 "$by_thirds" "${ten_hz[@]}" -- --valset 3 tp
keeps "output 1: --measure" 1 \
  'period 100000 us, length 50000 us; locked: period 1000000 us, length 0 us' \
  "${ten_hz[@]}" --wired 1 -- --ack --measure --every-second --count=3 10 tp
keeps "output 1: CFG-TP5 rejected, then VALSET" 1 "$by_thirds" \
  "${ten_hz[@]}" --protver none --takes valset -- --verify 3 tp
# CFG-TP5 would set the definitions both outputs share: a receiver that
# answers VALGET is sent VALSET instead.
keeps "output 1: no MON-VER, VALGET answered" 1 "$by_thirds" "${ten_hz[@]}" --protver none -- --verify 3 tp
keeps "output 2: no MON-VER, VALGET answered" 2 "$by_thirds" "${ten_ms[@]}" --protver none -- --verify 3

# Every 2 s is no whole number of hertz, and 3 Hz no whole number of
# microseconds: nothing is set.
start_receiver ack "${every_two_s[@]}"
run_send --port="$device" --ack 3 2>"$scratch/err"
status=$?
stop_receiver
expect_line "neither way exact" 1 'tp5-send: the receiver sets both outputs'"'"' pulses by period, *3 Hz*2000000 us*nothing set*'
check "neither way exact: no message" [ -z "$(frames)" ]

# Output 2 every 1.5 s, and 3 Hz on output 1: nothing is set either.
start_receiver ack "${ten_hz[@]}" --set PERIOD_TP2=1500000
run_send --port="$device" --verify 3 tp 2>"$scratch/err"
status=$?
stop_receiver
expect_line "output 1: neither way exact" 1 'tp5-send: the receiver sets both outputs'"'"' pulses by period, *3 Hz on output 1*1500000 us*nothing set*'
check "output 1: neither way exact: no message" [ -z "$(frames)" ]

# CFG-TP5 forced where it would switch output 2 to frequency and ratio.
start_receiver ack "${ten_hz[@]}"
run_send --port="$device" --cfg-tp5 --ack 10 tp 2>"$scratch/err"
status=$?
stop_receiver
expect_line "--cfg-tp5 on shared definitions" 1 'tp5-send: the receiver sets both outputs'"'"' pulses by period and length, and CFG-TP5 *: output 2 would run another pulse, so nothing was set*'
check "--cfg-tp5 on shared definitions: no message" [ -z "$(frames)" ]

# --verify compares the other output too: a receiver that drops its keys
# fails.
start_receiver ack "${ten_ms[@]}" --set DUTY_LOCK_TP1=20 --drop-first-keys
run_send --port="$device" --verify 3 2>"$scratch/err"
status=$?
stop_receiver
expect_line "--verify, output 1 not kept" 1 'tp5-send: output 1 now runs frequency 1 Hz, duty cycle 0 %; locked: frequency 1 Hz, duty cycle 20 %, not frequency 1 Hz, duty cycle 0 %; locked: frequency 1 Hz, duty cycle 1 % as before'
start_receiver ack "${ten_hz[@]}" --drop-second-keys
run_send --port="$device" --verify 3 tp 2>"$scratch/err"
status=$?
stop_receiver
expect_line "--verify, output 2 not kept" 1 'tp5-send: output 2 now runs frequency 1 Hz, duty cycle 0 %; locked: frequency 1 Hz, duty cycle 10 %, not frequency 10 Hz, duty cycle 50 %; locked: frequency 5 Hz, duty cycle 10 % as before'
# Late answers, in each second and for a single message. Each CFG message
# answered 600 ms late: the polls of the settings and of output 2's pulse
# go out with the message, so every answer comes within its second and
# both outputs are read back (nothing said). The answer to the poll of
# output 2's pulse late (after the first, which plans the message):
# unanswered within each second, and not taken, late, for the next
# second's; for a single message the line names that poll, not the speed,
# for the message was acknowledged. A receiver that answers that poll
# before the first message with output 1's keys, or not at all though it
# answered MON-VER, is said so, not as silent, and nothing is set. A
# rejected poll of output 2's pulse proves nothing by itself: a receiver
# that answers the poll of its enable key has it; one that rejects every
# CFG-VALGET, and names protocol 34, cannot tell. Nor does one that ignores
# CFG-VALGET get CFG-TP5 with --cfg-tp5, nor one whose answers did not read
# until then (checksums broken) get the poll's answer taken from nothing.
# Without --ack, the first answer garbled (the poll of output 2's pulse,
# asked first, where MON-VER after it reads): said as a broken checksum,
# not as an answer that came late. The options are the run's.
while IFS='|' read -r name fake options want; do
  read -r -a fake_args <<<"$fake"
  read -r -a send_args <<<"$options"
  name="${send_args[0]:-without --ack}, $name"
  start_receiver "${fake_args[@]}" "${ten_hz[@]}"
  run_send --port="$device" "${send_args[@]}" 10 tp 2>"$scratch/err"
  status=$?
  stop_receiver
  if [ -z "$want" ]; then
    expect_quiet "$name" 0
  else
    expect_line "$name" 1 "$want"
  fi
  if [[ $want == *"nothing was set"* || $want == *"not one UBX frame"* ]]; then
    check "$name: nothing sent" [ -z "$(frames)" ]
  fi
done <<'TABLE'
every answer 600 ms late|late --late-ms 600|--verify --every-second --count=2|
every answer 600 ms late, one message|late --late-ms 600|--verify|
output 2's answers late|ack --pulse-late-ms 1100|--verify --every-second --count=2|tp5-send: 2 of 2 messages were not acknowledged and read back
output 2's answer late, one message|ack --pulse-late-ms 1500|--verify|tp5-send: no answer from the receiver on DEVICE to the poll of output 2's pulse (CFG-VALGET) in time, though it acknowledged the message
output 2's pulse answered with output 1's keys|ack --valget-other output|--verify|tp5-send: the receiver's answer to the poll of output 2's pulse does not read as its pulse keys (it holds keys that were not asked for): output 2 cannot be kept as it is, so nothing was set
CFG-VALGET alone unanswered|ack --ignore-polls|--verify --every-second --count=2|tp5-send: no answer from the receiver on DEVICE to the poll of output 2's pulse (CFG-VALGET) in time, though it answered a moment before: output 2 cannot be kept as it is, so nothing was set (its answers may come late: a higher speed, or fewer messages on that port, brings them in time)
output 2's pulse poll rejected, its enable key answered|ack --nak-valget PERIOD_LOCK_TP2|--verify|tp5-send: the receiver rejects the poll of output 2's pulse (UBX-ACK-NAK) but answers that of its enable key: output 2 is there and cannot be kept as it is, so nothing was set (its firmware may lack one of the pulse keys: update it)
every CFG-VALGET rejected|ack --polls nak|--verify|tp5-send: the receiver rejects every CFG-VALGET poll (UBX-ACK-NAK) and names protocol 34.10: whether output 2 shares the pulse definitions cannot be told, so nothing was set (a firmware that answers CFG-VALGET tells)
CFG-VALGET unanswered, --cfg-tp5|ack --ignore-polls|--verify --cfg-tp5|tp5-send: no answer from the receiver on DEVICE to the poll of output 2's pulse (CFG-VALGET) in time, though it answered a moment before: output 2 cannot be kept as it is, so nothing was set (its answers may come late: a higher speed, or fewer messages on that port, brings them in time)
the first three answers unread|ack --garble-first 3|--verify|tp5-send: no answer from the receiver on DEVICE (bytes came, but not one UBX frame: check the speed, which --baud=auto finds, and that UBX input and output are on for that port)
the first answer garbled|ack --garble-first 1||tp5-send: the receiver's answer on DEVICE to the poll of output 2's pulse (CFG-VALGET) came with a broken checksum, though its other answers read: output 2 cannot be kept as it is, so nothing was set (the line loses or changes bytes: check the cable and its connections, and that no other program reads the port)
TABLE

# Through gpsd, without --ack, --valset and CFG-TP5 still read output 2
# before the first message.
if ! $windows && [ -x "$gpsd_bin" ]; then
  for option in --valset ""; do
    name="${option:-no option} through gpsd"
    start_receiver ack "${ten_hz[@]}" --log-keys
    start_gpsd
    run_send --port="$pty" "${via_gpsd[@]}" ${option:+"$option"} --every-second --count=2 10 tp \
      2>"$scratch/err"
    status=$?
    stop_gpsd
    stop_receiver
    expect_quiet "$name" 0
    check "$name: output 2 as it was" [ "$(first_pulse 2)" = "$(last_pulse 2)" ]
    check "$name: output 2's keys as they were" [ "$(first_keys 2)" = "$(last_keys 2)" ]
    check "$name: output 1 set" [ "$(last_pulse 1)" = "pulse 1: period 100000 us, length 50000 us; locked: period 1000000 us, length 0 us" ]
  done
fi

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

# --show plans nothing: output 2 is shown where no message of 3 Hz could
# keep output 1.
start_receiver ack "${every_two_s[@]}"
run_send --port="$device" --show 3 >"$scratch/out" 2>"$scratch/err"
status=$?
stop_receiver
expect_quiet "--show of output 2 where no message could keep output 1" 0
check "--show of output 2 where no message could keep output 1: shown" grep -qx 'output: 2 (TIMEPULSE2)' "$scratch/out"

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
# A receiver that names protocol 27 takes VALSET: a rejected poll of
# output 1 does not say it may not.
start_receiver ack --takes valset --protver 27.00 --polls nak --quiet
run_send --port="$device" --valset --baud=auto --ack 10 2>"$scratch/err"
status=$?
stop_receiver
expect_line "--valset at protocol 27, output 1's poll rejected" 1 "tp5-send: the receiver rejected the poll of output 1's pulse (UBX-ACK-NAK): output 2's message must leave it as it is, so nothing was set"
# And a VALSET receiver with one output still hears of that.
start_receiver m10 --quiet
run_send --port="$device" --ack 10 2>"$scratch/err"
status=$?
stop_receiver
expect_line "output 2 on a receiver with one" 1 "$rejected; it may have one time-pulse output only, which \"tp\" selects"

finish
