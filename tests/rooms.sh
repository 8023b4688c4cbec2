#!/usr/bin/env bash
# The modules' boundaries as the build holds them: each module compiles
# against a view of the folders it may use, so an include across a boundary
# must fail to compile, and CONTRIBUTING.md's table must say what the
# build's does.
#   rooms.sh COMPILER ROOMS-DIR CONTRIBUTING.md
set -u
source "$(dirname "$0")/lib.sh"
compiler=$1 rooms=$2 contributing=$3

# The arrows as "module: used used ..." lines, each list sorted.
normalized() { # reads "a, b -> x, y (note)" or "a: nothing of ours" lines
  sed -E 's/\([^)]*\)//g; s/: nothing of ours/ ->/; s/^([a-z0-9, ]+):(.*)$/\1 ->\2/' |
    while IFS= read -r line; do
      local left=${line%%->*} right=${line#*->} module
      right=$(echo "$right" | tr ',' ' ' | xargs -n1 2>/dev/null | sort | xargs)
      for module in $(echo "$left" | tr ',' ' '); do echo "$module: $right"; done
    done | sort
}
build_table=$(normalized <"$rooms/table.txt")
doc_table=$(awk '/^Who may include whom/ { found = 1 } found && /^```/ { fences++; next }
  fences == 1 { print } fences == 2 { exit }' "$contributing" | normalized)
check "CONTRIBUTING.md's table of who may include whom is the build's" [ "$build_table" = "$doc_table" ]
[ "$build_table" = "$doc_table" ] || diff <(echo "$build_table") <(echo "$doc_table")
src=$(cd "$(dirname "$0")/../src" && pwd)
check "every folder of src/ is in the table" \
  [ "$(ls "$src" | grep -v CMakeLists.txt | sort | xargs)" = "$(echo "$build_table" | cut -d: -f1 | sort | xargs)" ]

# compiles ROOM HEADER: whether a file of ROOM that includes HEADER compiles.
compiles() {
  echo "#include \"$2\"" >"$scratch/probe.cpp"
  "$compiler" -std=c++20 -fsyntax-only -I "$rooms/$1/src" "$scratch/probe.cpp" 2>"$scratch/probe.err"
}
# ROOM|HEADER|OUTCOME: a crossing must not compile; an arrow must.
while IFS='|' read -r room header outcome; do
  if [ "$outcome" = crossing ]; then
    check "$room may not include $header" eval '! compiles "$room" "$header"'
    grep -q "$header" "$scratch/probe.err" || echo "  $room, $header: $(head -1 "$scratch/probe.err")"
  else
    check "$room includes $header" compiles "$room" "$header"
  fi
done <<'TABLE'
serial|receiver/exchange.hpp|crossing
serial|ubx/ubx.hpp|crossing
serial|io/write_all.hpp|arrow
report|receiver/exchange.hpp|crossing
report|measure/marks.hpp|crossing
report|serial/port.hpp|crossing
report|ubx/decode.hpp|arrow
ubx|serial/port.hpp|crossing
ubx|io/write_all.hpp|crossing
ubx|timepulse/settings.hpp|arrow
timepulse|ubx/ubx.hpp|crossing
timepulse|io/write_all.hpp|crossing
timepulse|timepulse/clock.hpp|arrow
measure|serial/port.hpp|crossing
measure|send/session.hpp|crossing
measure|receiver/exchange.hpp|arrow
receiver|measure/measure.hpp|crossing
receiver|send/options.hpp|crossing
cli|io/write_all.hpp|crossing
gpsd|serial/port.hpp|crossing
tp5|send/options.hpp|crossing
tp5|cli/options.hpp|arrow
TABLE
summary
