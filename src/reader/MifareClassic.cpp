#include "reader/MifareClassic.h"

#include <algorithm>
#include <stdexcept>

#include "base/Hex.h"

namespace numora::reader {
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
    const Trailer factory{kFactoryKey, {kFactoryAccessBytes[0], kFactoryAccessBytes[1], kFactoryAccessBytes[2]},
                          kFactoryAccessBytes[3], kFactoryKey};
    for (int s = 0; s < kSectors; ++s) blocks_[static_cast<std::size_t>(BlockAddress::TrailerOf(s)->value())] = factory.toBlock();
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
    const auto trailerBlock = BlockAddress::TrailerOf(sector);
    return trailerBlock && !AccessConditions::Decode(rawBlock(trailerBlock->value())).has_value();
}

Trailer MifareClassic1K::trailer(int sector) const {
    return Trailer::FromBlock(rawBlock(BlockAddress::TrailerOf(sector).value().value()));
}

bool MifareClassic1K::authenticate(int block, KeyType type, const Key& key) {
    if (!selected_) return false;
    const auto address = BlockAddress::Of(block);
    if (!address) {
        halt();
        return false;
    }
    const Trailer trailer = Trailer::FromBlock(rawBlock(address->trailer().value()));
    const auto conditions = trailer.conditions();
    const bool ok = conditions && !(type == KeyType::B && conditions->keyBReadable()) &&
                    (type == KeyType::A ? trailer.keyA : trailer.keyB) == key;
    if (!ok) {
        halt();
        return false;
    }
    authSector_ = address->sector();
    authKey_ = type;
    return true;
}

std::optional<BlockAddress> MifareClassic1K::inAuthenticatedSector(int block) const {
    const auto address = BlockAddress::Of(block);
    if (!selected_ || !authSector_ || !address || address->sector() != *authSector_) return std::nullopt;
    return address;
}

std::optional<Block16> MifareClassic1K::read(int block) {
    const auto address = inAuthenticatedSector(block);
    const auto conditions = address ? AccessConditions::Decode(rawBlock(address->trailer().value())) : std::nullopt;
    if (!conditions) {
        halt();
        return std::nullopt;
    }
    if (!address->isTrailer()) {
        if (!Allows(conditions->dataRights(address->indexInSector()).read, authKey_)) {
            halt();
            return std::nullopt;
        }
        return rawBlock(block);
    }
    // Trailer: key A always reads as zeros; the other parts as their rights allow.
    const TrailerRights rights = conditions->trailerRights();
    const Trailer stored = Trailer::FromBlock(rawBlock(block));
    Trailer seen;
    if (Allows(rights.accessRead, authKey_)) {
        seen.access = stored.access;
        seen.generalPurpose = stored.generalPurpose;
    }
    if (Allows(rights.keyBRead, authKey_)) seen.keyB = stored.keyB;
    return seen.toBlock();
}

bool MifareClassic1K::write(int block, const Block16& sent) {
    Block16 data = sent;
    if (corruptBlock_ == block) data.back() ^= 0x01;
    const auto address = inAuthenticatedSector(block);
    const auto conditions = address ? AccessConditions::Decode(rawBlock(address->trailer().value())) : std::nullopt;
    // Block 0 is write-protected whatever the access bits say.
    if (!conditions || address->isManufacturerBlock()) {
        halt();
        return false;
    }
    Block16& stored = blocks_[static_cast<std::size_t>(block)];
    if (!address->isTrailer()) {
        if (!Allows(conditions->dataRights(address->indexInSector()).write, authKey_)) {
            halt();
            return false;
        }
        stored = data;
        if (corruptBlock_ == block) corruptBlock_.reset();
        return true;
    }
    // Trailer: each part is written only when the authenticated key may write it; the
    // general-purpose byte 9 goes with the access bits.
    const TrailerRights rights = conditions->trailerRights();
    const bool keyA = Allows(rights.keyAWrite, authKey_);
    const bool access = Allows(rights.accessWrite, authKey_);
    const bool keyB = Allows(rights.keyBWrite, authKey_);
    if (!keyA && !access && !keyB) {
        halt();
        return false;
    }
    Trailer updated = Trailer::FromBlock(stored);
    const Trailer given = Trailer::FromBlock(data);
    if (keyA) updated.keyA = given.keyA;
    if (access) {
        updated.access = given.access;
        updated.generalPurpose = given.generalPurpose;
    }
    if (keyB) updated.keyB = given.keyB;
    stored = updated.toBlock();
    if (corruptBlock_ == block) corruptBlock_.reset();
    return true;
}

std::string MifareClassic1K::uidHex() const { return base::HexText(uid_); }

}  // namespace numora::reader
