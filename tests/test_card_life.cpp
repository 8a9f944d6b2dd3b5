// The card's life after issue on a station's SQLite journal: the states its rows give, the
// holding rule's promise for returned, replaced and voided numbers, the office's actions (one
// transaction for a replacement), the block list and numora-journal's card-life commands.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "app/JournalProgram.h"
#include "journal/CardLife.h"
#include "journal/JournalRules.h"
#include "journal/SqliteJournal.h"
#include "support/JournalRows.h"
#include "support/TempDir.h"
#include "support/TestSupport.h"

namespace {

using namespace numora::journal;
using numora::test::JournalRow;

// Drives the card-life rules on real SQLite files in a temporary folder. The fixture appends raw
// journal rows to set a scene; the tests then ask the rules what state those rows give, or call
// Block, Unblock, Void and Replace, which append rows of their own or throw. State is derived from
// the rows, so their order decides each expected value. Later tests run the journal program on the
// same kind of file and read the query plans behind the rules. Tests that open a second connection
// to write do it while no SqliteJournal is open.
class CardLifeTest : public ::testing::Test {
protected:
    numora::test::TempDir dir;
    std::string path() const { return dir.file("journal.sqlite3"); }
    JournalEntry append(SqliteJournal& j, const std::string& serial, const std::string& number, Outcome o) {
        JournalEntry e = JournalRow(serial, number, o);
        j.Append(e);
        return e;
    }
    // A card issued as the issuing tick leaves it: reserved, then issued.
    void issue(SqliteJournal& j, const std::string& serial, const std::string& number) {
        append(j, serial, number, Outcome::Reserved);
        append(j, serial, number, Outcome::Issued);
    }
    // The same text goes into number and serial, so a test can name a card either way and leaves
    // it to the action to find which one matches. With no reason given the action carries None,
    // which Block refuses.
    CardLifeAction of(const std::string& numberOrSerial, BlockReason reason = BlockReason::None) {
        CardLifeAction a;
        a.number = numberOrSerial;
        a.serial = numberOrSerial;
        a.reason = reason;
        a.station = "office";
        a.note = "at the desk";
        return a;
    }
    // Counts through a connection of its own, so it sees what was committed to the file and not
    // what a journal object may hold in memory.
    std::int64_t rows() {
        SQLite::Database db(path(), SQLite::OPEN_READONLY);
        return db.execAndGet("SELECT count(*) FROM issuance").getInt64();
    }
};

// The states a card's and its number's rows give, oldest first.
TEST_F(CardLifeTest, LifecycleStatesThroughTheirRows) {
    struct Case {
        std::vector<Outcome> rows;  // of card AAAA0001 and number V1, after reserved
        CardState card;
        NumberState number;
    };
    using O = Outcome;
    // The later rows do not always win. Replaced and Voided are final: an Unblocked or Issued row
    // after them changes nothing. Card and number can also part ways: after Issued, SetAside the
    // number V1 is retired while card AAAA0001 stays in use. A refused write leaves the card
    // blank, yet the number unsettled.
    const std::vector<Case> cases = {
        {{}, CardState::Blank, NumberState::Unsettled},
        {{O::WriteRefused}, CardState::Blank, NumberState::Unsettled},
        {{O::Issued}, CardState::InUse, NumberState::InUse},
        {{O::Issued, O::Blocked}, CardState::Blocked, NumberState::Blocked},
        {{O::Issued, O::Blocked, O::Unblocked}, CardState::InUse, NumberState::InUse},
        {{O::Issued, O::Blocked, O::Replaced}, CardState::Replaced, NumberState::Retired},
        {{O::Issued, O::Blocked, O::Replaced, O::Unblocked}, CardState::Replaced, NumberState::Retired},
        {{O::Issued, O::Voided}, CardState::Voided, NumberState::Retired},
        {{O::Issued, O::Voided, O::Issued}, CardState::Voided, NumberState::Retired},
        {{O::Issued, O::Returned}, CardState::Returned, NumberState::Retired},
        {{O::Issued, O::Blocked, O::Returned}, CardState::Returned, NumberState::Retired},
        {{O::Issued, O::SetAside}, CardState::InUse, NumberState::Retired},
    };
    // One file per case, states0.sqlite3 and so on, because all cases use the same serial and
    // number and their rows would otherwise add up.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SqliteJournal journal(dir.file("states" + std::to_string(i) + ".sqlite3"));
        append(journal, "AAAA0001", "V1", Outcome::Reserved);
        for (const Outcome o : cases[i].rows) append(journal, "AAAA0001", "V1", o);
        // Asked in lower case though the rows say AAAA0001: the lookup must not depend on the
        // serial's case.
        EXPECT_EQ(CardStatusOf(journal.rules(), "aaaa0001").state, cases[i].card) << "case " << i;
        EXPECT_EQ(NumberStatusOf(journal.rules(), "V1").state, cases[i].number) << "case " << i;
    }
    SqliteJournal journal(dir.file("never.sqlite3"));
    // A card with no rows is blank, like one that is merely reserved; a number with no rows is
    // NeverIssued, which differs from the Unsettled that a reservation gives.
    EXPECT_EQ(CardStatusOf(journal.rules(), "AAAA0009").state, CardState::Blank);
    EXPECT_EQ(NumberStatusOf(journal.rules(), "V9").state, NumberState::NeverIssued);
}

// A number a returned, replaced or voided row names is not written again, not even to its own
// card; a returned card is blank again, so its next number is "issued", not "re-issued".
TEST_F(CardLifeTest, LifecycleRetiredNumbersAreHeldEvenForTheirOwnCard) {
    SqliteJournal journal(path());
    // One card passes through all three outcomes, each with a number of its own, so the row found
    // for one cannot stand in for another. The rows are appended directly, without an action that
    // would check the card's state first.
    for (const Outcome retires : {Outcome::Returned, Outcome::Replaced, Outcome::Voided}) {
        const std::string number = "V" + std::string(OutcomeText(retires));
        issue(journal, "BBBB0001", number);
        // HolderOf answers with the row that keeps a number from the card asked about. While the
        // number is simply issued, its own card gets no holder; the retiring row below turns that
        // into one.
        EXPECT_FALSE(journal.HolderOf(number, "BBBB0001")) << "its own card holds it";
        append(journal, "BBBB0001", number, retires);
        const auto holder = journal.HolderOf(number, "BBBB0001");
        ASSERT_TRUE(holder) << OutcomeText(retires);
        EXPECT_EQ(holder->outcome, retires);
        EXPECT_TRUE(journal.HolderOf(number, "CCCC0001")) << "nor any other card";
    }
    issue(journal, "BBBB0002", "V20");
    // The question is whether the card already bears an issued number when V21 comes: V20 counts
    // here, stops counting at the return, and V21 itself counts once it is issued.
    EXPECT_TRUE(journal.IssuedBefore("BBBB0002", "V21"));
    append(journal, "BBBB0002", "V20", Outcome::Returned);
    EXPECT_FALSE(journal.IssuedBefore("BBBB0002", "V21")) << "a returned card is blank";
    issue(journal, "BBBB0002", "V21");
    EXPECT_TRUE(journal.IssuedBefore("BBBB0002", "V22")) << "its numbers after the return count";
}

TEST_F(CardLifeTest, LifecycleActionsAppendTheirRowsOrRefuseWithWhy) {
    SqliteJournal journal(path());
    issue(journal, "DDDD0001", "V1");
    // Runs an action and gives back why it was refused. An action that goes through is reported
    // with ADD_FAILURE, since a fatal assertion cannot leave a lambda that returns a value;
    // Unsupported is then returned because no check below expects it. Exceptions of other types
    // pass through and fail the test.
    const auto refused = [&](auto&& act) {
        try {
            act();
        } catch (const CardLifeError& e) {
            return e.why();
        }
        ADD_FAILURE() << "not refused";
        return CardLifeRefusal::Unsupported;
    };
    EXPECT_EQ(refused([&] { Unblock(journal, of("V1")); }), CardLifeRefusal::NotBlocked);
    // The card is in use and could be blocked, so the missing reason is the sole ground for
    // refusal.
    EXPECT_EQ(refused([&] { Block(journal, of("V1")); }), CardLifeRefusal::NoReason);
    EXPECT_EQ(refused([&] { Block(journal, of("V7", BlockReason::Lost)); }), CardLifeRefusal::NoCard);
    const JournalEntry blocked = Block(journal, of("dddd0001", BlockReason::Stolen));  // by its serial
    EXPECT_EQ(blocked.outcome, Outcome::Blocked);
    EXPECT_EQ(blocked.number, "V1");
    // The action named the card as dddd0001; the entry returned bears the serial as journaled, and
    // the number found through it.
    EXPECT_EQ(blocked.serial, "DDDD0001");
    EXPECT_EQ(blocked.reason, BlockReason::Stolen);
    EXPECT_FALSE(blocked.who.empty()) << "the operating-system login";
    // Blocking asks for a card in use, so a second block is refused even with a different reason,
    // and the first reason stands.
    EXPECT_EQ(refused([&] { Block(journal, of("V1", BlockReason::Lost)); }), CardLifeRefusal::NotInUse);
    EXPECT_EQ(Unblock(journal, of("V1")).outcome, Outcome::Unblocked);
    EXPECT_EQ(Void(journal, of("V1")).outcome, Outcome::Voided);
    EXPECT_EQ(refused([&] { Void(journal, of("V1")); }), CardLifeRefusal::NotInUse);
    EXPECT_EQ(refused([&] { Unblock(journal, of("V1")); }), CardLifeRefusal::NotBlocked);

    // The rows as stored, read back.
    const auto history = journal.rules().CardHistory("DDDD0001");
    // Reserved, issued, blocked, unblocked, voided: five rows, so none of the refused attempts
    // left one. Index 2 is therefore the block.
    ASSERT_EQ(history.size(), 5u);
    EXPECT_EQ(history[2].reason, BlockReason::Stolen);
    EXPECT_EQ(history[2].note, "at the desk");
    EXPECT_EQ(history[2].who, blocked.who);
}

// A replacement's rows go in one transaction: a failure at the second leaves none.
TEST_F(CardLifeTest, LifecycleReplaceAppendsItsRowsInOneTransaction) {
    {
        SqliteJournal journal(path());
        issue(journal, "EEEE0001", "V1");
        issue(journal, "EEEE0002", "V2");
    }
    {
        SQLite::Database db(path(), SQLite::OPEN_READWRITE);
        // The trigger aborts on the replaced row alone. The blocked row before it is accepted
        // first, so the test would find it in the file if each row were committed by itself.
        db.exec("CREATE TRIGGER refuse_replaced BEFORE INSERT ON issuance WHEN NEW.outcome = 'replaced' "
                "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END");
    }
    {
        SqliteJournal journal(path());
        // A storage failure surfaces as JournalError, apart from CardLifeError, which tells that
        // the rules refused.
        EXPECT_THROW(Replace(journal, of("V1", BlockReason::Lost), "V3", "EEEE0003", true), JournalError);
        EXPECT_EQ(CardStatusOf(journal.rules(), "EEEE0001").state, CardState::InUse);
    }
    // Two cards with a reserved and an issued row each make four.
    EXPECT_EQ(rows(), 4) << "neither the blocked row nor the replaced one";
    {
        SQLite::Database db(path(), SQLite::OPEN_READWRITE);
        db.exec("DROP TRIGGER refuse_replaced");
    }
    SqliteJournal journal(path());
    // The same call as the failed one now succeeds, which also shows that the failure left V1 in
    // use and V3 free. With the last argument true a third row reserves V3 for EEEE0003.
    const auto replaced = Replace(journal, of("V1", BlockReason::Lost), "V3", "EEEE0003", true);
    ASSERT_EQ(replaced.size(), 3u);
    EXPECT_EQ(replaced[0].outcome, Outcome::Blocked);
    EXPECT_EQ(replaced[1].outcome, Outcome::Replaced);
    EXPECT_EQ(replaced[1].linkedNumber, "V3");
    EXPECT_EQ(replaced[2].outcome, Outcome::Reserved);
    EXPECT_EQ(replaced[2].serial, "EEEE0003");
    EXPECT_EQ(CardStatusOf(journal.rules(), "EEEE0001").state, CardState::Replaced);
    EXPECT_TRUE(journal.HolderOf("V3", "FFFF0000")) << "the new number is reserved for the new card";
    // Without the new card: the new number must be on another card already.
    try {
        Replace(journal, of("V2", BlockReason::Damaged), "V8", "", false);
        ADD_FAILURE() << "not refused";
    } catch (const CardLifeError& e) {
        EXPECT_EQ(e.why(), CardLifeRefusal::NewNumberNotIssued);
    }
    // Once V4 is issued on a card of its own the same replacement of V2 goes through, with two
    // rows: there is no new card to reserve for.
    issue(journal, "EEEE0004", "V4");
    EXPECT_EQ(Replace(journal, of("V2", BlockReason::Damaged), "V4", "", false).size(), 2u);
}

// Without a time the list holds cards whose latest block or unblock is a block; with a time it
// holds the changes after it, unblocks included, so a reader of the list can be brought up to date
// in both directions.
TEST_F(CardLifeTest, BlockListHoldsTheCardsLastBlockedAndWhatChangedSince) {
    SqliteJournal journal(path());
    issue(journal, "A1B2C3D4", "V1");
    issue(journal, "00000002", "V2");
    issue(journal, "00000003", "V3");
    issue(journal, "00000004", "V4");
    Block(journal, of("V1", BlockReason::Lost));
    Block(journal, of("V2", BlockReason::Stolen));
    Block(journal, of("V3", BlockReason::Other));
    Unblock(journal, of("V3"));
    // Rows carry milliseconds: the time given lies between the two groups of rows.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string before = UtcNowIso8601();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Replacing V4 blocks it first, and the replaced row that follows does not take it off the
    // list: the old card must stay refused.
    Replace(journal, of("V4", BlockReason::Damaged), "V5", "00000005", true);
    Unblock(journal, of("V2"));
    std::vector<std::string> listed;
    for (const auto& e : journal.rules().BlockList()) listed.push_back(e.number + " " + std::string(BlockReasonText(e.reason)));
    EXPECT_EQ(listed, (std::vector<std::string>{"V1 lost", "V4 damaged"}));
    std::vector<std::string> changed;
    for (const auto& e : journal.rules().BlockList(before)) changed.push_back(e.number + " " + std::string(OutcomeText(e.outcome)));
    // V4 precedes V2 because the changes come in the order they were journaled. V3 was blocked and
    // unblocked before the given time and is absent.
    EXPECT_EQ(changed, (std::vector<std::string>{"V4 blocked", "V2 unblocked"}));
    // The bytes are reversed, not the digits: A1 B2 C3 D4 becomes D4 C3 B2 A1. The decimal form
    // reads the eight hex digits as one unsigned number, above the signed 32-bit range here; text
    // that is not hex gives an empty string.
    EXPECT_EQ(SerialOtherOrder("A1B2C3D4"), "D4C3B2A1");
    EXPECT_EQ(SerialDecimal("A1B2C3D4"), "2712847316");
    EXPECT_EQ(SerialDecimal("D4C3B2A1"), "3569595041");
    EXPECT_EQ(SerialDecimal("XYZ"), "");
}

struct CommandRun {
    // 0 when the command was done, 1 when the card's state refuses it, 2 when the command line is
    // wrong, such as a missing reason or an unknown format.
    int status;
    std::string out, err;
};

TEST_F(CardLifeTest, BlockListAndCardLifeCommandsOfNumoraJournal) {
    {
        SqliteJournal journal(path());
        issue(journal, "A1B2C3D4", "V1");
        issue(journal, "00000002", "V2");
    }
    // The office's actions as a member of the office group: the process's own group.
    const std::string settings = dir.file("sysset.ini");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a command reads it.
    std::ofstream(settings) << "[softinfo]\noffice_group=" << numora::test::OwnGroup() << "\n";
    const auto run = [&](std::vector<std::string> args) {
        // A reference into args: the inserts below move the strings, so it must not be used after
        // them.
        const std::string& command = args.front();
        if (command == "block" || command == "unblock" || command == "void" || command == "replace")
            args.insert(args.end(), {"--settings", settings});
        // The journal option goes in front of the command, the settings behind its arguments.
        args.insert(args.begin(), {"--journal", path()});
        std::ostringstream out, err;
        const int status = numora::app::RunJournalProgram(args, out, err, numora::base::Language::English);
        return CommandRun{status, out.str(), err.str()};
    };
    EXPECT_EQ(run({"block", "V1"}).status, 2) << "no reason";
    const CommandRun blocked = run({"block", "V1", "--reason", "lost", "--note", "holder called"});
    EXPECT_EQ(blocked.status, 0) << blocked.err;
    // Two cards issued with two rows each fill rows 1 to 4, so the block is row 5.
    EXPECT_EQ(blocked.out, "blocked: number V1, card A1B2C3D4 (row 5)\n");
    const CommandRun again = run({"block", "a1b2c3d4", "--reason", "lost"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("not in use (blocked)"), std::string::npos) << again.err;
    const CommandRun csv = run({"blocklist"});
    EXPECT_EQ(csv.status, 0);
    // The time of the block is not known beforehand, so it is read back from the journal and put
    // into the expected CSV and JSON.
    const std::string at = SqliteJournal(path(), SqliteJournal::Mode::ReadOnly).rules().BlockList().at(0).at;
    EXPECT_EQ(csv.out,
              "serial,serial_other_order,serial_decimal,serial_other_order_decimal,number,since,reason\r\n"
              "A1B2C3D4,D4C3B2A1,2712847316,3569595041,V1," + at + ",lost\r\n");
    const CommandRun json = run({"blocklist", "--format", "json"});
    EXPECT_EQ(json.out, "[\n  {\"serial\": \"A1B2C3D4\", \"serial_other_order\": \"D4C3B2A1\", \"serial_decimal\": "
                        "\"2712847316\", \"serial_other_order_decimal\": \"3569595041\", \"number\": \"V1\", \"since\": \"" +
                            at + "\", \"reason\": \"lost\"}\n]\n");
    EXPECT_EQ(run({"blocklist", "--format", "xml"}).status, 2);
    EXPECT_EQ(run({"unblock", "V1"}).status, 0);
    // With a time the output gains a change column, and V1 appears as unblocked, though the plain
    // list that follows has nothing but its header.
    const CommandRun since = run({"blocklist", "--since", "2000-01-01"});
    EXPECT_NE(since.out.find(",reason,change\r\n"), std::string::npos) << since.out;
    EXPECT_NE(since.out.find(",V1,"), std::string::npos);
    EXPECT_NE(since.out.find(",unblocked\r\n"), std::string::npos);
    EXPECT_EQ(run({"blocklist"}).out,
              "serial,serial_other_order,serial_decimal,serial_other_order_decimal,number,since,reason\r\n");
    // No new serial is given, so V2 must already be issued, as it is on card 00000002. The unblock
    // was row 6; rows 7 and 8 show that neither the refused block nor the listings wrote to the
    // journal.
    const CommandRun replaced = run({"replace", "V1", "V2", "--reason", "damaged"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(replaced.out, "blocked: number V1, card A1B2C3D4 (row 7)\nreplaced: number V1, card A1B2C3D4 (row 8)\n");
    EXPECT_EQ(run({"void", "V2"}).status, 0);
    const CommandRun exported = run({"export", "--number", "V2"});
    EXPECT_NE(exported.out.find(",card_state\r\n"), std::string::npos);
    EXPECT_NE(exported.out.find(",voided\r\n"), std::string::npos) << exported.out;
    const CommandRun help = run({"--help"});
    EXPECT_NE(help.out.find("each writes"), std::string::npos);
}

}  // namespace

namespace {

// The query plans SQLite makes for the rules' questions of the card's life on a station's
// journal (with rows in it, as after a day's batch): each reads the journal through an index,
// none scans the whole table.
TEST_F(CardLifeTest, LifecycleQuestionsUseTheirIndexes) {
    SqliteJournal journal(path());
    numora::test::FillJournal(journal, 2000);
    SQLite::Database& db = journal.database();
    std::vector<std::string> plan;  // the plan of the latest question: its steps' details
    // Cleared at each call, so plan holds the last statement asked. Column 3 of SQLite's plan
    // output is the step's description; EXPLAIN QUERY PLAN does not run the statement, so its
    // parameters may stay unbound.
    const auto planOf = [&](const std::string& sql) {
        plan.clear();
        SQLite::Statement q(db, "EXPLAIN QUERY PLAN " + sql);
        while (q.executeStep()) plan.push_back(q.getColumn(3).getString());
    };
    const JournalRules rules(
        {"issuance", "id, at, station, batch, serial, number, sector, block, outcome, note, reason, linked_number, who",
         "instr"},
        [&](const std::string& sql, const std::vector<std::string>&) {
            planOf(sql);
            return std::vector<JournalEntry>{};
        },
        [&](const std::string& sql, const std::vector<std::string>&) {
            planOf(sql);
            return std::int64_t{0};
        });
    const auto readsThroughIndexes = [&](const std::string& question) {
        SCOPED_TRACE(question);
        // An empty plan would pass the loop below without checking a step.
        ASSERT_FALSE(plan.empty());
        std::string all;
        for (const std::string& step : plan) all += step + "\n";
        for (const std::string& step : plan) {
            // "SCAN i" reads every row of the table; "SCAN b USING INDEX issuance_blocks" only the
            // partial index's blocked and unblocked rows.
            const bool scan = step.rfind("SCAN ", 0) == 0;
            // Steps that do not begin with SCAN, such as index searches, pass; a scan must name an
            // index, and that index must be issuance_blocks.
            EXPECT_FALSE(scan && step.find(" USING ") == std::string::npos) << all;
            if (scan) {
                EXPECT_NE(step.find("USING INDEX issuance_blocks"), std::string::npos) << all;
            }
        }
    };
    rules.CardHistory("000000AB");
    readsThroughIndexes("CardHistory");
    // The general check would accept an index on another column, so the history questions also
    // name the one they must use.
    EXPECT_NE(plan.front().find("issuance_serial"), std::string::npos) << plan.front();
    rules.NumberHistory("V000000010");
    readsThroughIndexes("NumberHistory");
    EXPECT_NE(plan.front().find("issuance_number"), std::string::npos) << plan.front();
    rules.HolderOf("V000000010", "000000AB");
    readsThroughIndexes("HolderOf");
    rules.IssuedBefore("000000AB", "V000000010");
    readsThroughIndexes("IssuedBefore");
    rules.BlockList();
    readsThroughIndexes("BlockList");
    // The time adds a condition to the question, so its plan is checked separately from the plain
    // list's.
    rules.BlockList(std::string("2025-01-01T00:00:00.000Z"));
    readsThroughIndexes("BlockList since");
}

}  // namespace
