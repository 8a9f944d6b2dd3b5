// The issuing tick while a batch runs and no card lies on the reader, on each backend: what the
// program spends every 150 ms while it waits where the reader cannot report a card by itself (a
// PC/SC reader can: Timer1 then rests, and this tick runs once after each card is taken away). Read the CPU column: the program's own CPU time per
// tick (the calling thread; pcscd's share and the emulated PN532's are not in it). Counters: the
// APDUs (PC/SC) and the command frames (PN532) each such tick sends.
//   Simulated  the simulated reader
//   Pcsc       pcscd with vsmartcard's virtual reader and no card (the PC/SC test bed; skipped
//              with the reason when no pcscd can be started)
//   Pn532      libnfc's pn532_uart driver and the emulated PN532 on a pty

#include <benchmark/benchmark.h>

#include <csignal>
#include <string>

#include "issuing/Messages.h"
#include "pn532emu/Pn532Emulator.h"
#include "reader/PcscReader.h"
#include "reader/Pn532Reader.h"
#include "reader/SimulatedReader.h"
#include "support/IssuingFixture.h"
#include "support/PcscTestBed.h"

using namespace numora;

namespace {

// A batch of V000000001 on (sector 1, block 0) on the reader at com1.
struct Batch {
    explicit Batch(reader::Reader& r) : reader(r), station(r) {}
    // Starts the batch through the batch start; false (with the reason on the state) when it does
    // not start.
    bool open(benchmark::State& state) {
        if (station.Start()) return true;
        state.SkipWithError(
            ("the batch does not start: " + station.window.Label2 + " " + reader.lastProblem().InChinese()).c_str());
        return false;
    }
    template <class AfterTick>
    void run(benchmark::State& state, AfterTick afterTick) {
        // The tick itself, on this thread (the issuing thread is idle meanwhile).
        issuing::IssuingContext ctx = station.control.context(station.window);
        for (auto _ : state) {
            issuing::IssuingTick(ctx);
            afterTick();
        }
        if (station.window.Label2 != issuing::msg::NoCard) state.SkipWithError("a card was found");
        station.Stop();
    }

    reader::Reader& reader;
    test::IssuingStation station;
};

void PerTick(benchmark::State& state, const char* name, double total) {
    state.counters[name] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}

void BM_NoCardTick_Simulated(benchmark::State& state) {
    reader::SimulatedReader simulated;
    Batch b(simulated);
    if (!b.open(state)) return;
    b.run(state, [&] { simulated.clearCalls(); });  // the call log must not grow all run long
}
BENCHMARK(BM_NoCardTick_Simulated)->Unit(benchmark::kMicrosecond);

void BM_NoCardTick_Pcsc(benchmark::State& state) {
    if (const std::string problem = pcsctest::Daemon().acquire(); !problem.empty()) {
        state.SkipWithError(("PC/SC test bed: " + problem).c_str());
        return;
    }
    if (!pcsctest::WaitForReader(pcsctest::kVirtualReader, false)) {
        state.SkipWithError("the virtual reader is not empty");
        return;
    }
    reader::ReaderSettings settings;
    settings.pcscReaders[0] = pcsctest::kVirtualReader;
    reader::PcscReader pcsc(settings);
    Batch b(pcsc);
    if (!b.open(state)) return;
    const auto apdus = pcsc.apduCount();
    const auto connections = pcsc.connectCount();
    b.run(state, [] {});
    PerTick(state, "apdus", static_cast<double>(pcsc.apduCount() - apdus));
    PerTick(state, "connections", static_cast<double>(pcsc.connectCount() - connections));
}
BENCHMARK(BM_NoCardTick_Pcsc)->Unit(benchmark::kMicrosecond);

void BM_NoCardTick_Pn532(benchmark::State& state) {
    test::IsolateLibnfc();
    test::Pn532Emulator emulator;
    reader::ReaderSettings settings;
    settings.pn532Devices[0] = emulator.devicePath();
    reader::Pn532Reader pn532(settings);
    Batch b(pn532);
    if (!b.open(state)) return;
    emulator.resetCounts();
    b.run(state, [] {});
    PerTick(state, "frames", static_cast<double>(emulator.commandFrames()));
}
BENCHMARK(BM_NoCardTick_Pn532)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    pcsctest::Daemon().release();
    return 0;
}
