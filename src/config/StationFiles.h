#pragma once
// One station's files, worked out once by each program's entry (from the FileLocations, or from a
// folder) and handed down to whatever reads them: the settings file sysset.ini, the station file
// station.ini beside it, the reader settings reader.ini, the card-system file and the SQLite
// issuance journal. And sysset.ini's settings, each with the value it has where the file does not
// give one: what a new station starts with.

#include <cstdint>
#include <string>
#include <string_view>

#include "cards/CardRules.h"
#include "cards/CardSystem.h"
#include "config/FileLocations.h"
#include "config/SettingsFile.h"

namespace numora::config {

// Name of the SQLite journal's file in its folder.
inline constexpr const char* kJournalFileName = "journal.sqlite3";

struct StationFiles {
    std::string settingsPath;        // sysset.ini
    std::string stationPath;         // station.ini, beside sysset.ini
    std::string readerSettingsPath;  // reader.ini
    cards::CardSystemFile cardSystem;       // the card-system file, read at every batch start
    std::string journalPath;         // the SQLite issuance journal

    // The files where the locations put them: sysset.ini, reader.ini and the card-system file as
    // they say, the journal in their data folder.
    static StationFiles Of(const FileLocations& locations);
    // Every file in `folder`, as in portable use: for tests, benchmarks and the headless demo.
    static StationFiles InFolder(const std::string& folder);
    // The same files, but sysset.ini at `settingsPath` and station.ini beside it.
    StationFiles WithSettingsAt(std::string settingsPath) const;
};

// The sections and keys of sysset.ini.
namespace settings_key {
inline constexpr const char* kComSection = "comset";
inline constexpr const char* kPort = "com";
inline constexpr const char* kSoftSection = "softinfo";
inline constexpr const char* kNumber = "kahao";
inline constexpr const char* kLength = "khlong";
inline constexpr const char* kSector = "snr";
inline constexpr const char* kBlock = "blockh";
inline constexpr const char* kSkip4 = "tiao4";
inline constexpr const char* kKeyA = "key";
inline constexpr const char* kRefuseReissue = "refuse_reissue";
inline constexpr const char* kOfficeGroup = "office_group";
inline constexpr const char* kIssueTo = "issue_to";
}  // namespace settings_key

// Every setting of sysset.ini with its default (SettingsFile::Read): a missing or unreadable file,
// a missing section or key gives it, and for the integers and the box any value that is not an
// integer too.
namespace station_setting {
// The port list's position (2: com3).
inline constexpr Setting<std::int32_t> kPort{settings_key::kComSection, settings_key::kPort, 2};
inline constexpr Setting<std::string_view> kNumber{settings_key::kSoftSection, settings_key::kNumber, "00001"};
inline constexpr Setting<std::int32_t> kLength{settings_key::kSoftSection, settings_key::kLength, 1};
inline constexpr Setting<std::int32_t> kSector{settings_key::kSoftSection, settings_key::kSector, 0};
inline constexpr Setting<std::int32_t> kBlock{settings_key::kSoftSection, settings_key::kBlock, 1};
inline constexpr Setting<bool> kSkip4{settings_key::kSoftSection, settings_key::kSkip4, true};
inline constexpr Setting<std::string_view> kKeyA{settings_key::kSoftSection, settings_key::kKeyA, cards::TransportKeyText};
// 1: a card that already carries a number of this system is not given a new one in a batch.
inline constexpr Setting<bool> kRefuseReissue{settings_key::kSoftSection, settings_key::kRefuseReissue, false};
// The Unix group whose members may do the office's actions on this station (OfficeAccess.h).
inline constexpr Setting<std::string_view> kOfficeGroup{settings_key::kSoftSection, settings_key::kOfficeGroup, "numora-office"};
// The way a batch issues its cards: "counter" (each card the counter's next number), "queue" (each
// card to the roster's next holder without a card) or "desk" (to the holder the operator chose).
inline constexpr Setting<std::string_view> kIssueTo{settings_key::kSoftSection, settings_key::kIssueTo, "counter"};
}  // namespace station_setting

// The ways of issuing (station_setting::kIssueTo).
enum class IssuingWay { Counter, Queue, Desk };
// The way the setting's text names; any other text is the counter.
IssuingWay IssuingWayOf(std::string_view text);
std::string_view IssuingWayText(IssuingWay way);

}  // namespace numora::config
