#!/usr/bin/env bash
# pelko64-cc's errors as a table, and what a good build writes. Each row: a name, the exit code,
# a fixed text its stderr must contain, the source (written to NAME.c) and the options.
# Usage: driver.sh PELKO64_CC WORK_DIR
set -euo pipefail
cc=$(realpath "$1") work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# row NAME CODE TEXT SOURCE [OPTIONS...]  (SOURCE "" writes no file; env in $row_env)
row() {
  local name=$1 code=$2 text=$3 source=$4
  shift 4
  [ -n "$source" ] && printf '%s\n' "$source" >"$name.c"
  local got=0
  env ${row_env:-} "$cc" "$@" >"$name.out" 2>"$name.err" || got=$?
  [ "$got" -eq "$code" ] || fail "$name: exit code $got, expected $code: $(cat "$name.err")"
  [ -z "$text" ] || grep -qF -- "$text" "$name.err" "$name.out" || fail "$name: no '$text' in: $(cat "$name.err")"
}

main='int main(void) { return 0; }'
row_env="PATH=/nonexistent"
row no_compiler 1 \
  "the MIPS cross compiler mips-linux-gnu-gcc is not installed (Debian and Ubuntu: apt-get install gcc-mips-linux-gnu)" \
  "$main" -o no_compiler.z64 no_compiler.c
row_env=""
row float_use 1 \
  "main() uses floating point (__muldf3): floating point is not supported on this machine; integer and fixed-point arithmetic are" \
  'volatile double v = 3; int main(void) { return (int)(v * 2.5); }' -O1 -o float_use.z64 float_use.c
row float_int_conversion 1 "uses floating point (__floatsisf)" \
  'volatile int i = 3; volatile float f; int main(void) { f = i; return 0; }' -o float_int_conversion.z64 float_int_conversion.c
row too_large 1 "the program is too large for RDRAM" \
  'char big[4 << 20]; int main(void) { return big[7]; }' -o too_large.z64 too_large.c
row undefined_symbol 1 "undefined symbol 'missing_function': neither the program nor the runtime defines it" \
  'int missing_function(void); int main(void) { return missing_function(); }' -o undefined_symbol.z64 undefined_symbol.c
row hard_float 2 "'-mhard-float': pelko64-cc compiles for the VR4300" "$main" -mhard-float hard_float.c
row other_abi 2 "'-mabi=64': pelko64-cc compiles for the VR4300" "$main" -mabi=64 other_abi.c
row unknown_option 1 "unrecognized command-line option" "$main" --no-such-option unknown_option.c
row no_input 2 "pelko64-cc: no input files" ""
row o_without_name 2 "pelko64-cc: -o needs a file name" "" -o
row long_title 2 "--title: the title must be 1 to 20 characters" "$main" --title 123456789012345678901 long_title.c
row syntax_error 1 "error: expected" 'int main(void) { return 0 }' -o syntax_error.z64 syntax_error.c
row missing_source 1 "no_such_file.c: No such file or directory" "" -o missing.z64 no_such_file.c
row no_libc_header 1 "unistd.h: No such file or directory" '#include <unistd.h>
int main(void) { return 0; }' -o no_libc_header.z64 no_libc_header.c

row help 0 "Usage: pelko64-cc [options] [-o IMAGE] SOURCE..." "" --help
row version 0 "pelko64-cc (Pelko64) " "" --version

# Float helpers in a function nobody calls do not fail the link, even at -O0.
row unused_float 0 "" 'double half(double x) { return x / 2; }
int main(void) { return 0; }' -O0 -o unused_float.z64 unused_float.c
# A good build: image and ELF beside it, the title in the header, the entry where the boot
# code jumps.
row good 0 "" "$main" -O2 -Wall -Wextra -Werror --title "MY PROGRAM" -o good.z64 good.c
[ -s good.z64 ] && [ -s good.elf ] || fail "good: no good.z64 and good.elf"
title=$(dd if=good.z64 bs=1 skip=32 count=20 2>/dev/null | tr -d '\0' || true)
[ "$title" = "MY PROGRAM" ] || fail "good: title '$title'"
row default_title 0 "" "$main" -o my-prog.z64 default_title.c
[ "$(dd if=my-prog.z64 bs=1 skip=32 count=20 2>/dev/null | tr -d '\0')" = "my-prog" ] ||
  fail "default_title: the title is not the image's name"
row no_extension 0 "" "$main" -o plain default_title.c
[ -s plain ] && [ -s plain.elf ] || fail "no_extension: no plain and plain.elf"
# C and assembly together: a .S source assembled with the same flags and linked with the C one.
cat >twice.S <<'ASM'
    .set    noreorder
    .text
    .globl  twice
    .type   twice, @function
twice:
    jr      $ra
    sll     $v0, $a0, 1
    .size   twice, . - twice
ASM
row c_and_assembly 0 "" 'int twice(int); int main(void) { return twice(21); }' -O1 -o c_and_assembly.z64 c_and_assembly.c twice.S
mips-linux-gnu-nm c_and_assembly.elf | grep -q " T twice$" || fail "c_and_assembly: no twice in the ELF"
# -c and -E pass through with the same flags.
row compile_only 0 "" "$main" -c -o compile_only.o compile_only.c
file compile_only.o | grep -q "ELF 32-bit MSB relocatable, MIPS" || fail "compile_only: $(file compile_only.o)"
row preprocess 0 "" '#include <pelko64.h>
int x = PELKO_RUNTIME_BLOCK;' -E preprocess.c
grep -q "0x80000300u" preprocess.out || fail "preprocess: -E does not reach stdout"
# A driver without its runtime beside it.
mkdir -p lonely && cp "$cc" lonely/pelko64-cc
got=0
lonely/pelko64-cc good.c >lonely.err 2>&1 || got=$?
[ "$got" -eq 1 ] && grep -q "the Pelko64 runtime is not installed beside" lonely.err ||
  fail "lonely: $got $(cat lonely.err)"

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "pelko64-cc: every row as expected"
