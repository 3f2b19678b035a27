#!/usr/bin/env bash
# Save and load in new processes: a run stopped at a count, saved with --save-state, loaded with
# --load-state in another process and run on to the end count gives the --regs, --mem and
# --rdram output (and the screenshot, where there is a picture) of a run that went to the end
# count without a stop. Every row is run for every pair of engines: saved under one, loaded under
# the same or the other. Each row also checks that the stop is the situation it is named after.
#   state_roundtrip.sh RUNNER ROM_DIR WORK_DIR ENGINE...
set -euo pipefail
runner=$1
roms=$2
work=$3
shift 3
engines=("$@")
mkdir -p "$work"
rm -f "$work"/rt-*

# NAME|ROM|STOP|END|MEM ADDR COUNT|lines the stopped run's output must hold (grep -E, comma-separated)
rows=(
  'count_1|statetest|1|2300000|80000200 1|^pc A4000044$'
  # the frame tick of count 625000 raises VI: before it, at it, after it
  'count_624999|statetest|624999|2300000|A4300008 1|^\$A4300008: 00000000$'
  'count_625000|statetest|625000|2300000|A4300008 1|^\$A4300008: 00000008$'
  'count_625001|statetest|625001|2300000|A4300008 1|^\$A4300008: 00000008$'
  # between two of the 64 transfers: PROGRESS between 1 and 63
  'inside_dma|statetest|500|2300000|80000200 1|^\$80000200: 000000(0[1-9A-F]|[1-3][0-9A-F])$'
  # MI_INTR holds VI and Cause IP2 is set; Status has IM2 and FR but not IE
  'vi_raised_not_taken|statetest|700000|2300000|80000200 5|^cop0 12 34000400$,^cop0 13 00000400$,^\$80000204: 00000000$'
  'fr_1|statetest|900001|2300000|80000208 1|^cop0 12 34000400$,^\$80000208: 00000002$'
  'fr_0|statetest|1300000|2300000|80000208 1|^cop0 12 30000401$,^\$80000208: 00000003$'
  'demo_picture|demo|999999|2000000|80000200 3|^\$80000208: 0000000[1-9]$'
)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for row in "${rows[@]}"; do
  IFS='|' read -r name rom stop end mem expect <<<"$row"
  image="$roms/$rom.z64"
  read -r -a memArgs <<<"--mem $mem"
  shot=()
  [ "$rom" = demo ] && shot=(--screenshot)
  for saveEngine in "${engines[@]}"; do
    # The uninterrupted run, under the engine that saves.
    ref="$work/rt-$name-$saveEngine"
    "$runner" -q --engine "$saveEngine" --instructions "$end" --regs "${memArgs[@]}" \
      --rdram "$ref.rdram" ${shot[@]+"${shot[@]}" "$ref.png"} "$image" >"$ref.out" 2>/dev/null
    state="$work/rt-$name-$saveEngine.p64s"
    "$runner" -q --engine "$saveEngine" --instructions "$stop" --regs "${memArgs[@]}" \
      --save-state "$state" "$image" >"$state.out" 2>/dev/null
    IFS=',' read -r -a expects <<<"$expect"
    for e in "${expects[@]}"; do
      grep -Eq "$e" "$state.out" || fail "$name: the stop at $stop is not what the row names:" \
        "no line matching '$e' in $(grep -E '^(pc|cop0 1[23]|\$)' "$state.out" | tr '\n' ' ')"
    done
    # A stop falls between two steps: where the count lands inside a branch's step, after its
    # delay slot. The count_ rows are about the count itself and must stop exactly there.
    if [[ $name == count_* ]]; then
      grep -q "^count $stop\$" "$state.out" || fail "$name: the stop is not at count $stop"
    else
      grep -Eq "^count ($stop|$((stop + 1)))\$" "$state.out" || fail "$name: no stop at $stop"
    fi
    for loadEngine in "${engines[@]}"; do
      got="$work/rt-$name-$saveEngine-$loadEngine"
      if ! "$runner" -q --engine "$loadEngine" --load-state "$state" --instructions "$end" --regs \
        "${memArgs[@]}" --rdram "$got.rdram" ${shot[@]+"${shot[@]}" "$got.png"} "$image" \
        >"$got.out" 2>"$got.err"; then
        fail "$name ($saveEngine then $loadEngine): the loading run failed: $(cat "$got.err")"
        continue
      fi
      cmp -s "$ref.out" "$got.out" ||
        fail "$name ($saveEngine then $loadEngine): --regs/--mem differ:" \
          "$(diff "$ref.out" "$got.out" | head -5 | tr '\n' ' ')"
      cmp -s "$ref.rdram" "$got.rdram" || fail "$name ($saveEngine then $loadEngine): --rdram differs"
      if [ ${#shot[@]} -gt 0 ]; then
        cmp -s "$ref.png" "$got.png" ||
          fail "$name ($saveEngine then $loadEngine): the screenshot differs"
      fi
    done
  done
  # Both engines' uninterrupted runs agree too, or the comparison above proves little.
  if [ ${#engines[@]} -gt 1 ]; then
    cmp -s "$work/rt-$name-${engines[0]}.out" "$work/rt-$name-${engines[1]}.out" ||
      fail "$name: the engines' uninterrupted runs differ"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "all ${#rows[@]} rows passed for engines ${engines[*]}"
