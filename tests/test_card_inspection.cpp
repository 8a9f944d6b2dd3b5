// The simulated reader's window shows a card as a reader could read it: hidden keys stay hidden.

#include <gtest/gtest.h>

#include "reader/CardInspection.h"
#include "reader/ReaderFactory.h"
#include "reader/SimulatedReader.h"
#include "support/TestSupport.h"

using namespace numora;
using namespace numora::reader;

namespace {

TEST(CardInspection, BlankCardShowsKeyBButNeverKeyA) {
    auto card = MakeBlankCard(0x01020304);
    const auto lines = FormatSector(InspectSector(*card, 1));
    EXPECT_EQ(lines[0], "块0 " + std::string(32, '0') + " " + std::string(16, '.'));
    EXPECT_EQ(lines[3], "块3 ------------ FF078069 FFFFFFFFFFFF");
}

TEST(CardInspection, IssuedSectorHidesKeyBAndShowsTheNumber) {
    auto card = MakeBlankCard(0x01020304);
    test::SetTrailer(*card, 2, "A0A1A2A3A4A5", "78778869", "B0B1B2B3B4B5");
    Block16 number{};
    const std::string text = "V000000001000000";
    std::copy(text.begin(), text.end(), number.begin());
    card->setRawBlock(9, number);

    const auto lines = FormatSector(InspectSector(*card, 2));
    EXPECT_EQ(lines[1], "块1 56303030303030303031303030303030 V000000001000000");
    EXPECT_EQ(lines[3], "块3 ------------ 78778869 ------------");
    for (const auto& line : lines) EXPECT_EQ(line.find("B0B1B2"), std::string::npos) << line;
}

TEST(CardInspection, BlockedSectorAndUnreadableBlocksShowNothing) {
    auto card = MakeBlankCard(0x01020304);
    Block16 secret{};
    secret.fill(0x5A);
    card->setRawBlock(12, secret);
    test::SetTrailer(*card, 3, "A0A1A2A3A4A5", "FF078169", "B0B1B2B3B4B5");  // inverted copies disagree
    for (const auto& line : FormatSector(InspectSector(*card, 3)))
        EXPECT_EQ(line.find_first_not_of("块0123 -"), std::string::npos) << line;

    // C1 C2 C3 = 1 1 1 for block 0: never readable; the other blocks stay readable.
    test::SetTrailer(*card, 4, "A0A1A2A3A4A5", "EE169169", "B0B1B2B3B4B5");
    ASSERT_TRUE(AccessConditions::Decode(card->rawBlock(19)));
    const SectorView view = InspectSector(*card, 4);
    EXPECT_FALSE(view.blocked);
    EXPECT_FALSE(view.data[0]);
    EXPECT_TRUE(view.data[1]);
}

TEST(ReaderFactory, SimulatorOnlyWhenAskedFor) {
    ReaderSettings settings;
    EXPECT_EQ(dynamic_cast<SimulatedReader*>(MakeReader(settings).get()), nullptr);
    settings.backend = ReaderSettings::Backend::Pn532;
    EXPECT_EQ(dynamic_cast<SimulatedReader*>(MakeReader(settings).get()), nullptr);
    settings.backend = ReaderSettings::Backend::Simulator;
    EXPECT_NE(dynamic_cast<SimulatedReader*>(MakeReader(settings).get()), nullptr);
}

}  // namespace
