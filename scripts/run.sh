#!/usr/bin/env bash
# Installs what is missing, builds Pelko64 and runs the demo cartridge through the headless
# runner, writing its last frame to build/demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target pelko64-run pelko64-roms
./build/pelko64-run --frames 20 --screenshot build/demo.png build/roms/demo.z64
echo "The demo ran for 20 frames; its last frame is in $(pwd)/build/demo.png"
