#!/usr/bin/env bash
# Builds an optimised runner (link-time and profile-guided optimisation, trained on the
# benchmark cartridge) and runs the benchmark cartridge: prints instructions, seconds and mips.
# Usage: scripts/bench.sh [INSTRUCTIONS]   (default 500000000)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-500000000}
bash scripts/install-deps.sh
jobs=$(nproc)
dir=build-bench
profile="$(pwd)/$dir/pgo"
rm -rf "$profile"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_TESTS=ON \
  -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON -DPELKO_PGO=generate -DPELKO_PGO_DIR="$profile" >/dev/null
cmake --build "$dir" -j "$jobs" --target pelko64-run pelko64-roms >/dev/null
"./$dir/pelko64-run" --instructions 50000000 "$dir/roms/bench.z64" 2>/dev/null
cmake -S . -B "$dir" -DPELKO_PGO=use >/dev/null
cmake --build "$dir" -j "$jobs" --target pelko64-run >/dev/null
"./$dir/pelko64-run" --benchmark --instructions "$count" "$dir/roms/bench.z64" 2>/dev/null
