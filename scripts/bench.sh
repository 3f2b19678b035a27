#!/usr/bin/env bash
# Builds the optimised runner (Release, with link-time optimisation) and runs the benchmark
# cartridge under both engines: prints each engine's instructions, seconds and mips, then the
# recompiler's rate over the interpreter's.
# Usage: scripts/bench.sh [INSTRUCTIONS] [ROUNDS] [ROM]
#   (default 500000000 instructions, 1 round, ROM bench; ROM names one of our cartridges in
#   roms/, such as demo or cputest)
# With several rounds the engines alternate and the medians are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-500000000}
rounds=${2:-1}
name=${3:-bench}
if [[ ! $name =~ ^[a-z0-9_]+$ || ! -f roms/$name.S ]]; then
  echo "bench.sh: no cartridge roms/$name.S" >&2
  exit 2
fi
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_GUI=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target pelko64-run pelko64-roms >/dev/null
rom=build-bench/roms/$name.z64

engines=(interpreter)
if ./build-bench/pelko64-run --engine recompiler --instructions 1 -q "$rom" 2>/dev/null; then
  engines+=(recompiler)
fi
declare -A rates
for ((r = 1; r <= rounds; r++)); do
  for engine in "${engines[@]}"; do
    out=$(./build-bench/pelko64-run --engine "$engine" --benchmark --instructions "$count" "$rom" \
          2>/dev/null)
    if [ "$rounds" -eq 1 ]; then echo "$out"; fi
    rates[$engine]+="$(awk '/^mips /{print $2}' <<<"$out") "
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
for engine in "${engines[@]}"; do
  echo "$engine mips $(median "${rates[$engine]}")"
done
if [ ${#engines[@]} -eq 2 ]; then
  awk -v i="$(median "${rates[interpreter]}")" -v r="$(median "${rates[recompiler]}")" \
    'BEGIN { printf "ratio %.2f\n", r / i }'
fi
