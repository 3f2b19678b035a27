#!/usr/bin/env bash
# Builds the optimised runner (Release, with link-time optimisation) and runs the benchmark
# cartridge under both engines: prints each engine's instructions, seconds and mips, then the
# recompiler's rate over the interpreter's.
# Usage: scripts/bench.sh [INSTRUCTIONS] [ROUNDS] [ROM...]
#   (default 500000000 instructions, 1 round, ROM bench; each ROM names one of our cartridges in
#   roms/, such as demo, cputest or the loops copy, call and fpu; `loops` stands for bench, demo,
#   copy, call and fpu; or one of our C examples in sdk/examples/, such as cbench, which runs to
#   its end at _exit, INSTRUCTIONS its bound, and must pass its own check: exit code 0)
# With several rounds the engines alternate and the medians are printed; with several ROMs each
# line of medians starts with the ROM's name.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-500000000}
rounds=${2:-1}
names=("${@:3}")
if [ ${#names[@]} -eq 0 ]; then names=(bench); fi
if [ "${names[*]}" = loops ]; then names=(bench demo copy call fpu); fi
for name in "${names[@]}"; do
  if [[ ! $name =~ ^[a-z0-9_]+$ ]] || [[ ! -f roms/$name.S && ! -f sdk/examples/$name.c ]]; then
    echo "bench.sh: no cartridge roms/$name.S or sdk/examples/$name.c" >&2
    exit 2
  fi
done
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_GUI=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target pelko64-run pelko64-roms >/dev/null

engines=(interpreter)
if ./build-bench/pelko64-run --engine recompiler --instructions 1 -q \
     "build-bench/roms/${names[0]}.z64" 2>/dev/null; then
  engines+=(recompiler)
fi
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
label=""
for name in "${names[@]}"; do
  rom=build-bench/roms/$name.z64
  if [ ${#names[@]} -gt 1 ]; then label="$name "; fi
  declare -A rates=()
  limits=(--instructions "$count")
  if [ -f "sdk/examples/$name.c" ]; then
    limits+=(--symbols "build-bench/roms/$name.elf" --until _exit --exit-code)
  fi
  for ((r = 1; r <= rounds; r++)); do
    for engine in "${engines[@]}"; do
      out=$(./build-bench/pelko64-run --engine "$engine" --benchmark "${limits[@]}" "$rom" \
            2>/dev/null) || { echo "bench.sh: $name under the $engine: exit status $?" >&2; exit 1; }
      if [ "$rounds" -eq 1 ]; then echo "$out"; fi
      rates[$engine]+="$(awk '/^mips /{print $2}' <<<"$out") "
    done
  done
  for engine in "${engines[@]}"; do
    echo "$label$engine mips $(median "${rates[$engine]}")"
  done
  if [ ${#engines[@]} -eq 2 ]; then
    awk -v l="$label" -v i="$(median "${rates[interpreter]}")" -v r="$(median "${rates[recompiler]}")" \
      'BEGIN { printf "%sratio %.2f\n", l, r / i }'
  fi
done
