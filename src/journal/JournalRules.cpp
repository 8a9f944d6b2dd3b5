/*
 * Turns the journal's rules into SQL text and asks it of one backend's table. The outcome
 * predicates at the top choose the words for the IN lists, the journal_sql functions build those
 * lists into conditions on an aliased row, and the JournalRules methods set the conditions into
 * whole statements that run through select_ or count_. Nothing is remembered between calls: an
 * answer comes from the rows read, with their rising ids standing for the order of events. Values
 * travel beside the text as $1, $2 and so on, so the order in which a method fills its value list
 * must match the numbers in its SQL.
 */
#include "journal/JournalRules.h"

#include <algorithm>
#include <cctype>

namespace numora::journal {

// The one place that sorts outcomes into the holding rule's classes; Holds and
// HolderHasCardForGood derive their SQL from it, so moving an outcome to another class changes the
// duplicate guard, the holder look-ups and the check together.
Holding HoldingOf(Outcome o) {
    switch (o) {
    case Outcome::Issued:
    case Outcome::Reissued:
    case Outcome::SetAside:
    // A card-life row names the number its card carried: no other card gets it, ever.
    case Outcome::Returned:
    case Outcome::Blocked:
    case Outcome::Unblocked:
    case Outcome::Replaced:
    case Outcome::Voided:
    case Outcome::Rekeyed:
        return Holding::ForGood;
    // The write may have reached the card, so the number counts as held until a later "write
    // failed" row of the same pair shows that it did not.
    case Outcome::OutcomeUnknown:
        return Holding::UntilReadBack;
    case Outcome::Reserved:
        return Holding::WhileLatest;
    // These rows add no hold of their own, and they differ in what they undo: "write failed" also
    // ends an earlier "outcome unknown", while a refused write leaves that hold in place.
    case Outcome::WriteRefused:
    case Outcome::ForeignCardRefused:
    case Outcome::WriteFailed:
        return Holding::Never;
    }
    // An outcome without a case above ends here and counts as not holding, so a new Outcome needs
    // its own case if its number may be on a card.
    return Holding::Never;
}

// These are the two outcomes whose hold a later row can end. The answer has meaning for a pair's
// latest row, which is why unsettled() joins it with LatestOfPair.
bool LeavesUnsettled(Outcome o) { return o == Outcome::Reserved || o == Outcome::OutcomeUnknown; }
// Narrower than holding: "set aside" and "outcome unknown" rows can hold a number but do not
// confirm it, so they do not count as an issue.
bool Confirmed(Outcome o) { return o == Outcome::Issued || o == Outcome::Reissued; }

namespace journal_sql {

// Asks `keep` about each entry of kOutcomeWords and lists the accepted words in that table's
// order, so the same `keep` gives the same text each time; BlockList needs this to match the
// partial index. With two words accepted and row "i" the result is i.outcome IN ('w1', 'w2').
std::string OutcomeIn(std::string_view row, const std::function<bool(Outcome)>& keep) {
    std::string words;
    for (const auto& [outcome, word] : kOutcomeWords) {
        if (!keep(outcome)) continue;
        words += words.empty() ? "'" : ", '";
        words += word;
        words += "'";
    }
    // PostgreSQL refuses an empty IN list; SQLite would take it.
    if (words.empty()) return "(1 = 0)";
    return std::string(row) + ".outcome IN (" + words + ")";
}

namespace {
// A later row of the row's (number, serial) pair exists (with an outcome `keep` accepts).
std::string laterRow(const JournalTable& table, const std::string& r, const std::function<bool(Outcome)>& keep = {}) {
    // The inner table takes the alias `later`, so `r` must be another alias; otherwise the row
    // would be compared with itself. An empty `keep` leaves the outcome test out, and any later
    // row of the pair then counts.
    return "EXISTS (SELECT 1 FROM " + table.name + " later WHERE later.number = " + r + ".number AND later.serial = " + r +
           ".serial AND later.id > " + r + ".id" + (keep ? " AND " + OutcomeIn("later", keep) : "") + ")";
}
}  // namespace

std::string LatestOfPair(const JournalTable& table, std::string_view row) { return "NOT " + laterRow(table, std::string(row)); }

// Judges one row, not the pair: a pair holds its number when at least one of its rows passes. Take
// rows 5 "reserved" and 6 "outcome unknown": row 5 fails because it is no longer the latest, row 6
// passes. If row 7 says "write refused", row 6 still passes; if it says "write failed", no row
// passes and the number is free of that card.
std::string Holds(const JournalTable& table, std::string_view row) {
    const std::string r(row);
    const auto with = [](Holding h) { return [h](Outcome o) { return HoldingOf(o) == h; }; };
    return "(" + OutcomeIn(r, with(Holding::ForGood)) + " OR (" + OutcomeIn(r, with(Holding::UntilReadBack)) +
           " AND NOT " + laterRow(table, r, [](Outcome o) { return o == Outcome::WriteFailed; }) + ") OR (" +
           OutcomeIn(r, with(Holding::WhileLatest)) + " AND " + LatestOfPair(table, row) + "))";
}

// max() gives NULL for a card without a "returned" row, and a comparison with NULL would drop
// every row; the 0 lets them through instead. With "returned" rows 4 and 9, only rows from 10 on
// pass.
std::string AfterLatestReturn(const JournalTable& table, std::string_view row, std::string_view serial) {
    return std::string(row) + ".id > coalesce((SELECT max(ret.id) FROM " + table.name + " ret WHERE ret.serial = " +
           std::string(serial) + " AND " + OutcomeIn("ret", [](Outcome o) { return o == Outcome::Returned; }) + "), 0)";
}

// Does not compare ids or times: "earlier" means a confirmed number other than `number`.
// IssuedBefore adds AfterLatestReturn to leave out what was written before the card was wiped.
std::string EarlierNumberOf(std::string_view row, std::string_view serial, std::string_view number) {
    const std::string r(row);
    return r + ".serial = " + std::string(serial) + " AND " + r + ".number <> " + std::string(number) + " AND " +
           OutcomeIn(r, Confirmed);
}

namespace {
// "T r WHERE ...": the "reserved" rows (aliased `reserved`) that name the holder `holder`; the
// condition holder <> '' lets both backends read the partial index of the holders' rows.
std::string holderReservation(const JournalTable& table, std::string_view holder, std::string_view reserved) {
    // The text starts after FROM and ends inside an open WHERE, so callers go on with " AND ...";
    // HolderCardRowId also puts a second table before it with a comma.
    const std::string r(reserved), h(holder);
    return table.name + " " + r + " WHERE " + r + ".holder = " + h + " AND " + r + ".holder <> '' AND " +
           OutcomeIn(r, [](Outcome o) { return o == Outcome::Reserved; });
}
}  // namespace

// The reservation `hr` ties the holder to a pair, and `hp` is any row of that pair which holds.
// Two aliases are needed because the holding row is often a later one, such as "issued", and is
// found by its number and serial, not by a holder.
std::string HolderHasCard(const JournalTable& table, std::string_view holder) {
    return "EXISTS (SELECT 1 FROM " + holderReservation(table, holder, "hr") + " AND EXISTS (SELECT 1 FROM " + table.name +
           " hp WHERE hp.number = hr.number AND hp.serial = hr.serial AND " + Holds(table, "hp") + "))";
}

// Leaves out the "no later row" tests of Holds, so a holder whose card is merely reserved or of
// unknown outcome does not pass here, though HolderHasCard may accept it.
std::string HolderHasCardForGood(const JournalTable& table, std::string_view holder) {
    return "EXISTS (SELECT 1 FROM " + holderReservation(table, holder, "hr") + " AND EXISTS (SELECT 1 FROM " + table.name +
           " hp WHERE hp.number = hr.number AND hp.serial = hr.serial AND " +
           OutcomeIn("hp", [](Outcome o) { return HoldingOf(o) == Holding::ForGood; }) + "))";
}

// Sorting by the reservation first keeps a replaced card from winning. If the old card was
// reserved in row 10, the new one in row 20, and row 25 says the old one was "replaced", the pair
// of row 20 comes first although 25 is the highest id; hp.id then picks that pair's latest holding
// row.
std::string HolderCardRowId(const JournalTable& table, std::string_view holder) {
    return "(SELECT hp.id FROM " + table.name + " hp, " + holderReservation(table, holder, "hr") +
           " AND hp.number = hr.number AND hp.serial = hr.serial AND " + Holds(table, "hp") +
           " ORDER BY hr.id DESC, hp.id DESC LIMIT 1)";
}

}  // namespace journal_sql

using namespace journal_sql;

// When the holder has no card the subquery gives NULL, i.id = NULL matches nothing, and the empty
// result becomes nullopt.
std::optional<JournalEntry> JournalRules::HolderCard(std::string_view holderId) const {
    const auto rows = select_("SELECT " + table_.columns + " FROM " + table_.name +
                                  " i WHERE i.id = " + HolderCardRowId(table_, "$1"),
                              {std::string(holderId)});
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

// `ids` becomes part of the statement and no values are bound, so it must be a complete one-column
// query without $n in it. An id that it yields twice still gives one row.
std::vector<JournalEntry> JournalRules::RowsWithIdIn(const std::string& ids) const {
    return select_("SELECT " + table_.columns + " FROM " + table_.name + " i WHERE i.id IN (" + ids + ") ORDER BY i.id", {});
}

JournalRules::JournalRules(JournalTable table, Select select, Count count)
    : table_(std::move(table)), select_(std::move(select)), count_(std::move(count)) {}

// Two kinds of row bar the number: one on another card that holds it, or one on this same card
// that retired it. An "issued" row on the same card does not, so a number may be written again to
// its own card until that card is returned, replaced or voided. The newest barring row is the
// answer.
std::optional<JournalEntry> JournalRules::HolderOf(std::string_view number, std::string_view exceptSerial) const {
    const auto retires = [](Outcome o) { return o == Outcome::Returned || o == Outcome::Replaced || o == Outcome::Voided; };
    const auto rows = select_("SELECT " + table_.columns + " FROM " + table_.name + " i WHERE i.number = $1 AND ((i.serial <> $2 AND " +
                                  Holds(table_, "i") + ") OR (i.serial = $2 AND " + OutcomeIn("i", retires) +
                                  ")) ORDER BY i.id DESC LIMIT 1",
                              {std::string(number), std::string(exceptSerial)});
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

// Example: number A issued in row 3, the card returned in row 5, B issued in row 7. Asked about B
// the answer is false, since A lies before the return and B is the number itself; asked about C it
// is true because of row 7.
bool JournalRules::IssuedBefore(std::string_view serial, std::string_view number) const {
    return !select_("SELECT " + table_.columns + " FROM " + table_.name + " i WHERE " + EarlierNumberOf("i", "$1", "$2") +
                        " AND " + AfterLatestReturn(table_, "i", "$1") + " LIMIT 1",
                    {std::string(serial), std::string(number)})
                .empty();
}

// "Returned" rows are read along with the confirmed ones so that a return can hide the numbers
// before it: issued then returned gives nothing, returned then issued gives the new number. Other
// card-life rows, such as "blocked" or "voided", are passed over.
std::optional<std::string> JournalRules::LatestNumber(std::string_view serial) const {
    const auto rows = select_("SELECT " + table_.columns + " FROM " + table_.name + " i WHERE i.serial = $1 AND " +
                                  OutcomeIn("i", [](Outcome o) { return Confirmed(o) || o == Outcome::Returned; }) +
                                  " ORDER BY i.id DESC LIMIT 1",
                              {std::string(serial)});
    if (rows.empty() || rows.front().outcome == Outcome::Returned) return std::nullopt;
    return rows.front().number;
}

std::optional<std::string> JournalRules::CaseTwinOfPrefix(std::string_view prefix, std::int64_t length) const {
    // Every other spelling of the prefix's letters, each looked up through the number index as
    // HighestReserved does: the prefix's numbers lie between it followed by "0" and by ":".
    std::vector<std::size_t> letters;
    // The cast matters: isalpha is undefined for a negative char, which a byte above 127 can be.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::isalpha(static_cast<unsigned char>(prefix[i]))) letters.push_back(i);
    if (letters.empty() || letters.size() > 8) return std::nullopt;  // 256 spellings at most
    // The length is $1, so the spellings' bounds start at $2.
    std::vector<std::string> values = {std::to_string(length)};
    std::string spans;
    // Bit k of the mask sets the case of the k-th letter, 1 for small. For "Ab" the masks 0 to 3
    // give "AB", "aB", "Ab" and "ab"; the third is the prefix itself and is skipped.
    for (std::uint32_t mask = 0; mask < (1u << letters.size()); ++mask) {
        std::string spelling(prefix);
        for (std::size_t k = 0; k < letters.size(); ++k) {
            const auto c = static_cast<unsigned char>(spelling[letters[k]]);
            spelling[letters[k]] = static_cast<char>((mask >> k) & 1u ? std::tolower(c) : std::toupper(c));
        }
        if (spelling == prefix) continue;
        // ":" is the character right after "9", so the half-open span from "AB0" to "AB:" takes in
        // the texts that go on with a digit after "AB". The pair just added sits at the last two
        // places of `values`, hence size() - 1 and size().
        values.push_back(spelling + "0");
        values.push_back(spelling + ":");
        spans += std::string(spans.empty() ? "" : " OR ") + "(i.number >= $" + std::to_string(values.size() - 1) +
                 " AND i.number < $" + std::to_string(values.size()) + ")";
    }
    // A prefix with at least one letter has at least one other spelling, so `spans` is not empty
    // and the brackets hold a condition. The length test drops numbers from the same span that are
    // longer or shorter.
    const auto rows = select_("SELECT " + table_.columns + " FROM " + table_.name + " i WHERE (" + spans +
                                  ") AND length(i.number) = CAST($1 AS bigint) LIMIT 1",
                              values);
    if (rows.empty()) return std::nullopt;
    return rows.front().number;
}

std::vector<JournalEntry> JournalRules::Unsettled(std::string_view station) const {
    return unsettled("i.station = $1 AND ", {std::string(station)});
}

// The bound applies to the unsettled row, not to the search for later rows; as later rows have
// higher ids, none that could settle it is missed.
std::vector<JournalEntry> JournalRules::UnsettledAfter(std::string_view station, std::int64_t afterId) const {
    return unsettled("i.id > CAST($2 AS bigint) AND i.station = $1 AND ", {std::string(station), std::to_string(afterId)});
}

bool JournalRules::ReservedAfter(std::string_view station, std::int64_t afterId) const {
    return count_("SELECT count(*) FROM " + table_.name + " i WHERE i.id > CAST($2 AS bigint) AND i.station = $1 AND " +
                      OutcomeIn("i", [](Outcome o) { return o == Outcome::Reserved; }),
                  {std::string(station), std::to_string(afterId)}) > 0;
}

// Without `keepLatest` the function returned is empty, and calling it would throw
// std::bad_function_call, so the caller tests it first. Otherwise it keeps its own copy of the
// station but points to this object, which must outlive it, and it asks the backend anew at each
// call.
std::function<bool(const JournalEntry&)> JournalRules::LastOfRun(bool keepLatest, std::string_view station) const {
    if (!keepLatest) return {};
    return [this, station = std::string(station)](const JournalEntry& row) { return !ReservedAfter(station, row.id); };
}

// `where` stands directly before the outcome test, so it must be empty or end in " AND ".
// LatestOfPair looks at the whole table, so a settling row from another station counts too.
std::vector<JournalEntry> JournalRules::unsettled(const std::string& where, const std::vector<std::string>& values) const {
    return select_("SELECT " + table_.columns + " FROM " + table_.name + " i WHERE " + where +
                       OutcomeIn("i", LeavesUnsettled) + " AND " + LatestOfPair(table_, "i") + " ORDER BY i.id",
                   values);
}

// Picks the highest id among the rows that pass `where`, which need not be the pair's latest row:
// with 3 "set aside" and 8 "blocked", a condition on "set aside" gives row 3.
std::vector<JournalEntry> JournalRules::latestOfEachPair(const std::string& where,
                                                         const std::vector<std::string>& values) const {
    return select_("SELECT " + table_.columns + " FROM " + table_.name + " WHERE id IN (SELECT max(i.id) FROM " +
                       table_.name + " i WHERE " + where + " GROUP BY i.number, i.serial) ORDER BY id",
                   values);
}

// Three fixed spellings are compared instead of upper(serial), which would keep an ordinary index
// on the column from being used.
std::vector<JournalEntry> JournalRules::CardHistory(std::string_view serial) const {
    return select_("SELECT " + table_.columns + " FROM " + table_.name +
                       " i WHERE serial IN ($1, upper($1), lower($1)) ORDER BY id",
                   {std::string(serial)});
}

std::vector<JournalEntry> JournalRules::NumberHistory(std::string_view number) const {
    return select_("SELECT " + table_.columns + " FROM " + table_.name + " i WHERE number = $1 ORDER BY id",
                   {std::string(number)});
}

// The latest row is found per serial, whatever its number. A card blocked at 10:00 and unblocked
// at 11:00 is absent from the full list; with `changedAfter` 10:30 its "unblocked" row is given,
// so a reader that keeps a copy learns to lift the block.
std::vector<JournalEntry> JournalRules::BlockList(const std::optional<std::string>& changedAfter) const {
    // The same condition on both rows, in the words of SQLite's partial index of these rows.
    const auto blocks = [](std::string_view row) {
        return OutcomeIn(row, [](Outcome o) { return o == Outcome::Blocked || o == Outcome::Unblocked; });
    };
    std::vector<std::string> values;
    std::string which = " AND " + OutcomeIn("b", [](Outcome o) { return o == Outcome::Blocked; });
    if (changedAfter) {
        values.push_back(*changedAfter);
        // Replaces the "blocked" condition rather than adding to it, or "unblocked" rows would be
        // lost. Journal times have a fixed width, so comparing them as text follows time.
        which = " AND b.at >= $1";
    }
    // In the partial index's order (serial, id), which SQLite then reads instead of the whole
    // table (in id order it would scan every row to spare a sort); oldest first again here.
    std::vector<JournalEntry> rows =
        select_("SELECT " + table_.columns + " FROM " + table_.name + " b WHERE " + blocks("b") + which +
                    " AND NOT EXISTS (SELECT 1 FROM " + table_.name + " l WHERE l.serial = b.serial AND " +
                    blocks("l") + " AND l.id > b.id) ORDER BY b.serial, b.id",
                values);
    std::sort(rows.begin(), rows.end(), [](const JournalEntry& a, const JournalEntry& b) { return a.id < b.id; });
    return rows;
}

std::vector<JournalEntry> JournalRules::Holders(std::string_view number) const {
    return latestOfEachPair("i.number = $1 AND " + Holds(table_, "i"), {std::string(number)});
}

// `pairs` has one row per (number, serial), so two rows with the same number mean two cards, and
// two with the same serial mean two numbers. If N is on card A in rows 1 and 4 and on card B in
// row 6, rows 4 and 6 are returned. `key` goes in as a column name, which a bound value cannot
// stand for.
std::vector<JournalEntry> JournalRules::groupsOfTwoOrMore(const std::string& where, std::string_view key) const {
    const std::string k(key);
    return select_("WITH pairs AS (SELECT * FROM " + table_.name + " WHERE id IN (SELECT max(i.id) FROM " + table_.name +
                       " i WHERE " + where + " GROUP BY i.number, i.serial)) SELECT " + table_.columns +
                       " FROM pairs WHERE " + k + " IN (SELECT " + k + " FROM pairs GROUP BY " + k +
                       " HAVING count(*) > 1) ORDER BY " + k + ", id",
                   {});
}

// Runs many statements in turn, so the lists agree with each other only if the backend keeps one
// snapshot around the call, as JournalReport::Read does.
JournalCheck JournalRules::Check() const {
    JournalCheck check;
    check.numbersOnSeveralCards = groupsOfTwoOrMore(Holds(table_, "i"), "number");
    check.cardsWithSeveralNumbers = groupsOfTwoOrMore(OutcomeIn("i", Confirmed), "serial");
    check.unsettled = unsettled("", {});
    // Counts distinct spellings, not cards: "A7" and "a7" are reported here, while "A7" on two
    // cards is one spelling and belongs to numbersOnSeveralCards alone.
    check.numbersInTwoCases = select_(
        "WITH pairs AS (SELECT * FROM " + table_.name + " WHERE id IN (SELECT max(i.id) FROM " + table_.name + " i WHERE " +
            Holds(table_, "i") + " GROUP BY i.number, i.serial)) SELECT " + table_.columns +
            " FROM pairs WHERE upper(number) IN (SELECT upper(number) FROM pairs GROUP BY upper(number) HAVING "
            "count(DISTINCT number) > 1) ORDER BY upper(number), number, id",
        {});
    check.setAside = latestOfEachPair(OutcomeIn("i", [](Outcome o) { return o == Outcome::SetAside; }), {});
    const auto keying = [](Outcome o) { return o == Outcome::Issued || o == Outcome::Reissued || o == Outcome::Rekeyed; };
    // A later row of this kind ends the count of an earlier one, either because it keys the card
    // again or because the card is gone.
    const auto keyingOrGone = [keying](Outcome o) {
        return keying(o) || o == Outcome::Returned || o == Outcome::Replaced || o == Outcome::Voided;
    };
    const std::string version = "(CASE WHEN i.key_version = 0 THEN 1 ELSE i.key_version END)";
    const std::int64_t highest =
        count_("SELECT coalesce(max(" + version + "), 0) FROM " + table_.name + " i WHERE " + OutcomeIn("i", keying), {});
    // A card issued with version 1 in row 3 and re-keyed to 2 in row 9 counts under 2 alone, and a
    // "returned" row 12 takes it out altogether. Versions without cards are skipped; with no
    // keying row `highest` is 0 and the loop does not run.
    for (std::int64_t v = 1; v <= highest; ++v) {
        const std::int64_t cards = count_(
            "SELECT count(*) FROM " + table_.name + " i WHERE " + OutcomeIn("i", keying) + " AND " + version +
                " = CAST($1 AS integer) AND NOT EXISTS (SELECT 1 FROM " + table_.name +
                " later WHERE later.serial = i.serial AND later.id > i.id AND " + OutcomeIn("later", keyingOrGone) + ")",
            {std::to_string(v)});
        if (cards > 0) check.cardsByKeyVersion.emplace_back(static_cast<std::int32_t>(v), cards);
    }
    return check;
}

// "station = $n AND " and the station as value $n, for a station's rows; nothing for every row.
void JournalRules::ofStation(std::string_view station, std::string& where, std::vector<std::string>& values) {
    // `where` is assigned, not extended, so this call comes before any other condition is added.
    // The station's number is its place in `values`: $2 in RecordRows, where the limit is already
    // $1, and $1 in RecordPage.
    if (station.empty()) return;
    values.emplace_back(station);
    where = "station = $" + std::to_string(values.size()) + " AND ";
}

std::vector<JournalEntry> JournalRules::RecordRows(std::string_view station, std::string_view numberOrSerial,
                                                   std::int64_t limit) const {
    const std::string& t = table_.name;
    std::vector<std::string> values = {std::to_string(limit)};
    std::string where;
    ofStation(station, where, values);
    // `where` ends in " AND " when a station is given, and the added "true" closes it.
    if (numberOrSerial.empty()) {
        // From the newest row back, up to the limit.
        return select_("SELECT " + table_.columns + " FROM " + t + (where.empty() ? "" : " WHERE " + where + "true") +
                           " ORDER BY id DESC LIMIT CAST($1 AS bigint)",
                       values);
    }
    // A whole number or serial through its index; a part of one among the newest rows, from an id
    // read before the question (a value the planner sees).
    const auto newest = select_("SELECT " + table_.columns + " FROM " + t + " ORDER BY id DESC LIMIT 1", {});
    // With 250000 as the newest id, parts are looked for in rows above 150000. In a short journal
    // the bound is negative and takes in every row. The newest row is that of the whole journal,
    // not of the station.
    values.push_back(std::to_string(newest.empty() ? 0 : newest.front().id - kPartMatchRows));
    const std::string firstPart = "$" + std::to_string(values.size());
    values.emplace_back(numberOrSerial);
    const std::string typed = "$" + std::to_string(values.size());
    const std::string& pos = table_.position;
    // UNION, not UNION ALL: a row can match by number, by serial and by part at once, and must
    // appear once. The limit applies after the three are joined.
    return select_("SELECT " + table_.columns + " FROM (SELECT * FROM " + t + " WHERE " + where + "number IN (" + typed + ", upper(" + typed + "), lower(" + typed + "))" +
                       " UNION SELECT * FROM " + t + " WHERE " + where + "serial IN (" + typed + ", upper(" + typed +
                       "), lower(" + typed + ")) UNION SELECT * FROM " + t + " WHERE " + where + "id > CAST(" +
                       firstPart + " AS bigint) AND (" + pos + "(upper(number), upper(" + typed + ")) > 0 OR " + pos +
                       "(upper(serial), upper(" + typed + ")) > 0)) AS found ORDER BY id DESC LIMIT CAST($1 AS bigint)",
                   values);
}

std::vector<JournalEntry> JournalRules::RecordPage(std::string_view station, const RecordQuery& query) const {
    std::vector<std::string> values;
    std::string where;
    ofStation(station, where, values);
    // Stores the value and returns its placeholder, so the text and the list stay in step
    // whichever filters are given.
    const auto bind = [&](std::string value) {
        values.push_back(std::move(value));
        return "$" + std::to_string(values.size());
    };
    // Added to the `station` argument, not put in its place: if both are given and differ, no row
    // passes.
    if (query.station) where += "station = " + bind(*query.station) + " AND ";
    if (query.outcome) where += "outcome = " + bind(std::string(OutcomeText(*query.outcome))) + " AND ";
    if (query.from) where += "at >= " + bind(*query.from) + " AND ";
    if (query.to) where += "at <= " + bind(*query.to) + " AND ";
    if (!query.find.empty()) {
        // Through the number's and the serial's index: the text as typed, in capitals and in small letters.
        const std::string typed = bind(query.find);
        const std::string forms = "(" + typed + ", upper(" + typed + "), lower(" + typed + "))";
        where += "(number IN " + forms + " OR serial IN " + forms + ") AND ";
    }
    const char* direction = query.ascending ? " ASC" : " DESC";
    std::string order;
    // The id after the chosen column gives rows of equal value a fixed order; without it a row
    // could show on two pages or on none. Time sorts by id alone, as ids rise in the order of
    // appending. `ascending` turns the chosen column, not the tie-break.
    switch (query.order) {
        case RecordOrder::Time: order = std::string("id") + direction; break;
        case RecordOrder::Number: order = std::string("number") + direction + ", id DESC"; break;
        case RecordOrder::Serial: order = std::string("serial") + direction + ", id DESC"; break;
        case RecordOrder::Outcome: order = std::string("outcome") + direction + ", id DESC"; break;
    }
    const std::string limit = bind(std::to_string(query.limit));
    const std::string offset = bind(std::to_string(query.offset));
    return select_("SELECT " + table_.columns + " FROM " + table_.name + " i WHERE " + where + "true ORDER BY " + order +
                       " LIMIT CAST(" + limit + " AS bigint) OFFSET CAST(" + offset + " AS bigint)",
                   values);
}

// Counts rows, not cards, so a card issued and later re-issued in the period counts twice.
std::int64_t JournalRules::IssuedSince(std::string_view station, std::string_view fromUtc) const {
    std::vector<std::string> values = {std::string(fromUtc)};
    std::string where;
    ofStation(station, where, values);
    return count_("SELECT count(*) FROM " + table_.name + " i WHERE " + where + "at >= $1 AND " + OutcomeIn("i", Confirmed),
                  values);
}

// Unlike LatestNumber, this does not read "returned" rows, so a return does not hide the number;
// it also accepts the serial in either case and gives the whole row.
std::optional<JournalEntry> JournalRules::CardNumber(std::string_view serial) const {
    const auto rows = select_("SELECT " + table_.columns + " FROM " + table_.name +
                                  " i WHERE serial IN ($1, upper($1), lower($1)) AND " + OutcomeIn("i", Confirmed) +
                                  " ORDER BY id DESC LIMIT 1",
                              {std::string(serial)});
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

}  // namespace numora::journal
