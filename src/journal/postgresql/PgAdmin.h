#pragma once
// The administrator's side of the shared journal server: the versioned schema and the number
// ranges. Qt-free; links libpq (target numora_journal_pg). Every value is a bound parameter;
// table, role and schema names are fixed in the code.
//
// Schema (schema "numora", version 7):
//   schema_version(version)                      one row; the version of the tables below
//   ranges(id, prefix, length, skip4, next_value, created_at, created_by)
//                                                UNIQUE (prefix, length); prefix never ends in a
//                                                digit; 1 <= length <= 16
//   journal(id, request_id, at, station, batch, serial, number, sector, block, outcome, note, login,
//           reason, linked_number)               append-only; request_id UNIQUE; reason and
//                                                linked_number (version 6) for the card's life
//                                                after issue
//   allocations(id, request_id, range_id, number, station, batch, serial, sector, block,
//               allocated_at, login)             append-only; number UNIQUE, request_id UNIQUE
//   stations(station, login, claimed_at)         the login each station name belongs to: the
//                                                first that wrote a row under it. The server sets
//                                                every row's login (session_user) and refuses a
//                                                row whose station belongs to another login.
//   settled(station, through)                    (version 4) every number the station left
//                                                unsettled in rows up to id `through` is set aside
//   allocate(request_id, prefix, length, ...)   one allocation in one statement (version 5):
//                                                lock the range row, insert the allocation and
//                                                its "reserved" row, move the range on
//   allocate_replacement(..., old_number, reason, note)
//                                                (version 6) allocate as above and append the old
//                                                card's "blocked" and "replaced" rows with it
//   journal.holder, journal.key_version          (version 7) a reserved row's holder, the key
//                                                version its card was keyed with
//   holders(version, id, name, department, number, ord, imported_at, who)
//                                                (version 7) the roster, one row per holder
//                                                version, append-only; holder_names(suffix,
//                                                version) the names' suffixes for the desk
//   holder_grams(gram, ord, version)             (version 8) the names' parts of up to three
//                                                characters in the roster's order for the desk
// Group roles (NOLOGIN; logins are made members):
//   numora_station        read everything; allocate (numora.allocate, with the station's own
//                         rights: UPDATE ranges.next_value under a row lock),
//                         INSERT journal rows and allocations; never UPDATE or DELETE them;
//                         INSERT and UPDATE settled
//   numora_range_creator  also INSERT ranges (stations allowed to create ranges from their number)
//   numora_admin          read everything; INSERT ranges, UPDATE ranges.next_value, hand a
//                         station name to another login (UPDATE stations.login)
//   numora_office         (version 6) a station's rights (member of numora_station), and the
//                         only logins whose card-life rows (returned, blocked, unblocked,
//                         replaced, voided) the server stores (a trigger refuses them to any
//                         other login: 42501, constraint office_only); allocate_replacement

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/Journal.h"
#include "journal/postgresql/PgRange.h"

namespace numora::journal::pg {

// A journal row whose login is not the one its station's name belongs to: written before the
// server signed the rows (schema version 3), under another login's station name.
struct RowOfAnotherLogin {
    JournalEntry row;
    std::string login;  // who wrote it
    std::string owner;  // whose station name it carries
};

class Connection;

class PgAdmin {
public:
    // `conninfo` as for PgJournal; the login needs the rights of each call (see below).
    explicit PgAdmin(std::string conninfo);
    ~PgAdmin();
    PgAdmin(const PgAdmin&) = delete;
    PgAdmin& operator=(const PgAdmin&) = delete;

    // The schema version in the database (0: none) and the version this program knows.
    int SchemaVersion();
    static int ProgramSchemaVersion();

    // Creates the schema and the group roles, or upgrades an older schema, in one transaction.
    // Returns the version found before (0: created). Throws SchemaMismatch for a newer schema
    // (nothing is changed). Needs the database owner (or a superuser) with CREATEROLE for the
    // first run in a cluster.
    int UpgradeSchema();

    // Creates a range from its first number: the number normalised to the length gives the prefix
    // and the first digit part, as at a station. Needs numora_admin (or numora_range_creator).
    // Throws InvalidRange for a bad number or length, or a range of that prefix and length that
    // exists already.
    Range CreateRange(std::string_view firstNumber, std::int64_t length, bool skip4);
    std::vector<Range> ListRanges();
    // The range that a number and length name, if any.
    std::optional<Range> ShowRange(std::string_view number, std::int64_t length);

    // Every journal row whose login does not own its station, oldest first. Needs read access.
    std::vector<RowOfAnotherLogin> RowsOfAnotherLogin();

private:
    pg::Connection& connection();

    std::unique_ptr<pg::Connection> conn_;
};

}  // namespace numora::journal::pg
