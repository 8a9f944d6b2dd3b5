// The SQLite journal as a station's journal and record, linked into the program that uses them
// (the tools and the tests; the window program reaches them through the SQLite journal's module,
// SqliteJournalFromModule.cpp).

#include <filesystem>

#include "journal/JournalReport.h"
#include "journal/SqliteJournal.h"
#include "journal/StationJournal.h"
#include "journal/StationRecord.h"

namespace numora::journal {
namespace {

// Every row of the journal (it is one station's), opened for each question, so that each sees
// the rows a running batch appended meanwhile.
class SqliteRecord : public StationRecord {
public:
    explicit SqliteRecord(std::string path) : StationRecord(""), path_(std::move(path)) {}

private:
    void Ask(const std::function<void(const JournalRules&)>& question) override {
        std::error_code ec;
        if (!std::filesystem::exists(path_, ec)) return;  // no batch has made it yet: no rows
        SqliteJournal journal(path_, SqliteJournal::Mode::ReadOnly);
        JournalReport(journal).Read(question);
    }

    std::string path_;
};

}  // namespace

std::unique_ptr<Journal> OpenSqliteJournal(const std::string& path) { return std::make_unique<SqliteJournal>(path); }

std::unique_ptr<StationRecord> OpenSqliteRecord(const std::string& path) { return std::make_unique<SqliteRecord>(path); }

}  // namespace numora::journal
