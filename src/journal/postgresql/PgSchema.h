#pragma once
// The journal schema on the shared server: its versioned creation and upgrade, and the check
// every connection makes before it reads or writes. See PgSchema.cpp for the tables and roles.

#include <vector>

#include "journal/JournalRules.h"
#include "journal/postgresql/PgConnection.h"

namespace numora::journal::pg {

// The schema version this program reads and writes.
inline constexpr int kSchemaVersion = 11;

// The version of the schema in the connected database; 0 when it has none.
int SchemaVersionOf(Connection& connection);

// Creates the schema, or upgrades an older one, to kSchemaVersion in one transaction (creating
// the group roles numora_station, numora_admin, numora_range_creator and numora_office where the cluster lacks
// them). Returns the version found before. Throws SchemaMismatch for a newer schema, PgError
// when the connected login may not create it.
// `target`: an older version to stop at (for upgrade tests, which need a database as an earlier
// program left it).
int UpgradeSchema(Connection& connection, int target = kSchemaVersion);

// Throws SchemaMismatch unless the database's schema is exactly kSchemaVersion.
void RequireCurrentSchema(Connection& connection);

// UTC, ISO 8601 with milliseconds, of a timestamptz expression: the journal's time format.
#define NUMORA_PG_ISO_UTC(column) "to_char(" column " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"

// The journal's columns in the order JournalEntryAt reads them.
#define NUMORA_PG_JOURNAL_COLUMNS \
    "id, " NUMORA_PG_ISO_UTC("at") ", station, batch, serial, number, sector, block, outcome, note, reason, " \
    "linked_number, login AS who, holder, key_version"

// Row `row` of a result selected with NUMORA_PG_JOURNAL_COLUMNS. Throws JournalError for an
// outcome this program does not know.
JournalEntry JournalEntryAt(const Result& rows, int row);
// Every row of such a result.
std::vector<JournalEntry> JournalEntriesOf(const Result& rows);

// The journal table as the journal contract's rules read it.
inline JournalTable ServerJournalTable() { return {"numora.journal", NUMORA_PG_JOURNAL_COLUMNS, "strpos"}; }

}  // namespace numora::journal::pg
