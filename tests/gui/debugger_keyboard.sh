#!/usr/bin/env bash
# The debugger mode's keyboard path through the real program on an X server: pelko64 --debugger,
# Alt+F, L and a typed path load the demo, F5 and Enter start it, F4 pauses, and Alt+O, D opens
# the window "Debugger" at 0, 0, showing the held processor; then Esc ends the program.
# Usage: debugger_keyboard.sh PELKO64 ROM WORKDIR    (exit 77: skipped, no X server or no xdotool)
set -euo pipefail
program=$1
rom=$2
work=$3
. "$(dirname "$0")/xsession.sh"
start_program --debugger
load_and_start_demo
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

end_with_escape
echo "PASS: debugger mode keyboard path, window Debugger at 0,0"
