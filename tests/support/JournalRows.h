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

inline issuing::JournalEntry AppendRow(issuing::Journal& journal, const RowSpec& spec) {
    issuing::JournalEntry e;
    e.at = spec.at;
    e.station = spec.station;
    e.batch = "2026-12-15T08:00:00.000Z";
    e.serial = spec.serial;
    e.number = spec.number;
    e.sector = 1;
    e.block = 0;
    e.outcome = spec.outcome;
    e.note = spec.note;
    journal.Append(e);
    return e;
}

}  // namespace numora::test
