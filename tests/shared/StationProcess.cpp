// A station process for the concurrency tests: a batch of COUNT blank cards laid one after the
// other on a simulated reader, issued by the issuing tick with the shared journal, the way the
// window's batch does (the settings file in FOLDER). While the server cannot be reached the tick
// writes no card and the batch goes on by itself once it answers (given up after 120 s).
//   shared_station CONNINFO STATION COUNT NUMBER LENGTH SKIP4(0|1) SERIAL_BASE(hex) FOLDER
// Prints "A <number> <serial>" once a card holds its number (read off the card) and
// "I <number>" once the journal has its "issued" row, each line flushed; "E <message>" to stderr
// for each tick the server did not answer.
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "issuing/CardRules.h"
#include "issuing/IssuingTick.h"
#include "issuing/Messages.h"
#include "issuing/PgJournal.h"
#include "issuing/PlainWindowValues.h"
#include "reader/CardLayout.h"
#include "reader/SimulatedReader.h"
#include "support/TestSupport.h"

using namespace numora;
using namespace numora::issuing;

namespace {

constexpr auto kPatience = std::chrono::seconds(120);

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: %s CONNINFO STATION COUNT NUMBER LENGTH SKIP4 SERIAL_BASE FOLDER\n", argv[0]);
        return 2;
    }
    // Ends with the test that started it, whatever way that test ends.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) return 1;

    PgJournalOptions options;
    options.conninfo = argv[1];
    options.station = argv[2];
    const int count = std::atoi(argv[3]);
    const std::int64_t length = std::atoll(argv[5]);
    const bool skip4 = std::string(argv[6]) == "1";
    const unsigned long serialBase = std::strtoul(argv[7], nullptr, 16);
    PgJournal journal(options);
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
    IssuingContext ctx{window, batch, reader, settings, cardSystem, journal};

    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    auto patient = [&](const std::string& what) {
        std::fprintf(stderr, "E %s\n", what.c_str());
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "F gave up: %s\n", what.c_str());
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    // Batch start: the range the station's number names; its next number is shown.
    for (;;) {
        try {
            window.Edit1 = journal.BatchNumber(NormaliseCardNumber(argv[4], length), length, skip4);
            SetAsideUnsettled(journal, batch.Station, msg::SetAsideAtStartNote);
            break;
        } catch (const JournalError& e) {
            patient(e.what());
        }
    }

    std::vector<std::string> unconfirmed;  // numbers on cards whose "issued" row is still unsent
    auto confirm = [&] {
        if (!batch.UnsentRows.empty()) return;
        for (const std::string& number : unconfirmed) std::printf("I %s\n", number.c_str());
        std::fflush(stdout);
        unconfirmed.clear();
    };
    const int numberBlock = reader::BlockAddress::InSector(batch.SectorNo, batch.BlockNo)->value();
    for (int i = 0; i < count; ++i) {
        char serial[9];
        std::snprintf(serial, sizeof serial, "%08lX", serialBase + static_cast<unsigned long>(i));
        auto card = reader::MakeBlankCard(static_cast<std::uint32_t>(serialBase + static_cast<unsigned long>(i)));
        reader.placeCard(card);
        for (;;) {
            IssuingTick(ctx);
            if (window.Label2 == msg::NumberWritten) break;
            if (!window.Timer1Active) {
                std::fprintf(stderr, "F the batch stopped: %s\n", window.Label2.c_str());
                return 1;
            }
            patient(window.Label2 + (window.Memo1.empty() ? "" : " " + window.Memo1.front()));
        }
        const reader::Block16 block = card->rawBlock(numberBlock);
        const std::string number(block.begin(), block.begin() + length);
        std::printf("A %s %s\n", number.c_str(), serial);
        std::fflush(stdout);
        unconfirmed.push_back(number);
        reader.takeCard();
        IssuingTick(ctx);  // no card; sends rows the server missed
        confirm();
    }
    while (!unconfirmed.empty()) {
        IssuingTick(ctx);
        confirm();
        if (!unconfirmed.empty()) patient("rows not yet sent");
    }
    return 0;
}
