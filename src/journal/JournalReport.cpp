#include "journal/JournalReport.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "journal/JournalMessages.h"
#include "journal/SqliteJournal.h"

namespace numora::journal {
namespace {

// SQL text and the values bound to its "?", in order.
struct Query {
    std::string sql;
    std::vector<std::string> values;

    Query& text(std::string_view t) {
        sql += t;
        return *this;
    }
    // "?, ?, ?" for each value, bound in order.
    Query& in(const std::vector<std::string>& list) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            sql += i == 0 ? "?" : ", ?";
            values.push_back(list[i]);
        }
        return *this;
    }
    Query& value(std::string v) {
        sql += "?";
        values.push_back(std::move(v));
        return *this;
    }
    Query& append(const Query& other) {
        sql += other.sql;
        values.insert(values.end(), other.values.begin(), other.values.end());
        return *this;
    }
};

// A serial typed in either case: the text as typed, in upper case and in lower case.
std::vector<std::string> serialSpellings(std::string_view serial) {
    std::string upper(serial), lower(serial);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return {std::string(serial), upper, lower};
}

void run(SQLite::Database& db, const Query& query, const std::function<void(const JournalEntry&)>& row,
         std::optional<std::int64_t> limit = std::nullopt) {
    SQLite::Statement q(db, query.sql + (limit ? " LIMIT ?" : ""));
    int index = 1;
    for (const auto& v : query.values) q.bind(index++, v);
    if (limit) q.bind(index, *limit);
    while (q.executeStep()) row(JournalEntryOf(q));
}

std::vector<JournalEntry> rowsOf(SQLite::Database& db, const Query& query) {
    std::vector<JournalEntry> rows;
    run(db, query, [&](const JournalEntry& e) { rows.push_back(e); });
    return rows;
}

// The latest row of each (number, serial) pair among the rows (aliased i) that `where` selects.
Query latestOfEachPair(const Query& where) {
    Query q;
    q.text("SELECT ").text(kJournalColumns).text(" FROM issuance WHERE id IN (SELECT max(id) FROM issuance i WHERE ");
    q.append(where).text(" GROUP BY number, serial)");
    return q;
}


bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int y, int m) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[static_cast<std::size_t>(m - 1)];
}

std::optional<std::string> timeBound(std::string_view t, bool end) {
    auto digits = [&t](std::size_t pos, std::size_t n, int& out) {
        if (pos + n > t.size()) return false;
        out = 0;
        for (std::size_t i = pos; i < pos + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0;
    int hour = end ? 23 : 0, minute = end ? 59 : 0, second = end ? 59 : 0, milli = end ? 999 : 0;
    if (!digits(0, 4, year) || t.size() < 10 || t[4] != '-' || !digits(5, 2, month) || t[7] != '-' ||
        !digits(8, 2, day))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return std::nullopt;
    if (t.size() > 10) {
        if (t.back() == 'Z') t.remove_suffix(1);
        std::size_t pos = 10;
        if ((t[pos] != 'T' && t[pos] != ' ') || !digits(pos + 1, 2, hour) || t.size() < pos + 6 || t[pos + 3] != ':' ||
            !digits(pos + 4, 2, minute))
            return std::nullopt;
        pos += 6;
        if (pos < t.size()) {
            if (t[pos] != ':' || !digits(pos + 1, 2, second)) return std::nullopt;
            pos += 3;
            if (pos < t.size()) {
                if (t[pos] != '.' || !digits(pos + 1, 3, milli)) return std::nullopt;
                pos += 4;
            }
        }
        if (pos != t.size() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    }
    char text[64];  // room for any int the compiler cannot bound
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, hour, minute, second,
                  milli);
    return std::string(text);
}

}  // namespace

std::optional<std::string> TimeBoundFrom(std::string_view text) { return timeBound(text, false); }
std::optional<std::string> TimeBoundTo(std::string_view text) { return timeBound(text, true); }

JournalReport::JournalReport(SqliteJournal& journal) : journal_(journal) {}

void JournalReport::fail(const std::exception& e) const {
    if (const auto* s = dynamic_cast<const SQLite::Exception*>(&e)) {
        const int code = s->getErrorCode();
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
            throw JournalError(base::Sentence(msg::JournalDamagedReading, {base::Verbatim(journal_.path())}));
    }
    throw JournalError(base::Sentence(msg::JournalUnreadable, {base::Verbatim(journal_.path() + " (" + e.what() + ")")}));
}

// A journal file created but never given its rows table (the first batch start did not get that
// far) has no rows.
bool JournalReport::hasRows() {
    return journal_.database().execAndGet("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'issuance'")
               .getInt() > 0;
}

namespace {

// The rows that pass every filter given: " FROM issuance WHERE ...".
Query filtered(const JournalFilter& filter) {
    Query q;
    q.text(" FROM issuance WHERE 1");
    if (filter.from) q.text(" AND at >= ").value(*filter.from);
    if (filter.to) q.text(" AND at <= ").value(*filter.to);
    if (filter.serial) q.text(" AND serial IN (").in(serialSpellings(*filter.serial)).text(")");
    if (filter.number) q.text(" AND number = ").value(*filter.number);
    if (filter.station) q.text(" AND station = ").value(*filter.station);
    if (filter.outcome) q.text(" AND outcome = ").value(std::string(OutcomeText(*filter.outcome)));
    return q;
}

}  // namespace

void JournalReport::snapshot(const std::function<void(SQLite::Database&)>& read, bool checkFile) {
    try {
        SQLite::Database& db = journal_.database();
        SQLite::Transaction snapshot(db);
        journal_.StartReading();
        if (checkFile && db.execAndGet("PRAGMA quick_check").getString() != "ok")
            throw JournalError(base::Sentence(msg::JournalDamagedReading, {base::Verbatim(journal_.path())}));
        if (!hasRows()) return;
        read(db);
        snapshot.commit();
    } catch (const JournalError&) {
        throw;
    } catch (const std::exception& e) {
        fail(e);
    }
}

void JournalReport::ForEach(const JournalFilter& filter, const std::function<void(const JournalEntry&)>& row) {
    snapshot([&](SQLite::Database& db) {
        Query q;
        q.text("SELECT ").text(kJournalColumns).append(filtered(filter)).text(" ORDER BY id DESC");
        run(db, q, row, filter.limit);
    });
}

std::vector<JournalEntry> JournalReport::List(const JournalFilter& filter) {
    std::vector<JournalEntry> rows;
    ForEach(filter, [&](const JournalEntry& e) { rows.push_back(e); });
    return rows;
}

void JournalReport::Read(const std::function<void(const JournalRules&)>& question) {
    snapshot([&](SQLite::Database&) { question(journal_.rules()); });
}

JournalLookup JournalReport::Find(std::string_view numberOrSerial) {
    JournalLookup found;
    snapshot([&](SQLite::Database& db) {
        const auto serials = serialSpellings(numberOrSerial);
        const std::string number(numberOrSerial);

        Query rows;
        rows.text("SELECT ").text(kJournalColumns).text(" FROM issuance WHERE number = ").value(number);
        rows.text(" OR serial IN (").in(serials).text(") ORDER BY id DESC");
        found.rows = rowsOf(db, rows);

        found.holders = journal_.rules().Holders(number);

        const Query ofCard = Query{}.text("serial IN (").in(serials).text(")");
        Query card = latestOfEachPair(Query{ofCard}.text(" AND ").text(journal_sql::Holds(journal_.rules().table(), "i")));
        found.cardNumbers = rowsOf(db, card.text(" ORDER BY id"));
        if (const auto latest = journal_.rules().CardNumber(numberOrSerial)) {
            for (std::size_t i = 0; i < found.cardNumbers.size(); ++i)
                if (found.cardNumbers[i].number == latest->number) found.currentNumber = i;
        }
    });
    return found;
}

JournalCheck JournalReport::Check() {
    JournalCheck check;
    snapshot([&](SQLite::Database&) { check = journal_.rules().Check(); }, true);
    return check;
}

}  // namespace numora::journal
