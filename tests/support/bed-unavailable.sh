# Sourced by test scripts. bed_unavailable WHY: what a script does when its test bed cannot
# start here (the same rule as BED_UNAVAILABLE in BedPolicy.h): under CI=true it fails (exit 1),
# elsewhere it is skipped (exit 77, ctest's SKIP_RETURN_CODE); the reason is printed either way.
bed_unavailable() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: test bed unavailable (CI=true requires it): $*"
    exit 1
  fi
  echo "skipped: test bed unavailable: $*"
  exit 77
}
