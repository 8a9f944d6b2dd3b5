#include "shared/StationCards.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "issuing/Messages.h"
#include "reader/CardLayout.h"

namespace numora::test {

Patience::Patience(std::chrono::seconds limit) : deadline_(std::chrono::steady_clock::now() + limit) {}

void Patience::operator()(const std::string& what) const {
    std::fprintf(stderr, "E %s\n", what.c_str());
    if (std::chrono::steady_clock::now() > deadline_) {
        std::fprintf(stderr, "F gave up: %s\n", what.c_str());
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int IssueCards(const StationCards& run, const Patience& patient) {
    issuing::PlainWindowValues& window = run.window;
    std::vector<std::string> unconfirmed;  // numbers on cards whose "issued" row is still unsent
    auto confirm = [&] {
        if (run.unsent() != 0) return;
        for (const std::string& number : unconfirmed) std::printf("I %s\n", number.c_str());
        std::fflush(stdout);
        unconfirmed.clear();
    };
    const std::size_t length = std::stoul(window.Edit2);
    const int numberBlock = reader::BlockAddress::InSector(run.batch.SectorNo, run.batch.BlockNo)->value();
    for (int i = 0; i < run.count; ++i) {
        const auto serialValue = static_cast<std::uint32_t>(run.serialBase + static_cast<unsigned long>(i));
        char serial[9];
        std::snprintf(serial, sizeof serial, "%08X", serialValue);
        auto card = reader::MakeBlankCard(serialValue);
        run.reader.placeCard(card);
        for (;;) {
            run.tick();
            if (window.Label2 == issuing::msg::NumberWritten) break;
            if (!window.Timer1Active && i == 0) {
                std::printf("R %s\n", window.Label2.c_str());
                std::fflush(stdout);
                return 3;
            }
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
        run.reader.takeCard();
        run.tick();  // no card; sends rows the server missed
        confirm();
    }
    while (!unconfirmed.empty()) {
        run.tick();
        confirm();
        if (!unconfirmed.empty()) patient("rows not yet sent");
    }
    return 0;
}

}  // namespace numora::test
