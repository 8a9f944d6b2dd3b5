// The card's life after issue on the shared server: the card-life rows with their reason, linked
// number and the server's login; only an office login may append them (the server refuses a
// station's login whatever it sends); a replacement's number and the old card's "blocked" and
// "replaced" rows in one statement and one transaction; a number a card-life row names is never
// handed out again; the station's outbox relay carries the rows' new fields.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "journal/JournalMessages.h"
#include "journal/OutboxRelay.h"
#include "journal/postgresql/PgConnection.h"
#include "journal/postgresql/PgSchema.h"
#include "shared/SharedFixture.h"
#include "support/JournalRows.h"

using namespace numora;
using journal::BlockReason;
using journal::JournalCause;
using journal::JournalEntry;
using journal::Outcome;
using test::Request;
using test::SharedTest;

namespace {

JournalEntry lifeRow(const char* serial, const char* number, Outcome outcome, BlockReason reason = BlockReason::None,
                     const char* linked = "") {
    JournalEntry e = test::JournalRow(serial, number, outcome, "");  // the journal's station name
    e.note = "at the desk";
    e.reason = reason;
    e.linkedNumber = linked;
    return e;
}

// Every statement the server logged (log_statement = all) after `from` that contains `what`;
// waits for the server's logger until `expected` are there (or a second has passed).
std::size_t statementsWith(test::PgTestCluster& cluster, std::size_t from, const std::string& what,
                           std::size_t expected, std::size_t* all = nullptr) {
    std::size_t found = 0, statements = 0;
    for (int tries = 0; tries < 50; ++tries) {
        std::istringstream in(cluster.ServerLog().substr(from));
        found = statements = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find("LOG:  statement: ") == std::string::npos && line.find("LOG:  execute ") == std::string::npos)
                continue;
            ++statements;
            if (line.find(what) != std::string::npos) ++found;
        }
        if (found >= expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (all != nullptr) *all = statements;
    return found;
}

std::vector<JournalEntry> everyRow(const std::string& conninfo) {
    journal::pg::Connection c(conninfo);
    c.open();
    return journal::pg::JournalEntriesOf(c.exec("SELECT " NUMORA_PG_JOURNAL_COLUMNS " FROM numora.journal ORDER BY id"));
}

}  // namespace

using SharedLifecycle = SharedTest;
using SharedRole = SharedTest;

TEST_F(SharedLifecycle, CardLifeRowsAreStoredInOneStatementAndReadBackWithTheirFields) {
    auto office = station("office");
    JournalEntry first = lifeRow("0000000A", "Q001", Outcome::Returned);
    office->Append(first);
    EXPECT_EQ(first.who, "office");
    query("ALTER ROLE office SET log_statement = 'all'");
    office = station("office");
    office->Append(first);  // connected, the session set up; the row is stored once
    const std::size_t from = cluster().ServerLog().size();

    std::vector<JournalEntry> rows = {
        lifeRow("0000000B", "Q002", Outcome::Blocked, BlockReason::Stolen),
        lifeRow("0000000B", "Q002", Outcome::Unblocked),
        lifeRow("0000000C", "Q003", Outcome::Blocked, BlockReason::Damaged),
        lifeRow("0000000C", "Q003", Outcome::Replaced, BlockReason::None, "Q009"),
        lifeRow("0000000D", "Q004", Outcome::Voided),
    };
    rows[0].who = "someone else";  // the server's login counts, whatever the client sends
    rows[1].note = "found \"again\", {under} the desk\\";  // quotes, braces and backslashes travel as they are
    office->AppendAll(rows);
    std::vector<JournalEntry> again = rows;  // an answer lost: the same rows again are stored once
    for (JournalEntry& e : again) e.id = 0;
    office->AppendAll(again);
    std::size_t statements = 0;
    EXPECT_EQ(statementsWith(cluster(), from, "unnest(", 2, &statements), 2u);
    EXPECT_EQ(statements, 2u);

    const std::vector<JournalEntry> stored = everyRow(conninfo("postgres"));
    ASSERT_EQ(stored.size(), 6u);
    EXPECT_EQ(stored[0].outcome, Outcome::Returned);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const JournalEntry& s = stored[i + 1];
        EXPECT_EQ(again[i].id, rows[i].id);
        EXPECT_EQ(s.id, rows[i].id);
        EXPECT_EQ(s.at, rows[i].at);
        EXPECT_EQ(s.outcome, rows[i].outcome);
        EXPECT_EQ(s.serial, rows[i].serial);
        EXPECT_EQ(s.number, rows[i].number);
        EXPECT_EQ(s.note, rows[i].note);
        EXPECT_EQ(s.reason, rows[i].reason);
        EXPECT_EQ(s.linkedNumber, rows[i].linkedNumber);
        EXPECT_EQ(s.who, "office");
        EXPECT_EQ(rows[i].who, "office");
        EXPECT_EQ(s.station, "office");
    }
    EXPECT_EQ(stored[4].linkedNumber, "Q009");
    EXPECT_EQ(stored[1].reason, BlockReason::Stolen);
}

TEST_F(SharedRole, AStationLoginIsRefusedCardLifeRowsByTheServerAndAnOfficeLoginIsNot) {
    createRange("R001", 4, false);
    auto j = station("station1");
    j->AllocateNumber(Request("R1", 4, false, "0000000A"));
    const auto rowsBefore = query("SELECT count(*) FROM numora.journal");
    const auto allocationsBefore = query("SELECT count(*) FROM numora.allocations");

    const auto refusedAsStationLogin = [&](const char* what, const std::function<void()>& call) {
        SCOPED_TRACE(what);
        try {
            call();
            ADD_FAILURE() << "not refused";
        } catch (const journal::pg::PgError& e) {
            EXPECT_EQ(e.sqlstate(), "42501") << e.what();
            EXPECT_EQ(e.cause(), JournalCause::Permission);
            EXPECT_EQ(e.fault(), journal::JournalFault::Refused);
        }
    };
    for (const Outcome o : {Outcome::Returned, Outcome::Blocked, Outcome::Unblocked, Outcome::Replaced, Outcome::Voided}) {
        JournalEntry row = lifeRow("0000000A", "R001", o, o == Outcome::Blocked ? BlockReason::Lost : BlockReason::None);
        refusedAsStationLogin(std::string(journal::OutcomeText(o)).c_str(), [&] { j->Append(row); });
    }
    // The refusal's sentence for the operator, with the server's words.
    JournalEntry blocked = lifeRow("0000000A", "R001", Outcome::Blocked, BlockReason::Lost);
    try {
        j->Append(blocked);
    } catch (const journal::JournalError& e) {
        EXPECT_EQ(e.sentence().pattern(), journal::msg::ServerOfficeOnly);
        ASSERT_EQ(e.sentence().values().size(), 1u);
        EXPECT_NE(e.sentence().values()[0].text().find("station1"), std::string::npos);
    }
    // Rows together: an allowed row with a card-life row stores neither.
    std::vector<JournalEntry> together = {test::JournalRow("0000000A", "R001", Outcome::Issued), blocked};
    refusedAsStationLogin("rows together", [&] { j->AppendAll(together); });
    refusedAsStationLogin("replacement", [&] {
        j->AllocateReplacement(Request("R1", 4, false, "0000000B"), "R001", BlockReason::Lost, "");
    });
    // Whatever the client sends: the station's login on its own connection.
    EXPECT_EQ(sqlstateOf("INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, "
                         "outcome) VALUES (gen_random_uuid(), 'station1', '', '0000000A', 'R001', 0, 0, 'voided')",
                         "station1"),
              "42501");
    EXPECT_EQ(query("SELECT count(*) FROM numora.journal"), rowsBefore);
    EXPECT_EQ(query("SELECT count(*) FROM numora.allocations"), allocationsBefore);

    // The office's login: the same rows are stored.
    auto office = station("office");
    blocked = lifeRow("0000000A", "R001", Outcome::Blocked, BlockReason::Lost);
    office->Append(blocked);
    std::vector<JournalEntry> officeRows = {lifeRow("0000000A", "R001", Outcome::Unblocked),
                                            lifeRow("0000000A", "R001", Outcome::Voided)};
    office->AppendAll(officeRows);
    EXPECT_EQ(query("SELECT outcome || '/' || reason || '/' || login FROM numora.journal WHERE number = 'R001' "
                    "AND outcome IN ('blocked', 'unblocked', 'voided') ORDER BY id"),
              (std::vector<std::string>{"blocked/lost/office", "unblocked//office", "voided//office"}));
}

TEST_F(SharedLifecycle, AReplacementIsOneStatementAndBlocksTheOldCardOnlyWithTheNewNumber) {
    createRange("R001", 4, false);
    auto j = station("station1");
    j->AllocateNumber(Request("R1", 4, false, "0000000A"));
    JournalEntry issued = test::JournalRow("0000000A", "R001", Outcome::Issued);
    issued.sector = 1, issued.block = 2;
    j->Append(issued);

    query("ALTER ROLE office SET log_statement = 'all'");
    auto office = station("office");
    EXPECT_FALSE(office->FindRange("R1", 4).value().next.empty());  // connected, the session set up
    const std::size_t from = cluster().ServerLog().size();
    auto request = Request("R1", 4, false, "0000000B");
    request.requestId = journal::pg::PgJournal::NewRequestId();
    const journal::Allocation a = office->AllocateReplacement(request, "R001", BlockReason::Lost, "lost on the bus");
    EXPECT_EQ(a.number, "R002");
    EXPECT_FALSE(a.issuedBefore);
    std::size_t statements = 0;
    EXPECT_EQ(statementsWith(cluster(), from, "numora.allocate_replacement(", 1, &statements), 1u);
    EXPECT_EQ(statements, 1u);
    // The same request again (its answer lost): the same number, the old card blocked once.
    EXPECT_EQ(office->AllocateReplacement(request, "R001", BlockReason::Lost, "lost on the bus").number, "R002");

    const char* life =
        "SELECT outcome || '/' || serial || '/' || number || '/' || sector || '/' || block || '/' || reason || '/' || "
        "linked_number || '/' || note || '/' || login FROM numora.journal WHERE outcome <> 'issued' ORDER BY id";
    EXPECT_EQ(query(life), (std::vector<std::string>{
                               "reserved/0000000A/R001/1/2////station1",
                               "reserved/0000000B/R002/1/2////office",
                               "blocked/0000000A/R001/1/2/lost//lost on the bus/office",
                               "replaced/0000000A/R001/1/2//R002/lost on the bus/office",
                           }));

    // No number left: nothing is blocked. A number the server has no row of, or a card replaced
    // already: nothing allocated.
    createRange("X9", 2, false);
    j->AllocateNumber(Request("X9", 2, false, "0000000C"));
    try {
        office->AllocateReplacement(Request("X9", 2, false, "0000000D"), "X9", BlockReason::Stolen, "");
        ADD_FAILURE() << "a replacement from an exhausted range";
    } catch (const journal::JournalError& e) {
        EXPECT_EQ(e.cause(), JournalCause::RangeExhausted);
    }
    try {
        office->AllocateReplacement(Request("R1", 4, false, "0000000E"), "R077", BlockReason::Lost, "");
        ADD_FAILURE() << "a replacement of a number the server never saw";
    } catch (const journal::JournalError& e) {
        EXPECT_EQ(e.fault(), journal::JournalFault::Refused);
    }
    // A card is replaced once.
    try {
        office->AllocateReplacement(Request("R1", 4, false, "0000000F"), "R001", BlockReason::Lost, "");
        ADD_FAILURE() << "a second replacement of one card";
    } catch (const journal::JournalError& e) {
        EXPECT_EQ(e.cause(), JournalCause::Constraint);
    }
    EXPECT_EQ(query("SELECT count(*) FROM numora.journal WHERE outcome IN ('blocked', 'replaced')"),
              std::vector<std::string>{"2"});
    EXPECT_EQ(query("SELECT string_agg(number, ',' ORDER BY id) FROM numora.allocations"),
              std::vector<std::string>{"R001,R002,X9"});
}

TEST_F(SharedLifecycle, AReturnedOrBlockedNumberIsNeverAllocatedAgain) {
    createRange("R001", 4, false);
    auto j = station("station1");
    auto office = station("office");
    for (const char* serial : {"0000000A", "0000000B"}) j->AllocateNumber(Request("R1", 4, false, serial));
    std::vector<JournalEntry> life = {lifeRow("0000000A", "R001", Outcome::Returned),
                                      lifeRow("0000000B", "R002", Outcome::Blocked, BlockReason::Lost)};
    office->AppendAll(life);
    // The administrator moves the range back by hand: the numbers are passed over all the same.
    query("UPDATE numora.ranges SET next_value = 1", "admin");
    EXPECT_EQ(j->AllocateNumber(Request("R1", 4, false, "0000000A")).number, "R003");  // the wiped card itself
    // And no other card is let hold them (the holding rule, as the issuing tick asks it).
    for (const char* number : {"R001", "R002"}) {
        SCOPED_TRACE(number);
        const auto holder = j->HolderOf(number, "0000000F");
        ASSERT_TRUE(holder.has_value());
        EXPECT_EQ(holder->number, number);
    }
}

// The station's outbox relay hands the server a row whole: an office station's card-life rows
// arrive with their reason and new number; a station's login has them refused, the row alone
// (the batch's next rows go on).
TEST_F(SharedLifecycle, TheOutboxRelayCarriesTheReasonAndTheNewNumberAndTheServerDecidesWhoMay) {
    for (const char* login : {"office", "station1"}) {
        SCOPED_TRACE(login);
        auto server = station(login);
        int answers = 0;
        journal::OutboxRelay relay(*server, nullptr, [&] { ++answers; });
        std::mutex mutex;
        std::unique_lock lock(mutex);
        const std::string old = std::string("P-") + login;
        relay.Queue(relay.Keep(lifeRow("0000000A", old.c_str(), Outcome::Blocked, BlockReason::Stolen)));
        relay.Queue(relay.Keep(lifeRow("0000000A", old.c_str(), Outcome::Replaced, BlockReason::None, "P9")));
        relay.Queue(relay.Keep(test::JournalRow("0000000B", "P9", Outcome::Issued, "")));
        EXPECT_FALSE(relay.SendQueued(lock).has_value());
        EXPECT_EQ(answers, 3);
        const bool office = std::string(login) == "office";
        EXPECT_EQ(relay.Waiting().refused, office ? 0u : 2u);
        const auto stored = query("SELECT outcome || '/' || reason || '/' || linked_number FROM numora.journal "
                                  "WHERE login = '" + std::string(login) + "' ORDER BY id");
        const std::vector<std::string> expected =
            office ? std::vector<std::string>{"blocked/stolen/", "replaced//P9", "issued//"}
                   : std::vector<std::string>{"issued//"};
        EXPECT_EQ(stored, expected);
    }
}
