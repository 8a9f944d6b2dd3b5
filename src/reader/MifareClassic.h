#pragma once
// A MIFARE Classic 1K card as the card itself behaves: 16 sectors of 4 blocks of 16 bytes,
// authentication with key A or key B under the access conditions of each sector trailer,
// the manufacturer block that cannot be written, and a sector blocked for ever by access
// bits whose inverted copies do not match. One model serves every simulated card of the
// project (the in-process simulated reader, the virtual card behind pcscd, the emulated PN532).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reader/CardLayout.h"

namespace numora::reader {

class MifareClassic1K {
public:
    // A card in factory state with the given UID (4 bytes; 7-byte UIDs are modelled for
    // readers that must refuse them). Block 0 holds the UID, for 4-byte UIDs the check byte
    // (XOR of the UID bytes), SAK 08, ATQA 04 00 and maker bytes; all other data is zero;
    // every trailer holds key A FFFFFFFFFFFF, access bytes FF 07 80 69, key B FFFFFFFFFFFF.
    explicit MifareClassic1K(std::vector<std::uint8_t> uid);

    const std::vector<std::uint8_t>& uid() const { return uid_; }

    // Selection: a card answers only after it was selected (request/wake-up, anticollision,
    // select). Selecting clears any authentication. A halted card must be selected again.
    void select();
    void halt();
    bool isSelected() const { return selected_; }

    // Authenticates to the sector holding `block`. Fails (and halts the card) for a wrong key,
    // a key B that the access conditions make readable, a sector whose access bits are
    // inconsistent (blocked for ever), an unselected card or a block outside 0..63.
    bool authenticate(int block, KeyType type, const Key& key);
    // Index of the sector the card is currently authenticated to, if any.
    std::optional<int> authenticatedSector() const;

    // Reads a block of the authenticated sector; key A (and a key B that may not be read)
    // come back as zeros in a trailer. Empty when the access conditions forbid the read or
    // the block lies outside the authenticated sector; a refused read halts the card.
    std::optional<Block16> read(int block);
    // Writes a block of the authenticated sector under its access conditions. Block 0 can
    // never be written. In a trailer, parts that the authenticated key may not write keep
    // their old bytes; the write is refused when no part may be written. A failed write
    // halts the card.
    bool write(int block, const Block16& data);

    // A fault for tests: the next write to `block` that the card accepts stores the bytes with
    // the lowest bit of the last byte flipped, and is confirmed as if it had gone well (a card
    // whose memory took the write wrongly). Only a read of the block shows it.
    void corruptNextWrite(int block) { corruptBlock_ = block; }

    // Raw memory, for tests, inspection windows and building cards in a given state.
    // These bypass authentication and access conditions.
    const Block16& rawBlock(int block) const { return blocks_.at(static_cast<std::size_t>(block)); }
    void setRawBlock(int block, const Block16& data) { blocks_.at(static_cast<std::size_t>(block)) = data; }
    // True when the trailer's access bits and their inverted copies disagree.
    bool sectorBlocked(int sector) const;

    // Serial text: the UID bytes in order, two upper-case hexadecimal digits each.
    std::string uidHex() const;
    // The sector's trailer taken apart, and its access conditions (empty: the sector is blocked).
    Trailer trailer(int sector) const;

private:
    // The address of `block` when the card is selected and authenticated to its sector.
    std::optional<BlockAddress> inAuthenticatedSector(int block) const;

    std::vector<std::uint8_t> uid_;
    std::array<Block16, kBlocks> blocks_{};
    bool selected_ = false;
    std::optional<int> authSector_;
    KeyType authKey_ = KeyType::A;
    std::optional<int> corruptBlock_;
};

}  // namespace numora::reader
