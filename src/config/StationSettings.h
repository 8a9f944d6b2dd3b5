#pragma once
// The station file "station.ini" beside sysset.ini, written by the administrator: where this
// station's issuance journal lives and the station's name in it. A missing file means one
// station on its own: the SQLite journal beside the settings file, named after the host.
//
//   [journal]
//   backend=sqlite              ; sqlite (default) or postgresql
//   connection=service=numora   ; postgresql: a libpq connection string or service name; never
//                               ; a password (use ~/.pgpass, PGPASSFILE or a private service file)
//   station=desk-1              ; default: the host name (letters, Chinese too, digits, - _ .: IsStationName)
//   create_ranges=0             ; 1: the station may create a number range the server lacks
//   replication=none            ; required: batch start refuses a server whose commits do not
//                               ; wait for a synchronous standby (postgresql only)

#include <string>
#include <string_view>

#include "base/Text.h"

namespace numora::config {

inline constexpr const char* kStationFileName = "station.ini";

struct StationSettings {
    enum class Backend { Sqlite, Postgresql };
    Backend backend = Backend::Sqlite;
    std::string connection;
    std::string station;
    bool createRanges = false;
    // replication=required: the server must commit synchronously to a standby (PgReplication.h).
    bool replicationRequired = false;
    // Why the file cannot be used, for the message line; empty when it can. A station with a
    // problem starts no batch.
    base::Sentence problem;
};

// A station's name as station= and numora-journal's "station name" take it: ASCII letters,
// digits, "-", "_" and ".", at least one.
bool IsStationName(std::string_view name);

// Reads the station file; never throws. `hostName` is the default station name.
StationSettings LoadStationSettings(const std::string& path, const std::string& hostName);

}  // namespace numora::config
