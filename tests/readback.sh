#!/usr/bin/env bash
# What tp5-send reads back from the receiver, on the fake receiver's model
# of one: --show, --verify, the receiver's time, --decode, the message and
# the speed found by asking, the pulse's shape and --save.
#   readback.sh TP5-SEND TP5
source "$(cd "$(dirname "$0")" && pwd)/send_lib.sh" "$@"

# shows NAME LINE...: the last --show printed each LINE, whole.
shows() {
  local name=$1 line
  shift
  for line in "$@"; do
    check "$name: shows '$line'" grep -qxF -- "$line" "$scratch/out"
  done
}

# --- --show prints what the receiver holds, not what tp5-send would send,
# and after a message what that message set; CFG-TP5 or, on a receiver
# that says it takes VALSET, CFG-VALGET.

start_receiver ack
run_send --port="$device" --show >"$scratch/out" 2>"$scratch/err"
status=$?
expect_quiet "--show" 0
shows "--show, the receiver's own settings" 'output: 2 (TIMEPULSE2)' 'active: no' \
  'frequency: 1 Hz' 'duty cycle: 10 %' 'cable delay: 50 ns'
run_send --port="$device" --show tp >"$scratch/out" 2>"$scratch/err"
shows "--show tp" 'output: 1 (TIMEPULSE, "tp")' 'active: yes' 'frequency: 1 Hz'
run_send --port="$device" --ack --duty=25 --cable-delay=-100 10 ph=90 2>"$scratch/err"
status=$?
check "--duty and --cable-delay by CFG-TP5: exit status 0" [ "$status" = 0 ]
run_send --port="$device" --show >"$scratch/out" 2>"$scratch/err"
shows "--show after CFG-TP5" 'active: yes' 'frequency: 10 Hz' 'duty cycle: 25 %' \
  'cable delay: -100 ns' 'user delay: 25000000 ns' 'polarity: rising edge at the top of the second'
stop_receiver

start_receiver m10
run_send --port="$device" --ack --duty=12.5 --cable-delay=120 10 tp 2>"$scratch/err"
status=$?
expect_quiet "--duty and --cable-delay by VALSET" 0
run_send --port="$device" --show tp >"$scratch/out" 2>"$scratch/err"
status=$?
stop_receiver
check "--show on a VALSET receiver: exit status 0" [ "$status" = 0 ]
shows "--show after VALSET" 'output: 1 (TIMEPULSE, "tp")' 'frequency: 10 Hz' 'duty cycle: 12.5 %' \
  'cable delay: 120 ns'
check "--show on a VALSET receiver asks with CFG-VALGET" grep -q ' B562068B' "$log"

answered "--show, a silent receiver" silent 1 "$silence" --show

# --- --verify: passes on the model, and fails on a receiver that
# acknowledges and keeps its old settings, naming the first field that
# differs; the same for both messages.

answered "--verify, CFG-TP5" ack 0 '' --verify --every-second --count=2 10.25 ph=90
answered "--verify, VALSET" m10 0 '' --verify --every-second --count=2 10.25 tp ph=90
answered "--verify, CFG-TP5 kept old" keep 1 'tp5-send: the receiver holds frequency 1 Hz, not 10 Hz as sent' \
  --verify 10
start_receiver ack --ignore-polls
run_send --port="$device" --verify --every-second --count=5 10 2>"$scratch/err"
status=$?
stop_receiver
# Each message acknowledged: the line names the poll, not the speed.
expect_line "--verify, polls never answered: three seconds, then the end" 1 \
  "tp5-send: no answer from the receiver on DEVICE to the poll of the settings (CFG-TP5) in time, though it acknowledged the message"
check "--verify, polls never answered: three messages" [ "$(frames | wc -l)" = 3 ]
start_receiver ack --ignore-polls
run_send --port="$device" --verify --every-second --count=2 10 2>"$scratch/err"
status=$?
stop_receiver
expect_line "--verify, polls never answered, the count ends first" 1 \
  'tp5-send: 2 of 2 messages were not acknowledged and read back'
answered "--verify, answered in single bytes" split 0 '' --verify --every-second --count=3 10
start_receiver keep --takes valset --outputs 1 --protver 34.10
run_send --port="$device" --verify --every-second --count=5 10.25 tp 2>"$scratch/err"
status=$?
stop_receiver
expect_line "--verify, VALSET kept old" 1 'tp5-send: the receiver holds frequency 1 Hz, not 10 Hz as sent'
# Every answer 1.3 s late: the first message's go unanswered, and in the
# next second they are taken for that one's, whose settings they are not;
# the line says they come late, not that the receiver kept other settings.
start_receiver late --quiet --late-ms 1300
run_send --port="$device" --verify --every-second --count=4 10.25 ph=90 2>"$scratch/err"
status=$?
stop_receiver
expect_line "--verify, every answer 1.3 s late" 1 \
  "tp5-send: the receiver's answers come more than a second late: the settings it gave are those of the message before, not of the one just sent (its port has more to send than its speed carries: a higher speed, or fewer messages on that port, brings them in time)"
check "--verify, every answer 1.3 s late: two messages" [ "$(frames | wc -l)" = 2 ]

# --- The receiver's time against the system clock: in step nothing is
# said; seconds off, or not valid yet, one line each, and the run goes on.
# A fraction of the second below zero is the receiver's own (its time is
# the second less that much): 1 ns takes the time back a moment, 999999999
# ns nearly a second. The receiver's time is of its last whole second, and
# the answer's arrival takes a while, so a clock behind by a whole number
# of seconds reads up to a second less: behind by 2.5 s, it reads as 2 or 3,
# and never as in step, however late in its second the answer comes. Ahead,
# the answer that comes late in its second (under valgrind on a busy
# machine) reads a second more: 2 s ahead is 2 or 3, 3 s ahead 3 or 4. A
# fraction below zero read as unsigned would put the receiver 4 s ahead.

answered "the receiver's time in step" ack 0 '' --ack --every-second --count=2 10
while IFS='|' read -r fake said; do
  read -r -a words <<<"$fake"
  start_receiver ack "${words[@]}"
  run_send --port="$device" --ack --every-second --count=2 10 2>"$scratch/err"
  status=$?
  stop_receiver
  expect_line "the receiver's time with $fake" 0 \
    "tp5-send: the system clock is $said*the receiver's UTC: *synchronise the system clock"
done <<'TABLE'
--utc-offset -2|[23] seconds ahead of
--utc-offset 2.5|[23] seconds behind
--utc-offset -2 --utc-nano -1|[23] seconds ahead of
--utc-offset -2 --utc-nano -999999999|[34] seconds ahead of
TABLE
start_receiver ack --utc-invalid
run_send --port="$device" --ack --every-second --count=2 10 2>"$scratch/err"
status=$?
stop_receiver
expect_line "the receiver's time not valid" 0 "tp5-send: the receiver's time is not valid yet*not aligned*"
start_receiver ack
run_send --port="$device" --ack --verbose 10 2>"$scratch/err"
stop_receiver
check "--verbose shows the clock's offset" \
  grep -qE "^tp5-send: the system clock against the receiver's UTC: [-+][0-9]+\.[0-9] s " "$scratch/err"

# --- The message chosen by the receiver's answer to MON-VER: an M10 gets
# VALSET and an M8 CFG-TP5 with no flag; one that does not answer gets
# CFG-TP5 first and, as it rejects that, VALSET from then on.

while IFS='|' read -r name receiver text why prefix; do
  read -r -a receiver_args <<<"$receiver"
  read -r -a words <<<"$text"
  start_receiver "${receiver_args[@]}"
  run_send --port="$device" --ack --every-second --count=2 --verbose "${words[@]}" 2>"$scratch/err"
  status=$?
  stop_receiver
  check "$name with no flag: exit status 0" [ "$status" = 0 ]
  check "$name with no flag: the message, and why" grep -q "$why" "$scratch/err"
  only=$prefix
  check "$name with no flag: two of those messages" [ "$(frames | wc -l)" = 2 ]
  only=
done <<'TABLE'
an M10|m10|10 tp|protocol 34.10, 27 or later: CFG-VALSET|B562068A
an M8|ack --takes tp5|10|protocol 18.00, before 27: CFG-TP5|B5620631
TABLE

start_receiver m10 --protver none
run_send --port="$device" --ack --every-second --count=3 10 tp 2>"$scratch/err"
status=$?
stop_receiver
expect_quiet "no answer to MON-VER on a VALSET receiver" 0
check "no answer to MON-VER: CFG-TP5 once, then VALSET for good" \
  [ "$(frames | cut -c19-30 | tr '\n' ' ')" = "B56206312000 B562068A6200 B562068A6200 B562068A6200 " ]

# --- --baud=auto: 38400 found on a port left at 9600; none found on a
# receiver that never answers, within a few seconds.

start_receiver ack --quiet --baud 38400
stty -F "$pty" 9600
run_send --port="$device" --baud=auto --ack --verbose 10 2>"$scratch/err"
status=$?
settings=$(stty -F "$pty" 2>&1)
stop_receiver
check "--baud=auto finds 38400: exit status 0" [ "$status" = 0 ]
check "--baud=auto finds 38400: said, and the port left at it" \
  eval 'grep -q "talks at 38400 baud" "$scratch/err" && grep -q "speed 38400 baud" <<<"$settings"'
check "--baud=auto finds 38400: MON-VER asked there once, by the search" \
  [ "$(grep -c ' B5620A040000' "$log")" = 1 ]

# The speed found, by what the receiver sends: MON-VER's answer paced at
# the line's speed (the slow ones take most of the wait), NMEA with no
# answer to MON-VER, and NMEA-looking noise with wrong checksums at every
# other speed, which is none.
while IFS='|' read -r name speed options; do
  read -r -a words <<<"$options"
  start_receiver ack "${words[@]}"
  run_send --port="$device" --baud=auto --ack --verbose 10 2>"$scratch/err"
  status=$?
  stop_receiver
  check "--baud=auto, $name: exit status 0 ($(cat "$scratch/err"))" [ "$status" = 0 ]
  check "--baud=auto, $name: found $speed ($(grep 'talks at' "$scratch/err"))" \
    grep -q "talks at $speed baud" "$scratch/err"
done <<'TABLE'
MON-VER at 4800 on the wire|4800|--quiet --paced --baud 4800
MON-VER at 9600 on the wire|9600|--quiet --paced --baud 9600
NMEA, no answer to MON-VER|9600|--protver none --baud 9600
NMEA-looking noise elsewhere|38400|--noise nmea --baud 38400
TABLE

start_receiver silent --quiet
t0=$(now_ms)
run_send --port="$device" --baud=auto 10 2>"$scratch/err"
status=$?
t1=$(now_ms)
stop_receiver
expect_line "--baud=auto, nothing answers" 1 'tp5-send: no answer from the receiver on DEVICE at any speed*'
check "--baud=auto gives up within 5 s" [ $((t1 - t0)) -lt 5000 ]

# --- --save: CFG-CFG after CFG-TP5; VALSET to the layers that outlive a
# power cycle.

start_receiver ack --takes tp5
run_send --port="$device" --save 10 2>"$scratch/err"
status=$?
stop_receiver
expect_quiet "--save, CFG-TP5" 0
check "--save, CFG-TP5: the receiver saved" grep -qx saved "$log"
# A receiver that answers each message 600 ms late has a second for the
# save as for the message: a save in flash takes its time.
start_receiver late --late-ms 600 --takes tp5 --quiet
run_send --port="$device" --save 10 2>"$scratch/err"
status=$?
stop_receiver
expect_quiet "--save, each answer 600 ms late" 0
check "--save, each answer 600 ms late: the receiver saved" grep -qx saved "$log"

start_receiver ack --takes tp5 --ignore-cfg
run_send --port="$device" --save 10 2>"$scratch/err"
status=$?
stop_receiver
expect_line "--save, CFG-CFG never answered" 1 'tp5-send: no answer from the receiver to saving its settings (CFG-CFG)*'
start_receiver ack --takes tp5 --nak-cfg
run_send --port="$device" --save 10 2>"$scratch/err"
status=$?
stop_receiver
expect_line "--save, CFG-CFG rejected" 1 'tp5-send: the receiver rejected *'

start_receiver m10
run_send --port="$device" --save 10 tp 2>"$scratch/err"
status=$?
stop_receiver
expect_quiet "--save, VALSET" 0
check "--save, VALSET: to RAM, battery-backed RAM and flash" grep -qx 'layers 07' "$log"

# --- --decode: known messages in words, others by class and id; noise is
# no frame.

run_tp5 10 ph=90 >"$scratch/tp5.msg"
run_send --decode <"$scratch/tp5.msg" >"$scratch/out" 2>"$scratch/err"
status=$?
expect_quiet "--decode of tp5's message" 0
shows "--decode of tp5's message" 'CFG-TP5 (06 31), 32 bytes' '  user delay: 25000000 ns' \
  '  frequency: 10 Hz' '  output: 2 (TIMEPULSE2)'
cp "$scratch/out" "$scratch/tp5.decoded"
# The same through a pipe that goes quiet halfway through the message.
{ head -c 20 "$scratch/tp5.msg"; sleep 0.3; tail -c +21 "$scratch/tp5.msg"; } |
  run_send --decode >"$scratch/out" 2>"$scratch/err"
status=$?
expect_quiet "--decode through a pipe that pauses" 0
check "--decode through a pipe that pauses: the same" cmp -s "$scratch/out" "$scratch/tp5.decoded"
run_send --valset 10 ph=90 >"$scratch/valset.msg"
run_send --decode <"$scratch/valset.msg" >"$scratch/out" 2>"$scratch/err"
status=$?
check "--decode of tp5-send --valset: exit status 0" [ "$status" = 0 ]
settings_of() { grep -E '^  (output|active|frequency|locked frequency|duty cycle|cable delay|user delay|locked to GNSS|aligned to the second|polarity|time grid):' "$1"; }
check "--decode: the VALSET message holds the same settings as CFG-TP5" \
  eval '[ "$(settings_of "$scratch/out")" = "$(settings_of "$scratch/tp5.decoded")" ] && [ -n "$(settings_of "$scratch/out")" ]'

python3 -c 'import sys
sys.path.insert(0, sys.argv[1])
from fake_receiver import frame
utc = bytes(4) + (20).to_bytes(4, "little") + bytes(4) + (2026).to_bytes(2, "little") + bytes([12, 24, 12, 0, 5, 0x37])
ver = b"ROM SPG 5.10 (7b202e)".ljust(30, b"\0") + b"000A0000".ljust(10, b"\0") + b"PROTVER=34.10".ljust(30, b"\0")
sys.stdout.buffer.write(b"$GNGGA,noise\r\n" + frame(5, 1, bytes([6, 0x8A])) + frame(1, 0x21, utc) +
                        frame(0x0A, 4, ver) + frame(1, 7, bytes(92)))' "$here" >"$scratch/frames.bin"
run_send --decode <"$scratch/frames.bin" >"$scratch/out" 2>"$scratch/err"
status=$?
check "--decode of answers: exit status 0" [ "$status" = 0 ]
shows "--decode of answers" 'ACK-ACK (05 01), 2 bytes' '  answers: CFG-VALSET (06 8A)' \
  'NAV-TIMEUTC (01 21), 20 bytes' '  time: 2026-12-24 12:00:05 UTC +0 ns, valid' \
  'MON-VER (0A 04), 70 bytes' '  protocol: 34.10' 'UBX (01 07), 92 bytes'

# What --decode has no use for is a wrong command line, not left unsaid.
run_send --decode --duty=10 <"$scratch/tp5.msg" >"$scratch/out" 2>"$scratch/err"
status=$?
expect_usage_error "--decode with --duty" 'tp5-send: --decode reads standard input and goes with --verbose only, not --duty'

head -c 3000 /dev/urandom | tr -d '\265' >"$scratch/noise.bin"
run_send --decode <"$scratch/noise.bin" >"$scratch/out" 2>"$scratch/err"
status=$?
expect_line "--decode of noise" 1 'tp5-send: no UBX frame on standard input'

# --- Through gpsd: --show and --verify read back on the raw watch.

if ! $windows && [ -x "$gpsd_bin" ]; then
  start_receiver ack
  start_gpsd
  run_send --port="$pty" "${via_gpsd[@]}" --verify --every-second --count=2 10 ph=90 2>"$scratch/err"
  status=$?
  run_send --port="$pty" "${via_gpsd[@]}" --show >"$scratch/out" 2>"$scratch/err2"
  status2=$?
  stop_gpsd
  stop_receiver
  expect_quiet "--verify through gpsd" 0
  # The receiver got the run's two messages and no other set message: had
  # another program set it meanwhile (a pty is anyone's to open by its
  # number, which the next pty made takes once it is free), the settings
  # read back would be that program's, and no fault of tp5-send's.
  run_send 10 ph=90 >"$scratch/ours.msg"
  ours=$(hex_of "$scratch/ours.msg" | tr -d ' ')
  check "--verify through gpsd: the receiver got this run's two messages alone ($(frames | cut -d ' ' -f 2 | sort | uniq -c))" \
    eval '[ "$(frames | grep -c " $ours\$")" = 2 ] && [ "$(frames | wc -l)" = 2 ]'
  check "--show through gpsd: exit status 0" [ "$status2" = 0 ]
  shows "--show through gpsd" 'frequency: 10 Hz' 'user delay: 25000000 ns'
fi

finish
