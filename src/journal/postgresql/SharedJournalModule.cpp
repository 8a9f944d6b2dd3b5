// The shared journal on PostgreSQL as a module of the program (base/Modules.h): libpq and
// the libraries it brings are loaded only by a station whose station file names a server.
// OpenStationJournal and OpenStationRecord (StationJournal.cpp) reach it through these entries.

#include "config/StationSettings.h"
#include "journal/StationRecord.h"
#include "journal/postgresql/PgJournal.h"

extern "C" __attribute__((visibility("default"))) numora::journal::Journal* numora_open_shared_journal(
    const numora::config::StationSettings* station) {
    using namespace numora::journal::pg;
    PgJournalOptions options;
    options.conninfo = station->connection;
    options.station = station->station;
    options.mayCreateRanges = station->createRanges;
    options.replicationRequired = station->replicationRequired;
    return new PgJournal(std::move(options));
}

extern "C" __attribute__((visibility("default"))) numora::journal::StationRecord* numora_open_shared_record(
    const numora::config::StationSettings* station) {
    return numora::journal::pg::OpenServerRecord(*station).release();
}
