# xsession.sh: what the keyboard tests share, sourced by them with `program`, `rom` and `work`
# set: the skip rules, the program started with the arguments given to start_program, and the
# steps to find windows, press keys, load the ROM from the keyboard, start it and end the program.

[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: skipped"; exit 77; }
command -v xdotool >/dev/null && command -v convert >/dev/null || { echo "no xdotool: skipped"; exit 77; }
mkdir -p "$work"

start_program() {
  "$program" "$@" >"$work/keyboard.log" 2>&1 &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true' EXIT
}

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

# Alt+F, L opens "Load Rom Image...", the ROM's path typed and Enter load it, F5 shows the start
# message and Enter starts the demo. Sets `main` to the main window.
load_and_start_demo() {
  main=$(window '^Pelko64 0\.1$') || fail "the main window did not open"
  xdotool windowfocus --sync "$main"
  press alt+f
  press l
  dialog=$(window '^Load Rom Image\.\.\.$') || fail "Alt+F, L did not open the open dialog"
  # A window manager gives the new dialog the focus in its own time.
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  xdotool type --delay 10 "$rom"
  press Return
  if ! window '^Pelko64 0\.1 - PELKO64 COLOUR BARS$' >/dev/null; then
    import -window root "$work/not-loaded.png"
    fail "the image was not loaded (the screen: $work/not-loaded.png)"
  fi
  press F5
  window '^Pelko64$' >/dev/null || fail "F5 did not show the start message"
  press Return
}

# Esc in the main window ends the program, which exits with 0.
end_with_escape() {
  xdotool windowfocus --sync "$main"
  press Escape
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "Esc did not end the program"
  wait "$pid" || fail "the program ended with status $?"
  trap - EXIT
}
