// Cost of one issuing tick against the simulated reader: a tick that issues a blank card (two
// card writes and the durable save of the next number), a tick with the issued card still on
// the reader, and an idle tick with no card.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "issuing/IssuingTick.h"
#include "issuing/PlainWindowValues.h"
#include "reader/SimulatedReader.h"

using namespace numora;

namespace {

std::string makeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "numora-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
}

struct Bench {
    Bench() : dir(makeTempDir()), settings(dir + "/sysset.ini") {
        window.Edit1 = "V00001";
        window.Edit2 = "10";
        batch.SectorNo = 1;
        batch.BlockNo = 0;
        batch.SectorKeyA = "A0A1A2A3A4A5";
        issuing::KeyBSecret secret;  // benchmark values only
        secret.masks = {0x11, 0x22, 0x33, 0x44};
        secret.pairing = {{{1, 5}, {2, 6}, {3, 7}, {4, 8}}};
        cardSystem.secret = secret;
        reader.rf_link_com(0);
    }
    ~Bench() { std::filesystem::remove_all(dir); }

    std::string dir;
    issuing::SettingsFile settings;
    issuing::PlainWindowValues window;
    issuing::BatchValues batch;
    reader::SimulatedReader reader;
    issuing::CardSystem cardSystem;
    issuing::IssuingContext ctx{window, batch, reader, settings, cardSystem};
};

void BM_TickIssuingABlankCard(benchmark::State& state) {
    Bench b;
    std::uint32_t serial = 0x10000000;
    for (auto _ : state) {
        state.PauseTiming();
        b.reader.placeCard(reader::MakeBlankCard(serial++));
        b.reader.clearCalls();
        state.ResumeTiming();
        issuing::IssuingTick(b.ctx);
    }
    if (b.batch.IssuedCount != static_cast<std::int32_t>(state.iterations())) state.SkipWithError("a card was not issued");
}
BENCHMARK(BM_TickIssuingABlankCard)->Unit(benchmark::kMicrosecond);

void BM_TickIssuedCardStillOnReader(benchmark::State& state) {
    Bench b;
    b.reader.placeCard(reader::MakeBlankCard(0x1A2B3C4D));
    issuing::IssuingTick(b.ctx);
    for (auto _ : state) {
        issuing::IssuingTick(b.ctx);
        b.reader.clearCalls();
    }
    if (b.batch.IssuedCount != 1) state.SkipWithError("the card was issued more than once");
}
BENCHMARK(BM_TickIssuedCardStillOnReader)->Unit(benchmark::kMicrosecond);

void BM_IdleTick(benchmark::State& state) {
    Bench b;
    for (auto _ : state) {
        issuing::IssuingTick(b.ctx);
        b.reader.clearCalls();
    }
}
BENCHMARK(BM_IdleTick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
