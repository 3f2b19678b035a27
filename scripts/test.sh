#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, runs every test, then builds and runs
# the unit and ROM tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# the fuzz target briefly over our own ROMs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
log=$(mktemp)
# The desktop program's picture and keyboard tests run on a virtual X server of their own.
xserver=(xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp")
trap 'rm -f "$log"' EXIT

echo "== Build and test (warnings are errors)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_WERROR=ON
cmake --build build -j "$jobs"
"${xserver[@]}" ctest --test-dir build --output-on-failure -j "$jobs" | tee "$log"

echo "== Build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_WERROR=ON \
  -DPELKO_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "${xserver[@]}" ctest --test-dir build-asan --output-on-failure -j "$jobs" | tee -a "$log"

echo "== The emulation thread's protocol under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_WERROR=ON \
  -DPELKO_TSAN=ON -DPELKO_GUI=OFF
cmake --build build-tsan -j "$jobs" --target pelko64-thread-tests pelko64-roms
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -L thread | tee -a "$log"

echo "== Fuzz the image loader and the interpreter briefly"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELKO_WERROR=ON -DPELKO_FUZZ=ON -DPELKO_TESTS=ON -DPELKO_GUI=OFF
cmake --build build-fuzz -j "$jobs" --target pelko64-fuzz pelko64-fuzz-gdb pelko64-fuzz-state \
  pelko64-fuzz-state-sections pelko64-run pelko64-roms
mkdir -p build-fuzz/corpus
cp build-fuzz/roms/*.z64 build-fuzz/corpus/
./build-fuzz/tests/fuzz/pelko64-fuzz -max_total_time=30 -max_len=200000 -timeout=10 \
  -rss_limit_mb=2048 build-fuzz/corpus 2>&1 | tail -n 5
# The image harness keeps its image in memory: ended by a signal (as libFuzzer ends it on a
# timeout), it leaves no file behind.
fuzz_tmp=$(mktemp -d)
TMPDIR=$fuzz_tmp timeout -s KILL 5 ./build-fuzz/tests/fuzz/pelko64-fuzz -max_len=200000 \
  -rss_limit_mb=2048 build-fuzz/corpus >/dev/null 2>&1 || true
if [ -n "$(ls -A "$fuzz_tmp")" ]; then
  echo "the image fuzz harness left files behind: $(ls -A "$fuzz_tmp")" >&2
  exit 1
fi
rm -rf "$fuzz_tmp"
echo "== Fuzz the GDB packet layer and command handling briefly"
mkdir -p build-fuzz/gdb-corpus
cp tests/fuzz/gdb-seeds/* build-fuzz/gdb-corpus/
./build-fuzz/tests/fuzz/pelko64-fuzz-gdb -max_total_time=20 -max_len=20000 -timeout=10 \
  -rss_limit_mb=2048 build-fuzz/gdb-corpus 2>&1 | tail -n 3
echo "== Fuzz the state file reader briefly"
# The seed is a state of the demo, saved by this build's runner.
mkdir -p build-fuzz/state-corpus
./build-fuzz/pelko64-run -q --frames 2 --save-state build-fuzz/state-corpus/demo.p64s \
  build-fuzz/roms/demo.z64 2>/dev/null
./build-fuzz/tests/fuzz/pelko64-fuzz-state -max_total_time=20 -max_len=40000 -timeout=10 \
  -rss_limit_mb=2048 build-fuzz/state-corpus 2>&1 | tail -n 3
echo "== Fuzz the state file's section parser briefly"
# The seed is the same state's payload, unpacked: every mutation reaches the sections.
mkdir -p build-fuzz/sections-corpus
python3 -c 'import sys, zlib; d = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(zlib.decompress(d[48:-4]))' \
  build-fuzz/state-corpus/demo.p64s build-fuzz/sections-corpus/demo.payload
./build-fuzz/tests/fuzz/pelko64-fuzz-state-sections -max_total_time=20 -max_len=40000 \
  -timeout=10 -rss_limit_mb=2048 build-fuzz/sections-corpus 2>&1 | tail -n 3
passed=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$log" |
  awk '{n += $1} END {print n + 0}')
echo "== All tests passed"
echo "tests: $passed passed, 0 failed"
