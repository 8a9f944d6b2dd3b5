// The card's layout as typed values: access bits (encode, decode, the inverted copies), block
// addresses, trailers, what no backend may send, and the hexadecimal and serial texts.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/Hex.h"
#include "reader/CardLayout.h"
#include "reader/HexText.h"
#include "reader/Reader.h"

namespace numora::reader {
namespace {

std::array<Condition, 4> Conditions(const std::array<const char*, 4>& bits) {
    std::array<Condition, 4> out{};
    for (std::size_t n = 0; n < 4; ++n) out[n] = Condition::Parse(bits[n]).value();
    return out;
}

TEST(CardLayoutAccessBits, DecodesEachBlockFromItsBitPosition) {
    struct Case {
        std::array<std::uint8_t, 3> bytes;
        std::array<const char*, 4> expected;
    };
    const Case cases[] = {
        {{0xFF, 0x07, 0x80}, {"000", "000", "000", "001"}},  // factory
        {{0x78, 0x77, 0x88}, {"100", "100", "100", "011"}},  // issued cards
        {{0x53, 0xC6, 0x9A}, {"001", "010", "100", "111"}},  // one condition per block
        {{0x0F, 0x00, 0xFF}, {"011", "011", "011", "011"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(base::HexText(c.bytes));
        const auto decoded = AccessConditions::Decode(c.bytes);
        ASSERT_TRUE(decoded.has_value());
        for (int block = 0; block < 4; ++block) {
            EXPECT_EQ(decoded->of(block), Condition::Parse(c.expected[static_cast<std::size_t>(block)])) << block;
        }
        EXPECT_EQ(AccessConditions(Conditions(c.expected)).encode(), c.bytes);
    }
}

// Every one of the 4096 combinations encodes to bytes that decode to it again, and flipping any
// single bit of those bytes breaks an inverted copy: the card would block the sector.
TEST(CardLayoutAccessBits, EveryCombinationRoundTripsAndEveryFlippedBitIsInconsistent) {
    for (unsigned combination = 0; combination < 4096; ++combination) {
        std::array<Condition, 4> blocks{};
        for (unsigned n = 0; n < 4; ++n) {
            const unsigned bits = combination >> (3 * n) & 7u;
            blocks[n] = {static_cast<std::uint8_t>(bits >> 2 & 1u), static_cast<std::uint8_t>(bits >> 1 & 1u),
                         static_cast<std::uint8_t>(bits & 1u)};
        }
        const auto bytes = AccessConditions(blocks).encode();
        const auto decoded = AccessConditions::Decode(bytes);
        ASSERT_TRUE(decoded.has_value()) << combination;
        for (int n = 0; n < 4; ++n) ASSERT_EQ(decoded->of(n), blocks[static_cast<std::size_t>(n)]) << combination;
        for (std::size_t bit = 0; bit < 24; ++bit) {
            auto flipped = bytes;
            flipped[bit / 8] = static_cast<std::uint8_t>(flipped[bit / 8] ^ (1u << (bit % 8)));
            ASSERT_FALSE(AccessConditions::Decode(flipped).has_value()) << combination << " bit " << bit;
        }
    }
}

TEST(CardLayoutAccessBits, ConditionTextIsThreeBinaryDigits) {
    EXPECT_EQ(Condition::Parse("101"), (Condition{1, 0, 1}));
    EXPECT_EQ(Condition::Parse("101")->index(), 5u);
    for (const char* bad : {"", "10", "1011", "102", "abc"}) EXPECT_FALSE(Condition::Parse(bad).has_value()) << bad;
}

TEST(CardLayoutBlocks, AddressesKnowTheirSectorTrailerAndManufacturerBlock) {
    for (const std::int32_t outside : {-1, 64, 1000}) EXPECT_FALSE(BlockAddress::Of(outside).has_value()) << outside;
    EXPECT_FALSE(BlockAddress::InSector(16, 0).has_value());
    EXPECT_FALSE(BlockAddress::InSector(0, 4).has_value());
    EXPECT_FALSE(BlockAddress::InSector(-1, 0).has_value());

    const auto zero = BlockAddress::Of(0).value();
    EXPECT_TRUE(zero.isManufacturerBlock());
    EXPECT_FALSE(zero.isTrailer());
    EXPECT_EQ(zero.trailer().value(), 3);

    const auto number = BlockAddress::InSector(1, 2).value();
    EXPECT_EQ(number.value(), 6);
    EXPECT_EQ(number.sector(), 1);
    EXPECT_EQ(number.indexInSector(), 2);
    EXPECT_FALSE(number.isManufacturerBlock());
    EXPECT_EQ(number.trailer(), BlockAddress::TrailerOf(1).value());
    EXPECT_EQ(BlockAddress::TrailerOf(15)->value(), 63);
    EXPECT_TRUE(BlockAddress::Of(63)->isTrailer());
    EXPECT_EQ(BlockAddress::InSector(15, 0)->value(), 60);
}

TEST(CardLayoutBlocks, TrailerPartsAndTheirBytes) {
    const auto block = ParseBlock("A0A1A2A3A4A578778869B0B1B2B3B4B5").value();
    const Trailer t = Trailer::FromBlock(block);
    EXPECT_EQ(t.keyA, (Key{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    EXPECT_EQ(t.access, (std::array<std::uint8_t, 3>{0x78, 0x77, 0x88}));
    EXPECT_EQ(t.generalPurpose, 0x69);
    EXPECT_EQ(t.keyB, (Key{0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}));
    EXPECT_EQ(t.accessBytes(), (std::array<std::uint8_t, 4>{0x78, 0x77, 0x88, 0x69}));
    EXPECT_EQ(t.toBlock(), block);
    EXPECT_TRUE(t.conditions().has_value());
}

// Never block 0, never a trailer that would block its sector; everything else may be sent (the
// card then decides with its access conditions).
TEST(CardLayoutBlocks, WhatMayBeWritten) {
    const Block16 data{};
    const auto consistent = ParseBlock("FFFFFFFFFFFFFF078069FFFFFFFFFFFF").value();
    const auto inconsistent = ParseBlock("FFFFFFFFFFFFFF078169FFFFFFFFFFFF").value();
    EXPECT_FALSE(MayBeWritten(*BlockAddress::Of(0), consistent));
    EXPECT_TRUE(MayBeWritten(*BlockAddress::Of(1), data));
    EXPECT_TRUE(MayBeWritten(*BlockAddress::Of(4), inconsistent)) << "a data block is just bytes";
    EXPECT_TRUE(MayBeWritten(*BlockAddress::Of(7), consistent));
    EXPECT_FALSE(MayBeWritten(*BlockAddress::Of(7), inconsistent));
    EXPECT_FALSE(MayBeWritten(*BlockAddress::Of(3), data)) << "all-zero access bits are inconsistent";
}

TEST(CardLayoutText, KeysBlocksAndSerials) {
    EXPECT_EQ(ParseKey("a0A1b2B3c4C5"), (Key{0xA0, 0xA1, 0xB2, 0xB3, 0xC4, 0xC5}));
    for (const std::string_view bad : {std::string_view("A0A1A2A3A4A"), std::string_view("A0A1A2A3A4A5F"),
                                       std::string_view("A0A1A2A3A4AG"), std::string_view(" A0A1A2A3A4A"),
                                       std::string_view(""), std::string_view("A0A1A2A3A4\0\0", 12)}) {
        EXPECT_FALSE(ParseKey(bad).has_value()) << bad;
    }
    EXPECT_FALSE(ParseBlock("000102030405060708090A0B0C0D0E0").has_value());
    EXPECT_TRUE(ParseBlock("000102030405060708090a0b0c0d0e0f").has_value());
    EXPECT_TRUE(base::IsHexText("a0A1b2", 6));
    EXPECT_FALSE(base::IsHexText("a0A1b2", 5));
    EXPECT_FALSE(base::IsHexText("a0A1bG", 6));

    const std::vector<std::uint8_t> uid{0x1A, 0x2B, 0x3C, 0x4D};
    EXPECT_EQ(base::HexText(uid), "1A2B3C4D");
    EXPECT_EQ(SerialText(uid, false), "1A2B3C4D");
    EXPECT_EQ(SerialText(uid, true), "4D3C2B1A");
    std::array<char, kSerialBufferSize> buffer;
    buffer.fill('x');
    PutSerial(buffer, "4D3C2B1A");
    EXPECT_EQ(std::string(buffer.data()), "4D3C2B1A");
}

}  // namespace
}  // namespace numora::reader
