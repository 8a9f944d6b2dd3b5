// The journal contract (journal/Journal.h, journal/JournalRules.h), case by case, against every
// journal: SQLite beside the settings file and PostgreSQL on a real server started by the test.
// Then what only the server promises: several stations allocating from one range at once.
// A journal whose test bed cannot start fails under CI=true and is skipped elsewhere.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <latch>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app/JournalProgram.h"
#include "app/JournalProgramMessages.h"
#include "journal/JournalReport.h"
#include "journal/JournalRules.h"
#include "journal/Roster.h"
#include "journal/RosterTables.h"
#include "journal/SqliteJournal.h"
#include "journal/StationRecord.h"
#include "journal/postgresql/PgAdmin.h"
#include "journal/postgresql/PgConnection.h"
#include "journal/postgresql/PgJournal.h"
#include "support/BedPolicy.h"
#include "support/JournalRows.h"
#include "support/PgTestCluster.h"
#include "support/TestSupport.h"

namespace numora::test {
namespace {

using journal::Journal;
using journal::JournalEntry;
using journal::Outcome;

// The parameter every contract test runs with. MakeBed turns it into a store and Name into the
// suffix of the test's name, so each test body runs once per value and holds no branch for a
// particular store.
enum class Backend { Sqlite, Postgres };

// GoogleTest builds the test's name from this text, so it has to be unique for each value and free
// of spaces and punctuation.
std::string Name(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

// One journal store, empty at the start of each test.
class JournalBed {
public:
    virtual ~JournalBed() = default;
    // Empty when the journal can be used, else why not.
    virtual std::string start() = 0;
    // The journal as `station` writes to it (all of them write to the one store).
    virtual Journal& journal(const std::string& station) = 0;
    // Another journal of the store, as a new process of `station` opens it.
    virtual Journal& another(const std::string& station) = 0;
    // numora-journal check over the whole store: its exit status, its output in `out`.
    virtual int check(std::string& out) = 0;
    // The same check as the administrator's program gets it.
    virtual journal::JournalCheck checked() = 0;
    // Runs SQL as the journal's own writer; the error it got, empty when it went through.
    virtual std::string sql(const std::string& statement) = 0;
    // The store's table of rows.
    virtual std::string table() const = 0;
    // The record tab's view of station1's rows.
    virtual std::unique_ptr<journal::StationRecord> record() = 0;
};

class SqliteBed : public JournalBed {
public:
    std::string start() override { return {}; }
    Journal& journal(const std::string&) override {
        if (!journal_) journal_ = std::make_unique<journal::SqliteJournal>(path());
        return *journal_;
    }
    Journal& another(const std::string&) override {
        journal("");
        return *others_.emplace_back(std::make_unique<journal::SqliteJournal>(path()));
    }
    int check(std::string& out) override {
        journal("");  // the station has made its journal
        return runProgram({"--journal", path(), "check"}, out);
    }
    journal::JournalCheck checked() override {
        journal("");
        journal::SqliteJournal reader(path(), journal::SqliteJournal::Mode::ReadOnly);
        return journal::JournalReport(reader).Check();
    }
    std::string sql(const std::string& statement) override {
        journal("");
        try {
            SQLite::Database db(path(), SQLite::OPEN_READWRITE);
            db.exec(statement);
            return {};
        } catch (const SQLite::Exception& e) {
            return e.what();
        }
    }
    std::string table() const override { return "issuance"; }
    std::unique_ptr<journal::StationRecord> record() override { return journal::OpenSqliteRecord(path()); }

    // Runs the program's entry function inside the test process. The two streams are captured
    // apart and joined afterwards, so `out` holds all normal output first and then all error
    // output, whatever order they were written in. Public and static because PostgresBed runs the
    // same program through it.
    static int runProgram(const std::vector<std::string>& args, std::string& out) {
        std::ostringstream o, e;
        const int status = app::RunJournalProgram(args, o, e);
        out = o.str() + e.str();
        return status;
    }

private:
    std::string path() const { return dir_.file("journal.sqlite3"); }
    TempDir dir_;
    std::unique_ptr<journal::SqliteJournal> journal_;
    std::vector<std::unique_ptr<journal::SqliteJournal>> others_;
};

// One server for the whole test program, a fresh database for each test.
class PostgresBed : public JournalBed {
public:
    std::string start() override {
        static std::string problem;
        static std::unique_ptr<PgTestCluster> server = [] {
            try {
                return std::make_unique<PgTestCluster>();
            } catch (const std::exception& e) {
                problem = std::string("the PostgreSQL test cluster did not start: ") + e.what();
                return std::unique_ptr<PgTestCluster>();
            }
        }();
        if (!server) return problem;
        static int databases = 0;
        cluster_ = server.get();
        database_ = "contract" + std::to_string(++databases);
        cluster_->CreateDatabase(database_);
        return {};
    }
    Journal& journal(const std::string& station) override {
        auto& j = journals_[station];
        if (!j) j = std::make_unique<journal::pg::PgJournal>(options(station));
        return *j;
    }
    Journal& another(const std::string& station) override {
        return *others_.emplace_back(std::make_unique<journal::pg::PgJournal>(options(station)));
    }
    // The server's check ends with its own part (rows under another login's station name, and
    // what it says of replication); the findings before it are the contract's.
    int check(std::string& out) override {
        const int status = SqliteBed::runProgram({"check", "--server", conninfo("admin")}, out);
        const auto from = out.find(numora::app::msg::AdminRowsOfAnotherLogin);
        const auto to = out.find("commits wait for a standby", from);
        EXPECT_NE(to, std::string::npos) << out;
        if (to != std::string::npos) out.erase(from, out.find('\n', to) + 1 - from);
        return status;
    }
    journal::JournalCheck checked() override { return journal::pg::PgJournal(options("admin")).Check(); }
    std::string sql(const std::string& statement) override {
        journal::pg::Connection c(conninfo("station1"));
        c.open();
        try {
            c.exec(statement.c_str());
            return {};
        } catch (const journal::pg::PgError& e) {
            return e.what();
        }
    }
    std::string table() const override { return "numora.journal"; }
    std::unique_ptr<journal::StationRecord> record() override {
        config::StationSettings station;
        station.backend = config::StationSettings::Backend::Postgresql;
        station.connection = conninfo("station1");
        station.station = "station1";
        return journal::pg::OpenServerRecord(station);
    }

    std::string conninfo(const std::string& login) const { return cluster_->ConnInfo(login, database_); }
    journal::pg::PgJournalOptions options(const std::string& station) const {
        journal::pg::PgJournalOptions o;
        o.conninfo = conninfo(station);
        o.station = station;
        return o;
    }
    PgTestCluster& cluster() { return *cluster_; }

private:
    PgTestCluster* cluster_ = nullptr;
    std::string database_;
    std::map<std::string, std::unique_ptr<journal::pg::PgJournal>> journals_;
    std::vector<std::unique_ptr<journal::pg::PgJournal>> others_;
};

// Whatever is not Sqlite gets the PostgreSQL bed, as in Name. A further backend needs its own
// branch in both and a value in the suite's instantiation.
std::unique_ptr<JournalBed> MakeBed(Backend b) {
    if (b == Backend::Sqlite) return std::make_unique<SqliteBed>();
    return std::make_unique<PostgresBed>();
}

using test::JournalRow;

// GoogleTest makes a new fixture object for each test, so each test gets its own bed and thereby
// an empty store. Numbers and serials can repeat between tests without touching each other.
class JournalContract : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        bed = MakeBed(GetParam());
        // Done in SetUp because GoogleTest leaves out the test body after a skip or a fatal
        // failure here; the body would otherwise use a bed that never started.
        if (const std::string why = bed->start(); !why.empty()) BED_UNAVAILABLE(why);
    }
    Journal& journal(const std::string& station = "station1") { return bed->journal(station); }
    // Works on a copy and hands it back, because Append completes the entry it is given: callers
    // read the row's id and time from the result. The entry's own station picks the journal, so on
    // PostgreSQL a station2 row is written by station2's login.
    JournalEntry append(JournalEntry e) {
        bed->journal(e.station).Append(e);
        return e;
    }

    std::unique_ptr<JournalBed> bed;
};

// ---- Rows -----------------------------------------------------------------------------------

TEST_P(JournalContract, RowsAreAppendedWithTheirOutcomeWordsAndNeverChangedOrRemoved) {
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    std::int64_t lastId = 0;
    for (const auto& [outcome, word] : journal::kOutcomeWords) {
        // The card's life after issue is the office's (on a shared server only its logins append it).
        JournalEntry e = JournalRow("0000000A", "T" + std::to_string(lastId), outcome,
                                    outcome >= Outcome::Returned ? "office" : "station1");
        e.note = "why: " + std::string(word);
        e = append(e);
        EXPECT_GT(e.id, lastId) << word;
        lastId = e.id;
        EXPECT_TRUE(std::regex_match(e.at, iso)) << e.at;
        EXPECT_EQ(journal::OutcomeText(outcome), word);
        EXPECT_EQ(journal::OutcomeFromText(word), outcome);
    }
    JournalEntry given = JournalRow("0000000B", "T100", Outcome::Reserved);
    given.at = "2026-12-15T09:42:00.123Z";
    given = append(given);
    EXPECT_EQ(given.at, "2026-12-15T09:42:00.123Z");
    const auto back = journal().HolderOf("T100", "0000000A");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->id, given.id);
    EXPECT_EQ(back->at, given.at);
    EXPECT_EQ(back->station, "station1");
    EXPECT_EQ(back->batch, "b1");
    EXPECT_EQ(back->sector, 1);
    EXPECT_EQ(back->block, 2);

    for (const std::string& change : {"UPDATE " + bed->table() + " SET number = 'X'", "DELETE FROM " + bed->table()}) {
        EXPECT_NE(bed->sql(change), "") << change;
    }
    EXPECT_EQ(journal().HolderOf("T100", "0000000A")->number, "T100") << "the rows are as they were";
}

// Who did it: on one station the process's operating-system login, on a shared server the login
// of the session that appended the row, whatever the client sends; for rows appended one at a
// time, together, and by the journal itself (a batch start's set-aside rows).
TEST_P(JournalContract, AuditEveryRowRecordsWhoAppendedIt) {
    const std::string osLogin = getpwuid(geteuid())->pw_name;
    const auto whoOf = [&](const std::string& station) { return GetParam() == Backend::Sqlite ? osLogin : station; };
    std::vector<JournalEntry> appended = {append(JournalRow("0000000A", "W1", Outcome::Reserved)),
                                          append(JournalRow("0000000A", "W1", Outcome::Issued)),
                                          append(JournalRow("0000000B", "W2", Outcome::Reserved))};
    std::vector<JournalEntry> together = {JournalRow("0000000C", "W3", Outcome::Reserved),
                                          JournalRow("0000000C", "W3", Outcome::OutcomeUnknown)};
    journal().AppendAll(together);
    appended.insert(appended.end(), together.begin(), together.end());
    appended.push_back(append(JournalRow("0000000A", "W1", Outcome::Blocked, "office")));
    for (const auto& e : appended) EXPECT_EQ(e.who, whoOf(e.station)) << e.number << " " << journal::OutcomeText(e.outcome);
    journal::SetAsideUnsettled(journal(), "station1", "test");

    // Read back: every station1 row, the set-aside ones included, and the office's row.
    std::map<std::string, int> byOutcome;
    for (const auto& e : bed->record()->Rows("", 100)) {
        EXPECT_EQ(e.who, whoOf(e.station)) << e.id << " " << journal::OutcomeText(e.outcome);
        ++byOutcome[e.station + " " + std::string(journal::OutcomeText(e.outcome))];
    }
    EXPECT_EQ(byOutcome["station1 set aside"], 2) << "W2 and W3";
    EXPECT_EQ(byOutcome["station1 issued"], 1);
}

// ---- The record tab's questions -------------------------------------------------------------

TEST_P(JournalContract, TheRecordsQuestionsAnswerAlikeOnEveryJournal) {
    for (const auto& e : {JournalRow("1A2B3C4D", "V01", Outcome::Reserved), JournalRow("1A2B3C4D", "V01", Outcome::Issued),
                          JournalRow("0A0B0C0D", "V02", Outcome::Issued), JournalRow("0A0B0C0D", "V03", Outcome::Reissued),
                          JournalRow("55667788", "V04", Outcome::OutcomeUnknown)})
        append(e);
    const auto record = bed->record();
    const auto shown = [&record](const std::string& typed, std::int64_t limit) {
        std::vector<std::string> out;
        for (const auto& e : record->Rows(typed, limit)) out.push_back(e.number + "/" + e.serial);
        return out;
    };
    using Shown = std::vector<std::string>;
    const struct {
        std::string typed;
        std::int64_t limit;
        Shown rows;
    } finds[] = {
        {"", 100, {"V04/55667788", "V03/0A0B0C0D", "V02/0A0B0C0D", "V01/1A2B3C4D", "V01/1A2B3C4D"}},
        {"", 2, {"V04/55667788", "V03/0A0B0C0D"}},
        {"V01", 100, {"V01/1A2B3C4D", "V01/1A2B3C4D"}},        // a whole number
        {"0a0b0c0d", 100, {"V03/0A0B0C0D", "V02/0A0B0C0D"}},   // a serial in lower case
        {"0b0c", 100, {"V03/0A0B0C0D", "V02/0A0B0C0D"}},       // part of a serial
        {"04", 100, {"V04/55667788"}},                         // part of a number
        {"V0", 3, {"V04/55667788", "V03/0A0B0C0D", "V02/0A0B0C0D"}},
        {"V9", 100, {}},
    };
    for (const auto& f : finds) EXPECT_EQ(shown(f.typed, f.limit), f.rows) << "typed: " << f.typed;

    EXPECT_EQ(record->IssuedSince(journal::StartOfTodayUtc()), 3) << "issued and re-issued rows";
    EXPECT_EQ(record->IssuedSince("2999-01-01T00:00:00.000Z"), 0);

    const auto card = record->Facts("0a0b0c0d", "V02");
    ASSERT_TRUE(card.cardNumber);
    EXPECT_EQ(card.cardNumber->number, "V03") << "the card's latest confirmed number";
    ASSERT_EQ(card.numberHolders.size(), 1u);
    EXPECT_EQ(card.numberHolders.front().serial, "0A0B0C0D");
    const auto unknown = record->Facts("55667788", "V04");
    EXPECT_FALSE(unknown.cardNumber) << "no confirmed number";
    EXPECT_EQ(unknown.numberHolders.size(), 1u) << "outcome unknown: may hold it";
    EXPECT_FALSE(record->Facts("99999999", "").cardNumber);
}

// The office window's pages: filters, orders and offsets, each row with its card's state, and a
// card's and a number's history.
TEST_P(JournalContract, TheOfficeWindowsPagesAndHistoriesAnswerAlikeOnEveryJournal) {
    for (const auto& e : {JournalRow("1A2B3C4D", "V01", Outcome::Reserved), JournalRow("1A2B3C4D", "V01", Outcome::Issued),
                          JournalRow("0A0B0C0D", "V02", Outcome::Issued), JournalRow("0A0B0C0D", "V03", Outcome::Reissued),
                          JournalRow("55667788", "v01", Outcome::WriteRefused)})
        append(e);
    JournalEntry blocked = JournalRow("1A2B3C4D", "V01", Outcome::Blocked, GetParam() == Backend::Sqlite ? "station1" : "office");
    blocked.reason = journal::BlockReason::Lost;
    append(blocked);
    const auto record = bed->record();
    using Query = journal::RecordQuery;
    const auto shown = [&record](Query query) {
        std::vector<std::string> out;
        for (const auto& r : record->Page(query))
            out.push_back(r.entry.number + "/" + std::string(journal::OutcomeText(r.entry.outcome)) + "/" +
                          std::string(journal::CardStateText(r.cardState)));
        return out;
    };
    using Shown = std::vector<std::string>;
    const auto page = [](journal::RecordOrder order, bool ascending, std::int64_t offset, std::int64_t limit) {
        Query q;
        q.order = order;
        q.ascending = ascending;
        q.offset = offset;
        q.limit = limit;
        return q;
    };
    Query issued = page(journal::RecordOrder::Number, false, 0, 10);
    issued.outcome = Outcome::Issued;
    Query found;
    found.find = "V01";  // and its twin in small letters
    Query serial = page(journal::RecordOrder::Outcome, true, 0, 10);
    serial.find = "0a0b0c0d";
    Query future;
    future.from = "2999-01-01T00:00:00.000Z";
    Query past;
    past.to = "2000-01-01T00:00:00.000Z";
    const struct {
        const char* what;
        Query query;
        Shown rows;
    } cases[] = {
        {"newest first, each row with its card's state",
         page(journal::RecordOrder::Time, false, 0, 10),
         {"V01/blocked/blocked", "v01/write refused/blank", "V03/re-issued/in use", "V02/issued/in use",
          "V01/issued/blocked", "V01/reserved/blocked"}},
        {"oldest first, from an offset", page(journal::RecordOrder::Time, true, 1, 2), {"V01/issued/blocked", "V02/issued/in use"}},
        {"one outcome, by number", issued, {"V02/issued/in use", "V01/issued/blocked"}},
        {"a number in either case", found,
         {"V01/blocked/blocked", "v01/write refused/blank", "V01/issued/blocked", "V01/reserved/blocked"}},
        {"a serial in small letters, by outcome", serial, {"V02/issued/in use", "V03/re-issued/in use"}},
        {"a time span", future, {}},
        {"a time span", past, {}},
    };
    // A shared server's record is the station's rows: the office's block is not among them.
    const auto expected = [&](Shown rows) {
        if (GetParam() != Backend::Sqlite) std::erase(rows, "V01/blocked/blocked");
        return rows;
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.query), expected(c.rows)) << c.what;

    const auto history = record->History("1a2b3c4d", "V02");
    ASSERT_EQ(history.card.size(), 3u);
    EXPECT_EQ(history.card.back().outcome, Outcome::Blocked);
    EXPECT_EQ(history.card.back().reason, journal::BlockReason::Lost);
    ASSERT_EQ(history.number.size(), 1u);
    EXPECT_EQ(history.number.front().serial, "0A0B0C0D");
}

// ---- The holding rule and the tick's questions ----------------------------------------------

TEST_P(JournalContract, TheHoldingRuleDecidesWhichOtherCardHoldsANumber) {
    struct Step {
        const char* serial;
        Outcome outcome;
    };
    // One number's history and the answer expected for it. When expectedSerial is empty,
    // expectedOutcome is not looked at and only fills the field.
    struct Case {
        const char* name;
        std::vector<Step> rows;      // all for one number, in this order
        const char* expectedSerial;  // "" for none (the asking card is 0000000A)
        Outcome expectedOutcome;
    };
    // As these cases show it, a confirmed write (issued or re-issued) stays in force whatever
    // refusal or failure follows on that card. Without one, the card's latest row decides:
    // reserved, outcome unknown and set aside hold the number; refused and write failed do not.
    // For issued, reserved, write refused the answer is therefore the issued row, not the latest.
    // Among several holders the latest holding row wins.
    const std::vector<Case> cases = {
        {"reserved elsewhere", {{"0000000B", Outcome::Reserved}}, "0000000B", Outcome::Reserved},
        {"only the asking card", {{"0000000A", Outcome::Issued}}, "", Outcome::Reserved},
        {"write refused", {{"0000000B", Outcome::WriteRefused}}, "", Outcome::Reserved},
        {"foreign card refused", {{"0000000B", Outcome::ForeignCardRefused}}, "", Outcome::Reserved},
        {"refused after reserved", {{"0000000B", Outcome::Reserved}, {"0000000B", Outcome::WriteRefused}}, "",
         Outcome::Reserved},
        {"unknown after reserved", {{"0000000B", Outcome::Reserved}, {"0000000B", Outcome::OutcomeUnknown}},
         "0000000B", Outcome::OutcomeUnknown},
        {"issued after refused", {{"0000000B", Outcome::WriteRefused}, {"0000000B", Outcome::Issued}}, "0000000B",
         Outcome::Issued},
        {"refused after issued: the card still carries it",
         {{"0000000B", Outcome::Issued}, {"0000000B", Outcome::Reserved}, {"0000000B", Outcome::WriteRefused}},
         "0000000B", Outcome::Issued},
        {"unknown beside refused",
         {{"0000000B", Outcome::OutcomeUnknown}, {"0000000C", Outcome::Reserved}, {"0000000C", Outcome::WriteRefused}},
         "0000000B", Outcome::OutcomeUnknown},
        {"set aside", {{"0000000C", Outcome::Reserved}, {"0000000C", Outcome::SetAside}}, "0000000C", Outcome::SetAside},
        {"latest of two holders", {{"0000000B", Outcome::Issued}, {"0000000C", Outcome::Reissued}}, "0000000C",
         Outcome::Reissued},
        // A read-back that finds the card without its number.
        {"write failed after reserved", {{"0000000B", Outcome::Reserved}, {"0000000B", Outcome::WriteFailed}}, "",
         Outcome::Reserved},
        {"write failed after unknown",
         {{"0000000B", Outcome::Reserved}, {"0000000B", Outcome::OutcomeUnknown}, {"0000000B", Outcome::WriteFailed}}, "",
         Outcome::Reserved},
        {"unknown again after write failed",
         {{"0000000B", Outcome::OutcomeUnknown}, {"0000000B", Outcome::WriteFailed}, {"0000000B", Outcome::Reserved},
          {"0000000B", Outcome::OutcomeUnknown}},
         "0000000B", Outcome::OutcomeUnknown},
        {"write failed does not undo issued", {{"0000000B", Outcome::Issued}, {"0000000B", Outcome::WriteFailed}},
         "0000000B", Outcome::Issued},
        {"write failed on another card leaves the unknown one",
         {{"0000000B", Outcome::OutcomeUnknown}, {"0000000C", Outcome::OutcomeUnknown}, {"0000000C", Outcome::WriteFailed}},
         "0000000B", Outcome::OutcomeUnknown},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // All cases share one store, so each gets its own number, H100 for the first, H101 for the
        // next, and no case sees another's rows. H999, asked after the loop, lies beyond them.
        const std::string number = "H" + std::to_string(100 + i);  // one number per case
        for (const Step& s : c.rows) append(JournalRow(s.serial, number, s.outcome));
        const auto holder = journal().HolderOf(number, "0000000A");
        if (*c.expectedSerial == '\0') {
            // Reading holder in the message is in order: GoogleTest evaluates the streamed part
            // only when the expectation fails, and then there is a holder.
            EXPECT_FALSE(holder.has_value()) << holder->serial;
        } else {
            ASSERT_TRUE(holder.has_value());
            EXPECT_EQ(holder->serial, c.expectedSerial);
            EXPECT_EQ(holder->outcome, c.expectedOutcome);
            EXPECT_EQ(holder->number, number);
            const auto asked = journal().HolderOf(number, c.expectedSerial);
            // The answer need not be empty. In "latest of two holders", asking for 0000000C leaves
            // 0000000B with its issued row, so only the asking card itself is ruled out.
            EXPECT_TRUE(!asked || asked->serial != c.expectedSerial) << "a card never blocks its own number";
        }
    }
    EXPECT_FALSE(journal().HolderOf("H999", "0000000A").has_value());
}

TEST_P(JournalContract, IssuedBeforeAndUnsettledFollowTheLatestRowOfEachPair) {
    for (const JournalEntry& e : {
             JournalRow("00000001", "U001", Outcome::Reserved),
             JournalRow("00000002", "U002", Outcome::Reserved),
             JournalRow("00000002", "U002", Outcome::Issued),
             JournalRow("00000003", "U003", Outcome::OutcomeUnknown),
             JournalRow("00000004", "U004", Outcome::Reserved),
             JournalRow("00000004", "U004", Outcome::SetAside),
             JournalRow("00000005", "U005", Outcome::Reserved),
             JournalRow("00000005", "U005", Outcome::WriteRefused),
             JournalRow("00000006", "U006", Outcome::Reserved, "station2"),
             JournalRow("00000007", "U007", Outcome::Reserved),  // settled later by the other station
             JournalRow("00000007", "U007", Outcome::Issued, "station2"),
             JournalRow("00000008", "U008", Outcome::Reissued),
             JournalRow("00000009", "U009", Outcome::Reserved),
             JournalRow("00000009", "U009", Outcome::OutcomeUnknown),
             JournalRow("00000009", "U009", Outcome::WriteFailed),  // read back: settled, not on the card
         }) {
        append(e);
    }
    auto numbers = [](const std::vector<JournalEntry>& entries) {
        std::vector<std::string> n;
        for (const auto& e : entries) n.push_back(e.number + " " + e.serial + " " + std::string(journal::OutcomeText(e.outcome)));
        return n;
    };
    EXPECT_EQ(numbers(journal().Unsettled("station1")),
              (std::vector<std::string>{"U001 00000001 reserved", "U003 00000003 outcome unknown"}));
    EXPECT_EQ(numbers(journal().Unsettled("station2")), (std::vector<std::string>{"U006 00000006 reserved"}));
    EXPECT_TRUE(journal().Unsettled("station9").empty());

    const struct {
        const char* serial;
        const char* number;
        bool before;
    } issued[] = {
        {"00000002", "U999", true},  {"00000002", "U002", false},  // its own number is no earlier one
        {"00000008", "U999", true},                                // re-issued
        {"00000001", "U999", false},                               // reserved only
        {"00000005", "U999", false},                               // refused
        {"00000003", "U999", false},                               // outcome unknown: not confirmed
        {"00000009", "U999", false},                               // write failed
        {"000000FF", "U999", false},
    };
    for (const auto& c : issued) EXPECT_EQ(journal().IssuedBefore(c.serial, c.number), c.before) << c.serial << " " << c.number;

    // A batch start sets its station's unsettled numbers aside for good.
    journal::SetAsideUnsettled(journal(), "station1", "test");
    EXPECT_TRUE(journal().Unsettled("station1").empty());
    EXPECT_EQ(journal().HolderOf("U001", "FFFFFFFF")->outcome, Outcome::SetAside);
    EXPECT_EQ(journal().HolderOf("U003", "FFFFFFFF")->outcome, Outcome::SetAside);
    EXPECT_EQ(numbers(journal().Unsettled("station2")), (std::vector<std::string>{"U006 00000006 reserved"}));

    // The next batch start looks only at the rows written since, and still finds a pair settled
    // before that is left unsettled again.
    append(JournalRow("0000000A", "U010", Outcome::Reserved));
    append(JournalRow("00000002", "U002", Outcome::Reserved));  // issued before, reserved again
    append(JournalRow("00000005", "U005", Outcome::OutcomeUnknown));
    EXPECT_EQ(numbers(journal().Unsettled("station1")),
              (std::vector<std::string>{"U010 0000000A reserved", "U002 00000002 reserved", "U005 00000005 outcome unknown"}));
    journal::SetAsideUnsettled(journal(), "station1", "test");
    EXPECT_TRUE(journal().Unsettled("station1").empty());
    EXPECT_EQ(journal().HolderOf("U005", "FFFFFFFF")->outcome, Outcome::SetAside);
}

// A card laid down again is told the number it carries: its latest confirmed one, of any station;
// rows that never confirmed a number do not count.
TEST_P(JournalContract, ReissueAsksTheNumberACardCarries) {
    for (const JournalEntry& e : {
             JournalRow("00000001", "R001", Outcome::Issued),
             JournalRow("00000001", "R002", Outcome::Reissued, "station2"),
             JournalRow("00000001", "R003", Outcome::Reserved),
             JournalRow("00000001", "R003", Outcome::WriteFailed),
             JournalRow("00000002", "R004", Outcome::Reserved),
             JournalRow("00000002", "R004", Outcome::OutcomeUnknown),
             JournalRow("00000003", "R005", Outcome::SetAside),
         }) {
        append(e);
    }
    EXPECT_EQ(journal().LatestNumber("00000001"), std::optional<std::string>("R002"));
    EXPECT_EQ(journal().LatestNumber("00000002"), std::nullopt) << "never confirmed";
    EXPECT_EQ(journal().LatestNumber("00000003"), std::nullopt) << "set aside only";
    EXPECT_EQ(journal().LatestNumber("000000FF"), std::nullopt);
}

std::vector<std::string> PairsOf(const std::vector<JournalEntry>& rows) {
    std::vector<std::string> out;
    for (const auto& e : rows) out.push_back(e.number + "/" + e.serial + "/" + std::string(journal::OutcomeText(e.outcome)));
    return out;
}

// V000000010 and v000000010 are one number to an operator: the find finds either from either,
// the check reports them held by two cards, and a batch prefix in another case is found.
TEST_P(JournalContract, CaseTwinsAreOneNumberToTheFindTheCheckAndTheBatchStart) {
    for (const auto& e : {JournalRow("1A2B3C4D", "V000000010", Outcome::Issued),
                          JournalRow("0A0B0C0D", "v000000010", Outcome::Issued),
                          JournalRow("55667788", "V000000001", Outcome::Issued),
                          JournalRow("66778899", "v000000002", Outcome::WriteRefused),  // held by no card
                          JournalRow("66778899", "V000000002", Outcome::Issued)})
        append(e);
    const auto record = bed->record();
    const auto shown = [&record](const std::string& typed) {
        std::vector<std::string> out;
        for (const auto& e : record->Rows(typed, 100)) out.push_back(e.number + "/" + e.serial);
        return out;
    };
    using Shown = std::vector<std::string>;
    EXPECT_EQ(shown("v000000001"), (Shown{"V000000001/55667788"})) << "a whole number in the other case";
    EXPECT_EQ(shown("V000000010"), (Shown{"v000000010/0A0B0C0D", "V000000010/1A2B3C4D"}));
    EXPECT_EQ(shown("v00000001"), (Shown{"v000000010/0A0B0C0D", "V000000010/1A2B3C4D"})) << "a part of a number in either case";

    const journal::JournalCheck check = bed->checked();
    EXPECT_EQ(PairsOf(check.numbersInTwoCases),
              (Shown{"V000000010/1A2B3C4D/issued", "v000000010/0A0B0C0D/issued"}));
    EXPECT_TRUE(check.HasProblems());
    // numora-journal check: a problem, the two spellings listed under one count, its status says so.
    std::string out;
    EXPECT_EQ(bed->check(out), 1) << out;
    EXPECT_NE(out.find(std::string(numora::app::msg::AdminInTwoCases) + "1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("V000000010"), std::string::npos) << out;
    EXPECT_NE(out.find("v000000010"), std::string::npos) << out;
    EXPECT_EQ(out.find("v000000002"), std::string::npos) << "held by no card: " << out;

    EXPECT_EQ(journal().CaseTwinOfPrefix("v", 10).value_or("").substr(0, 1), "V");
    EXPECT_EQ(journal().CaseTwinOfPrefix("V", 10).value_or("").substr(0, 1), "v");
    EXPECT_EQ(journal().CaseTwinOfPrefix("V", 11), std::nullopt) << "another length";
    EXPECT_EQ(journal().CaseTwinOfPrefix("W", 10), std::nullopt);
    EXPECT_EQ(journal().CaseTwinOfPrefix("", 10), std::nullopt) << "digits only have no case";
}

// The number a station's run ended with stays unsettled at batch start, kept for its card, and
// is found again by every batch start until a row settles it; older ones, and one the station
// went on from to reserve another number, are set aside. Issued in a later batch, the card holds
// it as any issued card does.
TEST_P(JournalContract, TheNumberARunEndedWithIsKeptForItsCardUntilARowSettlesIt) {
    for (const JournalEntry& e : {
             JournalRow("00000001", "U001", Outcome::Reserved),
             JournalRow("00000002", "U002", Outcome::Reserved),
             JournalRow("00000003", "U003", Outcome::Reserved, "station2"),
         }) {
        append(e);
    }
    const auto keptAtStart = [&] {
        const auto kept = journal::SetAsideUnsettledButLatest(journal(), "station1", "test");
        return kept ? kept->number + " " + kept->serial + " " + std::string(journal::OutcomeText(kept->outcome)) : "";
    };
    const auto setAside = [&] { return PairsOf(bed->checked().setAside); };
    // A batch start, then another one after a batch that no card came to.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(keptAtStart(), "U002 00000002 reserved");
        EXPECT_EQ(setAside(), std::vector<std::string>{"U001/00000001/set aside"});
        ASSERT_EQ(journal().Unsettled("station1").size(), 1u);
        EXPECT_EQ(journal().Unsettled("station2").size(), 1u);
    }
    // Settled by reading the card in a later batch.
    JournalEntry issued = JournalRow("00000002", "U002", Outcome::Issued);
    issued.batch = "b2";
    append(issued);
    EXPECT_EQ(keptAtStart(), "");
    EXPECT_TRUE(journal().Unsettled("station1").empty());
    EXPECT_EQ(journal().HolderOf("U002", "0000000A")->outcome, Outcome::Issued);
    EXPECT_FALSE(journal().HolderOf("U002", "00000002"));
    EXPECT_FALSE(journal().IssuedBefore("00000002", "U002"));
    EXPECT_TRUE(journal().IssuedBefore("00000002", "U999"));
    const journal::JournalCheck check = bed->checked();
    EXPECT_TRUE(check.numbersOnSeveralCards.empty());
    EXPECT_EQ(PairsOf(check.unsettled), std::vector<std::string>{"U003/00000003/reserved"}) << "station2's alone";
    EXPECT_TRUE(check.cardsWithSeveralNumbers.empty());
    EXPECT_EQ(setAside(), std::vector<std::string>{"U001/00000001/set aside"});

    // The station went on to reserve another number (settled since): the one left unknown
    // before it is not the run's last and is set aside; so is a latest row without its card.
    append(JournalRow("00000004", "U004", Outcome::OutcomeUnknown));
    append(JournalRow("00000005", "U005", Outcome::Reserved));
    append(JournalRow("00000005", "U005", Outcome::Issued));
    EXPECT_EQ(keptAtStart(), "");
    EXPECT_EQ(journal().HolderOf("U004", "0000000A")->outcome, Outcome::SetAside);
    append(JournalRow("", "U006", Outcome::Reserved));
    EXPECT_EQ(keptAtStart(), "");
    EXPECT_TRUE(journal().Unsettled("station1").empty());
}

// ---- numora-journal check -------------------------------------------------------------------

TEST_P(JournalContract, CheckOfAJournalAsTheTickWritesItFindsNoProblem) {
    for (const JournalEntry& e : {
             JournalRow("1A2B3C4D", "V001", Outcome::Reserved),
             JournalRow("1A2B3C4D", "V001", Outcome::Issued),
             JournalRow("CAFEF00D", "V002", Outcome::ForeignCardRefused),
             JournalRow("55667788", "V002", Outcome::Reserved),
             JournalRow("55667788", "V002", Outcome::WriteRefused),
             JournalRow("99AABBCC", "V002", Outcome::Reserved),
             JournalRow("99AABBCC", "V002", Outcome::OutcomeUnknown),
             JournalRow("99AABBCC", "V002", Outcome::WriteFailed),  // read back without it
             JournalRow("77777777", "V002", Outcome::Reserved),
             JournalRow("77777777", "V002", Outcome::Issued),
             JournalRow("1A2B3C4D", "V003", Outcome::Reserved),  // the first card laid again
             JournalRow("1A2B3C4D", "V003", Outcome::Reissued),
         }) {
        append(e);
    }
    const journal::JournalCheck check = bed->checked();
    EXPECT_FALSE(check.HasProblems());
    EXPECT_TRUE(check.numbersOnSeveralCards.empty());
    EXPECT_TRUE(check.unsettled.empty());
    EXPECT_TRUE(check.setAside.empty());
    EXPECT_EQ(PairsOf(check.cardsWithSeveralNumbers),
              (std::vector<std::string>{"V001/1A2B3C4D/issued", "V003/1A2B3C4D/re-issued"}));
}

TEST_P(JournalContract, CheckFindsNumbersOnTwoCardsUnsettledAndSetAsideNumbers) {
    auto noted = [](JournalEntry e, const std::string& station, const std::string& note) {
        e.station = station;
        e.note = note;
        return e;
    };
    for (const JournalEntry& e : {
             // Rows the tick never writes: the same number issued to two cards.
             JournalRow("AAAA0001", "V010", Outcome::Issued),
             JournalRow("AAAA0002", "V010", Outcome::Issued),
             // A number set aside for one card may be on it: given to another card it is on two.
             JournalRow("AAAA0003", "V011", Outcome::OutcomeUnknown),
             noted(JournalRow("AAAA0003", "V011", Outcome::SetAside), "station1", "outcome unknown; another card was laid down"),
             JournalRow("AAAA0004", "V011", Outcome::Issued),
             // Unsettled: a crash after the reservation, a lost confirmation.
             JournalRow("AAAA0005", "V012", Outcome::Reserved),
             JournalRow("AAAA0006", "V013", Outcome::Reserved),
             JournalRow("AAAA0006", "V013", Outcome::OutcomeUnknown),
             // Settled later: not unsettled any more.
             JournalRow("AAAA0007", "V014", Outcome::OutcomeUnknown),
             JournalRow("AAAA0007", "V014", Outcome::Issued),
             noted(JournalRow("AAAA0008", "V015", Outcome::SetAside), "station2", "unsettled when the batch started"),
             // A later refused write does not take a number off the card that had it.
             JournalRow("AAAA0009", "V016", Outcome::Issued),
             JournalRow("AAAA0009", "V016", Outcome::Reserved),
             JournalRow("AAAA0009", "V016", Outcome::WriteRefused),
             JournalRow("AAAA000A", "V016", Outcome::Issued),
             // A refused write or a read-back without the number puts no second card on it.
             JournalRow("AAAA000B", "V017", Outcome::Issued),
             JournalRow("AAAA000C", "V017", Outcome::WriteRefused),
             JournalRow("AAAA000D", "V017", Outcome::OutcomeUnknown),
             JournalRow("AAAA000D", "V017", Outcome::WriteFailed),
         }) {
        append(e);
    }
    const journal::JournalCheck check = bed->checked();
    EXPECT_TRUE(check.HasProblems());
    EXPECT_EQ(PairsOf(check.numbersOnSeveralCards),
              (std::vector<std::string>{"V010/AAAA0001/issued", "V010/AAAA0002/issued", "V011/AAAA0003/set aside",
                                        "V011/AAAA0004/issued", "V016/AAAA0009/issued", "V016/AAAA000A/issued"}));
    EXPECT_EQ(PairsOf(check.unsettled),
              (std::vector<std::string>{"V012/AAAA0005/reserved", "V013/AAAA0006/outcome unknown"}));
    ASSERT_EQ(PairsOf(check.setAside), (std::vector<std::string>{"V011/AAAA0003/set aside", "V015/AAAA0008/set aside"}));
    EXPECT_EQ(check.setAside[0].note, "outcome unknown; another card was laid down");
    EXPECT_EQ(check.setAside[1].station, "station2");
    EXPECT_TRUE(check.cardsWithSeveralNumbers.empty());
}

// The field by key version: each card once, by its latest keying row, unless a later row wiped
// it or took it out of use; a row without a recorded version is version 1.
TEST_P(JournalContract, CheckCountsTheCardsOfEachKeyVersion) {
    auto keyed = [](JournalEntry e, std::int32_t version) {
        e.keyVersion = version;
        return e;
    };
    for (const JournalEntry& e : {
             JournalRow("BBBB0001", "K001", Outcome::Issued),                 // version 1, unrecorded
             keyed(JournalRow("BBBB0002", "K002", Outcome::Issued), 1),
             keyed(JournalRow("BBBB0003", "K003", Outcome::Issued), 1),       // re-keyed to 3
             keyed(JournalRow("BBBB0003", "K003", Outcome::Rekeyed), 3),
             keyed(JournalRow("BBBB0004", "K004", Outcome::Reissued), 3),
             keyed(JournalRow("BBBB0005", "K005", Outcome::Issued), 1),       // blocked: still out there
             JournalRow("BBBB0005", "K005", Outcome::Blocked, "office"),
             keyed(JournalRow("BBBB0006", "K006", Outcome::Issued), 1),       // returned: blank again
             JournalRow("BBBB0006", "K006", Outcome::Returned, "office"),
             keyed(JournalRow("BBBB0007", "K007", Outcome::Issued), 2),       // voided
             JournalRow("BBBB0007", "K007", Outcome::Voided, "office"),
             keyed(JournalRow("BBBB0008", "K008", Outcome::Reserved), 3),     // never confirmed
             keyed(JournalRow("BBBB0009", "K009", Outcome::WriteRefused), 3),
         }) {
        append(e);
    }
    const journal::JournalCheck check = bed->checked();
    EXPECT_EQ(check.cardsByKeyVersion, (std::vector<std::pair<std::int32_t, std::int64_t>>{{1, 3}, {3, 2}}));
    // A returned card issued again under version 3 counts there.
    append(keyed(JournalRow("BBBB0006", "K010", Outcome::Issued), 3));
    EXPECT_EQ(bed->checked().cardsByKeyVersion, (std::vector<std::pair<std::int32_t, std::int64_t>>{{1, 3}, {3, 3}}));
}

// A 7-byte card's 14 digits are a card of their own: a 4-byte card whose serial is their first
// eight digits is another card, for the holding rule, the card's earlier number, the record's
// find and the check alike.
TEST_P(JournalContract, SevenByteSerialsAreCardsOfTheirOwn) {
    for (const JournalEntry& e : {JournalRow("04A1B2C3D4E5F6", "S01", Outcome::Reserved),
                                  JournalRow("04A1B2C3D4E5F6", "S01", Outcome::Issued),
                                  JournalRow("04A1B2C3", "S02", Outcome::Issued),
                                  JournalRow("D4E5F604A1B2C3", "S03", Outcome::OutcomeUnknown)})
        append(e);
    const auto holder = journal().HolderOf("S01", "04A1B2C3");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->serial, "04A1B2C3D4E5F6");
    EXPECT_FALSE(journal().HolderOf("S01", "04A1B2C3D4E5F6")) << "its own number";
    EXPECT_EQ(journal().HolderOf("S02", "04A1B2C3D4E5F6")->serial, "04A1B2C3");
    EXPECT_TRUE(journal().IssuedBefore("04A1B2C3D4E5F6", "S09"));
    EXPECT_FALSE(journal().IssuedBefore("04A1B2C3D4E5F6", "S01"));
    EXPECT_FALSE(journal().IssuedBefore("D4E5F604A1B2C3", "S09")) << "outcome unknown: not confirmed";
    EXPECT_EQ(PairsOf(journal().Unsettled("station1")), std::vector<std::string>{"S03/D4E5F604A1B2C3/outcome unknown"});

    const auto record = bed->record();
    const auto found = [&record](const std::string& typed) {
        std::vector<std::string> out;
        for (const auto& e : record->Rows(typed, 100)) out.push_back(e.number + "/" + e.serial);
        return out;
    };
    using Shown = std::vector<std::string>;
    EXPECT_EQ(found("04a1b2c3d4e5f6"), (Shown{"S01/04A1B2C3D4E5F6", "S01/04A1B2C3D4E5F6"}));
    EXPECT_EQ(found("04A1B2C3"), (Shown{"S03/D4E5F604A1B2C3", "S02/04A1B2C3", "S01/04A1B2C3D4E5F6", "S01/04A1B2C3D4E5F6"}))
        << "part of a serial";
    const auto card = record->Facts("04a1b2c3d4e5f6", "S01");
    ASSERT_TRUE(card.cardNumber);
    EXPECT_EQ(card.cardNumber->number, "S01");
    const auto other = record->Facts("04A1B2C3", "");
    ASSERT_TRUE(other.cardNumber);
    EXPECT_EQ(other.cardNumber->number, "S02");

    const journal::JournalCheck check = bed->checked();
    EXPECT_TRUE(check.numbersOnSeveralCards.empty());
    EXPECT_TRUE(check.cardsWithSeveralNumbers.empty());
    EXPECT_EQ(PairsOf(check.unsettled), (Shown{"S03/D4E5F604A1B2C3/outcome unknown"}));
}

// The program's report of the check, section by section.

TEST_P(JournalContract, CheckProgramSaysTheSameOnEveryJournal) {
    std::string out;
    EXPECT_EQ(bed->check(out), 0) << out;
    int minute = 0;
    auto at = [&](JournalEntry e) {
        e.at = "2026-12-15T09:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00.000Z";
        ++minute;
        return append(e);
    };
    at(JournalRow("0000000A", "C001", Outcome::Reserved));
    at(JournalRow("0000000A", "C001", Outcome::Issued));
    at(JournalRow("0000000B", "C001", Outcome::Reserved));  // a second card holds C001: a problem
    at(JournalRow("0000000B", "C001", Outcome::OutcomeUnknown));
    at(JournalRow("0000000C", "C002", Outcome::Reserved));  // refused: C002 is on no card
    at(JournalRow("0000000C", "C002", Outcome::WriteRefused));
    at(JournalRow("0000000D", "C002", Outcome::Reserved));  // reserved and never settled: a problem
    at(JournalRow("0000000A", "C003", Outcome::Reissued));  // card A has two numbers: information
    JournalEntry aside = JournalRow("0000000E", "C004", Outcome::SetAside, "station2");
    aside.note = "unsettled when the batch started";
    at(aside);  // information
    at(JournalRow("0000000F", "C005", Outcome::ForeignCardRefused));
    at(JournalRow("0000000F", "C001", Outcome::OutcomeUnknown));  // read back without C001: no third card
    at(JournalRow("0000000F", "C001", Outcome::WriteFailed));

    EXPECT_EQ(bed->check(out), 1) << out;
    EXPECT_EQ(out,
              "Numbers on more than one card (problem): 1\n"
              "  NUMBER  SERIAL    OUTCOME          AT                        STATION   BATCH  NOTE\n"
              "  C001    0000000A  issued           2026-12-15T09:01:00.000Z  station1  b1\n"
              "  C001    0000000B  outcome unknown  2026-12-15T09:03:00.000Z  station1  b1\n"
              "Numbers that differ only in letter case (problem): 0\n"
              "Unsettled numbers, latest row reserved or outcome unknown (problem): 2\n"
              "  NUMBER  SERIAL    OUTCOME          AT                        STATION   BATCH  NOTE\n"
              "  C001    0000000B  outcome unknown  2026-12-15T09:03:00.000Z  station1  b1\n"
              "  C002    0000000D  reserved         2026-12-15T09:06:00.000Z  station1  b1\n"
              "Set-aside numbers (information): 1\n"
              "  NUMBER  SERIAL    OUTCOME    AT                        STATION   BATCH  NOTE\n"
              "  C004    0000000E  set aside  2026-12-15T09:08:00.000Z  station2  b1     unsettled when the batch started\n"
              "Cards with more than one number (information): 1\n"
              "  SERIAL    NUMBER  OUTCOME    AT                        STATION   BATCH  NOTE\n"
              "  0000000A  C001    issued     2026-12-15T09:01:00.000Z  station1  b1\n"
              "  0000000A  C003    re-issued  2026-12-15T09:07:00.000Z  station1  b1\n"
              "Cards in use by key version (information): 1\n"
              "  KEY VERSION  CARDS\n"
              "  1            1\n"
              "Problems found.\n");
}

// ---- The roster (journal/Roster.h) ----------------------------------------------------------

std::vector<journal::RosterLine> RosterLines(const std::vector<std::vector<std::string>>& lines) {
    std::vector<journal::RosterLine> out;
    std::int64_t line = 1;  // the header
    for (const auto& l : lines) {
        journal::RosterLine r;
        r.line = ++line;
        r.holder.id = l.at(0);
        r.holder.name = l.at(1);
        if (l.size() > 2) r.holder.department = l[2];
        if (l.size() > 3) r.holder.number = l[3];
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<std::string> IdsOf(const std::vector<journal::Holder>& holders) {
    std::vector<std::string> ids;
    for (const auto& h : holders) ids.push_back(h.id);
    return ids;
}

// On a server the office imports (journal "office"), every station reads.
TEST_P(JournalContract, RosterReImportUpdatesNamesAddsNewHoldersAndDropsNone) {
    journal::Roster& office = *journal("office").roster();
    auto first = office.Import(RosterLines({{"E1", "张三", "财务部"}, {"E2", "李四", "", "K0007"}, {"E3", "Ann Smith"}}),
                               journal::RosterImportMode::WholeFileOrNothing);
    EXPECT_TRUE(first.imported);
    EXPECT_EQ(first.added, 3);
    // E3 has a card; the next file leaves E3 out, renames E1, brings E4.
    JournalEntry reserved = JournalRow("0000000A", "V001", Outcome::Reserved);
    reserved.holder = "E3";
    append(reserved);
    append(JournalRow("0000000A", "V001", Outcome::Issued));
    auto again = office.Import(RosterLines({{"E4", "王五"}, {"E1", "张三丰", "财务部"}, {"E2", "李四", "", "K0007"}}),
                               journal::RosterImportMode::WholeFileOrNothing);
    EXPECT_TRUE(again.imported);
    EXPECT_EQ(again.added, 1);
    EXPECT_EQ(again.updated, 1);
    EXPECT_EQ(again.unchanged, 1);

    journal::Roster& station = *journal("station1").roster();
    std::vector<std::string> order;
    for (const auto& h : station.All()) order.push_back(h.holder.id + " " + h.holder.name + " " + h.holder.number);
    EXPECT_EQ(order, (std::vector<std::string>{"E1 张三丰 ", "E2 李四 K0007", "E3 Ann Smith ", "E4 王五 "}));
    const auto e3 = station.ById("E3");
    ASSERT_TRUE(e3 && e3->card);
    EXPECT_EQ(e3->card->outcome, Outcome::Issued);
    EXPECT_EQ(e3->card->serial, "0000000A");
    EXPECT_FALSE(station.ById("E1")->card);
    EXPECT_FALSE(station.ById("E9"));
    const journal::RosterCounts counts = station.Counts();
    EXPECT_EQ(counts.holders, 4);
    EXPECT_EQ(counts.withCard, 1);
    // The desk: ids by their start, names by any part (ASCII letters in either case), the latest
    // version only.
    EXPECT_EQ(IdsOf(station.Find("三", 10)), (std::vector<std::string>{"E1"}));
    EXPECT_EQ(IdsOf(station.Find("丰", 10)), (std::vector<std::string>{"E1"}));
    EXPECT_EQ(IdsOf(station.Find("smith", 10)), (std::vector<std::string>{"E3"}));
    EXPECT_EQ(IdsOf(station.Find("E", 3)), (std::vector<std::string>{"E1", "E2", "E3"}));
    EXPECT_TRUE(station.Find("e1", 10).empty());
}

// The desk's first matches in the roster's order whichever index gives them: a short text by the
// names' grams, a longer one by their suffixes, ids by their start, merged; a renamed holder at
// their first place and by their latest name only, a holder found by both id and name once.
TEST_P(JournalContract, RosterDeskFindGivesTheFirstMatchesInTheRostersOrder) {
    journal::Roster& office = *journal("office").roster();
    ASSERT_TRUE(office.Import(RosterLines({{"A1", "李强"}, {"A2", "王伟"}, {"Q3", "李强国"}, {"A4", "张三"},
                                           {"A5", "Qiang Li"}}),
                              journal::RosterImportMode::WholeFileOrNothing)
                    .imported);
    ASSERT_TRUE(office.Import(RosterLines({{"A1", "李明"}, {"A2", "王李强"}, {"A6", "李强"}, {"L7", "Ann"}, {"A8", "Lily"}}),
                              journal::RosterImportMode::WholeFileOrNothing)
                    .imported);
    journal::Roster& station = *journal("station1").roster();
    const struct {
        const char* text;
        std::size_t limit;
        std::vector<std::string> ids;
    } cases[] = {
        {"李强", 10, {"A2", "Q3", "A6"}},
        {"李强", 2, {"A2", "Q3"}},
        {"李", 10, {"A1", "A2", "Q3", "A6"}},
        {"李强国", 10, {"Q3"}},
        {"王李强", 10, {"A2"}},
        {"qiang li", 10, {"A5"}},
        {"ANG L", 10, {"A5"}},
        {"L", 10, {"A5", "L7", "A8"}},
        {"L", 2, {"A5", "L7"}},
        {"Q", 10, {"Q3", "A5"}},
        {"A", 10, {"A1", "A2", "A4", "A5", "A6", "L7", "A8"}},
        {"A", 4, {"A1", "A2", "A4", "A5"}},
        {"王伟", 10, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(IdsOf(station.Find(c.text, c.limit)), c.ids) << c.text << " " << c.limit;
    std::vector<std::string> names;
    for (const auto& h : station.Find("A", 2)) names.push_back(h.name);
    EXPECT_EQ(names, (std::vector<std::string>{"李明", "王李强"})) << "an id's match by its latest version";
}

// The export's cards, read for the whole roster at once, are each holder's card as the holder's
// own look-up gives it: none, an issued card, a replacement's new card, a card written and failed.
TEST_P(JournalContract, RosterAllGivesEachHoldersCardAsTheHoldersOwnLookUp) {
    journal::Roster& office = *journal("office").roster();
    ASSERT_TRUE(office.Import(RosterLines({{"E1", "张三"}, {"E2", "李四"}, {"E3", "王五"}, {"E4", "赵六"}}),
                              journal::RosterImportMode::WholeFileOrNothing)
                    .imported);
    const auto reservedFor = [](const char* serial, const char* number, const char* holder) {
        JournalEntry row = JournalRow(serial, number, Outcome::Reserved);
        row.holder = holder;
        return row;
    };
    append(reservedFor("0000000B", "V002", "E2"));
    append(JournalRow("0000000B", "V002", Outcome::Issued));
    append(reservedFor("0000000C", "V003", "E3"));
    append(JournalRow("0000000C", "V003", Outcome::Issued));
    std::vector<JournalEntry> replacement = {JournalRow("0000000C", "V003", Outcome::Blocked),
                                             JournalRow("0000000C", "V003", Outcome::Replaced),
                                             reservedFor("0000000D", "V004", "E3")};
    replacement[0].reason = journal::BlockReason::Lost;
    replacement[1].linkedNumber = "V004";
    for (JournalEntry& row : replacement) row.station = "office";  // the office replaces
    journal("office").AppendAll(replacement);
    append(JournalRow("0000000D", "V004", Outcome::Issued));
    append(reservedFor("0000000E", "V005", "E4"));
    append(JournalRow("0000000E", "V005", Outcome::WriteFailed));
    journal::Roster& station = *journal("station1").roster();
    const auto all = station.All();
    ASSERT_EQ(all.size(), 4u);
    std::vector<std::string> cards;
    for (const auto& h : all) {
        const auto own = station.ById(h.holder.id);
        ASSERT_TRUE(own);
        EXPECT_EQ(h.card.has_value(), own->card.has_value()) << h.holder.id;
        if (h.card && own->card) {
            EXPECT_EQ(h.card->id, own->card->id) << h.holder.id;
        }
        cards.push_back(h.holder.id + (h.card ? " " + h.card->serial + " " + h.card->number : ""));
    }
    EXPECT_EQ(cards, (std::vector<std::string>{"E1", "E2 0000000B V002", "E3 0000000D V004", "E4"}));
}

TEST_P(JournalContract, RosterRefusesBadLinesWithTheirLineNumbersWholeFileOrGoodLinesOnly) {
    journal::Roster& office = *journal("office").roster();
    append(JournalRow("0000000A", "K0100", Outcome::Issued));
    ASSERT_TRUE(office.Import(RosterLines({{"E1", "甲", "", "K0001"}}), journal::RosterImportMode::WholeFileOrNothing).imported);
    const auto lines = RosterLines({{"E2", "乙"},           // 2
                                    {"", "丙"},             // 3: no id
                                    {"E2", "丁"},           // 4: E2 again
                                    {"E5", "戊", "", "K 5"},  // 5: not a number
                                    {"E6", "己", "", "K0001"},  // 6: E1's number
                                    {"E7", "庚", "", "K0100"},  // 7: on a card already
                                    {"E8", "辛", "", "K0008"}});
    using P = journal::RosterProblem;
    const std::vector<std::pair<std::int64_t, P>> expected = {
        {3, P::EmptyId}, {4, P::RepeatedId}, {5, P::BadNumber}, {6, P::NumberTaken}, {7, P::NumberTaken}};
    const auto problemsOf = [](const journal::RosterImportReport& r) {
        std::vector<std::pair<std::int64_t, P>> out;
        for (const auto& p : r.problems) out.emplace_back(p.line, p.problem);
        return out;
    };
    const auto refused = office.Import(lines, journal::RosterImportMode::WholeFileOrNothing);
    EXPECT_FALSE(refused.imported);
    EXPECT_EQ(problemsOf(refused), expected);
    EXPECT_EQ(refused.problems.at(1).sentence.InChinese(), "名单第4行：人员编号E2与第2行重复！");
    EXPECT_EQ(office.Counts().holders, 1) << "nothing of the file";

    const auto good = office.Import(lines, journal::RosterImportMode::GoodLinesOnly);
    EXPECT_TRUE(good.imported);
    EXPECT_EQ(problemsOf(good), expected);
    EXPECT_EQ(good.added, 2);
    std::vector<std::string> ids;
    for (const auto& h : office.All()) ids.push_back(h.holder.id + " " + h.holder.name);
    EXPECT_EQ(ids, (std::vector<std::string>{"E1 甲", "E2 乙", "E8 辛"}));
}

// The queue: the first holder in the roster's order whose reserved card does not hold its number.
TEST_P(JournalContract, RosterNextHolderIsTheFirstWithoutACardByTheHoldingRule) {
    journal::Roster& office = *journal("office").roster();
    office.Import(RosterLines({{"E1", "甲"}, {"E2", "乙"}, {"E3", "丙"}}), journal::RosterImportMode::WholeFileOrNothing);
    journal::Roster& roster = *journal("station1").roster();
    const auto next = [&](std::vector<std::string> skipped = {}) {
        const auto h = roster.NextWithoutCard(skipped);
        return h ? h->id : std::string("none");
    };
    EXPECT_EQ(next(), "E1");
    JournalEntry reserved = JournalRow("0000000A", "V001", Outcome::Reserved);
    reserved.holder = "E1";
    append(reserved);
    EXPECT_EQ(next(), "E2") << "a reserved row that is its pair's latest holds";
    EXPECT_EQ(next({"E2"}), "E3");
    EXPECT_EQ(next({"E2", "E3"}), "none");
    append(JournalRow("0000000A", "V001", Outcome::WriteRefused));
    EXPECT_EQ(next(), "E1") << "the write was refused: no card";
    EXPECT_FALSE(roster.ById("E1")->card);
    append(reserved);
    append(JournalRow("0000000A", "V001", Outcome::OutcomeUnknown));
    EXPECT_EQ(next(), "E2") << "an unknown outcome may be on the card";
    append(JournalRow("0000000A", "V001", Outcome::WriteFailed));
    EXPECT_EQ(next(), "E1") << "read back without the number";
    append(reserved);
    append(JournalRow("0000000A", "V001", Outcome::Issued));
    append(JournalRow("0000000A", "V001", Outcome::WriteRefused));
    EXPECT_EQ(next(), "E2") << "a later refused write does not take an issued number off";
    EXPECT_EQ(roster.ById("E1")->card->outcome, Outcome::Issued);
}

// The export reads the roster in chunks by the holders' order: every holder once, in that order,
// each with their own card on both sides of a chunk's end, a renamed holder by the latest version.
TEST_P(JournalContract, RosterAllReadsEveryHolderOnceAcrossItsChunks) {
    const std::int64_t chunk = journal::TableRoster::kExportChunk, holders = chunk + 3;
    std::vector<std::vector<std::string>> lines;
    for (std::int64_t i = 1; i <= holders; ++i) lines.push_back({"E" + std::to_string(100000 + i), "甲"});
    journal::Roster& office = *journal("office").roster();
    ASSERT_TRUE(office.Import(RosterLines(lines), journal::RosterImportMode::WholeFileOrNothing).imported);
    ASSERT_TRUE(office.Import(RosterLines({{"E" + std::to_string(100000 + chunk), "乙"}}),
                              journal::RosterImportMode::GoodLinesOnly)
                    .imported);
    for (const std::int64_t i : {chunk, chunk + 1}) {
        char serial[9];
        std::snprintf(serial, sizeof serial, "%08llX", static_cast<unsigned long long>(i));
        JournalEntry reserved = JournalRow(serial, "V" + std::to_string(i), Outcome::Reserved);
        reserved.holder = "E" + std::to_string(100000 + i);
        std::vector<JournalEntry> pair = {reserved, JournalRow(serial, "V" + std::to_string(i), Outcome::Issued)};
        journal("station1").AppendAll(pair);
    }
    const auto all = journal("station1").roster()->All();
    ASSERT_EQ(static_cast<std::int64_t>(all.size()), holders);
    for (std::int64_t i = 1; i <= holders; ++i) {
        const journal::HolderCard& h = all[static_cast<std::size_t>(i - 1)];
        ASSERT_EQ(h.holder.id, "E" + std::to_string(100000 + i));
        EXPECT_EQ(h.holder.name, i == chunk ? "乙" : "甲") << h.holder.id;
        EXPECT_EQ(h.card ? h.card->number : "", i == chunk || i == chunk + 1 ? "V" + std::to_string(i) : "") << h.holder.id;
    }
}

// The queue in a new process starts where the latest remembered walk ended, with the holders
// that walk passed still without a card for good: one in flight whose write is refused later and
// one skipped come back, those with a card for good are not asked about again.
TEST_P(JournalContract, RosterQueueOfANewProcessStartsWhereTheRememberedWalkEnded) {
    const int holders = 310, withCard = 300;
    std::vector<std::vector<std::string>> lines;
    for (int i = 1; i <= holders; ++i) lines.push_back({"E" + std::to_string(1000 + i), "甲"});
    ASSERT_TRUE(journal("office").roster()->Import(RosterLines(lines), journal::RosterImportMode::WholeFileOrNothing).imported);
    // E1001 in flight (reserved only), E1002 absent, E1003 to E1300 with their cards issued.
    std::vector<JournalEntry> rows;
    for (int i = 1; i <= withCard; ++i) {
        if (i == 2) continue;
        char serial[9];
        std::snprintf(serial, sizeof serial, "%08X", i);
        JournalEntry reserved = JournalRow(serial, "V" + std::to_string(i), Outcome::Reserved);
        reserved.holder = "E" + std::to_string(1000 + i);
        rows.push_back(reserved);
        if (i != 1) rows.push_back(JournalRow(serial, "V" + std::to_string(i), Outcome::Issued));
    }
    journal("station1").AppendAll(rows);
    const auto next = [](Journal& j, std::vector<std::string> skipped = {}) {
        const auto h = j.roster()->NextWithoutCard(skipped);
        return h ? h->id : std::string("none");
    };
    ASSERT_EQ(next(journal("station1"), {"E1002"}), "E1301");
    append(JournalRow("00000001", "V1", Outcome::WriteRefused));

    Journal& later = bed->another("station1");
    EXPECT_EQ(next(later, {"E1002"}), "E1001") << "the refused write's holder, passed while in flight";
    EXPECT_EQ(next(later, {"E1001", "E1002"}), "E1301");
    EXPECT_EQ(next(later, {"E1001"}), "E1002") << "the absent holder";

    // A walk remembered up to E1305 with E1002 open: a new process reads no holder before it but that one.
    const std::string walks = GetParam() == Backend::Sqlite ? "holder_walks" : "numora.holder_walks";
    ASSERT_EQ(bed->sql("INSERT INTO " + walks + " (through, open" + (GetParam() == Backend::Sqlite ? ", at" : "") +
                       ") VALUES (305, '2'" + (GetParam() == Backend::Sqlite ? ", 'now'" : "") + ")"),
              "");
    Journal& third = bed->another("station2");
    EXPECT_EQ(next(third), "E1002");
    EXPECT_EQ(next(third, {"E1002"}), "E1306");
}

// Names the tests like Journals/JournalContract.<test>/Sqlite, so a filter can pick one store. A
// backend left out of these values is not tested at all.
INSTANTIATE_TEST_SUITE_P(Journals, JournalContract, ::testing::Values(Backend::Sqlite, Backend::Postgres), Name);

// ---- The server's half ----------------------------------------------------------------------

// The server's allocation takes a 7-byte card's 14 digits: its reserved row carries them, the
// same request again gets the same number, and a card with an earlier number gets that one back
// while the 4-byte card of its first eight digits gets a number of its own.
TEST(JournalContractServer, SevenByteSerialsInTheServersAllocation) {
    PostgresBed bed;
    if (const std::string why = bed.start(); !why.empty()) BED_UNAVAILABLE(why);
    journal::pg::PgAdmin(bed.conninfo("admin")).CreateRange("W0001", 6, false);
    journal::pg::PgJournal station(bed.options("station1"));
    const auto allocate = [&](const std::string& serial, const std::string& requestId) {
        journal::AllocationRequest r;
        r.stationNumber = "W0001";
        r.length = 6;
        r.batch = "b1";
        r.serial = serial;
        r.sector = 1;
        r.block = 2;
        r.requestId = requestId;
        return station.Allocate(r);
    };
    const std::string first = allocate("04A1B2C3D4E5F6", "7b0e6c1a-0000-4000-8000-000000000001");
    EXPECT_EQ(allocate("04A1B2C3D4E5F6", "7b0e6c1a-0000-4000-8000-000000000001"), first) << "the same request";
    const auto reserved = station.HolderOf(first, "");
    ASSERT_TRUE(reserved);
    EXPECT_EQ(reserved->serial, "04A1B2C3D4E5F6");
    EXPECT_EQ(reserved->outcome, Outcome::Reserved);
    JournalEntry issued = JournalRow("04A1B2C3D4E5F6", first, Outcome::Issued);
    station.Append(issued);
    const std::string other = allocate("04A1B2C3", "7b0e6c1a-0000-4000-8000-000000000002");
    EXPECT_NE(other, first);
    EXPECT_EQ(station.HolderOf(other, "")->serial, "04A1B2C3");
    EXPECT_TRUE(station.IssuedBefore("04A1B2C3D4E5F6", other));
    EXPECT_FALSE(station.IssuedBefore("04A1B2C3", other));
}

// Several stations allocate from one range at the same moment: every call succeeds at its first
// try, the numbers are distinct and consecutive, and the server saw no error (a conflict that a
// retry had hidden would stand in its log).
TEST(JournalContractServer, StationsAllocatingAtTheSameMomentAllSucceedAtTheFirstTry) {
    PostgresBed bed;
    if (const std::string why = bed.start(); !why.empty()) BED_UNAVAILABLE(why);
    journal::pg::PgAdmin(bed.conninfo("admin")).CreateRange("W0001", 6, false);
    const std::vector<std::string> stations = {"station1", "station2", "station3", "station4"};
    constexpr int kEach = 25;
    std::vector<std::unique_ptr<journal::pg::PgJournal>> journals;
    for (const auto& s : stations) {
        journals.push_back(std::make_unique<journal::pg::PgJournal>(bed.options(s)));
        journals.back()->FindRange("W0001", 6);  // connected before the start
    }
    const std::size_t logBefore = bed.cluster().ServerLog().size();

    std::latch go(static_cast<std::ptrdiff_t>(stations.size()));
    std::vector<std::vector<std::string>> got(stations.size());
    std::vector<std::string> failures(stations.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            try {
                for (int k = 0; k < kEach; ++k) {
                    journal::AllocationRequest r;
                    r.stationNumber = "W0001";
                    r.length = 6;
                    r.batch = "b1";
                    r.serial = "0000" + std::to_string(1000 + i * 100 + static_cast<std::size_t>(k));
                    r.sector = 1;
                    r.block = 2;
                    got[i].push_back(journals[i]->Allocate(r));
                }
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    }
    for (auto& t : threads) t.join();

    std::set<std::string> all;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        EXPECT_EQ(failures[i], "") << stations[i];
        EXPECT_EQ(got[i].size(), static_cast<std::size_t>(kEach)) << stations[i];
        EXPECT_TRUE(std::is_sorted(got[i].begin(), got[i].end())) << stations[i] << ": each station's numbers rise";
        all.insert(got[i].begin(), got[i].end());
    }
    std::set<std::string> expected;
    for (int n = 1; n <= static_cast<int>(stations.size()) * kEach; ++n) {
        const std::string digits = std::to_string(n);
        expected.insert("W" + std::string(5 - digits.size(), '0') + digits);
    }
    EXPECT_EQ(all, expected) << "distinct and consecutive";
    const std::string log = bed.cluster().ServerLog().substr(logBefore);
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

// The allocation brings the server's word whether the card had an earlier number, the same word
// IssuedBefore gives for the card and its new number: only a confirmed earlier number counts,
// and a repeated request says it again.
TEST(JournalContractServer, AnAllocationSaysWhetherTheCardHadANumberBefore) {
    PostgresBed bed;
    if (const std::string why = bed.start(); !why.empty()) BED_UNAVAILABLE(why);
    journal::pg::PgAdmin(bed.conninfo("admin")).CreateRange("W0001", 6, false);
    Journal& journal = bed.journal("station1");
    for (JournalEntry e : {
             JournalRow("00000001", "E001", Outcome::Issued),
             JournalRow("00000002", "E002", Outcome::Reissued, "station2"),
             JournalRow("00000003", "E003", Outcome::Reserved),
             JournalRow("00000004", "E004", Outcome::Reserved),
             JournalRow("00000004", "E004", Outcome::WriteRefused),
             JournalRow("00000005", "E005", Outcome::OutcomeUnknown),
         }) {
        bed.journal(e.station).Append(e);
    }
    const struct {
        const char* serial;
        bool before;
    } cards[] = {
        {"00000001", true},   // issued
        {"00000002", true},   // re-issued, at another station
        {"00000003", false},  // reserved only
        {"00000004", false},  // refused
        {"00000005", false},  // outcome unknown: not confirmed
        {"000000FF", false},  // a new card
    };
    const auto request = [](const char* serial) {
        journal::AllocationRequest r;
        r.stationNumber = "W0001";
        r.length = 6;
        r.batch = "b2";
        r.serial = serial;
        r.sector = 1;
        r.block = 2;
        r.requestId = journal::NewRequestId();
        return r;
    };
    for (const auto& c : cards) {
        const journal::AllocationRequest r = request(c.serial);
        const journal::Allocation a = journal.AllocateNumber(r);
        EXPECT_EQ(a.issuedBefore, c.before) << c.serial;
        // Re-issue: the number the card carried comes with the allocation.
        EXPECT_EQ(a.earlierNumber, c.before ? "E00" + std::string(c.serial).substr(7) : "") << c.serial;
        EXPECT_EQ(journal.IssuedBefore(c.serial, a.number), c.before) << c.serial;
        const journal::Allocation again = journal.AllocateNumber(r);
        EXPECT_EQ(again.number, a.number) << c.serial;
        EXPECT_EQ(again.issuedBefore, c.before) << c.serial;
    }

    // Once the card holds its new number, that number is no earlier one of its own.
    journal::AllocationRequest r = request("0000000E");
    const journal::Allocation first = journal.AllocateNumber(r);
    EXPECT_FALSE(first.issuedBefore);
    JournalEntry issued = JournalRow("0000000E", first.number, Outcome::Issued);
    journal.Append(issued);
    EXPECT_FALSE(journal.AllocateNumber(r).issuedBefore) << "the same request, its own number";
    r.requestId = journal::NewRequestId();
    EXPECT_TRUE(journal.AllocateNumber(r).issuedBefore) << "a second number for the card";
}

}  // namespace
}  // namespace numora::test
