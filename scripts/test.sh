#!/usr/bin/env bash
# Sets up, builds and runs every test: the full build, then the core under ASan + UBSan.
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

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
run_tests build

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNUMORA_SANITIZE=ON \
  -DNUMORA_BUILD_GUI=OFF -DNUMORA_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build-asan

# Fuzz targets, a bounded run each (NUMORA_FUZZ_SECONDS, default 30 s per target).
bash scripts/fuzz.sh
