#pragma once
// A station set up as its administrator and operator would, for tests and the station processes:
// the folder with sysset.ini, cardsystem.ini (test values) and, when asked for, station.ini; and
// a batch started through the batch start (BatchControl::Button4Click), as the window starts it.

#include <cstdint>
#include <optional>
#include <string>

#include "issuing/BatchControl.h"
#include "issuing/PlainWindowValues.h"
#include "reader/Reader.h"
#include "support/TempDir.h"

namespace numora::test {

// TEST VALUES ONLY: the card-system file of TestSecret().
inline constexpr const char* kTestCardSystemFile = "; TEST VALUES ONLY\n[keyb]\nmasks=12 34 56 78\npairing=15 26 37 48\n";
// TEST VALUES ONLY: the card-system file of TestAesCmacSecret().
inline constexpr const char* kTestAesCmacCardSystemFile =
    "; TEST VALUES ONLY\n[keyb]\nscheme=aes-cmac\nmaster=5A1E77C0 93D24B68 0F3C9AE1 D4B7622F\nsystem=Numora Test\n";

// What the station's folder says before the batch starts.
struct StationFolder {
    int port = 0;                   // com
    std::string number = "V00001";  // kahao
    std::int64_t length = 10;       // khlong
    bool skip4 = true;              // tiao4
    int sector = 1;                 // snr
    int block = 0;                  // blockh
    std::string keyA = "A0A1A2A3A4A5";
    bool refuseReissue = false;     // refuse_reissue (written only when set)
    std::string issueTo = {};       // issue_to: "queue" or "desk" (written only when set)
    std::string cardSystem = kTestCardSystemFile;  // the card-system file's content
    // The station file: written when either is given. `server` empty: the local journal.
    std::string station = {};
    std::string server = {};          // a libpq connection string
    std::string replication = {};     // "required", or empty for the default
};

// Writes sysset.ini, cardsystem.ini and (see above) station.ini into `folder`, which must exist.
void WriteStationFolder(const std::string& folder, const StationFolder& values);

// Opens the local journal at `path`, wherever the station file and the folder are.
issuing::BatchControl::JournalOpener JournalAt(std::string path);

// A station whose batch starts through the batch start. The journal is the one the station file
// names (the local journal, journal.sqlite3 in the folder, by default) unless `openJournal` says
// otherwise.
class IssuingStation {
public:
    // In a new temporary folder set up with `values`.
    explicit IssuingStation(reader::Reader& reader, const StationFolder& values = {},
                            issuing::BatchControl::JournalOpener openJournal = {});
    // In `folder`, set up already (WriteStationFolder, an earlier run): another run of the program
    // there. The folder stays.
    IssuingStation(reader::Reader& reader, const std::string& folder,
                   issuing::BatchControl::JournalOpener openJournal = {});

    // The window opens (FormCreate) and the operator presses Button4; true when the batch runs
    // (once the issuing thread prepared it), else window.Label2 says why.
    bool Start();
    // Button4 pressed again in the open window (after 停止): true when the batch runs.
    bool StartAgain();
    // One tick of Timer1, and its report applied.
    void Tick();
    // 停止, and the issuing thread's end of the batch waited for (the port is closed then).
    void Stop();
    // The window's event loop runs until the issuing thread has done what it was handed and its
    // reports are applied (a refused start or tick throws its error here, as the window's
    // handler would).
    void Settle();
    // The batch runs (started, not stopped).
    bool Running() const { return control.state() == issuing::BatchState::Running; }
    // The next number as saved in the settings file ("<none>" when it is not there).
    std::string SavedNumber();
    std::string file(const std::string& name) const { return folder + "/" + name; }

    std::optional<TempDir> temp;  // the folder, when the station made it
    std::string folder;
    issuing::PlainWindowValues window;
    issuing::BatchControl control;
};

}  // namespace numora::test
