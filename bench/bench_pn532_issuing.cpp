// Cost of one issuing tick on the PN532 backend, through libnfc's pn532_uart driver and the
// emulated PN532 on a pty (tests/pn532emu): a tick that issues a blank card, a tick that
// re-issues a card of this system through key B, and a tick with the issued card still on the
// reader (the tick without a card: bench_no_card_tick). Besides the time (which a pty makes far shorter than a real
// serial line), each benchmark reports the PN532 command frames per tick, the bytes on the line
// per tick and the time those bytes take at 115200 baud (8N1: 10 bits a byte), which is what a
// real board adds before the card's own time.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "issuing/Messages.h"
#include "pn532emu/Pn532Emulator.h"
#include "reader/Pn532Reader.h"
#include "support/IssuingFixture.h"

using namespace numora;

namespace {

constexpr double kBaud = 115200.0;

std::shared_ptr<reader::MifareClassic1K> blankCard() {
    return std::make_shared<reader::MifareClassic1K>(std::vector<std::uint8_t>{0x1A, 0x2B, 0x3C, 0x4D});
}

// A batch of V000000001 on (sector 1, block 0) on the emulated PN532 at com1.
struct Station {
    Station() : reader(readerSettings()) {}
    ~Station() { station.Stop(); }

    reader::ReaderSettings readerSettings() {
        test::IsolateLibnfc();
        reader::ReaderSettings s;
        s.backend = reader::ReaderSettings::Backend::Pn532;
        s.pn532Devices[0] = emu.devicePath();
        return s;
    }

    // Starts the batch through the batch start; false (with an error on the state) when it does
    // not start.
    bool ready(benchmark::State& state) {
        if (!station.Start())
            return state.SkipWithError((station.window.Label2 + " " + reader.lastProblem().InChinese()).c_str()), false;
        return true;
    }

    void tick() { station.Tick(); }
    const issuing::PlainWindowValues& window() const { return station.window; }

    test::Pn532Emulator emu;
    reader::Pn532Reader reader;
    test::IssuingStation station{reader};
};

struct LineCount {
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    void add(const test::Pn532Emulator& emu) {
        frames += emu.commandFrames();
        bytes += emu.bytesFromHost() + emu.bytesToHost();
    }
};

void report(benchmark::State& state, const LineCount& line) {
    using benchmark::Counter;
    state.counters["frames_per_tick"] = Counter(static_cast<double>(line.frames), Counter::kAvgIterations);
    state.counters["line_bytes_per_tick"] = Counter(static_cast<double>(line.bytes), Counter::kAvgIterations);
    state.counters["line_ms_at_115200"] =
        Counter(static_cast<double>(line.bytes) * 10.0 * 1000.0 / kBaud, Counter::kAvgIterations);
}

// The flow at the reader: the previous card taken away (an idle tick), a blank card laid down.
void BM_Pn532TickIssuingABlankCard(benchmark::State& state) {
    Station s;
    if (!s.ready(state)) return;
    LineCount line;
    for (auto _ : state) {
        state.PauseTiming();
        s.emu.takeCard();
        s.tick();
        s.emu.placeCard(blankCard());
        s.emu.resetCounts();
        state.ResumeTiming();
        s.tick();
        state.PauseTiming();
        line.add(s.emu);
        if (s.window().Label2 != issuing::msg::NumberWritten) state.SkipWithError("a card was not issued");
        state.ResumeTiming();
    }
    report(state, line);
}
BENCHMARK(BM_Pn532TickIssuingABlankCard)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(5);

// A card of this system taken away and laid down again: the transport key fails, the card is
// selected again, key B rewrites the trailer and writes the number.
void BM_Pn532TickReissuingThroughKeyB(benchmark::State& state) {
    Station s;
    if (!s.ready(state)) return;
    auto card = blankCard();
    s.emu.placeCard(card);
    s.tick();
    LineCount line;
    for (auto _ : state) {
        state.PauseTiming();
        s.emu.takeCard();
        s.tick();
        s.emu.placeCard(card);
        s.emu.resetCounts();
        state.ResumeTiming();
        s.tick();
        state.PauseTiming();
        line.add(s.emu);
        if (s.window().Label2 != issuing::msg::NumberWritten) state.SkipWithError("a card was not re-issued");
        state.ResumeTiming();
    }
    report(state, line);
}
BENCHMARK(BM_Pn532TickReissuingThroughKeyB)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(5);

void BM_Pn532TickIssuedCardStays(benchmark::State& state) {
    Station s;
    if (!s.ready(state)) return;
    s.emu.placeCard(blankCard());
    s.tick();
    s.emu.resetCounts();
    for (auto _ : state) s.tick();
    if (s.window().Label2 != issuing::msg::AlreadyIssued) state.SkipWithError("card not seen as issued");
    LineCount line;
    line.add(s.emu);
    report(state, line);
}
BENCHMARK(BM_Pn532TickIssuedCardStays)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
