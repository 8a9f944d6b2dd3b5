// The virtual reader's command decoding: what a contactless PC/SC reader answers to each
// storage-card command, with a MIFARE Classic 1K card model in its field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/HexText.h"
#include "vcard/ContactlessSlot.h"

using numora::reader::MifareClassic1K;
using numora::vcard::ContactlessSlot;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& hex) {
    std::vector<std::uint8_t> out(hex.size() / 2);
    EXPECT_TRUE(numora::reader::ParseHexBytes(hex.c_str(), out)) << hex;
    return out;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) { return numora::reader::HexText(bytes); }

struct Step {
    const char* apdu;      // command, or "RESET" for a reset of the card
    const char* response;  // expected answer
    const char* why;
};

// One conversation with a factory-fresh card (UID 1A2B3C4D); each step depends on those before.
const Step kConversation[] = {
    {"FFCA000000", "1A2B3C4D9000", "GET DATA: the UID"},
    {"FFCA000002", "6C04", "GET DATA with a short Le: the right length"},
    {"FFCA010000", "6A81", "no ATS for a MIFARE Classic"},
    {"FF860000050100076000", "6988", "authenticate with an empty key slot"},
    {"FF820000051122334455", "6700", "LOAD KEY with 5 key bytes"},
    {"FF82000206FFFFFFFFFFFF", "6988", "LOAD KEY into slot 2 (there are two)"},
    {"FF82000006FFFFFFFFFFFF", "9000", "transport key into slot 0"},
    {"FF820001060102030405", "6700", "LOAD KEY one byte short"},
    {"FF82000106A0A1A2A3A4A5", "9000", "another key into slot 1"},
    {"FFB0000410", "6300", "read before any authentication"},
    {"RESET", "", "the refused read halted the card"},
    {"FF860000050100076100", "6300", "key B of a transport trailer is readable and cannot authenticate"},
    {"FF860000050100046000", "6300", "the card halted after the refusal: even the right key fails"},
    {"RESET", "", "reset: the card is selected again"},
    {"FF860000050100046000", "9000", "key A, slot 0, block 4"},
    {"FFD6000410000102030405060708090A0B0C0D0E0F", "9000", "write block 4"},
    {"FFB0000410", "000102030405060708090A0B0C0D0E0F9000", "read it back"},
    {"FFD600081000000000000000000000000000000000", "6300", "block 8 lies outside the authenticated sector"},
    {"FFB0000410", "6300", "halted after the refused write"},
    {"RESET", "", ""},
    {"FF860000050100006001", "6300", "key in slot 1 is not the card's key"},
    {"RESET", "", ""},
    {"FF860000050100006000", "9000", "sector 0"},
    {"FFD6000010000102030405060708090A0B0C0D0E0F", "6300", "block 0 is never written"},
    {"FFD60004100001", "6700", "UPDATE BINARY with 2 data bytes"},
    {"FF86000005010004620000", "6700", "authenticate with a trailing byte"},
    {"FF860000050100046200", "6A81", "key type other than 60/61"},
    {"FF0040000401000101", "9000", "buzzer"},
    {"FF0041000401000101", "6A81", "pseudo-command other than LED/buzzer"},
    {"FFA4000000", "6D00", "unknown instruction"},
    {"00CA000000", "6E00", "class other than FF"},
    {"FFCA", "6700", "too short for a command"},
};

TEST(ContactlessSlot, AnswersEachCommandAsAContactlessReaderDoes) {
    ContactlessSlot slot;
    slot.setCard(std::make_shared<MifareClassic1K>(Bytes("1A2B3C4D")));
    for (const auto& step : kConversation) {
        if (std::string(step.apdu) == "RESET") {
            slot.powerOff();
            slot.powerOn();
            continue;
        }
        EXPECT_EQ(Hex(slot.transmit(Bytes(step.apdu))), step.response) << step.apdu << ": " << step.why;
    }
    ASSERT_EQ(slot.beeps().size(), 1u);
    EXPECT_EQ(slot.beeps()[0].t1, 1);
    EXPECT_EQ(slot.beeps()[0].repeat, 1);
}

TEST(ContactlessSlot, KeySlotsBelongToTheReaderAndSurviveACardChange) {
    ContactlessSlot slot;
    slot.setCard(std::make_shared<MifareClassic1K>(Bytes("01020304")));
    ASSERT_EQ(Hex(slot.transmit(Bytes("FF82000006FFFFFFFFFFFF"))), "9000");
    slot.setCard(std::make_shared<MifareClassic1K>(Bytes("04A1B2C3D4E5F6")));
    EXPECT_EQ(Hex(slot.transmit(Bytes("FFCA000000"))), "04A1B2C3D4E5F69000");
    EXPECT_EQ(Hex(slot.transmit(Bytes("FF860000050100046000"))), "9000");
    slot.setCard(nullptr);
    EXPECT_EQ(Hex(slot.transmit(Bytes("FFCA000000"))), "6300");
}

}  // namespace
