// A batch that never ends, for the crash test: issues blank cards on the simulated reader, one
// after another, in the station's FOLDER (sysset.ini, cardsystem.ini and station.ini as the test
// set them up, the journal beside them), the way the program does: the batch started through the
// batch start (start-up values from the file, numbers left unsettled set aside), then one tick
// per card, the card taken away, one tick on the empty reader. Tells the test on
// standard output, unbuffered, one line each:
//   W <number> <serial> <ns>   the number block write reached the card (inside the tick);
//   R <number> <serial> <ns>   the tick has returned and reported the card as written;
// <ns> is the monotonic clock in nanoseconds.
// The test kills it with SIGKILL at random moments.
// Usage: numora_crash_runner FOLDER

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/Hex.h"
#include "issuing/Messages.h"
#include "reader/SimulatedReader.h"
#include "support/IssuingFixture.h"

using namespace numora;

namespace {

void tell(const std::string& line) {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::string text = line + " " + std::to_string(ts.tv_sec * 1000000000LL + ts.tv_nsec) + "\n";
    // One write per line: lines of this size reach a pipe whole.
    if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) std::_Exit(4);
}

std::string SerialOf(const reader::MifareClassic1K& card) {
    std::string text;
    for (const std::uint8_t b : card.uid()) base::AppendHexByte(text, b);
    return text;
}

// The simulated reader, telling the test the moment a number block write is confirmed.
class TellingReader : public reader::SimulatedReader {
public:
    // The batch whose number block is watched.
    void watch(const issuing::PlainWindowValues& window, const issuing::BatchValues& batch) {
        window_ = &window;
        batch_ = &batch;
    }

    reader::Status rf_wr_card(reader::KeyType type, reader::BlockAddress block, const reader::Block16& data) override {
        const reader::Status result = SimulatedReader::rf_wr_card(type, block, data);
        if (result == reader::Status::Ok && block == reader::BlockAddress::InSector(batch_->SectorNo, batch_->BlockNo)) {
            tell("W " + window_->Edit1 + " " + SerialOf(*card()));
        }
        clearCalls();  // the batch never ends: keep no log
        return result;
    }

private:
    const issuing::PlainWindowValues* window_ = nullptr;
    const issuing::BatchValues* batch_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    TellingReader reader;
    test::IssuingStation station(reader, std::string(argv[1]));
    const issuing::PlainWindowValues& window = station.window;
    reader.watch(window, station.control.batch());
    if (!station.Start()) {
        std::fprintf(stderr, "the batch did not start: %s\n", window.Label2.c_str());
        return 2;
    }

    for (std::uint32_t serial = static_cast<std::uint32_t>(::getpid()) << 12;; ++serial) {
        reader.placeCard(reader::MakeBlankCard(serial));
        const std::string number = window.Edit1;
        station.Tick();
        if (!window.Timer1Active) return 3;  // the save was refused: the batch stopped
        if (window.Label2 == issuing::msg::NumberWritten) tell("R " + number + " " + SerialOf(*reader.card()));
        reader.takeCard();
        station.Tick();
    }
}
