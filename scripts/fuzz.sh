#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# them side by side, each for a bounded time, starting from the corpus in fuzz/corpus/<target>/.
# Inputs found in the run go to a temporary folder, not into the repository; a failing input is
# kept as build-fuzz/crash-<target>-*. Longer runs by hand: NUMORA_FUZZ_SECONDS=600 bash scripts/fuzz.sh
# With --build-only it builds the targets and runs nothing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${NUMORA_FUZZ_SECONDS:-30}
jobs=$(nproc)

# Line tables are all a crash report needs, and much cheaper to compile than full debug info.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DNUMORA_FUZZ=ON -DNUMORA_BUILD_GUI=OFF -DNUMORA_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzzers
[[ ${1:-} == --build-only ]] && exit 0

# The targets run side by side, each for the whole time.
targets=(settings_file card_rules issuing_tick)
fuzz() {
  local target=$1 found status=0
  found=$(mktemp -d)
  build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/crash-$target-" \
    "$found" "fuzz/corpus/$target" >"build-fuzz/fuzz_$target.log" 2>&1 || status=$?
  rm -rf "$found"
  return $status
}
pids=()
for target in "${targets[@]}"; do
  fuzz "$target" &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log="build-fuzz/fuzz_$target.log"
  if wait "${pids[$i]}"; then
    execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
    echo "fuzz_$target: $execs executions in ${seconds} s, every invariant held"
  else
    tail -n 60 "$log"
    echo "fuzz_$target: FAILED (input kept as build-fuzz/crash-$target-*)"
    status=1
  fi
done
exit $status
