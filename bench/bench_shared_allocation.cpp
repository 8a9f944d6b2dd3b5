// Number allocation on the shared journal server, over a Unix socket on this machine: one
// station, and four stations at once (threads, each with its own connection and login), on one
// range. Allocate is one transaction (range row lock, allocation row, "reserved" journal row,
// range moved on, COMMIT); a card adds its "issued" row (Append) after the number write. The
// argument picks the server: 0 = fsync off, 1 = fsync on (every COMMIT flushed to disk, as a
// production server does). Time is wall-clock time per allocation or card of one station.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "issuing/PgAdmin.h"
#include "issuing/PgJournal.h"
#include "support/PgTestCluster.h"

using namespace numora;

namespace {

std::unique_ptr<test::PgTestCluster> clusters[2];
std::atomic<unsigned> serials{0};

std::unique_ptr<issuing::PgJournal> stationJournal(const benchmark::State& state) {
    const std::string login = "station" + std::to_string(state.thread_index() + 1);
    issuing::PgJournalOptions o;
    o.conninfo = clusters[state.range(0)]->ConnInfo(login, "bench");
    o.station = login;
    return std::make_unique<issuing::PgJournal>(std::move(o));
}

issuing::AllocationRequest cardRequest() {
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08X", serials.fetch_add(1));
    issuing::AllocationRequest r;
    r.stationNumber = "B0";
    r.length = 16;
    r.batch = "bench";
    r.serial = serial;
    r.sector = 1;
    r.block = 1;
    return r;
}

void BM_Allocate(benchmark::State& state) {
    auto journal = stationJournal(state);
    journal->OpenRange("B0", 16, true);  // connected before timing
    for (auto _ : state) benchmark::DoNotOptimize(journal->Allocate(cardRequest()));
    state.SetItemsProcessed(state.iterations());
}

// The journal's share of one card: the allocation before the write, the "issued" row after.
void BM_CardRows(benchmark::State& state) {
    auto journal = stationJournal(state);
    journal->OpenRange("B0", 16, true);
    for (auto _ : state) {
        const issuing::AllocationRequest r = cardRequest();
        issuing::JournalEntry issued;
        issued.batch = r.batch;
        issued.serial = r.serial;
        issued.number = journal->Allocate(r);
        issued.sector = r.sector;
        issued.block = r.block;
        issued.outcome = issuing::Outcome::Issued;
        journal->Append(issued);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Allocate)->ArgName("fsync")->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_CardRows)->ArgName("fsync")->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int durable = 0; durable < 2; ++durable) {
        clusters[durable] = std::make_unique<test::PgTestCluster>(durable == 1);
        clusters[durable]->CreateDatabase("bench");
        issuing::PgAdmin(clusters[durable]->ConnInfo("admin", "bench")).CreateRange("B0", 16, true);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& c : clusters) c.reset();
    return 0;
}
