#pragma once
// The roster: the people a card office issues cards to, kept in the journal (a table of its own
// beside the rows on one station; on a shared server one roster for every station). A holder's
// card is read from the journal's rows as every card is: a "reserved" row names the holder it is
// for (JournalEntry::holder), and the holder has a card while a card holds a number reserved for
// them (the holding rule, JournalRules.h). The roster's own rows are never changed in place either:
// a re-import that renames a holder appends the holder's new version; the latest version of an id
// is the holder. A holder who has (or had) a card is never dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "journal/Journal.h"

namespace numora::journal {

// One person of the roster, in its latest version.
struct Holder {
    std::string id;          // the office's id of the person: unique in the roster, compared exactly
    std::string name;
    std::string department;  // may be empty
    std::string number;      // a card number the office chose for the person; empty: the counter's next
    std::int64_t order = 0;  // the roster's order: the line of the import that first brought the id
};

// A holder's card as the journal sees it: the latest row that gives the holder a card (or may).
struct HolderCard {
    Holder holder;
    std::optional<JournalEntry> card;  // empty: the holder has no card
};

// One row of a roster file, as the import reads it.
struct RosterLine {
    std::int64_t line = 0;  // 1-based line of the file (the header is line 1)
    Holder holder;
};

// Why a line of a roster file is refused.
enum class RosterProblem {
    EmptyId,          // the holder id column is empty
    RepeatedId,       // the id is on an earlier line of the same file
    BadNumber,        // the chosen number breaks the batch's rules (its characters or length)
    NumberTaken,      // the chosen number is another holder's, or was issued to a card already
    MissingColumn,    // the line has fewer columns than the header maps
};
struct RosterLineProblem {
    std::int64_t line = 0;
    RosterProblem problem = RosterProblem::EmptyId;
    base::Sentence sentence;  // what the operator reads of it, with the line's values
};

enum class RosterImportMode {
    WholeFileOrNothing,  // any problem: nothing is imported
    GoodLinesOnly,       // the lines without a problem are imported, the others reported
};

struct RosterImportReport {
    std::vector<RosterLineProblem> problems;
    std::int64_t added = 0;      // ids new to the roster
    std::int64_t updated = 0;    // ids whose name, department or number changed
    std::int64_t unchanged = 0;
    bool imported = false;       // false: nothing was written (WholeFileOrNothing with problems)
};

struct RosterCounts {
    std::int64_t holders = 0;
    std::int64_t withCard = 0;
};

class Roster {
public:
    virtual ~Roster() = default;

    // Imports `lines` (parsed by RosterCsv.h) in one transaction. Ids already in the roster are
    // updated (a new version when a value changed), new ones added after the others in the file's
    // order; holders missing from the file stay. Throws JournalError.
    virtual RosterImportReport Import(const std::vector<RosterLine>& lines, RosterImportMode mode) = 0;

    // The queue: the first holder in the roster's order without a card and not in `skipped`.
    // Through an index only. Throws JournalError.
    virtual std::optional<Holder> NextWithoutCard(const std::vector<std::string>& skipped) = 0;
    // The desk: holders whose id starts with `text` or whose name contains it, at most `limit`,
    // in the roster's order. Through an index only. Throws JournalError.
    virtual std::vector<Holder> Find(std::string_view text, std::size_t limit) = 0;
    // The holder of `id` and their card. Throws JournalError.
    virtual std::optional<HolderCard> ById(std::string_view id) = 0;
    // Every holder with their card, in the roster's order (the export). Throws JournalError.
    virtual std::vector<HolderCard> All() = 0;
    virtual RosterCounts Counts() = 0;
};

}  // namespace numora::journal
