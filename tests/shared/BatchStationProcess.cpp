// A station process for the failover tests: the window's batch without the window. FOLDER holds
// the station's sysset.ini, cardsystem.ini and station.ini as the administrator set them up; the
// batch starts through the batch start (Button4Click) and its issuing ticks issue COUNT blank
// cards (StationCards.h, which also gives the output). While no server takes writes the tick
// writes no card, and the batch goes on by itself once one does. A batch the server refuses
// prints "R <message>" and exits with 3.
//   batch_station FOLDER COUNT SERIAL_BASE(hex)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "issuing/StationJournal.h"
#include "shared/StationCards.h"
#include "support/IssuingFixture.h"

using namespace numora;
using namespace numora::issuing;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FOLDER COUNT SERIAL_BASE\n", argv[0]);
        return 2;
    }
    reader::SimulatedReader reader;
    test::IssuingStation station(reader, std::string(argv[1]), OpenStationJournal);
    if (!station.Start()) {
        std::printf("R %s\n", station.window.Label2.c_str());
        return 3;
    }
    const BatchControl& control = station.control;
    return test::IssueCards({station.window, station.control.batch(), reader, [&] { station.Tick(); },
                             [&] { return control.numbers() ? control.numbers()->Unsent() : 0; }, std::atoi(argv[2]),
                             std::strtoul(argv[3], nullptr, 16)},
                            test::Patience());
}
