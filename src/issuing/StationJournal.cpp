#include "issuing/StationJournal.h"

#include "issuing/Messages.h"
#include "issuing/SqliteJournal.h"
#include "issuing/StationRecord.h"
#include "reader/Modules.h"

namespace numora::issuing {
namespace {

// The shared journal's module entry `name`, of type F. Throws JournalError when the module
// cannot be loaded.
template <class F>
F SharedJournalEntry(const char* name) {
    const reader::ModuleEntry entry = reader::FindModuleEntry(reader::kSharedJournalModuleFile, name);
    if (entry.address == nullptr) {
        throw JournalError(std::string(msg::SharedJournalModuleMissing) + "(" +
                           std::string(reader::kSharedJournalModuleFile) + ": " + entry.problem + ")");
    }
    return reinterpret_cast<F>(entry.address);
}

}  // namespace

std::unique_ptr<Journal> OpenStationJournal(const StationSettings& station, const std::string& sqlitePath) {
    if (station.backend == StationSettings::Backend::Sqlite) return std::make_unique<SqliteJournal>(sqlitePath);
    using Open = Journal* (*)(const StationSettings*);
    return std::unique_ptr<Journal>(SharedJournalEntry<Open>("numora_open_shared_journal")(&station));
}

std::unique_ptr<StationRecord> OpenStationRecord(const StationSettings& station, const std::string& sqlitePath) {
    if (station.backend == StationSettings::Backend::Sqlite) return OpenSqliteRecord(sqlitePath);
    using Open = StationRecord* (*)(const StationSettings*);
    return std::unique_ptr<StationRecord>(SharedJournalEntry<Open>("numora_open_shared_record")(&station));
}

}  // namespace numora::issuing
