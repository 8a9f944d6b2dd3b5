#include "issuing/StationJournal.h"

#include "issuing/Messages.h"
#include "issuing/PgConnection.h"
#include "issuing/PgJournal.h"
#include "issuing/PgReplication.h"
#include "issuing/SqliteJournal.h"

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

std::unique_ptr<Journal> OpenStationJournal(const StationSettings& station, const std::string& sqlitePath) {
    if (station.backend == StationSettings::Backend::Sqlite) return std::make_unique<SqliteJournal>(sqlitePath);
    if (station.replicationRequired) requireSynchronousReplication(station.connection);
    PgJournalOptions options;
    options.conninfo = station.connection;
    options.station = station.station;
    options.mayCreateRanges = station.createRanges;
    return std::make_unique<PgJournal>(std::move(options));
}

}  // namespace numora::issuing
