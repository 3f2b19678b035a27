#!/usr/bin/env bash
# Installs the Debian packages Pelko64 needs to build, run and test. Skips apt when all are there.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config
  libgtest-dev libpng-dev libxbyak-dev zlib1g-dev
  binutils-mips-linux-gnu gcc-mips-linux-gnu gdb-multiarch python3
  csmith libcsmith-dev qemu-user libc6-dev-mips-cross
  clang libclang-rt-14-dev
  libgl1 libglu1-mesa
  qt6-base-dev qt6-wayland libgl-dev libgl1-mesa-dri fonts-liberation
  xvfb xauth xdotool imagemagick openbox
  dpkg-dev file desktop-file-utils appstream groff-base
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
