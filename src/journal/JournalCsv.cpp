#include "journal/JournalCsv.h"

#include <stdexcept>

#include "journal/Journal.h"

namespace numora::journal {

std::string CsvField(std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
    std::string quoted = "\"";
    for (const char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

void WriteCsvRecord(std::ostream& out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out << ',';
        out << CsvField(fields[i]);
    }
    out << "\r\n";
}

const std::vector<std::string>& JournalColumnNames() {
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> names;
        std::string_view all = kJournalColumns;
        while (!all.empty()) {
            const auto comma = all.find(',');
            names.emplace_back(all.substr(0, comma));
            all = comma == std::string_view::npos ? std::string_view{} : all.substr(comma + 1);
            while (!all.empty() && all.front() == ' ') all.remove_prefix(1);
        }
        return names;
    }();
    return columns;
}

std::string JournalField(const JournalEntry& e, std::string_view column) {
    if (column == "id") return std::to_string(e.id);
    if (column == "at") return e.at;
    if (column == "station") return e.station;
    if (column == "batch") return e.batch;
    if (column == "serial") return e.serial;
    if (column == "number") return e.number;
    if (column == "sector") return std::to_string(e.sector);
    if (column == "block") return std::to_string(e.block);
    if (column == "outcome") return std::string(OutcomeText(e.outcome));
    if (column == "note") return e.note;
    if (column == "reason") return std::string(BlockReasonText(e.reason));
    if (column == "linked_number") return e.linkedNumber;
    if (column == "who") return e.who;
    if (column == "holder") return e.holder;
    if (column == "key_version") return std::to_string(e.keyVersion);
    throw std::logic_error("no journal column " + std::string(column));
}

std::vector<std::string> JournalFields(const JournalEntry& e, const std::vector<std::string>& columns) {
    std::vector<std::string> out;
    for (const auto& c : columns) out.push_back(JournalField(e, c));
    return out;
}

void WriteJournalCsvHeader(std::ostream& out) { WriteCsvRecord(out, JournalColumnNames()); }

void WriteJournalCsvRow(std::ostream& out, const JournalEntry& e) {
    WriteCsvRecord(out, JournalFields(e, JournalColumnNames()));
}

void WriteJournalCsv(std::ostream& out, const std::vector<JournalEntry>& rows) {
    WriteJournalCsvHeader(out);
    for (const auto& e : rows) WriteJournalCsvRow(out, e);
}

std::vector<std::string> ExportColumnNames() {
    std::vector<std::string> columns = JournalColumnNames();
    columns.emplace_back("card_state");
    return columns;
}

void WriteJournalExport(std::ostream& out, const std::vector<JournalEntry>& rows,
                        const std::function<CardState(const JournalEntry&)>& stateOf) {
    WriteCsvRecord(out, ExportColumnNames());
    for (const auto& e : rows) {
        std::vector<std::string> fields = JournalFields(e, JournalColumnNames());
        fields.emplace_back(CardStateText(stateOf(e)));
        WriteCsvRecord(out, fields);
    }
}

}  // namespace numora::journal
