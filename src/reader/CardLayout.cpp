#include "reader/CardLayout.h"

#include <string.h>

#include <algorithm>

#include "base/Hex.h"

namespace numora::reader {
namespace {

using enum Who;

// The card tables, indexed by C1 * 4 + C2 * 2 + C3.
constexpr std::array<DataRights, 8> kDataRights{{
    {Either, Either},  // 000 transport
    {Either, Never},   // 001
    {Either, Never},   // 010
    {B, B},            // 011
    {Either, B},       // 100
    {B, Never},        // 101
    {Either, B},       // 110
    {Never, Never},    // 111
}};
constexpr std::array<TrailerRights, 8> kTrailerRights{{
    {A, A, Never, A, A},                 // 000
    {A, A, A, A, A},                     // 001 transport
    {Never, A, Never, A, Never},         // 010
    {B, Either, B, Never, B},            // 011
    {B, Either, Never, Never, B},        // 100
    {Never, Either, B, Never, Never},    // 101
    {Never, Either, Never, Never, Never},// 110
    {Never, Either, Never, Never, Never},// 111
}};

constexpr std::size_t kKeyAStart = 0;
constexpr std::size_t kAccessStart = 6;
constexpr std::size_t kGeneralPurpose = 9;
constexpr std::size_t kKeyBStart = 10;

// Parsed in place, so that a key leaves no copy behind; what a refused text left is cleared.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> ParseBytes(std::string_view text) {
    std::optional<std::array<std::uint8_t, N>> out(std::in_place);
    if (!base::ParseHexBytes(text, *out)) {
        ::explicit_bzero(out->data(), out->size());
        out.reset();
    }
    return out;
}

}  // namespace

std::optional<Key> ParseKey(std::string_view text) { return ParseBytes<6>(text); }
std::optional<Block16> ParseBlock(std::string_view text) { return ParseBytes<16>(text); }

std::optional<Condition> Condition::Parse(std::string_view bits) {
    if (bits.size() != 3) return std::nullopt;
    std::array<std::uint8_t, 3> c{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (bits[i] != '0' && bits[i] != '1') return std::nullopt;
        c[i] = static_cast<std::uint8_t>(bits[i] - '0');
    }
    return Condition{c[0], c[1], c[2]};
}

DataRights DataRightsOf(Condition condition) { return kDataRights[condition.index()]; }
TrailerRights TrailerRightsOf(Condition condition) { return kTrailerRights[condition.index()]; }

std::optional<AccessConditions> AccessConditions::Decode(std::span<const std::uint8_t, 3> bytes) {
    const unsigned b6 = bytes[0], b7 = bytes[1], b8 = bytes[2];
    const unsigned c1 = b7 >> 4, c2 = b8 & 0x0Fu, c3 = b8 >> 4;
    const bool consistent = (b6 & 0x0Fu) == (~c1 & 0x0Fu) && (b6 >> 4) == (~c2 & 0x0Fu) && (b7 & 0x0Fu) == (~c3 & 0x0Fu);
    if (!consistent) return std::nullopt;
    std::array<Condition, kBlocksPerSector> blocks{};
    for (unsigned n = 0; n < kBlocksPerSector; ++n) {
        blocks[n] = {static_cast<std::uint8_t>(c1 >> n & 1u), static_cast<std::uint8_t>(c2 >> n & 1u),
                     static_cast<std::uint8_t>(c3 >> n & 1u)};
    }
    return AccessConditions(blocks);
}

std::optional<AccessConditions> AccessConditions::Decode(const Block16& trailer) {
    return Decode(std::span<const std::uint8_t, 3>(trailer.data() + kAccessStart, 3));
}

std::array<std::uint8_t, 3> AccessConditions::encode() const {
    unsigned c1 = 0, c2 = 0, c3 = 0;
    for (unsigned n = 0; n < kBlocksPerSector; ++n) {
        c1 |= static_cast<unsigned>(blocks_[n].c1) << n;
        c2 |= static_cast<unsigned>(blocks_[n].c2) << n;
        c3 |= static_cast<unsigned>(blocks_[n].c3) << n;
    }
    return {static_cast<std::uint8_t>((~c2 & 0x0Fu) << 4 | (~c1 & 0x0Fu)),
            static_cast<std::uint8_t>(c1 << 4 | (~c3 & 0x0Fu)), static_cast<std::uint8_t>(c3 << 4 | c2)};
}

Trailer Trailer::FromBlock(const Block16& block) {
    Trailer t;
    std::copy_n(block.begin() + kKeyAStart, t.keyA.size(), t.keyA.begin());
    std::copy_n(block.begin() + kAccessStart, t.access.size(), t.access.begin());
    t.generalPurpose = block[kGeneralPurpose];
    std::copy_n(block.begin() + kKeyBStart, t.keyB.size(), t.keyB.begin());
    return t;
}

Block16 Trailer::toBlock() const {
    Block16 block{};
    std::copy(keyA.begin(), keyA.end(), block.begin() + kKeyAStart);
    std::copy(access.begin(), access.end(), block.begin() + kAccessStart);
    block[kGeneralPurpose] = generalPurpose;
    std::copy(keyB.begin(), keyB.end(), block.begin() + kKeyBStart);
    return block;
}

std::array<std::uint8_t, 4> Trailer::accessBytes() const { return {access[0], access[1], access[2], generalPurpose}; }

bool MayBeWritten(BlockAddress block, const Block16& data) {
    if (block.isManufacturerBlock()) return false;
    return !block.isTrailer() || AccessConditions::Decode(data).has_value();
}

}  // namespace numora::reader
