#include "journal/postgresql/PgAdmin.h"

#include "journal/postgresql/PgConnection.h"
#include "journal/postgresql/PgRangeSql.h"
#include "journal/postgresql/PgSchema.h"

namespace numora::journal::pg {

PgAdmin::PgAdmin(std::string conninfo) : conn_(std::make_unique<pg::Connection>(std::move(conninfo))) {}

PgAdmin::~PgAdmin() = default;

pg::Connection& PgAdmin::connection() {
    if (!conn_->isOpen()) conn_->open();
    return *conn_;
}

int PgAdmin::SchemaVersion() { return pg::SchemaVersionOf(connection()); }

int PgAdmin::ProgramSchemaVersion() { return pg::kSchemaVersion; }

int PgAdmin::UpgradeSchema() { return pg::UpgradeSchema(connection()); }

Range PgAdmin::CreateRange(std::string_view firstNumber, std::int64_t length, bool skip4) {
    const RangeStart start = RangeStartOf(firstNumber, length);
    pg::Connection& c = connection();
    pg::RequireCurrentSchema(c);
    if (!pg::InsertRange(c, start, skip4)) {
        throw InvalidRange("A range with the prefix '" + start.prefix + "' and the length " +
                           std::to_string(start.length) + " exists already");
    }
    return pg::SelectRange(c, start.prefix, start.length).value();
}

std::vector<Range> PgAdmin::ListRanges() {
    pg::Connection& c = connection();
    pg::RequireCurrentSchema(c);
    return pg::SelectRanges(c);
}

std::optional<Range> PgAdmin::ShowRange(std::string_view number, std::int64_t length) {
    const RangeStart start = RangeStartOf(number, length);
    pg::Connection& c = connection();
    pg::RequireCurrentSchema(c);
    return pg::SelectRange(c, start.prefix, start.length);
}

std::vector<RowOfAnotherLogin> PgAdmin::RowsOfAnotherLogin() {
    pg::Connection& c = connection();
    pg::RequireCurrentSchema(c);
    const pg::Result rows = c.exec(
        "SELECT " NUMORA_PG_JOURNAL_COLUMNS ", login, owner FROM (SELECT j.*, s.login AS owner FROM numora.journal AS j "
        "JOIN numora.stations AS s USING (station)) AS signed WHERE login <> owner ORDER BY id");
    std::vector<RowOfAnotherLogin> out;
    for (int i = 0; i < rows.rows(); ++i) {
        out.push_back({pg::JournalEntryAt(rows, i), rows.text(i, 15), rows.text(i, 16)});
    }
    return out;
}

}  // namespace numora::journal::pg
