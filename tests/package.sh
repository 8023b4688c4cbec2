#!/usr/bin/env bash
# Makes the package of a build (a Debian package on Linux, a .zip for
# Windows) into a scratch folder, unpacks it and runs the unpacked tools (under
# the emulator of a cross build) against known messages; a Debian package
# must be lintian clean and its service unit must pass systemd's own checks.
#   package.sh BUILD-DIR
# TP5_EMULATOR runs the binaries; TP5_VERSION is the version the package
# must carry; TP5_ARCHITECTURE the Debian architecture of a Linux build.
set -u
source "$(dirname "$0")/lib.sh"
build=$1
version=${TP5_VERSION:?}
read -r -a emulator <<<"${TP5_EMULATOR:-}"
if [ "${emulator[0]:-}" = wine ]; then warm_up_wine wine cmd /c exit; fi

if ! (cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1); then
  cat "$scratch/cpack.log"
  echo "0 passed, 1 failed"
  exit 1
fi

# runs_tool NAME TOOL: the unpacked TOOL 10 writes the 10 Hz message.
runs_tool() {
  "${emulator[@]}" "$2" 10 >"$scratch/message" 2>"$scratch/err"
  check "$1 writes the message" [ "$(hex_of "$scratch/message")" = "$ten_hz" ]
}

zip=$(ls "$scratch"/out/*.zip 2>/dev/null)
if [ -n "$zip" ]; then
  mkdir "$scratch/root"
  (cd "$scratch/root" && cmake -E tar xf "$zip")
  check "the archive holds the tools, the README and the licence" \
    [ "$(cd "$scratch/root" && ls | sort | tr '\n' ' ')" = "LICENSE README.md pulse.svg tp5-send.exe tp5.exe " ]
  check "the archive is named with the version" [ "$(basename "$zip")" = "tp5-$version-windows-x86_64.zip" ]
  runs_tool "the unpacked tp5.exe" "$scratch/root/tp5.exe"
  runs_tool "the unpacked tp5-send.exe" "$scratch/root/tp5-send.exe"
  summary
  exit
fi

deb=$(ls "$scratch"/out/*.deb)
root=$scratch/root
dpkg-deb -x "$deb" "$root"
runs_tool "the unpacked tp5" "$root/usr/bin/tp5"
runs_tool "the unpacked tp5-send" "$root/usr/bin/tp5-send"
for file in usr/share/man/man1/tp5.1.gz usr/share/man/man1/tp5-send.1.gz usr/share/man/man5/tp5-send.conf.5.gz \
  usr/share/doc/tp5/copyright usr/share/doc/tp5/README.md usr/share/doc/tp5/guide.md usr/share/doc/tp5/pulse.svg \
  usr/share/doc/tp5/changelog.gz \
  usr/lib/systemd/system/tp5-send@.service usr/lib/systemd/system/tp5-send-gpsd@.service \
  etc/tp5-send/example.conf etc/tp5-send/example-gpsd.conf; do
  check "$file is in the package" test -s "$root/$file"
done
check "the licence is MIT" grep -q '^License: MIT' "$root/usr/share/doc/tp5/copyright"
check "the package is named, versioned and for ${TP5_ARCHITECTURE:-?}" \
  [ "$(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')" = "Package: tp5 Version: $version Architecture: ${TP5_ARCHITECTURE:-?} " ]
for example in example.conf example-gpsd.conf; do
  check "the example settings $example are a conffile" \
    bash -c 'dpkg-deb --ctrl-tarfile "$0" | tar -xO ./conffiles | grep -qx "/etc/tp5-send/$1"' "$deb" "$example"
done

# unit_passes_options UNIT-FILE SETTINGS BINARY LINE: the unit's command for
# an instance whose device is not there, with the settings put in as
# systemd puts them, starts BINARY and gets past tp5-send's option check to
# the run: exit 1 with LINE (no such device, or no gpsd at the socket), not
# 2, which the unit would not restart. The binary is run from below the
# root it was unpacked or installed into (TP5_UNIT_ROOT).
unit_passes_options() {
  local words=() word status line=$4 name
  name=$(basename "$1")
  while IFS= read -r word; do words+=("$word"); done < <(python3 "$(dirname "$0")/unit_command.py" "$1" tp5absent "$2")
  check "$name starts $3" [ "${words[0]}" = "$3" ]
  words[0]=${TP5_UNIT_ROOT:-}$3
  GPSD_SOCKET=$scratch/no-gpsd.sock timeout 30 "${emulator[@]}" "${words[@]}" >/dev/null 2>"$scratch/unit.err"
  status=$?
  check "$name with $(basename "$2") gets past its option check" eval '[ "$status" = 1 ] && grep -qF "$line" "$scratch/unit.err"'
  [ "$status" = 1 ] || echo "  ${words[*]}: status $status: $(cat "$scratch/unit.err")"
}
units=usr/lib/systemd/system
if command -v python3 >/dev/null; then
  TP5_UNIT_ROOT=$root unit_passes_options "$root/$units/tp5-send@.service" "$root/etc/tp5-send/example.conf" \
    /usr/bin/tp5-send "cannot open /dev/tp5absent"
  TP5_UNIT_ROOT=$root unit_passes_options "$root/$units/tp5-send-gpsd@.service" "$root/etc/tp5-send/example-gpsd.conf" \
    /usr/bin/tp5-send "cannot reach gpsd's control socket $scratch/no-gpsd.sock"
else
  echo "note: python3 is not installed; the units' commands are not checked"
fi

# cmake --install, as the README offers it: under any prefix, DESTDIR
# honoured, nothing written outside DESTDIR/PREFIX (each path it says it
# wrote, and each file there); the tools and the man pages alone, and with
# the service part the units and their settings, whose paths name that
# prefix, so that the units start the tp5-send it installed.
prefix=/opt/tp5-test
installed=$scratch/installed
installs_only() {
  local name=$1 want=$2 got outside
  shift 2
  if ! DESTDIR=$installed cmake --install "$build" --prefix "$prefix" "$@" >"$scratch/install.log" 2>&1; then
    fail "$name: cmake --install failed: $(tail -n 3 "$scratch/install.log")"
    return
  fi
  outside=$(sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$scratch/install.log" | grep -v "^$installed$prefix/")
  check "$name: written below DESTDIR and the prefix alone${outside:+, not $outside}" [ -z "$outside" ]
  got=$(cd "$installed" && find . -type f | sort | tr '\n' ' ')
  check "$name: $want" [ "$got" = "$want" ]
  [ "$got" = "$want" ] || echo "  installed: $got"
}
p=./${prefix#/}
installs_only "cmake --install" "$p/bin/tp5 $p/bin/tp5-send $p/share/man/man1/tp5-send.1.gz $p/share/man/man1/tp5.1.gz $p/share/man/man5/tp5-send.conf.5.gz "
rm -rf "$installed"
installs_only "cmake --install --component service" "$p/etc/tp5-send/example-gpsd.conf $p/etc/tp5-send/example.conf $p/lib/systemd/system/tp5-send-gpsd@.service $p/lib/systemd/system/tp5-send@.service " \
  --component service
DESTDIR=$installed cmake --install "$build" --prefix "$prefix" >/dev/null 2>&1
if command -v python3 >/dev/null; then
  for unit in tp5-send tp5-send-gpsd; do
    check "the installed $unit@.service reads its settings below the prefix" \
      grep -qx "EnvironmentFile=$prefix/etc/tp5-send/%i.conf" "$installed$prefix/lib/systemd/system/$unit@.service"
  done
  TP5_UNIT_ROOT=$installed unit_passes_options "$installed$prefix/lib/systemd/system/tp5-send@.service" \
    "$installed$prefix/etc/tp5-send/example.conf" "$prefix/bin/tp5-send" "cannot open /dev/tp5absent"
fi

if command -v lintian >/dev/null; then
  lintian --allow-root --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1
  check "lintian finds no errors or warnings" [ $? = 0 ]
  grep -E '^[EW]:' "$scratch/lintian.log"
else
  echo "note: lintian is not installed; not linted"
fi

# The units as instances, their binary where the package put it. The unit
# that opens the port itself must score at most 1.5; the one through gpsd
# runs as root (gpsd's control socket admits no one else) and must score
# at most 1.6.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$scratch/units"
  for name in tp5-send tp5-send-gpsd; do
    unit=$scratch/units/$name@ttyACM0.service
    sed "s|/usr/bin/tp5-send|$root/usr/bin/tp5-send|" "$root/$units/$name@.service" >"$unit"
    systemd-analyze verify --man=no "$unit" >"$scratch/verify.log" 2>&1
    verified=$?
    check "systemd-analyze verify finds nothing in $name@.service" eval '[ "$verified" = 0 ] && [ ! -s "$scratch/verify.log" ]'
    cat "$scratch/verify.log"
    exposure=$(systemd-analyze security --offline=true "$unit" 2>/dev/null |
      sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
    echo "systemd-analyze security: $name@.service exposure ${exposure:-?}"
    most=1.5
    [ "$name" = tp5-send-gpsd ] && most=1.6
    check "$name@.service: exposure at most $most" awk -v e="${exposure:-99}" -v m="$most" 'BEGIN { exit !(e <= m) }'
    # What the README promises of the services: restarted after a failure,
    # never for a wrong command line; the port's own stopped with its device.
    promised=(Restart=on-failure RestartPreventExitStatus=2)
    [ "$name" = tp5-send ] && promised+=(BindsTo=dev-%i.device)
    for line in "${promised[@]}"; do
      check "$name@.service: $line" grep -qx "$line" "$unit"
    done
  done
  # Enabled, the port's unit is wanted by its device, so that it starts
  # again whenever the device comes back; so is an instance named by the
  # device's stable name, escaped as systemd-escape does.
  by_id=$(systemd-escape serial/by-id/usb-u-blox_AG_-_www.u-blox.com_u-blox_GNSS_receiver-if00)
  for instance in ttyACM0 "$by_id"; do
    if systemctl --root="$root" enable "tp5-send@$instance.service" >"$scratch/enable.log" 2>&1; then
      check "enabling tp5-send@$instance makes the device want it" \
        test -L "$root/etc/systemd/system/dev-$instance.device.wants/tp5-send@$instance.service"
    else
      fail "systemctl --root enable tp5-send@$instance: $(cat "$scratch/enable.log")"
    fi
  done
  unit=$scratch/units/tp5-send@$by_id.service
  sed "s|/usr/bin/tp5-send|$root/usr/bin/tp5-send|" "$root/usr/lib/systemd/system/tp5-send@.service" >"$unit"
  systemd-analyze verify --man=no "$unit" >"$scratch/verify.log" 2>&1
  verified=$?
  check "systemd-analyze verify finds nothing in tp5-send@ named by by-id" eval '[ "$verified" = 0 ] && [ ! -s "$scratch/verify.log" ]'
  cat "$scratch/verify.log"

  # The maintainer scripts on that root, as dpkg --root runs them
  # (DPKG_ROOT; no systemd runs there, so none is asked): a remove disables
  # every instance enabled and leaves the rest; installed again, tp5
  # enables the same instances; a purge drops the settings and the list.
  systemctl --root="$root" enable tp5-send-gpsd@serial0.service >/dev/null 2>&1
  wants=$root/etc/systemd/system
  mkdir -p "$wants/multi-user.target.wants"
  ln -s /usr/lib/systemd/system/other.service "$wants/multi-user.target.wants/other.service"
  cp "$root/etc/tp5-send/example.conf" "$root/etc/tp5-send/ttyACM0.conf"
  dpkg-deb -e "$deb" "$scratch/control"
  maintainer() { DPKG_ROOT=$root sh "$scratch/control/$1" "${@:2}" >>"$scratch/maintainer.log" 2>&1; }
  enabled() { (cd "$wants" && find . -name 'tp5-send*' | sort | tr '\n' ' '); }
  before=$(enabled)
  check "three instances enabled before the remove: $before" [ "$(wc -w <<<"$before")" = 3 ]
  maintainer prerm remove && mv "$root/$units" "$scratch/units-away" && maintainer postrm remove
  check "removed: no instance is enabled ($(enabled))" [ -z "$(enabled)" ]
  check "removed: the folders of the devices that wanted them are gone" \
    [ ! -e "$wants/dev-ttyACM0.device.wants" ] && [ ! -e "$wants/dev-$by_id.device.wants" ]
  check "removed: another unit stays enabled" test -L "$wants/multi-user.target.wants/other.service"
  check "removed: the settings stay" test -s "$root/etc/tp5-send/ttyACM0.conf"
  mv "$scratch/units-away" "$root/$units" && maintainer postinst configure "$version"
  check "installed again: the same instances are enabled again ($(enabled))" [ "$(enabled)" = "$before" ]
  maintainer prerm remove && maintainer postrm remove && maintainer postrm purge
  check "purged: no instance is enabled, no settings, no list" \
    eval '[ -z "$(enabled)" ] && [ ! -e "$root/etc/tp5-send" ] && [ ! -e "$root/var/lib/tp5" ]'
  [ -s "$scratch/maintainer.log" ] && cat "$scratch/maintainer.log"
else
  echo "note: systemd-analyze is not installed; the units are not checked"
fi
summary
