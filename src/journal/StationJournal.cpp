/*
 * Picks a station's journal or record by its backend: SQLite through its own open functions,
 * anything else through entries of the shared journal's module. Those entries arrive as untyped
 * addresses, are cast to a function type and return a raw pointer that a unique_ptr takes over at
 * once.
 */
#include "journal/StationJournal.h"

#include "base/Modules.h"
#include "journal/JournalMessages.h"
#include "journal/StationRecord.h"

namespace numora::journal {

using config::StationSettings;

void* JournalModuleEntry(std::string_view file, const char* name, std::string_view missing) {
    const base::ModuleEntry entry = base::FindModuleEntry(file, name);
    // Callers cast and call the address without a test of their own, so a null one has to end
    // here.
    if (entry.address == nullptr)
        throw JournalError(base::Sentence(missing, {base::Verbatim(file), base::Verbatim(entry.problem)}));
    return entry.address;
}

std::unique_ptr<Journal> OpenStationJournal(const StationSettings& station, const std::string& sqlitePath) {
    if (station.backend == StationSettings::Backend::Sqlite) return OpenSqliteJournal(sqlitePath);
    using Open = Journal* (*)(const StationSettings*);
    const auto open = reinterpret_cast<Open>(JournalModuleEntry(
        base::kSharedJournalModuleFile, "numora_open_shared_journal", msg::SharedJournalModuleMissing));
    return std::unique_ptr<Journal>(open(&station));
}

std::unique_ptr<StationRecord> OpenStationRecord(const StationSettings& station, const std::string& sqlitePath,
                                                 RecordScope scope) {
    // The scope changes nothing here, since the SQLite file holds one station's rows.
    if (station.backend == StationSettings::Backend::Sqlite) return OpenSqliteRecord(sqlitePath);
    using Open = StationRecord* (*)(const StationSettings*);
    const auto open = reinterpret_cast<Open>(JournalModuleEntry(
        base::kSharedJournalModuleFile, "numora_open_shared_record", msg::SharedJournalModuleMissing));
    // The server's record names the station only to limit its rows to the station's: without a
    // name, every station's (the connection and its login stay the station's).
    StationSettings asked = station;
    if (scope == RecordScope::EveryStation) asked.station.clear();
    // The entry gets the address of a local copy, so it must not keep that pointer after
    // returning.
    return std::unique_ptr<StationRecord>(open(&asked));
}

}  // namespace numora::journal
