#!/usr/bin/env bash
# Sets up, builds and runs every test: the full build, then the core under ASan + UBSan, then
# the fuzz targets.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
# ctest, then every skipped test with its reason (under CI=true a test bed that cannot start fails
# instead: tests/support/BedPolicy.h).
run_tests() {
  local dir=$1 status=0
  shift
  ctest --test-dir "$dir" --output-on-failure --no-tests=error "$@" || status=$?
  bash tests/support/print-skips.sh "$dir"
  return "$status"
}

# Without debug info: it is about 40 % of the compile time of a test file and no check needs it
# (a failing test is run again by hand under a debugger).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" >/dev/null
cmake --build build -j"$jobs"
# Tests wait on pcscd, servers and child processes more than they compute: one more at a time
# than there are cores (the PC/SC tests still take turns: RESOURCE_LOCK pcscd).
run_tests build -j"$((jobs + 1))"

# The core again under ASan + UBSan: the journals, the card rules, the issuing tick, the card and
# reader model, and every fuzz corpus replayed (FuzzSeeds.*). The backends behind the test beds
# (pcscd, libnfc, the server), the window and the programs as processes ran above, unsanitized.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNUMORA_SANITIZE=ON \
  -DNUMORA_BUILD_GUI=OFF -DNUMORA_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs" --target core_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build-asan -L core -j"$jobs"

# The fuzz targets, a bounded run each (NUMORA_FUZZ_SECONDS, default 30 s per target; scripts/fuzz.sh).
bash scripts/fuzz.sh
