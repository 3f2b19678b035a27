#!/usr/bin/env bash
# Fullscreen and back under a window manager, on the real program: on an X server of its own
# (Xvfb) with openbox managing the windows, the demo is loaded and started from the keyboard, F1
# makes the window fill the screen and F1 again gives it back where and as it was: the same
# position and size of its client area as before (a window manager's frame is not measurable in
# fullscreen, so it is not counted into the size).
# Usage: fullscreen_wm.sh PELKO64 ROM WORKDIR    (exit 77: skipped, no Xvfb, openbox or xdotool)
set -euo pipefail
program=$1
rom=$2
work=$3
for tool in Xvfb openbox xdotool convert; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
mkdir -p "$work"
# A display of its own: the first free number from 70 on.
n=70
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
export DISPLAY=":$n"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
sleep 1
. "$(dirname "$0")/xsession.sh"
trap cleanup EXIT
start_program
trap cleanup EXIT
load_and_start_demo

geometry() {
  eval "$(xdotool getwindowgeometry --shell "$main")"
  echo "$X,$Y ${WIDTH}x$HEIGHT"
}
# The window as Start placed it, once it stays put.
before=$(geometry)
for _ in $(seq 30); do
  sleep 0.2
  now=$(geometry)
  [ "$now" = "$before" ] && break
  before=$now
done
echo "windowed: $before"
xdotool windowfocus --sync "$main"
# Waits up to 5 s for the window's geometry to read $1; fails (status 1) when it never does.
geometry_becomes() {
  for _ in $(seq 50); do
    [ "$(geometry)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
press F1
geometry_becomes "0,0 1280x1024" || fail "F1 did not fill the screen: $(geometry)"
import -window root "$work/fullscreen.png"
press F1
back=yes
geometry_becomes "$before" || back=no
import -window root "$work/back.png"
[ "$back" = yes ] || fail "back from fullscreen at $(geometry), not $before"
end_with_escape
echo "PASS: fullscreen and back to $before under a window manager"
