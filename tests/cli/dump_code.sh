#!/usr/bin/env bash
# --dump-code: the blocks a recompiler run translated, as code.bin and blocks.txt. Every block
# line names a guest address inside the program and offsets inside code.bin; objdump shows each
# block's entry as the prologue the translator emits (push %rbx first), its body as the loads of
# the guest registers it keeps (moves from rbp-relative words into host registers) up to its kept
# entry, and the kept entry as the limit test (cmp with %ebx, or in a block that loops on itself
# the add of its length to %ebx). An interpreted run writes no block; a
# directory that cannot be made is a clear error with exit status 1.
#   dump_code.sh RUNNER ROM WORK_DIR
set -euo pipefail
runner=$1 rom=$2 work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"

"$runner" -q --engine recompiler --instructions 200000 --dump-code "$work/dump" "$rom" >/dev/null
[ -f "$work/dump/code.bin" ] || fail "no code.bin"
size=$(stat -c %s "$work/dump/code.bin")
head -1 "$work/dump/blocks.txt" | grep -Eq '^# code.bin is the code cache from its executable address 0x[0-9a-f]+$' ||
  fail "blocks.txt does not start with the cache's address: $(head -1 "$work/dump/blocks.txt")"
blocks=$(grep -vc '^#' "$work/dump/blocks.txt" || true)
[ "$blocks" -ge 3 ] || fail "only $blocks blocks listed"
checked=0
loads=0
while read -r guest entry body kept bytes steps rest; do
  [[ $guest =~ ^[0-9A-F]{8}$ && $entry =~ ^[0-9A-F]{8}$ && $body =~ ^[0-9A-F]{8}$ &&
    $kept =~ ^[0-9A-F]{8}$ ]] ||
    fail "not a block line: $guest $entry $body $kept $bytes $steps $rest"
  [[ $guest == 8* ]] || fail "guest address $guest outside the program's segment"
  start=$((16#$entry)) inner=$((16#$body)) past=$((16#$kept)) end=$((16#$entry + bytes))
  [ "$start" -lt "$inner" ] && [ "$inner" -le "$past" ] && [ "$past" -lt "$end" ] &&
    [ "$end" -le "$size" ] ||
    fail "block $guest: entry $entry, body $body, kept $kept, $bytes bytes outside code.bin ($size bytes)"
  [ "$steps" -ge 1 ] && [ "$steps" -le 32 ] || fail "block $guest: $steps instructions"
  text=$(objdump -D -b binary -mi386:x86-64 --start-address=$start --stop-address=$end \
    "$work/dump/code.bin")
  first=$(grep -m1 -E "^ +$(printf %x $start):" <<<"$text") || fail "block $guest: no entry"
  grep -qE 'push +%rbx' <<<"$first" || fail "block $guest: the entry is not the prologue: $first"
  # From the body to the kept entry: only loads of guest registers into host registers.
  while read -r line; do
    [[ $line =~ ^([0-9a-f]+): ]] || continue
    at=$((16#${BASH_REMATCH[1]}))
    [ "$at" -ge "$inner" ] && [ "$at" -lt "$past" ] || continue
    grep -qE 'mov +-?0x[0-9a-f]+\(%rbp\),%(r1[0-5]d|r[89]d|esi|edi)$' <<<"$line" ||
      fail "block $guest: not a load between the body and the kept entry: $line"
    loads=$((loads + 1))
  done <<<"$text"
  at_kept=$(grep -m1 -E "^ +$(printf %x $past):" <<<"$text") || fail "block $guest: no kept entry"
  grep -qE '(cmp|add) +\$0x[0-9a-f]+,%ebx' <<<"$at_kept" ||
    fail "block $guest: the kept entry is not the limit test: $at_kept"
  checked=$((checked + 1))
done < <(grep -v '^#' "$work/dump/blocks.txt")
[ "$checked" -eq "$blocks" ] || fail "checked $checked of $blocks blocks"
[ "$loads" -ge 1 ] || fail "no block loads a guest register at its body"

"$runner" -q --engine interpreter --instructions 1000 --dump-code "$work/none" "$rom" >/dev/null
[ "$(grep -vc '^#' "$work/none/blocks.txt" || true)" -eq 0 ] || fail "an interpreted run lists blocks"
[ ! -s "$work/none/code.bin" ] || fail "an interpreted run wrote code"

set +e
err=$("$runner" -q --instructions 1000 --dump-code /dev/null/dump "$rom" 2>&1 >/dev/null)
code=$?
set -e
[ "$code" -eq 1 ] || fail "exit status $code for a directory that cannot be made"
grep -qx "pelko64-run: /dev/null/dump: Not a directory" <<<"$err" || fail "error text: $err"
echo "dump_code: $blocks blocks, each disassembled from its entry, body and kept entry ($loads loads between)"
