#!/usr/bin/env bash
# Makes the Debian package of a release build, unpacks it into a scratch
# folder and runs the unpacked tool; lintian must find no errors in it.
#   package.sh BUILD-DIR
set -u
source "$(dirname "$0")/lib.sh"
build=$1

if ! (cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1); then
  cat "$scratch/cpack.log"
  echo "0 passed, 1 failed"
  exit 1
fi
deb=$(ls "$scratch"/out/*.deb)
dpkg-deb -x "$deb" "$scratch/root"
"$scratch/root/usr/bin/tp5" 10 >"$scratch/message"
got=$(hex_of "$scratch/message")
check "the unpacked tool writes the message" [ "$got" = "$ten_hz" ]
check "the man page is in the package" test -s "$scratch/root/usr/share/man/man1/tp5.1.gz"
check "the copyright file is in the package" test -s "$scratch/root/usr/share/doc/tp5/copyright"
check "the README is in the package" test -s "$scratch/root/usr/share/doc/tp5/README.md"
check "the package is named and versioned" \
  [ "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" = "Package: tp5 Version: 1.0.0 " ]
if command -v lintian >/dev/null; then
  lintian --allow-root --fail-on error "$deb" >"$scratch/lintian.log" 2>&1
  check "lintian finds no errors" [ $? = 0 ]
  grep -E '^E:' "$scratch/lintian.log"
else
  echo "note: lintian is not installed; not linted"
fi
summary
