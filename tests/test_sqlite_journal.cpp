// The SQLite issuance journal's own part: creating, recognising, upgrading and refusing files,
// locks and read-only opens. What every journal promises is in test_journal_contract.cpp.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "issuing/Messages.h"
#include "journal/JournalReport.h"
#include "journal/RosterTables.h"
#include "journal/SqliteJournal.h"
#include "journal/StationRecord.h"
#include "support/JournalRows.h"
#include "support/TestSupport.h"

using namespace numora;
using namespace numora::issuing;
using numora::journal::FileCheckResult;
using numora::journal::JournalEntry;
using numora::journal::JournalError;
using numora::journal::JournalReport;
using numora::journal::JournalRules;
using numora::journal::Outcome;
using numora::journal::SqliteJournal;
using numora::journal::StartOfTodayUtc;
using numora::journal::kJournalApplicationId;
using numora::journal::kJournalSchemaVersion;
using numora::journal::kPartMatchRows;

namespace {

JournalEntry Row(const std::string& serial, const std::string& number, Outcome outcome,
                 const std::string& station = "desk-1") {
    return test::JournalRow(serial, number, outcome, station);
}

class SqliteJournalTest : public ::testing::Test {
public:
    std::string path() const { return dir.file("journal.sqlite3"); }
    void append(SqliteJournal& j, JournalEntry e) { j.Append(e); }

    test::TempDir dir;
};

TEST_F(SqliteJournalTest, FirstUseCreatesAVersionedWalJournal) {
    {
        SqliteJournal journal(path());
        JournalEntry e = Row("1A2B3C4D", "V000000001", Outcome::Reserved);
        journal.Append(e);
        EXPECT_GT(e.id, 0);
        EXPECT_TRUE(std::regex_match(e.at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << e.at;
    }
    SQLite::Database db(path(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), kJournalSchemaVersion);
    EXPECT_EQ(db.execAndGet("PRAGMA application_id").getInt(), kJournalApplicationId);
    EXPECT_EQ(db.execAndGet("SELECT station || '|' || serial || '|' || number || '|' || outcome FROM issuance").getString(),
              "desk-1|1A2B3C4D|V000000001|reserved");
}

TEST_F(SqliteJournalTest, AnEmptyFileIsTakenAndGivenItsSchema) {
    test::WriteFile(path(), "");
    SqliteJournal journal(path());
    append(journal, Row("1A2B3C4D", "V000000001", Outcome::Issued));
    EXPECT_FALSE(journal.Unsettled("desk-1").size());
}

TEST_F(SqliteJournalTest, FilesThatAreNotOursOrTooNewAreRefusedAndLeftAsTheyWere) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string_view message;
    };
    const Case cases[] = {
        {"not a database", [](const std::string& p) { test::WriteFile(p, std::string(4096, 'x')); }, msg::JournalDamaged},
        {"damaged pages",
         [](const std::string& p) {
             { SqliteJournal j(p); JournalEntry e = Row("1A2B3C4D", "V1", Outcome::Issued); j.Append(e); }
             std::string bytes = test::ReadFile(p);
             for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
             test::WriteFile(p, bytes);
         },
         msg::JournalDamaged},
        {"another program's database",
         [](const std::string& p) {
             SQLite::Database db(p, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             db.exec("CREATE TABLE invoices (id INTEGER)");
         },
         msg::JournalForeign},
        {"newer schema",
         [](const std::string& p) {
             { SqliteJournal j(p); }
             SQLite::Database db(p, SQLite::OPEN_READWRITE);
             db.exec("PRAGMA user_version = " + std::to_string(kJournalSchemaVersion + 1));
         },
         msg::JournalNewer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        c.make(path());
        const std::string before = test::ReadFile(path());
        try {
            SqliteJournal journal(path());
            ADD_FAILURE() << "opened";
        } catch (const JournalError& e) {
            EXPECT_EQ(e.sentence().pattern(), c.message) << e.what();
            EXPECT_NE(std::string(e.what()).find(path()), std::string::npos) << e.what();
        }
        EXPECT_EQ(test::ReadFile(path()), before) << "a refused journal was written";
    }
}

TEST_F(SqliteJournalTest, AFirstVersionJournalIsUpgradedWithItsRowsAndStaysAppendOnly) {
    {
        // The first version's table, as files written before "write failed" existed hold it.
        SQLite::Database db(path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(R"sql(
CREATE TABLE issuance (id INTEGER PRIMARY KEY, at TEXT NOT NULL, station TEXT NOT NULL, batch TEXT NOT NULL,
    serial TEXT NOT NULL, number TEXT NOT NULL, sector INTEGER NOT NULL, block INTEGER NOT NULL,
    outcome TEXT NOT NULL CHECK (outcome IN ('reserved', 'issued', 're-issued', 'write refused',
                                             'outcome unknown', 'foreign card refused', 'set aside')),
    note TEXT NOT NULL DEFAULT '');
CREATE TRIGGER issuance_rows_kept BEFORE DELETE ON issuance
    BEGIN SELECT RAISE(ABORT, 'journal rows are never removed'); END;
INSERT INTO issuance VALUES (7, '2026-11-02T08:00:00.000Z', 'desk-1', 'b', 'AAAA0001', 'N1', 1, 0, 'reserved', '');
INSERT INTO issuance VALUES (9, '2026-11-02T08:00:01.000Z', 'desk-1', 'b', 'AAAA0001', 'N1', 1, 0, 'outcome unknown', '');
)sql");
        db.exec("PRAGMA user_version = 1");
        db.exec("PRAGMA application_id = " + std::to_string(kJournalApplicationId));
    }
    {
        SqliteJournal journal(path());
        ASSERT_TRUE(journal.HolderOf("N1", "FFFF0000"));
        EXPECT_EQ(journal.HolderOf("N1", "FFFF0000")->id, 9);
        append(journal, Row("AAAA0001", "N1", Outcome::WriteFailed));
        EXPECT_FALSE(journal.HolderOf("N1", "FFFF0000"));
        EXPECT_TRUE(journal.Waiting().empty());  // the outbox of the latest step
    }
    SQLite::Database db(path(), SQLite::OPEN_READWRITE);
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), kJournalSchemaVersion);
    EXPECT_EQ(db.execAndGet("SELECT group_concat(id || ':' || outcome, ',') FROM issuance").getString(),
              "7:reserved,9:outcome unknown,10:write failed");
    EXPECT_THROW(db.exec("UPDATE issuance SET number = 'N2'"), SQLite::Exception);
    EXPECT_THROW(db.exec("DELETE FROM issuance"), SQLite::Exception);
    EXPECT_THROW(db.exec("INSERT INTO issuance (at, station, batch, serial, number, sector, block, outcome) "
                         "VALUES ('t', 's', 'b', 'AAAA0001', 'N1', 1, 0, 'lost')"),
                 SQLite::Exception);
}

// The outbox of a station on a shared server: rows stay, in order, under their request ids, until
// confirmed; a refusal stays with its row; the issuance rows are not touched; a server range the
// station issued from is never forgotten. A file of an older schema read as it is has neither.
TEST_F(SqliteJournalTest, OutboxKeepsRowsUntilConfirmedAndTheServerRangesForGood) {
    JournalEntry issued = Row("AAAA0001", "K0000001", Outcome::Issued);
    JournalEntry setAside = Row("AAAA0002", "K0000002", Outcome::SetAside);
    setAside.note = "allocated; the card was taken away before the write";
    {
        SqliteJournal journal(path());
        journal.Keep(issued);
        journal.Keep(setAside);
        EXPECT_EQ(issued.requestId.size(), 36u) << issued.requestId;
        journal.Keep(issued);  // kept again under its request id: still one row
        journal.Refused(setAside.requestId, "new row violates check constraint");
        journal.IssuedFrom("K", 8);
        journal.IssuedFrom("K", 8);
    }
    SqliteJournal journal(path());
    auto waiting = journal.Waiting();
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].row.requestId, issued.requestId);
    EXPECT_EQ(waiting[0].row.outcome, Outcome::Issued);
    EXPECT_EQ(waiting[0].row.number, "K0000001");
    EXPECT_EQ(waiting[0].refusal, "");
    EXPECT_FALSE(waiting[0].keptAt.empty());
    EXPECT_EQ(waiting[1].row.note, setAside.note);
    EXPECT_EQ(waiting[1].refusal, "new row violates check constraint");

    journal.Confirmed(issued.requestId);
    waiting = journal.Waiting();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].row.requestId, setAside.requestId);
    EXPECT_EQ(journal.database().execAndGet("SELECT count(*) FROM issuance").getInt(), 0);

    EXPECT_TRUE(journal.IssuedFromServer("K", 8));
    EXPECT_FALSE(journal.IssuedFromServer("K", 9));
    EXPECT_FALSE(journal.IssuedFromServer("L", 8));
    ASSERT_EQ(journal.ServerRanges().size(), 1u);
    EXPECT_THROW(journal.database().exec("DELETE FROM server_ranges"), SQLite::Exception);

    EXPECT_FALSE(journal.Identity());
    journal.SetIdentity("desk-1", "host-a");
    journal.SetIdentity("desk-2", "host-b");
    EXPECT_EQ(journal.Identity()->station + "@" + journal.Identity()->host, "desk-2@host-b");

    const std::string older = dir.file("older.sqlite3");
    {
        SQLite::Database db(older, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE issuance (id INTEGER PRIMARY KEY)");
        db.exec("PRAGMA user_version = 2");
        db.exec("PRAGMA application_id = " + std::to_string(kJournalApplicationId));
    }
    SqliteJournal read(older, SqliteJournal::Mode::ReadOnly);
    EXPECT_TRUE(read.Waiting().empty());
    EXPECT_FALSE(read.IssuedFromServer("K", 8));
    EXPECT_FALSE(read.Identity());
}

// Batch start goes on after the highest reservation of the window's prefix and length; numbers of
// another prefix or length, and numbers never reserved, do not count.
TEST_F(SqliteJournalTest, TheHighestReservationOfAPrefixAndLength) {
    SqliteJournal journal(path());
    EXPECT_FALSE(journal.HighestReserved("V", 10));
    append(journal, Row("AAAA0001", "V000000012", Outcome::Reserved));
    append(journal, Row("AAAA0001", "V000000012", Outcome::Issued));
    append(journal, Row("AAAA0002", "V000000009", Outcome::Reserved));      // later, lower
    append(journal, Row("AAAA0003", "V000000090", Outcome::ForeignCardRefused));
    append(journal, Row("AAAA0004", "W000000099", Outcome::Reserved));
    append(journal, Row("AAAA0005", "V00000099", Outcome::Reserved));
    append(journal, Row("AAAA0006", "VA00000099", Outcome::Reserved));      // prefix "VA"
    append(journal, Row("AAAA0007", "0000000077", Outcome::Reserved));
    append(journal, Row("AAAA0008", "0000000088", Outcome::Reserved, "desk-2"));
    const struct {
        const char* prefix;
        std::int64_t length;
        std::optional<std::string> highest;
    } cases[] = {
        {"V", 10, "V000000012"}, {"V", 9, "V00000099"},     {"W", 10, "W000000099"},
        {"VA", 10, "VA00000099"}, {"", 10, "0000000088"},   {"X", 10, std::nullopt},
        {"v", 10, std::nullopt},  {"V", 11, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(journal.HighestReserved(c.prefix, c.length), c.highest) << c.prefix << " " << c.length;
}

TEST_F(SqliteJournalTest, AWriteBlockedByAnotherProgramIsRefusedAfterTheTimeout) {
    SqliteJournal journal(path());
    SQLite::Database other(path(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN EXCLUSIVE");
    JournalEntry e = Row("1A2B3C4D", "V000000001", Outcome::Reserved);
    EXPECT_THROW(journal.Append(e), JournalError);
    other.exec("ROLLBACK");
    EXPECT_NO_THROW(journal.Append(e));
}

TEST_F(SqliteJournalTest, AReadOnlyOpenNeitherCreatesNorWrites) {
    EXPECT_THROW(SqliteJournal(path(), SqliteJournal::Mode::ReadOnly), JournalError);
    EXPECT_FALSE(std::filesystem::exists(path()));
    { SqliteJournal journal(path()); append(journal, Row("1A2B3C4D", "V000000001", Outcome::Issued)); }
    SqliteJournal reader(path(), SqliteJournal::Mode::ReadOnly);
    EXPECT_TRUE(reader.HolderOf("V000000001", "FFFF0000"));
    JournalEntry e = Row("1A2B3C4D", "V000000002", Outcome::Issued);
    EXPECT_THROW(reader.Append(e), JournalError);
}

// A writer that ends without closing the journal (a crash, a kill, a power cut) leaves it
// counted; the next batch start that finds no writer alive checks the whole file, and one that
// opens beside a live writer leaves that to a later start.
TEST_F(SqliteJournalTest, TheWholeFileIsCheckedOnlyAfterAWriterLeftItOpen) {
    const auto opensAndDies = [this] {
        const pid_t child = ::fork();
        if (child == 0) {
            auto* journal = new SqliteJournal(path());  // never closed
            JournalEntry e = Row("1A2B3C4D", "V000000009", Outcome::Reserved);
            journal->Append(e);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    { SqliteJournal first(path()); append(first, Row("1A2B3C4D", "V000000001", Outcome::Issued)); }
    { SqliteJournal clean(path()); EXPECT_FALSE(clean.checkedWholeFile()) << "closed cleanly"; }

    opensAndDies();
    {
        SqliteJournal after(path());
        EXPECT_TRUE(after.checkedWholeFile()) << "after a writer died";
        SqliteJournal beside(path());
        EXPECT_FALSE(beside.checkedWholeFile()) << "beside a live writer that checked it";
    }
    { SqliteJournal clean(path()); EXPECT_FALSE(clean.checkedWholeFile()) << "both closed cleanly"; }

    {
        SqliteJournal alive(path());
        opensAndDies();
        SqliteJournal beside(path());
        EXPECT_FALSE(beside.checkedWholeFile()) << "a writer is alive";
    }
    { SqliteJournal after(path()); EXPECT_TRUE(after.checkedWholeFile()) << "a writer died while another was open"; }
    { SqliteJournal clean(path()); EXPECT_FALSE(clean.checkedWholeFile()); }

    // Left open and damaged since: refused, and not written.
    {
        SQLite::Database db(path(), SQLite::OPEN_READWRITE);
        db.exec("UPDATE writers SET open = 1");
    }
    std::string bytes = test::ReadFile(path());
    ASSERT_GT(bytes.size(), 3 * 4096u);
    for (std::size_t i = bytes.size() - 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
    test::WriteFile(path(), bytes);
    EXPECT_THROW(SqliteJournal{path()}, JournalError);
    EXPECT_EQ(test::ReadFile(path()), bytes);
}

// The last writer's clean close leaves a record of the file as it left it; the next writer alone
// trusts a file that is still so (no whole-file check: batch start stays flat in the file's size)
// and checks one that changed while no writer had it open.
TEST_F(SqliteJournalTest, DamageWhileNoWriterHadTheFileOpenIsFoundAtTheNextOpen) {
    { SqliteJournal first(path()); test::FillJournal(first, 600); }
    for (int i = 0; i < 2; ++i) {
        SqliteJournal clean(path());
        EXPECT_FALSE(clean.checkedWholeFile()) << "closed cleanly, open " << i;
        append(clean, Row("1A2B3C4D", "W000000001", Outcome::Issued));
    }
    { SqliteJournal reader(path(), SqliteJournal::Mode::ReadOnly); EXPECT_TRUE(reader.HolderOf("W000000001", "")); }
    { SqliteJournal clean(path()); EXPECT_FALSE(clean.checkedWholeFile()) << "a reader leaves it as it was"; }

    // Written again with the same bytes (a copy put back): checked once, and sound.
    test::WriteFile(path(), test::ReadFile(path()));
    { SqliteJournal copied(path()); EXPECT_TRUE(copied.checkedWholeFile()) << "written while closed"; }
    { SqliteJournal clean(path()); EXPECT_FALSE(clean.checkedWholeFile()); }

    // Two leaves of the rows and one of the time index overwritten: refused, at this open and
    // the next, and never written.
    test::OverwriteLeafPages(path(), "issuance", 2);
    test::OverwriteLeafPages(path(), "issuance_at", 1);
    const std::string damaged = test::ReadFile(path());
    for (int i = 0; i < 2; ++i) {
        try {
            SqliteJournal journal(path());
            ADD_FAILURE() << "opened " << i;
        } catch (const JournalError& e) {
            EXPECT_EQ(e.sentence().pattern(), msg::JournalDamaged) << e.what();
        }
    }
    EXPECT_EQ(test::ReadFile(path()), damaged);
}

// The check beside a batch: a read-only connection of its own, which reads the file while a
// writer has it open, finds damage no batch start reads, and ends at once when abandoned.
TEST_F(SqliteJournalTest, TheBackgroundCheckFindsDamageBesideTheWriterAndCanBeAbandoned) {
    SqliteJournal writer(path());
    test::FillJournal(writer, 600);
    EXPECT_EQ(SqliteJournal::CheckWholeFile(path()), FileCheckResult::Sound);
    EXPECT_EQ(SqliteJournal::CheckWholeFile(dir.file("none.sqlite3")), FileCheckResult::Unreadable);
    const std::unique_ptr<journal::WholeFileCheck> abandoned = writer.NewWholeFileCheck();
    ASSERT_TRUE(abandoned);
    EXPECT_EQ(abandoned->path(), path());
    abandoned->Abandon();
    EXPECT_EQ(abandoned->Run(), FileCheckResult::Abandoned);

    writer.database().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    test::OverwriteLeafPages(path(), "issuance_at", 1);
    EXPECT_EQ(SqliteJournal::CheckWholeFile(path()), FileCheckResult::Damaged);
    EXPECT_TRUE(writer.HolderOf("V000000001", "")) << "a batch start's look-ups do not meet it";
    JournalEntry e = Row("1A2B3C4D", "W000000001", Outcome::Reserved);
    EXPECT_NO_THROW(writer.Append(e));
}

// Abandoned while it reads a large file: it ends long before it would have.
TEST_F(SqliteJournalTest, ABackgroundCheckAbandonedWhileItRunsEndsAtOnce) {
    { SqliteJournal writer(path()); test::FillJournal(writer, 300000); }
    const auto timed = [this](bool abandon) {
        const std::unique_ptr<journal::WholeFileCheck> check = SqliteJournal(path(), SqliteJournal::Mode::ReadOnly).NewWholeFileCheck();
        std::thread abandoning;
        if (abandon)
            abandoning = std::thread([&check] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                check->Abandon();
            });
        const auto began = std::chrono::steady_clock::now();
        const FileCheckResult result = check->Run();
        const auto took = std::chrono::steady_clock::now() - began;
        if (abandoning.joinable()) abandoning.join();
        return std::make_pair(result, took);
    };
    const auto [whole, wholeTook] = timed(false);
    EXPECT_EQ(whole, FileCheckResult::Sound);
    const auto [abandoned, abandonedTook] = timed(true);
    EXPECT_EQ(abandoned, FileCheckResult::Abandoned);
    EXPECT_LT(abandonedTook, wholeTook / 2) << "whole: " << std::chrono::duration<double>(wholeTook).count() << " s";
}

// A journal from before the writers' count gets it and the settled rows, keeps its rows, and is
// checked whole at that first open.
TEST_F(SqliteJournalTest, AJournalWithoutTheWritersCountIsUpgradedAndCheckedOnce) {
    {
        SqliteJournal journal(path());
        append(journal, Row("AAAA0001", "N1", Outcome::Reserved));
    }
    {
        SQLite::Database db(path(), SQLite::OPEN_READWRITE);
        // As written before the writers' count (and before the card-life columns of the outbox
        // and the roster).
        db.exec("DROP TABLE writers; DROP TABLE settled; ALTER TABLE outbox DROP COLUMN reason; "
                "ALTER TABLE outbox DROP COLUMN linked_number; ALTER TABLE outbox DROP COLUMN who; "
                "ALTER TABLE outbox DROP COLUMN holder; ALTER TABLE outbox DROP COLUMN key_version; "
                "DROP TABLE holders; DROP TABLE holder_names; DROP TABLE holder_grams; PRAGMA user_version = 3");
    }
    {
        SqliteJournal journal(path());
        EXPECT_TRUE(journal.checkedWholeFile());
        EXPECT_EQ(journal.Unsettled("desk-1").size(), 1u);
        journal.SetAsideUnsettled("desk-1", "test");
        EXPECT_TRUE(journal.Unsettled("desk-1").empty());
    }
    SqliteJournal journal(path());
    EXPECT_FALSE(journal.checkedWholeFile());
    EXPECT_EQ(journal.HolderOf("N1", "FFFF0000")->outcome, Outcome::SetAside);
}

// The record's find: a whole number or serial in every row, a part of one among the newest rows.
TEST_F(SqliteJournalTest, TheFindTakesWholeNumbersFromEveryRowAndPartsFromTheNewest) {
    {
        SqliteJournal journal(path());
        test::FillJournal(journal, kPartMatchRows / 2 + 10000);  // card 1's rows before the newest kPartMatchRows
    }
    SqliteJournal reader(path(), SqliteJournal::Mode::ReadOnly);
    const auto found = [&reader](const std::string& typed) { return reader.rules().RecordRows("", typed, 10).size(); };
    EXPECT_EQ(found("V000000001"), 2u);
    EXPECT_EQ(found("00000001"), 2u) << "its serial";
    EXPECT_EQ(found("000000001"), 0u) << "a part of an old number";
    EXPECT_EQ(found("0059999"), 2u) << "a part of a new number";
}

// Every statement a batch start, a card's cycle and the record tab run reads through an index
// or the rows' ids, never a whole table: their cost does not grow with the journal. The
// statements are taken as SQLite runs them and each one's plan is asked for.
TEST_F(SqliteJournalTest, BatchStartCardCycleAndRecordReadOnlyThroughIndexes) {
    {
        SqliteJournal journal(path());
        test::FillJournal(journal, 20000);
        append(journal, Row("0000FFFF", "V000020001", Outcome::Reserved, "station1"));  // unsettled
    }
    std::set<std::string> statements;
    const auto traced = [&statements](SqliteJournal& journal) {
        sqlite3_trace_v2(
            journal.database().getHandle(), SQLITE_TRACE_STMT,
            [](unsigned, void* seen, void*, void* sql) {
                const std::string text(static_cast<const char*>(sql));
                if (text.rfind("--", 0) != 0) static_cast<std::set<std::string>*>(seen)->insert(text);  // not a trigger's
                return 0;
            },
            &statements);
    };
    {
        SqliteJournal journal(path());
        traced(journal);
        EXPECT_EQ(journal.HighestReserved("V", 10), "V000020001");
        journal.SetAsideUnsettled("station1", "test");
        EXPECT_FALSE(journal.HolderOf("V000020002", "0000FFFE"));
        EXPECT_FALSE(journal.IssuedBefore("0000FFFE", "V000020002"));
        append(journal, Row("0000FFFE", "V000020002", Outcome::Reserved, "station1"));
        append(journal, Row("0000FFFE", "V000020002", Outcome::Issued, "station1"));
    }
    {
        SqliteJournal reader(path(), SqliteJournal::Mode::ReadOnly);
        traced(reader);
        JournalReport report(reader);
        // The record tab's questions, then numora-journal's.
        const JournalRules& record = reader.rules();
        EXPECT_EQ(record.IssuedSince("", StartOfTodayUtc()), 1);
        EXPECT_EQ(record.RecordRows("", "V000020002", 200).size(), 2u);
        EXPECT_EQ(record.RecordRows("", "0000fffe", 200).size(), 2u);
        EXPECT_EQ(record.RecordRows("", "V00001", 200).size(), 200u);
        EXPECT_EQ(record.RecordRows("", "", 200).size(), 200u);
        EXPECT_EQ(record.CardNumber("0000fffe")->number, "V000020002");
        EXPECT_EQ(report.List({.limit = 200}).size(), 200u);
        EXPECT_EQ(report.Find("0000FFFE").currentNumber, 0u);
        EXPECT_EQ(report.Find("V000020002").holders.size(), 1u);
    }
    ASSERT_GT(statements.size(), 10u);

    SQLite::Database db(path(), SQLite::OPEN_READONLY);
    std::size_t planned = 0;
    for (const std::string& sql : statements) {
        if (sql.find("sqlite_schema") != std::string::npos || sql.rfind("PRAGMA", 0) == 0 ||
            sql.rfind("BEGIN", 0) == 0 || sql.rfind("COMMIT", 0) == 0 || sql.rfind("ROLLBACK", 0) == 0)
            continue;
        // The newest rows without a filter: read from the newest row back, up to the limit.
        const bool newestRows = sql.find("FROM issuance WHERE 1 ORDER BY id DESC LIMIT") != std::string::npos ||
                                sql.find("FROM issuance ORDER BY id DESC LIMIT") != std::string::npos;
        SQLite::Statement plan(db, "EXPLAIN QUERY PLAN " + sql);
        std::string lines;
        bool scans = false;
        while (plan.executeStep()) {
            const std::string line = plan.getColumn(3).getString();
            lines += line + "\n";
            // "SCAN found": the rows the find's parts found, each part read through an index.
            if (line.rfind("SCAN", 0) == 0 && !(newestRows && line == "SCAN issuance") && line != "SCAN found")
                scans = true;
        }
        ++planned;
        EXPECT_FALSE(scans) << sql << "\n" << lines;
    }
    EXPECT_GT(planned, 10u);
}

}  // namespace

// One card per holder, the journal's last guard: a reserved row for a holder who has a card is
// refused (typed) and not written, unless it comes with the replacement of the holder's card.
TEST_F(SqliteJournalTest, HolderWithACardGetsNoSecondReservedRowButAReplacement) {
    SqliteJournal journal(path());
    journal::RosterLine line;
    line.line = 2;
    line.holder = {"E1", "张三", "", "", 0};
    ASSERT_TRUE(journal.roster()->Import({line}, journal::RosterImportMode::WholeFileOrNothing).imported);
    JournalEntry first = Row("AAAA0001", "N1", Outcome::Reserved);
    first.holder = "E1";
    journal.Append(first);
    append(journal, Row("AAAA0001", "N1", Outcome::Issued));
    JournalEntry second = Row("BBBB0002", "N2", Outcome::Reserved);
    second.holder = "E1";
    try {
        journal.Append(second);
        ADD_FAILURE() << "a second card for E1";
    } catch (const JournalError& e) {
        EXPECT_EQ(e.cause(), journal::JournalCause::HolderHasCard);
        EXPECT_EQ(e.fault(), journal::JournalFault::Refused);
    }
    EXPECT_FALSE(journal.HolderOf("N2", "FFFF0000")) << "nothing written";
    std::vector<JournalEntry> replacement = {Row("AAAA0001", "N1", Outcome::Blocked), Row("AAAA0001", "N1", Outcome::Replaced),
                                             second};
    replacement[0].reason = journal::BlockReason::Lost;
    replacement[1].linkedNumber = "N2";
    journal.AppendAll(replacement);
    EXPECT_EQ(journal.roster()->ById("E1")->card->serial, "BBBB0002");
}

// A roster written before the names' grams gets them when the file is upgraded: the desk finds
// a short part of a name (read through the grams) as it finds a longer one, by the latest names.
TEST_F(SqliteJournalTest, RosterOfAnEarlierFileGetsItsNamesGramsOnUpgrade) {
    {
        SqliteJournal journal(path());
        std::vector<journal::RosterLine> lines(3);
        lines[0] = {2, {"E1", "张三丰", "", "", 0}};
        lines[1] = {3, {"E2", "Ann Smith", "", "", 0}};
        lines[2] = {4, {"E3", "三毛", "", "", 0}};
        ASSERT_TRUE(journal.roster()->Import(lines, journal::RosterImportMode::WholeFileOrNothing).imported);
    }
    {
        SQLite::Database db(path(), SQLite::OPEN_READWRITE);
        db.exec("DROP TABLE holder_grams; PRAGMA user_version = 6");
    }
    SqliteJournal journal(path());
    const auto ids = [&](const char* text) {
        std::vector<std::string> found;
        for (const auto& h : journal.roster()->Find(text, 10)) found.push_back(h.id);
        return found;
    };
    EXPECT_EQ(ids("三"), (std::vector<std::string>{"E1", "E3"}));
    EXPECT_EQ(ids("SMI"), (std::vector<std::string>{"E2"}));
    EXPECT_EQ(ids("n smith"), (std::vector<std::string>{"E2"}));
    SQLite::Database db(path(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM holder_grams").getInt(),
              static_cast<int>(journal::NameGrams("张三丰").size() + journal::NameGrams("Ann Smith").size() +
                               journal::NameGrams("三毛").size()));
}
