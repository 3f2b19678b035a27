#!/usr/bin/env bash
# The real program without a display: with DISPLAY and WAYLAND_DISPLAY unset, and with DISPLAY
# naming a server that does not exist, pelko64 prints one line (no display found, pelko64-run
# runs images without one) and exits with status 1, whatever Qt would have said.
# Usage: no_display.sh PELKO64 ROM WORKDIR
set -euo pipefail
program=$1 rom=$2 work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work"
# A display number no server listens on: the first free one from 900 on, far from the numbers
# the other tests' servers take (xvfb-run -a from 99, the fullscreen test from 70), so that no
# server started meanwhile by a test running beside this one can answer on it.
free=900
while [ -e "/tmp/.X11-unix/X$free" ] || [ -e "/tmp/.X$free-lock" ]; do free=$((free + 1)); done
for display in "" ":$free"; do
  status=0
  env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" "$program" "$rom" \
    >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 1 ] || fail "DISPLAY='$display': exit status $status, not 1 ($(cat "$work/err"))"
  [ "$(wc -l <"$work/err")" = 1 ] || fail "DISPLAY='$display': not one line: $(cat "$work/err")"
  grep -q '^pelko64: no display found' "$work/err" || fail "DISPLAY='$display': $(cat "$work/err")"
  grep -q 'pelko64-run runs images without one' "$work/err" ||
    fail "DISPLAY='$display': the line does not name pelko64-run"
  [ ! -s "$work/out" ] || fail "DISPLAY='$display': printed on stdout: $(cat "$work/out")"
done
echo "PASS: no display, one line, exit 1"
