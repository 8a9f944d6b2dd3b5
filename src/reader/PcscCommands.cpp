#include "reader/PcscCommands.h"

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

}  // namespace numora::reader::pcsc
