#!/usr/bin/env bash
# Runs the built tp5-send as a user runs it: on a fake receiver's
# pseudo-terminal, on standard output, with wrong command lines, and against
# ports that are busy or go away.
#   send.sh TP5-SEND TP5
# TP5_EMULATOR, when set, runs both binaries (qemu, wine, valgrind);
# TP5_SYSTEM=Windows means a Windows build, which reaches the pty as a COM
# port of the wine prefix.
source "$(cd "$(dirname "$0")" && pwd)/send_lib.sh" "$@"

# --- Every second on a port.

start_receiver ack
TZ=UTC0 run_send --port="$device" --every-second --count=5 10.25 ph=90 >"$scratch/out" 2>"$scratch/err"
status=$?
stop_receiver
check "five seconds: exit status 0" [ "$status" = 0 ]
check "five seconds: nothing on standard error" [ ! -s "$scratch/err" ]
check "five seconds: nothing on standard output" [ ! -s "$scratch/out" ]
expect_schedule "five seconds at 100 ms" 100 5 10.25 ph=90

start_receiver ack --quiet
TZ=UTC0 run_send --port "$device" --every-second --count=2 --at=800 --verbose -- -5 tp ph=45 \
  >"$scratch/out" 2>"$scratch/err"
status=$?
stop_receiver
check "at 800 ms: exit status 0" [ "$status" = 0 ]
expect_schedule "two seconds at 800 ms" 800 2 -5 tp ph=45
mapfile -t said <"$scratch/err"
# First the line of the other output's poll, then one a message.
check "--verbose: a line a message" [ "${#said[@]}" = 3 ]
check "--verbose: output 2 read first" grep -q '^tp5-send: output 2 holds ' <<<"${said[0]:-}"
check "--verbose: time, hertz, delay and output" grep -qE \
  '^tp5-send: [0-9]{2}:[0-9]{2}:[0-9]{2}\.8[0-9]{2} sent 5 Hz, delay -?[0-9]+ ns, output 1$' <<<"${said[1]:-}"

# A zone whose summer time lasts two seconds, in the middle of a run: each
# message is what tp5 writes for its second, through both changes of the
# offset (as POSIX TZ rules: the start in standard time, UTC+1, the end in
# summer time, UTC+2, each on its zero-based day of the year). The MSVC
# runtime takes no rule from TZ.
if ! $windows; then
  rule_at() { # the day and time of the UTC second $1 at the offset of $2 hours
    date -u -d "@$(($1 + $2 * 3600))" +'%j %T' | { read -r d t; echo "$((10#$d - 1))/$t"; }
  }
  summer=$(($(date +%s) + 4))
  zone="AAA-1BBB,$(rule_at "$summer" 1),$(rule_at $((summer + 2)) 2)"
  start_receiver ack --quiet
  TZ=$zone run_send --port="$device" --every-second --count=7 10.123 2>"$scratch/err"
  status=$?
  stop_receiver
  expect_quiet "two seconds of summer time: exit status 0" 0
  expect_schedule "two seconds of summer time, byte for byte" 100 7 10.123
  check "two seconds of summer time: both changes within the run" \
    eval '[ "$(frames | cut -d. -f1 | while read -r t; do TZ=$zone date -d "@$t" +%Z; done | uniq | tr "\n" " ")" = "AAA BBB AAA " ]'
  zone=
fi

# One message, at once, with the speed set; the port is left raw.
start_receiver ack
run_send --port="$device" --baud=115200 10 2>"$scratch/err"
status=$?
settings=$(stty -F "$pty" -a 2>&1)
stop_receiver
check "one message: exit status 0" [ "$status" = 0 ]
mapfile -t got < <(frames)
check "one message: one frame, the tp5 message" eval '[ "${#got[@]}" = 1 ] && [ "${got[0]#* }" = "${ten_hz// /}" ]'
check "--baud sets the speed" grep -q 'speed 115200 baud' <<<"$settings"
for setting in -opost -icanon -isig -icrnl cs8 -parenb -cstopb -ixon -crtscts clocal; do
  check "the port is raw: $setting" grep -qw -e "$setting" <<<"$settings"
done

# Without --ack, a receiver that answers nothing costs half a second for the
# poll of output 1's pulse and as long for MON-VER, from when each is out;
# then the message goes as it would have.
start_receiver silent --quiet
run_send --port="$device" 10 2>"$scratch/err"
status=$?
stop_receiver
expect_quiet "no --ack, a silent receiver: the message goes all the same" 0
waited=$(awk '/ B562068B/ && a == "" {a = $1} / B56206312000/ {c = $1} END {printf "%d", (c - a) * 1000}' "$log")
bound=$((1400 + late_ms))
check "no --ack, a silent receiver: CFG-TP5 $waited ms after the poll of output 1's pulse, within $bound" \
  eval '[ "$waited" -ge 900 ] && [ "$waited" -le "$bound" ]'

# --- The receiver's answer (--ack).


start_receiver ack
TZ=UTC0 run_send --port="$device" --ack --every-second --count=3 --verbose 10.25 ph=90 2>"$scratch/err"
status=$?
stop_receiver
check "--ack every second: exit status 0" [ "$status" = 0 ]
expect_schedule "--ack every second" 100 3 10.25 ph=90
check "--ack --verbose: the answer and its round trip" \
  [ "$(grep -cE ', output 2, ACK-ACK after [0-9]+\.[0-9] ms$' "$scratch/err")" = 3 ]

answered "--ack: a slow answer" slow 0 '' --ack 10
answered "--ack: an answer in single bytes" split 0 '' --ack 10
answered "--ack: a noisy receiver that answers" noisy 0 '' --ack --every-second --count=2 10
answered "--ack: ACK-NAK" nak 1 "$rejected" --ack 10
answered "--ack: a silent receiver, one message" silent 1 "$silence" --ack 10
answered "--ack: a receiver that only sends broken answers" corrupt 1 "$silence" --ack 10
start_receiver silent
run_send --port="$device" --ack --every-second --count=5 10 2>"$scratch/err"
status=$?
stop_receiver
expect_line "--ack: a silent receiver, every second" 1 "$silence"
check "--ack: a silent receiver is sent nothing" [ -z "$(frames)" ]
start_receiver ack --skip-answer 1,2,3,4,5
run_send --port="$device" --ack --every-second --count=5 10 2>"$scratch/err"
status=$?
stop_receiver
expect_line "--ack: three unanswered seconds in a row" 1 "$silence"
check "--ack: three messages before giving up" [ "$(frames | wc -l)" = 3 ]

# --- CFG-VALSET (--valset), on a receiver that takes nothing else and knows
# the first output's keys only.
answered "--valset --ack on the first output" m10 0 '' --valset --ack 10.25 tp ph=90
answered "CFG-TP5 forced on a VALSET-only receiver" m10 1 "$rejected" --cfg-tp5 --ack 10.25 tp
answered "--valset --ack on the second output" m10 1 "$rejected; it may have one time-pulse output only, which \"tp\" selects" \
  --valset --ack 10.25
start_receiver m10
TZ=UTC0 run_send --port="$device" --valset --ack --every-second --count=2 10.25 tp ph=90 2>"$scratch/err"
status=$?
stop_receiver
check "--valset every second: exit status 0" [ "$status" = 0 ]
mapfile -t got < <(frames)
check "--valset every second: two VALSET frames" \
  eval '[ "${#got[@]}" = 2 ] && [[ ${got[0]#* } == B562068A6200* && ${got[1]#* } == B562068A6200* ]]'

# --- Through gpsd (--gpsd), which owns the port: a real gpsd on the fake
# receiver's pty, with a control socket and a JSON port of its own.
if $windows; then
  run_send --gpsd --port=COM1 10 >"$scratch/out" 2>"$scratch/err"
  status=$?
  expect_usage_error "--gpsd on Windows" 'tp5-send: --gpsd is not available on Windows'
elif [ -x "$gpsd_bin" ]; then
  start_receiver ack
  start_gpsd
  TZ=UTC0 run_send --port="$pty" "${via_gpsd[@]}" --every-second --count=3 10.25 ph=90 2>"$scratch/err"
  status=$?
  stop_gpsd
  stop_receiver
  expect_quiet "through gpsd" 0
  # gpsd probes the device with messages of its own: only CFG-TP5 counts.
  only=B5620631
  expect_schedule "through gpsd, every second, byte for byte" 100 3 10.25 ph=90
  only=

  start_receiver ack
  start_gpsd
  run_send --port="$pty" "${via_gpsd[@]}" --ack --every-second --count=3 10 2>"$scratch/err"
  status=$?
  stop_gpsd
  stop_receiver
  expect_quiet "through gpsd with --ack" 0

  start_receiver nak
  start_gpsd
  run_send --port="$pty" "${via_gpsd[@]}" --ack 10 2>"$scratch/err"
  status=$?
  run_send --port=/dev/not-a-gpsd-device "${via_gpsd[@]}" 10 2>"$scratch/err2"
  status2=$?
  GPSD_SOCKET=$scratch/gpsd.sock run_send --port="$pty" --gpsd --gpsd-server="localhost:$gpsd_port" 10 2>"$scratch/err3"
  status3=$?
  stop_gpsd
  stop_receiver
  only=B5620631
  check "GPSD_SOCKET names the control socket" \
    eval '[ "$status3" = 0 ] && [ ! -s "$scratch/err3" ] && [ "$(frames | tail -n 1 | cut -d" " -f2)" = "${ten_hz// /}" ]'
  only=
  expect_line "through gpsd: ACK-NAK" 1 "$rejected"
  cp "$scratch/err2" "$scratch/err"
  status=$status2
  expect_line "through gpsd: a device gpsd does not have" 1 \
    "tp5-send: gpsd at localhost:$gpsd_port does not have /dev/not-a-gpsd-device (it has $pty): give --port one of those, or have gpsd take it (sudo gpsdctl add /dev/not-a-gpsd-device)"

  start_receiver ack
  start_gpsd
  run_send --port="$pty" --gpsd="$scratch/no-gpsd.sock" --gpsd-server="localhost:$gpsd_port" 10 2>"$scratch/err"
  status=$?
  stop_gpsd
  stop_receiver
  expect_line "no control socket" 1 "tp5-send: cannot reach gpsd's control socket $scratch/no-gpsd.sock: *"
  start_receiver ack
  start_gpsd
  run_send --port="$pty" --gpsd="$scratch/gpsd.sock" --gpsd-server=127.0.0.1:1 --ack 10 2>"$scratch/err"
  status=$?
  stop_gpsd
  stop_receiver
  expect_line "no gpsd JSON port" 1 "tp5-send: cannot reach gpsd at 127.0.0.1:1: *"

  start_receiver ack
  start_gpsd
  run_send --port="$pty" "${via_gpsd[@]}" --ack --every-second --count=20 10 2>"$scratch/err" &
  sender=$!
  sleep 1.5
  stop_gpsd
  wait "$sender"
  status=$?
  stop_receiver
  expect_line "gpsd stopped mid-run" 1 'tp5-send: *gpsd*'

  while IFS='|' read -r args pattern; do
    read -r -a words <<<"$args"
    run_send "${words[@]}" >"$scratch/out" 2>"$scratch/err"
    status=$?
    expect_usage_error "a wrong --gpsd command line: $args" "$pattern"
  done <<'ROWS'
--gpsd 10|tp5-send: --gpsd goes with --port*
--gpsd --port=/dev/ttyACM0 --baud=9600 10|tp5-send: --baud does not go with --gpsd*
--gpsd-server=localhost:2947 10|tp5-send: --gpsd-server goes with --gpsd*
--gpsd --port=/dev/tty=x 10|tp5-send: --port with --gpsd takes a device name without*
ROWS
else
  echo "note: gpsd is not installed; the --gpsd runs are left out"
fi

# --- Standard output.

run_send 10 2>"$scratch/err" | cat >"$scratch/piped"
check "standard output into a pipe: the tp5 message" [ "$(hex_of "$scratch/piped")" = "$ten_hz" ]
run_send --every-second --count=2 10 >"$scratch/out" 2>"$scratch/err"
check "standard output every second: two messages" [ "$(hex_of "$scratch/out")" = "$ten_hz $ten_hz" ]

start_receiver ack
run_send 10 >"$pty" 2>"$scratch/err"
status=$?
: >"$scratch/out"
stop_receiver
expect_usage_error "a terminal on standard output" 'tp5-send: standard output is a terminal*--port*'
check "a terminal on standard output: nothing reached it" [ "$(frames | wc -l)" = 0 ]

# --- Wrong command lines: exit 2, the line and the hint, nothing sent.
while IFS='|' read -r name pattern args; do
  read -r -a words <<<"$args"
  run_send "${words[@]}" >"$scratch/out" 2>"$scratch/err"
  status=$?
  expect_usage_error "$name" "$pattern"
done <<'TABLE'
an unknown option|tp5-send: unknown option --bogus|--bogus 10
a misspelt option|tp5-send: unknown option --evry-second (did you mean --every-second?)|--evry-second 10
a single-dash option|tp5-send: unknown option -5 (*--*)|-5 tp
--at past 800|tp5-send: --at takes milliseconds from 0 to 800, not '801'|--at=801 --every-second 10
--at not a number|tp5-send: --at takes *, not '1e2'|--at=1e2 10
--count of 0|tp5-send: --count takes *, not '0'|--count=0 10
--count negative|tp5-send: --count takes *, not '-1'|--count=-1 10
--baud not a standard rate|tp5-send: --baud takes auto or one of *, not '1234'|--port=/dev/null --baud=1234 10
--baud without --port|tp5-send: --baud goes with --port|--baud=9600 10
--port without a device|tp5-send: --port needs a device|--port
--port= empty|tp5-send: --port needs a device|--port= 10
a value on a flag|tp5-send: option --every-second takes no value|--every-second=1 10
no value for --at|tp5-send: option --at needs a value|--at 10
--ack without --port|tp5-send: --ack goes with --port*|--ack 10
a frequency below 0.5 Hz|tp5-send: the frequency 0.4 Hz is below 0.5 Hz*|0.4
an infinite frequency|tp5-send: the frequency -inf is not a number of hertz*|-- -inf tp
a NaN frequency|tp5-send: the frequency nan is not*|nan
too many hertz|tp5-send: the frequency 3000000000 Hz is more than*|3e9
an infinite phase|tp5-send: the phase is not a number of degrees|10 ph=inf
--duty past 100|tp5-send: --duty takes a percentage from 0 to 100, not '101'|--duty=101 10
--cable-delay past 32767|tp5-send: --cable-delay takes *, not '40000'|--cable-delay=40000 10
--save every second|tp5-send: --save does not go with --every-second*|--port=/dev/null --save --every-second 10
--baud below 4800|tp5-send: --baud takes auto or one of *, not '2400'|--port=/dev/null --baud=2400 10
--probe without --list|tp5-send: --probe goes with --list|--probe
--list with a port|tp5-send: --list goes with --probe and --verbose only, not --port|--list --port=/dev/null
--list with a text|tp5-send: --list takes no text|--list 10
TABLE

# A text tp5 would take, with a word that means nothing to it, a frequency
# that is not first or an option after it: exit 2, the line that names the
# word, and the receiver's port not even opened.
if ! $windows; then
  # opened_during COMMAND...: runs COMMAND (status in status) and counts the
  # opens of the fake receiver's pty meanwhile, into opens.
  opened_during() {
    opens=$(OUT=$scratch/out ERR=$scratch/err python3 -c 'import ctypes, os, subprocess, sys
libc = ctypes.CDLL(None, use_errno=True)
watch = libc.inotify_init1(os.O_NONBLOCK)
libc.inotify_add_watch(watch, sys.argv[1].encode(), 0x20)  # IN_OPEN
code = subprocess.call(sys.argv[2:], stdout=open(os.environ["OUT"], "wb"),
                       stderr=open(os.environ["ERR"], "wb"))
try:
    opens = len(os.read(watch, 4096)) // 16  # events without names
except BlockingIOError:
    opens = 0
print(opens, code)' "$pty" "$@")
    status=${opens#* }
    opens=${opens% *}
  }
  start_receiver ack
  opened_during true
  check "the open counter sees nothing where nothing opens" [ "$opens" = 0 ]
  opened_during "${emulator[@]}" "$send" --port="$device" --ack 10
  check "the open counter sees tp5-send's open" [ "$opens" -ge 1 -a "$status" = 0 ]
  while IFS='|' read -r name line args; do
    read -r -a words <<<"$args"
    opened_during "${emulator[@]}" "$send" "${words[@]//DEVICE/$device}"
    expect_usage_error "a text read strictly: $name" "tp5-send: ${line//DEVICE/$device}"
    check "a text read strictly: $name: the port not opened" [ "$opens" = 0 ]
  done <<'TABLE'
10MHz with --save|'10MHz' means nothing to tp5: the frequency is in Hz, without a unit (write 10e6 for 10 MHz)|--port=DEVICE --save 10MHz
10 MHz|'MHz' means nothing to tp5: the frequency is in Hz, without a unit (write 10e6 for 10 MHz)|--port=DEVICE --ack 10 MHz
the phase first|'10.25' is the frequency and goes first: write 10.25 ph=90|--port=DEVICE ph=90 10.25
TP2|'TP2' means nothing to tp5: tp alone selects the first output (without it, the second)|--port=DEVICE --every-second --count=2 10 TP2
options after the text|'--port=DEVICE' comes after the text: options go before the text|10.25 ph=90 --port=DEVICE --every-second
no text|no text: give the frequency in Hz (0 switches the output off)|--port=DEVICE --ack
TABLE
  stop_receiver
  check "a text read strictly: nothing reached the receiver" [ "$(frames | wc -l)" = 1 ]
fi
run_send 10.25 ph=90 --port=/dev/x --every-second 2>"$scratch/err" | cat >"$scratch/out"
status=${PIPESTATUS[0]}
expect_usage_error "options after the text, into a pipe" \
  "tp5-send: '--port=/dev/x' comes after the text: options go before the text"

# What tp5-send takes is what tp5 takes, to the byte: the text in one
# argument or in several, words run together, the number forms.
while read -r -a words; do
  check "the text '${words[*]}' as tp5 reads it" \
    [ "$(run_send "${words[@]}" | hex_of -)" = "$(run_tp5 "${words[@]}" | hex_of -)" ]
done <<'TEXTS'
10tp ph=45
10ph=-90
10 ph= 90 TP
&H1F PH=180
1d3 tp
TEXTS
check "the text as one argument with spaces around" \
  [ "$(run_send '  10   ph=45  ' | hex_of -)" = "$(run_tp5 '  10   ph=45  ' | hex_of -)" ]

run_send --help >"$scratch/out" 2>"$scratch/err"
check "--help: usage on standard output, exit 0" \
  bash -c '[ $0 = 0 ] && grep -q "^Usage: tp5-send \[OPTION\]... \[--\] TEXT...$" "$1" && [ ! -s "$2" ]' $? "$scratch/out" "$scratch/err"
check "--help: where to report bugs, last" \
  [ "$(tail -n 1 "$scratch/out")" = "Report bugs to the tp5 project's issue tracker." ]
run_send -h >"$scratch/short"
check "-h is --help" bash -c '[ $0 = 0 ] && cmp -s "$1" "$2"' $? "$scratch/out" "$scratch/short"
run_send --version >"$scratch/out"
check "--version: name, package and version, copyright, licence" [ "$(cat "$scratch/out")" = "tp5-send (tp5) ${TP5_VERSION:-?}
Copyright (C) 2026 The tp5 developers
License MIT: <https://opensource.org/licenses/MIT>
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law." ]
run_send -V >"$scratch/short"
check "-V is --version" bash -c '[ $0 = 0 ] && cmp -s "$1" "$2"' $? "$scratch/out" "$scratch/short"

# --- Failures at run time: exit 1 and one line.

run_send --port=/nonexistent/port 10 2>"$scratch/err"
status=$?
expect_line "a port that does not exist" 1 \
  'tp5-send: cannot open /nonexistent/port: *; tp5-send --list shows the serial ports'

# What is no serial port, and what the --list cure fits.
if ! $windows; then
  mkfifo "$scratch/fifo"
  : >"$scratch/file"
  ln -s "$scratch/loop-b" "$scratch/loop-a"
  ln -s "$scratch/loop-a" "$scratch/loop-b"
  long=$scratch/$(printf 'p%.0s' {1..300})
  while IFS='|' read -r name port reason; do
    run_send --port="$port" 10 2>"$scratch/err"
    status=$?
    expect_line "$name as the port" 1 "tp5-send: $reason; tp5-send --list shows the serial ports"
  done <<TABLE
a folder|$scratch|cannot open $scratch: Is a directory
a FIFO|$scratch/fifo|$scratch/fifo is not a serial port: *
a file|$scratch/file|$scratch/file is not a serial port: *
/dev/null|/dev/null|/dev/null is not a serial port: *
a path through a file|$scratch/file/port|cannot open $scratch/file/port: Not a directory
a loop of links|$scratch/loop-a|cannot open $scratch/loop-a: Too many levels of symbolic links
a name too long|$long|cannot open $long: File name too long
TABLE
fi

# A port the user may not open: as nobody, without root's groups, since root
# opens anything. The cure names the group that may open it, where one may.
if [ -z "${emulator[*]}" ] && [ "$(uname)" = Linux ] && [ "$(id -u)" = 0 ]; then
  chmod o+x "$scratch"
  while read -r group mode cure; do
    : >"$scratch/port"
    chgrp "$group" "$scratch/port" && chmod "$mode" "$scratch/port"
    as_nobody "$send" --port="$scratch/port" 10 2>"$scratch/err"
    status=$?
    expect_line "a port the user may not open, group $group, mode $mode" 1 \
      "tp5-send: cannot open $scratch/port: Permission denied; $cure"
  done <<'TABLE'
dialout 660 to use serial ports, join the dialout group (sudo usermod -aG dialout $USER) and log in again
uucp 660 to use serial ports, join the uucp group (sudo usermod -aG uucp $USER) and log in again
root 600 only root may open it
dialout 600 only root may open it
TABLE
fi

# The poll of the other output, then two messages.
start_receiver ack --close-after 3
run_send --port="$device" --every-second --count=5 10 2>"$scratch/err"
status=$?
stop_receiver
expect_line "a port that goes away mid-run" 1 "tp5-send: cannot write to $device: *"
check "a port that goes away: the messages before it arrived" [ "$(frames | wc -l)" = 2 ]

# A second tp5-send on a busy port, then SIGTERM for the first: it ends
# with 0 and the receiver holds whole messages only. Windows turns the
# second open away by itself; wine does not, so it is not tried there.
if ! $windows; then
  start_receiver ack
  "${emulator[@]}" "$send" --port="$device" --every-second --at=0 10.25 2>"$scratch/first.err" &
  first=$!
  sleep 1.5
  run_send --port="$device" 10 2>"$scratch/err"
  status=$?
  expect_line "a busy port" 1 "tp5-send: $device is owned by tp5-send (pid $first, *"
  kill -TERM "$first"
  wait_bounded "$first"
  sleep 0.1
  stop_receiver
  check "SIGTERM: exit status 0" [ "$status" = 0 ]
  check "SIGTERM: nothing on standard error" [ ! -s "$scratch/first.err" ]
  check "SIGTERM: whole messages only" grep -qx 'garbage 0' "$log"
  check "SIGTERM: the messages sent arrived" [ "$(frames | wc -l)" -ge 1 ]
fi

finish
