// A number in one round trip: the allocation is one statement on the server (numora.allocate),
// counted in the server's own statement log; the server's range arithmetic against the station's;
// an upgrade from the schema version before it keeps every row.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <sstream>
#include <thread>

#include "journal/postgresql/PgAdmin.h"
#include "journal/postgresql/PgConnection.h"
#include "journal/postgresql/PgRange.h"
#include "journal/postgresql/PgSchema.h"
#include "shared/SharedFixture.h"
#include "support/JournalRows.h"

using namespace numora;
using journal::Outcome;
using test::Request;
using test::SharedTest;

namespace {

// The statements the server logged (log_statement = all) in `log` after `from`: one line each,
// "statement: ..." for simple queries and "execute <unnamed>: ..." for parameterised ones.
std::vector<std::string> statementsLogged(const std::string& log, std::size_t from) {
    std::istringstream in(log.substr(from));
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);) {
        if (line.find("LOG:  statement: ") != std::string::npos || line.find("LOG:  execute ") != std::string::npos)
            found.push_back(line);
    }
    return found;
}

}  // namespace

using SharedOneRoundTrip = SharedTest;
using SharedSchema = SharedTest;

TEST_F(SharedOneRoundTrip, AnAllocationIsOneStatementAndARepeatedRequestGivesItsNumberAgain) {
    createRange("R001", 4, false);
    query("ALTER ROLE station1 SET log_statement = 'all'");
    auto j = station("station1");
    journal::JournalEntry earlierCard = test::JournalRow("0000000C", "Q001", Outcome::Issued);
    j->Append(earlierCard);
    ASSERT_EQ(j->FindRange("R1", 4).value().next, "R001");  // connected, the session set up
    const std::size_t from = cluster().ServerLog().size();

    // What a station does per card before it touches the card: the number, and whether the card
    // had an earlier one.
    std::vector<std::string> numbers;
    std::vector<bool> earlier;
    for (const char* serial : {"0000000A", "0000000B", "0000000C"}) {
        const auto r = Request("R1", 4, false, serial);
        const journal::Allocation a = j->AllocateNumber(r);
        numbers.push_back(a.number);
        earlier.push_back(a.issuedBefore);
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"R001", "R002", "R003"}));
    EXPECT_EQ(earlier, (std::vector<bool>{false, false, true}));  // 0000000C holds Q001

    // The same request again (an answer lost): the same number, allocated and journaled once.
    auto again = Request("R1", 4, false, "0000000D");
    again.requestId = journal::pg::PgJournal::NewRequestId();
    EXPECT_EQ(j->Allocate(again), "R004");
    EXPECT_EQ(j->Allocate(again), "R004");
    EXPECT_EQ(station("station1")->Allocate(again), "R004");  // from another connection too
    EXPECT_EQ(query("SELECT count(*) FROM numora.allocations WHERE request_id = '" + again.requestId + "'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(query("SELECT count(*) FROM numora.journal WHERE request_id = '" + again.requestId + "'"),
              std::vector<std::string>{"1"});

    // The server saw one statement per allocation (the repeated ones included), and nothing else.
    std::string log;
    std::vector<std::string> statements;
    for (int tries = 0; tries < 100; ++tries) {  // the log is written by the server's logger
        log = cluster().ServerLog();
        statements = statementsLogged(log, from);
        if (statements.size() >= 6u) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::size_t allocations = 0;
    for (const std::string& s : statements) {
        if (s.find("FROM numora.allocate(") != std::string::npos) ++allocations;
    }
    EXPECT_EQ(allocations, 6u) << log.substr(from);
    // The second connection's set-up (session settings, schema version) is all the rest.
    EXPECT_LE(statements.size(), allocations + 3) << log.substr(from);
    EXPECT_EQ(query("SELECT number FROM numora.journal WHERE outcome = 'reserved' ORDER BY id"),
              (std::vector<std::string>{"R001", "R002", "R003", "R004"}));
}

TEST_F(SharedOneRoundTrip, TheServersRangeArithmeticIsTheStations) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* prefix;
        std::int64_t value, length;
    };
    const std::vector<Case> cases = {
        {"A", 0, 4},   {"A", 3, 4},     {"A", 39, 4},  {"A", 399, 4},  {"A", 999, 4},   {"A", 1000, 4},
        {"", 4, 1},    {"", 9, 1},      {"AB", 1234, 8}, {"X-", 44, 6}, {"", 3999999999999999999, 16},
        {"", kMax - 1, 16}, {"", kMax, 16}, {"", 9223372036854775799, 16}, {"", 8499999999999999999, 16},
        {"Z", 7, 1},
    };
    journal::pg::Connection c(conninfo("station1"));
    c.open();
    for (const Case& k : cases) {
        for (const bool skip4 : {false, true}) {
            SCOPED_TRACE(std::string(k.prefix) + " " + std::to_string(k.value) + " " + std::to_string(k.length) +
                         (skip4 ? " skip4" : ""));
            const auto r = c.exec("SELECT numora.compose_number($1, $2, $3), numora.next_value($2, $4)",
                                  {std::string(k.prefix), std::to_string(k.value), std::to_string(k.length),
                                   std::string(skip4 ? "true" : "false")});
            const auto composed = journal::pg::ComposeNumber(k.prefix, k.value, k.length);
            EXPECT_EQ(r.isNull(0, 0), !composed.has_value());
            if (composed) {
                EXPECT_EQ(r.text(0, 0), *composed);
            }
            const auto next = journal::pg::NextValue(k.value, skip4);
            EXPECT_EQ(r.isNull(0, 1), !next.has_value());
            if (next) {
                EXPECT_EQ(r.int64(0, 1), *next);
            }
        }
    }
}

TEST_F(SharedSchema, AnUpgradeFromTheVersionBeforeKeepsEveryRowAndAllocatesOnFromThem) {
    query("CREATE DATABASE older");
    const std::string older = cluster().ConnInfo("postgres", "older");
    journal::pg::Connection c(older);
    c.open();
    journal::pg::UpgradeSchema(c, journal::pg::kSchemaVersion - 1);
    c.execScript(
        "GRANT numora_station TO station1; GRANT numora_admin TO admin;"
        "INSERT INTO numora.ranges (prefix, length, skip4, next_value) VALUES ('U', 4, true, 3), ('V', 6, false, 1);"
        "INSERT INTO numora.allocations (request_id, range_id, number, station, batch, serial, sector, block) "
        "  SELECT gen_random_uuid(), id, 'U00' || v, 's1', 'b', '0000000' || v, 1, 2 FROM numora.ranges, "
        "  generate_series(1, 2) v WHERE prefix = 'U';"
        "INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, outcome, note) "
        "  SELECT request_id, station, batch, serial, number, sector, block, 'reserved', '' FROM numora.allocations;"
        "INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, outcome, note) "
        "  SELECT gen_random_uuid(), station, batch, serial, number, sector, block, 'issued', 'n' FROM numora.allocations;");
    const char* everyRow =
        "SELECT (SELECT string_agg(r::text, ';' ORDER BY id) FROM numora.ranges r) || '/' || "
        "(SELECT string_agg(a::text, ';' ORDER BY id) FROM numora.allocations a) || '/' || "
        "(SELECT string_agg((j.id, j.request_id, j.at, j.station, j.batch, j.serial, j.number, j.sector, j.block, "
        "j.outcome, j.note, j.login)::text, ';' ORDER BY id) FROM numora.journal j)";
    const std::string before = c.exec(everyRow).text(0, 0);

    EXPECT_EQ(journal::pg::PgAdmin(older).UpgradeSchema(), journal::pg::kSchemaVersion - 1);
    EXPECT_EQ(c.exec(everyRow).text(0, 0), before);
    journal::pg::PgJournalOptions o;
    o.conninfo = cluster().ConnInfo("station1", "older");
    o.station = "station1";
    journal::pg::PgJournal j(o);
    EXPECT_EQ(j.Allocate(Request("U1", 4, true, "0000000A")), "U003");
    EXPECT_EQ(j.Allocate(Request("U1", 4, true, "0000000B")), "U005");  // skip-4, as the range says
    EXPECT_EQ(j.IssuedBefore("00000001", "U003"), true);
}
