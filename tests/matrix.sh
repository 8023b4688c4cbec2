#!/usr/bin/env bash
# tp5-send over a table of receivers, texts and modes, each case on a fake
# receiver of its own, several at once. Each holds: exit 0 only when every
# message went out, was acknowledged (where asked) and the output the text
# names runs what it asks; the other output never changes (its pulse and
# its other keys); --measure on a receiver wired to that output gives its
# verdict; a failure is one line; nothing hangs.
#   matrix.sh TP5-SEND TP5
source "$(cd "$(dirname "$0")" && pwd)/send_lib.sh" "$@"

# The receivers: NAME|FAKE-OPTIONS.
receivers=(
  "u-blox 8, output 2 off|--protver 18.00"
  "u-blox 8, output 2 at 4 Hz|--protver 18.00 --set ENA_TP2=1 --set FREQ_TP2=4 --set FREQ_LOCK_TP2=4 --set DUTY_TP2=25 --set DUTY_LOCK_TP2=25"
  "M10, one output|--mode m10"
  "F9T, output 2 off|--factory --protver 34.10"
  "F9T, output 2 at 10 Hz|--factory --protver 34.10 --set ENA_TP2=1 --set PERIOD_TP2=100000 --set LEN_TP2=50000 --set PERIOD_LOCK_TP2=200000 --set LEN_LOCK_TP2=20000"
  "VALSET only, no MON-VER|--protver none --takes valset"
  "F9T, no MON-VER, both outputs at 10 Hz|--factory --protver none --set PERIOD_TP1=100000 --set ENA_TP2=1 --set PERIOD_TP2=100000 --set LEN_TP2=50000"
  "F9T, output 2 at 10 Hz, NAKs the pulse poll|--factory --protver 34.10 --set ENA_TP2=1 --set PERIOD_TP2=100000 --set LEN_TP2=50000 --nak-valget PERIOD_LOCK_TP2"
  "F9T, output 2 at 10 Hz, ignores CFG-VALGET|--factory --protver 34.10 --set ENA_TP2=1 --set PERIOD_TP2=100000 --set LEN_TP2=50000 --ignore-polls"
  "F9T, output 2 at 10 Hz, garbles its first answers|--factory --protver 34.10 --set ENA_TP2=1 --set PERIOD_TP2=100000 --set LEN_TP2=50000 --garble-first 2"
)
# The texts: TEXT|OUTPUT. Each runs 10 Hz at half duty once the messages
# are taken.
texts=("10 tp|1" "10.25 ph=90 tp|1" "10|2" "10.25 ph=90|2")
# The modes: NAME|OPTIONS|MESSAGES; "no option" sends without looking
# for answers (but for the other output's).
modes=(
  "--ack|--ack|2"
  "--verify|--verify|2"
  "--measure|--measure|4"
  "--verify --measure|--verify --measure|4"
  "--valset --ack|--valset --ack|2"
  "--valset|--valset|2"
  "--cfg-tp5 --ack|--cfg-tp5 --ack|2"
  "no option||2"
)
asked='period 100000 us, length 50000 us; locked: period 1000000 us, length 0 us'

# The cases that must fail: a receiver with one output has no output 2;
# CFG-TP5 is rejected by a receiver that takes VALSET only, and not sent
# where it would change the definitions both outputs share while the other
# output runs by period and length otherwise than by its frequency and
# ratio keys (the factory's 1 Hz and 100 ms are the same either way).
# Nothing is sent where the poll of the other output's pulse tells
# nothing: rejected though that output is there, never answered, or its
# answer unread with nothing read before it (it reads where only the
# answers to MON-VER and NAV-TIMEUTC, asked first, do not). The poll of
# output 2's settings, which --verify reads back and a VALSET without --ack
# asks first, holds the key rejected too.
expected_failure() { # RECEIVER OUTPUT MODE
  [[ $1 == M10* && $2 == 2 ]] && return 0
  [[ $1 == *"ignores CFG-VALGET" ]] && return 0
  [[ $1 == *"NAKs the pulse poll" ]] && [[ $2 == 1 || $3 == *--verify* || $3 == --valset ]] && return 0
  [[ $1 == *"garbles its first answers" ]] && [[ $3 == --valset* || $3 == --cfg-tp5* || $3 == "no option" ]] && return 0
  [[ $3 == --cfg-tp5* ]] || return 1
  [[ $1 == M10* || $1 == "VALSET only"* || $1 == "F9T, no MON-VER"* ]] ||
    [[ $1 == "F9T, output 2 at 10 Hz" && $2 == 1 ]]
}

# Without --ack nothing looks at the answers: a receiver that rejects
# CFG-TP5 takes none of the messages, quietly.
unconfirmed() { # RECEIVER MODE
  [[ $2 == "no option" ]] && [[ $1 == M10* || $1 == "VALSET only"* ]]
}

# run_case N RECEIVER TEXT MODE: one case in $scratch/case-N (its fake's
# log, tp5-send's standard error and status), then its verdict in
# $scratch/case-N/verdict: "pass" or the reasons it failed, a line each.
run_case() {
  local dir=$scratch/case-$1 rname=${2%%|*} fake=${2#*|} text=${3%%|*} output=${3#*|}
  local mname=${4%%|*} rest=${4#*|}
  local options=${rest%%|*} messages=${rest#*|}
  local other=$((3 - output)) wired=() status pid
  mkdir -p "$dir"
  [[ $mname == *--measure ]] && wired=(--wired "$output")
  # shellcheck disable=SC2086
  python3 "$here/fake_receiver.py" --mode ack --quiet --log-keys --log "$dir/log" $fake \
    "${wired[@]}" >"$dir/pty" &
  pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    [ -s "$dir/pty" ] && [ -e "$dir/log" ] && break
    sleep 0.05
  done
  # shellcheck disable=SC2086
  timeout 30 "${emulator[@]}" "$send" --port="$(head -n 1 "$dir/pty")" --every-second \
    --count="$messages" $options $text 2>"$dir/err"
  status=$?
  # Without --ack the run may end before the fake has read its last message.
  for ((i = 0; i < 60; i++)); do
    [ "$status" != 0 ] || [ "$(grep -c "^pulse $output: " "$dir/log")" -gt "$messages" ] && break
    sleep 0.05
  done
  kill -TERM "$pid"
  wait "$pid"
  {
    local log=$dir/log lines
    lines=$(wc -l <"$dir/err")
    pulse() { grep "^pulse $1: " "$log" | sed -n "$2"; }
    keys() { grep "^keys $1: " "$log" | sed -n "$2"; }
    [ "$status" = 124 ] && echo "hung"
    if unconfirmed "$rname" "$mname"; then
      [ "$status" = 0 ] || echo "exit status $status: $(cat "$dir/err")"
      [ "$lines" = 0 ] || echo "said: $(cat "$dir/err")"
    elif expected_failure "$rname" "$output" "$mname"; then
      [ "$status" = 1 ] || echo "exit status $status, want 1"
      [ "$lines" = 1 ] || echo "not one line: $(cat "$dir/err")"
    elif [ "$status" != 0 ]; then
      echo "exit status $status: $(cat "$dir/err")"
    else
      # Every message taken: the fake logs the pulses after each.
      local taken
      taken=$(($(grep -c "^pulse $output: " "$log") - 1))
      [ "$taken" = "$messages" ] || echo "$taken messages taken, want $messages"
      [ "$(pulse "$output" '$p')" = "pulse $output: $asked" ] ||
        echo "output $output runs $(pulse "$output" '$p')"
      [[ $(keys "$output" '$p') == *" ENA=1 "* ]] || echo "output $output is off"
      if [[ $mname == *--measure ]]; then
        grep -q '^tp5-send: the pulse over the run: .* from where it belongs' "$dir/err" ||
          echo "no verdict: $(cat "$dir/err")"
        [ "$(grep -cv '^tp5-send: the pulse over the run: ' "$dir/err")" = 0 ] ||
          echo "said: $(cat "$dir/err")"
        # One TIM-TM2 poll a message, and none behind a CFG-TP5 that gives
        # way to VALSET.
        [ "$(grep -c ' B5620D030000' "$log")" = "$messages" ] ||
          echo "$(grep -c ' B5620D030000' "$log") TIM-TM2 polls for $messages messages"
      else
        [ "$lines" = 0 ] || echo "said: $(cat "$dir/err")"
      fi
    fi
    if grep -q "^pulse $other: " "$log"; then
      [ "$(pulse "$other" 1p)" = "$(pulse "$other" '$p')" ] ||
        echo "output $other went from $(pulse "$other" 1p) to $(pulse "$other" '$p')"
      [ "$(keys "$other" 1p)" = "$(keys "$other" '$p')" ] ||
        echo "output $other's keys went from $(keys "$other" 1p) to $(keys "$other" '$p')"
    fi
  } >"$dir/verdict"
  [ -s "$dir/verdict" ] || echo pass >"$dir/verdict"
}

# Runs the cases in batches of $parallel; each takes a few seconds of
# waiting for the receiver's answers and the next second.
parallel=${TP5_MATRIX_PARALLEL:-12}
[ -n "${emulator[*]}" ] && parallel=4
n=0
names=()
for r in "${receivers[@]}"; do
  for t in "${texts[@]}"; do
    for m in "${modes[@]}"; do
      n=$((n + 1))
      names[n]="${r%%|*} / ${t%%|*} / ${m%%|*}"
      run_case "$n" "$r" "$t" "$m" &
      if ((n % parallel == 0)); then wait; fi
    done
  done
done
wait

for ((i = 1; i <= n; i++)); do
  verdict=$(cat "$scratch/case-$i/verdict")
  if [ "$verdict" = pass ]; then pass; else fail "${names[i]}: ${verdict//$'\n'/; }"; fi
done
finish
