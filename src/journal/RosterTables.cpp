/*
 * Builds the roster's SQL as text around the tables' names and runs it through the connection
 * functions a backend passes in. Holders are stored as versions that are appended: an import
 * compares its lines with each id's highest version and writes only new or changed ones, and the
 * readers pick that version out again. The texts cut from names at import and the text typed at
 * the desk go through one folding, so that they meet in the index. The queue's walk keeps its
 * position and the holders still open behind it between calls, which works because an id keeps its
 * first order and new ids are numbered after all others.
 */
#include "journal/RosterTables.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "journal/JournalMessages.h"

namespace numora::journal {
namespace {

// The length of the UTF-8 character that starts with `lead` (1 for a byte that starts none).
std::size_t charLength(unsigned char lead) {
    // A continuation byte (0x80 to 0xBF) falls through to 1, so a loop that steps by this length
    // moves on even in malformed text. 0xE5, which starts many Chinese characters, gives 3.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The row's first five columns must come in the order of kHolderColumns. Further columns are
// ignored here and read by the caller from index 5 on. A short row or an order that is not a
// number throws.
Holder holderOf(const std::vector<std::string>& row) {
    Holder h;
    h.id = row.at(0);
    h.name = row.at(1);
    h.department = row.at(2);
    h.number = row.at(3);
    h.order = std::stoll(row.at(4));
    return h;
}

// A number the office chose fits a card's block: 1 to 16 letters and digits.
bool fitsBlock(std::string_view number) {
    // The size is in bytes, and the ranges below take ASCII only, whatever the locale. An empty
    // number does not fit either, so Import asks only about numbers that are given.
    if (number.empty() || number.size() > 16) return false;
    for (const char c : number)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

RosterLineProblem problemOf(std::int64_t line, RosterProblem problem, std::string_view pattern,
                            std::vector<base::Sentence> values) {
    // The line's number goes in front, so it is the first value of every problem's sentence. A
    // repeated id has three: this line, the id, the earlier line.
    values.insert(values.begin(), base::Verbatim(std::to_string(line)));
    return {line, problem, base::Sentence(pattern, std::move(values))};
}

// holderOf reads these by position, and the queries add their own columns after them, so a column
// put in here moves every index from 5 up. The versions must be aliased h.
constexpr const char* kHolderColumns = "h.id, h.name, h.department, h.number, h.ord";

}  // namespace

// Bytes of characters outside ASCII never lie between 'A' and 'Z', so they stay as they are and
// the length in bytes does not change.
std::string FoldedForFind(std::string_view text) {
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// "Ann" gives "ann", "nn" and "n". A part in the middle of a name is thus the start of some
// suffix, which an index can find as a range.
std::vector<std::string> NameSuffixes(std::string_view name) {
    const std::string folded = FoldedForFind(name);
    std::vector<std::string> suffixes;
    std::unordered_set<std::string_view> seen;
    for (std::size_t at = 0; at < folded.size(); at += charLength(static_cast<unsigned char>(folded[at]))) {
        const std::string_view suffix = std::string_view(folded).substr(at);
        if (seen.insert(suffix).second) suffixes.emplace_back(suffix);
    }
    return suffixes;
}

// "Anna" gives a, an, ann, n, nn, nna and na: the second n and the last a are there already and
// are left out.
std::vector<std::string> NameGrams(std::string_view name) {
    const std::string folded = FoldedForFind(name);
    std::vector<std::string> grams;
    // The views point into `folded`, which must not change while they are in use. Views into
    // `grams` would not do, since its strings move when it grows.
    std::unordered_set<std::string_view> seen;
    for (std::size_t at = 0; at < folded.size(); at += charLength(static_cast<unsigned char>(folded[at]))) {
        std::size_t end = at;
        for (std::size_t chars = 0; chars < kGramLength && end < folded.size(); ++chars) {
            // A character cut off at the end of the text claims more bytes than are left, so the
            // end is held at the text's size.
            end = std::min(folded.size(), end + charLength(static_cast<unsigned char>(folded[end])));
            const std::string_view gram = std::string_view(folded).substr(at, end - at);
            if (seen.insert(gram).second) grams.emplace_back(gram);
        }
    }
    return grams;
}

std::string PrefixEnd(std::string_view prefix) { return std::string(prefix) + "\xF4\x8F\xBF\xBF"; }

TableRoster::TableRoster(const JournalRules& rules, std::string holders, std::string names, std::string grams, Rows rows,
                         std::function<void(const std::function<void()>&)> inImport,
                         std::function<void(const std::vector<HolderVersion>&)> write)
    : rules_(rules),
      holders_(std::move(holders)),
      names_(std::move(names)),
      grams_(std::move(grams)),
      rows_(std::move(rows)),
      inImport_(std::move(inImport)),
      write_(std::move(write)) {}

// To be of use, this has to come before the first NextWithoutCard, which looks for a stored walk
// just once. Without it the walk starts at the first holder and is kept in memory only.
void TableRoster::RememberWalksIn(std::string walks, std::function<void(std::int64_t, const std::string&)> remember) {
    walks_ = std::move(walks);
    remember_ = std::move(remember);
}

// Of an id's versions 3 and 7, 3 is dropped because 7 is greater, and 7 stays. The inner query
// uses the alias n, so `h` must be another one.
std::string TableRoster::Latest(std::string_view h) const {
    const std::string a(h);
    return "NOT EXISTS (SELECT 1 FROM " + holders_ + " n WHERE n.id = " + a + ".id AND n.version > " + a + ".version)";
}

RosterImportReport TableRoster::Import(const std::vector<RosterLine>& lines, RosterImportMode mode) {
    RosterImportReport report;
    inImport_([&] {
        report = {};
        // The roster as it stands: each id's latest version.
        std::unordered_map<std::string, Holder> current;
        std::unordered_map<std::string, std::string> numberOwner;
        std::int64_t lastOrder = 0;
        // Rows of one id come with rising versions, so each overwrites the one before and the
        // latest is left in `current`. The highest order of all is taken along for the new
        // holders.
        for (auto& row : rows_("SELECT id, name, department, number, ord FROM " + holders_ + " ORDER BY id, version", {})) {
            Holder h = holderOf(row);
            lastOrder = std::max(lastOrder, h.order);
            current[h.id] = std::move(h);
        }
        // Only latest versions own numbers here: one that a holder's newer version gave up no
        // longer counts as that holder's.
        for (const auto& [id, h] : current)
            if (!h.number.empty()) numberOwner[h.number] = id;

        std::unordered_map<std::string, std::int64_t> lineOfId;
        std::unordered_map<std::string, std::string> numberInFile;
        std::vector<HolderVersion> versions;
        for (const RosterLine& line : lines) {
            const Holder& h = line.holder;
            std::optional<RosterLineProblem> problem;
            // The first check that fails names the problem, so a line has one at most.
            if (h.id.empty()) {
                problem = problemOf(line.line, RosterProblem::EmptyId, msg::RosterEmptyId, {});
            } else if (const auto earlier = lineOfId.find(h.id); earlier != lineOfId.end()) {
                problem = problemOf(line.line, RosterProblem::RepeatedId, msg::RosterRepeatedId,
                                    {base::Verbatim(h.id), base::Verbatim(std::to_string(earlier->second))});
            } else if (!h.number.empty() && !fitsBlock(h.number)) {
                problem = problemOf(line.line, RosterProblem::BadNumber, msg::RosterBadNumber, {base::Verbatim(h.number)});
            } else if (!h.number.empty()) {
                // The owners are those from before the import and do not change as lines are read.
                // If A has 100 and the file gives A 200 and B 100, B's line is refused, even when
                // A's comes first.
                const auto owner = numberOwner.find(h.number);
                const auto inFile = numberInFile.find(h.number);
                const bool ownNumber = owner != numberOwner.end() && owner->second == h.id;
                // A number is taken when another holder has it, an accepted line of this file has
                // it, or a journal row carries it. The journal is not asked about a holder's own
                // number, which may be on that holder's card already; otherwise importing the same
                // file again would fail.
                const bool taken =
                    (owner != numberOwner.end() && !ownNumber) || (inFile != numberInFile.end() && inFile->second != h.id) ||
                    (!ownNumber && !rows_("SELECT 1 FROM " + rules_.table().name + " i WHERE i.number = $1 LIMIT 1",
                                          {h.number})
                                         .empty());
                if (taken)
                    problem = problemOf(line.line, RosterProblem::NumberTaken, msg::RosterNumberTaken,
                                        {base::Verbatim(h.number)});
            }
            if (!h.id.empty() && !lineOfId.count(h.id)) lineOfId[h.id] = line.line;
            if (problem) {
                report.problems.push_back(std::move(*problem));
                continue;
            }
            // Reached by accepted lines only, so a refused line does not keep its number from a
            // later one.
            if (!h.number.empty()) numberInFile[h.number] = h.id;
            const auto known = current.find(h.id);
            if (known == current.end()) {
                HolderVersion v{h, true};
                // With 40 as the highest order, the first new holder gets 41. The walk in
                // NextWithoutCard relies on new holders coming after every order it has passed.
                v.holder.order = ++lastOrder;
                versions.push_back(std::move(v));
                ++report.added;
            } else if (known->second.name != h.name || known->second.department != h.department ||
                       known->second.number != h.number) {
                HolderVersion v{h, false};
                // A changed holder keeps the order, and with it the place in the queue and in the
                // export.
                v.holder.order = known->second.order;
                versions.push_back(std::move(v));
                ++report.updated;
            } else {
                ++report.unchanged;
            }
        }
        // The counts and problems are still reported, but nothing is written and `imported` is not
        // set. In the other mode the accepted lines are written despite the problems.
        if (!report.problems.empty() && mode == RosterImportMode::WholeFileOrNothing) return;
        if (!versions.empty()) write_(versions);
        report.imported = true;
    });
    return report;
}

// The roster's order index from where the last call's walk ended, each holder's card through the
// rows' holder index; before that only the holders the walk found without a card for good.
std::optional<Holder> TableRoster::NextWithoutCard(const std::vector<std::string>& skipped) {
    const std::set<std::string> skip(skipped.begin(), skipped.end());
    const std::string table = rules_.table().name;
    // These become columns 5 and 6: whether the holder has a card for good, and whether the holder
    // has one now. The first lets the walk forget a holder, the second only passes the holder over
    // this time.
    const std::string flags = ", CASE WHEN " + journal_sql::HolderHasCardForGood(rules_.table(), "h.id") +
                              " THEN 1 ELSE 0 END, CASE WHEN " + journal_sql::HolderHasCard(rules_.table(), "h.id") +
                              " THEN 1 ELSE 0 END";
    if (!walkRead_ && !walks_.empty()) {
        // Where any process's walk got to: the latest remembered, straight from its index.
        const auto rows = rows_("SELECT through, open FROM " + walks_ + " ORDER BY through DESC LIMIT 1", {});
        // A stored walk is taken over only when it got further than this one. Its open list then
        // replaces the one in memory, because it covers everything up to the new position.
        if (!rows.empty() && std::stoll(rows.front().at(0)) > walkedThrough_) {
            walkedThrough_ = remembered_ = std::stoll(rows.front().at(0));
            open_.clear();
            const std::string& open = rows.front().at(1);
            // "12,40" gives 12 and then 40: the last number has no comma after it, so its end is
            // the text's size.
            for (std::size_t at = 0; at < open.size();) {
                const std::size_t end = std::min(open.find(',', at), open.size());
                open_.insert(std::stoll(open.substr(at, end - at)));
                at = end + 1;
            }
        }
    }
    walkRead_ = true;
    // A walk far enough past the last remembered one is remembered before its holder is given.
    const auto remembered = [this](std::optional<Holder> next) {
        if (!walks_.empty() && remember_ && walkedThrough_ - remembered_ >= kWalkRemembered) {
            std::string open;
            for (const std::int64_t order : open_) {
                if (!open.empty()) open += ',';
                open += std::to_string(order);
            }
            remember_(walkedThrough_, open);
            remembered_ = walkedThrough_;
        }
        return next;
    };
    // Holders left open behind the position come first, in the roster's order. One with a card for
    // good is dropped; one skipped or with a card just for now stays for a later call.
    for (auto it = open_.begin(); it != open_.end();) {
        const auto rows = rows_(std::string("SELECT ") + kHolderColumns + flags + " FROM " + holders_ +
                                    " h WHERE h.ord = CAST($1 AS bigint) ORDER BY h.version DESC LIMIT 1",
                                {std::to_string(*it)});
        if (rows.empty() || rows.front().at(5) == "1") {
            it = open_.erase(it);
            continue;
        }
        if (rows.front().at(6) == "0" && !skip.count(rows.front().at(0))) return remembered(holderOf(rows.front()));
        ++it;
    }
    for (;;) {
        // The next holders first, their cards after: a planner that saw the whole roster behind
        // the flags would read every holder's rows at once instead of these holders' from an index.
        const auto rows = rows_(std::string("SELECT ") + kHolderColumns + flags + " FROM (SELECT " + kHolderColumns +
                                    ", h.version FROM " + holders_ + " h WHERE h.ord > CAST($1 AS bigint) AND " +
                                    Latest("h") + " ORDER BY h.ord, h.version LIMIT 256) h ORDER BY h.ord, h.version",
                                {std::to_string(walkedThrough_)});
        if (rows.empty()) return remembered(std::nullopt);
        for (const auto& row : rows) {
            const Holder h = holderOf(row);
            // The position moves holder by holder, not by the whole batch, so the rest of a batch
            // is read again by the next call after an early return.
            walkedThrough_ = h.order;
            if (row.at(5) == "1") continue;
            // Noted before the holder is given or passed over: the position is already beyond this
            // order, and only `open_` brings the holder back.
            open_.insert(h.order);
            if (row.at(6) == "0" && !skip.count(h.id)) return remembered(h);
        }
    }
}

std::vector<Holder> TableRoster::Find(std::string_view text, std::size_t limit) {
    std::vector<Holder> found;
    if (limit == 0) return found;
    const std::string folded = FoldedForFind(text);
    std::size_t chars = 0;
    for (std::size_t at = 0; at < folded.size(); at += charLength(static_cast<unsigned char>(folded[at]))) ++chars;
    const std::string n = std::to_string(limit);
    // The ids that start with the text and the names that hold it, each through its index and
    // each at most `limit`, the holders among them by their latest version; merged in the
    // roster's order below. A short text's names come from the grams' index in that order (the
    // first `limit` that are latest), a longer one's from the span of the suffixes that start with it.
    // An id's versions all start with the text and keep its order, so its latest is the highest
    // version among the matches: the first `limit` ids by order come from the ids' index alone,
    // and only they are read from the table.
    const auto ids = rows_(std::string("SELECT ") + kHolderColumns + ", h.version FROM (SELECT max(version) AS version FROM " +
                               holders_ + " WHERE id >= $1 AND id < $2 GROUP BY id ORDER BY max(ord), max(version) LIMIT " +
                               n + ") m JOIN " + holders_ + " h ON h.version = m.version ORDER BY h.ord, h.version",
                           {std::string(text), PrefixEnd(text)});
    // Length is counted in characters: 李明 is two, though six bytes, and goes to the grams. An
    // empty text takes the other way, where its span starts at the empty suffix.
    const bool byGram = !grams_.empty() && chars >= 1 && chars <= kGramLength;
    // A gram is matched whole, a suffix by its start. "banana" has two suffixes that start with
    // "an", so without DISTINCT that holder would come twice.
    const auto names =
        byGram ? rows_(std::string("SELECT ") + kHolderColumns + ", h.version FROM " + grams_ + " g JOIN " + holders_ +
                           " h ON h.version = g.version WHERE g.gram = $1 AND " + Latest("h") +
                           " ORDER BY g.ord, g.version LIMIT " + n,
                       {folded})
               : rows_(std::string("SELECT ") + kHolderColumns + ", h.version FROM (SELECT DISTINCT version FROM " +
                           names_ + " WHERE suffix >= $1 AND suffix < $2) m JOIN " + holders_ +
                           " h ON h.version = m.version WHERE " + Latest("h") + " ORDER BY h.ord, h.version LIMIT " + n,
                       {folded, PrefixEnd(folded)});
    // Both lists are sorted by order and version, which are compared as numbers here, since as
    // text "10" would come before "9".
    const auto key = [](const std::vector<std::string>& row) {
        return std::pair(std::stoll(row.at(4)), std::stoll(row.at(5)));
    };
    auto i = ids.begin();
    auto j = names.begin();
    // With ids at orders 3 and 8, names at 3 and 5 and a limit of 2, the result is 3 and 5; the
    // names' 3 is stepped over as the same version.
    while (found.size() < limit && (i != ids.end() || j != names.end())) {
        if (j == names.end() || (i != ids.end() && key(*i) <= key(*j))) {
            if (j != names.end() && key(*i) == key(*j)) ++j;  // the holder by both
            found.push_back(holderOf(*i++));
        } else {
            found.push_back(holderOf(*j++));
        }
    }
    return found;
}

std::optional<HolderCard> TableRoster::ById(std::string_view id) {
    const auto rows = rows_(std::string("SELECT ") + kHolderColumns + " FROM " + holders_ +
                                " h WHERE h.id = $1 ORDER BY h.version DESC LIMIT 1",
                            {std::string(id)});
    if (rows.empty()) return std::nullopt;
    HolderCard card{holderOf(rows.front()), std::nullopt};
    card.card = rules_.HolderCard(card.holder.id);
    return card;
}

// The roster in chunks of kExportChunk holders by their order (each chunk's statements within a
// server's statement timeout): the chunk's holders with the id of each one's card row, then those
// rows.
std::vector<HolderCard> TableRoster::All() {
    const std::string card = journal_sql::HolderCardRowId(rules_.table(), "h.id");
    std::vector<HolderCard> all;
    // Starting after 0 leaves no one out, since Import gives orders from 1 up.
    for (std::int64_t after = 0;;) {
        const auto rows = rows_(std::string("SELECT ") + kHolderColumns + ", coalesce(" + card + ", 0) FROM " + holders_ +
                                    " h WHERE h.ord > CAST($1 AS bigint) AND " + Latest("h") +
                                    " ORDER BY h.ord, h.version LIMIT " + std::to_string(kExportChunk),
                                {std::to_string(after)});
        std::string ids;
        for (const auto& row : rows)
            if (row.at(5) != "0") ids += (ids.empty() ? "" : ", ") + row.at(5);
        std::unordered_map<std::int64_t, JournalEntry> cards;
        // Without a card in the chunk there is no id to ask for, and the look-up is left out.
        if (!ids.empty())
            for (JournalEntry& row : rules_.RowsWithIdIn(ids)) cards.emplace(row.id, std::move(row));
        for (const auto& row : rows) {
            HolderCard holder{holderOf(row), std::nullopt};
            // A holder without a card has 0 in this column, which was never asked for and so finds
            // nothing.
            if (const auto found = cards.find(std::stoll(row.at(5))); found != cards.end()) holder.card = found->second;
            after = holder.holder.order;
            all.push_back(std::move(holder));
        }
        // A short chunk is the last. When the holders fill the chunks exactly, one more query
        // comes back empty and ends the loop.
        if (static_cast<std::int64_t>(rows.size()) < kExportChunk) return all;
    }
}

// Over an empty roster the sum is null, which coalesce turns into 0 so that it can be read as a
// number.
RosterCounts TableRoster::Counts() {
    const auto rows = rows_("SELECT count(*), coalesce(sum(CASE WHEN " +
                                journal_sql::HolderHasCard(rules_.table(), "h.id") + " THEN 1 ELSE 0 END), 0) FROM " +
                                holders_ + " h WHERE " + Latest("h"),
                            {});
    return {std::stoll(rows.at(0).at(0)), std::stoll(rows.at(0).at(1))};
}

}  // namespace numora::journal
