# server.sh: sourced by the GDB tests with `runner`, `rom`, `work` and a `fail` function set:
# start_server ARGS... runs the runner with ARGS on the ROM, its stdout in $out and stderr in
# $log, and waits until it listens; $port is the port it chose, $runner_pid its process.
out="$work/runner.out"
log="$work/runner.err"

start_server() {
  # The background job makes its redirections after the fork, so the loop below could read a
  # log left by an earlier run (and its port) before the runner's own log replaces it: both
  # files are emptied here first.
  : >"$out"
  : >"$log"
  "$runner" "$@" "$rom" >>"$out" 2>>"$log" &
  runner_pid=$!
  trap 'kill "$runner_pid" 2>/dev/null || true' EXIT
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^gdb: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
    [ -n "$port" ] && return 0
    kill -0 "$runner_pid" 2>/dev/null || fail "the runner ended before it listened"
    sleep 0.1
  done
  fail "the runner never listened"
}
