#!/usr/bin/env bash
# Installs what is missing, builds Pelko64 and opens the desktop program on the demo cartridge.
# Without a display it runs the demo through the headless runner instead, writing its last frame
# to build/demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
# The same build with or without a display, so that the package and install steps work after it.
cmake --build build -j "$(nproc)" --target pelko64 pelko64-run pelko64-roms
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/pelko64 build/roms/demo.z64
fi
echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the demo without a window."
./build/pelko64-run --frames 20 --screenshot build/demo.png build/roms/demo.z64
echo "The demo ran for 20 frames; its last frame is in $(pwd)/build/demo.png"
