#!/usr/bin/env bash
# tp5-send --list, --probe and --port=auto against fake receivers on ptys,
# reached through a tree of sys/class/tty and dev/ of the test's own
# (TP5_SEND_PORTS_ROOT), so that no port of this machine is ever opened;
# on Windows, --list on the COM ports that wine shows.
#   ports.sh TP5-SEND TP5
source "$(cd "$(dirname "$0")" && pwd)/send_lib.sh" "$@"

if $windows; then
  # wine's SERIALCOMM holds its COM ports, without USB ids.
  run_send --list >"$scratch/out" 2>"$scratch/err"
  status=$?
  check "wine: --list exits 0 ($(cat "$scratch/err"))" [ "$status" = 0 ]
  check "wine: nothing said" [ ! -s "$scratch/err" ]
  check "wine: a line for each COM port: $(head -c 300 "$scratch/out")" \
    bash -c '[ -s "$0" ] && ! grep -vqE "^COM[0-9]+: serial port" "$0"' "$scratch/out"
  finish
  exit
fi

# --- The guide's sample is the listing of the unit tests' fixture tree.
TP5_SEND_PORTS_ROOT=$here/data/ports run_send --list >"$scratch/out" 2>"$scratch/err"
status=$?
check "the fixture's listing: exit 0, nothing said" bash -c '[ "$0" = 0 ] && [ ! -s "$1" ]' "$status" "$scratch/err"
check "the guide's sample of --list is the program's own output" python3 -c 'import sys
guide = open(sys.argv[1]).read()
sys.exit(("$ tp5-send --list\n" + open(sys.argv[2]).read() + "```") not in guide)' \
  "$here/../doc/guide.md" "$scratch/out"

tree=$scratch/tree
export TP5_SEND_PORTS_ROOT=$tree

# new_tree: an empty tree.
new_tree() {
  rm -rf "$tree"
  mkdir -p "$tree/sys/class/tty" "$tree/dev/serial/by-id"
}

# add_port NAME KIND DEVICE: a port NAME whose device file leads to DEVICE;
# KIND u-blox (a receiver's USB id 1546:01a9), modem (u-blox's TOBY-L2
# modem, 1546:1141), bridge (an FTDI, 0403:6001) or board (a UART,
# dev/serial0).
add_port() {
  local name=$1 kind=$2 dir
  case $kind in
    u-blox | modem | bridge)
      local usb=$tree/sys/devices/usb1/$name
      dir=$usb/$name:1.0/tty/$name
      mkdir -p "$dir"
      ln -s "../../../$name:1.0" "$dir/device"
      case $kind in
        u-blox) echo 1546 >"$usb/idVendor"; echo 01a9 >"$usb/idProduct" ;;
        modem) echo 1546 >"$usb/idVendor"; echo 1141 >"$usb/idProduct" ;;
        bridge) echo 0403 >"$usb/idVendor"; echo 6001 >"$usb/idProduct" ;;
      esac ;;
    board)
      dir=$tree/sys/devices/platform/uart-$name/tty/$name
      mkdir -p "$dir"
      ln -s "../../../uart-$name" "$dir/device"
      echo 1 >"$dir/type"
      ln -s "$name" "$tree/dev/serial0" ;;
  esac
  ln -s "../../${dir#"$tree/sys/"}" "$tree/sys/class/tty/$name"
  ln -s "$3" "$tree/dev/$name"
}

# fake MODE [OPTION...]: a fake receiver that keeps its device side closed;
# sets pty and log.
fakes=()
fake_count=0
cleanup_hooks+=('for p in "${fakes[@]}"; do kill "$p" 2>/dev/null; done')
fake() {
  fake_count=$((fake_count + 1))
  local n=$fake_count
  log=$scratch/fake-$n.log
  python3 "$here/fake_receiver.py" --let-go --mode "$1" --log "$log" "${@:2}" >"$scratch/fake-$n.pty" &
  fakes+=($!)
  local i
  for ((i = 0; i < 100; i++)); do
    [ -s "$scratch/fake-$n.pty" ] && [ -e "$log" ] && break
    sleep 0.05
  done
  pty=$(head -n 1 "$scratch/fake-$n.pty")
}
stop_fakes() {
  local p
  for p in "${fakes[@]}"; do kill -TERM "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  fakes=()
}

# hold PTY: a program of the user nobody has PTY open (no exclusive flag:
# only the listing can tell); watches it for opens, which it writes to
# its file when it ends.
holder_pid=
cleanup_hooks+=('[ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null')
hold() {
  rm -f "$scratch/holder.out"
  python3 -c 'import ctypes, os, signal, sys, time
libc = ctypes.CDLL(None, use_errno=True)
watch = libc.inotify_init1(os.O_NONBLOCK)
out = open(sys.argv[2], "w", buffering=1)
os.setgid(65534)
os.setuid(65534)
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
libc.inotify_add_watch(watch, sys.argv[1].encode(), 0x20)  # IN_OPEN
opens = 0
def count():
    global opens
    try:
        opens += len(os.read(watch, 4096)) // 16  # events without names
    except BlockingIOError:
        pass
def end(*_):
    count()
    out.write("opens %d\n" % opens)
    sys.exit(0)
signal.signal(signal.SIGTERM, end)
out.write("held\n")
for _ in range(1200):
    time.sleep(0.05)
    count()' "$1" "$scratch/holder.out" &
  holder_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do grep -q held "$scratch/holder.out" 2>/dev/null && break; sleep 0.05; done
}
unhold() {
  kill -TERM "$holder_pid"
  wait "$holder_pid" 2>/dev/null
  holder_pid=
}

monver='B5620A040000'
polls() { grep -c " $monver" "$1"; }
sent() { grep -cE " B56206(31|8A)" "$1"; }
# The speed of a pty, as its termios code (38400 a fresh pty's: 15).
speed_of() { python3 -c 'import os, sys, termios
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
print(termios.tcgetattr(fd)[5])' "$1"; }

# --- One that answers (at 115200 only), one that does not, one held by
# another program.
new_tree
fake ack --baud 115200 --quiet
answering_log=$log answering_pty=$pty
add_port ttyUSB0 bridge "$pty"
fake ack --protver none
silent_log=$log
add_port ttyUSB1 bridge "$pty"
fake ack --open-to-all
held_log=$log held_pty=$pty
add_port ttyAMA0 board "$pty"
hold "$held_pty"
holder=$holder_pid

run_send --list >"$scratch/out" 2>"$scratch/err"
status=$?
check "--list: exit 0, nothing said ($(cat "$scratch/err"))" bash -c '[ "$0" = 0 ] && [ ! -s "$1" ]' "$status" "$scratch/err"
check "--list: a line each, most likely first, and who holds the board's port: $(cat "$scratch/out")" \
  [ "$(cat "$scratch/out")" = "/dev/ttyUSB0: USB-serial bridge 0403:6001
/dev/ttyUSB1: USB-serial bridge 0403:6001
/dev/ttyAMA0 (/dev/serial0): board UART; in use by python3 (pid $holder)" ]
check "--list writes to no port" [ "$(cat "$answering_log" "$silent_log" "$held_log" | grep -c ' B562')" = 0 ]

run_send --list --probe >"$scratch/out" 2>"$scratch/err"
status=$?
check "--list --probe: exit 0, nothing said ($(cat "$scratch/err"))" bash -c '[ "$0" = 0 ] && [ ! -s "$1" ]' "$status" "$scratch/err"
check "--list --probe: the model, firmware, protocol and speed, or no answer: $(cat "$scratch/out")" \
  [ "$(cat "$scratch/out")" = "/dev/ttyUSB0: USB-serial bridge 0403:6001; MAX-M10S, firmware SPG 5.10, protocol 18.00, 115200 baud
/dev/ttyUSB1: USB-serial bridge 0403:6001; no answer
/dev/ttyAMA0 (/dev/serial0): board UART; in use by python3 (pid $holder); not probed" ]
# Its NMEA at the first speed says the speed: MON-VER is not asked at the
# eight others, where it would not answer either.
check "--probe: the one that does not answer MON-VER asked at the speed its NMEA says only" \
  [ "$(polls "$silent_log")" = 1 ]
check "--probe: only MON-VER polls written" [ "$(grep -c ' B562' "$answering_log")" = "$(polls "$answering_log")" ]
check "--probe: the port's speed put back as it was found" [ "$(speed_of "$answering_pty")" = 15 ]

run_send --port=auto --baud=auto --ack --verbose 10 >"$scratch/out" 2>"$scratch/err"
status=$?
check "--port=auto --baud=auto --ack: exit 0 ($(cat "$scratch/err"))" [ "$status" = 0 ]
check "--port=auto --verbose: which port and why" \
  grep -qx "tp5-send: --port=auto: /dev/ttyUSB0, the one port where a receiver answered MON-VER (MAX-M10S, firmware SPG 5.10, protocol 18.00, 115200 baud)" "$scratch/err"
check "--port=auto: the message went to the one that answered" [ "$(sent "$answering_log")" = 1 ]
check "--port=auto: nothing to the one that did not" [ "$(sent "$silent_log")" = 0 ]
# Without --baud the run talks at the speed the probe heard the receiver
# at, not the port's own (set back to a fresh pty's here).
python3 -c 'import os, sys, termios
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
t = termios.tcgetattr(fd)
t[4] = t[5] = termios.B38400
termios.tcsetattr(fd, termios.TCSANOW, t)' "$answering_pty"
run_send --port=auto --ack 10 >"$scratch/out" 2>"$scratch/err"
status=$?
check "--port=auto --ack: at the speed found, exit 0 ($(cat "$scratch/err"))" [ "$status" = 0 ]
check "--port=auto --ack: the message arrived" [ "$(sent "$answering_log")" = 2 ]
# With --baud the run talks at the speed given, whatever the probe heard.
run_send --port=auto --baud=9600 --ack 10 >"$scratch/out" 2>"$scratch/err"
status=$?
check "--port=auto --baud=9600: at 9600, where the receiver does not answer: exit 1 ($status)" [ "$status" = 1 ]
check "--port=auto --baud=9600: nothing arrived" [ "$(sent "$answering_log")" = 2 ]
unhold
check "the port another program holds was never opened ($(tail -n 1 "$scratch/holder.out"))" \
  grep -qx 'opens 0' "$scratch/holder.out"
check "nor written to" [ "$(grep -c ' B562' "$held_log")" = 0 ]
stop_fakes

# --- A port that another program holds for itself where the listing
# cannot see it (the holder is root's, the listing the user nobody's): the
# probe's open finds it in use, and says so, not that it failed.
# As nobody the binary runs on its own, which a cross build cannot.
if [[ ${emulator[0]:-} != *qemu* ]]; then
new_tree
fake ack --open-to-all
excl_log=$log
add_port ttyUSB0 bridge "$pty"
python3 -c 'import fcntl, os, sys, termios, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.ioctl(fd, termios.TIOCEXCL)
print("held", flush=True)
time.sleep(60)' "$pty" >"$scratch/excl.out" &
excl_pid=$!
cleanup_hooks+=('kill "$excl_pid" 2>/dev/null')
for ((i = 0; i < 100; i++)); do grep -q held "$scratch/excl.out" && break; sleep 0.05; done
chmod 755 "$scratch"
as_nobody "$send" --list --probe >"$scratch/out" 2>"$scratch/err"
status=$?
check "held unseen: --list --probe exit 0 ($(cat "$scratch/err"))" [ "$status" = 0 ]
check "held unseen: said in use: $(cat "$scratch/out")" [ "$(cat "$scratch/out")" = "/dev/ttyUSB0: USB-serial bridge 0403:6001; in use, not probed" ]
check "held unseen: nothing written" [ "$(grep -c ' B562' "$excl_log")" = 0 ]
kill "$excl_pid"
wait "$excl_pid" 2>/dev/null
stop_fakes
fi

# --- Two that answer: exit 2, the list, and the --port to give.
new_tree
fake ack
first_log=$log
add_port ttyUSB0 bridge "$pty"
fake ack
second_log=$log
add_port ttyUSB1 bridge "$pty"
run_send --port=auto 10 >"$scratch/out" 2>"$scratch/err"
status=$?
check "two receivers: exit 2 ($status)" [ "$status" = 2 ]
check "two receivers: the ports and the --port to give: $(cat "$scratch/err")" \
  [ "$(cat "$scratch/err")" = "tp5-send: --port=auto found a u-blox receiver on 2 ports:
  /dev/ttyUSB0: USB-serial bridge 0403:6001; MAX-M10S, firmware SPG 5.10, protocol 18.00, 9600 baud
  /dev/ttyUSB1: USB-serial bridge 0403:6001; MAX-M10S, firmware SPG 5.10, protocol 18.00, 9600 baud
tp5-send: give one of them: --port=/dev/ttyUSB0 or --port=/dev/ttyUSB1" ]
check "two receivers: nothing sent" [ "$(sent "$first_log")$(sent "$second_log")" = 00 ]
stop_fakes

# --- None that answers: exit 2 and the list.
new_tree
fake silent
add_port ttyUSB0 bridge "$pty"
run_send --port=auto --every-second 10 >"$scratch/out" 2>"$scratch/err"
status=$?
check "no receiver: exit 2 ($status)" [ "$status" = 2 ]
check "no receiver: the ports and the hint: $(cat "$scratch/err")" \
  [ "$(cat "$scratch/err")" = "tp5-send: --port=auto found no u-blox receiver; the serial ports:
  /dev/ttyUSB0: USB-serial bridge 0403:6001; no answer
tp5-send: give the receiver's port: --port=DEVICE" ]
stop_fakes

# --- No serial port at all: where to look, and that --port names one the
# list does not see; --list exits 0 (it listed what there is), --port=auto 2.
new_tree
plugged="is the receiver plugged in? sudo dmesg says what the kernel made of it"
run_send --list >"$scratch/out" 2>"$scratch/err"
status=$?
check "no port, --list: exit 0 and nothing listed ($status)" bash -c '[ "$0" = 0 ] && [ ! -s "$1" ]' "$status" "$scratch/out"
check "no port, --list: where to look: $(cat "$scratch/err")" [ "$(cat "$scratch/err")" = \
  "tp5-send: no serial port found: $plugged; a port this list cannot see can still be given as --port=DEVICE" ]
run_send --port=auto 10 >"$scratch/out" 2>"$scratch/err"
status=$?
check "no port, --port=auto: exit 2 ($status)" [ "$status" = 2 ]
check "no port, --port=auto: where to look, and the --port to give: $(cat "$scratch/err")" \
  [ "$(cat "$scratch/err")" = "tp5-send: --port=auto found no u-blox receiver and no serial port: $plugged
tp5-send: give the receiver's port: --port=DEVICE" ]

# --- A u-blox USB id says it without a probe: the bridge is not written to.
new_tree
fake ack --open-to-all
ublox_log=$log ublox_pty=$pty
add_port ttyACM0 u-blox "$pty"
ln -s ../../ttyACM0 "$tree/dev/serial/by-id/usb-u-blox_AG_u-blox_GNSS_receiver-if00"
fake ack
bridge_log=$log
add_port ttyUSB0 bridge "$pty"
run_send --port=auto --ack --verbose 10 >"$scratch/out" 2>"$scratch/err"
status=$?
check "by USB id: exit 0 ($(cat "$scratch/err"))" [ "$status" = 0 ]
check "by USB id: --verbose says so" \
  grep -qx "tp5-send: --port=auto: /dev/ttyACM0, a u-blox receiver's USB id 1546:01a9" "$scratch/err"
check "by USB id: sent there" [ "$(sent "$ublox_log")" = 1 ]
check "by USB id: nothing written to the bridge" [ "$(grep -c ' B562' "$bridge_log")" = 0 ]
# Held by another program, it is not shared with it.
hold "$ublox_pty"
run_send --port=auto --ack 10 >"$scratch/out" 2>"$scratch/err"
status=$?
check "by USB id, held: exit 1 ($status)" [ "$status" = 1 ]
check "by USB id, held: one line that says who holds it: $(cat "$scratch/err")" [ "$(cat "$scratch/err")" = \
  "tp5-send: --port=auto found /dev/ttyACM0 (a u-blox receiver's USB id 1546:01a9), which is in use by python3 (pid $holder_pid)" ]
unhold
check "by USB id, held: nothing sent" [ "$(sent "$ublox_log")" = 1 ]
stop_fakes

# --- u-blox's cellular modem is no receiver: it is listed and probed as
# other USB devices are, after the bridge, and nothing but the probe goes
# to it.
new_tree
fake silent --quiet # a modem sends nothing unasked: it is asked at every speed
modem_log=$log
add_port ttyACM0 modem "$pty"
fake ack
bridge_log=$log
add_port ttyUSB0 bridge "$pty"
run_send --list >"$scratch/out" 2>"$scratch/err"
check "a modem: listed as USB, after the bridge: $(cat "$scratch/out")" [ "$(cat "$scratch/out")" = "/dev/ttyUSB0: USB-serial bridge 0403:6001
/dev/ttyACM0: USB 1546:1141" ]
run_send --port=auto --ack --verbose 10 >"$scratch/out" 2>"$scratch/err"
status=$?
check "a modem and a receiver: exit 0 ($(cat "$scratch/err"))" [ "$status" = 0 ]
check "a modem and a receiver: the receiver, found by its answer" grep -qx "tp5-send: --port=auto: /dev/ttyUSB0, the one port where a receiver answered MON-VER (MAX-M10S, firmware SPG 5.10, protocol 18.00, 9600 baud)" "$scratch/err"
check "a modem and a receiver: the message went to the receiver" [ "$(sent "$bridge_log")" = 1 ]
check "a modem and a receiver: the modem got the probe's MON-VER polls and nothing else" \
  bash -c '[ "$0" = 9 ] && [ "$1" = 9 ]' "$(polls "$modem_log")" "$(grep -c ' B562' "$modem_log")"
stop_fakes
# Two modem ports are no receiver on two ports.
new_tree
fake silent
add_port ttyACM0 modem "$pty"
fake silent
add_port ttyACM1 modem "$pty"
run_send --port=auto 10 >"$scratch/out" 2>"$scratch/err"
status=$?
check "two modem ports: exit 2 ($status)" [ "$status" = 2 ]
check "two modem ports: no receiver found: $(cat "$scratch/err")" [ "$(cat "$scratch/err")" = "tp5-send: --port=auto found no u-blox receiver; the serial ports:
  /dev/ttyACM0: USB 1546:1141; no answer
  /dev/ttyACM1: USB 1546:1141; no answer
tp5-send: give the receiver's port: --port=DEVICE" ]
stop_fakes

# --- With --gpsd the port goes to gpsd by the name gpsd knows it by: its
# by-id name, another link to it, the kernel's name or the pty's own path.
# gpsd holds the port: that is what --gpsd is for.
new_tree
fake ack --open-to-all
ublox_log=$log
add_port ttyACM0 u-blox "$pty"
byid=/dev/serial/by-id/usb-u-blox_AG_-_www.u-blox.com_u-blox_GNSS_receiver-if00
ln -s ../../ttyACM0 "$tree$byid"
ln -s ../../ttyACM0 "$tree/dev/serial/by-id/usb-u-blox_AG-if02"
messages=0
for name in "$byid" /dev/serial/by-id/usb-u-blox_AG-if02 /dev/ttyACM0 "$pty"; do
  start_fake_gpsd ok --name "$name"
  run_send --list >"$scratch/out" 2>&1
  check "gpsd as $name: it holds the port: $(cat "$scratch/out")" grep -q "^/dev/ttyACM0 .*; in use by python3 (pid $fake_gpsd_pid)$" "$scratch/out"
  run_send "${via_fake[@]}" --port=auto --ack --verbose 10 >"$scratch/out" 2>"$scratch/err"
  status=$?
  check "gpsd as $name: exit 0 ($(cat "$scratch/err"))" [ "$status" = 0 ]
  check "gpsd as $name: --verbose says the name" grep -qxF "tp5-send: --port=auto: /dev/ttyACM0, a u-blox receiver's USB id 1546:01a9; gpsd has it as $name" "$scratch/err"
  messages=$((messages + 1))
  check "gpsd as $name: the message went through" [ "$(sent "$ublox_log")" = $messages ]
  stop_fake_gpsd
done
# A port named by the user goes to gpsd by gpsd's name for it too: the
# kernel's name where gpsd has the by-id one, and the other way round.
while read -r has given; do
  start_fake_gpsd ok --name "$has"
  run_send "${via_fake[@]}" --port="$given" --ack --verbose 10 >"$scratch/out" 2>"$scratch/err"
  status=$?
  check "--port=$given, gpsd has $has: exit 0 ($(cat "$scratch/err"))" [ "$status" = 0 ]
  check "--port=$given, gpsd has $has: --verbose says the name" grep -qxF "tp5-send: gpsd has $given as $has" "$scratch/err"
  messages=$((messages + 1))
  check "--port=$given, gpsd has $has: the message went through" [ "$(sent "$ublox_log")" = $messages ]
  stop_fake_gpsd
done <<NAMES
$tree$byid $pty
$pty $tree$byid
NAMES
# A gpsd that has another device: exit 1, one line with the devices it
# has and what hands it this one; for a port found or named alike, and
# nothing sent.
start_fake_gpsd ok --name /dev/ttyS9
while IFS='|' read -r port line; do
  run_send "${via_fake[@]}" --port="$port" 10 >"$scratch/out" 2>"$scratch/err"
  status=$?
  check "gpsd without the port, --port=$port: exit 1 ($status)" [ "$status" = 1 ]
  check "gpsd without the port, --port=$port: one line: $(cat "$scratch/err")" \
    [ "$(cat "$scratch/err")" = "tp5-send: ${line//FAKE/localhost:$fake_port}" ]
done <<'TABLE'
auto|--port=auto found /dev/ttyACM0 (a u-blox receiver's USB id 1546:01a9), which gpsd at FAKE does not have (it has /dev/ttyS9): have gpsd take it (sudo gpsdctl add /dev/ttyACM0)
/dev/ttyUSB9|gpsd at FAKE does not have /dev/ttyUSB9 (it has /dev/ttyS9): give --port one of those, or have gpsd take it (sudo gpsdctl add /dev/ttyUSB9)
TABLE
check "gpsd without the port: nothing sent" [ "$(sent "$ublox_log")" = $messages ]
stop_fake_gpsd
# Debian's gpsd, given the by-id name as its device.
if [ -x "$gpsd_bin" ]; then
  receiver_pty=$pty
  pty=$tree$byid
  start_gpsd
  run_send "${via_gpsd[@]}" --port=auto --ack --verbose 10 >"$scratch/out" 2>"$scratch/err"
  status=$?
  check "Debian's gpsd with the by-id name: exit 0 ($(cat "$scratch/err"))" [ "$status" = 0 ]
  check "Debian's gpsd with the by-id name: named as gpsd has it" grep -qxF "tp5-send: --port=auto: /dev/ttyACM0, a u-blox receiver's USB id 1546:01a9; gpsd has it as $tree$byid" "$scratch/err"
  check "Debian's gpsd with the by-id name: the message went through" [ "$(grep -c " B56206312000" "$ublox_log")" = $((messages + 1)) ]
  stop_gpsd
  pty=$receiver_pty
fi
stop_fakes

finish
