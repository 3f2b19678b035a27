#!/usr/bin/env bash
# The keyboard path through the real program on an X server: Alt+F, L opens "Load Rom Image...",
# a typed path and Enter load the image (caption "Pelko64 0.1 - " + title), F5 and Enter start
# it, the demo's bars appear in the window, Esc ends the program.
# Usage: keyboard.sh PELKO64 ROM WORKDIR    (exit 77: skipped, no X server or no xdotool)
set -euo pipefail
program=$1
rom=$2
work=$3
. "$(dirname "$0")/xsession.sh"
start_program
load_and_start_demo

# The demo's eight bars in the panel: sampled across its middle, each a colour of the demo's
# palette and, left to right, the palette's consecutive colours.
palette=(f8f8f8 f8f800 00f8f8 00f800 f800f8 f80000 0000f8 000000)
pattern=no
for _ in $(seq 50); do
  sleep 0.2
  eval "$(xdotool getwindowgeometry --shell "$main")"
  import -window root "$work/keyboard-after-start.png"
  indices=()
  for b in $(seq 0 7); do
    x=$((X + 40 * b + 20))
    y=$((Y + HEIGHT / 2))
    hex=$(convert "$work/keyboard-after-start.png" -depth 8 -crop "1x1+$x+$y" -format '%[hex:p{0,0}]' info: |
      tr 'A-F' 'a-f' | cut -c1-6)
    index=-1
    for i in "${!palette[@]}"; do
      a=${palette[$i]}
      ok=1
      for c in 0 2 4; do
        d=$((16#${hex:$c:2} - 16#${a:$c:2}))
        [ "${d#-}" -le 8 ] || ok=0
      done
      [ "$ok" = 1 ] && index=$i
    done
    indices+=("$index")
  done
  pattern=yes
  for b in $(seq 1 7); do
    [ "${indices[0]}" -ge 0 ] && [ "${indices[$b]}" = $(((indices[0] + b) % 8)) ] || pattern=no
  done
  [ "$pattern" = yes ] && break
done
[ "$pattern" = yes ] || fail "no bars in the window (colours ${indices[*]})"
[ "$WIDTH" = 320 ] && [ "$X" = 400 ] && [ "$Y" = 100 ] || fail "window at $X,$Y ${WIDTH}x$HEIGHT"

end_with_escape
echo "PASS: keyboard path, picture, Esc"
