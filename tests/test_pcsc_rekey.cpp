// The re-key batch through pcscd, the virtual reader and the virtual card program: a card issued
// under key version 1 (the masks of the test secret) is moved to version 2 (aes-cmac) with one
// trailer write, keeping its number; a card pulled during that write is finished at its next
// presence.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/Hex.h"
#include "cards/CardRules.h"
#include "issuing/Messages.h"
#include "issuing/Rekey.h"
#include "journal/SqliteJournal.h"
#include "reader/PcscReader.h"
#include "support/IssuingFixture.h"
#include "support/TestSupport.h"
#include "support/VirtualReaderTest.h"

using namespace numora;
using namespace numora::issuing;
using namespace numora::pcsctest;
using numora::cards::TextToHex;
using numora::journal::JournalEntry;
using numora::journal::Outcome;

namespace {

constexpr const char* kUid = "1A2B3C4D";
constexpr const char* kKeyA = "A0A1A2A3A4A5";
constexpr const char* kKeyBVersion1 = "081F6A35BF99";  // of 1A2B3C4D under the test secret
const std::string kVersion1Trailer = std::string(kKeyA) + "78778869" + kKeyBVersion1;
const std::string kNumberBlock = TextToHex("V000000001000000");

// TEST VALUES ONLY: version 2 is the aes-cmac test file's, version 1 the test secret's masks.
const std::string kTwoVersions = std::string("[keyb]\nversion=2\n") +
                                 (test::kTestAesCmacCardSystemFile + std::string_view("; TEST VALUES ONLY\n[keyb]\n").size()) +
                                 "[keyb.1]\nmasks=12 34 56 78\npairing=15 26 37 48\n";

class PcscRekeyTest : public VirtualReaderTest {
protected:
    PcscRekeyTest() : reader(Settings()) {}

    void SetUp() override {
        VirtualReaderTest::SetUp();
        test::WriteFile(dir.file("cardsystem.ini"), kTwoVersions);
        cardSystem = cards::LoadCardSystem(dir.file("cardsystem.ini"));
        ASSERT_TRUE(cardSystem.secret) << cardSystem.problem;
        ASSERT_EQ(cardSystem.secret->version, 2);
        parameters.sector = 1;
        parameters.block = 0;
        parameters.keyA = kKeyA;
        parameters.length = 10;
        parameters.station = "desk-1";
        parameters.batch = "rekey-1";
        ASSERT_EQ(reader.rf_link_com(0), reader::Status::Ok) << reader.lastProblem();
    }
    void TearDown() override { reader.rf_unlink_com(); }

    // The card on the reader as a batch of version 1 left it, journaled in `journalName`.
    void layVersionOneCard(const std::string& journalName) {
        journal = std::make_unique<journal::SqliteJournal>(dir.file(journalName));
        // The card as a batch of version 1 left it (its row from before versions were recorded).
        JournalEntry issued;
        issued.station = "desk-1";
        issued.batch = "b1";
        issued.serial = kUid;
        issued.number = "V000000001";
        issued.sector = 1;
        issued.block = 0;
        issued.outcome = Outcome::Issued;
        journal->Append(issued);
        ASSERT_NO_FATAL_FAILURE(place(kUid));
        ASSERT_NO_FATAL_FAILURE(setBlock(7, kVersion1Trailer));
        ASSERT_NO_FATAL_FAILURE(setBlock(4, kNumberBlock));
        state = {};
    }

    RekeyResult tick() {
        RekeyContext ctx{reader, cardSystem, *journal, parameters, state};
        return RekeyTick(ctx);
    }
    std::string versionTwoTrailer() {
        const auto keyB = cards::DeriveKeyB(kUid, *cardSystem.secret);
        return std::string(kKeyA) + "78778869" + base::HexText(*keyB);
    }
    std::vector<JournalEntry> rows() { return journal->Rules()->CardHistory(kUid); }
    long writes() {
        const auto log = apdus();
        return std::count_if(log.begin(), log.end(), [](const std::string& a) { return a.rfind("FFD6", 0) == 0; });
    }

    test::TempDir dir;
    reader::PcscReader reader;
    cards::CardSystem cardSystem;
    std::unique_ptr<journal::SqliteJournal> journal;
    RekeyParameters parameters;
    RekeyState state;
};

TEST_F(PcscRekeyTest, RekeyMovesACardOfAnEarlierVersionKeepingItsNumber) {
    ASSERT_NO_FATAL_FAILURE(layVersionOneCard("journal.db"));
    ASSERT_EQ(block(7), kVersion1Trailer);
    ASSERT_NO_FATAL_FAILURE(clearLog());
    const RekeyResult r = tick();
    EXPECT_EQ(r.kind, RekeyResult::Kind::Rekeyed) << r.message.InChinese();
    EXPECT_EQ(r.from, 1);
    EXPECT_EQ(r.to, 2);
    EXPECT_EQ(r.message.InChinese(), msg::Fill(msg::RekeyDone, {"V000000001", "1", "2"}));
    // One write: the trailer, with version 2's key B, authenticated with version 1's key B.
    const auto log = apdus();
    ASSERT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& a) { return a.rfind("FFD6", 0) == 0; }), 1);
    EXPECT_NE(std::find(log.begin(), log.end(), "FFD6000710" + versionTwoTrailer()), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "FF82000006" + std::string(kKeyBVersion1)), log.end());
    EXPECT_EQ(block(7), versionTwoTrailer());
    EXPECT_NE(versionTwoTrailer(), kVersion1Trailer);
    EXPECT_EQ(block(4), kNumberBlock);
    const auto history = rows();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].outcome, Outcome::Rekeyed);
    EXPECT_EQ(history[1].number, "V000000001");
    EXPECT_EQ(history[1].keyVersion, 2);
    EXPECT_EQ(journal->LatestNumber(kUid), "V000000001");

    // Left there, then laid again: nothing more is written or journaled.
    ASSERT_NO_FATAL_FAILURE(clearLog());
    EXPECT_EQ(tick().kind, RekeyResult::Kind::AlreadyDone);
    ASSERT_NO_FATAL_FAILURE(takeAway());
    EXPECT_EQ(tick().kind, RekeyResult::Kind::NoCard);
    ASSERT_NO_FATAL_FAILURE(putBack());
    const RekeyResult again = tick();
    EXPECT_EQ(again.kind, RekeyResult::Kind::Current) << again.message.InChinese();
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(rows().size(), 2u);
}

// The card leaves the field during its trailer write, before the card took it or right after:
// the outcome is unknown and nothing is journaled as re-keyed; laid again, the card is finished
// (the current version tried first, then the old one) and journaled once, its number unchanged.
TEST_F(PcscRekeyTest, RekeyOfACardPulledMidRekeyIsFinishedAtItsNextPresence) {
    for (const char* when : {"before", "after"}) {
        SCOPED_TRACE(when);
        ASSERT_NO_FATAL_FAILURE(layVersionOneCard(std::string(when) + ".db"));
        ASSERT_EQ(vcard.command("pull FFD6000710 " + std::string(when)), "ok");
        const RekeyResult pulled = tick();
        ASSERT_TRUE(WaitForReader(kVirtualReader, false)) << "pcscd did not see the card go";
        EXPECT_EQ(pulled.kind, RekeyResult::Kind::OutcomeUnknown) << pulled.message.InChinese();
        EXPECT_EQ(pulled.message.InChinese(), msg::Fill(msg::RekeyOutcomeUnknown, {"V000000001"}));
        EXPECT_EQ(rows().size(), 1u);
        ASSERT_NO_FATAL_FAILURE(putBack());
        EXPECT_EQ(block(7), std::string(when) == "after" ? versionTwoTrailer() : kVersion1Trailer);
        ASSERT_NO_FATAL_FAILURE(clearLog());
        const RekeyResult finished = tick();
        EXPECT_EQ(finished.kind, RekeyResult::Kind::Rekeyed) << finished.message.InChinese();
        EXPECT_EQ(finished.from, 1);
        // Written again only when the write had not reached the card.
        EXPECT_EQ(writes(), std::string(when) == "after" ? 0 : 1);
        EXPECT_EQ(block(7), versionTwoTrailer());
        EXPECT_EQ(block(4), kNumberBlock);
        const auto history = rows();
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[1].outcome, Outcome::Rekeyed);
        EXPECT_EQ(history[1].number, "V000000001");
        EXPECT_EQ(history[1].keyVersion, 2);
        ASSERT_NO_FATAL_FAILURE(takeAway());
    }
}

}  // namespace
