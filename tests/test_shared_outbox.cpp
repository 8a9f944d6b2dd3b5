// A station on a shared server keeps every row for the server in its local journal until the
// server has it (the outbox), and stays bound to the server: a station process killed during an
// outage sends its kept rows when started again, a row the server refuses stays with its cause
// and holds up no other, and the local journal never counts on its own in a server's range.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "app/JournalProgram.h"
#include "app/JournalProgramMessages.h"
#include "cards/CardRules.h"
#include "journal/SqliteJournal.h"
#include "journal/StationJournal.h"
#include "reader/SimulatedReader.h"
#include "shared/SharedFixture.h"
#include "support/ChildProcess.h"
#include "support/IssuingFixture.h"
#include "support/TempDir.h"
#include "support/TestSupport.h"

#ifndef NUMORA_BATCH_STATION
#error "NUMORA_BATCH_STATION must name the station process"
#endif

using namespace numora;
using numora::config::kJournalFileName;
using numora::config::kStationFileName;
using numora::journal::HostName;
using numora::journal::OpenStationJournal;
using numora::journal::Outcome;
using numora::journal::SqliteJournal;
using issuing::msg::Fill;

namespace {

// numora-journal with `args`: its exit status, its output in `out`.
int journalProgram(const std::vector<std::string>& args, std::string& out) {
    std::ostringstream o, e;
    const int status = app::RunJournalProgram(args, o, e);
    out = o.str() + e.str();
    return status;
}

std::vector<journal::OutboxRow> outboxOf(const std::string& journal) {
    journal::SqliteJournal local(journal, journal::SqliteJournal::Mode::ReadOnly);
    return local.Waiting();
}

bool startsWith(const std::string& text, std::string_view start) { return text.rfind(start, 0) == 0; }

}  // namespace

class SharedOutbox : public test::SharedTest {
protected:
    // A station folder on the server for `login`, named after the host (no station= line).
    test::StationFolder folderValues(const std::string& login) {
        test::StationFolder values;
        values.number = "K1";
        values.length = 8;
        values.skip4 = false;
        values.block = 1;
        values.server = conninfo(login);
        return values;
    }

    // Lines of a station process's output that begin with `tag`, without the tag.
    static std::vector<std::string> lines(const std::string& out, const std::string& tag) {
        std::istringstream in(test::ReadFile(out));
        std::vector<std::string> found;
        for (std::string line; std::getline(in, line);) {
            if (line == tag) found.push_back("");
            else if (startsWith(line, tag + " ")) found.push_back(line.substr(tag.size() + 1));
        }
        return found;
    }
    static bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    test::TempDir dir_;
};

// The station process is stopped with the number of its third card in hand; the server goes
// away, the card gets its number, and its row "issued" waits in the outbox while the station waits
// for the server on the next card. The process is killed there. Started again once the server is
// back, it sends the kept row before it asks for a number: the card's number is "issued" on the
// server, once, never set aside, and every card of both runs has its rows once.
TEST_F(SharedOutbox, AStationKilledDuringAnOutageSendsItsKeptRowsOnceWhenStartedAgain) {
    createRange("K1", 8, false);
    const std::string folder = dir_.file("desk");
    std::filesystem::create_directories(folder);
    test::WriteStationFolder(folder, folderValues("station1"));
    const std::string journal = folder + "/" + config::kJournalFileName;

    const std::string out1 = dir_.file("run1.out");
    auto first = test::StartProgram({NUMORA_BATCH_STATION, folder, "5", "10000000", "2"}, out1, dir_.file("run1.err"));
    ASSERT_TRUE(waitFor([&] { return !lines(out1, "H").empty(); })) << test::ReadFile(dir_.file("run1.err"));
    cluster().Stop();
    first->signal(SIGCONT);
    // The third card holds its number; the station waits for the server on the fourth.
    ASSERT_TRUE(waitFor([&] { return lines(out1, "A").size() == 3; })) << test::ReadFile(out1);
    ASSERT_TRUE(waitFor([&] { return test::ReadFile(dir_.file("run1.err")).find("E ") != std::string::npos; }));
    first->signal(SIGKILL);
    EXPECT_EQ(first->wait(), 128 + SIGKILL);
    const std::string held = lines(out1, "A").at(2).substr(0, 8);

    // What the administrator sees meanwhile.
    const auto kept = outboxOf(journal);
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const journal::OutboxRow& r) {
        return r.row.number == held && r.row.outcome == journal::Outcome::Issued && r.refusal.empty();
    }));
    std::string listed;
    EXPECT_EQ(journalProgram({"--journal", journal, "outbox"}, listed), 1) << listed;
    EXPECT_NE(listed.find(held), std::string::npos) << listed;
    EXPECT_NE(listed.find(std::string(numora::app::msg::AdminOutboxRows) + std::to_string(kept.size())), std::string::npos)
        << listed;
    {
        journal::SqliteJournal local(journal, journal::SqliteJournal::Mode::ReadOnly);
        const auto ranges = local.ServerRanges();
        ASSERT_EQ(ranges.size(), 1u);
        EXPECT_EQ(ranges[0].prefix + " " + std::to_string(ranges[0].length), "K 8");
    }

    cluster().Start();
    // As if the server had stored the row and its answer had been lost: sent again, it is stored
    // once.
    journal::JournalEntry answered = kept.front().row;
    station("station1")->Append(answered);
    const std::string out2 = dir_.file("run2.out");
    auto second = test::StartProgram({NUMORA_BATCH_STATION, folder, "2", "20000000"}, out2, dir_.file("run2.err"));
    EXPECT_EQ(second->wait(), 0) << test::ReadFile(out2) << test::ReadFile(dir_.file("run2.err"));

    EXPECT_TRUE(outboxOf(journal).empty());
    // Every card of both runs: its number reserved and issued once, for its own card.
    std::vector<std::string> cards = lines(out1, "A");
    for (const std::string& line : lines(out2, "A")) cards.push_back(line);
    ASSERT_EQ(cards.size(), 5u);
    for (const std::string& card : cards) {
        const std::string number = card.substr(0, 8), serial = card.substr(9);
        EXPECT_EQ(query("SELECT outcome FROM numora.journal WHERE number = '" + number + "' ORDER BY id"),
                  (std::vector<std::string>{"reserved", "issued"}))
            << card;
        EXPECT_EQ(query("SELECT DISTINCT serial FROM numora.journal WHERE number = '" + number + "'"),
                  std::vector<std::string>{serial});
    }
    EXPECT_EQ(query("SELECT count(*) FROM numora.journal WHERE outcome = 'set aside'"), std::vector<std::string>{"0"});
    EXPECT_EQ(query("SELECT count(*) FROM numora.journal"), std::vector<std::string>{"10"});
}

// The server goes away while a card's number is in hand: the card gets it, and its row "issued"
// waits in the outbox when the window is closed; on the server the number is only "reserved",
// as an unsettled one is. The next batch start sends that row before it sets aside what is still
// unsettled: the number ends "issued" for its card, never "set aside", and the next card gets the
// next number.
TEST_F(SharedOutbox, KeptRowsGoBeforeUnsettledNumbersAreSetAside) {
    createRange("K1", 8, false);
    const std::string folder = dir_.file("desk");
    std::filesystem::create_directories(folder);
    test::WriteStationFolder(folder, folderValues("station1"));
    const std::string journal = folder + "/" + config::kJournalFileName;
    const auto rowsOf = [&](const std::string& number) {
        return query("SELECT serial || ' ' || outcome FROM numora.journal WHERE number = '" + number + "' ORDER BY id");
    };

    reader::SimulatedReader reader;
    auto desk = std::make_unique<test::IssuingStation>(reader, folder, OpenStationJournal);
    ASSERT_TRUE(desk->Start()) << desk->window.Label2;
    ASSERT_TRUE(waitFor([&] {
        desk->Tick();
        return desk->window.Edit1 == "K0000001";
    })) << desk->window.Label2;
    auto card = reader::MakeBlankCard(0x1A2B3C4D);
    reader.placeCard(card);
    desk->Tick();  // asks for the card's number; the worker brings it
    ASSERT_TRUE(waitFor([&] { return !rowsOf("K0000001").empty(); })) << desk->window.Label2;
    cluster().Stop();
    ASSERT_TRUE(waitFor([&] {
        desk->Tick();
        return desk->window.Label2 == issuing::msg::NumberWritten;
    })) << desk->window.Label2;
    desk.reset();  // the window closed while the server is away
    const auto kept = outboxOf(journal);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].row.number + " " + std::string(journal::OutcomeText(kept[0].row.outcome)), "K0000001 issued");

    cluster().Start();
    EXPECT_EQ(rowsOf("K0000001"), std::vector<std::string>{"1A2B3C4D reserved"});
    desk = std::make_unique<test::IssuingStation>(reader, folder, OpenStationJournal);
    reader.takeCard();
    ASSERT_TRUE(desk->Start()) << desk->window.Label2;
    auto next = reader::MakeBlankCard(0x0A0B0C0D);
    reader.placeCard(next);
    ASSERT_TRUE(waitFor([&] {
        desk->Tick();
        return desk->window.Label2 == issuing::msg::NumberWritten;
    })) << desk->window.Label2;
    desk->Stop();
    EXPECT_TRUE(waitFor([&] { return outboxOf(journal).empty(); }));
    EXPECT_EQ(rowsOf("K0000001"), (std::vector<std::string>{"1A2B3C4D reserved", "1A2B3C4D issued"}));
    EXPECT_EQ(rowsOf("K0000002"), (std::vector<std::string>{"0A0B0C0D reserved", "0A0B0C0D issued"}));
    EXPECT_EQ(query("SELECT count(*) FROM numora.journal WHERE outcome = 'set aside'"), std::vector<std::string>{"0"});
}

// A row the server refuses (here a rule of the administrator's on one card) stays in the outbox
// with the server's words, shown to the operator; the batch goes on and the next card's rows
// reach the server. Once the rule is gone, the next batch start sends the row.
TEST_F(SharedOutbox, ARefusedRowStaysWithItsCauseAndHoldsUpNoOther) {
    using namespace issuing;
    createRange("K1", 8, false);
    reader::SimulatedReader reader;
    test::IssuingStation desk(reader, folderValues("station1"), OpenStationJournal);
    const std::string journal = desk.file(kJournalFileName);
    query("ALTER TABLE numora.journal ADD CONSTRAINT no_issue_to_0a0b0c0d "
          "CHECK (serial <> '0A0B0C0D' OR outcome <> 'issued') NOT VALID");

    const auto tickUntil = [&](const std::function<bool()>& done) {
        return waitFor([&] {
            if (desk.window.Timer1Active) desk.Tick();
            return done();
        });
    };
    const auto issue = [&](std::uint32_t serial) {
        auto card = reader::MakeBlankCard(serial);
        reader.placeCard(card);
        const bool written = tickUntil([&] { return desk.window.Label2 == msg::NumberWritten; });
        reader.takeCard();
        return written;
    };
    ASSERT_TRUE(desk.Start()) << desk.window.Label2;
    ASSERT_TRUE(issue(0x0A0B0C0D)) << desk.window.Label2;
    ASSERT_TRUE(issue(0x0A0B0C0E)) << desk.window.Label2;
    ASSERT_TRUE(tickUntil([&] {
        return query("SELECT count(*) FROM numora.journal WHERE serial = '0A0B0C0E' AND outcome = 'issued'") ==
               std::vector<std::string>{"1"};
    }));
    EXPECT_TRUE(desk.window.Timer1Active);
    // The operator reads it while the reader is empty; the server's own words follow.
    const auto refusalShown = [&] {
        const auto& memo = desk.window.Memo1;
        const auto line = std::find(memo.begin(), memo.end(), Fill(msg::OutboxRefused, {"1"}));
        return line != memo.end() && line + 1 != memo.end() &&
               (line + 1)->find("no_issue_to_0a0b0c0d") != std::string::npos;
    };
    ASSERT_TRUE(tickUntil(refusalShown)) << ::testing::PrintToString(desk.window.Memo1);

    // The second card's row leaves the outbox once its confirmation is in.
    ASSERT_TRUE(tickUntil([&] { return outboxOf(journal).size() == 1; }));
    const auto kept = outboxOf(journal);
    EXPECT_EQ(kept[0].row.serial, "0A0B0C0D");
    EXPECT_EQ(kept[0].row.outcome, Outcome::Issued);
    EXPECT_NE(kept[0].refusal.find("no_issue_to_0a0b0c0d"), std::string::npos) << kept[0].refusal;
    std::string listed;
    EXPECT_EQ(journalProgram({"--journal", journal, "outbox"}, listed), 1);
    EXPECT_NE(listed.find("no_issue_to_0a0b0c0d"), std::string::npos) << listed;

    // A new batch start tries it again: refused still, it stays; allowed, it goes.
    desk.Stop();
    ASSERT_TRUE(desk.StartAgain()) << desk.window.Label2;
    ASSERT_TRUE(tickUntil(refusalShown)) << ::testing::PrintToString(desk.window.Memo1);
    EXPECT_EQ(outboxOf(journal).size(), 1u);
    query("ALTER TABLE numora.journal DROP CONSTRAINT no_issue_to_0a0b0c0d");
    desk.Stop();
    ASSERT_TRUE(desk.StartAgain()) << desk.window.Label2;
    ASSERT_TRUE(tickUntil([&] { return outboxOf(journal).empty(); }));
    // The batch start that found the row refused set its number aside (it may be on the card, and
    // the server had only its reservation); the row itself came with the next one.
    const std::string number = query("SELECT number FROM numora.journal WHERE serial = '0A0B0C0D'").front();
    EXPECT_EQ(query("SELECT outcome FROM numora.journal WHERE number = '" + number + "' ORDER BY id"),
              (std::vector<std::string>{"reserved", "set aside", "issued"}));
    EXPECT_EQ(journalProgram({"--journal", journal, "outbox"}, listed), 0) << listed;
}

// The server goes away between a card's allocation and its write: the card gets its number, and
// while its row waits the info box says so, with the time it was kept; once the server is back
// the row goes and the line with it.
TEST_F(SharedOutbox, TheInfoBoxSaysHowManyRowsWaitAndSinceWhen) {
    using namespace issuing;
    createRange("K1", 8, false);
    reader::SimulatedReader reader;
    test::IssuingStation desk(reader, folderValues("station1"), OpenStationJournal);
    ASSERT_TRUE(desk.Start()) << desk.window.Label2;
    bool stopped = false;
    reader.setBeforeCall([&](const std::string& op) {
        if (op == "rf_wr_card" && !stopped) stopped = true, cluster().Stop();
    });
    auto card = reader::MakeBlankCard(0x1A2B3C4D);
    reader.placeCard(card);
    const auto tickUntil = [&](const std::function<bool()>& done) {
        return waitFor([&] {
            desk.Tick();
            return done();
        });
    };
    ASSERT_TRUE(tickUntil([&] { return desk.window.Label2 == msg::NumberWritten; })) << desk.window.Label2;
    reader.takeCard();
    // The line's words before the time.
    std::string head = Fill(msg::OutboxWaiting, {"1", "\x01"});
    head = head.substr(0, head.find('\x01'));
    const auto waitingLine = [&]() -> std::string {
        for (const std::string& line : desk.window.Memo1) {
            if (startsWith(line, head)) return line;
        }
        return "";
    };
    ASSERT_TRUE(tickUntil([&] { return !waitingLine().empty(); })) << ::testing::PrintToString(desk.window.Memo1);
    const auto kept = outboxOf(desk.file(kJournalFileName));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].row.outcome, Outcome::Issued);
    // The time it was kept, as this computer's clock shows it (to the second).
    const std::string shown = waitingLine();
    EXPECT_TRUE(std::regex_match(shown.substr(head.size(), 19), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << shown;
    EXPECT_TRUE(desk.window.Timer1Active);

    cluster().Start();
    ASSERT_TRUE(tickUntil([&] { return waitingLine().empty(); })) << ::testing::PrintToString(desk.window.Memo1);
    EXPECT_TRUE(outboxOf(desk.file(kJournalFileName)).empty());
    EXPECT_EQ(query("SELECT outcome FROM numora.journal WHERE serial = '1A2B3C4D' ORDER BY id"),
              (std::vector<std::string>{"reserved", "issued"}));
}

// The card holds the number the server allocated it, but its row "issued" could not be kept
// (the station's disk refused it): the server has only the reservation. At the next batch start
// that number is handed to the batch for its card instead of being set aside: the card laid again
// is read, issued once under that number, nothing is allocated for it again, and the next card
// gets the range's next number.
TEST_F(SharedOutbox, AnIssuedRowLostOnTheWayIsSettledByReadingTheCardAtTheNextStart) {
    using namespace issuing;
    createRange("K1", 8, false);
    reader::SimulatedReader reader;
    test::IssuingStation desk(reader, folderValues("station1"), OpenStationJournal);
    const auto tickUntil = [&](const std::function<bool()>& done) {
        return waitFor([&] {
            if (desk.window.Timer1Active) desk.Tick();
            return done();
        });
    };
    const auto rowsOf = [&](const std::string& number) {
        return query("SELECT serial || ' ' || outcome FROM numora.journal WHERE number = '" + number + "' ORDER BY id");
    };
    ASSERT_TRUE(desk.Start()) << desk.window.Label2;
    auto card = reader::MakeBlankCard(0x1A2B3C4D);
    {
        SQLite::Database holder(desk.file(kJournalFileName), SQLite::OPEN_READWRITE);
        int cardWrites = 0;
        reader.setBeforeCall([&](const std::string& op) {
            if (op == "rf_wr_card" && ++cardWrites == 2) holder.exec("BEGIN EXCLUSIVE");
        });
        reader.placeCard(card);
        ASSERT_TRUE(tickUntil([&] { return !desk.Running(); })) << desk.window.Label2;
        reader.setBeforeCall(nullptr);
        holder.exec("ROLLBACK");
    }
    EXPECT_EQ(desk.window.Label2, Fill(msg::JournalOutcomeNotSaved, {"K0000001"}));
    EXPECT_EQ(test::Hex(card->rawBlock(5)), cards::TextToHex("K0000001" + std::string(8, '0')));
    EXPECT_EQ(rowsOf("K0000001"), std::vector<std::string>{"1A2B3C4D reserved"});

    reader.takeCard();
    ASSERT_TRUE(desk.StartAgain()) << desk.window.Label2;
    reader.placeCard(card);
    reader.clearCalls();
    ASSERT_TRUE(tickUntil([&] { return desk.window.Label2 == msg::NumberWritten; })) << desk.window.Label2;
    for (const auto& call : reader.calls()) EXPECT_FALSE(call.op == "rf_wr_card" && call.args.at(0) == 5) << "written again";
    EXPECT_EQ(desk.control.batch().IssuedCount, 1);
    reader.takeCard();
    auto next = reader::MakeBlankCard(0x0A0B0C0D);
    reader.placeCard(next);
    ASSERT_TRUE(tickUntil([&] { return desk.window.Label2 == msg::NumberWritten; })) << desk.window.Label2;
    EXPECT_EQ(test::Hex(next->rawBlock(5)), cards::TextToHex("K0000002" + std::string(8, '0')));
    reader.takeCard();
    ASSERT_TRUE(tickUntil([&] { return rowsOf("K0000002").size() == 2 && outboxOf(desk.file(kJournalFileName)).empty(); }));

    EXPECT_EQ(rowsOf("K0000001"), (std::vector<std::string>{"1A2B3C4D reserved", "1A2B3C4D issued"}));
    EXPECT_EQ(rowsOf("K0000002"), (std::vector<std::string>{"0A0B0C0D reserved", "0A0B0C0D issued"}));
    EXPECT_EQ(query("SELECT count(*) FROM numora.journal WHERE outcome = 'set aside'"), std::vector<std::string>{"0"});
    EXPECT_EQ(query("SELECT count(*) FROM numora.allocations"), std::vector<std::string>{"2"});
}

// After shared batches the station file is lost (or says backend=sqlite): the local journal
// refuses to count in the server's range on its own; another range it never took from the server
// is its own.
TEST_F(SharedOutbox, StationBindingRefusesALocalBatchInAServersRange) {
    using namespace issuing;
    createRange("K1", 8, false);
    reader::SimulatedReader reader;
    const std::string folder = dir_.file("desk");
    std::filesystem::create_directories(folder);
    test::WriteStationFolder(folder, folderValues("station1"));
    {
        test::IssuingStation desk(reader, folder, OpenStationJournal);
        ASSERT_TRUE(desk.Start()) << desk.window.Label2;
        auto card = reader::MakeBlankCard(0x1A2B3C4D);
        reader.placeCard(card);
        ASSERT_TRUE(waitFor([&] {
            desk.Tick();
            return desk.window.Label2 == msg::NumberWritten;
        }));
        reader.takeCard();
        desk.Stop();
    }
    const std::string journal = folder + "/" + kJournalFileName;
    const auto rowsBefore = [&] {
        SqliteJournal local(journal, SqliteJournal::Mode::ReadOnly);
        return local.database().execAndGet("SELECT count(*) FROM issuance").getInt();
    }();

    for (const char* stationFile : {"", "[journal]\nbackend=sqlite\n"}) {
        const std::string path = folder + "/" + kStationFileName;
        std::filesystem::remove(path);
        if (*stationFile) test::WriteFile(path, stationFile);
        test::IssuingStation local(reader, folder);
        EXPECT_FALSE(local.Start()) << stationFile;
        EXPECT_EQ(local.window.Label2Sentence.pattern(), msg::RangeBoundToServer) << local.window.Label2;
        EXPECT_FALSE(reader.portOpen());
        // Another prefix is the station's own.
        local.window.Edit1 = "L1";
        EXPECT_TRUE(local.StartAgain()) << local.window.Label2;
        local.Stop();
    }
    SqliteJournal local(journal, SqliteJournal::Mode::ReadOnly);
    EXPECT_EQ(local.database().execAndGet("SELECT count(*) FROM issuance").getInt(), rowsBefore);
}

// A station folder copied to another computer (its journal names another host) starts no batch,
// local or shared, until the administrator names the station on this one.
TEST(StationBinding, AFolderOnAnotherHostIsRefusedUntilTheAdministratorNamesTheStation) {
    using namespace issuing;
    reader::SimulatedReader reader;
    test::IssuingStation desk(reader);
    ASSERT_TRUE(desk.Start()) << desk.window.Label2;
    desk.Stop();
    const std::string journal = desk.file(kJournalFileName);
    {
        SqliteJournal local(journal);
        ASSERT_TRUE(local.Identity());
        EXPECT_EQ(local.Identity()->host, HostName());
        EXPECT_EQ(local.Identity()->station, HostName());
        local.SetIdentity("desk-1", "the-old-computer");  // as the copied file says
    }
    EXPECT_FALSE(desk.StartAgain());
    EXPECT_EQ(desk.window.Label2, Fill(msg::StationMoved, {"the-old-computer", "desk-1", HostName()}));

    std::string out;
    EXPECT_EQ(journalProgram({"--journal", journal, "station", "name", "desk-2"}, out), 0) << out;
    // The station file must name the station so too.
    EXPECT_FALSE(desk.StartAgain());
    EXPECT_EQ(desk.window.Label2, Fill(msg::StationRenamed, {"desk-2", HostName()}));
    test::WriteFile(desk.file(kStationFileName), "[journal]\nstation=desk-2\n");
    EXPECT_TRUE(desk.StartAgain()) << desk.window.Label2;
    EXPECT_EQ(journalProgram({"--journal", journal, "outbox"}, out), 0) << out;
    EXPECT_NE(out.find("desk-2 on host " + HostName()), std::string::npos) << out;
    EXPECT_EQ(journalProgram({"--journal", desk.file("missing.sqlite3"), "station", "name", "x"}, out), 3);
}
