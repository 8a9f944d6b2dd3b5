// Batches that issue cards to people (issue_to queue or desk), started through the batch start on
// the simulated reader and the station's SQLite journal with a roster: the queue's next holder,
// skipped holders, the desk's chosen holder and one card per holder, the holder's own number or
// the counter's next, the batch's progress, and a run killed between a holder's reservation and
// the write.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "issuing/Messages.h"
#include "journal/Roster.h"
#include "journal/SqliteJournal.h"
#include "reader/SimulatedReader.h"
#include "support/ChildProcess.h"
#include "support/IssuingFixture.h"
#include "support/TestSupport.h"

using namespace numora;
using namespace numora::issuing;
using reader::SimulatedReader;
using test::Hex;

namespace {

// E2 brings the number the office chose for them; the others get the counter's next.
void ImportRoster(const std::string& journalPath) {
    journal::SqliteJournal journal(journalPath);
    std::vector<journal::RosterLine> lines;
    const journal::Holder holders[] = {{"E1", "张三", "", "", 0}, {"E2", "李四", "", "H000000077", 0}, {"E3", "王五", "", "", 0}};
    std::int64_t line = 2;
    for (const journal::Holder& h : holders) lines.push_back({line++, h});
    ASSERT_TRUE(journal.roster()->Import(lines, journal::RosterImportMode::WholeFileOrNothing).imported);
}

class RosterBatch : public ::testing::Test {
protected:
    explicit RosterBatch(const std::string& way) : station(reader, folder(way)) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ImportRoster(station.file(config::kJournalFileName)));
        ASSERT_TRUE(station.Start()) << station.window.Label2;
    }
    static test::StationFolder folder(const std::string& way) {
        test::StationFolder values;
        values.number = "V000000001";
        values.issueTo = way;
        return values;
    }
    std::shared_ptr<reader::MifareClassic1K> place(std::uint32_t serial) {
        auto card = reader::MakeBlankCard(serial);
        reader.placeCard(card);
        station.Tick();
        return card;
    }
    void takeAway() {
        reader.takeCard();
        station.Tick();
    }
    // Each row: serial number outcome holder.
    std::vector<std::string> rows() {
        journal::SqliteJournal journal(station.file(config::kJournalFileName));
        SQLite::Statement q(journal.database(),
                            "SELECT serial || ' ' || number || ' ' || outcome || ' ' || holder FROM issuance ORDER BY id");
        std::vector<std::string> out;
        while (q.executeStep()) out.push_back(q.getColumn(0).getString());
        return out;
    }
    std::string shownAfterSkip() {
        std::string shown;
        station.control.SkipHolder([&](const base::Sentence& line) { shown = line.InChinese(); });
        station.Settle();
        return shown;
    }

    SimulatedReader reader;
    test::IssuingStation station;
};

class RosterQueue : public RosterBatch {
protected:
    RosterQueue() : RosterBatch("queue") {}
};

TEST_F(RosterQueue, EachCardGoesToTheNextHolderWithoutOneTheirOwnNumberOrTheCounters) {
    const PlainWindowValues& w = station.window;
    station.Tick();
    EXPECT_EQ(w.Memo1.back(), "下一位：E1 张三") << "who is next, before the card is laid";

    auto first = place(0x1A2B3C4D);
    ASSERT_EQ(w.Label2, msg::NumberWritten);
    EXPECT_EQ(Hex(first->rawBlock(4)), cards::TextToHex("V000000001000000"));
    EXPECT_EQ(w.Memo1.front(), "卡号V000000001已发给E1 张三");
    EXPECT_EQ(w.Progress, "1 / 3");
    takeAway();
    EXPECT_EQ(w.Memo1.back(), "下一位：E2 李四");

    auto second = place(0x0A0B0C0D);
    ASSERT_EQ(w.Label2, msg::NumberWritten);
    EXPECT_EQ(Hex(second->rawBlock(4)), cards::TextToHex("H000000077000000")) << "the holder's own number";
    EXPECT_EQ(station.SavedNumber(), "V000000002") << "the counter stays for a holder's own number";
    EXPECT_EQ(w.Progress, "2 / 3");
    takeAway();

    place(0x11223344);
    EXPECT_EQ(w.Label2, msg::NumberWritten);
    EXPECT_EQ(station.SavedNumber(), "V000000003");
    EXPECT_EQ(rows(), (std::vector<std::string>{"1A2B3C4D V000000001 reserved E1", "1A2B3C4D V000000001 issued ",
                                                "0A0B0C0D H000000077 reserved E2", "0A0B0C0D H000000077 issued ",
                                                "11223344 V000000002 reserved E3", "11223344 V000000002 issued "}));
    takeAway();
    EXPECT_EQ(w.Memo1.back(), msg::RosterDone);

    // Every holder has a card: the next card laid ends the batch, untouched.
    auto fourth = place(0x55667788);
    EXPECT_EQ(w.Label2, msg::RosterDone);
    EXPECT_FALSE(station.Running());
    EXPECT_EQ(Hex(fourth->rawBlock(4)), Hex(reader::Block16{}));
}

TEST_F(RosterQueue, ASkippedHolderIsPassedOverForTheRestOfTheBatch) {
    const PlainWindowValues& w = station.window;
    EXPECT_EQ(shownAfterSkip(), "下一位：E2 李四");
    EXPECT_EQ(shownAfterSkip(), "下一位：E3 王五");
    place(0x1A2B3C4D);
    ASSERT_EQ(w.Label2, msg::NumberWritten);
    EXPECT_EQ(rows().front(), "1A2B3C4D V000000001 reserved E3");
    takeAway();
    EXPECT_EQ(w.Memo1.back(), msg::RosterDone) << "the skipped holders stay skipped";
    // A new batch starts the skipping afresh.
    station.Stop();
    ASSERT_TRUE(station.StartAgain()) << w.Label2;
    station.Tick();
    EXPECT_EQ(w.Memo1.back(), "下一位：E1 张三");
}

class RosterDesk : public RosterBatch {
protected:
    RosterDesk() : RosterBatch("desk") {}
    std::vector<std::string> find(const std::string& text) {
        std::vector<std::string> found;
        station.control.FindHolders(text, 10, [&](std::vector<journal::Holder> holders) {
            for (const auto& h : holders) found.push_back(h.id + " " + h.name);
        });
        station.Settle();
        return found;
    }
};

TEST_F(RosterDesk, TheChosenHolderGetsTheCardAndNoSecondOne) {
    const PlainWindowValues& w = station.window;
    auto card = place(0x1A2B3C4D);
    EXPECT_EQ(w.Label2, msg::ChooseHolder) << "no holder chosen: the card is left alone";
    EXPECT_EQ(Hex(card->rawBlock(4)), Hex(reader::Block16{}));
    EXPECT_TRUE(rows().empty());

    EXPECT_EQ(find("李"), std::vector<std::string>{"E2 李四"});
    EXPECT_EQ(find("E"), (std::vector<std::string>{"E1 张三", "E2 李四", "E3 王五"}));
    EXPECT_TRUE(find("X").empty());
    station.control.ChooseHolder("E2");
    station.Tick();
    ASSERT_EQ(w.Label2, msg::NumberWritten);
    EXPECT_EQ(Hex(card->rawBlock(4)), cards::TextToHex("H000000077000000"));
    EXPECT_EQ(w.Progress, "1 / 3");
    takeAway();
    EXPECT_EQ(w.Memo1.back(), msg::ChooseHolder) << "the chosen holder is done with";

    station.control.ChooseHolder("E2");
    auto second = place(0x0A0B0C0D);
    EXPECT_EQ(w.Label2, msg::Fill(msg::HolderHasCard, {"E2", "李四", "H000000077"}));
    EXPECT_EQ(Hex(second->rawBlock(4)), Hex(reader::Block16{}));
    station.control.ChooseHolder("E9");
    station.Tick();
    EXPECT_EQ(w.Label2, msg::Fill(msg::HolderUnknown, {"E9"}));
    station.control.ChooseHolder("E1");
    station.Tick();
    ASSERT_EQ(w.Label2, msg::NumberWritten);
    EXPECT_EQ(Hex(second->rawBlock(4)), cards::TextToHex("V000000001000000")) << "the counter's next";
    EXPECT_EQ(rows().size(), 4u);
    EXPECT_EQ(rows()[2], "0A0B0C0D V000000001 reserved E1");
}

// A replacement for a person: from the holder with a card, the old card blocked and replaced and
// the new card laid issued to the same holder, in one step, with the counter's next number.
TEST_F(RosterDesk, AReplacementBlocksTheHoldersOldCardAndIssuesTheNewOneToThem) {
    const PlainWindowValues& w = station.window;
    station.control.ChooseHolder("E1");
    place(0x1A2B3C4D);
    ASSERT_EQ(w.Label2, msg::NumberWritten);
    takeAway();

    std::string shown;
    station.control.ReplaceForHolder("E1", journal::BlockReason::Lost,
                                     [&](const base::Sentence& line) { shown = line.InChinese(); });
    station.Settle();
    EXPECT_EQ(shown, "补卡：E1 张三 的卡号V000000001将挂失，请放新卡！");
    auto card = place(0x0A0B0C0D);
    ASSERT_EQ(w.Label2, msg::NumberWritten);
    EXPECT_EQ(Hex(card->rawBlock(4)), cards::TextToHex("V000000002000000"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"1A2B3C4D V000000001 reserved E1", "1A2B3C4D V000000001 issued ",
                                                "1A2B3C4D V000000001 blocked ", "1A2B3C4D V000000001 replaced ",
                                                "0A0B0C0D V000000002 reserved E1", "0A0B0C0D V000000002 issued "}));
    journal::Journal& journal = station.control.journal();
    EXPECT_EQ(journal.roster()->ById("E1")->card->serial, "0A0B0C0D");
    EXPECT_EQ(journal.roster()->Counts().withCard, 1);
    takeAway();
    // Done in one step: the next card for E1 is refused again.
    station.control.ChooseHolder("E1");
    place(0x11223344);
    EXPECT_EQ(w.Label2, msg::Fill(msg::HolderHasCard, {"E1", "张三", "V000000002"}));
}

// The program dies between the holder's reservation and the number's write; started again in the
// same folder, the holder's number is kept for their card as any unsettled number: the same card
// laid again gets it, and the queue goes on with the next holder.
TEST(RosterKilledRun, AHolderReservedBeforeTheKillGetsTheCardWhenItIsLaidAgain) {
    test::TempDir dir;
    test::StationFolder values;
    values.number = "V000000001";
    values.issueTo = "queue";
    test::WriteStationFolder(dir.path().string(), values);
    const std::string journalPath = dir.path().string() + "/" + config::kJournalFileName;
    ASSERT_NO_FATAL_FAILURE(ImportRoster(journalPath));
    test::ChildOptions firstRun;
    firstRun.function = [&] {
        class KillBeforeNumberWrite : public SimulatedReader {
        public:
            reader::Status rf_wr_card(reader::KeyType type, reader::BlockAddress block, const reader::Block16& data) override {
                if (block.value() == 4) ::kill(::getpid(), SIGKILL);
                return SimulatedReader::rf_wr_card(type, block, data);
            }
        };
        KillBeforeNumberWrite sim;
        test::IssuingStation first(sim, dir.path().string());
        if (!first.Start()) return 3;
        sim.placeCard(reader::MakeBlankCard(0x1A2B3C4D));
        first.Tick();
        return 4;
    };
    ASSERT_EQ(test::ChildProcess(std::move(firstRun)).wait(), 128 + SIGKILL) << "the first run was not killed";
    {
        journal::SqliteJournal journal(journalPath);
        ASSERT_EQ(journal.roster()->ById("E1")->card->holder, "E1") << "the reserved row names the holder";
    }

    SimulatedReader reader;
    test::IssuingStation restarted(reader, dir.path().string());
    ASSERT_TRUE(restarted.Start()) << restarted.window.Label2;
    auto card = reader::MakeBlankCard(0x1A2B3C4D);  // the write never reached it
    reader.placeCard(card);
    restarted.Tick();
    ASSERT_EQ(restarted.window.Label2, msg::NumberWritten);
    EXPECT_EQ(Hex(card->rawBlock(4)), cards::TextToHex("V000000001000000"));
    journal::Journal& journal = restarted.control.journal();
    EXPECT_EQ(journal.roster()->ById("E1")->card->outcome, journal::Outcome::Issued);
    EXPECT_EQ(journal.roster()->ById("E1")->card->serial, "1A2B3C4D");
    reader.takeCard();
    restarted.Tick();
    EXPECT_EQ(restarted.window.Memo1.back(), "下一位：E2 李四");
}

}  // namespace

namespace {

// A counter batch given a target count shows its cards of the target; without one, nothing.
TEST(CounterBatchProgress, ACounterBatchGivenATargetShowsItsCardsOfTheTarget) {
    SimulatedReader reader;
    test::StationFolder values;
    values.number = "V000000001";
    test::IssuingStation station(reader, values);
    ASSERT_TRUE(station.Start()) << station.window.Label2;
    reader.placeCard(reader::MakeBlankCard(0x1A2B3C4D));
    station.Tick();
    ASSERT_EQ(station.window.Label2, msg::NumberWritten);
    EXPECT_EQ(station.window.Progress, "") << "no target: no progress";
    station.control.SetTarget(500);
    reader.placeCard(reader::MakeBlankCard(0x0A0B0C0D));
    station.Tick();
    ASSERT_EQ(station.window.Label2, msg::NumberWritten);
    EXPECT_EQ(station.window.Progress, "2 / 500");
}

}  // namespace

namespace {

// Each row of a counter batch's journal: serial number outcome reason linked note.
std::vector<std::string> LifeRows(const std::string& journalPath) {
    journal::SqliteJournal journal(journalPath);
    SQLite::Statement q(journal.database(), "SELECT serial || ' ' || number || ' ' || outcome || ' ' || reason || ' ' || "
                                            "linked_number || ' ' || note FROM issuance ORDER BY id");
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
}

// A number's replacement in a counter batch (no holder): the next card laid gets the counter's
// next number, and the old card is blocked and replaced with the office's reason and note in the
// step that reserves that number; done once, the cards after it are new cards again. A number
// whose card cannot be replaced leaves the card laid unwritten; without a counter batch nothing
// is handed over.
TEST(CounterBatchLifecycle, TheNextCardLaidReplacesANumbersCardWithTheCountersNext) {
    SimulatedReader reader;
    test::StationFolder values;
    values.number = "V000000001";
    test::IssuingStation station(reader, values);
    const std::string journalPath = station.file(config::kJournalFileName);
    EXPECT_FALSE(station.control.ReplaceNumber("V000000001", journal::BlockReason::Lost, "", {}));
    EXPECT_EQ(station.window.Label2, msg::ReplaceNeedsCounterBatch) << "no batch runs";
    ASSERT_TRUE(station.Start()) << station.window.Label2;
    const auto lay = [&](std::uint32_t serial) {
        auto card = reader::MakeBlankCard(serial);
        reader.placeCard(card);
        station.Tick();
        return card;
    };
    lay(0x1A2B3C4D);
    ASSERT_EQ(station.window.Label2, msg::NumberWritten);
    reader.takeCard();
    station.Tick();

    std::string shown, issued;
    ASSERT_TRUE(station.control.ReplaceNumber("V000000001", journal::BlockReason::Stolen, "在食堂被盗",
                                              [&](const base::Sentence& line) { shown = line.InChinese(); },
                                              [&](const base::Sentence& line) { issued = line.InChinese(); }));
    station.Settle();
    EXPECT_EQ(shown, "补卡：卡号V000000001将挂失，请放新卡！");
    EXPECT_EQ(issued, "") << "not before the new card holds its number";
    auto replacement = lay(0x0A0B0C0D);
    ASSERT_EQ(station.window.Label2, msg::NumberWritten);
    station.Settle();
    EXPECT_EQ(Hex(replacement->rawBlock(4)), cards::TextToHex("V000000002000000")) << "the counter's next";
    EXPECT_EQ(issued, "已补卡：卡号V000000001换成V000000002，原卡已停用。");
    EXPECT_NE(std::find(station.window.Memo1.begin(), station.window.Memo1.end(), issued), station.window.Memo1.end());
    EXPECT_EQ(LifeRows(journalPath),
              (std::vector<std::string>{"1A2B3C4D V000000001 reserved   ", "1A2B3C4D V000000001 issued   ",
                                        "1A2B3C4D V000000001 blocked stolen  在食堂被盗",
                                        "1A2B3C4D V000000001 replaced  V000000002 在食堂被盗",
                                        "0A0B0C0D V000000002 reserved   ", "0A0B0C0D V000000002 issued   "}));
    reader.takeCard();
    station.Tick();
    lay(0x11223344);
    ASSERT_EQ(station.window.Label2, msg::NumberWritten);
    EXPECT_EQ(LifeRows(journalPath).size(), 8u) << "done once: a new card, no card-life rows";
    reader.takeCard();
    station.Tick();

    // The old card was replaced already: the card laid is refused, and its number block stays blank.
    ASSERT_TRUE(station.control.ReplaceNumber("V000000001", journal::BlockReason::Lost, "", [](const base::Sentence&) {}));
    station.Settle();
    auto refused = lay(0x55667788);
    EXPECT_EQ(station.window.Label2, "此卡不在使用中（replaced），不能挂失、作废或补卡！卡号：V000000001");
    EXPECT_EQ(Hex(refused->rawBlock(4)), Hex(reader::Block16{}));
    EXPECT_EQ(LifeRows(journalPath).size(), 8u);
    // The refusal cost no number (4 is skipped); a batch started again has no replacement chosen.
    reader.takeCard();
    station.Stop();
    ASSERT_TRUE(station.Start()) << station.window.Label2;
    auto next = lay(0x55667788);
    ASSERT_EQ(station.window.Label2, msg::NumberWritten);
    EXPECT_EQ(Hex(next->rawBlock(4)), cards::TextToHex("V000000005000000"));
    station.Stop();
}

}  // namespace
