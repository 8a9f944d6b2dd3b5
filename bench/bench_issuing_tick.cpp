// Cost of one issuing tick against the simulated reader: a tick that issues a blank card (two
// card writes, the durable save of the next number, the journal's guard look-up and its two
// rows) and a tick with the issued card still on the reader (the tick without a card:
// bench_no_card_tick). The counter "syncs/card" is the number of fsync/fdatasync calls per issued card.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "SyncCounter.h"
#include "reader/SimulatedReader.h"
#include "support/IssuingFixture.h"

using namespace numora;

namespace {

// A batch of V000000001 on (sector 1, block 0) started through the batch start.
struct Bench {
    Bench() {
        if (!station.Start()) std::abort();
    }
    void tick() { station.Tick(); }
    const issuing::BatchValues& batch() const { return station.control.batch(); }

    reader::SimulatedReader reader;
    test::IssuingStation station{reader};
};

void BM_TickIssuingABlankCard(benchmark::State& state) {
    Bench b;
    std::uint32_t serial = 0x10000000;
    const long syncsBefore = bench::g_syncs;
    for (auto _ : state) {
        state.PauseTiming();
        b.reader.placeCard(reader::MakeBlankCard(serial++));
        b.reader.clearCalls();
        state.ResumeTiming();
        b.tick();
    }
    if (b.batch().IssuedCount != static_cast<std::int32_t>(state.iterations())) state.SkipWithError("a card was not issued");
    state.counters["syncs/card"] = static_cast<double>(bench::g_syncs - syncsBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TickIssuingABlankCard)->Unit(benchmark::kMicrosecond);

void BM_TickIssuedCardStillOnReader(benchmark::State& state) {
    Bench b;
    b.reader.placeCard(reader::MakeBlankCard(0x1A2B3C4D));
    b.tick();
    for (auto _ : state) {
        b.tick();
        b.reader.clearCalls();
    }
    if (b.batch().IssuedCount != 1) state.SkipWithError("the card was issued more than once");
}
BENCHMARK(BM_TickIssuedCardStillOnReader)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
