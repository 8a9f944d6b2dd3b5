// The SQLite journal as a module of the window program (base/Modules.h): SQLite is loaded when
// the station's journal or record is first opened, not at start-up. SqliteJournalFromModule.cpp
// reaches it through these entries.

#include "journal/StationJournal.h"
#include "journal/StationRecord.h"

extern "C" __attribute__((visibility("default"))) numora::journal::Journal* numora_open_sqlite_journal(
    const std::string* path) {
    return numora::journal::OpenSqliteJournal(*path).release();
}

extern "C" __attribute__((visibility("default"))) numora::journal::StationRecord* numora_open_sqlite_record(
    const std::string* path) {
    return numora::journal::OpenSqliteRecord(*path).release();
}
