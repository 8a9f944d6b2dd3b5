// The PC/SC command APDUs, byte for byte as contactless readers take them (the storage-card
// commands measured through pcscd and vsmartcard's virtual reader), without pcscd.

#include <gtest/gtest.h>

#include "base/Hex.h"
#include "reader/PcscCommands.h"

namespace numora::reader {
namespace {

TEST(PcscCommands, BytesOfEveryCommand) {
    const Key key{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    const Block16 data{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                       0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    const struct {
        const char* what;
        pcsc::Apdu apdu;
        const char* bytes;
    } cases[] = {
        {"GET DATA, the UID", pcsc::GetUid(), "FFCA000000"},
        {"LOAD KEY, volatile key number 0", pcsc::LoadKey({0x00, false, 0x00}, KeyType::B, key), "FF82000006A0A1A2A3A4A5"},
        {"LOAD KEY, the volatile session key 20", pcsc::LoadKey({0x00, false, 0x20}, KeyType::A, key),
         "FF82002006A0A1A2A3A4A5"},
        {"LOAD KEY, non-volatile key number 0", pcsc::LoadKey({0x20, false, 0x00}, KeyType::A, key),
         "FF82200006A0A1A2A3A4A5"},
        {"LOAD KEY filed by key type A", pcsc::LoadKey({0x00, true, 0x01}, KeyType::A, key), "FF82006006A0A1A2A3A4A5"},
        {"LOAD KEY filed by key type B", pcsc::LoadKey({0x00, true, 0x01}, KeyType::B, key), "FF82006106A0A1A2A3A4A5"},
        {"GENERAL AUTHENTICATE, block 7, key A", pcsc::GeneralAuthenticate(*BlockAddress::Of(7), KeyType::A, 0x00),
         "FF860000050100076000"},
        {"GENERAL AUTHENTICATE, block 63, key B, slot 1",
         pcsc::GeneralAuthenticate(*BlockAddress::Of(63), KeyType::B, 0x01), "FF8600000501003F6101"},
        {"AUTHENTICATE (older form), block 5, key B, the form's key number",
         pcsc::Authenticate(AuthCommand::Legacy, *BlockAddress::Of(5), KeyType::B, {0x00, false, 0x20}), "FF8800056120"},
        {"GENERAL AUTHENTICATE with the form's key number",
         pcsc::Authenticate(AuthCommand::General, *BlockAddress::Of(4), KeyType::A, {0x00, true, 0x01}),
         "FF860000050100046001"},
        {"READ BINARY, block 4", pcsc::ReadBinary(*BlockAddress::Of(4)), "FFB0000410"},
        {"UPDATE BINARY, block 4", pcsc::UpdateBinary(*BlockAddress::Of(4), data),
         "FFD6000410000102030405060708090A0B0C0D0E0F"},
        {"buzzer after an issued card: 100 ms once", pcsc::Buzzer(pcsc::Beep::Issued), "FF0040000401000101"},
        {"buzzer after a failure: 200 ms twice", pcsc::Buzzer(pcsc::Beep::Failed), "FF0040000402010201"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::HexText(c.apdu), c.bytes) << c.what;
}

TEST(PcscCommands, OnlyNinetyZeroZeroIsSuccess) {
    EXPECT_TRUE(pcsc::Succeeded(0x90, 0x00));
    for (const auto& [sw1, sw2] : {std::pair{0x63, 0x00}, {0x69, 0x82}, {0x69, 0x86}, {0x90, 0x01}, {0x6A, 0x81}}) {
        EXPECT_FALSE(pcsc::Succeeded(static_cast<std::uint8_t>(sw1), static_cast<std::uint8_t>(sw2))) << sw1 << ' ' << sw2;
    }
    EXPECT_TRUE(pcsc::BuzzerSucceeded(0x90));  // 90 xx: xx is the LED state
    EXPECT_FALSE(pcsc::BuzzerSucceeded(0x6A));
}

}  // namespace
}  // namespace numora::reader
