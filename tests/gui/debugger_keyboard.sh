#!/usr/bin/env bash
# The debugger mode's keyboard path through the real program on an X server: pelko64 --debugger,
# Alt+F, L and a typed path load the demo, F5 and Enter start it, F4 pauses, and Alt+O, D opens
# the window "Debugger" at 0, 0, showing the held processor; then Esc ends the program.
# Usage: debugger_keyboard.sh PELKO64 ROM WORKDIR    (exit 77: skipped, no X server or no xdotool)
set -euo pipefail
program=$1
rom=$2
work=$3
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: skipped"; exit 77; }
command -v xdotool >/dev/null && command -v convert >/dev/null || { echo "no xdotool: skipped"; exit 77; }
mkdir -p "$work"

"$program" --debugger >"$work/keyboard.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

fail() { echo "FAIL: $*"; cat "$work/keyboard.log"; exit 1; }
# Waits until a visible window whose name matches the pattern exists; prints its id.
window() {
  for _ in $(seq 100); do
    if id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
press() { xdotool key --clearmodifiers "$@"; sleep 0.3; }

main=$(window '^Pelko64 0\.1$') || fail "the main window did not open"
xdotool windowfocus --sync "$main"
press alt+f
press l
window '^Load Rom Image\.\.\.$' >/dev/null || fail "Alt+F, L did not open the open dialog"
xdotool type --delay 10 "$rom"
press Return
window '^Pelko64 0\.1 - PELKO64 COLOUR BARS$' >/dev/null || fail "the image was not loaded"
press F5
window '^Pelko64$' >/dev/null || fail "F5 did not show the start message"
press Return
sleep 1
xdotool windowfocus --sync "$main"
press F4
press alt+o
press d
debugger=$(window '^Debugger$') || fail "Alt+O, D did not open the debugger window"
eval "$(xdotool getwindowgeometry --shell "$debugger")"
[ "$X" = 0 ] && [ "$Y" = 0 ] || fail "the debugger window is at $X,$Y"
import -window "$debugger" "$work/debugger-window.png"
import -window root "$work/debugger-screen.png"

xdotool windowfocus --sync "$main"
press Escape
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "Esc did not end the program"
wait "$pid" || fail "the program ended with status $?"
trap - EXIT
echo "PASS: debugger mode keyboard path, window Debugger at 0,0"
