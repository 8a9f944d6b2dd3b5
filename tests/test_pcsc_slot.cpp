// The virtual reader's command decoding: what a contactless PC/SC reader answers to each
// storage-card command, with a MIFARE Classic 1K card model in its field; first the virtual
// reader's own behaviour in detail, then how each emulated reader differs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Hex.h"
#include "vcard/ContactlessSlot.h"

using numora::reader::MifareClassic1K;
using numora::vcard::ContactlessSlot;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& hex) {
    std::vector<std::uint8_t> out(hex.size() / 2);
    EXPECT_TRUE(numora::base::ParseHexBytes(hex, out)) << hex;
    return out;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) { return numora::base::HexText(bytes); }

struct Step {
    const char* apdu;      // command, or "RESET" for a reset of the card
    const char* response;  // expected answer
    const char* why;
};

// Plays the steps on the slot; "RESET" resets the card.
void Play(ContactlessSlot& slot, const std::vector<Step>& steps) {
    for (const auto& step : steps) {
        if (std::string(step.apdu) == "RESET") {
            slot.powerOff();
            slot.powerOn();
            continue;
        }
        EXPECT_EQ(Hex(slot.transmit(Bytes(step.apdu))), step.response) << step.apdu << ": " << step.why;
    }
}

// One conversation with a factory-fresh card (UID 1A2B3C4D); each step depends on those before.
const std::vector<Step> kConversation = {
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
    EXPECT_EQ(slot.reader().id, "generic") << "the default";
    Play(slot, kConversation);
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

// How each emulated reader differs, on a factory-fresh card (transport key FFFFFFFFFFFF): the
// LOAD KEY forms it takes, its authentication commands and key-number byte, its words for a
// refused authentication, a refused write, an empty key, a wrong command, and its buzzer.
struct ReaderCase {
    const char* reader;
    std::vector<Step> steps;
};

const ReaderCase kReaders[] = {
    {"acr122u",
     {{"FF82200006FFFFFFFFFFFF", "6300", "non-volatile LOAD KEY: reserved P1, the word says nothing"},
      {"FF82000206FFFFFFFFFFFF", "6300", "key number 02 (there are two)"},
      {"FF860000050100046000", "6300", "empty key number"},
      {"FF82000006FFFFFFFFFFFF", "9000", "volatile key number 00"},
      {"FF880004600000", "6300", "older AUTHENTICATE with a trailing byte"},
      {"FF8800046000", "9000", "older AUTHENTICATE"},
      {"FF860000050100046000", "9000", "GENERAL AUTHENTICATE"},
      {"FFD6000010000102030405060708090A0B0C0D0E0F", "6300", "a refused write says nothing"},
      {"RESET", "", ""},
      {"FF820001060102030405AA", "9000", "another key into number 01"},
      {"FF860000050100046001", "6300", "a refused authentication says nothing"},
      {"FFA4000000", "6300", "an unknown instruction says nothing either"},
      {"FF0040000401000101", "9000", "buzzer"}}},
    {"acr1252u",
     {{"FF82000106FFFFFFFFFFFF", "9000", "volatile key number 01"},
      {"FF8800046001", "6300", "no older AUTHENTICATE"},
      {"FF860000050100046001", "9000", "GENERAL AUTHENTICATE"},
      {"FF0040000401000101", "9000", "buzzer"}}},
    {"acr1281u-c1",
     {{"FF82000006FFFFFFFFFFFF", "6300", "volatile numbers other than the session key"},
      {"FF82202006FFFFFFFFFFFF", "6300", "non-volatile numbers end at 1F"},
      {"FF82002006FFFFFFFFFFFF", "9000", "the volatile session key 20"},
      {"FF860000050100046000", "6300", "non-volatile number 00 is empty"},
      {"FF860000050100046020", "9000", "authenticated with the session key"},
      {"FF82201F06FFFFFFFFFFFF", "9000", "non-volatile number 1F"},
      {"FF86000005010004601F", "9000", "authenticated with number 1F"},
      {"FF8800046020", "6300", "no older AUTHENTICATE"},
      {"FF0040000401000101", "6300", "no buzzer APDU (escape commands only)"}}},
    {"omnikey5022",
     {{"FF82000006FFFFFFFFFFFF", "9000", "volatile"},
      {"FF82201F06FFFFFFFFFFFF", "9000", "non-volatile"},
      {"FF82400006FFFFFFFFFFFF", "6B00", "a secured key structure"},
      {"FF860000050100046001", "6984", "empty key number"},
      {"FF860000050100046100", "6982", "a refused authentication says so"},
      {"RESET", "", ""},
      {"FF860000050100006000", "9000", ""},
      {"FFD6000010000102030405060708090A0B0C0D0E0F", "6982", "a refused write says so"},
      {"FF0040000401000101", "6D00", "no buzzer command"}}},
    {"omnikey5x21",
     {{"FF82000006FFFFFFFFFFFF", "6986", "no volatile key memory"},
      {"FF82002006FFFFFFFFFFFF", "6986", "no volatile session key either"},
      {"FF82202006FFFFFFFFFFFF", "6988", "non-volatile numbers end at 1F"},
      {"FF82200006FFFFFFFFFFFF", "9000", "non-volatile number 00"},
      {"FF860000050100046020", "6988", "number 20 does not exist"},
      {"FF8800046000", "6D00", "no older AUTHENTICATE"},
      {"FF860000050100046000", "9000", "GENERAL AUTHENTICATE"},
      {"FFD6000010000102030405060708090A0B0C0D0E0F", "6982", "a refused write says so"},
      {"FF0040000401000101", "6D00", "no buzzer command"},
      {"00CA000000", "6E00", "class"}}},
    {"utrust3700f",
     {{"FF82000006FFFFFFFFFFFF", "6988", "P2 is the key type, not a number"},
      {"FF82206006FFFFFFFFFFFF", "6987", "no non-volatile card keys"},
      {"FF82006006FFFFFFFFFFFF", "9000", "key A"},
      {"FF860000050100046000", "6988", "the key-number byte must be 01"},
      {"FF860000050100046101", "6984", "no key B loaded"},
      {"FF860000050100046001", "9000", "key A, byte 01"},
      {"FFD6000410000102030405060708090A0B0C0D0E0F", "9000", "write"},
      {"FFD6000010000102030405060708090A0B0C0D0E0F", "6982", "a refused write says so"},
      {"RESET", "", ""},
      {"FF82006106FFFFFFFFFFFF", "9000", "key B"},
      {"FF860000050100046101", "6300", "transport key B is readable and cannot authenticate"},
      {"FF0040000401000101", "6D00", "no buzzer command"}}},
    {"scl3711",
     {{"FF82000106FFFFFFFFFFFF", "6988", "P2 is the key type"},
      {"FF82206006FFFFFFFFFFFF", "6987", "no non-volatile card keys"},
      {"FF82006006FFFFFFFFFFFF", "9000", "key A"},
      {"FF860000050100046100", "6984", "no key B loaded"},
      {"FF860000050100046000", "9000", "the key-number byte is not looked at"},
      {"FFD6000010000102030405060708090A0B0C0D0E0F", "6982", "a refused write says so"},
      {"FF0040000401000101", "6D00", "no buzzer command"}}},
};

TEST(ContactlessSlot, EachEmulatedReaderTakesItsDocumentedFormsAndAnswersWithItsWords) {
    for (const auto& c : kReaders) {
        SCOPED_TRACE(c.reader);
        const auto* reader = numora::vcard::FindEmulatedReader(c.reader);
        ASSERT_NE(reader, nullptr);
        ContactlessSlot slot(*reader);
        slot.setCard(std::make_shared<MifareClassic1K>(Bytes("1A2B3C4D")));
        Play(slot, c.steps);
        EXPECT_EQ(slot.beeps().size(), reader->buzzer ? 1u : 0u);
    }
}

}  // namespace
