// The server signs the rows: each row carries the login that wrote it, set by the server, and a
// station's name belongs to the login that first wrote a row under it, so a station's login
// cannot write rows as another station. The schema step that brings this keeps every older row,
// and the administrator's check shows the older rows written under another login's station.
#include <gtest/gtest.h>

#include <sstream>

#include "app/JournalProgram.h"
#include "app/JournalProgramMessages.h"
#include "issuing/ServerProblem.h"
#include "journal/postgresql/PgSchema.h"
#include "shared/SharedFixture.h"
#include "support/JournalRows.h"

using namespace numora;
using journal::Outcome;
using test::Request;
using test::SharedTest;

namespace {

std::string insertRow(const std::string& station, const std::string& number) {
    return "INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, outcome) "
           "VALUES (gen_random_uuid(), '" + station + "', 'b', '0000000A', '" + number + "', 1, 2, 'issued')";
}

}  // namespace

class SignedRows : public SharedTest {
protected:
    std::unique_ptr<journal::pg::PgJournal> desk(const std::string& login, const std::string& name) {
        journal::pg::PgJournalOptions o;
        o.conninfo = conninfo(login);
        o.station = name;
        return std::make_unique<journal::pg::PgJournal>(std::move(o));
    }
    int run(std::vector<std::string> args) {
        out.str("");
        err.str("");
        return app::RunJournalProgram(args, out, err);
    }
    std::ostringstream out, err;
};

TEST_F(SignedRows, AStationNameBelongsToTheLoginThatFirstWroteItAndTheServerRefusesAnyOther) {
    createRange("A1", 4, false);
    auto first = desk("station1", "desk-1");
    first->Allocate(Request("A1", 4, false, "00000001"));
    journal::JournalEntry issued = test::JournalRow("00000001", "A001", Outcome::Issued);
    issued.station.clear();
    first->Append(issued);

    // Another login under the same name: refused by the server, its own cause and sentence.
    auto second = desk("station2", "desk-1");
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { second->Allocate(Request("A1", 4, false, "00000002")); },
             [&] {
                 journal::JournalEntry e = test::JournalRow("00000002", "A009", Outcome::Issued);
                 e.station.clear();
                 second->Append(e);
             }}) {
        try {
            call();
            ADD_FAILURE() << "a row under another login's station name was stored";
        } catch (const journal::JournalError& e) {
            EXPECT_EQ(e.fault(), journal::JournalFault::Refused) << e.what();
            EXPECT_EQ(e.cause(), journal::JournalCause::StationOfAnotherLogin) << e.what();
            EXPECT_EQ(issuing::ServerProblemText(e, "A1", 4, "A"), issuing::msg::SharedServerStationOfAnotherLogin);
        }
    }

    const struct {
        const char* login;
        std::string sql;
        const char* sqlstate;
    } cases[] = {
        {"station2", insertRow("desk-1", "A010"), "42501"},
        {"postgres", insertRow("desk-1", "A010"), "42501"},  // the tables' owner too
        {"station2", insertRow("desk-2", "A011"), ""},       // a name of its own
        {"station1", insertRow("desk-2", "A012"), "42501"},
        {"station2", "UPDATE numora.stations SET login = 'station2'", "42501"},
        {"station2", "INSERT INTO numora.stations (station, login) VALUES ('desk-3', 'station1')", "42501"},
        {"station2", "SELECT numora.sign_row()", "42501"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.login) + ": " + c.sql);
        EXPECT_EQ(sqlstateOf(c.sql, c.login), c.sqlstate);
    }
    EXPECT_EQ(query("SELECT station || ' ' || login FROM numora.journal ORDER BY id"),
              (std::vector<std::string>{"desk-1 station1", "desk-1 station1", "desk-2 station2"}));
    EXPECT_EQ(query("SELECT station || ' ' || login FROM numora.allocations ORDER BY id"),
              std::vector<std::string>{"desk-1 station1"});
    EXPECT_EQ(query("SELECT station || ' ' || login FROM numora.stations ORDER BY station"),
              (std::vector<std::string>{"desk-1 station1", "desk-2 station2"}));

    // The administrator hands the name on (a station's new login); from then on only that one.
    EXPECT_EQ(sqlstateOf("UPDATE numora.stations SET login = 'station2' WHERE station = 'desk-1'", "admin"), "");
    journal::JournalEntry moved = test::JournalRow("00000003", "A013", Outcome::Issued);
    moved.station.clear();
    second->Append(moved);
    EXPECT_EQ(sqlstateOf(insertRow("desk-1", "A014"), "station1"), "42501");
}

// A database as the previous program left it (version 2, rows under names that two logins
// wrote), upgraded by the administrator's program: every row stays as it was, each name belongs
// to the login of its first row, and check lists the rows of the other login.
TEST_F(SignedRows, UpgradeKeepsEveryRowAndCheckShowsOlderRowsOfAnotherLogin) {
    query("CREATE DATABASE old");
    const std::string owner = cluster().ConnInfo("postgres", "old");
    {
        journal::pg::Connection c(owner);
        c.open();
        ASSERT_EQ(journal::pg::UpgradeSchema(c, 2), 0);
        EXPECT_EQ(journal::pg::SchemaVersionOf(c), 2);
    }
    const auto as = [&](const std::string& login, const std::string& sql) {
        journal::pg::Connection c(cluster().ConnInfo(login, "old"));
        c.open();
        c.exec(sql.c_str());
    };
    as("admin", "INSERT INTO numora.ranges (prefix, length, skip4, next_value) VALUES ('A', 4, false, 2)");
    as("station1",
       "INSERT INTO numora.allocations (request_id, range_id, number, station, batch, serial, sector, block) "
       "VALUES (gen_random_uuid(), 1, 'A001', 'desk-1', 'b', '0000000A', 1, 2)");
    as("station1", insertRow("desk-1", "A001"));
    as("station2", insertRow("desk-1", "A002"));  // under station1's name, before the server signed
    as("station2", insertRow("desk-2", "A003"));
    as("station1", insertRow("desk-1", "A004"));
    const auto everything = [&] {
        journal::pg::Connection c(owner);
        c.open();
        std::vector<std::string> rows;
        // The journal's columns of the version the rows were written in (later ones add columns).
        for (const char* table : {"journal", "allocations", "ranges"}) {
            const std::string row = std::string(table) == "journal"
                                        ? "(t.id, t.request_id, t.at, t.station, t.batch, t.serial, t.number, t.sector, "
                                          "t.block, t.outcome, t.note, t.login)::text"
                                        : "t::text";
            const auto r = c.exec(("SELECT " + row + " FROM numora." + table + " AS t ORDER BY id").c_str());
            for (int i = 0; i < r.rows(); ++i) rows.push_back(r.text(i, 0));
        }
        return rows;
    };
    const std::vector<std::string> before = everything();
    ASSERT_EQ(before.size(), 6u);

    ASSERT_EQ(run({"schema", "upgrade", "--server", owner}), 0) << err.str();
    EXPECT_NE(out.str().find("(found: 2)"), std::string::npos) << out.str();
    EXPECT_EQ(everything(), before);
    const std::string upgraded = cluster().ConnInfo("admin", "old");
    journal::pg::Connection c(upgraded);
    c.open();
    const auto owners = c.exec("SELECT station || ' ' || login FROM numora.stations ORDER BY station");
    ASSERT_EQ(owners.rows(), 2);
    EXPECT_EQ(owners.text(0, 0), "desk-1 station1");
    EXPECT_EQ(owners.text(1, 0), "desk-2 station2");

    ASSERT_EQ(run({"check", "--server", upgraded}), 0) << out.str() << err.str();
    const std::string report = out.str();
    const auto section = report.find(numora::app::msg::AdminRowsOfAnotherLogin);
    ASSERT_NE(section, std::string::npos) << report;
    EXPECT_EQ(report.substr(section + numora::app::msg::AdminRowsOfAnotherLogin.size(), 2), "1\n") << report;
    const auto line = report.find("A002", section);
    ASSERT_NE(line, std::string::npos) << report;
    const std::string row = report.substr(line, report.find('\n', line) - line);
    EXPECT_NE(row.find("station2"), std::string::npos) << row;
    EXPECT_NE(row.find("station1"), std::string::npos) << row;
    EXPECT_EQ(report.find("A004", section), std::string::npos) << report;

    // From now on the server refuses what it let through before.
    try {
        as("station2", insertRow("desk-1", "A005"));
        ADD_FAILURE() << "stored";
    } catch (const journal::pg::PgError& e) {
        EXPECT_EQ(e.sqlstate(), "42501") << e.what();
        EXPECT_EQ(e.constraint(), "station_owner") << e.what();
    }
}
