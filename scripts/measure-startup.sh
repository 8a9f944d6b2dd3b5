#!/usr/bin/env bash
# Start-up time to the first shown window and peak memory of the program, beside a bare Qt
# window measured the same way, bare and showing the program's Chinese words (the yardstick:
# the ratios printed last are the program's over it). Each run starts the program on a private X server (Xvfb) under
# /usr/bin/time -v; xev reports the moment the window is mapped (MapNotify on the root window);
# the program is then given 1 s to settle and ended. Prints the median of RUNS runs (default 10).
#   bash scripts/measure-startup.sh [RUNS]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
runs=${1:-10}
bash scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j"$(nproc)" --target numora minimal_window

work=$(mktemp -d)
xvfb_pid="" xev_pid=""
cleanup() {
  [ -n "$xev_pid" ] && kill "$xev_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin" "$work/home" "$work/run"
chmod 700 "$work/home" "$work/run"
cp build-release/src/app/numora build-release/src/app/*.so build-release/src/app/cardsystem-demo.ini build-release/bench/minimal_window "$work/bin/"

Xvfb -displayfd 5 -noreset -nolisten tcp -screen 0 1280x720x24 5>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb

# Every MapNotify of a top-level window, stamped with the time it arrived (ns).
stdbuf -oL xev -root -event substructure 2>/dev/null |
  while IFS= read -r line; do
    case "$line" in MapNotify*) echo "$(date +%s%N)" ;; esac
  done >"$work/maps" &
xev_pid=$!
sleep 0.5

measure() {  # name, command...: prints "ms kB" for one run
  local name=$1; shift
  local before t0 t1 pid
  before=$(wc -l <"$work/maps")
  t0=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.$name" "$@" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 500); do [ "$(wc -l <"$work/maps")" -gt "$before" ] && break; sleep 0.002; done
  t1=$(sed -n "$((before + 1))p" "$work/maps")
  sleep 1
  # The shared objects it has mapped, once it has settled.
  awk '$6 ~ /\.so/ {print $6}' "/proc/$(pgrep -P "$pid" | head -n1)/maps" 2>/dev/null | sort -u >"$work/libs.$name" || true
  pkill -TERM -P "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$(( (t1 - t0) / 1000000 )) $(awk -F': ' '/Maximum resident set size/{print $2}' "$work/time.$name")"
}

median() { sort -n | awk '{v[NR]=$1} END{print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

# The three are started in turn within each round, so that a change in the machine's load
# falls on all of them alike.
names=(minimal_window minimal_text numora)
for name in "${names[@]}"; do : >"$work/results.$name"; done
for _ in $(seq "$runs"); do
  measure minimal_window "$work/bin/minimal_window" >>"$work/results.minimal_window"
  measure minimal_text "$work/bin/minimal_window" --text >>"$work/results.minimal_text"
  (cd "$work/bin" && rm -f sysset.ini && measure numora ./numora) >>"$work/results.numora"
done
declare -A ms kb
for name in "${names[@]}"; do
  ms[$name]=$(cut -d' ' -f1 "$work/results.$name" | median)
  kb[$name]=$(cut -d' ' -f2 "$work/results.$name" | median)
  printf '%-16s first window %5s ms   peak RSS %6s kB   (median of %s runs, Release)\n' \
    "$name" "${ms[$name]}" "${kb[$name]}" "$runs"
done
printf 'numora / minimal_text: start-up %.2fx, peak RSS %.2fx\n' \
  "$(echo "${ms[numora]} / ${ms[minimal_text]}" | bc -l)" "$(echo "${kb[numora]} / ${kb[minimal_text]}" | bc -l)"
for name in minimal_text numora; do
  echo "$name maps $(grep -c . "$work/libs.$name") shared objects;" \
    "libpq: $(grep -c '/libpq\.so' "$work/libs.$name"), libnfc: $(grep -c '/libnfc\.so' "$work/libs.$name")," \
    "SQLite: $(grep -c '/libsqlite3\.so' "$work/libs.$name")"
done
