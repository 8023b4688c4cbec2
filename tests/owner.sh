#!/usr/bin/env bash
# One owner per receiver, and asking it: a second tp5-send on a receiver,
# by any of its names, on its port or through gpsd, is turned away with the
# owner named while the first goes on undisturbed; --status and --json give
# the owner's figures, against the fake receiver's log; those who ask
# wrongly (silent, flooding, in a loop) leave the owner's messages in their
# seconds; stale and foreign locks; --list names the owner.
#   owner.sh TP5-SEND TP5
source "$(cd "$(dirname "$0")" && pwd)/send_lib.sh" "$@"

# How long --status may take: a second, and what an emulator adds to a
# run's start.
status_ms=1000
[ -n "${emulator[*]}" ] && status_ms=4000

# start_owner ARG...: the owner, tp5-send ARG... in the background, its
# standard error in owner.err; sets owner; returns once its first message
# reached the receiver.
owner=
cleanup_hooks+=('[ -n "$owner" ] && kill -KILL "$owner" 2>/dev/null')
start_owner() {
  "${emulator[@]}" "$send" "$@" 2>"$scratch/owner.err" &
  owner=$!
  wait_for_frames 1
}

# stop_owner NAME: SIGTERM for the owner, which must end as asked, quietly.
stop_owner() {
  cp "$scratch/owner.err" "$scratch/err"
  stopped_within "$1: the owner" "$owner" TERM
  owner=
}

# undisturbed NAME TEXT: the owner's messages of TEXT, one in each second
# from its first to its last and nothing else, at least four.
undisturbed() {
  local n
  n=$(frames | wc -l)
  check "$1: the owner sent $n messages, at least 4" [ "$n" -ge 4 ]
  expect_schedule "$1: the owner's messages" 100 "$n" $2
}

if $windows; then
  # The lock is a named mutex by the port's name: COMn, comn and \\.\COMn
  # are one port.
  start_receiver ack
  start_owner --port="$device" --every-second --count=5 10.25 ph=90 tp
  for name in "$device" "${device,,}" "\\\\.\\$device"; do
    run_send --port="$name" --ack 10 tp 2>"$scratch/err"
    status=$?
    expect_line "a second run by $name" 1 \
      "tp5-send: ${name//\\/\\\\} is owned by tp5-send (pid *, since *, sending \"10.25 ph=90 tp\"): stop it first (taskkill /PID *)"
  done
  wait_bounded "$owner"
  owner=
  check "the owner ended with 0 ($(cat "$scratch/owner.err"))" [ "$status" = 0 ]
  stop_receiver
  undisturbed "Windows" "10.25 ph=90 tp"
  run_send --status >"$scratch/out" 2>"$scratch/err"
  status=$?
  expect_usage_error "--status on Windows" "tp5-send: --status is not available on Windows"
  finish
  exit
fi

# --- A second run, by another name of the device and either way.
# way: port, fake (the fake gpsd) or gpsd (Debian's); name: pty or link (a
# symbolic link to it). The lock comes before gpsd is asked anything, so
# the refusal names the device as the second run was given it.
while IFS='|' read -r way1 name1 way2 name2; do
  label="$way1 by $name1, then $way2 by $name2"
  [[ "$way1$way2" == *gpsd* ]] && ! [ -x "$gpsd_bin" ] && continue
  start_receiver ack
  ln -sfn "$pty" "$scratch/link"
  # Debian's gpsd beside an owner on the port as its service runs, opening
  # the device only while a client watches: kept open (-n), it would read
  # the owner's answers too, and under an emulator take them first.
  case "$way1$way2" in
    *fake*) start_fake_gpsd ok ;;
    port*gpsd) start_gpsd as-debian ;;
    *gpsd*) start_gpsd ;;
  esac
  declare -A way_args=([port]="" [fake]="${via_fake[*]}" [gpsd]="${via_gpsd[*]}")
  declare -A names=([pty]="$pty" [link]="$scratch/link")
  through=
  [ "$way1" != port ] && through=" through gpsd"
  # With --ack: an owner slow to start (under valgrind, on a busy machine)
  # still has a second for the answers it reads before its first message.
  # shellcheck disable=SC2086
  start_owner --port="${names[$name1]}" ${way_args[$way1]} --every-second --ack 10.25 ph=90 tp
  # shellcheck disable=SC2086
  run_send --port="${names[$name2]}" ${way_args[$way2]} --ack 10 tp 2>"$scratch/err"
  status=$?
  device=${names[$name2]}
  expect_line "$label: the second" 1 \
    "tp5-send: DEVICE is owned by tp5-send$through (pid $owner, since *, sending \"10.25 ph=90 tp\"): stop it first (kill $owner), or ask it (tp5-send --status --port=DEVICE)"
  wait_for_frames 4
  stop_owner "$label"
  stop_receiver
  stop_fake_gpsd
  stop_gpsd
  # gpsd's own probes of the device are no frames of ours.
  [[ "$way1$way2" == *gpsd* ]] && only=B562
  undisturbed "$label" "10.25 ph=90 tp"
  only=
done <<'TABLE'
port|pty|port|link
port|link|port|pty
port|pty|fake|link
fake|link|port|pty
fake|pty|fake|link
gpsd|link|port|link
port|pty|gpsd|link
gpsd|pty|gpsd|link
TABLE

# --- --show of an owned receiver, by another of its names, is asked of the
# owner, which polls behind its next message: the output and the exit
# status are those of --show on the free port after it.
# label|way (port, or fake: the fake gpsd)|the fake's options|the owner's|--show's text
while IFS='|' read -r label way fake_opts owner_opts text; do
  # shellcheck disable=SC2086
  start_receiver ack $fake_opts
  ln -sfn "$pty" "$scratch/link"
  via=()
  if [ "$way" = fake ]; then start_fake_gpsd ok; via=("${via_fake[@]}"); fi
  # shellcheck disable=SC2086
  start_owner --port="$pty" "${via[@]}" --every-second $owner_opts 10 ph=90 tp
  # shellcheck disable=SC2086
  run_send --show --port="$scratch/link" "${via[@]}" $text >"$scratch/owned.out" 2>"$scratch/owned.err"
  owned=$?
  wait_for_frames 4
  stop_owner "--show, $label"
  # shellcheck disable=SC2086
  run_send --show --port="$pty" "${via[@]}" $text >"$scratch/free.out" 2>"$scratch/free.err"
  free=$?
  stop_fake_gpsd
  stop_receiver
  check "--show, $label: as on the free port, exit $owned ($(cat "$scratch/owned.err"))" \
    bash -c '[ "$0" = "$1" ] && cmp -s "$2" "$3" && cmp -s "$4" "$5"' "$owned" "$free" \
    "$scratch/owned.out" "$scratch/free.out" "$scratch/owned.err" "$scratch/free.err"
  check "--show, $label: it printed what the receiver holds, or why not" \
    bash -c '[ -s "$0" ] || [ -s "$1" ]' "$scratch/owned.out" "$scratch/owned.err"
  undisturbed "--show, $label" "10 ph=90 tp"
done <<'TABLE'
the first output, with --ack|port||--ack|tp
the first output, with --verify of it|port||--verify|tp
the second output, without --ack|port|||
a receiver that rejects the poll|port|--polls nak|--ack|tp
through gpsd|fake||--ack|tp
TABLE

# --- --status and --json against the fake receiver's log: the third
# message goes unanswered, every other is acknowledged.
start_receiver ack --skip-answer 3
start_owner --port="$pty" --every-second --ack 10.25 ph=90 tp
wait_for_frames 5
before=$(frames | wc -l)
t0=$(now_ms)
run_send --status --json >"$scratch/out" 2>"$scratch/err"
status=$?
t1=$(now_ms)
after=$(frames | wc -l)
expect_quiet "--status --json" 0
check "--status --json answered in $((t1 - t0)) ms, within $status_ms" [ $((t1 - t0)) -le "$status_ms" ]
check "--json: the owner's figures as the receiver's log has them ($(cat "$scratch/out"))" \
  python3 - "$scratch/out" "$log" "$before" "$after" "$owner" "$pty" <<'PY'
import json, re, sys, datetime
lines = open(sys.argv[1]).read().splitlines()
assert len(lines) == 1, lines
o = json.loads(lines[0])
before, after, pid, pty = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
frames = [float(l.split()[0]) for l in open(sys.argv[2])
          if re.match(r"^[0-9.]+ (B56206312000|B562068A)", l)]
assert before <= o["sent"] <= after, (o["sent"], before, after)
assert o["acknowledged"] == o["sent"] - 1 and o["readBack"] is None, o
assert (o["pid"], o["device"], o["via"], o["text"], o["unit"]) == (pid, pty, "port", "10.25 ph=90 tp", None), o
assert o["missedSeconds"] == 0 and o["measure"] is None, o
def at(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()
last = frames[o["sent"] - 1]
assert abs(at(o["lastMessage"]) - last) < 0.1, (o["lastMessage"], last)
assert 0 <= at(o["lastAnswer"]) - last < 0.5, (o["lastAnswer"], last)
assert o["receiver"] == {"model": "MAX-M10S", "firmware": "SPG 5.10", "protocol": "18.00",
                         "baud": None, "message": "CFG-TP5"}, o["receiver"]
PY
run_send --status --port="$pty" >"$scratch/out" 2>"$scratch/err"
status=$?
expect_quiet "--status for a person" 0
check "--status: one screen of the owner's figures ($(cat "$scratch/out"))" python3 - "$scratch/out" "$owner" "$pty" <<'PY'
import re, sys
text = open(sys.argv[1]).read().splitlines()
want = [r"%s: tp5-send \(pid %s\), since \d{4}-\d\d-\d\d \d\d:\d\d:\d\d" % (re.escape(sys.argv[3]), sys.argv[2]),
        r"  text: 10\.25 ph=90 tp",
        r"  messages: (\d+) sent, (\d+) acknowledged; 0 seconds missed",
        r"  last message: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}",
        r"  last answer: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}",
        r"  receiver: MAX-M10S, firmware SPG 5\.10, protocol 18\.00, at the port's own speed; sent CFG-TP5"]
assert len(text) == len(want), text
for pattern, line in zip(want, text):
    assert re.fullmatch(pattern, line), (pattern, line)
m = re.fullmatch(want[2], text[2])
assert int(m.group(2)) == int(m.group(1)) - 1, text[2]
PY
# Without --port every owner on this machine is asked: a screen each, a
# JSON line each. The second owns a receiver of its own.
first=("$owner" "$pty" "$receiver_pid" "$log")
start_receiver ack
"${emulator[@]}" "$send" --port="$pty" --every-second 1 tp 2>"$scratch/second.err" &
second=$!
cleanup_hooks+=('kill -KILL "$second" 2>/dev/null')
wait_for_frames 1
run_send --status >"$scratch/out" 2>"$scratch/err"
status=$?
expect_quiet "--status of two owners" 0
run_send --status --json >"$scratch/json" 2>"$scratch/err"
status=$?
expect_quiet "--status --json of two owners" 0
check "--status and --json: each owner once ($(cat "$scratch/out" "$scratch/json"))" \
  python3 - "$scratch/out" "$scratch/json" "${first[0]}" "${first[1]}" "$second" "$pty" <<'PY'
import json, sys
want = {(int(sys.argv[3]), sys.argv[4], "10.25 ph=90 tp"), (int(sys.argv[5]), sys.argv[6], "1 tp")}
screens = open(sys.argv[1]).read().split("\n\n")
said = set()
for screen in screens:
    head, text = screen.splitlines()[:2]
    device, pid = head.split(": tp5-send (pid ")
    said.add((int(pid.split(")")[0]), device, text.removeprefix("  text: ")))
assert len(screens) == 2 and said == want, (screens, want)
objects = [json.loads(line) for line in open(sys.argv[2]).read().splitlines()]
assert {(o["pid"], o["device"], o["text"]) for o in objects} == want and len(objects) == 2, objects
PY
kill -TERM "$second"
wait_bounded "$second"
check "the second owner ended with 0 ($(cat "$scratch/second.err"))" [ "$status" = 0 ]
stop_receiver
owner=${first[0]} pty=${first[1]} receiver_pid=${first[2]} log=${first[3]}
stop_owner "--status"
stop_receiver

# --verify --measure: every message read back, and the last and the worst
# distance the run's own lines give.
start_receiver ack --wired 2
start_owner --port="$pty" --every-second --verify --measure --verbose 10.25 ph=90
wait_for_frames 7
run_send --status --json >"$scratch/out" 2>"$scratch/err"
status=$?
expect_quiet "--status --json with --measure" 0
check "--json with --measure: the figures of the run's lines ($(cat "$scratch/out"))" \
  python3 - "$scratch/out" "$scratch/owner.err" <<'PY'
import json, re, sys
o = json.loads(open(sys.argv[1]).read())
assert o["readBack"] == o["acknowledged"] == o["sent"], o
m = o["measure"]
said = [int(x) for x in re.findall(r" (-?\d+) ns from where it belongs", open(sys.argv[2]).read())]
assert m["marks"] > 0 and len(said) >= m["marks"], (m, said)
taken = said[:m["marks"]]
assert m["lastNs"] == taken[-1] and m["worstNs"] == max(abs(x) for x in taken), (m, taken)
assert m["reading"] == "earlier", m
PY
kill -TERM "$owner"
wait_bounded "$owner"
owner=
stop_receiver

# --- Those who ask wrongly: one that connects and says nothing, one that
# floods, one that connects and goes in a loop, all at once. The owner's
# messages stay in their seconds; once they are gone --status answers.
start_receiver ack
start_owner --port="$pty" --every-second --ack 10.25 ph=90 tp
socket=$(sed -n 's/^socket //p' "$TP5_SEND_LOCK_DIR"/tp5-send-*.lock)
python3 - "$socket" >"$scratch/attack.out" 2>&1 <<'PY' &
import os, socket, sys, time
path, end = sys.argv[1], time.time() + 6
def connect():
    s = socket.socket(socket.AF_UNIX)
    s.setblocking(False)  # a full queue would hold a connect up
    try:
        s.connect(path)
    except OSError:
        s.close()
        return None
    return s
silent = [connect() for _ in range(2)]
flood = None
loops = sends = 0
while time.time() < end:
    try:
        sends += flood.send(b"x" * 4096) if flood else 0
    except BlockingIOError:
        pass
    except OSError:  # dropped: flood again
        flood = None
    flood = flood or connect()
    s = connect()
    if s:
        s.close()
        loops += 1
    else:
        time.sleep(0.001)
print("loops", loops, "flooded", sends)
PY
attack=$!
wait "$attack"
check "the attack ran ($(cat "$scratch/attack.out"))" grep -q '^loops [1-9]' "$scratch/attack.out"
t0=$(now_ms)
run_send --status --json >"$scratch/out" 2>"$scratch/err"
status=$?
t1=$(now_ms)
expect_quiet "--status after the attack" 0
check "--status after the attack: answered in $((t1 - t0)) ms" [ $((t1 - t0)) -le "$status_ms" ]
stop_owner "the attack"
stop_receiver
undisturbed "the attack" "10.25 ph=90 tp"

# --- Stops and limits of the asking: an owner that does not answer
# (stopped) costs --status a second, and a stop request ends that wait.
start_receiver ack
start_owner --port="$pty" --every-second 10 tp
kill -STOP "$owner"
t0=$(now_ms)
run_send --status 2>"$scratch/err"
status=$?
t1=$(now_ms)
expect_line "--status of an owner that does not answer" 1 \
  "tp5-send: the tp5-send that owns $pty (pid $owner) did not answer within 1 s"
check "--status gave up after $((t1 - t0)) ms, not much over a second" \
  bash -c '[ "$0" -ge 1000 ] && [ "$0" -le "$1" ]' $((t1 - t0)) $((status_ms + 500))
# Under an emulator the start alone takes longer than the wait.
if [ -z "${emulator[*]}" ]; then
  "$send" --status 2>"$scratch/err" &
  asker=$!
  sleep "$settle"
  stopped_within "SIGTERM in --status's wait" "$asker" TERM
fi
kill -CONT "$owner"
stop_owner "a stopped owner"
stop_receiver

# --- The lock: left by a run that ended, not this user's, not a lock file;
# the socket: only for those who may open the port.
start_receiver ack --open-to-all
read -r major minor < <(stat -c '%t %T' "$pty")
lock=$TP5_SEND_LOCK_DIR/tp5-send-$((16#$major)).$((16#$minor)).lock
printf 'pid 999999999\nsince 1\nvia port\ndevice %s\ntext 1 tp\n' "$pty" >"$lock"
start_owner --port="$pty" --every-second 10 tp
check "a lock left by a run that ended is taken over" grep -qx "pid $owner" "$lock"
# The runs as another user go without the emulator, so only where there is
# none (as in the other scripts): as_nobody starts the program itself, which
# under qemu is no program this machine runs.
natively=false
[ -z "${emulator[*]}" ] && natively=true
if $natively; then
  as_nobody "$send" --status --port="$pty" >"$scratch/out" 2>"$scratch/err"
  status=$?
  expect_line "--status by a user who may not use the socket" 1 \
    "tp5-send: cannot ask the tp5-send that owns $pty (pid $owner): Permission denied; only root may ask it"
  as_nobody "$send" --port="$pty" 10 2>"$scratch/err"
  status=$?
  expect_line "a second run by a user who may not write the lock" 1 \
    "tp5-send: $pty is owned by tp5-send (pid $owner, since *, sending \"10 tp\"): stop it first (kill $owner), or ask it (tp5-send --status --port=$pty)"
fi
stop_owner "a lock taken over"
check "the owner's lock and socket are gone with it" [ -z "$(ls "$TP5_SEND_LOCK_DIR")" ]
if $natively; then
  printf 'pid 999999999\nsince 1\n' >"$lock"
  chmod 644 "$lock"
  as_nobody "$send" --port="$pty" 10 2>"$scratch/err"
  status=$?
  expect_line "a lock left by another user" 1 \
    "tp5-send: the lock $lock was left by an earlier run of another user and cannot be taken over: remove it (sudo rm '$lock')"
  rm -f "$lock"
fi
ln -s /etc/passwd "$lock"
run_send --port="$pty" 10 2>"$scratch/err"
status=$?
expect_line "a link where the lock goes" 1 "tp5-send: $lock is not a lock file: remove it (sudo rm '$lock')"
rm -f "$lock"
if $natively; then
  mkdir -p "$scratch/closed"
  chmod 755 "$scratch/closed"
  TP5_SEND_LOCK_DIR=$scratch/closed as_nobody "$send" --port="$pty" 10 2>"$scratch/err"
  status=$?
  expect_line "a lock folder the user may not write" 1 \
    "tp5-send: cannot make the lock $scratch/closed/tp5-send-*.lock: Permission denied; every user who may open the port must be able to write $scratch/closed (mode 1777, as /run/lock is)"
fi
stop_receiver

# --- --list names the owner, and does not probe its port.
tree=$scratch/tree
mkdir -p "$tree/sys/class/tty" "$tree/dev" "$tree/sys/devices/usb1/ttyACM0/ttyACM0:1.0/tty/ttyACM0"
echo 1546 >"$tree/sys/devices/usb1/ttyACM0/idVendor"
echo 01a9 >"$tree/sys/devices/usb1/ttyACM0/idProduct"
ln -s ../../../ttyACM0:1.0 "$tree/sys/devices/usb1/ttyACM0/ttyACM0:1.0/tty/ttyACM0/device"
ln -s ../../devices/usb1/ttyACM0/ttyACM0:1.0/tty/ttyACM0 "$tree/sys/class/tty/ttyACM0"
start_receiver ack --let-go
ln -s "$pty" "$tree/dev/ttyACM0"
start_owner --port="$tree/dev/ttyACM0" --every-second 10.25 ph=90 tp
TP5_SEND_PORTS_ROOT=$tree run_send --list --probe >"$scratch/out" 2>"$scratch/err"
status=$?
expect_quiet "--list of an owned port" 0
check "--list names the owner, once, and does not probe ($(cat "$scratch/out"))" grep -qx \
  "/dev/ttyACM0: u-blox USB 1546:01a9; owned by tp5-send (pid $owner, since .*, sending \"10.25 ph=90 tp\"); not probed" \
  "$scratch/out"
# --port=auto finds the owned port by its USB id: the owner is named as
# for the port given, and --show is asked of it.
TP5_SEND_PORTS_ROOT=$tree run_send --port=auto 10 tp 2>"$scratch/err"
status=$?
device=$tree/dev/ttyACM0
expect_line "--port=auto on an owned port" 1 \
  "tp5-send: DEVICE is owned by tp5-send (pid $owner, since *, sending \"10.25 ph=90 tp\"): stop it first (kill $owner), or ask it (tp5-send --status --port=DEVICE)"
TP5_SEND_PORTS_ROOT=$tree run_send --show --port=auto tp >"$scratch/out" 2>"$scratch/err"
status=$?
check "--show --port=auto on an owned port: the owner's answer, exit 0 ($(cat "$scratch/err"))" \
  bash -c '[ "$0" = 0 ] && grep -qx "output: 1 (TIMEPULSE, \"tp\")" "$1"' "$status" "$scratch/out"
stop_owner "--list"
stop_receiver

run_send --status 2>"$scratch/err"
status=$?
expect_line "--status with no owner" 1 "tp5-send: no tp5-send runs on this machine"
run_send --status --port=/dev/null 2>"$scratch/err"
status=$?
expect_line "--status of a device no one owns" 1 "tp5-send: no tp5-send owns /dev/null"

finish
