#pragma once
// Journal rows for tests, appended through SqliteJournal::Append as the issuing tick appends
// them; the time may be given so that time filters can be tried.

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "journal/SqliteJournal.h"

namespace numora::test {

struct RowSpec {
    std::string serial = {};
    std::string number = {};
    journal::Outcome outcome = journal::Outcome::Issued;
    std::string at = {};  // empty: now
    std::string station = "station-1";
    std::string note = {};
};

// A row of batch "b1" for sector 1, block 2, as a station would append it.
inline journal::JournalEntry JournalRow(const std::string& serial, const std::string& number, journal::Outcome outcome,
                                        const std::string& station = "station1") {
    journal::JournalEntry e;
    e.station = station;
    e.batch = "b1";
    e.serial = serial;
    e.number = number;
    e.sector = 1;
    e.block = 2;
    e.outcome = outcome;
    return e;
}

inline journal::JournalEntry AppendRow(journal::Journal& journal, const RowSpec& wanted) {
    journal::JournalEntry e;
    e.at = wanted.at;
    e.station = wanted.station;
    e.batch = "2026-12-15T08:00:00.000Z";
    e.serial = wanted.serial;
    e.number = wanted.number;
    e.sector = 1;
    e.block = 0;
    e.outcome = wanted.outcome;
    e.note = wanted.note;
    journal.Append(e);
    return e;
}

// Appends `cards` cards that `station` issued one after the other in 2025, each a "reserved" and
// an "issued" row: numbers "V" and 9 digits from V000000001 on, serials 8 hexadecimal digits
// (card i: i in hexadecimal). One statement, so that a journal of a million rows is made in
// seconds; the rows are as Append writes them.
inline void FillJournal(journal::SqliteJournal& journal, std::int64_t cards, const std::string& station = "station1") {
    SQLite::Database& db = journal.database();
    SQLite::Transaction fill(db);
    SQLite::Statement q(db, R"sql(
WITH RECURSIVE card(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM card WHERE i < ?1),
     row(i, outcome) AS (SELECT i, 'reserved' FROM card UNION ALL SELECT i, 'issued' FROM card)
INSERT INTO issuance (at, station, batch, serial, number, sector, block, outcome, note)
SELECT strftime('%Y-%m-%dT%H:%M:%fZ', '2025-01-01', '+' || (i * 30) || ' seconds'), ?2, 'b1', printf('%08X', i),
       printf('V%09d', i), 1, 2, outcome, ''
FROM row ORDER BY i, outcome = 'issued')sql");
    q.bind(1, static_cast<std::int64_t>(cards));
    q.bind(2, station);
    q.exec();
    fill.commit();
}

// Overwrites `count` leaf pages from the middle of the table or index `name` of the journal at
// `path` (closed, or its log checkpointed) with bytes that are no page, as a failing disk or
// another program would; returns their page numbers.
inline std::vector<std::int64_t> OverwriteLeafPages(const std::string& path, const std::string& name, int count) {
    std::vector<std::int64_t> leaves;
    std::int64_t pageSize = 0;
    {
        SQLite::Database db(path, SQLite::OPEN_READONLY);
        pageSize = db.execAndGet("PRAGMA page_size").getInt64();
        SQLite::Statement q(db, "SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY pageno");
        q.bind(1, name);
        while (q.executeStep()) leaves.push_back(q.getColumn(0).getInt64());
    }
    if (leaves.size() < static_cast<std::size_t>(count) + 2) throw std::runtime_error(name + ": too few leaf pages");
    const std::vector<std::int64_t> pages(leaves.begin() + static_cast<std::ptrdiff_t>(leaves.size() / 2),
                                          leaves.begin() + static_cast<std::ptrdiff_t>(leaves.size() / 2 + count));
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(static_cast<std::size_t>(pageSize), '\x5a');
    for (const std::int64_t page : pages) {
        f.seekp(static_cast<std::streamoff>(page - 1) * pageSize);
        f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    if (!f.flush()) throw std::runtime_error(path + ": not written");
    return pages;
}

}  // namespace numora::test
