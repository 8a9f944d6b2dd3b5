#pragma once
// The journal contract's rules, written once for every backend (SQLite beside the settings file,
// PostgreSQL on a shared server): which rows put a number on a card, which numbers are
// unsettled, and what a check of the whole journal finds. Each backend runs the SQL made here
// through its own connection; the SQL is the same text on both (parameters $1, $2, ...; the only
// literals in it are the outcome words of Journal.h's kOutcomeWords).
//
// The holding rule. A card holds a number (or may hold it, which counts the same) when one of the
// rows of that (number, serial) pair says "issued", "re-issued" or "set aside"; or a row says
// "outcome unknown" and no later row of the pair says "write failed" (the card was read back and
// does not carry the number); or the pair's latest row says "reserved" (a write that was about to
// happen). A later refused write to the same card does not take the number off it. A row of the
// card's life (returned, blocked, unblocked, replaced, voided) holds its number for good, and
// once the pair has a "returned", "replaced" or "voided" row the number is not written again
// even to the same card (HolderOf answers with that row); a returned card is blank again, so
// its earlier numbers no longer make it "issued before".
//
// What else a journal promises (Journal.h): rows are only appended, never changed or removed; a
// row gets its id (rising) and its time (UTC, milliseconds) when it is appended; the duplicate
// guard asks HolderOf before a number is written to a card, and IssuedBefore whether the card got
// an earlier number of this system.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/Journal.h"

namespace numora::journal {

// How a row with this outcome bears on whether its card holds its number.
enum class Holding {
    Never,          // the number certainly did not reach the card
    ForGood,        // the card holds it (or may), whatever rows of the pair follow
    UntilReadBack,  // the card may hold it unless a later row of the pair says "write failed"
    WhileLatest,    // the card may hold it as long as this is the pair's latest row
};
Holding HoldingOf(Outcome o);
// The pair's latest row with this outcome leaves the number unsettled: it may be on the card.
bool LeavesUnsettled(Outcome o);
// The card got the number and confirmed it.
bool Confirmed(Outcome o);

// Everything a check of the whole journal finds. Each list holds one row per (number, serial)
// pair, grouped by number or by serial and oldest first within a group.
struct JournalCheck {
    // Problems: a number that more than one card holds or may hold, and numbers whose write was
    // never settled (the pair's latest row "reserved" or "outcome unknown").
    std::vector<JournalEntry> numbersOnSeveralCards;
    std::vector<JournalEntry> unsettled;
    // Information: numbers set aside (the pair's latest "set aside" row, with its note), and
    // cards with more than one confirmed number (the latest such row of each pair; a card of this
    // system laid down again gets the next number).
    std::vector<JournalEntry> setAside;
    std::vector<JournalEntry> cardsWithSeveralNumbers;
    // Problem: numbers that differ only in letter case (V000000010, v000000010), each held by a
    // card: one number to the operator and the door, given twice. Grouped by the number in upper
    // case.
    std::vector<JournalEntry> numbersInTwoCases;
    // Information: the journal's view of the field by key version. Each card counts once, by its
    // latest keying row (issued, re-issued, re-keyed), unless a later row wiped it or took it out
    // of use (returned, replaced, voided); a row without a recorded version (0) counts as version
    // 1. (version, cards) for each version with cards, lowest first.
    std::vector<std::pair<std::int32_t, std::int64_t>> cardsByKeyVersion;

    bool HasProblems() const { return !numbersOnSeveralCards.empty() || !unsettled.empty() || !numbersInTwoCases.empty(); }
};

// A backend's journal table: its name, the select list that gives a JournalEntry's fields in
// order (id, at as 2026-12-15T09:42:00.123Z, station, batch, serial, number, sector, block,
// outcome, note), and the backend's name for the function that finds a text in another
// (position(haystack, needle), 0 when it is not there: instr in SQLite, strpos in PostgreSQL).
struct JournalTable {
    std::string name;
    std::string columns;
    std::string position;
};

// SQL conditions of the rules, on the row aliased `row` of `table`.
namespace journal_sql {
// The row's outcome is one that `keep` accepts: "row.outcome IN ('w1', 'w2')" (false for none).
std::string OutcomeIn(std::string_view row, const std::function<bool(Outcome)>& keep);
// The row is the latest of its (number, serial) pair.
std::string LatestOfPair(const JournalTable& table, std::string_view row);
// The row shows its card holding its number (the holding rule).
std::string Holds(const JournalTable& table, std::string_view row);
// The row comes after the latest "returned" row of the card whose serial is the SQL expression
// `serial` (every row when it has none).
std::string AfterLatestReturn(const JournalTable& table, std::string_view row, std::string_view serial);
// The row confirms an earlier number of a card (IssuedBefore): its serial is the SQL expression
// `serial`, its number not the expression `number`.
std::string EarlierNumberOf(std::string_view row, std::string_view serial, std::string_view number);
// The holder whose id is the SQL expression `holder` has a card (journal/Roster.h): a "reserved"
// row names the holder, and its (number, serial) pair holds its number by the holding rule.
// Through the rows' holder index.
std::string HolderHasCard(const JournalTable& table, std::string_view holder);
// The same by a row that holds its number for good (Holding::ForGood): the holder has a card
// whatever rows follow.
std::string HolderHasCardForGood(const JournalTable& table, std::string_view holder);
// The id of the row that is the card of the holder whose id is the SQL expression `holder`
// (JournalRules::HolderCard), NULL when the holder has none.
std::string HolderCardRowId(const JournalTable& table, std::string_view holder);
}  // namespace journal_sql

// How many of the newest rows a part of a number or serial is looked for in (the record's find):
// a whole number or serial is found through its index in every row, a part of one only row by
// row, so that look-up is bounded.
inline constexpr std::int64_t kPartMatchRows = 100000;

// A page of the office window's record: the rows that pass every filter given, in one order.
enum class RecordOrder { Time, Number, Serial, Outcome };
struct RecordQuery {
    std::optional<std::string> station = {};
    std::optional<Outcome> outcome = {};
    std::optional<std::string> from = {};  // at or after, journal form (TimeBoundFrom)
    std::optional<std::string> to = {};    // at or before, journal form (TimeBoundTo)
    std::string find = {};  // a whole number or serial, typed in either case; empty: every row
    RecordOrder order = RecordOrder::Time;
    bool ascending = false;  // false: newest, or the highest, first
    std::int64_t offset = 0;
    std::int64_t limit = 200;
};

// The rules' questions, asked of one backend's table through its `select` (runs SQL with the
// values bound to $1, $2, ... and returns the rows; throws JournalError) and its `count` (the
// same for SQL that gives one whole number).
class JournalRules {
public:
    using Select = std::function<std::vector<JournalEntry>(const std::string& sql, const std::vector<std::string>& values)>;
    using Count = std::function<std::int64_t(const std::string& sql, const std::vector<std::string>& values)>;
    JournalRules(JournalTable table, Select select, Count count);
    const JournalTable& table() const { return table_; }

    // Journal::HolderOf, Journal::IssuedBefore, Journal::Unsettled.
    std::optional<JournalEntry> HolderOf(std::string_view number, std::string_view exceptSerial) const;
    bool IssuedBefore(std::string_view serial, std::string_view number) const;
    // Journal::LatestNumber, Journal::CaseTwinOfPrefix.
    std::optional<std::string> LatestNumber(std::string_view serial) const;
    std::optional<std::string> CaseTwinOfPrefix(std::string_view prefix, std::int64_t length) const;
    std::vector<JournalEntry> Unsettled(std::string_view station) const;
    // The same among the station's rows after the row `afterId`: a journal that set aside every
    // unsettled number of the station up to that row (SetAsideUnsettled) reads only the rows
    // written since, through the rows' ids.
    std::vector<JournalEntry> UnsettledAfter(std::string_view station, std::int64_t afterId) const;
    // True when `station` reserved a number after the row `afterId` (its run went on to another
    // card), among the rows written since that row.
    bool ReservedAfter(std::string_view station, std::int64_t afterId) const;
    // SetAsideUnsettledButLatest's test of the row it would keep (with `keepLatest`; none
    // without): the station reserved nothing after it.
    std::function<bool(const JournalEntry&)> LastOfRun(bool keepLatest, std::string_view station) const;
    // The card's life (CardLife.h) and the block list. Every row of the card `serial` (either
    // case) or of `number`, oldest first, through the serial's or the number's index.
    std::vector<JournalEntry> CardHistory(std::string_view serial) const;
    std::vector<JournalEntry> NumberHistory(std::string_view number) const;
    // The latest blocked or unblocked row of each card whose latest such row is "blocked", oldest
    // first; with `changedAfter` (journal form, TimeBoundFrom), the latest such row of each card
    // whose latest one is at or after that time, "unblocked" ones too.
    std::vector<JournalEntry> BlockList(const std::optional<std::string>& changedAfter = std::nullopt) const;
    // Each card that holds `number` or may hold it, by its latest row that says so, oldest first.
    std::vector<JournalEntry> Holders(std::string_view number) const;
    // The whole journal checked (numora-journal check).
    JournalCheck Check() const;

    // The record's questions (StationRecord.h), among the rows of `station` (empty: every row).
    // The newest `limit` rows with the number or serial `numberOrSerial` (a serial in either
    // case), or with a part of one among the journal's newest kPartMatchRows rows (empty: every row),
    // newest first.
    std::vector<JournalEntry> RecordRows(std::string_view station, std::string_view numberOrSerial,
                                         std::int64_t limit) const;
    // The office window's page of the rows of `station` (empty: every row) that pass `query`,
    // in its order (rows of the same value newest first), from its offset.
    std::vector<JournalEntry> RecordPage(std::string_view station, const RecordQuery& query) const;
    // The rows that put a number on a card (issued, re-issued) at or after `fromUtc`.
    std::int64_t IssuedSince(std::string_view station, std::string_view fromUtc) const;
    // The card's current number: its latest issued or re-issued row, of any station.
    std::optional<JournalEntry> CardNumber(std::string_view serial) const;
    // The holder's card (journal/Roster.h): of the pairs whose "reserved" row names `holderId` and
    // that hold their number by the holding rule, the one reserved last (a replacement's new card,
    // not the old card's later "replaced" row), by its latest row that holds; none when the holder
    // has no card.
    std::optional<JournalEntry> HolderCard(std::string_view holderId) const;
    // The rows whose id the SQL query `ids` selects (one column), by their id: the cards of many
    // holders in one statement (the ids by journal_sql::HolderCardRowId).
    std::vector<JournalEntry> RowsWithIdIn(const std::string& ids) const;

private:
    // The latest row of each pair among the rows (aliased i) that `where` selects, in groups of the
    // same `key` column ("number" or "serial") of at least two pairs.
    std::vector<JournalEntry> groupsOfTwoOrMore(const std::string& where, std::string_view key) const;
    // The pairs whose latest row leaves the number unsettled, among the rows (aliased i) that
    // `where` ("" or a condition followed by " AND ") selects.
    std::vector<JournalEntry> unsettled(const std::string& where, const std::vector<std::string>& values) const;
    // The latest row of each pair among the rows (aliased i) that `where` selects, oldest first.
    std::vector<JournalEntry> latestOfEachPair(const std::string& where, const std::vector<std::string>& values) const;

    static void ofStation(std::string_view station, std::string& where, std::vector<std::string>& values);

    JournalTable table_;
    Select select_;
    Count count_;
};

}  // namespace numora::journal
