#!/usr/bin/env bash
# Runs tp5.exe under wine in a tmux pane, a real Windows console, and reads
# the pane: the message must be drawn as text, not written raw.
#   wine_console.sh TP5.EXE
set -u
source "$(dirname "$0")/lib.sh"
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
export LANG=C.UTF-8
panes=0
cleanup_hooks+=('for ((i = 1; i <= panes; i++)); do tmux -L "tp5-console-$$-$i" kill-server 2>/dev/null; done')
# matches NAME TEXT PATTERN [!]: TEXT must match the glob PATTERN (with !, must not).
matches() {
  local ok=false
  # shellcheck disable=SC2053
  [[ $2 == $3 ]] && ok=true
  [ "${4:-}" = '!' ] && { $ok && ok=false || ok=true; }
  if $ok; then pass; else fail "$1"; fi
}

warm_up_wine wine "$exe"

# draw_in_pane WIDTH HEIGHT PRELUDE: runs PRELUDE, then tp5.exe 10, in a new
# pane; sets rows (the pane's text, row by row) and cursor. The pane stays
# open after the run, so that the cursor can be read.
draw_in_pane() {
  panes=$((panes + 1))
  local socket=tp5-console-$$-$panes
  tmux -L "$socket" new-session -d -x "$1" -y "$2" -e WINEDEBUG=-all -e LANG=C.UTF-8 \
    "$3; wine '$exe' 10; tmux -L '$socket' wait-for -S drawn; sleep 60"
  if ! timeout 60 tmux -L "$socket" wait-for drawn; then
    echo "FAIL: tp5.exe did not finish"
    exit 1
  fi
  mapfile -t rows < <(tmux -L "$socket" capture-pane -p)
  cursor=$(tmux -L "$socket" display -p '#{cursor_x},#{cursor_y}')
  printf 'row: %s\n' "${rows[@]}"
  echo "cursor: $cursor"
}

draw_in_pane 80 24 true
# B5 62 06 31 ... in the console's code page 437: the first byte is a box
# drawing character, which raw bytes on a terminal could not show.
matches "the first byte is drawn as a console character" "${rows[0]}" '╡b*1*2*'
matches "the bytes after the line feed are not on the first row" "${rows[0]}" '*[Çδ▓]*' !
# Bytes 25, 34 and 39 are 80, EB and B2: Ç, δ and ▓, the last byte last.
matches "the bytes after the line feed start the next row" "${rows[1]}" '*Ç*δ*▓'
matches "the cursor ends after the last byte" "$cursor" 25,1

# The 25 bytes after the line feed fill the bottom row of a 25-column window
# exactly: the cursor stays in the last cell and nothing scrolls, where a
# raw write to the console would have scrolled the window by a line.
draw_in_pane 25 10 "printf 'top\n\n\n\n\n\n\n\n'"
matches "nothing scrolled" "${rows[0]}" top
matches "the first row of the message is one above the bottom" "${rows[8]}" '╡b*'
matches "the last byte is in the bottom-right cell" "${rows[9]}" '*Ç*δ*▓'

summary
