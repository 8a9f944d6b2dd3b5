// numora-journal run as a process: exit status and messages, its commands end to end, a journal
// it cannot open, reading while a batch holds the file and appends rows, and reading as a user
// who may not write in the journal's folder (as root the program is run as "nobody" for that).
#include <pwd.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "app/JournalProgramMessages.h"
#include "journal/JournalCsv.h"
#include "journal/JournalReport.h"
#include "journal/SqliteJournal.h"
#include "support/ChildProcess.h"
#include "support/JournalRows.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

#ifndef NUMORA_JOURNAL_EXE
#error "NUMORA_JOURNAL_EXE must name the numora-journal program"
#endif

using namespace numora;
using namespace numora::issuing;
using numora::config::kJournalFileName;
using numora::journal::JournalReport;
using numora::journal::Outcome;
using numora::journal::SqliteJournal;
using numora::journal::kJournalSchemaVersion;
using test::RowSpec;
namespace fs = std::filesystem;

namespace {

// How run() starts the program. The defaults give the built program, run as the current user, with
// its output captured; tests name just the members they change.
struct RunAs {
    bool otherUser = false;      // as root: the user "nobody"
    std::string stdoutPath = {};  // standard output to this file instead of being captured
    std::string program = NUMORA_JOURNAL_EXE;
};

// The program where another user may run it: the build folder may lie in a folder only its
// owner can enter (a fresh clone in a private temporary folder).
const std::string& programForOtherUser() {
    // Both statics are set up on the first call, so the copy is made once and shared by later
    // runs. The folder is declared first because the lambda below needs it.
    static test::TempDir folder;
    static const std::string copy = [] {
        const std::string path = folder.file("numora-journal");
        fs::copy_file(NUMORA_JOURNAL_EXE, path, fs::copy_options::overwrite_existing);
        ::chmod(folder.path().c_str(), 0755);
        ::chmod(path.c_str(), 0755);
        return path;
    }();
    return copy;
}

// Runs the program to its end and returns status and output. The wish for another user counts only
// under root; otherwise the program runs as the current user, and the test has to take away write
// permission on the folder by itself.
test::RunResult run(const std::vector<std::string>& args, const RunAs& as = {}) {
    const bool otherUser = as.otherUser && ::geteuid() == 0;
    test::ChildOptions o;
    // Only the default program is swapped for the copy that others can reach. A path a test set
    // itself is kept, since where the program lies may be what is being tested.
    o.argv = {otherUser && as.program == NUMORA_JOURNAL_EXE ? programForOtherUser() : as.program};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.stdoutFile = as.stdoutPath;
    if (otherUser) o.inChild = test::BecomeNobody;
    return test::Run(std::move(o));
}

// Splits at line feeds only: a carriage return before one stays at the end of the line, and a
// final line feed adds no empty line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The ids of a CSV export, in the order written.
std::vector<std::int64_t> csvIds(const std::string& csv) {
    std::vector<std::int64_t> ids;
    const auto lines = linesOf(csv);
    // Starts at 1 to skip the header and takes the text before the first comma, so
    // "3,2026-12-15..." gives 3. It suits exports whose fields hold no line breaks, because
    // linesOf would cut such a record in two and stoll throws on text that is not a number.
    for (std::size_t i = 1; i < lines.size(); ++i) ids.push_back(std::stoll(lines[i].substr(0, lines[i].find(','))));
    return ids;
}

// A set, because a directory is listed in no fixed order and the result is compared as a whole.
std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Gives each test a fresh journal in its own folder, with a writer already open. The members
// depend on their order: path needs dir, writer needs path, and on the way out the writer closes
// before dir goes.
class JournalProgramTest : public ::testing::Test {
protected:
    // Needs an open writer. Tests that call writer.reset() must make a new one before adding rows
    // again.
    void add(const RowSpec& row) { test::AppendRow(*writer, row); }
    // Puts the journal option ahead of the command, so with({"list"}) becomes --journal PATH list.
    // The arguments are taken by value, so the caller's list stays unchanged.
    std::vector<std::string> with(std::vector<std::string> args) {
        args.insert(args.begin(), {"--journal", path});
        return args;
    }

    test::TempDir dir;
    std::string path = dir.file(kJournalFileName);
    std::unique_ptr<SqliteJournal> writer = std::make_unique<SqliteJournal>(path);
};

TEST_F(JournalProgramTest, HelpAndVersionExitZero) {
    for (const char* help : {"--help", "-h"}) {
        const test::RunResult r = run({help});
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_EQ(r.out, numora::app::msg::AdminUsage) << help;
        EXPECT_EQ(r.err, "") << help;
    }
    const test::RunResult v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("numora-journal ") + NUMORA_PROJECT_VERSION + "\n");
    // Help wins over everything else on the line, even a journal that does not exist.
    EXPECT_EQ(run({"check", "--journal", dir.file("none"), "--help"}).status, 0);
}

TEST_F(JournalProgramTest, AWrongCommandLineExitsTwoAndSaysWhy) {
    // The table mixes both spellings of an option: --number=V1 followed by --number V2 is the same
    // option given twice. The limit must be a whole positive number, so both 0 and 10x are turned
    // down.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, std::string(numora::app::msg::AdminNoCommand)},
        {{"--bogus"}, std::string(numora::app::msg::AdminUnknownOption) + "--bogus"},
        {{"list", "-x"}, std::string(numora::app::msg::AdminUnknownOption) + "-x"},
        {{"frobnicate"}, std::string(numora::app::msg::AdminUnknownCommand) + "frobnicate"},
        {{"find"}, std::string(numora::app::msg::AdminWrongArguments) + "find"},
        {{"find", "V001", "V002"}, std::string(numora::app::msg::AdminWrongArguments) + "find"},
        {{"list", "extra"}, std::string(numora::app::msg::AdminWrongArguments) + "list"},
        {{"check", "--serial", "1A2B3C4D"}, std::string(numora::app::msg::AdminOptionNotHere) + "--serial"},
        {{"list", "--output", "x.csv"}, std::string(numora::app::msg::AdminOptionNotHere) + "--output"},
        {{"list", "--serial"}, std::string(numora::app::msg::AdminOptionNeedsValue) + "--serial"},
        {{"list", "--number=V1", "--number", "V2"}, std::string(numora::app::msg::AdminOptionTwice) + "--number"},
        {{"--version=2"}, std::string(numora::app::msg::AdminOptionTakesNoValue) + "--version"},
        {{"list", "--limit", "0"}, std::string(numora::app::msg::AdminBadLimit) + "0"},
        {{"list", "--limit", "10x"}, std::string(numora::app::msg::AdminBadLimit) + "10x"},
        {{"export", "--from", "yesterday"}, std::string(numora::app::msg::AdminBadTime) + "yesterday"},
        {{"list", "--to", "2026-12-15T09:42+08:00"}, std::string(numora::app::msg::AdminBadTime) + "2026-12-15T09:42+08:00"},
        {{"list", "--outcome", "lost"}, std::string(numora::app::msg::AdminBadOutcome) + "lost"},
        // The first word of commands of two words: what it lacks and those commands' usage.
        {{"station"},
         "station needs a second word: station name\nUsage: numora-journal [--journal PATH] station name NAME"},
        {{"range", "lst", "--server", "service=x"},
         "range needs a second word: range create, range list, range show\n"
         "Usage: numora-journal [--journal PATH] range create NUMBER LENGTH --server CONNINFO [--skip4]\n"
         "       numora-journal [--journal PATH] range list --server CONNINFO\n"
         "       numora-journal [--journal PATH] range show NUMBER LENGTH --server CONNINFO"},
        // A station's name as the station file takes it.
        {{"station", "name", "a b/c"}, std::string(numora::app::msg::AdminStationNameCharacters) + "a b/c"},
        {{"station", "name", "前台 1"}, std::string(numora::app::msg::AdminStationNameCharacters) + "前台 1"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        // The journal option is added here too, so the case with no arguments really runs with
        // --journal PATH alone and still lacks a command.
        const test::RunResult r = run(with(c.args));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // Compared in full: program name, message, the line pointing to the help, and nothing
        // after it. Standard output stays empty, so a script that captures it gets no half result.
        EXPECT_EQ(r.err, "numora-journal: " + c.message + "\n" + std::string(numora::app::msg::AdminTryHelp) + "\n");
    }
}

TEST_F(JournalProgramTest, AJournalThatCannotBeOpenedExitsThreeAndIsLeftAsItWas) {
    // The fixture's own journal plays no part here; each case below builds its file in a folder of
    // its own.
    writer.reset();
    // Changes the file through plain SQLite, not through SqliteJournal, to make states that the
    // journal class would not write. The connection closes on return, before the program is run.
    const auto journalWith = [](const std::string& file, const std::function<void(SQLite::Database&)>& change) {
        SQLite::Database db(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        change(db);
    };
    // The commands that only read say the file cannot be read; "station name", which writes it,
    // says it as the window does.
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        std::string_view message;
        std::string_view whenWriting;
    } cases[] = {
        {"missing", [](const std::string&) {}, msg::JournalMissing, msg::JournalMissing},
        {"not a database", [](const std::string& f) { test::WriteFile(f, std::string(8192, 'x')); },
         msg::JournalDamagedReading, msg::JournalDamaged},
        {"newer schema",
         [&](const std::string& f) {
             { SqliteJournal created(f); }
             // The file is first created as a proper journal and closed, so the version number,
             // one above what this build knows, is the only thing wrong with it.
             journalWith(f, [](SQLite::Database& db) {
                 db.exec("PRAGMA user_version = " + std::to_string(kJournalSchemaVersion + 1));
             });
         },
         msg::JournalNewerReading, msg::JournalNewer},
        {"another program's database",
         [&](const std::string& f) {
             // A table called issuance with a single column must not be enough to pass for a
             // journal.
             journalWith(f, [](SQLite::Database& db) { db.exec("CREATE TABLE issuance (id INTEGER)"); });
         },
         msg::JournalForeignReading, msg::JournalForeign},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir folder;
        const std::string file = folder.file(kJournalFileName);
        c.make(file);
        // The bytes before any command runs, with empty text standing for a missing file. They are
        // compared once after all five commands, so none of them may repair, upgrade or otherwise
        // rewrite the file.
        const auto before = fs::exists(file) ? test::ReadFile(file) : std::string();
        const std::vector<std::vector<std::string>> commands = {
            {"list"}, {"check"}, {"export"}, {"outbox"}, {"station", "name", "desk-2"}};
        for (const auto& words : commands) {
            const std::string command = words.front();
            std::vector<std::string> args = {"--journal", file};
            args.insert(args.end(), words.begin(), words.end());
            const test::RunResult r = run(args);
            EXPECT_EQ(r.status, 3) << command;
            EXPECT_EQ(r.out, "") << command;
            // "station name" is the one command in the list that writes, so it alone is held to
            // the writing message.
            const std::string_view message = command == "station" ? c.whenWriting : c.message;
            // A match at position 0 checks the beginning only: more detail may follow the message,
            // as long as it stays on the same line, which the line count below demands.
            EXPECT_EQ(r.err.rfind("numora-journal: " + msg::Fill(message, {file}), 0), 0u) << r.err;
            if (command != "station") {
                // This phrase says that cards cannot be made, which is beside the point for
                // somebody who only wants to read the journal.
                EXPECT_EQ(r.err.find("不能制卡"), std::string::npos) << r.err;
            }
            EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
        }
        EXPECT_EQ(fs::exists(file) ? test::ReadFile(file) : std::string(), before);
    }
}

TEST_F(JournalProgramTest, CheckFindsDamageThatReadingTheRowsDoesNotMeet) {
    for (int i = 0; i < 300; ++i) add({"1A2B3C4D", "V" + std::to_string(1000 + i), Outcome::Issued});
    // The damage is aimed at the root page of an index, not at the table, so the rows themselves
    // stay readable.
    const int rootPage = writer->database().execAndGet("SELECT rootpage FROM sqlite_schema WHERE name = 'issuance_at'").getInt();
    const int pageSize = writer->database().execAndGet("PRAGMA page_size").getInt();
    // Moves everything from the write-ahead log into the main file and empties the log. Otherwise
    // a copy of the page in the log could hide the damage done to the main file.
    writer->database().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    writer.reset();
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // SQLite numbers pages from 1, so page n begins at (n - 1) * pageSize: with pages of 4096
        // bytes, page 3 begins at byte 8192.
        f.seekp(static_cast<std::streamoff>(rootPage - 1) * pageSize);
        const std::string garbage(static_cast<std::size_t>(pageSize), '\x5a');
        f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        // Flushed and asserted, so that a failed write stops the test here and does not leave an
        // undamaged file for the checks below.
        ASSERT_TRUE(f.flush());
    }
    // Listing one row succeeds because it does not run into the broken index. This is the contrast
    // that gives the check command its purpose: the same file makes it exit with 3.
    const test::RunResult list = run(with({"list", "--limit", "1"}));
    EXPECT_EQ(list.status, 0) << list.err;
    const test::RunResult check = run(with({"check"}));
    EXPECT_EQ(check.status, 3);
    EXPECT_EQ(check.err, "numora-journal: " + msg::Fill(msg::JournalDamagedReading, {path}) + "\n");
}

TEST_F(JournalProgramTest, CommandsPrintTheJournalAndExitWithTheirStatus) {
    // Ids follow the order of adding, 1 to 3. The second row's write was refused, so its card
    // never got V002; the notes hold a comma, quotes and a line break to try both output formats.
    add({"1A2B3C4D", "V001", Outcome::Issued, "2026-12-15T09:00:00.000Z"});
    add({"55667788", "V002", Outcome::WriteRefused, "2026-12-15T09:01:00.000Z", "北站", "status 6A 82, \"refused\""});
    add({"99AABBCC", "V002", Outcome::Issued, "2026-12-15T09:02:00.000Z", "北站", "two\r\nlines"});

    const test::RunResult list = run(with({"list"}));
    EXPECT_EQ(list.status, 0);
    const auto lines = linesOf(list.out);
    // One header and three rows, newest first. The line break in the newest note is shown as an
    // escape; written raw it would make a fifth line.
    ASSERT_EQ(lines.size(), 4u) << list.out;
    EXPECT_EQ(lines[0].rfind("ID  AT                        STATION", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("3   2026-12-15T09:02:00.000Z  北站", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("two\\r\\nlines"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[3].rfind("1   2026-12-15T09:00:00.000Z  station-1", 0), 0u) << lines[3];

    const test::RunResult found = run(with({"find", "V002"}));
    EXPECT_EQ(found.status, 0);
    // Two rows name V002, but only 99AABBCC counts as holding it, since the write to 55667788 was
    // refused.
    EXPECT_EQ(linesOf(found.out).at(0), "Number V002: cards that hold it or may hold it: 1");
    EXPECT_EQ(linesOf(found.out).at(2).rfind("  99AABBCC  issued", 0), 0u) << found.out;
    // A serial may be typed in small letters; the answer shows it in capitals.
    const test::RunResult card = run(with({"find", "1a2b3c4d"}));
    EXPECT_EQ(card.status, 0);
    EXPECT_EQ(linesOf(card.out).at(0), "Card 1A2B3C4D: numbers it has had or may have had: 1, current: V001");
    // The card is known to the journal, so the status is 0 even though it has had no number.
    // Status 1 is kept for a search that finds no row at all, as with V999 below.
    const test::RunResult refused = run(with({"find", "55667788"}));
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(linesOf(refused.out).at(0),
              "Card 55667788: numbers it has had or may have had: 0");
    const test::RunResult none = run(with({"find", "V999"}));
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "numora-journal: " + std::string(numora::app::msg::AdminNothingFound) + "V999\n");

    // Each row with who appended it (this process's login) and its card's current state.
    const std::string who = getpwuid(geteuid())->pw_name;
    // The expected export of both V002 rows, id 3 before id 2. Unlike the list, CSV keeps the
    // note's real line break inside quotes. The card state is blank for the refused card and in
    // use for the issued one.
    const std::string csv =
        "id,at,station,batch,serial,number,sector,block,outcome,note,reason,linked_number,who,holder,key_version,card_state\r\n"
        "3,2026-12-15T09:02:00.000Z,北站,2026-12-15T08:00:00.000Z,99AABBCC,V002,1,0,issued,\"two\r\nlines\",,," + who +
        ",,0,in use\r\n"
        "2,2026-12-15T09:01:00.000Z,北站,2026-12-15T08:00:00.000Z,55667788,V002,1,0,write refused,"
        "\"status 6A 82, \"\"refused\"\"\",,," + who + ",,0,blank\r\n";
    const test::RunResult exported = run(with({"export", "--number", "V002"}));
    EXPECT_EQ(exported.status, 0);
    EXPECT_EQ(exported.out, csv);
    const std::string file = dir.file("out.csv");
    // The same two rows chosen by time. Both bounds take in a row stamped exactly on them:
    // 09:01:00.000 and 09:02:00.000 are exported, 09:00:00.000 is not, so the file must equal the
    // export by number.
    const test::RunResult toFile = run(with({"export", "--output", file, "--to", "2026-12-15T09:02", "--from=2026-12-15T09:01"}));
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(test::ReadFile(file), csv);

    // A refused write is a settled outcome, so it does not count as a problem and the check exits
    // with 0.
    const test::RunResult clean = run(with({"check"}));
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(linesOf(clean.out).back(), numora::app::msg::AdminCheckClean);

    // The tick never writes this: V001 on a second card.
    add({"CAFEF00D", "V001", Outcome::Issued, "2026-12-15T09:03:00.000Z"});
    // Problems found give status 1 with the report on standard output, which sets them apart from
    // a journal that cannot be read, status 3.
    const test::RunResult problems = run(with({"check"}));
    EXPECT_EQ(problems.status, 1);
    const auto checkLines = linesOf(problems.out);
    // The count is of numbers, not cards: V001 alone is affected, though both of its cards are
    // listed below.
    EXPECT_EQ(checkLines.at(0), std::string(numora::app::msg::AdminOnSeveralCards) + "1");
    EXPECT_EQ(checkLines.at(2).rfind("  V001    1A2B3C4D  issued", 0), 0u) << problems.out;
    EXPECT_EQ(checkLines.at(3).rfind("  V001    CAFEF00D  issued", 0), 0u) << problems.out;
    EXPECT_EQ(checkLines.back(), numora::app::msg::AdminCheckProblems);

    // The journal is never the export's target; an output that cannot be written is status 4.
    const auto before = test::ReadFile(path);
    // Refused as a wrong command line, status 2. The -wal file is covered as well, because it
    // belongs to the journal and can hold committed rows.
    EXPECT_EQ(run(with({"export", "--output", path})).status, 2);
    EXPECT_EQ(run(with({"export", "--output", path + "-wal"})).status, 2);
    EXPECT_EQ(test::ReadFile(path), before);
    // On Linux each write to /dev/full fails as if the disk were full. Buffered output may meet
    // that only when flushed, so the program has to check its output before it exits with success.
    const test::RunResult full = run(with({"list"}), {.stdoutPath = "/dev/full"});
    EXPECT_EQ(full.status, 4);
    EXPECT_EQ(full.err, "numora-journal: " + std::string(numora::app::msg::AdminOutputFailed) + std::string(numora::app::msg::AdminStandardOutput) + "\n");
    const test::RunResult noFolder = run(with({"export", "--output", dir.file("no/such/folder.csv")}));
    EXPECT_EQ(noFolder.status, 4);
}

TEST_F(JournalProgramTest, WithoutJournalOptionTheJournalBesideTheProgramIsRead) {
    add({"1A2B3C4D", "V001", Outcome::Issued});
    // Closed before the copy below, so that no connection is still writing to the file.
    writer.reset();
    test::TempDir installed;
    const std::string program = installed.file("numora-journal");
    // The program is copied to a folder without a journal, so the first run shows from its message
    // which path it looks for by default.
    fs::copy_file(NUMORA_JOURNAL_EXE, program);
    const test::RunResult missing = run({"list"}, {.program = program});
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.err, "numora-journal: " + msg::Fill(msg::JournalMissing, {installed.file(kJournalFileName)}) + "\n");
    // Only the main file is copied, not the -wal beside it. The find succeeds because the row was
    // already in the main file once the writer had closed.
    fs::copy_file(path, installed.file(kJournalFileName));
    const test::RunResult r = run({"find", "V001"}, {.program = program});
    EXPECT_EQ(r.status, 0) << r.err;
}

// While a batch holds the journal open, in the middle of a write transaction, the program reads
// what is committed and nothing else; as the batch's own user and as a user who may not write
// in the folder (who needs the -wal and -shm files the journal keeps beside it).
TEST_F(JournalProgramTest, ReadsCommittedRowsWhileABatchHoldsAWriteTransaction) {
    add({"1A2B3C4D", "V001", Outcome::Reserved});
    add({"1A2B3C4D", "V001", Outcome::Issued});
    writer.reset();  // no batch running: the reader cannot rely on the writer's files being there
    // SQLite normally deletes the -wal and -shm files when the last connection closes. Here they
    // must outlast it, since a reader without write permission on the folder could not create them
    // again.
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{kJournalFileName, std::string(kJournalFileName) + "-wal",
                                                          std::string(kJournalFileName) + "-shm",
                                                          std::string(kJournalFileName) + "-writers"}));
    ::chmod(dir.path().c_str(), ::geteuid() == 0 ? 0755 : 0555);
    // The files become readable by all and writable by their owner. Under root, a folder mode of
    // 0755 is enough to keep "nobody" from creating files; without root there is no second user,
    // so 0555 takes that right from the current one.
    for (const auto& f : filesIn(dir.path())) ::chmod(dir.file(f).c_str(), 0644);

    // The rows pile up over the two rounds: the first starts from ids 2, 1 and the second from 4,
    // 3, 2, 1. Expected ids are therefore worked out from what the idle export shows.
    for (const bool otherUser : {false, true}) {
        SCOPED_TRACE(otherUser ? "a user who cannot write the folder" : "the batch's user");
        const RunAs as{.otherUser = otherUser};
        const test::RunResult idle = run(with({"export"}), as);
        ASSERT_EQ(idle.status, 0) << idle.err;
        const auto committed = csvIds(idle.out);
        ASSERT_FALSE(committed.empty());

        writer = std::make_unique<SqliteJournal>(path);
        // Committed on its own, before the transaction begins, so readers must see this row while
        // the one added after BEGIN stays hidden.
        add({"55667788", "V002", Outcome::Reserved});
        // IMMEDIATE takes the write lock at once instead of at the first write, so the lock is
        // surely held during the reads below.
        writer->database().exec("BEGIN IMMEDIATE");
        add({"55667788", "V002", Outcome::Issued});
        const test::RunResult during = run(with({"export"}), as);
        EXPECT_EQ(during.status, 0) << during.err;
        std::vector<std::int64_t> expected = committed;
        // Exports run newest first, so the new id goes to the front: after 2, 1 the reader must
        // see 3, 2, 1 and not yet 4.
        expected.insert(expected.begin(), committed.front() + 1);
        EXPECT_EQ(csvIds(during.out), expected);
        EXPECT_EQ(run(with({"check"}), as).status, 1) << "V002 is reserved and not yet settled";

        writer->database().exec("COMMIT");
        const test::RunResult after = run(with({"export"}), as);
        EXPECT_EQ(after.status, 0) << after.err;
        // Still counted from the ids at the start of the round, hence + 2: the reservation was + 1
        // and the row just committed follows it.
        expected.insert(expected.begin(), committed.front() + 2);
        EXPECT_EQ(csvIds(after.out), expected);
        EXPECT_EQ(run(with({"check"}), as).status, 0);
        // Closes the journal so that the next round's idle export again runs with no writer.
        writer.reset();
    }
    ::chmod(dir.path().c_str(), 0700);
}

// Another process appends rows as fast as it can while the program reads, again and again, as a
// user who may not write in the folder: every read succeeds and sees a whole snapshot, rows
// 1..n with none missing, and no read sees fewer rows than the one before.
TEST_F(JournalProgramTest, ReadsAConsistentSnapshotWhileAnotherProcessAppends) {
    // One row from the start, so even a read that comes before the appender's first commit has
    // something to show.
    add({"00000000", "V000", Outcome::Issued});
    writer.reset();
    ::chmod(dir.path().c_str(), ::geteuid() == 0 ? 0755 : 0555);
    for (const auto& f : filesIn(dir.path())) ::chmod(dir.file(f).c_str(), 0644);

    constexpr int kRows = 400;
    test::ChildOptions appender;
    // Runs in the child process and opens a journal of its own, because an SQLite connection must
    // not be carried into another process. The fixture's writer was closed above for the same
    // reason. Exceptions become exit status 1, which the parent checks at the end.
    appender.function = [&] {
        try {
            SqliteJournal journal(path);
            for (int i = 1; i <= kRows; ++i)
                test::AppendRow(journal, {"1A2B3C4D", "V" + std::to_string(i), i % 2 ? Outcome::Reserved : Outcome::Issued});
        } catch (...) {
            return 1;
        }
        return 0;
    };
    test::ChildProcess batch(std::move(appender));
    std::size_t reads = 0, seen = 0;
    // Ends after at least three reads and once the batch is over. The batch is asked before each
    // read, so the last read starts after it has ended and must see every row.
    for (bool batchDone = false; !batchDone || reads < 3;) {
        batchDone = batchDone || batch.exitCode();
        const test::RunResult r = run(with({"export"}), {.otherUser = true});
        ++reads;
        ASSERT_EQ(r.status, 0) << r.err;
        const auto ids = csvIds(r.out);
        ASSERT_FALSE(ids.empty());
        // Newest first and without gaps, position i holds size - i: three rows must read 3, 2, 1.
        // A missing or repeated row breaks the match at once.
        for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<std::int64_t>(ids.size() - i));
        // Equal counts are fine, since no commit need fall between two reads; a smaller count
        // would mean the reader had gone back to an older state.
        EXPECT_GE(ids.size(), seen);
        seen = ids.size();
    }
    EXPECT_EQ(batch.wait(), 0);
    // The 400 appended rows and the one added before the batch started: 401.
    EXPECT_EQ(seen, static_cast<std::size_t>(kRows + 1));
    ::chmod(dir.path().c_str(), 0700);
}

// A reader that may not write the log index (-shm) meets a writer halfway through updating it
// now and then while the writer commits quickly (rows without a flush): it waits, as for a lock,
// and every read succeeds.
TEST_F(JournalProgramTest, AReaderWhoMayNotWriteTheLogIndexWaitsOutTheWritersCommits) {
    // Without root the reader would be the files' owner and could write the log index, so the case
    // under test would not arise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as a second user";
    writer.reset();
    ::chmod(dir.path().c_str(), 0755);
    for (const auto& f : filesIn(dir.path())) ::chmod(dir.file(f).c_str(), 0644);

    // A marker file through which the appender tells the reader, a separate process, that it has
    // finished.
    const std::string appended = dir.file("appended");
    test::ChildOptions appender;
    appender.function = [&] {
        try {
            SqliteJournal journal(path);
            // Many small commits in a row, so that reads often fall into the short moments when
            // the log index is being changed.
            for (int i = 1; i <= 20000; ++i) test::AppendRow(journal, {"1A2B3C4D", "V" + std::to_string(i), Outcome::Issued});
        } catch (...) {
            return 1;
        }
        // Created after the last row and after the journal has closed at the end of the try block,
        // so the reader keeps reading through the whole run.
        std::ofstream{appended};
        return 0;
    };
    test::ChildProcess batch(std::move(appender));
    // The reader is a separate process, so its failures do not reach this test by themselves. Its
    // error text goes to this file and is shown if its exit status is not 0.
    const std::string errors = dir.file("reader-errors");
    test::ChildOptions reader;
    reader.stderrFile = errors;
    reader.inChild = test::BecomeNobody;
    reader.function = [&] {
        for (int i = 0; !fs::exists(appended); ++i) {
            try {
                // A new connection for each read, so opening the journal is tried against the busy
                // writer as well as the query. Using the classes directly avoids starting the
                // program each time and fits in more reads.
                SqliteJournal journal(path, SqliteJournal::Mode::ReadOnly);
                JournalReport(journal).List({.limit = 1});
            } catch (const std::exception& e) {
                std::fprintf(stderr, "read %d: %s\n", i, e.what());
                return 1;
            }
        }
        return 0;
    };
    EXPECT_EQ(test::ChildProcess(std::move(reader)).wait(), 0) << test::ReadFile(errors);
    EXPECT_EQ(batch.wait(), 0);
    ::chmod(dir.path().c_str(), 0700);
}

}  // namespace

// The door reader's sheet from the station's files beside the journal: the layout of the
// card-system file, the settings' sector and block; key A only into an owner-only file.
TEST_F(JournalProgramTest, ReaderSheetPrintsTheLayoutAndKeyAOnlyIntoAnOwnerOnlyFile) {
    // Sector, block and key come from this settings file, the number's encoding from the one
    // written next. Both lie beside the journal, where the command looks for them.
    test::WriteFile(dir.file("sysset.ini"), "[softinfo]\nkahao=V0000001\nkhlong=8\nsnr=3\nblockh=2\nkey=A0A1A2A3A4A5\n");
    test::WriteFile(dir.file("cardsystem.ini"),
                    "; TEST VALUES ONLY\n[keyb]\nmasks=12 34 56 78\npairing=15 26 37 48\n"
                    "[number]\nencoding=binary\nwidth=4\noffset=2\nbyte_order=little\n");
    const auto sheet = run(with({"reader-sheet"}));
    ASSERT_EQ(sheet.status, 0) << sheet.err;
    // The block is given within its sector and counted over the card: with four blocks to a
    // sector, sector 3 block 2 is 3 * 4 + 2 = 14.
    EXPECT_EQ(linesOf(sheet.out), (std::vector<std::string>{"sector: 3", "block: 2 (block 14 of the card)", "offset: 2",
                                                            "width: 4", "encoding: binary", "byte order: little",
                                                            "prefix: V (not on the card)", "MAD application id: none"}));
    EXPECT_EQ(sheet.out.find("A0A1A2A3A4A5"), std::string::npos);

    // Asking for the key without an output file is a wrong command line, status 2, and the key
    // must not have been printed before the refusal.
    const auto toTerminal = run(with({"reader-sheet", "--with-key"}));
    EXPECT_EQ(toTerminal.status, 2);
    EXPECT_EQ(toTerminal.out.find("A0A1A2A3A4A5"), std::string::npos);
    EXPECT_NE(toTerminal.err.find(app::msg::AdminSheetKeyNeedsOutput), std::string::npos);

    const std::string file = dir.file("sheet.txt");
    // The target exists already and is open to all. A mode given when opening a file applies only
    // to a newly created one, so the program must also tighten the permissions of a file it
    // replaces.
    test::WriteFile(file, "an older file, readable by everyone");
    ::chmod(file.c_str(), 0644);
    const auto secret = run(with({"reader-sheet", "--with-key", "--output", file}));
    ASSERT_EQ(secret.status, 0) << secret.err;
    EXPECT_TRUE(secret.out.empty());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto lines = linesOf(test::ReadFile(file));
    ASSERT_GE(lines.size(), 2u);
    // The warning has to come first, so whoever opens the file meets it before the key, which
    // stands on the last line.
    EXPECT_EQ(lines.front(), app::msg::AdminSheetSecret);
    EXPECT_EQ(lines.back(), "key A: A0A1A2A3A4A5");

    // The same settings, but without the [number] section: the number is then laid out as text,
    // eight characters wide like V0000001, and byte order and prefix have no meaning and show a
    // dash.
    test::WriteFile(dir.file("cardsystem.ini"), "; TEST VALUES ONLY\n[keyb]\nmasks=12 34 56 78\npairing=15 26 37 48\n");
    const auto text = run(with({"reader-sheet"}));
    EXPECT_NE(text.out.find("width: 8 (the number's characters)\nencoding: text\nbyte order: -\nprefix: -\n"), std::string::npos)
        << text.out;
}
