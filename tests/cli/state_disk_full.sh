#!/usr/bin/env bash
# A full disk under --save-state: the runner reports it and exits with 1, the name keeps what it
# held before (or stays absent), and no temporary file is left. The disk is a tmpfs of 8 KiB in
# a mount namespace of the test's own; where one cannot be made (no root, no namespaces) the
# test is skipped (exit 77).
#   state_disk_full.sh RUNNER ROM_DIR WORK_DIR
set -euo pipefail
runner=$1
roms=$2
work=$3
mnt="$work/full-disk"
mkdir -p "$mnt"
if ! unshare -m true 2>/dev/null; then
  echo "no mount namespace here: skipped"
  exit 77
fi
exec unshare -m bash -euo pipefail -c '
runner=$1; image=$2; mnt=$3
mount -t tmpfs -o size=8k tmpfs "$mnt" 2>/dev/null || { echo "cannot mount a tmpfs: skipped"; exit 77; }
printf old >"$mnt/kept.p64s"
failures=0
for name in kept.p64s fresh.p64s; do
  set +e
  "$runner" -q --frames 3 --save-state "$mnt/$name" "$image" 2>"$mnt/../full-stderr"
  code=$?
  set -e
  err=$(grep -v "^stopped: " "$mnt/../full-stderr" || true)
  [ "$code" -eq 1 ] || { echo "FAIL: $name: exit status $code"; failures=$((failures + 1)); }
  [ "$err" = "pelko64-run: Cannot write the state $mnt/$name: No space left on device" ] ||
    { echo "FAIL: $name: stderr ${err}"; failures=$((failures + 1)); }
done
[ "$(cat "$mnt/kept.p64s")" = old ] || { echo "FAIL: kept.p64s changed"; failures=$((failures + 1)); }
[ ! -e "$mnt/fresh.p64s" ] || { echo "FAIL: fresh.p64s was written"; failures=$((failures + 1)); }
left=$(ls -A "$mnt")
[ "$left" = kept.p64s ] || { echo "FAIL: the disk holds: $left"; failures=$((failures + 1)); }
# With room, the same save succeeds.
umount "$mnt"
mount -t tmpfs -o size=1m tmpfs "$mnt"
"$runner" -q --frames 3 --save-state "$mnt/fresh.p64s" "$image" 2>/dev/null ||
  { echo "FAIL: no save with room"; failures=$((failures + 1)); }
[ "$(ls -A "$mnt")" = fresh.p64s ] || { echo "FAIL: with room: $(ls -A "$mnt")"; failures=$((failures + 1)); }
umount "$mnt"
[ "$failures" -eq 0 ] || exit 1
echo "a full disk kept the old state and left nothing else"
' bash "$runner" "$roms/demo.z64" "$mnt"
