#!/usr/bin/env bash
# The runner's GDB server against a raw client (bash's /dev/tcp): a bad checksum is answered
# with '-', a good packet with '+' and its reply, an oversized packet with '-', and a closed
# connection lets the run go on to its limit as after a detach. Memory reads reach the boot
# code's copy of the header in the signal processor's memory.
# Usage: raw_protocol.sh RUNNER ROM WORKDIR
set -euo pipefail
runner=$1 rom=$2 work=$3
mkdir -p "$work"
fail() {
  echo "FAIL: $*" >&2
  grep -v '^status: ~' "$log" >&2 || true
  exit 1
}

. "$(dirname "$0")/server.sh"
start_server -q --gdb 127.0.0.1:0 --instructions 2000000

exec 3<>"/dev/tcp/127.0.0.1/$port"
# Reads the COUNT bytes an answer should have; what has not come after a while is missing (the
# bound is generous, for a sanitizer's build on a loaded host). A byte more than expected is
# the start of what the next read gets.
reply() { timeout 10 dd bs=1 count="$1" <&3 2>/dev/null || true; }

printf '$g#00' >&3
[ "$(reply 1)" = "-" ] || fail "a bad checksum was not answered with '-'"
printf '$?#3f' >&3
got=$(reply 20)
[ "$got" = '+$T0525:a4000040;#4e' ] || fail "'?' was answered with '$got'"
printf '+$%s#00' "$(head -c 20000 /dev/zero | tr '\0' 'a')" >&3
[ "$(reply 1)" = "-" ] || fail "an oversized packet was not answered with '-'"
printf '$ma4000000,4#82' >&3
got=$(reply 13)
[ "$got" = '+$80371240#99' ] || fail "'m' was answered with '$got'"
got=$(timeout 1 dd bs=1 count=1 <&3 2>/dev/null || true)
[ -z "$got" ] || fail "more came after the answer to 'm': '$got'"
exec 3>&-

# The closed connection ends the session; the run goes on to its limit and ends normally.
wait "$runner_pid" || fail "the runner exited with $?"
trap - EXIT
grep -q '^gdb: detached$' "$log" || fail "no detach line"
grep -q '^stopped: instruction limit$' "$log" || fail "the run did not go on to its limit"
echo "raw protocol session passed"
