// The shared journal on PostgreSQL as a module of the program (reader/Modules.h): libpq and
// the libraries it brings are loaded only by a station whose station file names a server.
// OpenStationJournal and OpenStationRecord (StationJournal.cpp) reach it through these entries.

#include "issuing/Messages.h"
#include "issuing/PgConnection.h"
#include "issuing/PgJournal.h"
#include "issuing/PgReplication.h"
#include "issuing/StationRecord.h"
#include "issuing/StationSettings.h"

namespace numora::issuing {
namespace {

// replication=required: before the batch's first number, the server must show that its commits
// wait for a standby; a server that cannot be asked starts no batch either.
void requireSynchronousReplication(const std::string& conninfo) {
    try {
        pg::Connection connection(conninfo);
        connection.open();
        RequireSynchronousReplication(connection);
    } catch (const ReplicationRefused&) {
        throw;
    } catch (const JournalError& e) {
        throw JournalError(std::string(msg::SharedServerUnusable) + "(" + e.what() + ")");
    }
}

}  // namespace
}  // namespace numora::issuing

extern "C" __attribute__((visibility("default"))) numora::issuing::Journal* numora_open_shared_journal(
    const numora::issuing::StationSettings* station) {
    using namespace numora::issuing;
    if (station->replicationRequired) requireSynchronousReplication(station->connection);
    PgJournalOptions options;
    options.conninfo = station->connection;
    options.station = station->station;
    options.mayCreateRanges = station->createRanges;
    return new PgJournal(std::move(options));
}

extern "C" __attribute__((visibility("default"))) numora::issuing::StationRecord* numora_open_shared_record(
    const numora::issuing::StationSettings* station) {
    return numora::issuing::OpenServerRecord(*station).release();
}
