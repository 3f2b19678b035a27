#!/usr/bin/env bash
# Host instructions per guest instruction of the recompiler on our cartridges, counted by
# callgrind: (Ir(25M) - Ir(5M)) / 20M, where Ir(N) is the runner's whole instruction count for a
# run of N guest instructions, so start-up, translation and the first passes cancel out.
# Usage: scripts/callgrind.sh [BUILD_DIR] [ROM...]   (default build, bench demo copy call fpu)
# ENGINE=interpreter measures the interpreter instead (the reference the recompiler is held to).
# Needs valgrind and a built pelko64-run and pelko64-roms in BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
roms=("$@")
engine=${ENGINE:-recompiler}
if [[ $engine != recompiler && $engine != interpreter ]]; then
  echo "callgrind.sh: ENGINE is recompiler or interpreter, not $engine" >&2
  exit 2
fi
if [ ${#roms[@]} -eq 0 ]; then roms=(bench demo copy call fpu); fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ir() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "./$build/pelko64-run" -q \
    --engine "$engine" --instructions "$2" "$build/roms/$1.z64" >/dev/null 2>&1
  awk '/^summary:/ {print $2}' "$work/out"
}
for name in "${roms[@]}"; do
  if [[ ! $name =~ ^[a-z0-9_]+$ || ! -f $build/roms/$name.z64 ]]; then
    echo "callgrind.sh: no cartridge $build/roms/$name.z64" >&2
    exit 2
  fi
  short=$(ir "$name" 5000000)
  long=$(ir "$name" 25000000)
  awk -v n="$name" -v a="$short" -v b="$long" 'BEGIN { printf "%-6s %.3f\n", n, (b - a) / 20e6 }'
done
