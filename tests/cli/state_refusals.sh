#!/usr/bin/env bash
# The runner refuses a state it must not load: exit status 1, one line naming the file and the
# reason, and no run (nothing of --rdram is written). Rows: another image's state, truncated at
# several lengths, one flipped byte, a version this program does not know (checksum made right),
# a file that is no state, a missing file and a directory.
#   state_refusals.sh RUNNER ROM_DIR WORK_DIR
set -euo pipefail
runner=$1
roms=$2
work=$3
mkdir -p "$work"
rm -rf "$work"/rf-*
image="$roms/statetest.z64"

good="$work/rf-good.p64s"
"$runner" -q --instructions 700000 --save-state "$good" "$image" 2>/dev/null
"$runner" -q --instructions 1000 --save-state "$work/rf-demo.p64s" "$roms/demo.z64" 2>/dev/null
size=$(stat -c %s "$good")

# The file's first N bytes.
cut_to() { head -c "$2" "$good" >"$1"; }
# The file with the byte at OFFSET replaced by VALUE (two hex digits).
with_byte() {
  cp "$good" "$1"
  printf "\\x$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# The CRC-32 over all but the last four bytes written into them: gzip's trailer holds the same
# CRC-32 of what it compressed, little-endian as the state file keeps it.
reseal() {
  local body=$(($(stat -c %s "$1") - 4))
  head -c "$body" "$1" | gzip -c | tail -c 8 | head -c 4 |
    dd of="$1" bs=1 seek="$body" conv=notrunc status=none
}

cut_to "$work/rf-empty.p64s" 0
cut_to "$work/rf-cut20.p64s" 20
cut_to "$work/rf-cut52.p64s" 52
cut_to "$work/rf-cuthalf.p64s" $((size / 2))
cut_to "$work/rf-cutlast.p64s" $((size - 1))
with_byte "$work/rf-flipped.p64s" $((size / 2)) "$(printf '%02x' $(( $(od -An -tu1 -j $((size / 2)) -N1 "$good") ^ 0x40 )))"
with_byte "$work/rf-version.p64s" 8 02
reseal "$work/rf-version.p64s"
mkdir -p "$work/rf-dir.p64s"

# NAME|FILE|the reason after "Cannot load the state FILE: " (grep -E)
rows=(
  "another image|$work/rf-demo.p64s|made from another image \\([0-9]+ bytes, hash [0-9a-f]{16}\\) than the loaded one \\([0-9]+ bytes, hash [0-9a-f]{16}\\)"
  "empty|$work/rf-empty.p64s|not a Pelko64 state file"
  "cut to 20 bytes|$work/rf-cut20.p64s|truncated"
  "cut to 52 bytes|$work/rf-cut52.p64s|truncated"
  "cut to half|$work/rf-cuthalf.p64s|truncated"
  "one byte short|$work/rf-cutlast.p64s|truncated"
  "one byte flipped|$work/rf-flipped.p64s|corrupted: its checksum does not match its contents"
  "version 2|$work/rf-version.p64s|a state of format version 2; this program reads version 1"
  "the image itself|$image|not a Pelko64 state file"
  "missing|$work/rf-missing.p64s|No such file or directory"
  "directory|$work/rf-dir.p64s|Is a directory"
)
failures=0
for row in "${rows[@]}"; do
  IFS='|' read -r name file reason <<<"$row"
  rm -f "$work/rf-out.rdram"
  set +e
  "$runner" -q --load-state "$file" --instructions 800000 --rdram "$work/rf-out.rdram" "$image" \
    >"$work/rf-stdout" 2>"$work/rf-stderr"
  code=$?
  set -e
  err=$(cat "$work/rf-stderr")
  if [ "$code" -ne 1 ]; then
    echo "FAIL: $name: exit status $code, expected 1" >&2
    failures=$((failures + 1))
  elif ! grep -Eqx "pelko64-run: Cannot load the state $(printf '%s' "$file" | sed 's/[][\.*^$+?(){}|]/\\&/g'): $reason" \
    <<<"$err"; then
    echo "FAIL: $name: stderr '$err'" >&2
    failures=$((failures + 1))
  elif [ -e "$work/rf-out.rdram" ] || [ -s "$work/rf-stdout" ]; then
    echo "FAIL: $name: the run went on after the refusal" >&2
    failures=$((failures + 1))
  fi
done
# The undamaged state is taken.
"$runner" -q --load-state "$good" --instructions 800000 "$image" 2>/dev/null ||
  { echo "FAIL: the good state was refused" >&2; failures=$((failures + 1)); }
if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "all ${#rows[@]} refusals as expected"
