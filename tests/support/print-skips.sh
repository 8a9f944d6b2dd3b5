#!/usr/bin/env bash
# Prints every test of the last ctest run in BUILD_DIR that was skipped, with the reason it gave
# (ctest itself shows only the name).
set -euo pipefail
log="${1:?usage: print-skips.sh BUILD_DIR}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); reason = ""; grab = 0; skipped = 0; next }
  /^\[  SKIPPED \]/ { skipped = 1; grab = 0; next }
  grab { reason = reason (reason == "" ? "" : " ") $0; next }
  /: Skipped$/ { grab = 1; next }
  /^skipped: / { skipped = 1; reason = reason (reason == "" ? "" : " ") substr($0, 10); next }
  /^<end of output>$/ { if (skipped) { printf "skipped: %s: %s\n", name, (reason == "" ? "(no reason given)" : reason); count++ } skipped = 0 }
  END { if (count) printf "%d test(s) skipped\n", count }
' "$log"
