#pragma once
// The roster (Roster.h) on a backend's tables, written once for both: the holders' versions in
// `holders` (version, id, name, department, number, ord, imported_at, who), every suffix of each
// version's name in `holder_names` (suffix, version) for the desk, and the holders' cards read
// from the journal's rows by the rules (JournalRules.h: HolderHasCard, HolderCard). A backend
// gives its connection: the SQL runs with $1, $2, ... bound, every column read as text.

#include <functional>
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
// The desk's text as the suffixes hold it (ASCII letters in lower case).
std::string FoldedForFind(std::string_view text);
// The least text greater than every text that starts with `prefix` (the highest code point
// appended): `x >= prefix AND x < PrefixEnd(prefix)` reads a prefix's span of an index.
std::string PrefixEnd(std::string_view prefix);

class TableRoster : public Roster {
public:
    using Rows = std::function<std::vector<std::vector<std::string>>(const std::string& sql,
                                                                     const std::vector<std::string>& values)>;
    // `holders` and `names` the tables' names. `inImport` runs its work in one write transaction
    // that no other import runs beside (and commits it; a throw rolls it back); `write` appends
    // versions inside it, in their order.
    TableRoster(const JournalRules& rules, std::string holders, std::string names, Rows rows,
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
    std::string holders_, names_;
    Rows rows_;
    std::function<void(const std::function<void()>&)> inImport_;
    std::function<void(const std::vector<HolderVersion>&)> write_;
};

}  // namespace numora::journal
