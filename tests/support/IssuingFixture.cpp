#include "support/IssuingFixture.h"

#include "config/SettingsFile.h"
#include "config/StationFiles.h"
#include "journal/SqliteJournal.h"
#include "support/TestSupport.h"

#include <stdexcept>

namespace numora::test {

namespace key = config::settings_key;

void WriteStationFolder(const std::string& folder, const StationFolder& v) {
    WriteFile(folder + "/sysset.ini", "[comset]\ncom=" + std::to_string(v.port) + "\n[softinfo]\nkahao=" + v.number +
                                          "\nkhlong=" + std::to_string(v.length) + "\nsnr=" + std::to_string(v.sector) +
                                          "\nblockh=" + std::to_string(v.block) + "\ntiao4=" + (v.skip4 ? "1" : "0") +
                                          "\nkey=" + v.keyA + "\n" + (v.refuseReissue ? "refuse_reissue=1\n" : "") +
                                          (v.issueTo.empty() ? "" : "issue_to=" + v.issueTo + "\n"));
    WriteFile(folder + "/cardsystem.ini", v.cardSystem);
    if (v.station.empty() && v.server.empty()) return;
    std::string station = "[journal]\n";
    if (!v.server.empty()) station += "backend=postgresql\nconnection=" + v.server + "\n";
    if (!v.station.empty()) station += "station=" + v.station + "\n";
    if (!v.replication.empty()) station += "replication=" + v.replication + "\n";
    WriteFile(folder + "/" + config::kStationFileName, station);
}

issuing::BatchControl::JournalOpener JournalAt(std::string path) {
    return [path = std::move(path)](const config::StationSettings&, const std::string&) {
        return std::make_unique<journal::SqliteJournal>(path);
    };
}

IssuingStation::IssuingStation(reader::Reader& reader, const StationFolder& values,
                               issuing::BatchControl::JournalOpener openJournal)
    : temp(std::in_place),
      folder(temp->path().string()),
      control(window, reader, (WriteStationFolder(folder, values), config::StationFiles::InFolder(folder)),
              std::move(openJournal)) {}

IssuingStation::IssuingStation(reader::Reader& reader, const std::string& folder,
                               issuing::BatchControl::JournalOpener openJournal)
    : folder(folder), control(window, reader, config::StationFiles::InFolder(folder), std::move(openJournal)) {}

bool IssuingStation::Start() {
    control.FormCreate();
    if (!control.Button4Click()) return false;
    Settle();
    return Running();
}

bool IssuingStation::StartAgain() {
    if (!control.Button4Click()) return false;
    Settle();
    return Running();
}

void IssuingStation::Tick() {
    control.Timer1Timer();
    Settle();
}

void IssuingStation::Stop() {
    control.Button5Click();
    if (!control.WaitIdle()) throw std::runtime_error("the issuing thread did not end the batch within 30 s");
}

void IssuingStation::Settle() {
    if (!window.RunPostedUntil([this] { return control.Settled(); }))
        throw std::runtime_error("the issuing thread did not settle within a minute");
}

std::string IssuingStation::SavedNumber() {
    return control.settings().ReadString(key::kSoftSection, key::kNumber, "<none>");
}

}  // namespace numora::test
