#pragma once
// The MIFARE Application Directory (NXP AN10787) of a 1K card: MAD1 in sector 0. Block 1 holds
// the CRC (byte 0), the info byte (byte 1: the card publisher's sector in bits 5-0) and the
// application ids of sectors 1..7; block 2 those of sectors 8..15. An application id is two
// bytes, the application code first and the function cluster code second (0x0000: the sector is
// free). The CRC is CRC-8 with polynomial 0x1D (x^8 + x^4 + x^3 + x^2 + 1), preset 0xC7, MSB
// first, no final XOR, over the info byte and the 30 bytes of the ids. The general-purpose byte
// of the sector-0 trailer (byte 9) says whether there is a directory: bit 7 (DA) set, bit 6 (MA)
// a multi-application card, bits 1-0 the directory's version (01: MAD1). Sector 0 of a card with
// a directory opens with the public key A A0A1A2A3A4A5, which reads and never writes it.
//
// What a card's sector 0 means for a batch sector:
//   - absent: the trailer's DA bit is clear (the transport state: FF 07 80 69) or sector 0 opens
//     with neither the transport key nor the public key A, so no reader can find a directory on
//     it: nothing to respect;
//   - present: DA set, version 1 or 2 (sector 0 has the same layout in both), blocks 1 and 2 read
//     and their CRC right: each sector's application id counts;
//   - unknown: DA set, and blocks 1-2 unreadable, another version or a wrong CRC: the card is
//     refused, because any sector may belong to another application.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "reader/CardLayout.h"

namespace numora::cards {

// The public key A of the directory's sector.
inline constexpr reader::Key kMadKeyA{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
// The directory's sector and its blocks.
inline constexpr std::int32_t kMadSector = 0;
// Access bits of a directory's sector 0 (data blocks 100: read with A or B, written with B;
// trailer 011) and its general-purpose byte (DA, MA, MAD1).
inline constexpr std::array<std::uint8_t, 4> kMadAccessBytes{0x78, 0x77, 0x88, 0xC1};
// Application ids with a meaning of their own.
inline constexpr std::uint16_t kMadFree = 0x0000;

// CRC-8 of AN10787 over `bytes` (polynomial 0x1D, preset 0xC7).
std::uint8_t MadCrc(std::span<const std::uint8_t> bytes);

// The general-purpose byte: a directory is announced (DA), and which version.
constexpr bool MadAnnounced(std::uint8_t generalPurpose) { return (generalPurpose & 0x80) != 0; }
constexpr int MadVersion(std::uint8_t generalPurpose) { return generalPurpose & 0x03; }

// The directory of sector 0.
struct MadDirectory {
    std::uint8_t info = 0;                    // the info byte (card publisher's sector)
    std::array<std::uint16_t, reader::kSectors> aids{};  // by sector; aids[0] is unused (sector 0 is the directory)

    // The id of `sector` 1..15 (the application code in the low byte, the function cluster code in
    // the high byte, as AN10787 writes an id: 0x5150 is stored 50 51).
    std::uint16_t aidOf(std::int32_t sector) const { return aids.at(static_cast<std::size_t>(sector)); }
    // Blocks 1 and 2 of sector 0, with their CRC.
    std::array<reader::Block16, 2> blocks() const;
    friend bool operator==(const MadDirectory&, const MadDirectory&) = default;
};

// The directory that blocks 1 and 2 hold; empty when their CRC is wrong.
std::optional<MadDirectory> ParseMad(const reader::Block16& block1, const reader::Block16& block2);

// The trailer of a directory's sector 0: key A kMadKeyA, kMadAccessBytes, `keyB`; to be cleared
// (reader::ClearKeyBytes) once written.
reader::Block16 MadTrailer(const reader::Key& keyB);

// An application id from its four hexadecimal digits ("5150"); empty for anything else and for
// 0x0000 (free).
std::optional<std::uint16_t> ParseMadAid(std::string_view text);

}  // namespace numora::cards
