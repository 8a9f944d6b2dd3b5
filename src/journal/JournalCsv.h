#pragma once
// Journal rows as CSV, the one format of numora-journal export and of the window's export: a
// header row with the journal's column names, then one record per row. CSV as RFC 4180 writes
// it: a field that holds a comma, a double quote, CR or LF is put in double quotes and its double
// quotes are doubled; every record ends with CRLF. Everything else is written byte for byte.

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "journal/CardLife.h"
#include "journal/Journal.h"

namespace numora::journal {

std::string CsvField(std::string_view field);
void WriteCsvRecord(std::ostream& out, const std::vector<std::string>& fields);

// The journal's column names, in the order of kJournalColumns: id, at, station, batch, serial,
// number, sector, block, outcome, note, reason, linked_number, who, holder, key_version.
const std::vector<std::string>& JournalColumnNames();
// A row's value in one of these columns, as text.
std::string JournalField(const JournalEntry& e, std::string_view column);
std::vector<std::string> JournalFields(const JournalEntry& e, const std::vector<std::string>& columns);

// The header record; then one record per row.
void WriteJournalCsvHeader(std::ostream& out);
void WriteJournalCsvRow(std::ostream& out, const JournalEntry& e);
void WriteJournalCsv(std::ostream& out, const std::vector<JournalEntry>& rows);

// The export's columns (numora-journal export and the window's 导出): the journal's, then
// "card_state", the current state of the row's card (CardStateText).
std::vector<std::string> ExportColumnNames();
// The export: its header, then each row with its card's state as `stateOf` gives it.
void WriteJournalExport(std::ostream& out, const std::vector<JournalEntry>& rows,
                        const std::function<CardState(const JournalEntry&)>& stateOf);

}  // namespace numora::journal
