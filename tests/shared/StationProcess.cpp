// A station process for the concurrency tests: a batch of COUNT blank cards laid one after the
// other on a simulated reader, issued by the issuing session with the shared server's number
// source, the way the window's batch does (the settings file in FOLDER). While the server cannot
// be reached no card is touched and the batch goes on by itself once it answers (given up after
// 120 s).
//   shared_station CONNINFO STATION COUNT NUMBER LENGTH SKIP4(0|1) SERIAL_BASE(hex) FOLDER
// Output as StationCards.h says.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "issuing/BatchControl.h"
#include "issuing/IssuingSession.h"
#include "issuing/PgJournal.h"
#include "issuing/PlainWindowValues.h"
#include "issuing/ServerNumberSource.h"
#include "reader/SimulatedReader.h"
#include "shared/StationCards.h"
#include "support/TestSupport.h"

using namespace numora;
using namespace numora::issuing;

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: %s CONNINFO STATION COUNT NUMBER LENGTH SKIP4 SERIAL_BASE FOLDER\n", argv[0]);
        return 2;
    }

    PgJournalOptions options;
    options.conninfo = argv[1];
    options.station = argv[2];
    const int count = std::atoi(argv[3]);
    const std::int64_t length = std::atoll(argv[5]);
    const bool skip4 = std::string(argv[6]) == "1";
    const unsigned long serialBase = std::strtoul(argv[7], nullptr, 16);
    SettingsFile settings(std::string(argv[8]) + "/sysset.ini");
    const CardSystem cardSystem = test::TestCardSystem();

    PlainWindowValues window;
    window.Edit2 = argv[5];
    window.CheckBox1 = skip4;
    window.Timer1Active = true;
    BatchValues batch;
    batch.SectorNo = 1;
    batch.BlockNo = 1;
    batch.SectorKeyA = "A0A1A2A3A4A5";
    batch.Station = argv[2];
    batch.BatchId = std::string(argv[2]) + "-batch";
    reader::SimulatedReader reader;
    if (reader.rf_link_com(0) != 0) return 1;
    // Batch start: the source opens the range the station's number names on its worker.
    const CardNumber stationNumber = CardNumber::Normalised(argv[4], length, skip4);
    window.Edit1 = stationNumber.text();
    ServerNumberSource numbers(std::make_unique<PgJournal>(options),
                               ServerBatch{stationNumber, batch.Station, batch.BatchId, batch.SectorNo, batch.BlockNo},
                               ServerNumberSource::Mode::Worker, 20);
    JournalSlot noLocalJournal;
    IssuingContext ctx{window, batch, reader, settings, cardSystem, noLocalJournal, &numbers};

    return test::IssueCards({window, batch, reader, [&] { IssuingTick(ctx); }, [&] { return numbers.Unsent(); }, count,
                             serialBase},
                            test::Patience());
}
