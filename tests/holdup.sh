#!/usr/bin/env bash
# tp5-send when the port, gpsd or the system misbehave: a port that stops
# taking bytes or is set back to cooked mode, a second instance, stop
# requests during every wait, pauses, closed standard streams, gpsd control
# sockets that trickle, flood, never accept or answer junk, and a gpsd
# without -n. Each must end as it says, within its bounds, in one line.
#   holdup.sh TP5-SEND TP5
source "$(cd "$(dirname "$0")" && pwd)/send_lib.sh" "$@"

# as_nobody_opens: what an open of the pty by the user nobody does, "opened"
# or the errno (16 for the exclusive flag's EBUSY).
as_nobody_opens() {
  python3 -c 'import os, sys
os.setgid(65534)
os.setuid(65534)
try:
    os.close(os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK))
    print("opened")
except OSError as e:
    print(e.errno)' "$pty"
}

# fill_pty: makes the fake receiver stop reading (it was started with
# --stall-after 1) and fills what the pty holds, so that a writer blocks.
fill_pty() {
  python3 -c 'import os, sys, time, tty
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_NOCTTY | os.O_NONBLOCK)
tty.setraw(fd)  # the frame must arrive whole, byte 0A included
os.write(fd, bytes.fromhex("b5620a0400000e34"))
time.sleep(0.3)
# The room the pty reports comes back in small pieces as it moves bytes on:
# fill until even one byte is refused, a few times over.
for _ in range(5):
    for size in (4096, 64, 1):
        try:
            while True:
                os.write(fd, bytes(size))
        except BlockingIOError:
            pass
    time.sleep(0.1)
os.close(fd)' "$pty"
}

# --- The settings of the port: flow control another program left on is
# cleared, the speeds at both ends are set, and a port put back to cooked
# mode during a run is set back before the next message.

start_receiver ack --crtscts
run_send --port="$device" 10 2>"$scratch/err"
status=$?
settings=$(stty -F "$pty" -a 2>&1)
stop_receiver
check "flow control left on: exit status 0" [ "$status" = 0 ]
check "flow control left on is cleared" grep -qw -e -crtscts <<<"$settings"

for baud in 4800 921600; do
  start_receiver ack
  run_send --port="$device" --baud=$baud 10 2>"$scratch/err"
  status=$?
  settings=$(stty -F "$pty" 2>&1)
  stop_receiver
  check "--baud=$baud: exit status 0" [ "$status" = 0 ]
  # qemu-user has no 921600 to pass on to the host's terminal: it sets 0.
  if [ -z "${emulator[*]}" ] || [ "$baud" != 921600 ] || $windows; then
    check "--baud=$baud: set on the port ($settings)" grep -q "speed $baud baud" <<<"$settings"
  fi
done

# Without --baud the speed stays the one the port had.
start_receiver ack
stty -F "$pty" 19200
run_send --port="$device" 10 2>"$scratch/err"
status=$?
settings=$(stty -F "$pty" 2>&1)
stop_receiver
check "no --baud: exit status 0" [ "$status" = 0 ]
check "no --baud: the port's speed left as it was ($settings)" grep -q "speed 19200 baud" <<<"$settings"

if ! $windows; then
  # Another program's speed, flow control or stop bits mid-run: set back
  # before the next message, and said.
  for what in speed crtscts cstopb; do
    start_receiver ack --quiet --retune "1:$what"
    run_send --port="$device" --every-second --count=2 --verbose 10 2>"$scratch/err"
    status=$?
    settings=$(stty -F "$pty" -a 2>&1)
    stop_receiver
    check "$what changed mid-run: exit status 0" [ "$status" = 0 ]
    check "$what changed mid-run: said" grep -q 'another program had changed the settings of' "$scratch/err"
    check "$what changed mid-run: set back ($settings)" \
      eval 'grep -q "speed 38400 baud" <<<"$settings" && grep -qw -e -crtscts <<<"$settings" && grep -qw -e -cstopb <<<"$settings"'
  done

  # Windows ports have no line discipline for another program to turn on.
  # The line is cooked after the first message: before it, the answer to
  # the poll of the other output would come through a cooked line, unread,
  # and nothing would be sent.
  start_receiver ack --quiet --cooked-after 2
  TZ=UTC0 run_send --port="$device" --every-second --count=3 --verbose 10.25 ph=90 2>"$scratch/err"
  status=$?
  stop_receiver
  check "cooked mode mid-run: exit status 0" [ "$status" = 0 ]
  check "cooked mode mid-run: set back, and said" grep -q 'another program had changed the settings of' "$scratch/err"
  expect_schedule "cooked mode mid-run: every message whole" 100 3 10.25 ph=90
fi

# --- Answers: a receiver that stops answering still gets a message every
# second; one missed answer is not the end; an answer too late for its own
# wait is not taken for the next message's; twenty cut-short frame headers
# before each answer do not hide it.

start_receiver ack --quiet --skip-answer 1,2,3,4,5
TZ=UTC0 run_send --port="$device" --ack --every-second --count=5 10.25 ph=90 2>"$scratch/err"
status=$?
stop_receiver
expect_line "messages unanswered: three seconds, then the end" 1 "$silence"
expect_schedule "messages unanswered: messages in consecutive seconds" 100 3 10.25 ph=90

# A single message to a receiver that answers nothing: MON-VER and
# NAV-TIMEUTC are asked together, one second for both, then a second for
# the poll of the other output's pulse, which goes unanswered too, so that
# nothing is sent. An emulator's start (a second under valgrind) adds its
# own.
start_receiver silent --quiet
bound=2500
[ -n "${emulator[*]}" ] && bound=3800
t0=$(now_ms)
run_send --port="$device" --ack 10 2>"$scratch/err"
status=$?
t1=$(now_ms)
stop_receiver
expect_line "a single message to a silent receiver" 1 "$silence"
check "a single message to a silent receiver: failed after $((t1 - t0)) ms, within $bound" \
  [ $((t1 - t0)) -le "$bound" ]
check "a single message to a silent receiver: nothing sent" [ -z "$(frames)" ]

start_receiver ack --quiet --skip-answer 2
run_send --port="$device" --ack --every-second --count=4 10 2>"$scratch/err"
status=$?
stop_receiver
expect_line "one answer missed in between: the run goes on, and its end says so" 1 \
  'tp5-send: 1 of 4 messages was not acknowledged'
check "one answer missed in between: all four sent" [ "$(frames | wc -l)" = 4 ]

# Misses spread across a run, never two in a row, do not end it (a stop
# ends it; wine passes no signal on).
if ! $windows; then
  start_receiver ack --quiet --skip-answer 1,3,5
  "${emulator[@]}" "$send" --port="$device" --ack --every-second --at=0 10 2>"$scratch/err" &
  sender=$!
  wait_for_frames 6
  kill -TERM "$sender"
  wait_bounded "$sender"
  stop_receiver
  expect_quiet "every other answer missed: not the end" 0
  check "every other answer missed: six messages or more ($(frames | wc -l))" [ "$(frames | wc -l)" -ge 6 ]
fi

# The late answer must land in the 50 ms between the end of its wait and
# the next message: valgrind's own delays are as long as that.
if [[ ${emulator[0]:-} != *valgrind ]]; then
  start_receiver late --quiet --late-ms 980
  run_send --port="$device" --ack --every-second --count=5 10 2>"$scratch/err"
  status=$?
  stop_receiver
  expect_line "answers 980 ms late: none taken for the next message" 1 "$silence"
  check "answers 980 ms late: three messages" [ "$(frames | wc -l)" = 3 ]
fi

start_receiver ack --cut-headers 20
run_send --port="$device" --ack --every-second --count=2 10 2>"$scratch/err"
status=$?
stop_receiver
expect_quiet "twenty cut-short headers before each answer" 0

# --- A port that stops taking bytes: exit 1 within the second's bound, in
# one line; a stop request while it waits ends the run at once.

# The poll of the other output gets its answer; the message is what blocks.
start_receiver ack --quiet --stall-after 1 --stall-full
t0=$(now_ms)
run_send --port="$device" --every-second --count=5 10 2>"$scratch/err"
status=$?
t1=$(now_ms)
stop_receiver
expect_line "a port that stops taking bytes" 1 \
  "tp5-send: DEVICE stopped taking bytes: none of the message got out within a second"
check "a port that stops taking bytes: given up after $((t1 - t0)) ms, within 3 s" [ $((t1 - t0)) -lt 3000 ]
# A poll that does not get out is named as one: no message was being sent.
for args in "--show" "--baud=auto 10"; do
  start_receiver ack --quiet --stall-after 1
  fill_pty
  read -r -a words <<<"$args"
  run_send --port="$device" "${words[@]}" 2>"$scratch/err"
  status=$?
  stop_receiver
  expect_line "a port that stops taking bytes, $args" 1 \
    "tp5-send: DEVICE stopped taking bytes: none of the MON-VER poll got out within a second"
done

# A message held up by the port past the second it is for is said: mid-
# second the port takes nothing, and from the next second's 150 ms on it
# takes bytes again (valgrind takes too long to start for the timing).
# On a busy machine the run may start too late in its second, or the pty
# find room again, and the message get in on time: up to three tries, and
# the line must come in one of them.
if ! $windows && [[ ${emulator[0]:-} != *valgrind ]]; then
  for try in 1 2 3; do
    start_receiver ack --quiet --stall-after 1 --stall-full
    while (( 10#$(date +%N) < 450000000 || 10#$(date +%N) > 550000000 )); do sleep 0.01; done
    "${emulator[@]}" "$send" --port="$device" 10 2>"$scratch/err" &
    sender=$!
    sleep "0.$(printf '%03d' $(( 1150 - 10#$(date +%N) / 1000000 )))"
    kill -USR1 "$receiver_pid"
    wait_bounded "$sender"
    stop_receiver
    [ -s "$scratch/err" ] && break
    echo "a message the port held up: nothing said in try $try" >&2
  done
  expect_line "a message the port held up into the next second" 0 \
    "tp5-send: the message for [0-9:]* reached DEVICE * ms after that second began"
fi

# A line that hangs up while an answer is awaited is said at once, not
# after the wait (wine reads a pty that hung up as a quiet one).
if ! $windows; then
  start_receiver ack --close-after 1
  t0=$(now_ms)
  run_send --port="$device" --ack 10 2>"$scratch/err"
  status=$?
  t1=$(now_ms)
  stop_receiver
  expect_line "a hang-up during a read" 1 "tp5-send: cannot read from DEVICE: *"
  check "a hang-up during a read: said after $((t1 - t0)) ms, within $stop_ms" [ $((t1 - t0)) -le "$stop_ms" ]
fi

if ! $windows; then
  start_receiver ack --quiet --stall-after 1 --stall-full
  # Early in a second, so that the stop lands in the write of the next.
  wait_for_early_second
  "${emulator[@]}" "$send" --port="$device" --every-second --at=0 10 2>"$scratch/err" &
  sender=$!
  sleep 1.3
  kill -TERM "$sender"
  t0=$(now_ms)
  wait_bounded "$sender"
  t1=$(now_ms)
  stop_receiver
  check "SIGTERM while the port takes nothing: ended within $stop_ms ms" [ $((t1 - t0)) -le "$stop_ms" ]
  # Nothing of the message went, or a part did and that is said.
  check "SIGTERM while the port takes nothing: exit 0, or 1 with the cut message ($(cat "$scratch/err"))" \
    bash -c '[ "$0" = 0 ] && [ ! -s "$1" ] || { [ "$0" = 1 ] && grep -q "may have taken part of it" "$1"; }' \
    "$status" "$scratch/err"
fi

# --- The exclusive hold: a second instance that finds the port busy leaves
# it as it was, an unprivileged open is turned away while tp5-send holds
# the port, and allowed once SIGHUP ended it.

if ! $windows; then
  # A second pty, held by another program.
  python3 -c 'import os, sys, time
master, slave = os.openpty()
os.chmod(os.ttyname(slave), 0o666)
print(os.ttyname(slave), flush=True)
time.sleep(60)' >"$scratch/pty2" &
  pty2_pid=$!
  cleanup_hooks+=('kill "$pty2_pid" 2>/dev/null')
  for i in $(seq 50); do [ -s "$scratch/pty2" ] && break; sleep 0.05; done
  pty2=$(head -n 1 "$scratch/pty2")
  start_receiver ack --open-to-all
  "${emulator[@]}" "$send" --port="$device" --every-second --at=0 10.25 2>"$scratch/first.err" &
  first=$!
  # The port is held from before the first message on (valgrind may take
  # more than a second to start).
  wait_for_frames 1
  check "while tp5-send holds the port, nobody may open it" [ "$(as_nobody_opens)" = 16 ]
  run_send --port="$device" 10 2>"$scratch/err"
  status=$?
  expect_line "a second instance as root" 1 \
    "tp5-send: DEVICE is owned by tp5-send (pid $first, since *, sending \"10.25\"): stop it first (kill $first), or ask it (tp5-send --status --port=DEVICE)"
  check "after the second instance failed, nobody still may not open it" [ "$(as_nobody_opens)" = 16 ]
  # Another program's exclusive hold is not ours either, also as root
  # (qemu and valgrind do not pass on the ioctl that asks for it).
  if [ -z "${emulator[*]}" ]; then
  python3 -c 'import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
fcntl.ioctl(fd, 0x540C)  # TIOCEXCL
print("held", flush=True)
time.sleep(30)' "$pty2" >"$scratch/holder.out" &
  holder=$!
  for i in $(seq 50); do grep -q held "$scratch/holder.out" && break; sleep 0.05; done
  device_saved=$device
  device=$pty2
  run_send --port="$pty2" 10 2>"$scratch/err"
  status=$?
  expect_line "a port another program holds for itself" 1 "tp5-send: DEVICE is in use by another program"
  pty_saved=$pty
  pty=$pty2
  check "its hold is left as it was" [ "$(as_nobody_opens)" = 16 ]
  pty=$pty_saved
  device=$device_saved
  kill "$holder"
  wait "$holder" 2>/dev/null
  fi
  # A lock alone, as another program may take it, turns tp5-send away too
  # (the hold above, which outlives its holder, given up first).
  python3 -c 'import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.ioctl(fd, 0x540D)  # TIOCNXCL
fcntl.flock(fd, fcntl.LOCK_EX)
print("locked", flush=True)
time.sleep(30)' "$pty2" >"$scratch/locker.out" &
  locker=$!
  for i in $(seq 50); do grep -q locked "$scratch/locker.out" && break; sleep 0.05; done
  run_send --port="$pty2" 10 2>"$scratch/err"
  status=$?
  device_saved=$device
  device=$pty2
  expect_line "a port another program holds by its lock alone" 1 "tp5-send: DEVICE is in use by another program"
  device=$device_saved
  kill "$locker"
  wait "$locker" 2>/dev/null
  cp "$scratch/first.err" "$scratch/err"
  stopped_within "SIGHUP mid-run" "$first" HUP
  check "after SIGHUP the port is given back" [ "$(as_nobody_opens)" = opened ]
  stop_receiver
  check "SIGHUP: whole messages only" grep -qx 'garbage 0' "$log"
fi

# --- Stop requests during each wait: the sleep to the next second, the wait
# for an answer, and (below) gpsd's connect and answer.

if ! $windows; then
  start_receiver ack --quiet
  "${emulator[@]}" "$send" --port="$device" --every-second 10 2>"$scratch/err" &
  sender=$!
  sleep 1.5
  stopped_within "SIGINT in the sleep to the next second" "$sender" INT
  stop_receiver

  start_receiver ack --quiet --skip-answer 1
  "${emulator[@]}" "$send" --port="$device" --ack --every-second --at=0 10 2>"$scratch/err" &
  sender=$!
  wait_for_frames 1
  sleep 0.3
  stopped_within "SIGTERM in the wait for an answer" "$sender" TERM
  stop_receiver

  # --decode on a pipe that stays open and quiet: a stop is the end of it.
  mkfifo "$scratch/quiet"
  "${emulator[@]}" "$send" --decode <"$scratch/quiet" >"$scratch/out" 2>"$scratch/err" &
  sender=$!
  exec 7>"$scratch/quiet"
  sleep "$settle"
  stopped_within "SIGINT in --decode's wait for input" "$sender" INT
  exec 7>&-

  # --decode into a pipe nobody reads waits for its reader, until a stop.
  run_tp5 10 >"$scratch/one.msg"
  python3 -c 'import sys; sys.stdout.buffer.write(open(sys.argv[1], "rb").read() * 3000)' \
    "$scratch/one.msg" >"$scratch/many.msg"
  mkfifo "$scratch/unread"
  exec 8<>"$scratch/unread"
  "${emulator[@]}" "$send" --decode <"$scratch/many.msg" >"$scratch/unread" 2>"$scratch/err" &
  sender=$!
  sleep "$settle"
  check "--decode into a pipe nobody reads: still waiting" kill -0 "$sender"
  stopped_within "SIGINT in --decode's wait for its reader" "$sender" INT 1 \
    'tp5-send: cannot write to standard output: stopped before all of it got out'
  exec 8<&-
fi

# --- A pause (the process stopped for three seconds) is said in one line
# with the seconds it took; no second gets two messages.

if ! $windows; then
  start_receiver ack --quiet
  "${emulator[@]}" "$send" --port="$device" --every-second --count=7 10 2>"$scratch/err" &
  sender=$!
  # Stopped in the run's second second: after its first message arrived
  # (an emulator's start can take longer than a second on a busy machine).
  wait_for_frames 1
  sleep 0.6
  kill -STOP "$sender"
  sleep 3
  kill -CONT "$sender"
  wait "$sender"
  status=$?
  stop_receiver
  # A stop that lands between the wake-up and the write holds the message
  # up too, which is then said as late.
  grep -v '^tp5-send: the message for [0-9:]* reached .* ms after that second began$' "$scratch/err" >"$scratch/err.pause"
  mv "$scratch/err.pause" "$scratch/err"
  expect_line "a pause of three seconds" 0 'tp5-send: missed [234] seconds, [0-9][0-9]:[0-9][0-9]:[0-9][0-9] to [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'
  check "a pause: no second got two messages" \
    [ "$(frames | cut -d. -f1 | uniq -d | wc -l)" = 0 ]
fi

# --- A standard error that nobody reads (a full pipe) holds no message up:
# with a line before the message (the pause), lines after it (--verbose,
# --ack) and a pause, each message still arrives at its instant, in every
# second but those of the pause.

if ! $windows; then
  start_receiver ack --quiet
  python3 - "${emulator[@]}" "$send" --port="$device" --ack --verbose --every-second --count=5 \
    --at=800 10 <<'PY'
import os, signal, subprocess, sys, time
read_end, write_end = os.pipe()
os.set_blocking(write_end, False)
for size in (65536, 1):
    try:
        while True:
            os.write(write_end, b"x" * size)
    except BlockingIOError:
        pass
os.set_blocking(write_end, True)
sender = subprocess.Popen(sys.argv[1:], stderr=write_end)
# Stopped at .5 into a second for two seconds, so that it wakes before an
# instant with the pause to say.
time.sleep(2.5 - time.time() % 1)
sender.send_signal(signal.SIGSTOP)
time.sleep(2)
sender.send_signal(signal.SIGCONT)
sys.exit(sender.wait(timeout=15))
PY
  status=$?
  stop_receiver
  check "standard error full: exit status 0" [ "$status" = 0 ]
  mapfile -t arrived < <(frames | cut -d' ' -f1)
  late=$(printf '%s\n' "${arrived[@]}" | awk -v most="$late_ms" '
    { ms = ($1 - int($1)) * 1000 - 800; if (ms < 0 || ms > most) print $1 }')
  check "standard error full: each message at its instant (late: ${late:-none})" [ -z "$late" ]
  gaps=$(printf '%s\n' "${arrived[@]}" | cut -d. -f1 | awk 'NR > 1 && $1 != last + 1 { n++ } { last = $1 } END { print n + 0 }')
  check "standard error full: ${#arrived[@]} messages, no second lost but to the pause ($gaps gaps)" \
    eval '[ "${#arrived[@]}" = 5 ] && [ "$gaps" -le 1 ]'
fi

# What standard error did not take is written in the waits before the next
# messages, not kept to the end: a reader that comes back late (after a
# pause's line) gets it while the run goes on.

if ! $windows; then
  start_receiver ack --quiet
  said=$(python3 - "$log" "${emulator[@]}" "$send" --port="$device" --every-second --at=0 10 <<'PY'
import os, re, select, signal, subprocess, sys, time
read_end, write_end = os.pipe()
os.set_blocking(write_end, False)
for size in (65536, 1):
    try:
        while True:
            os.write(write_end, b"x" * size)
    except BlockingIOError:
        pass
os.set_blocking(write_end, True)
sender = subprocess.Popen(sys.argv[2:], stderr=write_end)
os.close(write_end)
# A message out, then a pause of two seconds: its line is said at the
# wake-up after it, and held.
for _ in range(200):
    if re.search(rb"^[0-9.]+ B56206(312000|8A)", open(sys.argv[1], "rb").read(), re.M):
        break
    time.sleep(0.05)
sender.send_signal(signal.SIGSTOP)
time.sleep(2)
sender.send_signal(signal.SIGCONT)
time.sleep(1.5)
said = b""
deadline = time.time() + 3
while b"missed" not in said and time.time() < deadline:
    if select.select([read_end], [], [], 0.1)[0]:
        said += os.read(read_end, 65536)
running = sender.poll() is None
sender.send_signal(signal.SIGTERM)
status = sender.wait(timeout=15)
lines = said.lstrip(b"x").decode(errors="replace").strip()
print(f"{'running' if running else 'ended'}, then exit status {status}, said {lines!r}")
sys.exit(0 if running and status == 0 and "tp5-send: missed " in lines else 1)
PY
  )
  status=$?
  stop_receiver
  check "standard error read again mid-run: what it held goes out before the end ($said)" [ "$status" = 0 ]
fi

# --- Closed standard streams: nothing meant for standard error reaches the
# port, which would otherwise be opened as descriptor 2.

if ! $windows; then
  start_receiver ack --quiet
  "${emulator[@]}" "$send" --port="$device" --every-second --count=2 --verbose 10 <&- >&- 2>&-
  status=$?
  stop_receiver
  check "standard streams closed: exit status 0" [ "$status" = 0 ]
  check "standard streams closed: only the two messages reached the port" \
    eval '[ "$(frames | wc -l)" = 2 ] && grep -qx "garbage 0" "$log"'
fi

# A standard output closed at start is no place for what goes there: the
# message, what --decode finds, --help (an emulator keeps descriptors of its
# own).
if [ -z "${emulator[*]}" ]; then
  run_tp5 10 >"$scratch/closed.msg"
  for args in "10" "--decode" "--help"; do
    # shellcheck disable=SC2086 # the arguments split as written
    run_send $args <"$scratch/closed.msg" >&- 2>"$scratch/err"
    status=$?
    expect_line "standard output closed, tp5-send $args" 1 'tp5-send: cannot write to standard output: *'
  done
fi

# --- Names in messages: a control character is shown escaped, so the line
# stays one; wrong values are wrong before anything is opened.

run_send --port=$'/nonexistent/x\ny' 10 2>"$scratch/err"
status=$?
expect_line "a device name with a line feed: one line" 1 'tp5-send: cannot open /nonexistent/x\\x0Ay: *'
server_error='tp5-send: --gpsd-server takes ADDRESS:PORT*'
$windows && server_error='tp5-send: --gpsd is not available on Windows*'
while IFS='|' read -r args pattern; do
  read -r -a words <<<"$args"
  run_send "${words[@]}" >"$scratch/out" 2>"$scratch/err"
  status=$?
  expect_usage_error "a wrong command line: $args" "${pattern//SERVER_ERROR/$server_error}"
done <<'ROWS'
--port --every-second 10|tp5-send: --port needs a device
--gpsd --port=/dev/ttyACM0 --gpsd-server=localhost:99999 10|SERVER_ERROR
--gpsd --port=/dev/ttyACM0 --gpsd-server=localhost:0 10|SERVER_ERROR
--gpsd --port=/dev/ttyACM0 --gpsd-server=gps.example:2947 10|SERVER_ERROR
ROWS
if ! $windows; then
  run_send --gpsd --port="/dev/tty S0" 10 >"$scratch/out" 2>"$scratch/err"
  status=$?
  expect_usage_error "a device name with a space through gpsd" 'tp5-send: --port with --gpsd takes a device name without spaces*'
fi

# --- gpsd's control socket as it must not be: each fault ends the run with
# exit 1 and one line, within the bounds of the connect (2 s) and the answer
# (5 s); a stop request ends each wait at once. Then a gpsd that passes the
# messages on late, and one started without -n.

if ! $windows && [ -x "$gpsd_bin" ]; then
  ctl=$scratch/fake-gpsd.sock
  while IFS='|' read -r mode bound pattern; do
    start_receiver ack --quiet
    start_fake_gpsd "$mode"
    t0=$(now_ms)
    run_send --port="$pty" "${via_fake[@]}" 10 2>"$scratch/err"
    status=$?
    t1=$(now_ms)
    stop_fake_gpsd
    stop_receiver
    expect_line "gpsd's control socket, $mode" 1 "${pattern//CTL/$ctl}"
    check "gpsd's control socket, $mode: over after $((t1 - t0)) ms, within $bound ms" [ $((t1 - t0)) -le "$bound" ]
  done <<'TABLE'
trickle|6500|tp5-send: gpsd did not confirm the write to DEVICE on CTL: no answer line within 5 s
flood|1500|tp5-send: gpsd did not confirm the write to DEVICE on CTL: its answer is longer than any of gpsd's*
silent|6500|tp5-send: gpsd did not confirm the write to DEVICE on CTL: no answer line within 5 s
junk|1500|tp5-send: gpsd did not confirm the write to DEVICE: it answered 'WHAT?'
close|1500|tp5-send: gpsd did not confirm the write to DEVICE on CTL: it closed the connection without an answer
error|1500|tp5-send: gpsd could not write to DEVICE (ERROR): is it a device gpsd has?
never-accept|3500|tp5-send: cannot reach gpsd's control socket CTL: no connection within 2 s
TABLE

  # The control socket for root alone, as gpsd makes it, and a user who is
  # not root (root may use any socket).
  if [ -z "${emulator[*]}" ] && [ "$(id -u)" = 0 ]; then
    start_receiver ack --quiet
    start_fake_gpsd ok
    chmod 600 "$ctl"
    as_nobody "$send" --port="$pty" "${via_fake[@]}" 10 2>"$scratch/err"
    status=$?
    stop_fake_gpsd
    stop_receiver
    expect_line "gpsd's control socket for root alone, as nobody" 1 \
      "tp5-send: cannot reach gpsd's control socket $ctl: Permission denied; gpsd lets only root use it: run tp5-send as root (sudo)"
  fi

  for mode in silent never-accept; do
    start_receiver ack --quiet
    start_fake_gpsd "$mode"
    "${emulator[@]}" "$send" --port="$pty" "${via_fake[@]}" --every-second 10 2>"$scratch/err" &
    sender=$!
    sleep 1.5
    stopped_within "SIGTERM while gpsd's control socket is $mode" "$sender" TERM
    stop_fake_gpsd
    stop_receiver
  done

  # gpsd 1.5 s late: each message lands in the second after the one it is
  # for, which is said, and the schedule goes on without a second message
  # in any second.
  start_receiver ack --quiet
  start_fake_gpsd late=1.5
  TZ=UTC0 run_send --port="$pty" "${via_fake[@]}" --every-second --count=2 10.25 2>"$scratch/err"
  status=$?
  stop_fake_gpsd
  stop_receiver
  check "gpsd 1.5 s late: exit status 0" [ "$status" = 0 ]
  check "gpsd 1.5 s late: each message said late" \
    [ "$(grep -c "^tp5-send: the message for [0-9:]* reached $pty through gpsd [0-9.]* ms after that second began\$" "$scratch/err")" = 2 ]
  check "gpsd 1.5 s late: the second it held up said missed" grep -q '^tp5-send: missed 1 second, ' "$scratch/err"
  # With --ack the wait for the ACK counts from when gpsd passed the message
  # on, and with --verify that for each poll too (MON-VER and NAV-TIMEUTC at
  # the start, the settings behind the message): the receiver's answers,
  # which come at once, are taken, and the lateness is all that is said (not
  # a silence, with the speed to check).
  for options in --ack --verify; do
    start_receiver ack --quiet
    start_fake_gpsd late=1.5
    run_send --port="$pty" "${via_fake[@]}" "$options" 10 2>"$scratch/err"
    status=$?
    stop_fake_gpsd
    stop_receiver
    expect_line "gpsd 1.5 s late, $options" 0 \
      "tp5-send: the message for [0-9:]* reached DEVICE through gpsd [0-9.]* ms after that second began"
  done

  # OK after 0.85 s, the bytes written then: the receiver's answer comes
  # within the wait for it, which counts from then, and is taken.
  start_receiver ack --quiet
  start_fake_gpsd late=0.85
  run_send --port="$pty" "${via_fake[@]}" --ack --every-second --count=2 10 2>"$scratch/err"
  status=$?
  stop_fake_gpsd
  stop_receiver
  check "gpsd says OK after 0.85 s: the answer counts, exit status 0 ($(cat "$scratch/err"))" \
    eval '[ "$status" = 0 ] && ! grep -q "no answer" "$scratch/err"'

  # gpsd opens the device a second after the watch: the wait for it reads
  # past a DEVICES list where another device has an activation time and
  # this one none, and past 200 KB of notes on other devices; the message
  # goes once this device is open (before, gpsd answers ERROR).
  while IFS='|' read -r name options; do
    read -r -a words <<<"$options"
    start_receiver ack --quiet
    start_fake_gpsd ok "${words[@]}"
    run_send --port="$pty" "${via_fake[@]}" --verbose 10 2>"$scratch/err"
    status=$?
    stop_fake_gpsd
    stop_receiver
    check "gpsd opens the device late, $name: exit status 0 ($(cat "$scratch/err"))" [ "$status" = 0 ]
    check "gpsd opens the device late, $name: the wait saw it" grep -q "^tp5-send: gpsd has $pty open\$" "$scratch/err"
    check "gpsd opens the device late, $name: the message arrived" [ "$(frames | wc -l)" = 1 ]
  done <<'TABLE'
several devices|--activate-after 1
a talkative gpsd|--activate-after 1 --talkative
TABLE

  # gpsd closes the watch while an answer is awaited: said at once.
  start_receiver ack --quiet
  start_fake_gpsd ok --close-watch-after 1
  t0=$(now_ms)
  run_send --port="$pty" "${via_fake[@]}" --ack 10 2>"$scratch/err"
  status=$?
  t1=$(now_ms)
  stop_fake_gpsd
  stop_receiver
  expect_line "gpsd closes the watch" 1 "tp5-send: gpsd at localhost:$fake_port closed the connection"
  check "gpsd closes the watch: said after $((t1 - t0)) ms, within $stop_ms" [ $((t1 - t0)) -le "$stop_ms" ]

  # Without --ack nothing reads the watch but the drain before each write:
  # the fake fills the watch at each write and drops it (and closes the
  # device) when what it gave at the write before is still unread, so a run
  # that does not drain fails whatever the load.
  start_receiver ack --quiet
  start_fake_gpsd ok --fill-watch
  run_send --port="$pty" "${via_fake[@]}" --every-second --count=3 10 2>"$scratch/err"
  status=$?
  stop_fake_gpsd
  stop_receiver
  expect_quiet "gpsd's notes on a watch nobody reads" 0
  check "gpsd's notes on a watch nobody reads: every message arrived" [ "$(frames | wc -l)" = 3 ]

  # Debian's gpsd, without -n: the watch that tp5-send keeps makes it open
  # the device, and the first message waits for that and is on time.
  start_receiver ack --quiet --open-to-all
  start_gpsd as-debian
  TZ=UTC0 run_send --port="$pty" "${via_gpsd[@]}" --every-second --count=3 10.25 ph=90 2>"$scratch/err"
  status=$?
  stop_gpsd
  stop_receiver
  expect_quiet "gpsd without -n" 0
  only=B5620631
  expect_schedule "gpsd without -n: every message on time, byte for byte" 100 3 10.25 ph=90
  only=
fi

finish
