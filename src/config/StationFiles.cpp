#include "config/StationFiles.h"

#include <filesystem>

#include "config/StationSettings.h"
#include "reader/ReaderSettings.h"

namespace numora::config {
namespace {

namespace fs = std::filesystem;

std::string stationFileBeside(const std::string& settingsPath) {
    return (fs::path(settingsPath).parent_path() / kStationFileName).string();
}

}  // namespace

StationFiles StationFiles::Of(const FileLocations& locations) {
    return {locations.settingsPath, stationFileBeside(locations.settingsPath), locations.readerSettingsPath,
            locations.cardSystem, (fs::path(locations.dataFolder) / kJournalFileName).string()};
}

StationFiles StationFiles::InFolder(const std::string& folder) {
    const fs::path f(folder);
    const std::string settingsPath = (f / kSettingsFileName).string();
    return {settingsPath, stationFileBeside(settingsPath), (f / reader::kReaderSettingsFileName).string(),
            cards::CardSystemFile((f / cards::kCardSystemFileName).string()), (f / kJournalFileName).string()};
}

StationFiles StationFiles::WithSettingsAt(std::string settingsPath) const {
    StationFiles files = *this;
    files.stationPath = stationFileBeside(settingsPath);
    files.settingsPath = std::move(settingsPath);
    return files;
}

IssuingWay IssuingWayOf(std::string_view text) {
    if (text == "queue") return IssuingWay::Queue;
    if (text == "desk") return IssuingWay::Desk;
    return IssuingWay::Counter;
}

std::string_view IssuingWayText(IssuingWay way) {
    switch (way) {
    case IssuingWay::Queue: return "queue";
    case IssuingWay::Desk: return "desk";
    case IssuingWay::Counter: break;
    }
    return "counter";
}

}  // namespace numora::config
