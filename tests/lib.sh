# Shared by the black-box scripts (source it): a scratch folder removed at
# exit, pass and fail counts with the summary line, hex dumps, the wine
# warm-up and the golden messages.

scratch=$(mktemp -d)
cleanup_hooks=()
run_cleanup() {
  local hook
  for hook in "${cleanup_hooks[@]}"; do eval "$hook"; done
  # Never across a mount: what a test bound below the folder stays whole.
  rm -rf --one-file-system "$scratch"
}
trap run_cleanup EXIT

passes=0
failures=0
pass() { passes=$((passes + 1)); }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# check NAME COMMAND...: passes when COMMAND succeeds.
check() {
  local name=$1
  shift
  if "$@"; then pass; else fail "$name"; fi
}

# as_nobody PROGRAM ARG...: runs PROGRAM as the user nobody, without root's
# groups. PROGRAM is copied into the scratch folder first, since a build in
# root's home (mode 700, as a clone in /root is) is out of nobody's reach.
as_nobody() {
  local program=$scratch/as-nobody-$(basename "$1")
  chmod o+x "$scratch"
  cp "$1" "$program" && chmod 755 "$program"
  shift
  python3 -c 'import os, sys
os.setgroups([])
os.setgid(65534)
os.setuid(65534)
os.execv(sys.argv[1], sys.argv[1:])' "$program" "$@"
}

# The closing line, and the script's status.
summary() {
  echo "$passes passed, $failures failed"
  [ "$failures" = 0 ]
}

# The bytes of FILE as upper-case hex pairs, one space between each two.
hex_of() { od -An -v -tx1 "$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//' | tr a-f A-F; }

# A wine server that a run starts would inherit the caller's pipes and hold
# them open: start one that keeps none, and warm it up with one run of
# COMMAND... . Also silences wine's own notes, which would land on
# standard error.
warm_up_wine() {
  export WINEDEBUG=-all
  wineserver -p </dev/null >/dev/null 2>&1
  "$@" </dev/null >/dev/null 2>&1
}

# A POSIX TZ that puts the local clock at hh:mm:ss now: local time is UTC
# plus the offset, which is written with the opposite sign.
tz_for() {
  local want=$(( 10#${1:0:2} * 3600 + 10#${1:3:2} * 60 + 10#${1:6:2} ))
  local now=$(( $(date -u +%s) % 86400 ))
  local d=$(( ((want - now) % 86400 + 86400) % 86400 ))
  local sign=-
  if (( d > 43200 )); then d=$((86400 - d)); sign=+; fi
  printf 'TPX%s%02d:%02d:%02d' "$sign" $((d / 3600)) $((d % 3600 / 60)) $((d % 60))
}

# Waits until the clock is early in a second, so that a run has the rest of
# it to finish in, and the coarse clock that time() reads has caught up.
wait_for_early_second() {
  local ns
  while :; do
    ns=$(date +%N)
    ns=$((10#$ns))
    if (( ns > 20000000 && ns < 300000000 )); then return; fi
    sleep 0.0$(( (1000000000 - ns) / 100000000 ))5
  done
}

# 10 Hz on the second output, at any time of day.
ten_hz='B5 62 06 31 20 00 01 01 00 00 32 00 00 00 0A 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 00 00 00 00 EB 00 00 00 01 B2'
# 10.25 Hz with 90 degrees at 00:00:09.
ten_and_a_quarter_at_9s='B5 62 06 31 20 00 01 01 00 00 32 00 00 00 0A 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 9C D5 8B FE EB 00 00 00 FB 9D'
