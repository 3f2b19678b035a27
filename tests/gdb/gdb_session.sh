#!/usr/bin/env bash
# A real GDB session against the runner's server: gdb-multiarch in batch mode on our gdbtest
# cartridge (roms/gdbtest.S), with no executable and no settings, as a newcomer would start it:
# GDB takes the byte order and the architecture from the small ELF the server offers. Every
# step's output is checked.
# Usage: gdb_session.sh RUNNER ROM WORKDIR
set -euo pipefail
runner=$1 rom=$2 work=$3
. "$(dirname "$0")/gdb_client.sh"
start_server --gdb 0 --instructions 4000000000 --regs

# Labels of roms/gdbtest.S.
sum=0x80000410 again=0x80000418 slot=0x8000041c result=0x80000200

# The interrupt near the end comes from a background shell a while after GDB has resumed the
# run: the delay leaves room for a loaded host (a SIGINT that reached GDB before it resumed would
# not interrupt the run), and the instruction limit lies far beyond what runs meanwhile, so the
# run cannot end first.
timeout 120 gdb-multiarch -nx -batch \
  -ex "set confirm off" \
  -ex "target remote 127.0.0.1:$port" \
  -ex "echo @first\n" -ex "info registers pc" \
  -ex "shell bash -c 'exec 3<>/dev/tcp/127.0.0.1/$port' 2>/dev/null && echo second-accepted || echo second-refused" \
  -ex "break *$slot" -ex "continue" \
  -ex "echo @slot\n" -ex "info registers pc t0 t1" \
  -ex "delete" -ex "break *$again" -ex "continue" \
  -ex "echo @again\n" -ex "info registers pc t0 t1" -ex "x/4xw $sum" \
  -ex "stepi" \
  -ex "echo @stepped\n" -ex "info registers pc" \
  -ex "delete" -ex "set \$t1 = 90" \
  -ex "watch *(int*)$result" -ex "continue" \
  -ex "echo @watched\n" -ex "info registers pc t1" -ex "x/1xw $result" \
  -ex "delete" -ex 'shell (sleep 2; kill -INT $PPID) &' -ex "continue" \
  -ex "echo @interrupted\n" -ex "info registers pc" \
  -ex "kill" \
  >"$gdbout" 2>&1 || fail "gdb-multiarch failed"

expect first '^pc: +0xa4000040'
grep -q '^Reading symbols from target:/pelko64/machine.elf' "$gdbout" || fail "GDB did not read the offered ELF"
# One client at a time: a second connection is refused while GDB is attached.
expect first '^second-refused$'
# A breakpoint in the delay slot of a taken branch: the slot runs with its branch, and the run
# holds at the branch target, before anything there ran.
expect slot '^pc: +0x80000410'
expect slot '^t0: +0x4'
expect slot '^t1: +0x5'
expect again '^pc: +0x80000418'
expect again '^t0: +0x3'
expect again '^t1: +0x9'
expect again '0x80000410:[[:space:]]+0x01284821[[:space:]]+0x2508ffff[[:space:]]+0x1500fffd[[:space:]]+0x00000000'
# One step across the taken branch and its delay slot lands on the branch target.
expect stepped '^pc: +0x80000410'
# The program went on from the t1 GDB wrote: 90 + 3 + 2 + 1, seen by the watchpoint on the store
# at `store`, which GDB steps itself, so it reports the instruction after it.
grep -Eq 'Hardware watchpoint [0-9]+: \*\(int\*\)0x80000200' "$gdbout" || fail "no watchpoint report"
grep -Eq 'Old value = 0' "$gdbout" || fail "the watchpoint did not see the old 0"
grep -Eq 'New value = 96' "$gdbout" || fail "the watchpoint did not see the stored 96"
expect watched '^pc: +0x80000424'
expect watched '^t1: +0x60'
expect watched '0x80000200:[[:space:]]+0x00000060'
grep -Eq 'received signal SIGINT' "$gdbout" || fail "the interrupt did not stop the run"
expect interrupted '^pc: +0x8000042[8c]'

# The kill ends the run as a limit would: outputs written, exit 0.
wait "$runner_pid" || fail "the runner exited with $?"
trap - EXIT
grep -q '^stopped: killed by the debugger$' "$log" || fail "no stop line for the kill"
grep -Eq '^pc 8000042[8C]$' "$out" || fail "--regs was not written at the end"
grep -Eq '^gpr 09 00000000 00000060$' "$out" || fail "t1 does not hold the value GDB wrote"
echo "gdb session passed"
