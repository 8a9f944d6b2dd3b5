// A station process for the failover tests: the window's batch without the window. FOLDER holds
// the station's sysset.ini, cardsystem.ini and station.ini as the administrator set them up; the
// batch starts through the batch start (Button4Click) and its issuing ticks issue COUNT blank
// cards (StationCards.h, which also gives the output). While no server takes writes the tick
// writes no card, and the batch goes on by itself once one does. A batch the server refuses
// prints "R <message>" and exits with 3.
//
// HOLD (optional, 0-based): once the number of card HOLD is in hand, before anything is written
// to that card, the process prints "H" and stops itself (SIGSTOP) until the test lets it go on
// (SIGCONT): the test may take the server away between the allocation and the card's rows.
//   batch_station FOLDER COUNT SERIAL_BASE(hex) [HOLD]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "journal/StationJournal.h"
#include "shared/StationCards.h"
#include "support/IssuingFixture.h"

using namespace numora;
using namespace numora::issuing;

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s FOLDER COUNT SERIAL_BASE [HOLD]\n", argv[0]);
        return 2;
    }
    reader::SimulatedReader reader;
    if (argc == 5) {
        // Blank cards take two writes each, the trailer first: the first write of card HOLD comes
        // once its number is in hand.
        const int holdAt = 2 * std::atoi(argv[4]) + 1;
        reader.setBeforeCall([holdAt, writes = 0](const std::string& op) mutable {
            if (op != "rf_wr_card" || ++writes != holdAt) return;
            std::printf("H\n");
            std::fflush(stdout);
            std::raise(SIGSTOP);
        });
    }
    test::IssuingStation station(reader, std::string(argv[1]), journal::OpenStationJournal);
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
