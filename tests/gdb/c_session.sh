#!/usr/bin/env bash
# A C programmer's GDB session, forwards and backwards, with a real gdb-multiarch on a C program
# built with -g (tests/gdb/walk.c): break FILE:LINE, print of locals, globals, struct fields and
# strings, info locals, step into a function, info frame in a leaf and in a function that saves
# ra, finish with the value returned, until, next, a conditional breakpoint and a backtrace
# through the recursion, display, watch a global and reverse-continue to its last change,
# reverse-step into a function, reverse-finish, reverse-next. LEVEL is the optimisation level
# the program was built at (O0 or O2): at -O2 gcc keeps fewer locals and orders a line's code
# differently, which the few level-dependent expectations below say.
# Usage: c_session.sh RUNNER ROM ELF SOURCE LEVEL WORKDIR
set -euo pipefail
runner=$1 rom=$2 elf=$3 source=$4 level=$5 work=$6
. "$(dirname "$0")/gdb_client.sh"

# The line of the program that holds TEXT (exactly one).
line_of() {
  local n
  n=$(grep -nF -- "$1" "$source" | cut -d: -f1)
  [ "$(wc -w <<<"$n")" = 1 ] || fail "not exactly one line of $source holds '$1'"
  echo "$n"
}
file=$(basename "$source")
# GDB names the file as it was compiled (with its folder, at most).
f="([^ ]*/)?${file//./\\.}"
loop=$(line_of 'bump(i);')
call_distance=$(line_of 'int d = distance2(&origin);')
call_depth=$(line_of 'int levels = depth(6);')
assign=$(line_of 'counter = d + levels + length(greeting);')
ret=$(line_of 'return total + counter;')
in_bump=$(line_of 'counter += by;')
in_square=$(line_of 'return v * v;')
first_square=$(line_of 'int dx = square(p->x);')
second_square=$(line_of 'int dy = square(p->y);')
in_depth=$(line_of 'if (n == 0) return 0;')
recurse=$(line_of 'int below = depth(n - 1);')
in_length=$(line_of 'while (s[n] != 0) n++;')

# steps NAME COMMAND ...: each command's output comes after a line "@NAME".
commands=()
steps() {
  while [ $# -gt 0 ]; do
    commands+=(-ex "echo @$1\\n" -ex "$2")
    shift 2
  done
}
steps \
  break-line "break $file:$loop" \
  at-loop "continue" \
  locals "info locals" \
  global "print counter" \
  struct "print origin" \
  field "print origin.y" \
  string-field "print origin.name" \
  string "print greeting" \
  delete "delete" \
  step-in "step" \
  leaf-frame "info frame" \
  finish-void "finish" \
  until "until $call_distance" \
  step-distance "step" \
  step-square "step" \
  square-frame "info frame" \
  square-sp "print/x \$sp" \
  finish-value "finish" \
  next "next" \
  saves-ra-frame "info frame" \
  conditional "break depth if n == 2" \
  at-depth "continue" \
  backtrace "backtrace" \
  up "up" \
  depth-frame "info frame" \
  finish-depth "finish" \
  delete "delete" \
  break-return "break $file:$ret" \
  at-return "continue" \
  display "display total" \
  counter "print counter" \
  watch "watch counter" \
  reverse-watch "reverse-continue"
if [ "$level" = O0 ]; then
  # At -O0 the store of line $assign holds a line entry of its own: step back to it first.
  steps reverse-line "reverse-next"
fi
steps \
  reverse-step "reverse-step" \
  reverse-finish "reverse-finish" \
  reverse-next "reverse-next"
if [ "$level" = O0 ]; then
  # At -O0 line $assign has one more line entry (the sum before the call's argument).
  steps reverse-next-line "reverse-next"
fi
steps \
  reverse-next-again "reverse-next" \
  delete-watch "delete" \
  kill "kill"

start_server --gdb 0 --symbols "$elf"
timeout 150 gdb-multiarch -nx -batch -ex "set confirm off" -ex "set width 0" \
  -ex "target remote 127.0.0.1:$port" "${commands[@]}" >"$gdbout" 2>&1 ||
  fail "gdb-multiarch failed"
wait "$runner_pid" || fail "the runner exited with $?"
trap - EXIT

grep -q "^Reading symbols from target:.*$(basename "$elf")" "$gdbout" || fail "GDB did not read the ELF"
# Forwards: a breakpoint at a line, then the program's data as C.
expect at-loop "^Breakpoint 1(\\.1)?, main \\(\\) at $f:$loop\$"
expect locals '^total = 0$'
expect global '^\$1 = 0$'
expect struct '^\$2 = \{x = 3, y = 4, name = 0x8[0-9a-f]+ "origin"\}$'
expect field '^\$3 = 4$'
expect string-field '^\$4 = 0x8[0-9a-f]+ "origin"$'
expect string '^\$5 = "hello, debugger"$'
# Into bump, a leaf: no ra saved (at -O0 only its frame pointer).
expect step-in "^bump \\(by=0\\) at $f:$in_bump\$"
expect leaf-frame '^ pc = 0x8[0-9a-f]+ in bump \('"$f:$in_bump"'\); saved pc = 0x8[0-9a-f]+$'
section leaf-frame | grep -q 'ra at' && fail "bump's frame shows a saved ra"
# At -O0 the call's return address begins the next line.
expect finish-void "^main \\(\\) at $f:($loop|$((loop + 1)))\$"
expect until "^main \\(\\) at $f:$call_distance\$"
expect step-distance "^distance2 \\(p=0x8[0-9a-f]+ <origin>\\) at $f:$first_square\$"
expect step-square "^square \\(v=3\\) at $f:$in_square\$"
expect square-frame "^ pc = 0x8[0-9a-f]+ in square \\(${f}:$in_square\\)"
section square-frame | grep -q 'ra at' && fail "square's frame shows a saved ra"
if [ "$level" = O2 ]; then
  # No frame of its own: the frame's address is the stack pointer.
  sp=$(section square-sp | sed -n 's/^\$[0-9]* = \(0x[0-9a-f]*\)$/\1/p')
  [ -n "$sp" ] || fail "no stack pointer"
  expect square-frame "^Stack level 0, frame at $sp:\$"
fi
expect finish-value '^Value returned is \$[0-9]+ = 9$'
# finish lands after the call (at -O2 on the next line, whose code the call's slot begins).
expect finish-value "distance2 \\(p=0x8[0-9a-f]+ <origin>\\) at $f:($first_square|$second_square)\$"
expect next "^($second_square|$(line_of 'return dx + dy;'))	"
expect saves-ra-frame "^ pc = 0x8[0-9a-f]+ in distance2 \\(${f}:[0-9]+\\); saved pc = 0x8[0-9a-f]+$"
expect saves-ra-frame '^  .*ra at 0x803f[0-9a-f]{4}'
# The conditional breakpoint holds at the fifth call, four frames of depth deep.
expect at-depth "^Breakpoint 2, depth \\(n=2\\) at $f:$in_depth\$"
for k in 1 2 3 4; do
  expect backtrace "^#$k  0x8[0-9a-f]+ in depth \\(n=$((k + 2))\\) at $f:$recurse\$"
done
expect backtrace "^#0  depth \\(n=2\\) at $f:$in_depth\$"
expect backtrace "^#5  0x8[0-9a-f]+ in main \\(\\) at $f:$call_depth\$"
[ "$(section backtrace | grep -c '^#')" = 6 ] || fail "the backtrace is not six frames"
expect up "^#1  0x8[0-9a-f]+ in depth \\(n=3\\) at $f:$recurse\$"
expect depth-frame '^  .*ra at 0x803f[0-9a-f]{4}'
expect depth-frame '^ called by frame at 0x803f[0-9a-f]+, caller of frame at 0x803f'
expect finish-depth '^Value returned is \$[0-9]+ = 3$'
expect finish-depth "in depth \\(n=4\\) at $f:"
expect at-return "^Breakpoint 3, main \\(\\) at $f:$ret\$"
# counter = 0+1+2+3+4, then 3*3 + 4*4 + 6 + 15 (the length of "hello, debugger").
expect counter '^\$[0-9]+ = 46$'
expect watch '^Hardware watchpoint 4: counter$'
# Backwards: to the store of line $assign that gave counter its value.
expect reverse-watch '^Old value = 46$'
expect reverse-watch '^New value = 10$'
expect reverse-watch "^0x8[0-9a-f]+ in main \\(\\) at $f:$assign\$"
expect reverse-watch '^1: total = 10$'
expect reverse-step "^length \\(s=0x8[0-9a-f]+ <greeting> \"hello, debugger\"\\) at $f:"
expect reverse-finish "^0x8[0-9a-f]+ in main \\(\\) at $f:$assign\$"
expect reverse-next "^$assign	"
expect reverse-next '^1: total = 10$'
expect reverse-next-again "^$call_depth	"
echo "c_session ($level): all expectations held"
