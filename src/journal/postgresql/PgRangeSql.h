#pragma once
// The range statements shared by stations (PgJournal) and administrators (PgAdmin).

#include <optional>
#include <vector>

#include "journal/postgresql/PgConnection.h"
#include "journal/postgresql/PgRange.h"

namespace numora::journal::pg {

// `countAllocated` false: Range::allocated stays 0 (a count that reads every allocation of the
// range, which a batch opening does not need).
std::optional<Range> SelectRange(Connection& connection, const std::string& prefix, std::int64_t length,
                                 bool countAllocated = true);
std::vector<Range> SelectRanges(Connection& connection);
// Inserts the range; false when a range of that prefix and length exists already.
bool InsertRange(Connection& connection, const RangeStart& start, bool skip4);

}  // namespace numora::journal::pg
