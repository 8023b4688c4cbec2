#!/usr/bin/env bash
# Runs tp5.exe under wine in a tmux pane, a real Windows console, and reads
# the pane: the message must be drawn as text, not written raw.
#   wine_console.sh TP5.EXE
set -u
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
export WINEDEBUG=-all LANG=C.UTF-8
socket=tp5-console-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null' EXIT
failures=0
passes=0
# check NAME TEXT PATTERN [!]: TEXT must match the glob PATTERN (with !, must not).
check() {
  local ok=false
  # shellcheck disable=SC2053
  [[ $2 == $3 ]] && ok=true
  [ "${4:-}" = '!' ] && { $ok && ok=false || ok=true; }
  if $ok; then passes=$((passes + 1)); else echo "FAIL: $1"; failures=$((failures + 1)); fi
}

wineserver -p </dev/null >/dev/null 2>&1
wine "$exe" </dev/null >/dev/null 2>&1

# The pane stays open after the run, so that the cursor can be read.
tmux -L "$socket" new-session -d -x 80 -y 24 -e WINEDEBUG=-all -e LANG=C.UTF-8 \
  "wine '$exe' 10; tmux -L '$socket' wait-for -S drawn; sleep 60"
if ! timeout 60 tmux -L "$socket" wait-for drawn; then
  echo "FAIL: tp5.exe did not finish"
  exit 1
fi
first=$(tmux -L "$socket" capture-pane -p -S 0 -E 0)
second=$(tmux -L "$socket" capture-pane -p -S 1 -E 1)
cursor=$(tmux -L "$socket" display -p '#{cursor_x},#{cursor_y}')
echo "row 0: $first"
echo "row 1: $second"
echo "cursor: $cursor"

# B5 62 06 31 ... in the console's code page 437: the first byte is a box
# drawing character, which raw bytes on a terminal could not show.
check "the first byte is drawn as a console character" "$first" '╡b*1*2*'
check "the bytes after the line feed are not on the first row" "$first" '*[Çδ▓]*' !
# Bytes 25, 34 and 39 are 80, EB and B2: Ç, δ and ▓, the last byte last.
check "the bytes after the line feed start the next row" "$second" '*Ç*δ*▓'
check "the cursor ends after the last byte" "$cursor" 25,1

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
