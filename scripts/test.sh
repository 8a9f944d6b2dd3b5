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

# The tests run the code as the package ships it: built with the package's flags (no debug info,
# about 40 % of the compile time of a test file; a failing test is run again by hand under a
# debugger), and the package test packs this build instead of compiling its own.
source scripts/release-flags.sh
cmake -S . -B build -G Ninja "${release_cmake_args[@]}" >/dev/null
cmake --build build -j"$jobs"
export NUMORA_PACKAGE_BUILD=$PWD/build

# The core again under ASan + UBSan (the journals, the card rules, the issuing tick, the card and
# reader model, and every fuzz corpus replayed: FuzzSeeds.*) and the fuzz targets are compiled
# while the full run waits on pcscd, servers and child processes, at a lower priority than the
# tests. The backends behind the test beds, the window and the programs as processes run in the
# full run only, unsanitized.
later_builds=$(mktemp)
(
  nice -n 10 cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNUMORA_SANITIZE=ON \
    -DNUMORA_BUILD_GUI=OFF -DNUMORA_BUILD_BENCH=OFF >/dev/null
  nice -n 10 cmake --build build-asan -j"$jobs" --target core_tests
  nice -n 10 bash scripts/fuzz.sh --build-only
) >"$later_builds" 2>&1 &
builder=$!
trap 'kill "$builder" 2>/dev/null || true' EXIT

# Tests wait on pcscd, servers and child processes more than they compute: one more at a time
# than there are cores (the PC/SC tests still take turns: RESOURCE_LOCK pcscd).
run_tests build -j"$((jobs + 1))"

if ! wait "$builder"; then
  cat "$later_builds"
  echo "the sanitizer or fuzz build failed" >&2
  exit 1
fi
trap - EXIT
tail -n 3 "$later_builds"
rm -f "$later_builds"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build-asan -L core -j"$jobs"

# The fuzz targets, a bounded run each (NUMORA_FUZZ_SECONDS, default 30 s per target; scripts/fuzz.sh).
bash scripts/fuzz.sh
