#!/usr/bin/env bash
# The unit through gpsd, as systemd runs it: its command
# (tests/unit_command.py) with the example settings, for the instance names
# the documents allow, while a real gpsd holds the device by another of its
# names. The script runs in a mount namespace of its own, whose /dev is that
# of a machine with a Pi's UART (ttyAMA0, serial0 leading to it) and a USB
# receiver (ttyACM0, and its name in serial/by-id), both the fake receiver's
# pty; the unit's command sees that /dev, or, where the unit asks for
# PrivateDevices, a /dev of its own with the pseudo devices alone, as
# systemd makes it.
#   unit_gpsd.sh TP5-SEND TP5
# Exit 77 (skipped) where no mount namespace can be had (not root).
if [ -z "${TP5_UNIT_GPSD_NS:-}" ]; then
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "skipped: no mount namespace here (unshare --mount needs root)"
    exit 77
  fi
  TP5_UNIT_GPSD_NS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/send_lib.sh" "$1" "$2"
unit=$here/../packaging/tp5-send-gpsd@.service
settings=$here/../packaging/example-gpsd.conf
by_id=serial/by-id/usb-u-blox_AG_-_www.u-blox.com_u-blox_GNSS_receiver-if00

if [ ! -x "$gpsd_bin" ]; then
  echo "note: gpsd is not here (scripts/deps test unpacks it); nothing to run"
  summary
  exit
fi

# new_dev [names]: a tmpfs in place of the /dev in view, with its pseudo
# devices and ptys, as systemd's PrivateDevices makes one; with names, also
# the receiver's names, each leading to the pty (device nodes of their own,
# as a UART's and a USB receiver's are, bound to it). It is made aside and
# moved over /dev, so that no part of the machine's /dev is ever mounted
# below the scratch folder, which is removed at the end (what is still
# mounted there, should the move not have come, is unmounted first).
cleanup_hooks+=('for made in "$scratch"/dev.*; do umount -R "$made" 2>/dev/null; done')
new_dev() {
  local new node
  new=$(mktemp -d "$scratch/dev.XXXXXX") && mount -t tmpfs -o mode=755 tmpfs "$new" || return
  for node in null zero full random urandom tty ptmx; do
    touch "$new/$node" && mount --bind "/dev/$node" "$new/$node" || return
  done
  mkdir "$new/pts" "$new/shm" && mount --bind /dev/pts "$new/pts" || return
  ln -s /proc/self/fd "$new/fd" && ln -s /proc/self/fd/0 "$new/stdin" &&
    ln -s /proc/self/fd/1 "$new/stdout" && ln -s /proc/self/fd/2 "$new/stderr" || return
  if [ "${1:-}" = names ]; then
    mkdir -p "$new/serial/by-id" || return
    for node in ttyAMA0 ttyACM0; do
      touch "$new/$node" && mount --bind "$pty" "$new/$node" || return
    done
    ln -s ttyAMA0 "$new/serial0" && ln -s ../../ttyACM0 "$new/$by_id" || return
  fi
  mount --move "$new" /dev
}

# The fake receiver's pty, once: each case binds the same one to the names.
start_receiver ack
receiver_pty=$pty
if ! new_dev names; then
  fail "no /dev of the machine's could be made in the mount namespace"
  finish
  exit
fi

# The unit's own /dev: the machine's, or one without its devices.
private_devices=false
grep -qx 'PrivateDevices=yes' "$unit" && private_devices=true
as_unit() {
  if $private_devices; then
    unshare --mount --propagation private bash -c "scratch=$scratch; $(declare -f new_dev); new_dev && exec \"\$@\"" bash "$@"
  else
    "$@"
  fi
}

# unit_runs INSTANCE GPSD-NAME: gpsd has the device as GPSD-NAME, and the
# unit's command for INSTANCE, for two seconds, has each message acknowledged.
unit_runs() {
  local instance=$1 name=$2 words=() word before
  while IFS= read -r word; do words+=("$word"); done < <(python3 "$here/unit_command.py" "$unit" "$instance" "$settings")
  before=$(frames | wc -l)
  pty=$name
  start_gpsd
  pty=$receiver_pty
  # The unit's command, with how long it runs and where this gpsd listens.
  GPSD_SOCKET=$scratch/gpsd.sock as_unit "${emulator[@]}" "$send" --count=2 --gpsd-server="localhost:$gpsd_port" \
    "${words[@]:1}" >/dev/null 2>"$scratch/err"
  status=$?
  stop_gpsd
  expect_quiet "tp5-send-gpsd@$instance with gpsd holding $name" 0
  check "tp5-send-gpsd@$instance with gpsd holding $name: both messages arrived" [ "$(frames | wc -l)" = $((before + 2)) ]
}

while IFS='|' read -r instance name; do
  unit_runs "$instance" "$name"
done <<EOF
ttyAMA0|/dev/serial0
serial0|/dev/ttyAMA0
serial0|/dev/serial0
ttyACM0|/dev/$by_id
serial-by\x2did-usb\x2du\x2dblox_AG_\x2d_www.u\x2dblox.com_u\x2dblox_GNSS_receiver\x2dif00|/dev/ttyACM0
EOF
stop_receiver
finish
