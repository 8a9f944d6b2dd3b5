#pragma once
// The journal a station's batch writes to, as its station file says: the SQLite file of one
// station on its own, or the shared server of several stations.

#include <memory>
#include <string>

#include "issuing/Journal.h"
#include "issuing/StationSettings.h"

namespace numora::issuing {

// Opens it; `sqlitePath` is the SQLite journal's file. Throws JournalError with a message for
// the operator. (A shared journal connects at its first call; under replication=required the
// server is asked, when the batch opens, whether its commits wait for a standby. Its code is the
// program's module for the shared journal, loaded at the first call that needs it:
// reader/Modules.h.)
std::unique_ptr<Journal> OpenStationJournal(const StationSettings& station, const std::string& sqlitePath);

}  // namespace numora::issuing
