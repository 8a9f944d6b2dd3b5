#pragma once
// The layout of a MIFARE Classic 1K card, as typed values: keys, blocks and their addresses,
// key types, sector trailers and their access conditions (encode, decode, validate, and who may
// do what to each block). The card model, the backends, the inspection window and the card rules
// all read the card through these types, so every rule about the card's layout lives here once.
//
// A trailer (the last block of each sector) holds key A (bytes 0-5), the access bits (6-8), the
// general-purpose byte (9) and key B (10-15). The access bits give each block of the sector three
// bits C1 C2 C3: byte 6 = ~C2 (bits 7-4, blocks 3..0) | ~C1 (bits 3-0), byte 7 = C1 | ~C3,
// byte 8 = C3 | C2. When an inverted copy does not match, the card blocks the whole sector for
// ever at its next access.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace numora::reader {

using Key = std::array<std::uint8_t, 6>;
using Block16 = std::array<std::uint8_t, 16>;

enum class KeyType { A, B };

inline constexpr int kSectors = 16;
inline constexpr int kBlocksPerSector = 4;
inline constexpr int kBlocks = kSectors * kBlocksPerSector;
inline constexpr std::size_t kKeyDigits = 12;
inline constexpr std::size_t kBlockDigits = 32;

// A key or a block from its text where a person or a file gives it (the settings' key A, a test
// card's blocks): exactly 12 (a key) or 32 (a block) hexadecimal digits, either case, nothing
// before or after them.
std::optional<Key> ParseKey(std::string_view text);
std::optional<Block16> ParseBlock(std::string_view text);

// A block address 0..63 and where it lies: its sector, its place in the sector, the sector's
// trailer. Block 0 is the manufacturer block (the card's serial): never written.
class BlockAddress {
public:
    static constexpr std::optional<BlockAddress> Of(std::int32_t block) {
        if (block < 0 || block >= kBlocks) return std::nullopt;
        return BlockAddress(block);
    }
    // Block `index` (0..3) of `sector` (0..15).
    static constexpr std::optional<BlockAddress> InSector(std::int32_t sector, std::int32_t index) {
        if (sector < 0 || sector >= kSectors || index < 0 || index >= kBlocksPerSector) return std::nullopt;
        return BlockAddress(sector * kBlocksPerSector + index);
    }
    static constexpr std::optional<BlockAddress> TrailerOf(std::int32_t sector) {
        return InSector(sector, kBlocksPerSector - 1);
    }

    constexpr std::int32_t value() const { return value_; }
    constexpr std::int32_t sector() const { return value_ / kBlocksPerSector; }
    constexpr std::int32_t indexInSector() const { return value_ % kBlocksPerSector; }
    constexpr bool isTrailer() const { return indexInSector() == kBlocksPerSector - 1; }
    constexpr bool isManufacturerBlock() const { return value_ == 0; }
    constexpr BlockAddress trailer() const { return BlockAddress(sector() * kBlocksPerSector + kBlocksPerSector - 1); }
    friend constexpr bool operator==(BlockAddress, BlockAddress) = default;

private:
    constexpr explicit BlockAddress(std::int32_t value) : value_(value) {}
    std::int32_t value_;
};

// Who may do something: nobody, key A, key B or either key.
enum class Who : std::uint8_t { Never = 0, A = 1, B = 2, Either = 3 };
constexpr bool Allows(Who who, KeyType key) {
    return (static_cast<std::uint8_t>(who) & (key == KeyType::A ? 1 : 2)) != 0;
}

// C1 C2 C3 of one block, as the card tables write them: "100" is C1 = 1, C2 = 0, C3 = 0.
struct Condition {
    std::uint8_t c1 = 0, c2 = 0, c3 = 0;
    // From its text "C1C2C3"; empty for anything but three '0'/'1' characters.
    static std::optional<Condition> Parse(std::string_view bits);
    constexpr std::size_t index() const { return static_cast<std::size_t>(c1 * 4 + c2 * 2 + c3); }
    friend constexpr bool operator==(const Condition&, const Condition&) = default;
};

// A data block (blocks 0-2 of a sector). Increment, decrement, transfer and restore are not used.
struct DataRights {
    Who read;
    Who write;
};
// A sector trailer. Key A is never readable.
struct TrailerRights {
    Who keyAWrite;
    Who accessRead;
    Who accessWrite;
    Who keyBRead;
    Who keyBWrite;
};
DataRights DataRightsOf(Condition condition);
TrailerRights TrailerRightsOf(Condition condition);

// The access conditions of the four blocks of a sector.
class AccessConditions {
public:
    // From trailer bytes 6..8; empty when an inverted copy does not match (a blocked sector).
    static std::optional<AccessConditions> Decode(std::span<const std::uint8_t, 3> bytes);
    static std::optional<AccessConditions> Decode(const Block16& trailer);
    explicit constexpr AccessConditions(const std::array<Condition, kBlocksPerSector>& blocks) : blocks_(blocks) {}

    std::array<std::uint8_t, 3> encode() const;
    constexpr Condition of(std::int32_t indexInSector) const { return blocks_.at(static_cast<std::size_t>(indexInSector)); }
    DataRights dataRights(std::int32_t indexInSector) const { return DataRightsOf(of(indexInSector)); }
    TrailerRights trailerRights() const { return TrailerRightsOf(of(kBlocksPerSector - 1)); }
    // While the trailer lets key B be read, the card refuses key B for authentication.
    bool keyBReadable() const { return trailerRights().keyBRead != Who::Never; }

private:
    std::array<Condition, kBlocksPerSector> blocks_;
};

// A sector trailer taken apart.
struct Trailer {
    Key keyA{};
    std::array<std::uint8_t, 3> access{};
    std::uint8_t generalPurpose = 0;
    Key keyB{};

    static Trailer FromBlock(const Block16& block);
    Block16 toBlock() const;
    // Access bytes 6..9 (the access bits and the general-purpose byte).
    std::array<std::uint8_t, 4> accessBytes() const;
    std::optional<AccessConditions> conditions() const { return AccessConditions::Decode(access); }
};

// Whether any backend may send `data` to `block`: never to block 0 (the manufacturer block,
// whatever the access bits say; some non-genuine cards would take it and become unusable), never
// a trailer whose access bits are inconsistent (the sector would be blocked for ever).
bool MayBeWritten(BlockAddress block, const Block16& data);

// The factory state of every trailer: keys FFFFFFFFFFFF, access bytes FF 07 80 69 (data blocks
// 000, trailer 001: the transport key A does everything, key B is readable).
inline constexpr Key kFactoryKey{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr std::array<std::uint8_t, 4> kFactoryAccessBytes{0xFF, 0x07, 0x80, 0x69};

}  // namespace numora::reader
