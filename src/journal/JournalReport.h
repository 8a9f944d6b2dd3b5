#pragma once
// The administrator's questions to the issuance journal: its rows by filter, the state of one
// number or one card, and a check of the whole journal. It only reads, so it works on a journal
// opened with SqliteJournal::Mode::ReadOnly while a batch appends to the file; each question is
// answered from one snapshot of the file. Every filter value reaches SQLite as a bound parameter.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/Journal.h"
#include "journal/JournalRules.h"
#include "journal/StationRecord.h"

namespace SQLite {
class Database;
}

namespace numora::journal {

class SqliteJournal;

// A time filter as the administrator types it, in UTC: a date (2026-12-15) or a time
// (2026-12-15T09:42, 2026-12-15T09:42:07, 2026-12-15T09:42:07.123; a blank may stand for the
// "T", a "Z" may follow). The result is in the journal's form (2026-12-15T09:42:07.123Z) with
// the parts not given taken from the start (TimeBoundFrom) or the end (TimeBoundTo) of the
// period typed, so that "to 2026-12-15" takes in the whole day. Nothing for any other text.
std::optional<std::string> TimeBoundFrom(std::string_view text);
std::optional<std::string> TimeBoundTo(std::string_view text);

// Rows that pass every filter given.
struct JournalFilter {
    std::optional<std::string> from = {};     // at or after, journal form (TimeBoundFrom)
    std::optional<std::string> to = {};       // at or before, journal form (TimeBoundTo)
    std::optional<std::string> serial = {};   // hexadecimal digits in either case
    std::optional<std::string> number = {};   // exactly as journaled
    std::optional<std::string> station = {};
    std::optional<Outcome> outcome = {};
    std::optional<std::int64_t> limit = {};   // the newest rows only, at most this many
};

// Everything the journal says about one text taken as a card number and as a card serial. A
// card holds a number, or may hold it, by the holding rule (JournalRules.h); such a (number, serial) pair is shown
// by its latest row that says so.
struct JournalLookup {
    std::vector<JournalEntry> rows;         // every row of that number or that serial, newest first
    // The number: each card that holds it or may hold it, oldest first. Two or more means the
    // number is on more than one card.
    std::vector<JournalEntry> holders;
    // The serial: each number the card holds or may hold, oldest first, and the index in it of
    // the card's current number (its latest issued or re-issued number), if it has one.
    std::vector<JournalEntry> cardNumbers;
    std::optional<std::size_t> currentNumber;
};

class JournalReport {
public:
    // Reads through `journal`'s connection; the journal outlives the report.
    explicit JournalReport(SqliteJournal& journal);

    // Rows that pass `filter`, newest (last appended) first, one at a time. Throws JournalError.
    void ForEach(const JournalFilter& filter, const std::function<void(const JournalEntry&)>& row);
    std::vector<JournalEntry> List(const JournalFilter& filter);
    // Throws JournalError.
    JournalLookup Find(std::string_view numberOrSerial);
    // Also checks the file's structure; a damaged file throws JournalError.
    JournalCheck Check();
    // Puts `question` to the journal's rules in one snapshot; not when the journal has no rows
    // yet. Throws JournalError.
    void Read(const std::function<void(const JournalRules&)>& question);

private:
    // Runs `read` in one snapshot of the journal, after `checkFile`: the file's structure
    // checked; not when the journal has no rows yet. Every failure a JournalError.
    void snapshot(const std::function<void(SQLite::Database&)>& read, bool checkFile = false);
    [[noreturn]] void fail(const std::exception& e) const;
    bool hasRows();

    SqliteJournal& journal_;
};

}  // namespace numora::journal
