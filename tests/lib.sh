# Shared by the black-box scripts (source it): a scratch folder removed at
# exit, pass and fail counts with the summary line, hex dumps, the wine
# warm-up and the golden messages.

scratch=$(mktemp -d)
cleanup_hooks=()
run_cleanup() {
  local hook
  for hook in "${cleanup_hooks[@]}"; do eval "$hook"; done
  rm -rf "$scratch"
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

# 10 Hz on the second output, at any time of day.
ten_hz='B5 62 06 31 20 00 01 01 00 00 32 00 00 00 0A 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 00 00 00 00 EB 00 00 00 01 B2'
# 10.25 Hz with 90 degrees at 00:00:09.
ten_and_a_quarter_at_9s='B5 62 06 31 20 00 01 01 00 00 32 00 00 00 0A 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 9C D5 8B FE EB 00 00 00 FB 9D'
