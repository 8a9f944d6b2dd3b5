// A station process for the failover tests: the window's batch without the window. FOLDER holds
// the station's sysset.ini, cardsystem.ini and station.ini as the administrator set them up; the
// batch starts through the batch start (Button4Click) and its issuing ticks issue COUNT blank
// cards laid one after the other on a simulated reader. While no server takes writes the tick
// writes no card, and the batch goes on by itself once one does (given up after 120 s).
//   batch_station FOLDER COUNT SERIAL_BASE(hex)
// Prints "A <number> <serial>" once a card holds its number (read off the card) and
// "I <number>" once the journal has its "issued" row, each line flushed; "E <message>" to stderr
// for each tick the server did not answer. A refused batch start prints "R <message>" and
// exits with 3.
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "issuing/BatchControl.h"
#include "issuing/Messages.h"
#include "issuing/PlainWindowValues.h"
#include "issuing/StationJournal.h"
#include "reader/CardLayout.h"
#include "reader/SimulatedReader.h"

using namespace numora;
using namespace numora::issuing;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FOLDER COUNT SERIAL_BASE\n", argv[0]);
        return 2;
    }
    // Ends with the test that started it, whatever way that test ends.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) return 1;

    const std::string folder = argv[1];
    const int count = std::atoi(argv[2]);
    const unsigned long serialBase = std::strtoul(argv[3], nullptr, 16);

    PlainWindowValues window;
    reader::SimulatedReader reader;
    BatchControl control(window, reader, folder + "/sysset.ini", folder + "/cardsystem.ini", {}, OpenStationJournal);
    control.FormCreate();
    if (!control.Button4Click()) {
        std::printf("R %s\n", window.Label2.c_str());
        return 3;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto patient = [&](const std::string& what) {
        std::fprintf(stderr, "E %s\n", what.c_str());
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "F gave up: %s\n", what.c_str());
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    std::vector<std::string> unconfirmed;  // numbers on cards whose "issued" row is still unsent
    auto confirm = [&] {
        if (!control.batch().UnsentRows.empty()) return;
        for (const std::string& number : unconfirmed) std::printf("I %s\n", number.c_str());
        std::fflush(stdout);
        unconfirmed.clear();
    };
    const std::size_t length = std::stoul(window.Edit2);
    const int numberBlock = reader::BlockAddress::InSector(control.batch().SectorNo, control.batch().BlockNo)->value();
    for (int i = 0; i < count; ++i) {
        const auto serialValue = static_cast<std::uint32_t>(serialBase + static_cast<unsigned long>(i));
        char serial[9];
        std::snprintf(serial, sizeof serial, "%08X", serialValue);
        auto card = reader::MakeBlankCard(serialValue);
        reader.placeCard(card);
        for (;;) {
            control.Timer1Timer();
            if (window.Label2 == msg::NumberWritten) break;
            if (!window.Timer1Active) {
                std::fprintf(stderr, "F the batch stopped: %s\n", window.Label2.c_str());
                return 1;
            }
            patient(window.Label2 + (window.Memo1.empty() ? "" : " " + window.Memo1.front()));
        }
        const reader::Block16 block = card->rawBlock(numberBlock);
        const std::string number(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(length));
        std::printf("A %s %s\n", number.c_str(), serial);
        std::fflush(stdout);
        unconfirmed.push_back(number);
        reader.takeCard();
        control.Timer1Timer();  // no card; sends rows the server missed
        confirm();
    }
    while (!unconfirmed.empty()) {
        control.Timer1Timer();
        confirm();
        if (!unconfirmed.empty()) patient("rows not yet sent");
    }
    return 0;
}
