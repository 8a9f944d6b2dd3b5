#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each for a bounded time, starting from the corpus in fuzz/corpus/<target>/. Inputs found in the
# run go to a temporary folder, not into the repository; a failing input is kept as
# build-fuzz/crash-<target>-*. Longer runs by hand: NUMORA_FUZZ_SECONDS=600 bash scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${NUMORA_FUZZ_SECONDS:-30}
jobs=$(nproc)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DNUMORA_FUZZ=ON -DNUMORA_BUILD_GUI=OFF -DNUMORA_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzzers

status=0
for target in settings_file card_rules issuing_tick; do
  found=$(mktemp -d)
  log="build-fuzz/fuzz_$target.log"
  if build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="build-fuzz/crash-$target-" \
       "$found" "fuzz/corpus/$target" >"$log" 2>&1; then
    execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
    echo "fuzz_$target: $execs executions in ${seconds} s, every invariant held"
  else
    tail -n 60 "$log"
    echo "fuzz_$target: FAILED (input kept as build-fuzz/crash-$target-*)"
    status=1
  fi
  rm -rf "$found"
done
exit $status
