#!/usr/bin/env bash
# Reverse execution with a real GDB: gdb-multiarch in batch mode on our revtest cartridge
# (roms/revtest.S), given its linked ELF with --symbols and no settings of its own, so that it
# stops at the program's labels. Stepping back and forth, continuing back to a breakpoint and to
# where a watched word last changed, and the history's beginning, with the default history and
# with one so small that its beginning has moved.
# Usage: reverse_session.sh RUNNER ROM ELF WORKDIR
set -euo pipefail
runner=$1 rom=$2 elf=$3 work=$4
. "$(dirname "$0")/gdb_client.sh"
# The register lines of a section (GDB's warnings about frames in between left out).
registers() { section "$1" | grep -E '^( R[0-9]+ | +[0-9a-f]{8} |f[0-9]+: |pc: |t0: )'; }
same() {  # same SECTION SECTION: the same registers
  [ -n "$(registers "$1")" ] || fail "no registers after @$1"
  [ "$(registers "$1")" = "$(registers "$2")" ] ||
    fail "@$1 and @$2 differ: $(diff <(registers "$1") <(registers "$2") | tr '\n' ' ')"
}
gdb_batch() {
  timeout 150 gdb-multiarch -nx -batch -ex "set confirm off" -ex "target remote 127.0.0.1:$port" \
    "$@" >"$gdbout" 2>&1 || fail "gdb-multiarch failed"
}
regs=(-ex "info registers" -ex "info registers f0 f1 f2" -ex "info registers pc")

start_server --gdb 0 --symbols "$elf" --instructions 400000000
gdb_batch \
  -ex "break *first" -ex "break *done" -ex "continue" \
  -ex "echo @first\n" "${regs[@]}" \
  -ex "continue" \
  -ex "echo @done\n" -ex "info registers pc t0" \
  -ex "reverse-continue" \
  -ex "echo @first-again\n" "${regs[@]}" \
  -ex "delete" -ex "break *mark" -ex "continue" -ex "delete" \
  -ex "echo @before\n" "${regs[@]}" \
  -ex "stepi" -ex "stepi" -ex "stepi" -ex "stepi" -ex "stepi" \
  -ex "echo @forward\n" "${regs[@]}" \
  -ex "reverse-stepi" -ex "stepi" \
  -ex "echo @back-and-forth\n" "${regs[@]}" \
  -ex "reverse-stepi" -ex "reverse-stepi" -ex "reverse-stepi" -ex "reverse-stepi" \
  -ex "reverse-stepi" \
  -ex "echo @back\n" "${regs[@]}" \
  -ex "break *done" -ex "continue" -ex "delete" \
  -ex "watch *(int*)0x80000200" -ex "reverse-continue" \
  -ex "echo @watched\n" -ex "info registers pc t0" -ex "x/1xw 0x80000200" \
  -ex "delete" -ex "reverse-continue" \
  -ex "echo @beginning\n" -ex "info registers pc" \
  -ex "kill"
wait "$runner_pid" || fail "the runner exited with $?"

grep -q '^Reading symbols from target:.*revtest\.elf' "$gdbout" || fail "GDB did not read the ELF"
expect before '^pc: +0x8000043c'
expect forward '^pc: +0x8000042[0-9a-f]'
# stepi then reverse-stepi, and reverse-stepi then stepi, come back to the same registers.
same forward back-and-forth
same before back
same first first-again
expect first '^pc: +0x80000418'
expect done '^pc: +0x80000448'
expect done '^t0: +0x100000'
# The last change of the watched word: the store at `mark` in the last round, seen from before it.
grep -Eq 'Old value = 1048576' "$gdbout" || fail "the watchpoint did not see the value at done"
grep -Eq 'New value = 983040' "$gdbout" || fail "the watchpoint did not see the value before"
expect watched '^pc: +0x8000043c'
expect watched '^t0: +0x100000'
expect watched '0x80000200:[[:space:]]+0x000f0000'
grep -q 'No more reverse-execution history' "$gdbout" || fail "no message at the beginning"
expect beginning '^pc: +0xa4000040'

# A history too small for the whole run: its beginning has moved into the loop.
start_server --gdb 0 --symbols "$elf" --instructions 400000000 --gdb-history 14
gdb_batch \
  -ex "break *done" -ex "continue" -ex "delete" -ex "reverse-continue" \
  -ex "echo @moved\n" -ex "info registers pc t0" \
  -ex "reverse-stepi" \
  -ex "echo @still\n" -ex "info registers pc t0" \
  -ex "kill"
wait "$runner_pid" || fail "the runner exited with $?"
trap - EXIT
[ "$(grep -c 'No more reverse-execution history' "$gdbout")" = 2 ] || fail "no message at the moved beginning"
expect moved '^pc: +0x800004[0-4][0-9a-f]'
section moved | grep -Eq '^t0: +0x0$' && fail "the history still begins at the start"
same moved still
echo "reverse session passed"
