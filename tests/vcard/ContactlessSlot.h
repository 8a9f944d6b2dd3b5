#pragma once
// The PC/SC face of a contactless reader with (at most) one MIFARE Classic 1K card in its field:
// answers the storage-card pseudo-APDUs the way the emulated reader (vcard/EmulatedReaders.h)
// does, by driving the card model. Everything the card itself decides (keys, access conditions,
// halting) stays in the model; this class only decodes commands, keeps the reader's key store and
// encodes the reader's status words.
//
//   FF CA 00 00 Le             GET DATA, UID                  UID 90 00
//   FF 82 P1 P2 06 key6        LOAD KEY                       90 00 for the forms the reader takes
//   FF 86 00 00 05 01 00 block 60|61 K
//                              GENERAL AUTHENTICATE           90 00 | the reader's refusal words
//   FF 88 00 block 60|61 K     AUTHENTICATE (older readers)   as FF 86
//   FF B0 00 block 10          READ BINARY                    data16 90 00 | access refused
//   FF D6 00 block 10 data16   UPDATE BINARY                  90 00 | access refused
//   FF 00 40 P2 04 T1 T2 n l   LED/buzzer                     90 00 (recorded in beeps()) where taken

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "reader/MifareClassic.h"
#include "vcard/EmulatedReaders.h"

namespace numora::vcard {

class ContactlessSlot {
public:
    struct Beep {
        std::uint8_t t1 = 0, t2 = 0, repeat = 0, link = 0;  // T1/T2 in 100 ms
    };

    explicit ContactlessSlot(const EmulatedReader& reader = GenericReader()) : reader_(reader) {}

    const EmulatedReader& reader() const { return reader_; }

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
    std::vector<std::uint8_t> generalAuthenticate(std::span<const std::uint8_t> apdu);
    std::vector<std::uint8_t> olderAuthenticate(std::span<const std::uint8_t> apdu);
    std::vector<std::uint8_t> authenticate(int block, std::uint8_t keyType, std::uint8_t keyByte);
    std::vector<std::uint8_t> readBinary(std::span<const std::uint8_t> apdu);
    std::vector<std::uint8_t> updateBinary(std::span<const std::uint8_t> apdu);
    std::vector<std::uint8_t> ledBuzzer(std::span<const std::uint8_t> apdu);

    const EmulatedReader& reader_;
    std::shared_ptr<reader::MifareClassic1K> card_;
    // Loaded keys by LOAD KEY's P2 (a key number or a key type); the reader's memory, not the card's.
    std::map<std::uint8_t, reader::Key> keys_;
    std::vector<Beep> beeps_;
};

}  // namespace numora::vcard
