#pragma once
// The roster (Roster.h) on a backend's tables, written once for both: the holders' versions in
// `holders` (version, id, name, department, number, ord, imported_at, who), every suffix of each
// version's name in `holder_names` (suffix, version) and every part of it of up to kGramLength
// characters in `holder_grams` (gram, ord, version) for the desk, and the holders' cards read
// from the journal's rows by the rules (JournalRules.h: HolderHasCard, HolderCard). A backend
// gives its connection: the SQL runs with $1, $2, ... bound, every column read as text.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "journal/JournalRules.h"
#include "journal/Roster.h"

namespace numora::journal {

// One version of a holder to append.
struct HolderVersion {
    Holder holder;
    bool isNew = false;  // the id's first version
};

// The suffixes of `name` that the desk's find looks for a part of a name in (ASCII letters in
// lower case, the others as they are), each once: every suffix that starts at a character.
std::vector<std::string> NameSuffixes(std::string_view name);
// The longest part of a name `holder_grams` holds, in characters: a text up to this long reads
// its matches in the roster's order straight from that index (the short, common texts), a longer
// one the span of its suffixes.
inline constexpr std::size_t kGramLength = 3;
// The parts of `name` of 1 to kGramLength characters, folded as NameSuffixes folds, each once.
std::vector<std::string> NameGrams(std::string_view name);
// The desk's text as the suffixes hold it (ASCII letters in lower case).
std::string FoldedForFind(std::string_view text);
// The least text greater than every text that starts with `prefix` (the highest code point
// appended): `x >= prefix AND x < PrefixEnd(prefix)` reads a prefix's span of an index.
std::string PrefixEnd(std::string_view prefix);

class TableRoster : public Roster {
public:
    using Rows = std::function<std::vector<std::vector<std::string>>(const std::string& sql,
                                                                     const std::vector<std::string>& values)>;
    // `holders`, `names` and `grams` the tables' names (`grams` empty: a journal without it, read
    // through `names` only). `inImport` runs its work in one write transaction
    // that no other import runs beside (and commits it; a throw rolls it back); `write` appends
    // versions inside it, in their order.
    TableRoster(const JournalRules& rules, std::string holders, std::string names, std::string grams, Rows rows,
                std::function<void(const std::function<void()>&)> inImport,
                std::function<void(const std::vector<HolderVersion>&)> write);

    RosterImportReport Import(const std::vector<RosterLine>& lines, RosterImportMode mode) override;
    std::optional<Holder> NextWithoutCard(const std::vector<std::string>& skipped) override;
    std::vector<Holder> Find(std::string_view text, std::size_t limit) override;
    std::optional<HolderCard> ById(std::string_view id) override;
    std::vector<HolderCard> All() override;
    RosterCounts Counts() override;

    // SQL: the latest version of each id among the versions aliased `h`.
    std::string Latest(std::string_view h) const;

private:
    const JournalRules& rules_;
    std::string holders_, names_, grams_;
    Rows rows_;
    std::function<void(const std::function<void()>&)> inImport_;
    std::function<void(const std::vector<HolderVersion>&)> write_;
    // The queue's walk, remembered between calls: every holder up to `walkedThrough_` in the
    // roster's order has a card for good (which no later row takes away) except those in
    // `open_`. New holders come after every order there is, so this holds whoever writes.
    std::int64_t walkedThrough_ = 0;
    std::set<std::int64_t> open_;
};

}  // namespace numora::journal
