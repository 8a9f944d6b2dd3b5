#include "support/IssuingFixture.h"

#include "issuing/SettingsFile.h"
#include "support/TestSupport.h"

namespace numora::test {

void WriteStationFolder(const std::string& folder, const StationFolder& v) {
    WriteFile(folder + "/sysset.ini", "[comset]\ncom=0\n[softinfo]\nkahao=" + v.number + "\nkhlong=" +
                                          std::to_string(v.length) + "\nsnr=" + std::to_string(v.sector) +
                                          "\nblockh=" + std::to_string(v.block) + "\ntiao4=" + (v.skip4 ? "1" : "0") +
                                          "\nkey=" + v.keyA + "\n");
    WriteFile(folder + "/cardsystem.ini", kTestCardSystemFile);
    if (v.station.empty() && v.server.empty()) return;
    std::string station = "[journal]\n";
    if (!v.server.empty()) station += "backend=postgresql\nconnection=" + v.server + "\n";
    if (!v.station.empty()) station += "station=" + v.station + "\n";
    if (!v.replication.empty()) station += "replication=" + v.replication + "\n";
    WriteFile(folder + "/" + issuing::kStationFileName, station);
}

IssuingStation::IssuingStation(reader::Reader& reader, const StationFolder& values,
                               issuing::BatchControl::JournalOpener openJournal)
    : control(window, reader, (WriteStationFolder(dir.path().string(), values), dir.file("sysset.ini")),
              dir.file("cardsystem.ini"), {}, std::move(openJournal)) {}

bool IssuingStation::Start() {
    control.FormCreate();
    return control.Button4Click();
}

std::string IssuingStation::SavedNumber() { return control.settings().ReadString("softinfo", "kahao", "<none>"); }

}  // namespace numora::test
