// The roster on a shared server: one roster for every station, imported by an office login only;
// a roster batch's allocation takes its holder in the same statement, so two stations allocating
// at the same time never take the same holder, and a holder with a card gets no second one.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "journal/Roster.h"
#include "journal/postgresql/PgConnection.h"
#include "journal/postgresql/PgJournal.h"
#include "shared/SharedFixture.h"
#include "support/JournalRows.h"

using namespace numora;
using journal::JournalCause;
using journal::JournalError;
using test::Request;
using test::SharedTest;

namespace {

std::vector<journal::RosterLine> Holders(int count, int ownNumberEvery) {
    std::vector<journal::RosterLine> lines;
    for (int i = 0; i < count; ++i) {
        journal::RosterLine l;
        l.line = i + 2;
        l.holder.id = "E" + std::to_string(1000 + i);
        l.holder.name = "人员" + std::to_string(i);
        if (ownNumberEvery > 0 && i % ownNumberEvery == 0) l.holder.number = "H" + std::to_string(5000 + i);
        lines.push_back(std::move(l));
    }
    return lines;
}

// The statements the server logged (log_statement = all) after `from`, and how many contain
// `what`; waits for the server's logger until `expected` are there (or a second has passed).
std::size_t statementsWith(test::PgTestCluster& cluster, std::size_t from, const std::string& what,
                           std::size_t expected, std::size_t& all) {
    std::size_t found = 0;
    for (int tries = 0; tries < 50; ++tries) {
        std::istringstream in(cluster.ServerLog().substr(from));
        found = all = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find("LOG:  statement: ") == std::string::npos && line.find("LOG:  execute ") == std::string::npos)
                continue;
            ++all;
            if (line.find(what) != std::string::npos) ++found;
        }
        if (found >= expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return found;
}

}  // namespace

using SharedRoster = SharedTest;

TEST_F(SharedRoster, OnlyAnOfficeLoginImportsAndEveryStationReadsOneRoster) {
    auto station = this->station("station1");
    try {
        station->roster()->Import(Holders(3, 0), journal::RosterImportMode::WholeFileOrNothing);
        ADD_FAILURE() << "a station imported the roster";
    } catch (const JournalError& e) {
        EXPECT_EQ(e.fault(), journal::JournalFault::Refused);
    }
    EXPECT_EQ(station->roster()->Counts().holders, 0);
    ASSERT_TRUE(this->station("office")->roster()->Import(Holders(3, 0), journal::RosterImportMode::WholeFileOrNothing).imported);
    EXPECT_EQ(this->station("station2")->roster()->Counts().holders, 3);
    EXPECT_EQ(query("SELECT DISTINCT who FROM numora.holders"), std::vector<std::string>{"office"});
    EXPECT_NE(sqlstateOf("UPDATE numora.holders SET name = 'x'", "postgres"), "");
}

TEST_F(SharedRoster, EachHolderOnceWithTwoStationsTakingTheNextHolderAtOnce) {
    createRange("R0001", 5, false);
    constexpr int kHolders = 120;
    ASSERT_TRUE(station("office")->roster()->Import(Holders(kHolders, 7), journal::RosterImportMode::WholeFileOrNothing).imported);
    std::mutex m;
    std::map<std::string, std::string> numberOf;  // holder -> number
    std::vector<std::string> twice;
    const auto run = [&](const std::string& login) {
        auto s = station(login);
        for (int card = 0;; ++card) {
            journal::AllocationRequest r = Request("R0001", 5, false, login + "-" + std::to_string(card));
            r.nextHolder = true;
            const journal::Allocation a = s->AllocateNumber(r);
            if (a.holderId.empty()) {
                EXPECT_EQ(a.number, "");
                return;
            }
            std::lock_guard lock(m);
            if (!numberOf.emplace(a.holderId, a.number).second) twice.push_back(a.holderId);
        }
    };
    std::thread one(run, "station1"), two(run, "station2");
    one.join();
    two.join();
    EXPECT_TRUE(twice.empty()) << twice.front();
    ASSERT_EQ(numberOf.size(), static_cast<std::size_t>(kHolders));
    std::set<std::string> numbers;
    for (const auto& [holder, number] : numberOf) {
        numbers.insert(number);
        const int i = std::stoi(holder.substr(1)) - 1000;
        if (i % 7 == 0) EXPECT_EQ(number, "H" + std::to_string(5000 + i)) << "the holder's own number";
        else EXPECT_EQ(number.substr(0, 1), "R") << holder;
    }
    EXPECT_EQ(numbers.size(), numberOf.size()) << "no number twice";
    EXPECT_EQ(query("SELECT count(*) FROM numora.journal WHERE outcome = 'reserved' AND holder <> ''"),
              std::vector<std::string>{std::to_string(kHolders)});
}

TEST_F(SharedRoster, TheDeskGetsNoSecondCardForAHolderAndTheSkippedAreLeftOut) {
    createRange("R0001", 5, false);
    ASSERT_TRUE(station("office")->roster()->Import(Holders(3, 0), journal::RosterImportMode::WholeFileOrNothing).imported);
    auto s = station("station1");
    journal::AllocationRequest desk = Request("R0001", 5, false, "0000000A");
    desk.holderId = "E1001";
    desk.requestId = journal::NewRequestId();
    const journal::Allocation first = s->AllocateNumber(desk);
    EXPECT_EQ(first.holderId, "E1001");
    EXPECT_EQ(first.number, "R0001");
    EXPECT_EQ(s->AllocateNumber(desk).number, "R0001") << "the same request: the same number";
    desk.requestId.clear();
    desk.serial = "0000000B";
    try {
        s->AllocateNumber(desk);
        ADD_FAILURE() << "a second card for E1001";
    } catch (const JournalError& e) {
        EXPECT_EQ(e.cause(), JournalCause::HolderHasCard);
    }
    journal::AllocationRequest queue = Request("R0001", 5, false, "0000000C");
    queue.nextHolder = true;
    queue.skippedHolders = {"E1000"};
    EXPECT_EQ(s->AllocateNumber(queue).holderId, "E1002");
    EXPECT_EQ(s->roster()->NextWithoutCard({})->id, "E1000");
}

// A roster batch's allocation is one statement, as every allocation: the holder, the number and
// the "reserved" row with the holder in one round trip.
TEST_F(SharedRoster, ARosterAllocationIsOneStatement) {
    createRange("R0001", 5, false);
    ASSERT_TRUE(station("office")->roster()->Import(Holders(3, 2), journal::RosterImportMode::WholeFileOrNothing).imported);
    query("ALTER ROLE station1 SET log_statement = 'all'");
    auto s = station("station1");
    EXPECT_FALSE(s->FindRange("R0001", 5).value().next.empty());  // connected, the session set up
    for (const bool next : {true, false}) {
        const std::size_t from = cluster().ServerLog().size();
        journal::AllocationRequest r = Request("R0001", 5, false, next ? "0000000A" : "0000000B");
        r.nextHolder = next;
        r.holderId = next ? "" : "E1001";
        const journal::Allocation a = s->AllocateNumber(r);
        EXPECT_EQ(a.holderId, next ? "E1000" : "E1001");
        EXPECT_EQ(a.number, next ? "H5000" : "R0001");
        std::size_t all = 0;
        EXPECT_EQ(statementsWith(cluster(), from, "numora.allocate_holder(", 1, all), 1u);
        EXPECT_EQ(all, 1u);
    }
    EXPECT_EQ(query("SELECT holder || ' ' || number FROM numora.journal ORDER BY id"),
              (std::vector<std::string>{"E1000 H5000", "E1001 R0001"}));
}

// A holder's replacement: the old card blocked and replaced, the new one reserved for the same
// holder in the one statement of the replacement.
TEST_F(SharedRoster, AHoldersReplacementIsTheirOneSecondCard) {
    createRange("R0001", 5, false);
    ASSERT_TRUE(station("office")->roster()->Import(Holders(2, 0), journal::RosterImportMode::WholeFileOrNothing).imported);
    auto s = station("station1");
    journal::AllocationRequest desk = Request("R0001", 5, false, "0000000A");
    desk.holderId = "E1001";
    const std::string old = s->AllocateNumber(desk).number;
    journal::JournalEntry issued = test::JournalRow("0000000A", old, journal::Outcome::Issued);
    s->Append(issued);
    journal::AllocationRequest replacement = Request("R0001", 5, false, "0000000B");
    replacement.holderId = "E1001";
    const journal::Allocation a =
        station("office")->AllocateReplacement(replacement, old, journal::BlockReason::Lost, "lost");
    const auto card = s->roster()->ById("E1001")->card;
    ASSERT_TRUE(card);
    EXPECT_EQ(card->serial, "0000000B");
    EXPECT_EQ(card->number, a.number);
    EXPECT_EQ(card->holder, "E1001");
}

// The queue's allocation starts at the latest remembered walk: the holders it left open (a
// refused write's, a skipped one's) first in the roster's order, then those after its `through`,
// each once over two stations; one given a card since the walk is not taken again; and the
// allocation reads the holders since the walk, not every holder from the first.
TEST_F(SharedRoster, TheQueuesAllocationStartsAtTheRememberedWalkItsOpenHoldersFirst) {
    createRange("R0001", 5, false);
    constexpr int kHolders = 300, kCarded = 280;  // E1000..E1279 walked, E1280.. after it
    ASSERT_TRUE(station("office")->roster()->Import(Holders(kHolders, 0), journal::RosterImportMode::WholeFileOrNothing).imported);
    auto one = station("station1");
    auto two = station("station2");
    std::vector<journal::JournalEntry> rows;
    for (int i = 0; i < kCarded; ++i) {
        if (i == 2 || i == 5) continue;  // E1002 skipped, E1005 away while the walk passed
        const std::string serial = std::to_string(10000000 + i), number = "V" + std::to_string(i);
        journal::JournalEntry reserved = test::JournalRow(serial, number, journal::Outcome::Reserved);
        reserved.holder = "E" + std::to_string(1000 + i);
        rows.push_back(reserved);
        rows.push_back(test::JournalRow(serial, number, i == 1 ? journal::Outcome::WriteRefused : journal::Outcome::Issued));
    }
    one->AppendAll(rows);
    // The station's own walk passes the open holders and remembers where it got to.
    const auto walked = one->roster()->NextWithoutCard({"E1001", "E1002", "E1005"});
    ASSERT_TRUE(walked);
    EXPECT_EQ(walked->id, "E1280");
    ASSERT_EQ(query("SELECT through || ' ' || open FROM numora.holder_walks"), std::vector<std::string>{"281 2,3,6,281"});

    journal::AllocationRequest desk = Request("R0001", 5, false, "0000D005");
    desk.holderId = "E1005";
    const journal::Allocation atDesk = one->AllocateNumber(desk);
    journal::JournalEntry issued = test::JournalRow("0000D005", atDesk.number, journal::Outcome::Issued);
    one->Append(issued);

    // One allocation as the station makes it, with the holding rule's calls in its transaction:
    // one per holder it looked at.
    query("ALTER ROLE station2 SET track_functions = 'all'");
    const std::vector<std::string> range = query("SELECT prefix FROM numora.ranges UNION ALL SELECT length::text FROM numora.ranges");
    ASSERT_EQ(range.size(), 2u);
    journal::pg::Connection c(conninfo("station2"));
    c.open();
    c.exec("BEGIN");
    const journal::pg::Result a = c.exec(
        "SELECT a.outcome, a.holder FROM numora.allocate_holder(gen_random_uuid(), $1, CAST($2 AS integer), false, 1, "
        "false, 'station2', 'b1', '0000A000', 1, 2, '', true, '{}') a",
        {range[0], range[1]});
    const journal::pg::Result looked =
        c.exec("SELECT coalesce(sum(f.calls), 0) FROM pg_stat_xact_user_functions f WHERE f.funcname = 'holder_has_card'");
    c.exec("COMMIT");
    ASSERT_EQ(a.text(0, 0), "allocated");
    const std::int64_t calls = std::stoll(looked.text(0, 0));
    EXPECT_GT(calls, 0) << "the holding rule is counted";
    EXPECT_LT(calls, 50) << "holders looked at: the walk's " << kCarded << " holders looked at again";
    std::vector<std::string> taken{a.text(0, 1)};
    for (int card = 1;; ++card) {
        journal::AllocationRequest r = Request("R0001", 5, false, "0000A" + std::to_string(100 + card));
        r.nextHolder = true;
        const journal::Allocation next = (card % 2 ? one : two)->AllocateNumber(r);
        if (next.holderId.empty()) break;
        taken.push_back(next.holderId);
        ASSERT_LT(card, kHolders) << "the queue never ends";
    }
    std::vector<std::string> expected{"E1001", "E1002", "E1280"};
    for (int i = kCarded + 1; i < kHolders; ++i) expected.push_back("E" + std::to_string(1000 + i));
    EXPECT_EQ(taken, expected);
}
