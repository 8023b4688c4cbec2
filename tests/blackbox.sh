#!/usr/bin/env bash
# Runs the built tp5 as a user runs it and compares its bytes, its standard
# error and its exit status with what they must be.
#   blackbox.sh TP5
# TP5_EMULATOR, when set, runs the binary (qemu, wine); TP5_SYSTEM=Windows
# means a Windows build, whose failure reasons are the system's own texts.
set -u

source "$(dirname "$0")/lib.sh"
tp5=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
read -r -a emulator <<<"${TP5_EMULATOR:-}"

run_tp5() { "${emulator[@]}" "$tp5" "$@"; }

windows=false
[ "${TP5_SYSTEM:-}" = Windows ] && windows=true

if [ "${emulator[0]:-}" = wine ]; then warm_up_wine run_tp5; fi

# Runs that must finish within the second they start in: an emulator
# (valgrind on a busy machine) takes most of a second to start, so it gets
# more tries.
tries=6
[ -n "${emulator[*]}" ] && tries=20

# expect NAME TIME EXPECTED-HEX ARGS...: TIME is hh:mm:ss local time, or "any".
expect() {
  local name=$1 at=$2 expected=$3
  shift 3
  local try got
  for try in $(seq "$tries"); do
    local tz=UTC0
    if [ "$at" != any ]; then
      wait_for_early_second
      tz=$(tz_for "$at")
    fi
    local before=$(date +%s)
    TZ=$tz run_tp5 "$@" >"$scratch/out" 2>"$scratch/err"
    local status=$?
    if [ "$at" != any ] && [ "$(date +%s)" != "$before" ]; then
      continue # the run crossed into the next second: its clock reading is unknown
    fi
    got=$(hex_of "$scratch/out")
    if [ "$status" != 0 ]; then fail "$name: exit status $status"; return; fi
    if [ -s "$scratch/err" ]; then fail "$name: wrote to standard error: $(cat "$scratch/err")"; return; fi
    if [ "$got" != "$expected" ]; then fail "$name: got $got, want $expected"; return; fi
    pass
    return
  done
  fail "$name: no run finished within the second it started in"
}

# expect_failure NAME REASON REDIRECTION: tp5 10 must exit 1 with one line.
expect_failure() {
  local name=$1 reason=$2 status
  shift 2
  "$@"
  status=$?
  local want="tp5: cannot write the message: $reason"
  if [ "$status" != 1 ]; then fail "$name: exit status $status, want 1"; return; fi
  # Windows words its reasons in its own way, and wine in another.
  local got
  got=$(cat "$scratch/err")
  if $windows && [[ "$got" == "tp5: cannot write the message: "?* ]]; then want=$got; fi
  if [ "$got" != "$want" ]; then
    fail "$name: standard error was '$(cat "$scratch/err")', want '$want'"; return
  fi
  if [ "$(wc -l <"$scratch/err")" != 1 ]; then fail "$name: more than one line"; return; fi
  pass
}

expect "10 Hz" any "$ten_hz" 10
# The coming second is 86400.
expect "10.001 Hz at the last second of the day" 23:59:59 \
  'B5 62 06 31 20 00 01 01 00 00 32 00 00 00 0A 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 60 4A 62 02 EB 00 00 00 0F 0E' \
  10.001
expect "10.25 Hz, 90 degrees, 00:00:09" 00:00:09 "$ten_and_a_quarter_at_9s" 10.25 ph=90
expect "no arguments" any \
  'B5 62 06 31 20 00 01 01 00 00 32 00 00 00 00 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 00 00 00 80 EA 00 00 00 76 3E'
expect "-1 Hz on the first output" any \
  'B5 62 06 31 20 00 00 01 00 00 32 00 00 00 01 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 00 00 00 00 AB 00 00 00 B7 BA' \
  -1 tp
# Binary64 arithmetic alone would make this delay -25819189.
expect "the 64-bit-significand case, 14:07:17" 14:07:17 \
  'B5 62 06 31 20 00 01 01 00 00 32 00 00 00 01 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 CA 07 76 FE EB 00 00 00 3D 15' \
  0.7569480757581948 ph=91.50509487000227
# One quoted argument, trimmed: 10 Hz with 45 degrees is 12500000 ns.
expect "spaces inside one argument" any \
  'B5 62 06 31 20 00 01 01 00 00 32 00 00 00 0A 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 20 BC BE 00 EB 00 00 00 9B 4A' \
  '  10   ph=45  '
expect "a tab before 0x10 reads as 16" any \
  'B5 62 06 31 20 00 01 01 00 00 32 00 00 00 10 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 00 00 00 00 EB 00 00 00 07 42' \
  "$(printf '\t0x10')"
expect "upper case TP and PH=" any \
  'B5 62 06 31 20 00 00 01 00 00 32 00 00 00 0A 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 40 78 7D 01 EB 00 00 00 36 CD' \
  10 TP PH=90

# A file gets exactly 40 bytes, byte 10 (in the 10 Hz frequency) included,
# and so does a pipe.
run_tp5 10 >"$scratch/file"
size=$(wc -c <"$scratch/file")
if [ "$size" = 40 ]; then pass; else fail "a file got $size bytes"; fi
run_tp5 10 | cat >"$scratch/piped"
if [ "$(hex_of "$scratch/piped")" = "$ten_hz" ]; then pass; else fail "a pipe got $(hex_of "$scratch/piped")"; fi

# Failed writes: one line on standard error and exit status 1.
expect_failure "a full device" "No space left on device" \
  eval 'run_tp5 10 >/dev/full 2>"$scratch/err"'
expect_failure "a closed standard output" "Bad file descriptor" \
  eval 'run_tp5 10 >&- 2>"$scratch/err"'
# A pipe whose reader has gone: the reader is a coprocess that waits for a
# line on it and then exits; bash forgets a coprocess's descriptors and
# PID once it ends, so both are copied before it is told to go.
closed_pipe_run() {
  local keep pid
  coproc reader { read -r _; }
  pid=$reader_PID
  exec {keep}>&"${reader[1]}"
  echo go >&"$keep"
  wait "$pid" 2>/dev/null
  run_tp5 10 >&"$keep" 2>"$scratch/err"
  local status=$?
  exec {keep}>&-
  return $status
}
expect_failure "a closed pipe" "Broken pipe" closed_pipe_run

# On Windows the C runtime's start-up expands wildcards in the arguments.
if $windows; then
  mkdir "$scratch/glob"
  : >"$scratch/glob/16"
  glob_expect() {
    local name=$1 want=$2 pattern=$3
    (cd "$scratch/glob" && run_tp5 "$pattern" >"$scratch/out")
    local got
    got=$(hex_of "$scratch/out")
    if [ "$got" = "$want" ]; then pass; else fail "$name: got $got"; fi
  }
  glob_expect "a wildcard that matches the file 16" \
    'B5 62 06 31 20 00 01 01 00 00 32 00 00 00 10 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 00 00 00 00 EB 00 00 00 07 42' '1?'
  glob_expect "a wildcard that matches nothing stays as written" \
    'B5 62 06 31 20 00 01 01 00 00 32 00 00 00 02 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 00 00 00 00 EB 00 00 00 F9 F2' '2?'
fi

# --- Hostile input: whatever the text, one well-formed message and status 0.

# well_formed NAME FILE: 40 bytes, fixed header, tpIdx, version, flags and
# checksum as a CFG-TP5 message has them.
well_formed() {
  local name=$1 bytes
  read -r -a bytes <<<"$(hex_of "$2")"
  if [ "${#bytes[@]}" != 40 ]; then fail "$name: ${#bytes[@]} bytes"; return 1; fi
  if [ "${bytes[*]:0:6}" != "B5 62 06 31 20 00" ] || [ "${bytes[7]}" != 01 ]; then
    fail "$name: header ${bytes[*]:0:8}"; return 1
  fi
  case "${bytes[6]}" in 00 | 01) ;; *) fail "$name: tpIdx ${bytes[6]}"; return 1 ;; esac
  case "${bytes[*]:34:4}" in "EB 00 00 00" | "AB 00 00 00" | "EA 00 00 00") ;;
    *) fail "$name: flags ${bytes[*]:34:4}"; return 1 ;; esac
  local a=0 b=0 i
  for ((i = 2; i < 38; i++)); do
    a=$(((a + 16#${bytes[i]}) % 256))
    b=$(((b + a) % 256))
  done
  if [ "$(printf '%02X %02X' $a $b)" != "${bytes[*]:38:2}" ]; then fail "$name: checksum"; return 1; fi
}

# hostile NAME ARGS...: status 0, nothing on standard error, a good message.
hostile() {
  local name=$1
  shift
  run_tp5 "$@" >"$scratch/out" 2>"$scratch/err"
  local status=$?
  if [ "$status" != 0 ]; then fail "$name: exit status $status"; return; fi
  if [ -s "$scratch/err" ]; then fail "$name: wrote to standard error"; return; fi
  well_formed "$name" "$scratch/out" && pass
}

controls=$(printf "$(printf '\\%03o' $(seq 1 31))")
high=$(printf "$(printf '\\%03o' $(seq 128 255))")
hostile "bytes 1 to 31" "$controls"
hostile "bytes 128 to 255" "$high"
hostile "every byte but 0, after a frequency" 10 "$controls$high" "ph=$high"
hostile "an empty argument" ""
expect "empty arguments around the frequency" any "$ten_hz" "" "" 10 "" ""
many=()
for ((i = 0; i < 3000; i++)); do many+=(x); done
# 10 Hz with 90 degrees is 25000000 ns, at any time of day.
expect "3000 arguments" any \
  'B5 62 06 31 20 00 01 01 00 00 32 00 00 00 0A 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 40 78 7D 01 EB 00 00 00 37 ED' \
  10 "${many[@]}" ph=90
# Windows cannot pass a command line longer than 32767 characters.
if ! $windows; then
  long=$(printf '%0100000d' 0 | tr 0 9)
  hostile "a 100000-byte number" "$long"
  hostile "a 100000-byte word" "$(printf '%0100000d' 0 | tr 0 a)tp"
  hostile "a 100000-byte phase" 10.5 "ph=$long"
fi

for tz in unset "" garbage ":/nonexistent/zone" "TPX+99:99:99" "TPX-25"; do
  if [ "$tz" = unset ]; then
    (unset TZ; run_tp5 10 >"$scratch/out" 2>"$scratch/err")
  else
    TZ=$tz run_tp5 10 >"$scratch/out" 2>"$scratch/err"
  fi
  if [ "$(hex_of "$scratch/out")" = "$ten_hz" ] && [ ! -s "$scratch/err" ]; then pass; else fail "TZ $tz"; fi
  TZ=$tz hostile "10.25 ph=90 with TZ $tz" 10.25 ph=90
done

# The character classes follow LC_CTYPE; finding "tp" and "ph=" does not
# depend on them, and nothing else may break.
upper='B5 62 06 31 20 00 00 01 00 00 32 00 00 00 0A 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 40 78 7D 01 EB 00 00 00 36 CD'
locales=(C.UTF-8)
mkdir -p "$scratch/locales"
if command -v localedef >/dev/null &&
  localedef -i en_US -f ISO-8859-1 "$scratch/locales/en_US.ISO-8859-1" >/dev/null 2>&1; then
  locales+=(en_US.ISO-8859-1)
else
  echo "note: no ISO-8859 locale could be made here"
fi
for locale in "${locales[@]}"; do
  LOCPATH=$scratch/locales LC_ALL= LC_CTYPE=$locale expect "10 TP PH=90 in $locale" any "$upper" 10 TP PH=90
  LOCPATH=$scratch/locales LC_ALL= LC_CTYPE=$locale hostile "high bytes in $locale" "10 $high TP"
done

summary
