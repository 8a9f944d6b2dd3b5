#include <gtest/gtest.h>

#include "base/TextForms.h"
#include "cards/CardRules.h"
#include "reader/MifareClassic.h"
#include "support/TestSupport.h"

using numora::cards::CardNumberBlock;
using numora::cards::CarriesSystemAccessBytes;
using numora::cards::DeriveKeyB;
using numora::cards::NextDigitPart;
using numora::cards::NormaliseCardNumber;
using numora::cards::SplitCardNumber;
using numora::cards::SplitNumber;
using numora::cards::SystemAccess;
using numora::cards::SystemTrailer;
using numora::cards::TextToHex;
using numora::cards::TrailingDigits;
using numora::cards::kSystemAccessBytes;
using numora::base::IsHexText;
using numora::base::TrimText;
namespace reader = numora::reader;

TEST(CardRules, SplitsAtTheTrailingDigits) {
    const struct {
        const char* number;
        std::size_t trailing;
        const char* prefix;
        const char* digits;
    } cases[] = {
        {"V00001", 5, "V", "00001"}, {"00001", 5, "", "00001"}, {"ABC", 0, "ABC", ""},
        {"12.5", 1, "12.", "5"},     {"A1B22", 2, "A1B", "22"}, {"", 0, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrailingDigits(c.number), c.trailing) << c.number;
        const SplitNumber s = SplitCardNumber(c.number);
        EXPECT_EQ(s.prefix, c.prefix) << c.number;
        EXPECT_EQ(s.digits, c.digits) << c.number;
    }
}

TEST(CardRules, NormalisesByPaddingTheDigitPart) {
    const struct {
        const char* number;
        std::int64_t length;
        const char* normalised;
    } cases[] = {
        {"V00001", 10, "V000000001"}, {"00001", 5, "00001"}, {"ABC", 5, "ABC00"},
        {"V12", 10, "V000000012"},    {"V00001", 3, "V00001"},  // never shortened
        {"12.5", 6, "12.005"},        {"7", -4, "7"},
    };
    for (const auto& c : cases) EXPECT_EQ(NormaliseCardNumber(c.number, c.length), c.normalised) << c.number;
}

TEST(CardRules, NextDigitPart) {
    const struct {
        const char* digits;
        bool skip4;
        std::optional<std::string> next;
    } cases[] = {
        {"00001", false, "2"},
        {"000000001", false, "2"},
        {"3", false, "4"},
        {"3", true, "5"},
        {"13", true, "15"},
        {"39", true, "50"},
        {"399", true, "500"},
        {"0403", true, "500"},   // the value 404 holds a 4; leading zeros never count
        {"9", true, "10"},
        {"1399", true, "1500"},
        {"3999999999999999", true, "5000000000000000"},
        {"9223372036854775806", false, "9223372036854775807"},
        {"", false, std::nullopt},                      // nothing to advance
        {"9223372036854775807", false, std::nullopt},   // the next value leaves the 64-bit range
        {"99999999999999999999", false, std::nullopt},  // cannot be read at all
        {"9223372036854775806", true, std::nullopt},    // skipping the 4 leaves the range
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NextDigitPart(c.digits, c.skip4), c.next) << c.digits << (c.skip4 ? " skip4" : "");
    }
}

TEST(CardRules, NumberBlockIsPaddedOnTheRight) {
    EXPECT_EQ(CardNumberBlock("V000000001"), numora::test::BlockOf("56303030303030303031303030303030"));
    EXPECT_EQ(CardNumberBlock("0123456789ABCDEF"), numora::test::BlockOf("30313233343536373839414243444546"));
    EXPECT_EQ(CardNumberBlock("0123456789ABCDEFG"), std::nullopt) << "17 characters fill no block";
    EXPECT_EQ(TextToHex(""), "");
    EXPECT_EQ(TextToHex(std::string("a.\xB0", 3)), "612EB0");
}

TEST(CardRules, KeyBFromTheSerial) {
    const auto secret = numora::test::TestSecret();
    // k1..k4 = serial bytes XOR 12 34 56 78; k5 = byte(1,5)^byte(2,6) = 13^AC; k6 = byte(3,7)^byte(4,8) = 24^BD.
    EXPECT_EQ(DeriveKeyB("1A2B3C4D", secret), numora::test::KeyOf("081F6A35BF99"));
    EXPECT_EQ(DeriveKeyB("1a2b3c4d", secret), numora::test::KeyOf("081F6A35BF99"));
    for (const char* bad : {"1A2B3C4", "1A2B3C4G", "", "1A2B3C4D0", " A2B3C4D"}) {
        EXPECT_EQ(DeriveKeyB(bad, secret), std::nullopt) << "\"" << bad << "\"";
    }
}

TEST(CardRules, TrailerCarriesTheSystemsAccessBytes) {
    const reader::Block16 trailer = SystemTrailer(numora::test::KeyOf("A0A1A2A3A4A5"), numora::test::KeyOf("081F6A35BF99"));
    EXPECT_EQ(numora::test::Hex(trailer), "A0A1A2A3A4A578778869081F6A35BF99");
    EXPECT_TRUE(CarriesSystemAccessBytes(reader::Trailer::FromBlock(trailer)));
    EXPECT_FALSE(CarriesSystemAccessBytes(reader::Trailer::FromBlock(reader::MifareClassic1K({1, 2, 3, 4}).rawBlock(7))));
}

// What a returned card is wiped back to is what a factory-fresh card holds: the transport key
// opens its data blocks for writing with key A, and the card rules no longer call it issued.
TEST(CardRules, WipeTrailerAndBlankBlockAreTheFactoryState) {
    const reader::MifareClassic1K fresh({1, 2, 3, 4});
    EXPECT_EQ(numora::test::Hex(numora::cards::kTransportTrailer), "FFFFFFFFFFFFFF078069FFFFFFFFFFFF");
    EXPECT_EQ(numora::cards::kTransportTrailer, fresh.rawBlock(7));
    EXPECT_EQ(numora::cards::kBlankNumberBlock, fresh.rawBlock(4));
    const reader::Trailer trailer = reader::Trailer::FromBlock(numora::cards::kTransportTrailer);
    EXPECT_FALSE(CarriesSystemAccessBytes(trailer));
    ASSERT_TRUE(trailer.conditions());
    EXPECT_TRUE(reader::Allows(trailer.conditions()->dataRights(0).write, reader::KeyType::A));
    EXPECT_TRUE(reader::MayBeWritten(*reader::BlockAddress::TrailerOf(1), numora::cards::kTransportTrailer));
}

// What the system's access bytes mean on the card: the number blocks can be read with either key
// and written only with key B; key B is hidden (so it authenticates) and only key B rewrites the
// keys and the access bits; key A can change nothing.
TEST(CardRules, SystemAccessBytesLeaveOnlyKeyBToWrite) {
    using reader::Who;
    const reader::AccessConditions access = SystemAccess();
    for (int block = 0; block < 3; ++block) {
        EXPECT_EQ(access.dataRights(block).read, Who::Either) << block;
        EXPECT_EQ(access.dataRights(block).write, Who::B) << block;
    }
    const reader::TrailerRights trailer = access.trailerRights();
    EXPECT_FALSE(access.keyBReadable());
    EXPECT_EQ(trailer.keyAWrite, Who::B);
    EXPECT_EQ(trailer.accessWrite, Who::B);
    EXPECT_EQ(trailer.keyBWrite, Who::B);
    EXPECT_EQ(kSystemAccessBytes, (std::array<std::uint8_t, 4>{0x78, 0x77, 0x88, 0x69}));
}

TEST(CardRules, TrimAndHexChecks) {
    EXPECT_EQ(TrimText(" \t V001\r\n"), "V001");
    EXPECT_EQ(TrimText(std::string("\x01V 1\x1f", 5)), "V 1");
    EXPECT_EQ(TrimText("   "), "");
    EXPECT_TRUE(IsHexText("a0A1b2B3c4C5", 12));
    EXPECT_FALSE(IsHexText("A0A1A2A3A4A", 12));
    EXPECT_FALSE(IsHexText("A0A1A2A3A4AG", 12));
}
