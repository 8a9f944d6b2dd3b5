#pragma once
// The journal a station's batch writes to, as its station file says: the SQLite file of one
// station on its own, or the shared server of several stations.

#include <memory>
#include <string>
#include <string_view>

#include "config/StationFiles.h"
#include "config/StationSettings.h"
#include "journal/Journal.h"

namespace numora::journal {

// Opens it; `sqlitePath` is the SQLite journal's file. Throws JournalError with a message for
// the operator. (A shared journal connects at its first call; under replication=required the
// server is asked, when the batch opens, whether its commits wait for a standby. Its code is the
// program's module for the shared journal, loaded at the first call that needs it:
// base/Modules.h.)
std::unique_ptr<Journal> OpenStationJournal(const config::StationSettings& station, const std::string& sqlitePath);

// The SQLite journal at `path`, opened for a batch. Defined twice, and a program links one of
// the two: SqliteRecord.cpp (the SQLite journal linked in: the tools and the tests) or
// SqliteJournalFromModule.cpp (the window program: its module, loaded when a journal is first
// opened, so that SQLite is not loaded at start-up). Throws JournalError.
std::unique_ptr<Journal> OpenSqliteJournal(const std::string& path);

// Entry `name` of the journal module `file` (base/Modules.h). Throws JournalError with
// `missing` and the loader's own words when it cannot be had.
void* JournalModuleEntry(std::string_view file, const char* name, std::string_view missing);

}  // namespace numora::journal
