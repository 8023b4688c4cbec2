#!/usr/bin/env bash
# Makes the README's figure again from the built tp5-send and compares it
# with the committed pulse.svg, so that a change in the delays or in the
# drawing shows here.
#   pulse_figure.sh PYTHON TP5-SEND SOURCE-DIR
# TP5_EMULATOR, when set, runs tp5-send (qemu, wine).
set -u
source "$(dirname "$0")/lib.sh"
python=$1
send=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
source_dir=$3
read -r -a emulator <<<"${TP5_EMULATOR:-}"

if [ "${emulator[0]:-}" = wine ]; then warm_up_wine "${emulator[@]}" "$send" --version; fi

if "$python" "$source_dir/tools/pulse-figure" "$send" "$scratch/pulse.svg" >"$scratch/checks" 2>&1; then
  pass
  if cmp -s "$scratch/pulse.svg" "$source_dir/pulse.svg"; then
    pass
  else
    fail "the figure differs from pulse.svg (make it again with tools/pulse-figure TP5-SEND pulse.svg):"
    diff "$source_dir/pulse.svg" "$scratch/pulse.svg" | head -n 20
  fi
else
  fail "tools/pulse-figure failed"
fi
cat "$scratch/checks"
summary
