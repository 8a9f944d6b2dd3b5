// Cost of one issuing tick on the PC/SC backend, through a real pcscd, vsmartcard's virtual
// reader and the virtual card program (numora-vcard): a tick that issues a blank card, a tick
// that re-issues a card of this system through key B (refused transport key, card reset), and a
// tick with the issued card still on the reader (the tick without a card: bench_no_card_tick).
// Each benchmark also reports the APDUs sent per tick (a tick that writes a number reads it back).
//
// Uses the test bed of the PC/SC tests: starts pcscd with the virtual reader when none runs,
// and stops it at the end. Median of 5 repetitions: --benchmark_repetitions is preset.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "issuing/Messages.h"
#include "reader/PcscReader.h"
#include "support/IssuingFixture.h"
#include "support/PcscTestBed.h"

using namespace numora;
using numora::pcsctest::kVirtualReader;
using numora::pcsctest::WaitForReader;

namespace {

constexpr const char* kTransportTrailer = "FFFFFFFFFFFFFF078069FFFFFFFFFFFF";

reader::ReaderSettings virtualReaderSettings() {
    reader::ReaderSettings s;
    s.pcscReaders[0] = kVirtualReader;
    s.pcscProfiles[0] = "acr122u";  // numora-vcard answers as an ACR122U does
    return s;
}

// A batch of V000000001 on (sector 1, block 0) on the virtual reader.
struct Station {
    Station() : reader(virtualReaderSettings()) {}
    ~Station() { station.Stop(); }

    // Lays a blank card down, waits until pcscd has seen it and starts the batch through the
    // batch start; false (with an error on the state) when that does not work.
    bool ready(benchmark::State& state, bool withCard) {
        if (!WaitForReader(kVirtualReader, false)) return state.SkipWithError("virtual reader not empty"), false;
        if (withCard) {
            if (vcard.command("place 1A2B3C4D") != "ok") return state.SkipWithError("numora-vcard failed"), false;
            if (!WaitForReader(kVirtualReader, true)) return state.SkipWithError("card not seen"), false;
        }
        if (!station.Start())
            return state.SkipWithError((station.window.Label2 + " " + reader.lastProblem().InChinese()).c_str()), false;
        return true;
    }

    void tick() { station.Tick(); }
    // The card at hand counts as taken away and laid down again: it is re-keyed and issued anew.
    void layDownAgain() {
        station.control.batch().LastSerial.clear();
        station.control.batch().RekeyedSerial.clear();
    }
    const issuing::PlainWindowValues& window() const { return station.window; }

    reader::PcscReader reader;
    test::IssuingStation station{reader};
    pcsctest::VirtualCardProcess vcard{pcsctest::kVirtualReaderPort, "acr122u"};
};

void reportApdus(benchmark::State& state, std::uint64_t apdus) {
    state.counters["apdus_per_tick"] = benchmark::Counter(static_cast<double>(apdus), benchmark::Counter::kAvgIterations);
}

void BM_PcscTickIssuingABlankCard(benchmark::State& state) {
    Station s;
    if (!s.ready(state, true)) return;
    s.tick();  // connects to the card; every later card is issued on the kept connection
    std::uint64_t apdus = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The card becomes blank again, as if the next one had been laid down.
        if (s.vcard.command(std::string("block 7 ") + kTransportTrailer) != "ok") state.SkipWithError("reset failed");
        s.layDownAgain();
        const auto before = s.reader.apduCount();
        state.ResumeTiming();
        s.tick();
        state.PauseTiming();
        apdus += s.reader.apduCount() - before;
        if (s.window().Label2 != issuing::msg::NumberWritten) state.SkipWithError("a card was not issued");
        state.ResumeTiming();
    }
    reportApdus(state, apdus);
}
BENCHMARK(BM_PcscTickIssuingABlankCard)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(5);

void BM_PcscTickReissuingThroughKeyB(benchmark::State& state) {
    Station s;
    if (!s.ready(state, true)) return;
    s.tick();
    std::uint64_t apdus = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.layDownAgain();
        const auto before = s.reader.apduCount();
        state.ResumeTiming();
        s.tick();
        state.PauseTiming();
        apdus += s.reader.apduCount() - before;
        if (s.window().Label2 != issuing::msg::NumberWritten) state.SkipWithError("a card was not re-issued");
        state.ResumeTiming();
    }
    reportApdus(state, apdus);
}
BENCHMARK(BM_PcscTickReissuingThroughKeyB)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(5);

void BM_PcscTickIssuedCardStays(benchmark::State& state) {
    Station s;
    if (!s.ready(state, true)) return;
    s.tick();
    const auto before = s.reader.apduCount();
    for (auto _ : state) s.tick();
    if (s.window().Label2 != issuing::msg::AlreadyIssued) state.SkipWithError("card not seen as issued");
    reportApdus(state, s.reader.apduCount() - before);
}
BENCHMARK(BM_PcscTickIssuedCardStays)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::signal(SIGPIPE, SIG_IGN);
    if (const std::string problem = pcsctest::Daemon().acquire(); !problem.empty()) {
        std::cerr << "PC/SC test bed: " << problem << "\n";
        pcsctest::Daemon().release();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    pcsctest::Daemon().release();
    return 0;
}
