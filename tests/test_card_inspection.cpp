// The simulated reader's window shows a card as a reader could read it: hidden keys stay hidden.

#include <gtest/gtest.h>

#include "base/Modules.h"
#include "issuing/Messages.h"
#include "journal/Journal.h"
#include "journal/StationJournal.h"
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
    EXPECT_EQ(lines[0], test::SentenceOf(msg::BlockLine, {"0", std::string(32, '0') + " " + std::string(16, '.')}));
    EXPECT_EQ(lines[3], test::SentenceOf(msg::BlockLine, {"3", "------------ FF078069 FFFFFFFFFFFF"}));
}

TEST(CardInspection, IssuedSectorHidesKeyBAndShowsTheNumber) {
    auto card = MakeBlankCard(0x01020304);
    test::SetTrailer(*card, 2, "A0A1A2A3A4A5", "78778869", "B0B1B2B3B4B5");
    Block16 number{};
    const std::string text = "V000000001000000";
    std::copy(text.begin(), text.end(), number.begin());
    card->setRawBlock(9, number);

    const auto lines = FormatSector(InspectSector(*card, 2));
    EXPECT_EQ(lines[1], test::SentenceOf(msg::BlockLine, {"1", "56303030303030303031303030303030 V000000001000000"}));
    EXPECT_EQ(lines[3], test::SentenceOf(msg::BlockLine, {"3", "------------ 78778869 ------------"}));
    for (const auto& line : lines) EXPECT_EQ(line.InChinese().find("B0B1B2"), std::string::npos) << line;
}

TEST(CardInspection, BlockedSectorAndUnreadableBlocksShowNothing) {
    auto card = MakeBlankCard(0x01020304);
    Block16 secret{};
    secret.fill(0x5A);
    card->setRawBlock(12, secret);
    test::SetTrailer(*card, 3, "A0A1A2A3A4A5", "FF078169", "B0B1B2B3B4B5");  // inverted copies disagree
    for (const auto& line : FormatSector(InspectSector(*card, 3)))
        EXPECT_EQ(line.InChinese().find_first_not_of("块0123 -"), std::string::npos) << line;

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

// This test program has no module beside it, like a station whose installation lacks them: the
// PN532 reader refuses every port with the module's name and the loader's words, and a shared
// station file refuses the batch; neither touches a card.
TEST(ReaderFactory, BackendsWithoutTheirModulesSayWhatIsMissing) {
    ReaderSettings settings;
    settings.backend = ReaderSettings::Backend::Pn532;
    const std::unique_ptr<Reader> reader = MakeReader(settings);
    EXPECT_EQ(reader->rf_link_com(0), Status::Failed);
    EXPECT_EQ(reader->rf_link_com(kPortCount), Status::BadArgument);
    EXPECT_EQ(reader->rf_card(), Status::PortClosed);
    const base::Sentence problem = reader->lastProblem();
    ASSERT_EQ(problem.pattern(), msg::ReaderModuleMissing) << problem;
    ASSERT_EQ(problem.values().size(), 2u);
    EXPECT_EQ(problem.values()[0], base::Verbatim("numora-pn532.so"));
    // The loader's own words, never translated.
    EXPECT_TRUE(problem.values()[1].verbatim());
    EXPECT_NE(problem.values()[1].text().find("cannot open shared object file"), std::string::npos) << problem;

    config::StationSettings station;
    station.backend = config::StationSettings::Backend::Postgresql;
    station.connection = "host=/nonexistent";
    try {
        journal::OpenStationJournal(station, "unused.sqlite");
        ADD_FAILURE() << "a shared journal without its module";
    } catch (const journal::JournalError& e) {
        EXPECT_EQ(e.sentence().pattern(), issuing::msg::SharedJournalModuleMissing) << e.what();
        ASSERT_EQ(e.sentence().values().size(), 2u) << e.what();
        EXPECT_EQ(e.sentence().values()[0], base::Verbatim("numora-postgresql.so"));
        EXPECT_TRUE(e.sentence().values()[1].verbatim());
    }
}

TEST(Modules, AMissingFileOrEntryIsNamedNeverLoaded) {
    const base::ModuleEntry noFile = base::FindModuleEntry("numora-no-such-module.so", "numora_entry");
    EXPECT_EQ(noFile.address, nullptr);
    EXPECT_NE(noFile.problem.find("numora-no-such-module.so"), std::string::npos) << noFile.problem;
    // Both folders are tried: beside the program, then the installed module folder.
    EXPECT_NE(noFile.problem.find("; "), std::string::npos) << noFile.problem;
}

}  // namespace
