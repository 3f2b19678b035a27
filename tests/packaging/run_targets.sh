#!/usr/bin/env bash
# What `cmake --install` and `cpack` copy out of the build tree is made by the targets
# scripts/run.sh builds when it opens the window, so the README's package step works right after
# its run command: each built file an install script names is one of those targets' outputs or
# among their inputs (the build graph, as ninja reads it).
# Usage: run_targets.sh BUILD_DIR RUN_SH    (exit 77: skipped, the build tree is not Ninja's)
set -euo pipefail
build=$1 run_sh=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$build/build.ninja" ] || { echo "not a Ninja build tree: skipped"; exit 77; }
# The targets of run.sh's build for the desktop program (the line that builds pelko64).
targets=$(grep -o -- '--target [^&|;]*' "$run_sh" | sed 's/^--target //' |
  awk '{ for (i = 1; i <= NF; i++) if ($i == "pelko64") { print; exit } }')
[ -n "$targets" ] || fail "no build of pelko64 in $run_sh"
echo "run.sh builds: $targets"
# Everything those targets depend on, following the graph one level of inputs at a time.
made=$(printf '%s\n' $targets | sort -u)
frontier=$made
while [ -n "$frontier" ]; do
  # shellcheck disable=SC2086
  next=$(ninja -C "$build" -t query $frontier 2>/dev/null |
    awk '/^  input:/ { on = 1; next } /^  outputs:/ { on = 0 } on { sub(/^ *(\|\|? )?/, ""); print }' |
    grep -v '^/' | sort -u | comm -23 - <(printf '%s\n' "$made") || true)
  made=$(printf '%s\n%s\n' "$made" "$next" | grep . | sort -u)
  frontier=$next
done
real_build=$(cd "$build" && pwd -P)
installed=$(find "$build" -name cmake_install.cmake -exec grep -ho '"[^"]*"' {} + | tr -d '"' |
  grep "^$real_build/" | grep -v 'cmake_install\.cmake$\|CMAKE_INSTALL_MANIFEST\|/CMakeFiles/' |
  sort -u)
[ -n "$installed" ] || fail "no installed file of the build tree found"
missing=()
for file in $installed; do
  relative=${file#"$real_build"/}
  grep -qx -- "$relative" <<<"$made" || missing+=("$relative")
done
[ ${#missing[@]} -eq 0 ] || fail "installed but not built by run.sh's targets: ${missing[*]}"
echo "every installed build file is made by: $targets"
