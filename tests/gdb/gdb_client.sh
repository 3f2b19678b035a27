# gdb_client.sh: sourced by the tests that drive a real gdb-multiarch, with `runner`, `rom` and
# `work` set. GDB's output goes to $gdbout; fail MESSAGE shows it with the runner's log and ends
# the test; section NAME is the output after the line "@NAME" up to the next marker, and
# expect NAME REGEX fails unless a line of that section matches. Also sources server.sh.
command -v gdb-multiarch >/dev/null || { echo "FAIL: gdb-multiarch is not installed" >&2; exit 1; }
mkdir -p "$work"
gdbout="$work/gdb.out"

fail() {
  echo "FAIL: $*" >&2
  echo "--- gdb output:" >&2
  cat "$gdbout" >&2 || true
  echo "--- runner stderr:" >&2
  grep -v '^status: ~' "$log" >&2 || true
  exit 1
}

. "$(dirname "${BASH_SOURCE[0]}")/server.sh"

section() { awk -v m="@$1" '$0 == m {on = 1; next} /^@/ {on = 0} on' "$gdbout"; }
expect() {  # expect SECTION REGEX
  section "$1" | grep -Eq "$2" || fail "after @$1, no line matching '$2'"
}
