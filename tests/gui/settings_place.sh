#!/usr/bin/env bash
# Where the real program keeps its setting. A copy of pelko64 in a directory it can write, as
# /usr/bin is to root, loads the demo from the command line: installed (no build tree around
# it) the directory of the image goes to $HOME/.config/Pelko64/Pelko64.ini and nothing is
# written beside the program; in a build tree (CMakeCache.txt beside it) the file is beside it.
# Usage: settings_place.sh PELKO64 ROM WORKDIR
set -euo pipefail
program=$1 rom=$2 work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
for kind in installed build-tree; do
  bin=$work/$kind/bin home=$work/$kind/home
  mkdir -p "$bin" "$home"
  cp "$program" "$bin/pelko64"
  [ "$kind" = build-tree ] && : >"$bin/CMakeCache.txt"
  beside=$bin/Pelko64.ini config=$home/.config/Pelko64/Pelko64.ini
  env -u XDG_CONFIG_HOME HOME="$home" QT_QPA_PLATFORM=offscreen "$bin/pelko64" "$rom" \
    >"$work/$kind/log" 2>&1 &
  pid=$!
  # The load writes the setting before it reads the image; then the program waits for its
  # start message to be answered.
  for _ in $(seq 200); do
    [ -e "$beside" ] || [ -e "$config" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ "$kind" = installed ]; then
    [ ! -e "$beside" ] || fail "installed: wrote $beside"
    expected=$config
  else
    [ ! -e "$config" ] || fail "build tree: wrote $config"
    expected=$beside
  fi
  [ -e "$expected" ] || fail "$kind: no $expected ($(cat "$work/$kind/log"))"
  grep -qx "RomDir=$(dirname "$rom")/" "$expected" || fail "$kind: $(cat "$expected")"
done
echo "PASS: installed program in ~/.config, build tree beside the program"
