#pragma once
// The command APDUs a PC/SC contactless reader understands for MIFARE Classic 1K cards
// (storage-card pseudo-APDUs, class FF), built by name:
//   GET DATA (UID)        FF CA 00 00 00
//   LOAD KEY              FF 82 P1 P2 06 key6       (P1 00 volatile / 20 non-volatile; P2 a key
//                                                    number, or 60|61 on readers that file keys by type)
//   GENERAL AUTHENTICATE  FF 86 00 00 05 01 00 block 60|61 keyNumber
//   AUTHENTICATE          FF 88 00 block 60|61 keyNumber      (the older form)
//   READ BINARY           FF B0 00 block 10
//   UPDATE BINARY         FF D6 00 block 10 data16
//   LED/buzzer            FF 00 40 00 04 T1 T2 repetitions link (T1, T2 in 100 ms; LEDs unchanged)
// Every one succeeds with status word 90 00 (the buzzer with 90 xx, xx the LED state). Which
// LOAD KEY and authentication form a reader takes is its profile's (reader/ReaderProfiles.h).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reader/CardLayout.h"
#include "reader/ReaderProfiles.h"

namespace numora::reader::pcsc {

using Apdu = std::vector<std::uint8_t>;

Apdu GetUid();
// The key, for authentications of this type, in the place the form names.
Apdu LoadKey(const KeyForm& form, KeyType type, const Key& key);
Apdu GeneralAuthenticate(BlockAddress block, KeyType type, std::uint8_t keyNumber);
Apdu LegacyAuthenticate(BlockAddress block, KeyType type, std::uint8_t keyNumber);
// The authentication command of this kind with the key number of the form.
Apdu Authenticate(AuthCommand command, BlockAddress block, KeyType type, const KeyForm& form);
Apdu ReadBinary(BlockAddress block);
Apdu UpdateBinary(BlockAddress block, const Block16& data);

enum class Beep {
    Issued,  // one short beep of 100 ms
    Failed,  // two beeps of 200 ms
};
Apdu Buzzer(Beep beep);

// The status word ends every response; a response shorter than 2 bytes has none (the card left
// in the middle of the command).
inline bool Succeeded(std::uint8_t sw1, std::uint8_t sw2) { return sw1 == 0x90 && sw2 == 0x00; }
inline constexpr std::uint16_t kSuccess = 0x9000;
inline bool BuzzerSucceeded(std::uint8_t sw1) { return sw1 == 0x90; }

// The card a contactless reader reports in the ATR it makes up for a storage card:
// 3B 8F 80 01 80 4F 0C A0 00 00 03 06 SS NN NN 00 00 00 00 TCK (SS the standard, NN NN the card
// name, e.g. 00 01 MIFARE Classic 1K). Empty for any other ATR (a smart card, a reader's own form).
struct StorageCard {
    std::uint8_t standard = 0;
    std::uint16_t cardName = 0;
    std::string name;  // "MIFARE Classic 1K", …, or "card name NNNN" when not known here
};
std::optional<StorageCard> StorageCardOf(std::span<const std::uint8_t> atr);
inline constexpr std::uint16_t kMifareClassic1K = 0x0001;

}  // namespace numora::reader::pcsc
