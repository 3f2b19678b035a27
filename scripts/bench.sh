#!/usr/bin/env bash
# Builds the optimised runner (Release, with link-time optimisation) and runs the benchmark
# cartridge: prints instructions, seconds and mips.
# Usage: scripts/bench.sh [INSTRUCTIONS]   (default 500000000)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-500000000}
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_GUI=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target pelko64-run pelko64-roms >/dev/null
./build-bench/pelko64-run --benchmark --instructions "$count" build-bench/roms/bench.z64 2>/dev/null
