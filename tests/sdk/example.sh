#!/usr/bin/env bash
# One C example under one engine: run to _exit, exit code 0 and the console text as
# example_output.py (cbench: sdk/examples/cbench.py and the verdict line) computes it.
# Usage: example.sh RUNNER ENGINE ROM_WITHOUT_EXTENSION TEST_DIR SOURCE_DIR
set -euo pipefail
runner=$1 engine=$2 rom=$3 here=$4 source=$5
name=$(basename "$rom")
fail() { echo "FAIL: $name ($engine): $*" >&2; exit 1; }
if [ "$name" = cbench ]; then
  iterations=$(sed -n 's/^#define ITERATIONS \([0-9]*\)$/\1/p' "$source/sdk/examples/cbench.c")
  expected="$(python3 "$source/sdk/examples/cbench.py" "$iterations")
cbench: self-check passed"
else
  expected=$(python3 "$here/example_output.py" "$name")
fi
set +e
got=$("$runner" -q --engine "$engine" --symbols "$rom.elf" --until _exit --exit-code --console \
  --instructions 2000000000 "$rom.z64" 2>/dev/null)
code=$?
set -e
[ "$code" -eq 0 ] || fail "exit code $code"
[ "$got" = "$expected" ] || fail "console text differs:
--- got
$got
--- expected
$expected"
echo "$name ($engine): exit code 0, console as expected"
