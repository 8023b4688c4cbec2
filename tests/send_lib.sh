# Shared by the black-box scripts of tp5-send (source it with TP5-SEND and
# TP5 as its arguments): the emulator, the fake receiver on a pty, gpsd, and
# the checks of what arrived and what was said.
# TP5_EMULATOR, when set, runs both binaries (qemu, wine, valgrind);
# TP5_SYSTEM=Windows means a Windows build, which reaches the pty as a COM
# port of the wine prefix.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
send=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tp5=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
read -r -a emulator <<<"${TP5_EMULATOR:-}"
windows=false
[ "${TP5_SYSTEM:-}" = Windows ] && windows=true

# valgrind's own notes (on the terminal ioctls it does not model) go to a
# log of their own; a real finding still shows as exit status 99.
if [[ ${emulator[0]:-} == *valgrind ]]; then emulator+=("--log-file=$scratch/valgrind-%p.log"); fi

# The owners' locks and sockets go to a folder of the script's own, which
# any user may write as /run/lock (the runs as nobody take locks too).
export TP5_SEND_LOCK_DIR=$scratch/lock
mkdir -p "$TP5_SEND_LOCK_DIR" && chmod 1777 "$TP5_SEND_LOCK_DIR"

run_send() { "${emulator[@]}" "$send" "$@"; }
run_tp5() { "${emulator[@]}" "$tp5" "$@"; }
if [ "${emulator[0]:-}" = wine ]; then warm_up_wine run_send --version; fi

# How late after its instant a message may arrive: an emulator adds its own.
late_ms=30
[ -n "${emulator[*]}" ] && late_ms=150

receivers=0
receiver_pid=
cleanup_hooks+=('[ -n "$receiver_pid" ] && kill "$receiver_pid" 2>/dev/null; rm -f "${com_link:-/nonexistent}"')

# start_receiver MODE [FAKE-RECEIVER-OPTION...]: a fake receiver on a new
# pty; sets pty (its device), device (what tp5-send is given: the pty, or a
# COM port of the wine prefix that leads to it) and log.
start_receiver() {
  receivers=$((receivers + 1))
  log=$scratch/receiver-$receivers.log
  python3 "$here/fake_receiver.py" --mode "$1" --log "$log" "${@:2}" >"$scratch/pty" &
  receiver_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    [ -s "$scratch/pty" ] && [ -e "$log" ] && break
    sleep 0.05
  done
  pty=$(head -n 1 "$scratch/pty")
  device=$pty
  if $windows; then
    com_link=${WINEPREFIX:-$HOME/.wine}/dosdevices/com$((40 + $$ % 200))
    ln -sfn "$pty" "$com_link"
    device=COM$((40 + $$ % 200))
  fi
}

# Stops the fake receiver; its log is complete after this.
stop_receiver() {
  kill -TERM "$receiver_pid"
  wait "$receiver_pid"
  receiver_pid=
}

# The messages that set the pulse (CFG-TP5, CFG-VALSET) that the receiver
# got, "SECONDS HEX" a line, without the polls and gpsd's own probes; with
# only set, those whose hex starts so.
only=
frames() { grep -E "^[0-9]+\.[0-9]+ (B56206312000|B562068A)[0-9A-F]*\$" "$log" | grep -E " ${only}"; }

# What tp5 ARGS... writes at the UTC second SECONDS, as hex without spaces:
# tp5 runs now, early in a second, with a time zone that makes its local
# time that second's time of day (in UTC, or in the zone TZ rule $zone).
zone=
tp5_at() {
  local second=$1 try
  shift
  local day=$((second % 86400))
  local at
  at=$(printf '%02d:%02d:%02d' $((day / 3600)) $((day % 3600 / 60)) $((day % 60)))
  [ -n "$zone" ] && at=$(TZ=$zone date -d "@$second" +%T)
  # The expected bytes need no memcheck (the black-box runs check tp5
  # under it), and valgrind's start can take the run past its second.
  local runner=run_tp5 tries=5
  [[ ${emulator[0]:-} == *valgrind ]] && runner=
  [ -n "${emulator[*]}" ] && tries=20
  for try in $(seq "$tries"); do
    wait_for_early_second
    local before
    before=$(date +%s)
    TZ=$(tz_for "$at") ${runner:-"$tp5"} "$@" >"$scratch/tp5.out"
    [ "$(date +%s)" = "$before" ] && break
  done
  hex_of "$scratch/tp5.out" | tr -d ' '
}

# expect_schedule NAME AT COUNT ARGS...: COUNT frames in consecutive
# seconds, each arriving AT ms into its second or up to late_ms after, each
# what tp5 writes for that second, and nothing but whole frames.
expect_schedule() {
  local name=$1 at=$2 count=$3 line previous= ok=true
  shift 3
  mapfile -t got < <(frames)
  if [ "${#got[@]}" != "$count" ]; then fail "$name: ${#got[@]} frames, want $count"; return; fi
  for line in "${got[@]}"; do
    local time=${line%% *} hex=${line#* }
    local second=${time%.*} fraction=${time#*.}
    local ms=$((10#${fraction:0:3}))
    if [ -n "$previous" ] && [ "$second" != $((previous + 1)) ]; then
      fail "$name: second $second follows $previous"; ok=false
    fi
    if ((ms < at || ms > at + late_ms)); then
      fail "$name: arrived $ms ms into second $second, want $at to $((at + late_ms))"; ok=false
    fi
    local want
    want=$(tp5_at "$second" "$@")
    if [ "$hex" != "$want" ]; then fail "$name: second $second got $hex, want $want"; ok=false; fi
    previous=$second
  done
  if [ -z "$only" ] && ! grep -qx 'garbage 0' "$log"; then
    fail "$name: bytes outside frames: $(tail -n 1 "$log")"; ok=false
  fi
  $ok && pass
}

# expect_line NAME STATUS PATTERN: the last run's status, and its standard
# error one line matching the glob PATTERN, in which DEVICE stands for the
# receiver's device.
expect_line() {
  local name=$1 want_status=$2 pattern=${3//DEVICE/$device}
  local err
  err=$(cat "$scratch/err")
  if [ "$status" != "$want_status" ]; then fail "$name: exit status $status, want $want_status ($err)"; return; fi
  # shellcheck disable=SC2053
  if [[ $err != $pattern ]]; then fail "$name: standard error '$err', want '$pattern'"; return; fi
  if [ "$(wc -l <"$scratch/err")" != 1 ]; then fail "$name: not one line: $err"; return; fi
  pass
}

# The clock in milliseconds.
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# wait_bounded PID: waits for the run PID to end, and kills it when it has
# not after five seconds; status is its exit status (137 when killed).
wait_bounded() {
  local tries=0
  while kill -0 "$1" 2>/dev/null && [ $tries -lt 100 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
  kill -KILL "$1" 2>/dev/null
  wait "$1"
  status=$?
}

# How long a stop request may take to end a run: half a second, and what
# an emulator adds.
stop_ms=500
[ -n "${emulator[*]}" ] && stop_ms=1500
# How long a run started in the background takes to take its stop signals
# over from the shell (which leaves SIGINT ignored for it until then).
settle=0.3
[ -n "${emulator[*]}" ] && settle=2

# stopped_within NAME PID SIGNAL [STATUS [PATTERN]]: sends SIGNAL to the run
# PID and expects it to end within stop_ms with STATUS (0 by default) and,
# when PATTERN is given, its standard error one line matching it (else
# nothing said).
stopped_within() {
  local name=$1 pid=$2 signal=$3 want=${4:-0} pattern=${5:-}
  local t0 t1
  t0=$(now_ms)
  kill -"$signal" "$pid"
  wait_bounded "$pid"
  t1=$(now_ms)
  check "$name: ended $((t1 - t0)) ms after SIG$signal, within $stop_ms" [ $((t1 - t0)) -le "$stop_ms" ]
  if [ -n "$pattern" ]; then
    expect_line "$name" "$want" "$pattern"
  else
    expect_quiet "$name" "$want"
  fi
}

# wait_for_frames N: until the receiver got N messages, 10 s at most.
wait_for_frames() {
  local i
  for ((i = 0; i < 200; i++)); do
    [ "$(frames | wc -l)" -ge "$1" ] && return
    sleep 0.05
  done
}

# expect_quiet NAME STATUS: the last run exited STATUS and said nothing.
expect_quiet() {
  local name=$1 want_status=$2
  if [ "$status" != "$want_status" ]; then fail "$name: exit status $status, want $want_status ($(cat "$scratch/err"))"; return; fi
  if [ -s "$scratch/err" ]; then fail "$name: said $(cat "$scratch/err")"; return; fi
  pass
}

# expect_usage_error NAME PATTERN: the last run exited 2 with a first line
# matching the glob PATTERN and the hint, and wrote nothing.
expect_usage_error() {
  local name=$1 pattern=$2
  mapfile -t said <"$scratch/err"
  if [ "$status" != 2 ]; then fail "$name: exit status $status, want 2"; return; fi
  # shellcheck disable=SC2053
  if [[ ${said[0]:-} != $pattern ]]; then fail "$name: said '${said[0]:-}', want '$pattern'"; return; fi
  if [ "${#said[@]}" != 2 ] || [ "${said[1]}" != "Try 'tp5-send --help' for more." ]; then
    fail "$name: no usage hint: ${said[*]}"; return
  fi
  if [ -s "$scratch/out" ]; then fail "$name: wrote a message"; return; fi
  pass
}

silence='tp5-send: no answer from the receiver on DEVICE (*speed*UBX input*)'
rejected='tp5-send: the receiver rejected the message (UBX-ACK-NAK)'

# answered NAME MODE STATUS PATTERN ARGS...: tp5-send ARGS... on a receiver
# in MODE exits with STATUS; PATTERN, when not empty, matches its one line.
answered() {
  local name=$1 mode=$2 want_status=$3 pattern=$4
  shift 4
  start_receiver "$mode"
  run_send --port="$device" "$@" 2>"$scratch/err"
  status=$?
  stop_receiver
  if [ -n "$pattern" ]; then
    expect_line "$name" "$want_status" "$pattern"
  else
    expect_quiet "$name" "$want_status"
  fi
}


# --- gpsd: a real one on the fake receiver's pty, with a control socket and
# a JSON port of its own, or the fake of it for the faults a real one does
# not show.
# gpsd as scripts/deps test unpacks it (not installed, so that it takes no
# receiver of the machine's), else one the machine has.
gpsd_bin=$here/../build/gpsd/usr/sbin/gpsd
[ -x "$gpsd_bin" ] || gpsd_bin=$(command -v gpsd || echo /usr/sbin/gpsd)
# A TCP port on the loopback that nothing listens on now: scripts that run
# side by side each get their own.
free_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}
gpsd_port=
fake_port=
gpsd_pid=
cleanup_hooks+=('[ -n "$gpsd_pid" ] && kill "$gpsd_pid" 2>/dev/null')
# start_gpsd [as-debian]: gpsd on the receiver's pty (via_gpsd reaches it),
# ready for commands and
# watches; as-debian starts it as Debian's service does, without -n, so that
# it opens the device only while a client watches it (and, having dropped
# root first, needs a device that any user may open).
start_gpsd() {
  local keep=(-n)
  [ "${1:-}" = as-debian ] && keep=()
  local i try
  # The port was free a moment ago; should another script have taken it
  # since, gpsd says so and runs without it: start it again on another.
  for try in 1 2 3 4 5; do
    rm -f "$scratch/gpsd.sock"
    gpsd_port=$(free_port)
    via_gpsd=(--gpsd="$scratch/gpsd.sock" --gpsd-server="localhost:$gpsd_port")
    "$gpsd_bin" -N "${keep[@]}" -F "$scratch/gpsd.sock" -S "$gpsd_port" "$pty" >"$scratch/gpsd.log" 2>&1 &
    gpsd_pid=$!
    for ((i = 0; i < 100; i++)); do
      [ -S "$scratch/gpsd.sock" ] && (exec 3<>"/dev/tcp/127.0.0.1/$gpsd_port") 2>/dev/null && break
      sleep 0.05
    done
    grep -q "can't bind to IPv4 port" "$scratch/gpsd.log" || break
    stop_gpsd
  done
  [ ${#keep[@]} = 0 ] && return
  # gpsd answers its first command only once it has probed the device:
  # wait for that with two bytes that are no frame.
  python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(("&%s=b562\r\n" % sys.argv[2]).encode())
s.settimeout(10)
s.recv(16)' "$scratch/gpsd.sock" "$pty"
}
stop_gpsd() {
  kill "$gpsd_pid" 2>/dev/null
  wait "$gpsd_pid" 2>/dev/null
  gpsd_pid=
}
via_gpsd=()

# start_fake_gpsd MODE [FAKE-GPSD-OPTION...]: the fake gpsd on the
# receiver's pty, its control socket answering as MODE says
# (tests/fake_gpsd.py); sets via_fake, what tp5-send is given to reach it.
fake_gpsd_pid=
cleanup_hooks+=('[ -n "$fake_gpsd_pid" ] && kill "$fake_gpsd_pid" 2>/dev/null')
# The fake binds a JSON port the system picks and says which: a port found
# free beforehand may be another script's by the time it binds.
start_fake_gpsd() {
  rm -f "$scratch/fake-gpsd.sock" "$scratch/fake-gpsd.out"
  python3 "$here/fake_gpsd.py" --control "$scratch/fake-gpsd.sock" --device "$pty" \
    --json 0 --mode "$1" "${@:2}" >"$scratch/fake-gpsd.out" 2>&1 &
  fake_gpsd_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    grep -q ready "$scratch/fake-gpsd.out" 2>/dev/null && break
    sleep 0.05
  done
  fake_port=$(sed -n 's/^json //p' "$scratch/fake-gpsd.out")
  via_fake=(--gpsd="$scratch/fake-gpsd.sock" --gpsd-server="localhost:$fake_port")
}
stop_fake_gpsd() {
  kill "$fake_gpsd_pid" 2>/dev/null
  wait "$fake_gpsd_pid" 2>/dev/null
  fake_gpsd_pid=
}
via_fake=()

# finish: the memcheck findings, if any, and the summary line.
finish() {
  if [[ ${emulator[0]:-} == *valgrind ]] && grep -l 'ERROR SUMMARY: [1-9]' "$scratch"/valgrind-*.log; then
    fail "memcheck found errors"
    grep -h -A20 'ERROR SUMMARY: [1-9]' "$scratch"/valgrind-*.log | head -40
  fi
  summary
}
