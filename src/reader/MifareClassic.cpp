#include "reader/MifareClassic.h"

#include <algorithm>
#include <stdexcept>

namespace numora::reader {
namespace {

// Who may do something: nobody, key A, key B or either key.
enum Who : std::uint8_t { kNever = 0, kA = 1, kB = 2, kAB = kA | kB };

bool Allowed(Who who, KeyType key) {
    return (who & (key == KeyType::A ? kA : kB)) != 0;
}

// Index of C1 C2 C3 into the tables below: C1 * 4 + C2 * 2 + C3.
int ConditionIndex(const std::array<int, 3>& c) { return c[0] * 4 + c[1] * 2 + c[2]; }

struct DataRights {
    Who read;
    Who write;
};
// Data blocks (increment, decrement, transfer and restore are not modelled).
constexpr std::array<DataRights, 8> kDataRights{{
    {kAB, kAB},       // 000 transport
    {kAB, kNever},    // 001
    {kAB, kNever},    // 010
    {kB, kB},         // 011
    {kAB, kB},        // 100
    {kB, kNever},     // 101
    {kAB, kB},        // 110
    {kNever, kNever}, // 111
}};

struct TrailerRights {
    Who keyAWrite;
    Who accessRead;
    Who accessWrite;
    Who keyBRead;
    Who keyBWrite;
};
// Sector trailers. Key A can never be read.
constexpr std::array<TrailerRights, 8> kTrailerRights{{
    {kA, kA, kNever, kA, kA},              // 000
    {kA, kA, kA, kA, kA},                  // 001 transport
    {kNever, kA, kNever, kA, kNever},      // 010
    {kB, kAB, kB, kNever, kB},             // 011
    {kB, kAB, kNever, kNever, kB},         // 100
    {kNever, kAB, kB, kNever, kNever},     // 101
    {kNever, kAB, kNever, kNever, kNever}, // 110
    {kNever, kAB, kNever, kNever, kNever}, // 111
}};

// Byte ranges of a trailer.
constexpr std::size_t kKeyAStart = 0;
constexpr std::size_t kAccessStart = 6;  // access bits 6..8 and the general-purpose byte 9
constexpr std::size_t kKeyBStart = 10;
constexpr std::size_t kKeyLength = 6;
constexpr std::size_t kAccessLength = 4;

// While the trailer lets key B be read, key B cannot be used to authenticate.
bool KeyBReadable(const std::array<int, 3>& trailerConditions) {
    return kTrailerRights[static_cast<std::size_t>(ConditionIndex(trailerConditions))].keyBRead != kNever;
}

int SectorOf(int block) { return block / kBlocksPerSector; }
int TrailerOf(int sector) { return sector * kBlocksPerSector + kBlocksPerSector - 1; }
bool IsTrailer(int block) { return block % kBlocksPerSector == kBlocksPerSector - 1; }

void CopyRange(Block16& to, const Block16& from, std::size_t start, std::size_t length) {
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(start), length,
                to.begin() + static_cast<std::ptrdiff_t>(start));
}

Key6 KeyAt(const Block16& trailer, std::size_t start) {
    Key6 key{};
    std::copy_n(trailer.begin() + static_cast<std::ptrdiff_t>(start), key.size(), key.begin());
    return key;
}

}  // namespace

std::optional<std::array<int, 3>> AccessConditions(const Block16& trailer, int blockInSector) {
    if (blockInSector < 0 || blockInSector >= kBlocksPerSector) return std::nullopt;
    const unsigned b6 = trailer[6];
    const unsigned b7 = trailer[7];
    const unsigned b8 = trailer[8];
    const unsigned c1 = b7 >> 4;
    const unsigned c2 = b8 & 0x0Fu;
    const unsigned c3 = b8 >> 4;
    const bool consistent = (b6 & 0x0Fu) == (~c1 & 0x0Fu) && (b6 >> 4) == (~c2 & 0x0Fu) &&
                            (b7 & 0x0Fu) == (~c3 & 0x0Fu);
    if (!consistent) return std::nullopt;
    const unsigned bit = 1u << static_cast<unsigned>(blockInSector);
    return std::array<int, 3>{(c1 & bit) != 0 ? 1 : 0, (c2 & bit) != 0 ? 1 : 0, (c3 & bit) != 0 ? 1 : 0};
}

MifareClassic1K::MifareClassic1K(std::vector<std::uint8_t> uid) : uid_(std::move(uid)) {
    if (uid_.size() != 4 && uid_.size() != 7) {
        throw std::invalid_argument("a MIFARE Classic UID has 4 or 7 bytes");
    }
    // Manufacturer block. Maker bytes are fixed, plausible production data.
    Block16& b0 = blocks_[0];
    std::copy(uid_.begin(), uid_.end(), b0.begin());
    if (uid_.size() == 4) {
        b0[4] = static_cast<std::uint8_t>(uid_[0] ^ uid_[1] ^ uid_[2] ^ uid_[3]);
        b0[5] = 0x08;  // SAK
        b0[6] = 0x04;  // ATQA
        b0[7] = 0x00;
        const std::array<std::uint8_t, 8> maker{0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69};
        std::copy(maker.begin(), maker.end(), b0.begin() + 8);
    } else {
        b0[7] = 0x08;  // SAK
        b0[8] = 0x44;  // ATQA of a double-size UID
        b0[9] = 0x00;
        const std::array<std::uint8_t, 6> maker{0x62, 0x63, 0x64, 0x65, 0x66, 0x67};
        std::copy(maker.begin(), maker.end(), b0.begin() + 10);
    }
    for (int s = 0; s < kSectors; ++s) {
        Block16& t = blocks_[static_cast<std::size_t>(TrailerOf(s))];
        std::copy(kFactoryKey.begin(), kFactoryKey.end(), t.begin() + kKeyAStart);
        std::copy(kFactoryAccessBytes.begin(), kFactoryAccessBytes.end(), t.begin() + kAccessStart);
        std::copy(kFactoryKey.begin(), kFactoryKey.end(), t.begin() + kKeyBStart);
    }
}

void MifareClassic1K::select() {
    selected_ = true;
    authSector_.reset();
}

void MifareClassic1K::halt() {
    selected_ = false;
    authSector_.reset();
}

std::optional<int> MifareClassic1K::authenticatedSector() const { return authSector_; }

bool MifareClassic1K::sectorBlocked(int sector) const {
    if (sector < 0 || sector >= kSectors) return false;
    return !AccessConditions(rawBlock(TrailerOf(sector)), 0).has_value();
}

bool MifareClassic1K::authenticate(int block, KeyType type, const Key6& key) {
    if (!selected_) return false;
    if (block < 0 || block >= kBlocks) {
        halt();
        return false;
    }
    const int sector = SectorOf(block);
    const Block16& trailer = rawBlock(TrailerOf(sector));
    const auto trailerConditions = AccessConditions(trailer, kBlocksPerSector - 1);
    const bool ok = trailerConditions.has_value() &&
                    !(type == KeyType::B && KeyBReadable(*trailerConditions)) &&
                    KeyAt(trailer, type == KeyType::A ? kKeyAStart : kKeyBStart) == key;
    if (!ok) {
        halt();
        return false;
    }
    authSector_ = sector;
    authKey_ = type;
    return true;
}

std::optional<Block16> MifareClassic1K::read(int block) {
    if (!selected_ || !authSector_ || block < 0 || block >= kBlocks || SectorOf(block) != *authSector_) {
        halt();
        return std::nullopt;
    }
    const Block16& trailer = rawBlock(TrailerOf(*authSector_));
    const auto conditions = AccessConditions(trailer, block % kBlocksPerSector);
    if (!conditions) {
        halt();
        return std::nullopt;
    }
    const auto index = static_cast<std::size_t>(ConditionIndex(*conditions));
    if (!IsTrailer(block)) {
        if (!Allowed(kDataRights[index].read, authKey_)) {
            halt();
            return std::nullopt;
        }
        return rawBlock(block);
    }
    // Trailer: key A always reads as zeros; the other parts as their rights allow.
    const TrailerRights& rights = kTrailerRights[index];
    Block16 out{};
    if (Allowed(rights.accessRead, authKey_)) CopyRange(out, trailer, kAccessStart, kAccessLength);
    if (Allowed(rights.keyBRead, authKey_)) CopyRange(out, trailer, kKeyBStart, kKeyLength);
    return out;
}

bool MifareClassic1K::write(int block, const Block16& data) {
    // Block 0 is write-protected whatever the access bits say.
    if (!selected_ || !authSector_ || block <= 0 || block >= kBlocks || SectorOf(block) != *authSector_) {
        halt();
        return false;
    }
    Block16& stored = blocks_[static_cast<std::size_t>(block)];
    const auto conditions = AccessConditions(rawBlock(TrailerOf(*authSector_)), block % kBlocksPerSector);
    if (!conditions) {
        halt();
        return false;
    }
    const auto index = static_cast<std::size_t>(ConditionIndex(*conditions));
    if (!IsTrailer(block)) {
        if (!Allowed(kDataRights[index].write, authKey_)) {
            halt();
            return false;
        }
        stored = data;
        return true;
    }
    // Trailer: each part is written only when the authenticated key may write it; the
    // general-purpose byte 9 goes with the access bits.
    const TrailerRights& rights = kTrailerRights[index];
    const bool keyA = Allowed(rights.keyAWrite, authKey_);
    const bool access = Allowed(rights.accessWrite, authKey_);
    const bool keyB = Allowed(rights.keyBWrite, authKey_);
    if (!keyA && !access && !keyB) {
        halt();
        return false;
    }
    Block16 updated = stored;
    if (keyA) CopyRange(updated, data, kKeyAStart, kKeyLength);
    if (access) CopyRange(updated, data, kAccessStart, kAccessLength);
    if (keyB) CopyRange(updated, data, kKeyBStart, kKeyLength);
    stored = updated;
    return true;
}

std::string MifareClassic1K::uidHex() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(uid_.size() * 2);
    for (std::uint8_t b : uid_) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

}  // namespace numora::reader
