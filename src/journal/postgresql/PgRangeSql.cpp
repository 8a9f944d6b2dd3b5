#include "journal/postgresql/PgRangeSql.h"

#include "journal/postgresql/PgSchema.h"

namespace numora::journal::pg {
namespace {

constexpr const char* kRangeColumns =
    "SELECT r.id, r.prefix, r.length, r.skip4, r.next_value,"
    " (SELECT count(*) FROM numora.allocations a WHERE a.range_id = r.id), " NUMORA_PG_ISO_UTC("r.created_at")
    ", r.created_by FROM numora.ranges r ";
constexpr const char* kRangeColumnsUncounted =
    "SELECT r.id, r.prefix, r.length, r.skip4, r.next_value, 0, " NUMORA_PG_ISO_UTC("r.created_at")
    ", r.created_by FROM numora.ranges r ";

Range rangeAt(const Result& rows, int row) {
    Range r;
    r.id = rows.int64(row, 0);
    r.prefix = rows.text(row, 1);
    r.length = rows.int64(row, 2);
    r.skip4 = rows.boolean(row, 3);
    r.next = ComposeNumber(r.prefix, rows.int64(row, 4), r.length).value_or("");
    r.allocated = rows.int64(row, 5);
    r.createdAt = rows.text(row, 6);
    r.createdBy = rows.text(row, 7);
    return r;
}

}  // namespace

std::optional<Range> SelectRange(Connection& connection, const std::string& prefix, std::int64_t length,
                                 bool countAllocated) {
    static const std::string counted = std::string(kRangeColumns) + "WHERE r.prefix = $1 AND r.length = $2";
    static const std::string uncounted = std::string(kRangeColumnsUncounted) + "WHERE r.prefix = $1 AND r.length = $2";
    const Result rows =
        connection.exec((countAllocated ? counted : uncounted).c_str(), {prefix, std::to_string(length)});
    if (rows.rows() == 0) return std::nullopt;
    return rangeAt(rows, 0);
}

std::vector<Range> SelectRanges(Connection& connection) {
    static const std::string sql = std::string(kRangeColumns) + "ORDER BY r.prefix, r.length";
    const Result rows = connection.exec(sql.c_str());
    std::vector<Range> ranges;
    for (int i = 0; i < rows.rows(); ++i) ranges.push_back(rangeAt(rows, i));
    return ranges;
}

bool InsertRange(Connection& connection, const RangeStart& start, bool skip4) {
    const Result inserted = connection.exec(
        "INSERT INTO numora.ranges (prefix, length, skip4, next_value) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT ON CONSTRAINT ranges_prefix_length DO NOTHING RETURNING id",
        {start.prefix, std::to_string(start.length), std::string(skip4 ? "true" : "false"),
         std::to_string(start.firstValue)});
    return inserted.rows() == 1;
}

}  // namespace numora::journal::pg
