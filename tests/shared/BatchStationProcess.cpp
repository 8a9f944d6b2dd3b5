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

#include "issuing/BatchControl.h"
#include "issuing/StationJournal.h"
#include "shared/StationCards.h"

using namespace numora;
using namespace numora::issuing;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FOLDER COUNT SERIAL_BASE\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];

    PlainWindowValues window;
    reader::SimulatedReader reader;
    BatchControl control(window, reader, folder + "/sysset.ini", folder + "/cardsystem.ini", {}, OpenStationJournal);
    control.FormCreate();
    if (!control.Button4Click()) {
        std::printf("R %s\n", window.Label2.c_str());
        return 3;
    }
    return test::IssueCards({window, control.batch(), reader, [&] { control.Timer1Timer(); },
                             [&] { return control.numbers() ? control.numbers()->Unsent() : 0; }, std::atoi(argv[2]),
                             std::strtoul(argv[3], nullptr, 16)},
                            test::Patience());
}
