#include "issuing/StationJournal.h"

#include "issuing/PgJournal.h"
#include "issuing/SqliteJournal.h"

namespace numora::issuing {

std::unique_ptr<Journal> OpenStationJournal(const StationSettings& station, const std::string& sqlitePath) {
    if (station.backend == StationSettings::Backend::Sqlite) return std::make_unique<SqliteJournal>(sqlitePath);
    PgJournalOptions options;
    options.conninfo = station.connection;
    options.station = station.station;
    options.mayCreateRanges = station.createRanges;
    return std::make_unique<PgJournal>(std::move(options));
}

}  // namespace numora::issuing
