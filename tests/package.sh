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
for file in usr/share/man/man1/tp5.1.gz usr/share/man/man1/tp5-send.1.gz \
  usr/share/doc/tp5/copyright usr/share/doc/tp5/README.md usr/share/doc/tp5/pulse.svg usr/share/doc/tp5/changelog.gz \
  usr/lib/systemd/system/tp5-send@.service usr/lib/systemd/system/tp5-send-gpsd@.service \
  etc/tp5-send/example.conf; do
  check "$file is in the package" test -s "$root/$file"
done
check "the licence is MIT" grep -q '^License: MIT' "$root/usr/share/doc/tp5/copyright"
check "the package is named, versioned and for ${TP5_ARCHITECTURE:-?}" \
  [ "$(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')" = "Package: tp5 Version: $version Architecture: ${TP5_ARCHITECTURE:-?} " ]
check "the example settings are a conffile" \
  bash -c 'dpkg-deb --ctrl-tarfile "$0" | tar -xO ./conffiles | grep -qx /etc/tp5-send/example.conf' "$deb"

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
    sed "s|/usr/bin/tp5-send|$root/usr/bin/tp5-send|" "$root/usr/lib/systemd/system/$name@.service" >"$unit"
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
  # again whenever the device comes back.
  if systemctl --root="$root" enable tp5-send@ttyACM0.service >"$scratch/enable.log" 2>&1; then
    check "enabling tp5-send@ttyACM0 makes the device want it" \
      test -L "$root/etc/systemd/system/dev-ttyACM0.device.wants/tp5-send@ttyACM0.service"
  else
    fail "systemctl --root enable tp5-send@ttyACM0: $(cat "$scratch/enable.log")"
  fi
else
  echo "note: systemd-analyze is not installed; the units are not checked"
fi
summary
