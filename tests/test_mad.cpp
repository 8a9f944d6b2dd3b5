// The card's application directory (cards/Mad.h): its CRC, its blocks, and the card-system
// file's registration values.
#include <gtest/gtest.h>

#include "cards/CardSystem.h"
#include "cards/Mad.h"
#include "support/TestSupport.h"

using namespace numora;
using cards::MadDirectory;
using test::Hex;

namespace {

// The directory of AN10787's example: the info byte 01 and the ids of sectors 1..15; its CRC is 89.
constexpr const char* kExampleBlock1 = "89010108010801080000000000000400";
constexpr const char* kExampleBlock2 = "03100310021002100000000000001130";

TEST(Mad, CrcOfTheApplicationNotesExample) {
    const reader::Block16 block1 = *reader::ParseBlock(kExampleBlock1);
    const reader::Block16 block2 = *reader::ParseBlock(kExampleBlock2);
    std::vector<std::uint8_t> covered(block1.begin() + 1, block1.end());
    covered.insert(covered.end(), block2.begin(), block2.end());
    EXPECT_EQ(cards::MadCrc(covered), 0x89);
    // The CRC-8 catalogue's check value of this CRC (polynomial 1D, preset C7) over "123456789".
    const std::string check = "123456789";
    EXPECT_EQ(cards::MadCrc(std::vector<std::uint8_t>(check.begin(), check.end())), 0x99);

    const std::optional<MadDirectory> mad = cards::ParseMad(block1, block2);
    ASSERT_TRUE(mad.has_value());
    EXPECT_EQ(mad->info, 0x01);
    EXPECT_EQ(mad->aidOf(1), 0x0801);   // stored 01 08: application code first
    EXPECT_EQ(mad->aidOf(4), cards::kMadFree);
    EXPECT_EQ(mad->aidOf(7), 0x0004);   // the card holder's information
    EXPECT_EQ(mad->aidOf(8), 0x1003);
    EXPECT_EQ(mad->aidOf(15), 0x3011);
    // Laid out again, byte for byte.
    const auto blocks = mad->blocks();
    EXPECT_EQ(Hex(blocks[0]), kExampleBlock1);
    EXPECT_EQ(Hex(blocks[1]), kExampleBlock2);

    // Any one bit changed in the covered bytes or in the CRC: not a directory.
    for (std::size_t byte = 0; byte < 32; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            reader::Block16 b1 = block1, b2 = block2;
            (byte < 16 ? b1[byte] : b2[byte - 16]) ^= static_cast<std::uint8_t>(1 << bit);
            EXPECT_FALSE(cards::ParseMad(b1, b2).has_value()) << "byte " << byte << " bit " << bit;
        }
    }
}

TEST(Mad, TheTrailerAndTheGeneralPurposeByte) {
    const reader::Key keyB = *reader::ParseKey("B0B1B2B3B4B5");
    EXPECT_EQ(Hex(cards::MadTrailer(keyB)), "A0A1A2A3A4A5787788C1B0B1B2B3B4B5");
    // Data blocks readable with key A, written with key B only.
    const auto rights = reader::AccessConditions::Decode(cards::MadTrailer(keyB))->dataRights(1);
    EXPECT_EQ(rights.read, reader::Who::Either);
    EXPECT_EQ(rights.write, reader::Who::B);
    EXPECT_FALSE(cards::MadAnnounced(reader::kFactoryAccessBytes[3]));  // 69: transport state
    EXPECT_TRUE(cards::MadAnnounced(0xC1));
    EXPECT_EQ(cards::MadVersion(0xC1), 1);
}

TEST(Mad, CardSystemFileRegistration) {
    test::TempDir dir;
    const std::string path = dir.file("cardsystem.ini");
    const std::string base = "[keyb]\nmasks=12 34 56 78\npairing=15 26 37 48\n";
    test::WriteFile(path, base + "mad=5150\nmad_key_b=b0b1b2b3b4b5\n");
    const cards::CardSystem read = cards::LoadCardSystem(path);
    ASSERT_TRUE(read.secret.has_value()) << read.problem;
    ASSERT_TRUE(read.mad.has_value());
    EXPECT_EQ(read.mad->aid, 0x5150);
    EXPECT_EQ(Hex(read.mad->keyB), "B0B1B2B3B4B5");

    test::WriteFile(path, base);
    EXPECT_FALSE(cards::LoadCardSystem(path).mad.has_value());

    const char* invalid[] = {"mad=5150\n", "mad_key_b=B0B1B2B3B4B5\n", "mad=0000\nmad_key_b=B0B1B2B3B4B5\n",
                             "mad=515\nmad_key_b=B0B1B2B3B4B5\n", "mad=51G0\nmad_key_b=B0B1B2B3B4B5\n",
                             "mad=5150\nmad_key_b=B0B1B2B3B4\n"};
    for (const char* values : invalid) {
        test::WriteFile(path, base + values);
        const cards::CardSystem refused = cards::LoadCardSystem(path);
        EXPECT_FALSE(refused.secret.has_value()) << values;
        EXPECT_FALSE(refused.problem.empty()) << values;
        EXPECT_EQ(refused.problem.InChinese().find("B0B1"), std::string::npos) << refused.problem;
    }
}

}  // namespace
