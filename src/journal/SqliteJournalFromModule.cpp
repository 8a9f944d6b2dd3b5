// OpenSqliteJournal and OpenSqliteRecord of the window program: through the SQLite journal's
// module (SqliteJournalModule.cpp), loaded at the first call.

#include "base/Modules.h"
#include "journal/JournalMessages.h"
#include "journal/StationJournal.h"
#include "journal/StationRecord.h"

namespace numora::journal {

std::unique_ptr<Journal> OpenSqliteJournal(const std::string& path) {
    using Open = Journal* (*)(const std::string*);
    const auto open = reinterpret_cast<Open>(JournalModuleEntry(
        base::kSqliteJournalModuleFile, "numora_open_sqlite_journal", msg::SqliteJournalModuleMissing));
    return std::unique_ptr<Journal>(open(&path));
}

std::unique_ptr<StationRecord> OpenSqliteRecord(const std::string& path) {
    using Open = StationRecord* (*)(const std::string*);
    const auto open = reinterpret_cast<Open>(JournalModuleEntry(
        base::kSqliteJournalModuleFile, "numora_open_sqlite_record", msg::SqliteJournalModuleMissing));
    return std::unique_ptr<StationRecord>(open(&path));
}

}  // namespace numora::journal
