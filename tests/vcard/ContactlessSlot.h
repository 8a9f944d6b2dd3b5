#pragma once
// The PC/SC face of a contactless reader with (at most) one MIFARE Classic 1K card in its field:
// answers the storage-card pseudo-APDUs the way such readers do, by driving the card model.
// Everything the card itself decides (keys, access conditions, halting) stays in the model; this
// class only decodes commands, keeps the reader's volatile key slots and encodes status words.
//
//   FF CA 00 00 Le             GET DATA, UID                  UID 90 00
//   FF 82 00 slot 06 key6      LOAD KEY (volatile slots 0, 1) 90 00
//   FF 86 00 00 05 01 00 block 60|61 slot
//                              GENERAL AUTHENTICATE           90 00 | 63 00 refused | 69 88 empty slot
//   FF B0 00 block 10          READ BINARY                    data16 90 00 | 63 00
//   FF D6 00 block 10 data16   UPDATE BINARY                  90 00 | 63 00
//   FF 00 40 P2 04 T1 T2 n l   LED/buzzer                     90 00 (recorded in beeps())
// Malformed commands: 6E 00 class, 6D 00 instruction, 67 00 length, 6A 81 parameters.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "reader/MifareClassic.h"

namespace numora::vcard {

class ContactlessSlot {
public:
    struct Beep {
        std::uint8_t t1 = 0, t2 = 0, repeat = 0, link = 0;  // T1/T2 in 100 ms
    };

    // The card entering the field is activated and selected by the reader; nullptr empties it.
    void setCard(std::shared_ptr<reader::MifareClassic1K> card);
    const std::shared_ptr<reader::MifareClassic1K>& card() const { return card_; }

    // Field off: the card loses its state (it must be selected again).
    void powerOff();
    // Field on or reset: the reader activates and selects the card again.
    void powerOn();

    std::vector<std::uint8_t> transmit(std::span<const std::uint8_t> apdu);

    const std::vector<Beep>& beeps() const { return beeps_; }

private:
    std::vector<std::uint8_t> getData(std::span<const std::uint8_t> apdu);
    std::vector<std::uint8_t> loadKey(std::span<const std::uint8_t> apdu);
    std::vector<std::uint8_t> authenticate(std::span<const std::uint8_t> apdu);
    std::vector<std::uint8_t> readBinary(std::span<const std::uint8_t> apdu);
    std::vector<std::uint8_t> updateBinary(std::span<const std::uint8_t> apdu);
    std::vector<std::uint8_t> ledBuzzer(std::span<const std::uint8_t> apdu);

    std::shared_ptr<reader::MifareClassic1K> card_;
    std::array<std::optional<reader::Key>, 2> keySlots_;
    std::vector<Beep> beeps_;
};

}  // namespace numora::vcard
