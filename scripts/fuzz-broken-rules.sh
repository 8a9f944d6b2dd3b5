#!/usr/bin/env bash
# Shows that the fuzz targets catch a broken rule: for each deliberate fault below, a copy of the
# committed tree gets the fault, its fuzz targets are built and run from the corpus, and the run
# must stop with a broken invariant within the time limit. Not part of the test command (it
# builds the core once per fault); run it by hand: bash scripts/fuzz-broken-rules.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${NUMORA_FUZZ_SECONDS:-120}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name @ file @ sed expression @ fuzz target
faults=(
  "trailer with other access bytes@src/cards/CardRules.h@s/kSystemAccessBytes{0x78, 0x77, 0x88, 0x69}/kSystemAccessBytes{0xFF, 0x07, 0x80, 0x69}/@issuing_tick"
  "success although the card was gone at the number write and its read back@src/issuing/IssuingSession.cpp@s/        if (b_.ReaderStatus == Status::Ok) return true;/        if (b_.ReaderStatus == Status::Ok || b_.ReaderStatus == Status::NoCard) return true;/; s/        if (!read) return outcomeUnknown(card, planned);/        if (!read) return true;/@issuing_tick"
  "block 0 of sector 0 not refused@src/issuing/TypedValues.cpp@s/    if (address->isManufacturerBlock()) return {TypedFault::ManufacturerBlock, std::nullopt};//@issuing_tick"
  "key B with the masks in another order@src/cards/CardRules.cpp@s/byteAt(1, 2) ^ secret.masks\[0\]/byteAt(1, 2) ^ secret.masks[1]/@card_rules"
  "skip-4 that skips one number too many@src/cards/CardRules.cpp@s/    ++n;/    n += 1 + (n % 1000 == 999);/@card_rules"
)

status=0
for entry in "${faults[@]}"; do
  IFS='@' read -r name file expr target <<<"$entry"
  tree="$work/tree"
  rm -rf "$tree" && mkdir -p "$tree"
  git archive HEAD | tar -x -C "$tree"
  before=$(sha1sum "$tree/$file")
  sed -i "$expr" "$tree/$file"
  if [ "$before" = "$(sha1sum "$tree/$file")" ]; then
    echo "[$name] the fault could not be applied to $file"; status=1; continue
  fi
  cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DNUMORA_FUZZ=ON -DNUMORA_BUILD_GUI=OFF -DNUMORA_BUILD_BENCH=OFF >/dev/null
  cmake --build "$tree/build" -j"$(nproc)" --target "fuzz_$target" >/dev/null
  log="$work/$target.log"
  if "$tree/build/fuzz/fuzz_$target" -max_total_time="$seconds" -artifact_prefix="$work/" \
       "$tree/fuzz/corpus/$target" >"$log" 2>&1; then
    echo "[$name] NOT caught by fuzz_$target in $seconds s"; status=1
  else
    echo "[$name] caught by fuzz_$target: $(grep -A1 'INVARIANT BROKEN' "$log" | tail -1 | sed 's/^ *//')"
  fi
done
exit $status
