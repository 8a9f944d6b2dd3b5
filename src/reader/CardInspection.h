#pragma once
// What a reader holding the right keys can read from a MIFARE Classic 1K card: data blocks
// unless their access conditions forbid every read, the access bytes, and key B only where the
// access conditions make it readable. Key A is never readable. A sector whose access bits are
// inconsistent is blocked and shows nothing. Used by the simulated reader's window.

#include <array>
#include <optional>
#include <string>

#include "base/Text.h"
#include "reader/MifareClassic.h"

namespace numora::reader {

struct SectorView {
    bool blocked = false;
    std::array<std::optional<Block16>, 3> data;  // empty: never readable
    std::array<std::uint8_t, 4> accessBytes{};   // trailer bytes 6..9
    std::optional<Key> keyB;                     // empty: hidden by the card
};

SectorView InspectSector(const MifareClassic1K& card, int sector);

// One line per block: "块0 <32 hex digits> <text>" for data blocks (printable characters of the
// block, others as "."), "块3 <key A> <access bytes> <key B>" for the trailer, with hidden keys
// and unreadable blocks shown as dashes.
std::array<base::Sentence, 4> FormatSector(const SectorView& view);

// A block as text: its printable characters, others as ".".
std::string BlockText(const Block16& block);

}  // namespace numora::reader
