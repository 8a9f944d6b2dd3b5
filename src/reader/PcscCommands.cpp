#include "reader/PcscCommands.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace numora::reader::pcsc {
namespace {

constexpr std::uint8_t kClass = 0xFF;
constexpr std::uint8_t kBlockLength = 0x10;

std::uint8_t BlockByte(BlockAddress block) { return static_cast<std::uint8_t>(block.value()); }
std::uint8_t KeyTypeByte(KeyType type) { return type == KeyType::A ? 0x60 : 0x61; }

}  // namespace

Apdu GetUid() { return {kClass, 0xCA, 0x00, 0x00, 0x00}; }

Apdu LoadKey(const KeyForm& form, KeyType type, const Key& key) {
    const std::uint8_t p2 = form.p2IsKeyType ? KeyTypeByte(type) : form.keyNumber;
    Apdu apdu{kClass, 0x82, form.loadP1, p2, static_cast<std::uint8_t>(key.size())};
    apdu.insert(apdu.end(), key.begin(), key.end());
    return apdu;
}

Apdu GeneralAuthenticate(BlockAddress block, KeyType type, std::uint8_t keyNumber) {
    // Data: version 01, block address (2 bytes, MSB first), key type 60 (A) or 61 (B), key number.
    return {kClass, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, BlockByte(block), KeyTypeByte(type), keyNumber};
}

Apdu LegacyAuthenticate(BlockAddress block, KeyType type, std::uint8_t keyNumber) {
    return {kClass, 0x88, 0x00, BlockByte(block), KeyTypeByte(type), keyNumber};
}

Apdu Authenticate(AuthCommand command, BlockAddress block, KeyType type, const KeyForm& form) {
    return command == AuthCommand::General ? GeneralAuthenticate(block, type, form.keyNumber)
                                           : LegacyAuthenticate(block, type, form.keyNumber);
}

Apdu ReadBinary(BlockAddress block) { return {kClass, 0xB0, 0x00, BlockByte(block), kBlockLength}; }

Apdu UpdateBinary(BlockAddress block, const Block16& data) {
    Apdu apdu{kClass, 0xD6, 0x00, BlockByte(block), kBlockLength};
    apdu.insert(apdu.end(), data.begin(), data.end());
    return apdu;
}

Apdu Buzzer(Beep beep) {
    // T1, T2 (100 ms units), repetitions, link 01: the buzzer sounds during T1.
    return beep == Beep::Issued ? Apdu{kClass, 0x00, 0x40, 0x00, 0x04, 0x01, 0x00, 0x01, 0x01}
                                : Apdu{kClass, 0x00, 0x40, 0x00, 0x04, 0x02, 0x01, 0x02, 0x01};
}

std::optional<StorageCard> StorageCardOf(std::span<const std::uint8_t> atr) {
    // Initial bytes, historical bytes' category 80, application identifier tag 4F length 0C, the
    // PC/SC registered application provider A0 00 00 03 06.
    constexpr std::array<std::uint8_t, 12> kPrefix{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F,
                                                   0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06};
    if (atr.size() != 20 || !std::equal(kPrefix.begin(), kPrefix.end(), atr.begin())) return std::nullopt;
    StorageCard card;
    card.standard = atr[12];
    card.cardName = static_cast<std::uint16_t>(atr[13] << 8 | atr[14]);
    static const struct {
        std::uint16_t code;
        const char* name;
    } kNames[] = {
        {0x0001, "MIFARE Classic 1K"}, {0x0002, "MIFARE Classic 4K"},  {0x0003, "MIFARE Ultralight"},
        {0x0026, "MIFARE Mini"},       {0x003A, "MIFARE Ultralight C"}, {0x0036, "MIFARE Plus SL1 2K"},
        {0x0037, "MIFARE Plus SL1 4K"}, {0x0038, "MIFARE Plus SL2 2K"}, {0x0039, "MIFARE Plus SL2 4K"},
    };
    for (const auto& known : kNames) {
        if (known.code == card.cardName) card.name = known.name;
    }
    if (card.name.empty()) {
        char text[32];
        std::snprintf(text, sizeof text, "card name %04X", static_cast<unsigned>(card.cardName));
        card.name = text;
    }
    return card;
}

}  // namespace numora::reader::pcsc
