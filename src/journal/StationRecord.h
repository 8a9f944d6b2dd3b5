#pragma once
// A station's record, read only, as the window's 发卡记录 tab and numora-check-reader --card ask
// for it: the station's rows (latest first, filtered by a number or a serial), the count of
// cards issued since a time, and what the journal knows of one card and of one number. The SQLite
// journal is read in a snapshot beside a running batch (a journal not made yet has no rows); a
// shared server's rows are this station's. A call may wait for a server: the window makes them
// off its own thread, one StationRecord per thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/StationSettings.h"
#include "journal/CardLife.h"
#include "journal/Journal.h"
#include "journal/JournalRules.h"

namespace numora::journal {

// What the journal knows of one card and of one number.
struct CardFacts {
    // The card's current number: its latest issued or re-issued row.
    std::optional<JournalEntry> cardNumber;
    // The cards that hold the number or may hold it (the holding rule, JournalRules.h), oldest first.
    std::vector<JournalEntry> numberHolders;
};

// A row of the office window's record and its card's current state.
struct RecordRow {
    JournalEntry entry;
    CardState cardState = CardState::Blank;
};

// Every row of one card and every row of one number, oldest first.
struct CardAndNumberHistory {
    std::vector<JournalEntry> card;
    std::vector<JournalEntry> number;
};

// The questions are the journal contract's (JournalRules.h), asked the same of every backend;
// a backend gives the way to its rules (Ask).
class StationRecord {
public:
    virtual ~StationRecord() = default;
    // The newest `limit` rows of the station that pass the filter (a number or a serial, or part
    // of one; empty: every row), newest first. A part of one is looked for among the journal's
    // newest kPartMatchRows rows only, so that the look-up's cost does not grow with the journal.
    // Throws JournalError.
    std::vector<JournalEntry> Rows(std::string_view numberOrSerial, std::int64_t limit);
    // Issued and re-issued rows of the station at or after `fromUtc` (journal time form).
    std::int64_t IssuedSince(const std::string& fromUtc);
    // `number` empty: only the card. Throws JournalError.
    CardFacts Facts(const std::string& serial, const std::string& number);
    // The office window's page (JournalRules::RecordPage), each row with its card's current state.
    // Throws JournalError.
    std::vector<RecordRow> Page(const RecordQuery& query);
    // The current state of each card that `rows` name (CardLife.h), by serial as the rows give
    // it, in one snapshot. Throws JournalError.
    std::map<std::string, CardState, std::less<>> CardStates(const std::vector<JournalEntry>& rows);
    // `serial` or `number` empty: none of its rows. Throws JournalError.
    CardAndNumberHistory History(const std::string& serial, const std::string& number);
    // From any thread: the question in progress, and every later one, ends at once (a server's
    // record throws JournalError). For a record about to be dropped.
    virtual void Interrupt() {}

protected:
    // `station`: the station whose rows the record shows; empty: every row of the journal.
    explicit StationRecord(std::string station) : station_(std::move(station)) {}
    // Puts `question` to the backend's rules, in one snapshot of the journal; a journal that has
    // no rows yet is not asked (the answer stays empty). Throws JournalError.
    virtual void Ask(const std::function<void(const JournalRules&)>& question) = 0;

private:
    std::string station_;
};

// The SQLite journal at `path`, every row of it (it is one station's). Defined where
// OpenSqliteJournal is (StationJournal.h).
std::unique_ptr<StationRecord> OpenSqliteRecord(const std::string& path);
// The record the station file names; a server's through the shared journal's module
// (StationJournal.cpp), so that only a station with a server loads libpq. Throws JournalError
// when that module cannot be loaded.
std::unique_ptr<StationRecord> OpenStationRecord(const config::StationSettings& station, const std::string& sqlitePath);

// The start of today, local time, in the journal's time form (UTC): 2026-12-14T16:00:00.000Z.
std::string StartOfTodayUtc();

// How the tab shows an outcome: 已发卡, 结果未知, …
std::string_view ShownOutcome(Outcome outcome);

}  // namespace numora::journal
