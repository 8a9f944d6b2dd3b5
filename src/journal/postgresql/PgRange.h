#pragma once
// Number ranges on the shared journal server. A range is a prefix, a length, skip-4 and the
// value of the next digit part; it hands out prefix + digit part padded with "0" to the length,
// in the order of NextDigitPart. Stations name a range by their number (its prefix) and length.
// The prefix never ends in a digit (it is what SplitCardNumber leaves), so every number belongs
// to exactly one range and two ranges never hand out the same number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/Journal.h"

namespace numora::journal::pg {

// The server has no range for the prefix and length.
class NoSuchRange : public JournalError {
public:
    explicit NoSuchRange(const std::string& what) : JournalError(what, JournalFault::Refused, JournalCause::NoSuchRange) {}
};

// The range's next number no longer fits its length: every number of the range is handed out.
class RangeExhausted : public JournalError {
public:
    explicit RangeExhausted(const std::string& what) : JournalError(what, JournalFault::Refused, JournalCause::RangeExhausted) {}
};

// A number and length that name no possible range (length outside 1..16, no digit part, the
// number longer than the length), or a range that exists already (on create).
class InvalidRange : public JournalError {
public:
    explicit InvalidRange(const std::string& what) : JournalError(what, JournalFault::Refused, JournalCause::NoSuchRange) {}
};

// The database's journal schema is missing, older than this program (run the schema upgrade)
// or newer (this program is too old for it).
class SchemaMismatch : public JournalError {
public:
    explicit SchemaMismatch(const std::string& what) : JournalError(what, JournalFault::Refused, JournalCause::Schema) {}
};

struct Range {
    std::int64_t id = 0;
    std::string prefix;
    std::int64_t length = 0;
    bool skip4 = false;
    std::string next;       // the number the next allocation hands out; empty when exhausted
    std::int64_t allocated = 0;  // numbers handed out so far
    std::string createdAt;  // UTC, ISO 8601 with milliseconds
    std::string createdBy;  // the database login that created it
};

// The prefix and first digit part that a number names at a length: the number is trimmed and
// normalised to the length (as the issuing tick does). Throws InvalidRange.
struct RangeStart {
    std::string prefix;
    std::int64_t length = 0;
    std::int64_t firstValue = 0;  // the digit part's value
};
RangeStart RangeStartOf(std::string_view number, std::int64_t length);

// prefix + the value's digits padded to the length; empty when that is longer than the length.
std::optional<std::string> ComposeNumber(std::string_view prefix, std::int64_t value, std::int64_t length);
// The value after `value` in a range (skip-4 as NextDigitPart); empty when it does not exist.
std::optional<std::int64_t> NextValue(std::int64_t value, bool skip4);

}  // namespace numora::journal::pg
