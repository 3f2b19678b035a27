#!/usr/bin/env bash
# Limits after --load-state: --frames and --instructions keep counting from power-on, and a limit
# the loaded state has already reached stops the run before its first step (the count stays the
# state's, the stop names the limit); a limit beyond it stops where an uninterrupted run with the
# same limit stops. The state is the demo's after 5 frame ticks; every row under every engine.
#   state_limits.sh RUNNER ROM_DIR WORK_DIR ENGINE...
set -euo pipefail
runner=$1
roms=$2
work=$3
shift 3
engines=("$@")
mkdir -p "$work"
rm -f "$work"/lim-*
image="$roms/demo.z64"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
count_of() { sed -n 's/^count \([0-9]*\)$/\1/p' "$1"; }
stop_of() { sed -n 's/^stopped: //p' "$1"; }

for engine in "${engines[@]}"; do
  state="$work/lim-$engine.p64s"
  "$runner" --engine "$engine" --frames 5 --regs --save-state "$state" "$image" \
    >"$state.out" 2>&1
  saved=$(count_of "$state.out")
  [ -n "$saved" ] || { fail "$engine: the saving run printed no count"; continue; }

  # OPTION VALUE|reached (the state is at or past the limit) or beyond
  rows=(
    "--frames 3|reached"
    "--frames 5|reached"
    "--frames 6|beyond"
    "--instructions 1000|reached"
    "--instructions $saved|reached"
    "--instructions $((saved + 1000))|beyond"
  )
  for row in "${rows[@]}"; do
    IFS='|' read -r limit kind <<<"$row"
    read -r -a limitArgs <<<"$limit"
    out="$work/lim-$engine-${limitArgs[0]#--}-${limitArgs[1]}.out"
    "$runner" --engine "$engine" --load-state "$state" "${limitArgs[@]}" --regs "$image" \
      >"$out" 2>&1 || fail "$engine $limit: the run failed: $(tail -n 1 "$out")"
    want_stop="frame limit"
    [ "${limitArgs[0]}" = --instructions ] && want_stop="instruction limit"
    [ "$(stop_of "$out")" = "$want_stop" ] ||
      fail "$engine $limit: stopped '$(stop_of "$out")', not '$want_stop'"
    if [ "$kind" = reached ]; then
      want=$saved
    else
      ref="$out.uninterrupted"
      "$runner" --engine "$engine" "${limitArgs[@]}" --regs "$image" >"$ref" 2>&1
      want=$(count_of "$ref")
    fi
    [ "$(count_of "$out")" = "$want" ] ||
      fail "$engine $limit after the state of count $saved: count $(count_of "$out"), not $want"
  done
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "limits after --load-state: all rows pass"
