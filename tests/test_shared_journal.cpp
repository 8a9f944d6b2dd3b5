// The shared journal on a real PostgreSQL server, its own part: number allocation from ranges, the
// schema and its versions, the roles' rights, rows sent again. What every journal promises is in
// test_journal_contract.cpp.
#include <gtest/gtest.h>

#include <sstream>

#include "app/JournalProgram.h"

#include <regex>

#include "issuing/Messages.h"
#include "issuing/ServerProblem.h"
#include "journal/StationRecord.h"
#include "journal/postgresql/PgAdmin.h"
#include "shared/SharedFixture.h"
#include "support/JournalRows.h"
#include "support/TestSupport.h"

using namespace numora;
using journal::Outcome;
using test::Request;
using test::SharedTest;

namespace {

struct Sequence {
    const char* first;
    std::int64_t length;
    bool skip4;
    std::vector<std::string> expected;
};

// Allocates as many numbers as `expected` holds.
std::vector<std::string> allocate(journal::pg::PgJournal& j, const Sequence& s) {
    std::vector<std::string> got;
    for (std::size_t i = 0; i < s.expected.size(); ++i) {
        got.push_back(j.Allocate(test::Request(s.first, s.length, s.skip4, "0000000" + std::to_string(i))));
    }
    return got;
}


}  // namespace

using SharedAllocation = SharedTest;

TEST_F(SharedAllocation, HandsOutTheRangeSequenceWithPaddingAndSkip4AndJournalsEachReservation) {
    const std::vector<Sequence> cases = {
        {"A0001", 6, false, {"A00001", "A00002", "A00003"}},
        {"K38", 4, true, {"K038", "K039", "K050", "K051"}},
        {"98", 3, false, {"098", "099", "100"}},
        {"Q1398", 5, true, {"Q1398", "Q1399", "Q1500"}},
        {"Q1398", 6, false, {"Q01398", "Q01399", "Q01400"}},
        // A number without digits gets a digit part of zeros, as at the station.
        {"ABC", 5, false, {"ABC00", "ABC01"}},
    };
    auto j = station("station1");
    for (const Sequence& s : cases) {
        SCOPED_TRACE(s.first);
        createRange(s.first, s.length, s.skip4);
        EXPECT_EQ(allocate(*j, s), s.expected);
    }
    // Each allocation has its "reserved" row with the station, batch, card and place, under the
    // same request.
    EXPECT_EQ(query("SELECT j.station, j.batch, j.serial, j.sector, j.block, j.outcome FROM numora.journal j "
                    "JOIN numora.allocations a USING (request_id, number, serial) WHERE a.number = 'K050'"),
              std::vector<std::string>{"station1|b1|00000002|1|2|reserved"});
    EXPECT_EQ(query("SELECT count(*) FROM numora.journal WHERE outcome = 'reserved'"), std::vector<std::string>{"18"});
    const auto k = journal::pg::PgAdmin(conninfo("admin")).ShowRange("K", 4).value();
    EXPECT_EQ(k.next, "K052");
    EXPECT_EQ(k.allocated, 4);
}

TEST_F(SharedAllocation, RangeIsExhaustedWhenItsNumbersOutgrowTheLength) {
    createRange("Z98", 3, false);
    auto j = station("station1");
    EXPECT_EQ(allocate(*j, {"Z98", 3, false, {"Z98", "Z99"}}), (std::vector<std::string>{"Z98", "Z99"}));
    EXPECT_THROW(j->Allocate(Request("Z98", 3, false, "0000000A")), journal::pg::RangeExhausted);
    EXPECT_EQ(j->FindRange("Z1", 3).value().next, "");
    EXPECT_EQ(query("SELECT count(*) FROM numora.allocations"), std::vector<std::string>{"2"});
    // A repeated request whose number was the range's last still gets it: moved back by hand,
    // the range passes over Z98 and Z99, runs out, and the request's allocation is found.
    query("UPDATE numora.ranges SET next_value = 97");
    auto last = Request("Z98", 3, false, "0000000B");
    last.requestId = journal::pg::PgJournal::NewRequestId();
    EXPECT_EQ(j->Allocate(last), "Z97");
    EXPECT_EQ(j->Allocate(last), "Z97");
    EXPECT_THROW(j->Allocate(Request("Z98", 3, false, "0000000C")), journal::pg::RangeExhausted);
}

TEST_F(SharedAllocation, RangeIsFoundByPrefixAndLengthAndCreatedOnlyByStationsAllowedTo) {
    createRange("P001", 4, true);
    auto plain = station("station1");
    // Same prefix, other length; other prefix, same length: no range.
    EXPECT_THROW(plain->Allocate(Request("P001", 5, true, "00000001")), journal::pg::NoSuchRange);
    EXPECT_THROW(plain->OpenRange("R001", 4, true), journal::pg::NoSuchRange);
    // Allowed by its options but not by the server (no numora_range_creator): refused, nothing created.
    auto unprivileged = station("station2", true);
    try {
        unprivileged->OpenRange("R001", 4, true);
        ADD_FAILURE() << "a station without numora_range_creator created a range";
    } catch (const journal::pg::PgError& e) {
        EXPECT_EQ(e.sqlstate(), "42501");
    }
    EXPECT_EQ(query("SELECT count(*) FROM numora.ranges"), std::vector<std::string>{"1"});

    // A station allowed to: the range starts at its number, with its skip-4; the first allocation
    // creates it just as OpenRange does.
    auto creator = station("creator", true);
    const journal::pg::Range r = creator->OpenRange("R0039", 5, true);
    EXPECT_EQ(r.prefix, "R");
    EXPECT_TRUE(r.skip4);
    EXPECT_EQ(r.next, "R0039");
    EXPECT_EQ(r.createdBy, "creator");
    EXPECT_EQ(creator->Allocate(Request("R0039", 5, true, "00000001")), "R0039");
    EXPECT_EQ(creator->Allocate(Request("R0039", 5, true, "00000002")), "R0050");
    EXPECT_EQ(creator->Allocate(Request("S7", 2, false, "00000003")), "S7");
    // The existing range keeps its skip-4 whatever the station's box says; its number names only
    // the prefix.
    EXPECT_EQ(plain->Allocate(Request("R9999", 5, false, "00000004")), "R0051");
    EXPECT_EQ(plain->Allocate(Request("P001", 4, false, "00000005")), "P001");
    EXPECT_EQ(plain->Allocate(Request("P001", 4, false, "00000006")), "P002");
    EXPECT_EQ(query("SELECT prefix, length, skip4 FROM numora.ranges ORDER BY id"),
              (std::vector<std::string>{"P|4|t", "R|5|t", "S|2|f"}));
}

TEST_F(SharedAllocation, NumbersAllocatedBeforeArePassedOverAndNeverAllocatedTwice) {
    createRange("N001", 4, false);
    auto j = station("station1");
    EXPECT_EQ(allocate(*j, {"N001", 4, false, {"N001", "N002", "N003"}}),
              (std::vector<std::string>{"N001", "N002", "N003"}));
    // Someone moves the range back by hand.
    query("UPDATE numora.ranges SET next_value = 2");
    EXPECT_EQ(j->Allocate(Request("N001", 4, false, "0000000B")), "N004");
    EXPECT_EQ(j->FindRange("N1", 4).value().next, "N005");
    // The unique constraint itself, for any writer.
    EXPECT_EQ(sqlstateOf("INSERT INTO numora.allocations (request_id, range_id, number, station, batch, serial, "
                         "sector, block) SELECT gen_random_uuid(), id, 'N002', 'x', 'x', 'FFFFFFFF', 1, 1 "
                         "FROM numora.ranges",
                         "postgres"),
              "23505");
    EXPECT_EQ(query("SELECT number FROM numora.allocations ORDER BY id"),
              (std::vector<std::string>{"N001", "N002", "N003", "N004"}));
}

TEST_F(SharedAllocation, SameRequestIdGivesTheSameNumberAndOnlyForTheSameCard) {
    createRange("M1", 3, false);
    auto j = station("station1");
    auto r = Request("M1", 3, false, "0A0B0C0D");
    r.requestId = journal::pg::PgJournal::NewRequestId();
    EXPECT_EQ(j->Allocate(r), "M01");
    EXPECT_EQ(j->Allocate(r), "M01");
    EXPECT_EQ(j->Allocate(Request("M1", 3, false, "0A0B0C0D")), "M02");
    r.serial = "11111111";
    EXPECT_THROW(j->Allocate(r), journal::JournalError);
    EXPECT_EQ(query("SELECT count(*), count(DISTINCT request_id) FROM numora.journal"),
              std::vector<std::string>{"2|2"});
    // The connection is usable after the refusal.
    EXPECT_EQ(j->Allocate(Request("M1", 3, false, "0A0B0C0E")), "M03");
}

TEST_F(SharedAllocation, NumbersAndLengthsThatNameNoRangeAreRefused) {
    struct Bad {
        const char* number;
        std::int64_t length;
    };
    auto j = station("station1", true);
    journal::pg::PgAdmin admin(conninfo("admin"));
    for (const Bad& b : {Bad{"A1", 0}, Bad{"A1", 17}, Bad{"A12345", 5}, Bad{"ABC", 3}, Bad{"", 0}}) {
        SCOPED_TRACE(std::string(b.number) + " / " + std::to_string(b.length));
        EXPECT_THROW(j->Allocate(Request(b.number, b.length, false, "00000001")), journal::pg::InvalidRange);
        EXPECT_THROW(admin.CreateRange(b.number, b.length, false), journal::pg::InvalidRange);
    }
    EXPECT_EQ(query("SELECT count(*) FROM numora.ranges"), std::vector<std::string>{"0"});
}

TEST_F(SharedAllocation, AdministratorCreatesListsAndShowsRanges) {
    journal::pg::PgAdmin admin(conninfo("admin"));
    const journal::pg::Range b = admin.CreateRange(" B0007 ", 8, true);
    EXPECT_EQ(b.prefix, "B");
    EXPECT_EQ(b.length, 8);
    EXPECT_EQ(b.next, "B0000007");
    EXPECT_EQ(b.createdBy, "admin");
    EXPECT_TRUE(std::regex_match(b.createdAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << b.createdAt;
    admin.CreateRange("A1", 4, false);
    EXPECT_THROW(admin.CreateRange("B1", 8, false), journal::pg::InvalidRange);  // exists already
    station("station1")->Allocate(Request("B1", 8, false, "00000001"));

    const auto all = admin.ListRanges();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].prefix + all[0].next, "AA001");
    EXPECT_EQ(all[1].next, "B0000008");
    EXPECT_EQ(all[1].allocated, 1);
    EXPECT_EQ(admin.ShowRange("B99", 8).value().next, "B0000008");
    EXPECT_FALSE(admin.ShowRange("B99", 9).has_value());
    // A station's login creates no range through the administrator's calls.
    EXPECT_THROW(journal::pg::PgAdmin(conninfo("station1")).CreateRange("C1", 4, false), journal::pg::PgError);
}

using SharedSchema = SharedTest;

TEST_F(SharedSchema, IsCreatedOnceUpgradedInPlaceAndANewerOneIsRefused) {
    query("CREATE DATABASE bare");
    const std::string bare = cluster().ConnInfo("postgres", "bare");
    journal::pg::PgAdmin admin(bare);
    EXPECT_EQ(admin.SchemaVersion(), 0);
    journal::pg::PgJournalOptions o;
    o.conninfo = bare;
    o.station = "s";
    EXPECT_THROW(journal::pg::PgJournal(o).OpenRange("A1", 4, false), journal::pg::SchemaMismatch);

    EXPECT_EQ(admin.UpgradeSchema(), 0);
    EXPECT_EQ(admin.SchemaVersion(), journal::pg::PgAdmin::ProgramSchemaVersion());
    EXPECT_EQ(admin.UpgradeSchema(), journal::pg::PgAdmin::ProgramSchemaVersion());  // nothing to do
    admin.CreateRange("A1", 4, false);

    journal::pg::Connection c(bare);
    c.open();
    c.exec("UPDATE numora.schema_version SET version = 99");
    EXPECT_THROW(admin.UpgradeSchema(), journal::pg::SchemaMismatch);
    EXPECT_EQ(admin.SchemaVersion(), 99);
    EXPECT_THROW(journal::pg::PgJournal(o).OpenRange("A1", 4, false), journal::pg::SchemaMismatch);
    EXPECT_THROW(admin.ListRanges(), journal::pg::SchemaMismatch);
}

using SharedRoles = SharedTest;

TEST_F(SharedRoles, StationsAppendButNeverChangeOrDeleteAndTheAdministratorHandlesRanges) {
    createRange("A1", 4, false);
    auto j = station("station1");
    j->Allocate(Request("A1", 4, false, "00000001"));
    journal::JournalEntry e = test::JournalRow("00000001", "A001", Outcome::Issued);
    j->Append(e);

    struct Case {
        const char* login;
        const char* sql;
        const char* sqlstate;  // "" for allowed
    };
    const std::vector<Case> cases = {
        {"station1", "UPDATE numora.journal SET outcome = 'write refused'", "42501"},
        {"station1", "DELETE FROM numora.journal", "42501"},
        {"station1", "TRUNCATE numora.journal", "42501"},
        {"station1", "UPDATE numora.allocations SET serial = 'FFFFFFFF'", "42501"},
        {"station1", "DELETE FROM numora.allocations", "42501"},
        {"station1", "UPDATE numora.ranges SET skip4 = true", "42501"},
        {"station1", "DELETE FROM numora.ranges", "42501"},
        {"station1", "INSERT INTO numora.ranges (prefix, length, skip4, next_value) VALUES ('B', 4, false, 1)", "42501"},
        {"station1", "UPDATE numora.schema_version SET version = 2", "42501"},
        {"station1",
         "INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, outcome, login) "
         "VALUES (gen_random_uuid(), 's', 'b', '00000009', 'A009', 1, 1, 'issued', 'admin')",
         "42501"},
        {"station1",
         "INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, outcome) "
         "VALUES (gen_random_uuid(), 's', 'b', '00000009', 'A009', 1, 1, 'issued')",
         ""},
        {"station1", "SELECT count(*) FROM numora.journal, numora.allocations, numora.ranges", ""},
        {"admin", "UPDATE numora.journal SET outcome = 'write refused'", "42501"},
        {"admin", "DELETE FROM numora.allocations", "42501"},
        {"admin", "INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, outcome) "
                  "VALUES (gen_random_uuid(), 's', 'b', '00000009', 'A009', 1, 1, 'issued')",
         "42501"},
        {"admin", "UPDATE numora.ranges SET next_value = next_value + 10", ""},
        // The allocation function is the stations' alone, and runs with the caller's rights: a
        // station that may not create ranges creates none through it.
        {"admin", "SELECT * FROM numora.allocate(gen_random_uuid(), 'A', 4, false, 1, false, 's', 'b', '00000009', 1, 1)",
         "42501"},
        {"station1", "SELECT * FROM numora.allocate(gen_random_uuid(), 'Z', 4, false, 1, true, 's', 'b', '00000009', 1, 1)",
         "42501"},
        // The owner and superusers run into the trigger.
        {"postgres", "UPDATE numora.journal SET outcome = 'write refused'", "42501"},
        {"postgres", "DELETE FROM numora.allocations", "42501"},
        {"postgres", "TRUNCATE numora.journal", "42501"},
        {"postgres", "INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, outcome) "
                     "VALUES (gen_random_uuid(), 'p', 'b', '00000009', 'A009', 1, 1, 'lost')",
         "23514"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.login) + ": " + c.sql);
        EXPECT_EQ(sqlstateOf(c.sql, c.login), c.sqlstate);
    }
    EXPECT_EQ(query("SELECT outcome, login FROM numora.journal ORDER BY id"),
              (std::vector<std::string>{"reserved|station1", "issued|station1", "issued|station1"}));
    EXPECT_EQ(query("SELECT count(*) FROM numora.allocations"), std::vector<std::string>{"1"});
}

using SharedJournal = SharedTest;

TEST_F(SharedJournal, ARowWithoutStationGetsTheStationsName) {
    auto j = station("station1");
    journal::JournalEntry e = test::JournalRow("0000000A", "T001", Outcome::Issued);
    e.station.clear();
    j->Append(e);
    EXPECT_EQ(e.station, "station1");
    EXPECT_EQ(query("SELECT station FROM numora.journal WHERE id = " + std::to_string(e.id)),
              std::vector<std::string>{"station1"});
}

// A row whose answer was lost is sent again as it is, with the request id its first try got: the
// server stores it once, also over a new connection.
TEST_F(SharedJournal, ARowSentAgainAfterItsAnswerWasLostIsStoredOnce) {
    auto j = station("station1");
    journal::JournalEntry sent = test::JournalRow("0000000A", "T003", Outcome::Issued);
    j->Append(sent);
    ASSERT_FALSE(sent.requestId.empty());
    journal::JournalEntry again = sent;
    again.id = 0;
    again.at.clear();
    cluster().Stop();
    cluster().Start();
    j->Append(again);
    EXPECT_EQ(again.id, sent.id);
    EXPECT_EQ(query("SELECT count(*) FROM numora.journal WHERE number = 'T003'"), std::vector<std::string>{"1"});
}

// What a server's answer means for the batch is decided by its SQLSTATE, never by its text.
TEST(JournalErrors, ServerFailuresAreToldApartByTheirSqlstate) {
    using journal::JournalCause;
    using journal::JournalFault;
    const struct {
        const char* sqlstate;
        bool lost;
        JournalFault fault;
        JournalCause cause;
    } cases[] = {
        {"", true, JournalFault::Unreachable, JournalCause::None},         // the connection is gone
        {"57P01", true, JournalFault::Unreachable, JournalCause::None},    // the server shuts down
        {"57014", false, JournalFault::Unreachable, JournalCause::Other},  // statement timeout
        {"55P03", false, JournalFault::Unreachable, JournalCause::Other},  // lock not granted in time
        {"40001", false, JournalFault::Unreachable, JournalCause::Other},  // serialization failure
        {"53300", false, JournalFault::Unreachable, JournalCause::Other},  // too many connections
        {"42501", false, JournalFault::Refused, JournalCause::Permission},
        {"23505", false, JournalFault::Refused, JournalCause::Constraint},
        {"28P01", false, JournalFault::Refused, JournalCause::Login},
        {"3D000", false, JournalFault::Refused, JournalCause::Login},
        {"42P01", false, JournalFault::Refused, JournalCause::Schema},
        {"XX000", false, JournalFault::Refused, JournalCause::Other},
    };
    for (const auto& c : cases) {
        const journal::pg::PgError e("server text", c.sqlstate, "", c.lost);
        EXPECT_EQ(e.fault(), c.fault) << c.sqlstate;
        EXPECT_EQ(e.cause(), c.cause) << c.sqlstate;
    }
}

// The operator reads one whole sentence per kind of failure, never the server's own text.
TEST(JournalErrors, TheOperatorReadsOneSentencePerCause) {
    using journal::JournalCause;
    using journal::JournalFault;
    namespace msg = issuing::msg;
    const struct {
        JournalFault fault;
        JournalCause cause;
        base::Sentence message;
    } cases[] = {
        {JournalFault::Unreachable, JournalCause::None, msg::SharedServerWaiting},
        {JournalFault::Refused, JournalCause::NoSuchRange, test::SentenceOf(msg::RangeMissing, {"V0001", "5"})},
        {JournalFault::Refused, JournalCause::RangeExhausted, test::SentenceOf(msg::RangeExhaustedText, {"V"})},
        {JournalFault::Refused, JournalCause::Skip4Differs, test::SentenceOf(msg::RangeSkip4Differs, {"V"})},
        {JournalFault::Refused, JournalCause::Permission, msg::SharedServerNoPermission},
        {JournalFault::Refused, JournalCause::Schema, msg::SharedServerSchema},
        {JournalFault::Refused, JournalCause::Login, msg::SharedServerLoginRefused},
        {JournalFault::Refused, JournalCause::PasswordMissing, msg::SharedServerPasswordMissing},
        {JournalFault::Refused, JournalCause::PasswordRefused, msg::SharedServerPasswordRefused},
        {JournalFault::Refused, JournalCause::NoSuchLogin, msg::SharedServerNoSuchLogin},
        {JournalFault::Refused, JournalCause::NoSuchDatabase, msg::SharedServerNoSuchDatabase},
        {JournalFault::Refused, JournalCause::HostRefused, msg::SharedServerHostRefused},
        {JournalFault::Refused, JournalCause::TlsRefused, msg::SharedServerTlsRefused},
        {JournalFault::Refused, JournalCause::StationOfAnotherLogin,
         msg::SharedServerStationOfAnotherLogin},
        {JournalFault::Refused, JournalCause::Replication, msg::ReplicationNotSynchronous},
        {JournalFault::Refused, JournalCause::Constraint, msg::SharedServerRefused},
        {JournalFault::Refused, JournalCause::Other, msg::SharedServerRefused},
    };
    for (const auto& c : cases) {
        const journal::JournalError e("permission denied for table ranges", c.fault, c.cause);
        EXPECT_EQ(issuing::ServerProblemText(e, "V0001", 5, "V"), c.message);
    }
}

// ---- The administrator's program against the server ----------------------------------------

class SharedJournalProgram : public SharedTest {
protected:
    int run(std::vector<std::string> args) {
        out.str("");
        err.str("");
        return app::RunJournalProgram(args, out, err);
    }
    std::ostringstream out, err;
};

TEST_F(SharedJournalProgram, RangesAreCreatedListedAndShownAndCheckSeesEveryStation) {
    const std::string admin = conninfo("admin");
    ASSERT_EQ(run({"range", "create", "Q100", "8", "--server", admin}), 0) << err.str();
    EXPECT_NE(out.str().find("Q0000100"), std::string::npos) << out.str();
    ASSERT_EQ(run({"range", "create", "K7", "6", "--skip4", "--server", admin}), 0) << err.str();
    ASSERT_EQ(run({"range", "list", "--server", admin}), 0) << err.str();
    EXPECT_NE(out.str().find("Q0000100"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("K00007"), std::string::npos) << out.str();
    EXPECT_EQ(run({"range", "show", "Q5", "8", "--server", admin}), 0) << err.str();
    EXPECT_EQ(run({"range", "show", "Z1", "8", "--server", admin}), 1);
    EXPECT_EQ(run({"range", "create", "Q100", "8", "--server", admin}), 3) << "a range twice";

    EXPECT_EQ(run({"check", "--server", admin}), 0) << out.str() << err.str();
    // A station reserves a number and dies before its write: unsettled, across stations.
    const std::string number = station("station1")->Allocate(Request("Q100", 8, false, "0000000A"));
    EXPECT_EQ(run({"check", "--server", admin}), 1) << out.str() << err.str();
    EXPECT_NE(out.str().find(number), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("station1"), std::string::npos) << out.str();

    EXPECT_EQ(run({"range", "list"}), 2) << "no server named";
    EXPECT_EQ(run({"range", "list", "--server", admin + " password=secret"}), 3);
    EXPECT_EQ(err.str().find("secret"), std::string::npos) << err.str();
}

// The 发卡记录 tab in shared mode (its questions themselves are the journal contract's): the
// station's own rows and today's count, and what every station's rows say of a card and a number.
TEST_F(SharedJournal, RecordTabShowsTheStationsRowsAndEveryStationsFactsOfACard) {
    auto desk1 = station("station1");
    auto desk2 = station("station2");
    const struct {
        journal::pg::PgJournal* journal;
        journal::JournalEntry e;
    } rows[] = {
        {desk1.get(), test::JournalRow("1A2B3C4D", "V01", Outcome::Issued)},
        {desk2.get(), test::JournalRow("0A0B0C0D", "V02", Outcome::Issued, "station2")},
        {desk1.get(), test::JournalRow("0A0B0C0D", "V03", Outcome::Reissued)},
    };
    for (auto [journal, e] : rows) journal->Append(e);

    config::StationSettings settings;
    settings.backend = config::StationSettings::Backend::Postgresql;
    settings.connection = conninfo("station1");
    settings.station = "station1";
    const auto record = journal::OpenStationRecord(settings, "unused.sqlite3");
    const auto numbers = [](const std::vector<journal::JournalEntry>& shown) {
        std::vector<std::string> out;
        for (const auto& e : shown) out.push_back(e.number + "/" + e.serial);
        return out;
    };
    EXPECT_EQ(numbers(record->Rows("", 100)), (std::vector<std::string>{"V03/0A0B0C0D", "V01/1A2B3C4D"}));
    EXPECT_EQ(numbers(record->Rows("0a0b", 100)), std::vector<std::string>{"V03/0A0B0C0D"}) << "not station2's row";
    EXPECT_EQ(record->IssuedSince(journal::StartOfTodayUtc()), 2) << "not station2's card";

    const auto card = record->Facts("0A0B0C0D", "V02");
    ASSERT_TRUE(card.cardNumber);
    EXPECT_EQ(card.cardNumber->number, "V03") << "its latest number, at any station";
    ASSERT_EQ(card.numberHolders.size(), 1u);
    EXPECT_EQ(card.numberHolders.front().station, "station2");
}

// What a batch opening, a card's cycle and the record tab ask the server reads indexes, never a
// whole table of rows, with 1,000,000 journal rows and 500,000 allocations on it. The server
// writes the plan of every statement the station runs (auto_explain) into its log; a sequential
// scan of the journal or the allocations fails the test.
TEST_F(SharedJournal, BatchOpeningCardCycleAndRecordReadIndexesWithAMillionRows) {
    const std::string database = query("SELECT current_database()").front();
    // Written as the stations' own rows: the server's signing triggers are off for this session
    // (they would cost minutes over a million rows), each row names its station's login, and each
    // station's name belongs to its login.
    journal::pg::Connection bulk(conninfo("postgres"));
    bulk.open();
    bulk.exec("SET session_replication_role = replica");
    bulk.exec("INSERT INTO numora.stations (station, login) SELECT 'station' || i, 'station' || i FROM generate_series(1, 4) i");
    bulk.exec("INSERT INTO numora.ranges (prefix, length, skip4, next_value) VALUES ('V', 10, false, 500001)");
    bulk.exec("INSERT INTO numora.allocations (request_id, range_id, number, station, login, batch, serial, sector, block) "
          "SELECT gen_random_uuid(), 1, 'V' || lpad(i::text, 9, '0'), 'station' || (i % 4 + 1), 'station' || (i % 4 + 1), 'b1', "
          "lpad(to_hex(i), 8, '0'), 1, 2 FROM generate_series(1, 500000) i");
    bulk.exec("INSERT INTO numora.journal (request_id, at, station, login, batch, serial, number, sector, block, outcome) "
          "SELECT gen_random_uuid(), now() - interval '1 year' + i * interval '30 seconds', 'station' || (i % 4 + 1), "
          "'station' || (i % 4 + 1), "
          "'b1', lpad(to_hex(i), 8, '0'), 'V' || lpad(i::text, 9, '0'), 1, 2, o "
          "FROM generate_series(1, 500000) i, (VALUES ('reserved'), ('issued')) AS outcome(o) ORDER BY i, o = 'issued'");
    // The station's earlier batch openings left its numbers settled up to its latest row (the
    // first opening after the upgrade to this schema reads all of its rows, once).
    query("INSERT INTO numora.settled SELECT station, max(id) FROM numora.journal GROUP BY station");
    query("ANALYZE");
    for (const char* setting : {"session_preload_libraries = 'auto_explain'", "auto_explain.log_min_duration = 0",
                                "auto_explain.log_nested_statements = on"})
        query("ALTER DATABASE " + database + " SET " + setting);
    const std::size_t logBefore = cluster().ServerLog().size();

    auto desk = station("station1");
    EXPECT_EQ(desk->BatchNumber("V000000001", 10, false), "V000500001");
    desk->SetAsideUnsettled("station1", "test");
    const std::string number = desk->Allocate(Request("V000000001", 10, false, "FEDCBA98"));
    EXPECT_FALSE(desk->HolderOf(number, "FEDCBA98"));
    EXPECT_FALSE(desk->IssuedBefore("FEDCBA98", number));
    journal::JournalEntry issued = test::JournalRow("FEDCBA98", number, Outcome::Issued);
    desk->Append(issued);

    config::StationSettings settings;
    settings.backend = config::StationSettings::Backend::Postgresql;
    settings.connection = conninfo("station1");
    settings.station = "station1";
    const auto record = journal::OpenStationRecord(settings, "unused.sqlite3");
    EXPECT_EQ(record->Rows("", 200).size(), 200u);
    EXPECT_EQ(record->Rows(number, 200).size(), 2u);
    EXPECT_EQ(record->Rows("fedcba98", 200).size(), 2u);
    EXPECT_EQ(record->Rows("V00049", 200).size(), 200u);
    EXPECT_EQ(record->IssuedSince(journal::StartOfTodayUtc()), 1);
    EXPECT_EQ(record->Facts("FEDCBA98", number).numberHolders.size(), 1u);

    // Each plan in the log ("duration: ... plan:", its query text, then its nodes): every node
    // that reads the journal or the allocations goes to its rows through an index condition, or
    // reads an index in order up to a limit (the newest rows).
    const std::string log = cluster().ServerLog().substr(logBefore);
    std::size_t plans = 0;
    for (std::size_t at = log.find("plan:"); at != std::string::npos;) {
        const std::size_t next = log.find("plan:", at + 5);
        std::istringstream plan(log.substr(at, next == std::string::npos ? std::string::npos : next - at));
        ++plans;
        std::vector<std::string> lines;
        for (std::string line; std::getline(plan, line);) lines.push_back(line);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& node = lines[i];
            if (node.find("Scan") == std::string::npos ||
                (node.find(" on journal ") == std::string::npos && node.find(" on allocations ") == std::string::npos))
                continue;
            bool indexed = i > 0 && lines[i - 1].find("Limit") != std::string::npos &&
                           node.find("Index") != std::string::npos;
            for (std::size_t k = i + 1; k < lines.size() && lines[k].find("->") == std::string::npos; ++k)
                indexed = indexed || lines[k].find("Index Cond:") != std::string::npos;
            EXPECT_TRUE(indexed) << node << "\n" << log.substr(at, next == std::string::npos ? std::string::npos : next - at);
        }
        at = next;
    }
    EXPECT_GT(plans, 10u) << log;
}
