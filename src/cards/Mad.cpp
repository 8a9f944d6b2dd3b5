/*
 * Builds and reads the application directory in blocks 1 and 2 of sector 0, and makes that
 * sector's trailer. Writing and reading share one address rule, two bytes per sector, and one
 * checksum over the same 31 bytes, so a change to either must be made in both directions. ParseMad
 * checks the sum before it takes a field from the blocks.
 */
#include "cards/Mad.h"

#include <algorithm>
#include <string_view>

#include "base/Hex.h"
#include "reader/Reader.h"

namespace numora::cards {
namespace {

// Byte `i` of the 31 bytes the CRC covers (info byte, then the ids of sectors 1..15).
std::array<std::uint8_t, 31> covered(const reader::Block16& block1, const reader::Block16& block2) {
    // Byte 0 of block 1 is left out because it holds the checksum itself; 15 bytes of block 1 and
    // 16 of block 2 make the 31.
    std::array<std::uint8_t, 31> bytes{};
    std::copy(block1.begin() + 1, block1.end(), bytes.begin());
    std::copy(block2.begin(), block2.end(), bytes.begin() + 15);
    return bytes;
}

}  // namespace

std::uint8_t MadCrc(std::span<const std::uint8_t> bytes) {
    std::uint8_t crc = 0xC7;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x1D : crc << 1);
    }
    return crc;
}

std::array<reader::Block16, 2> MadDirectory::blocks() const {
    std::array<reader::Block16, 2> out{};
    out[0][1] = info;
    for (std::int32_t sector = 1; sector < reader::kSectors; ++sector) {
        // Sectors 1..7 from byte 2 of block 1, sectors 8..15 from byte 0 of block 2.
        const std::size_t at = static_cast<std::size_t>(2 * sector);
        reader::Block16& block = out[at / 16];
        block[at % 16] = static_cast<std::uint8_t>(aidOf(sector) & 0xFF);
        block[at % 16 + 1] = static_cast<std::uint8_t>(aidOf(sector) >> 8);
    }
    // Must come last, since the sum covers the info byte and the ids written above.
    out[0][0] = MadCrc(covered(out[0], out[1]));
    return out;
}

std::optional<MadDirectory> ParseMad(const reader::Block16& block1, const reader::Block16& block2) {
    // The nonzero preset keeps two all-zero blocks from passing as an empty directory.
    if (MadCrc(covered(block1, block2)) != block1[0]) return std::nullopt;
    const std::array<const reader::Block16*, 2> in{&block1, &block2};
    MadDirectory mad;
    mad.info = block1[1];
    for (std::int32_t sector = 1; sector < reader::kSectors; ++sector) {
        const std::size_t at = static_cast<std::size_t>(2 * sector);
        const reader::Block16& block = *in[at / 16];
        mad.aids[static_cast<std::size_t>(sector)] = static_cast<std::uint16_t>(block[at % 16] | block[at % 16 + 1] << 8);
    }
    return mad;
}

reader::Block16 MadTrailer(const reader::Key& keyB) {
    reader::Trailer trailer;
    trailer.keyA = kMadKeyA;
    std::copy(kMadAccessBytes.begin(), kMadAccessBytes.begin() + 3, trailer.access.begin());
    trailer.generalPurpose = kMadAccessBytes[3];
    trailer.keyB = keyB;
    reader::Block16 block = trailer.toBlock();
    // Clears the local copy only; the returned block still holds key B.
    reader::ClearKeyBytes(trailer.keyB);
    return block;
}

std::optional<std::uint16_t> ParseMadAid(std::string_view text) {
    if (text.size() != 4) return std::nullopt;
    std::uint16_t aid = 0;
    for (const char c : text) {
        const int v = base::HexDigitValue(c);
        if (v < 0) return std::nullopt;
        // Four digits of four bits fill the 16 bits exactly, so nothing is shifted out.
        aid = static_cast<std::uint16_t>(aid << 4 | v);
    }
    if (aid == kMadFree) return std::nullopt;
    return aid;
}

}  // namespace numora::cards
