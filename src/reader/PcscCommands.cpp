#include "reader/PcscCommands.h"

namespace numora::reader::pcsc {
namespace {

constexpr std::uint8_t kClass = 0xFF;
constexpr std::uint8_t kBlockLength = 0x10;

std::uint8_t BlockByte(BlockAddress block) { return static_cast<std::uint8_t>(block.value()); }

}  // namespace

Apdu GetUid() { return {kClass, 0xCA, 0x00, 0x00, 0x00}; }

Apdu LoadKey(std::uint8_t slot, const Key& key) {
    Apdu apdu{kClass, 0x82, 0x00, slot, static_cast<std::uint8_t>(key.size())};
    apdu.insert(apdu.end(), key.begin(), key.end());
    return apdu;
}

Apdu GeneralAuthenticate(BlockAddress block, KeyType type, std::uint8_t slot) {
    // Data: version 01, block address (2 bytes, MSB first), key type 60 (A) or 61 (B), key slot.
    return {kClass, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, BlockByte(block),
            static_cast<std::uint8_t>(type == KeyType::A ? 0x60 : 0x61), slot};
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
