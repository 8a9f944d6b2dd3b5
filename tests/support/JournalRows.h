#pragma once
// Journal rows for tests, appended through SqliteJournal::Append as the issuing tick appends
// them; the time may be given so that time filters can be tried.

#include <string>

#include "issuing/SqliteJournal.h"

namespace numora::test {

struct RowSpec {
    std::string serial = {};
    std::string number = {};
    issuing::Outcome outcome = issuing::Outcome::Issued;
    std::string at = {};  // empty: now
    std::string station = "station-1";
    std::string note = {};
};

// A row of batch "b1" for sector 1, block 2, as a station would append it.
inline issuing::JournalEntry JournalRow(const std::string& serial, const std::string& number, issuing::Outcome outcome,
                                        const std::string& station = "station1") {
    issuing::JournalEntry e;
    e.station = station;
    e.batch = "b1";
    e.serial = serial;
    e.number = number;
    e.sector = 1;
    e.block = 2;
    e.outcome = outcome;
    return e;
}

inline issuing::JournalEntry AppendRow(issuing::Journal& journal, const RowSpec& wanted) {
    issuing::JournalEntry e;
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

}  // namespace numora::test
