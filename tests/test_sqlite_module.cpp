// The window program's way to the SQLite journal: its module (numora-sqlite.so), loaded when a
// journal is first opened. This test program links that way, not the journal itself, and lies
// beside the modules as the window program does.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "journal/Journal.h"
#include "journal/StationJournal.h"
#include "journal/StationRecord.h"
#include "support/TempDir.h"

namespace {

using numora::config::kJournalFileName;
using numora::journal::Journal;
using numora::journal::JournalEntry;
using numora::journal::JournalError;
using numora::journal::OpenSqliteJournal;
using numora::journal::OpenSqliteRecord;
using numora::journal::Outcome;
using numora::journal::StationRecord;

TEST(SqliteJournalModule, TheJournalAndTheRecordComeFromTheModule) {
    const numora::test::TempDir dir("numora-sqlite-module");
    const std::string path = dir.file(kJournalFileName);

    EXPECT_EQ(::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr) << "SQLite before the first journal";
    {
        const std::unique_ptr<Journal> journal = OpenSqliteJournal(path);
        JournalEntry e;
        e.station = "desk";
        e.batch = "b1";
        e.serial = "5A000001";
        e.number = "V0001";
        e.outcome = Outcome::Reserved;
        journal->Append(e);
        e.outcome = Outcome::Issued;
        journal->Append(e);
        EXPECT_FALSE(journal->HolderOf("V0001", "5A000001"));
        ASSERT_TRUE(journal->HolderOf("V0001", "5A000002"));
    }
    EXPECT_NE(::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr);

    const std::unique_ptr<StationRecord> record = OpenSqliteRecord(path);
    const auto rows = record->Rows("", 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.front().outcome, Outcome::Issued);
    EXPECT_EQ(rows.front().number, "V0001");

    // A journal the module refuses: its error reaches the program as the journal's own.
    std::filesystem::create_directory(dir.file("not-a-file.sqlite3"));
    EXPECT_THROW(OpenSqliteJournal(dir.file("not-a-file.sqlite3")), JournalError);
}

}  // namespace
