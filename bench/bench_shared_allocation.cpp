// Number allocation on the shared journal server, over a Unix socket on this machine: one
// station, and four stations at once (threads, each with its own connection and login), on one
// range. Allocate is one transaction (range row lock, allocation row, "reserved" journal row,
// range moved on, COMMIT); a card adds its "issued" row (Append) after the number write. The
// argument picks the server: 0 = fsync off, 1 = fsync on (every COMMIT flushed to disk, as a
// production server does).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "issuing/PgAdmin.h"
#include "issuing/PgJournal.h"
#include "support/PgTestCluster.h"

using namespace numora;

namespace {

std::unique_ptr<test::PgTestCluster> clusters[2];
std::atomic<unsigned> serials{0};

// Cards per station in one benchmark iteration.
constexpr int kCardsPerRound = 50;

std::vector<std::unique_ptr<issuing::PgJournal>> stationJournals(const benchmark::State& state) {
    std::vector<std::unique_ptr<issuing::PgJournal>> journals;
    for (int i = 0; i < state.range(1); ++i) {
        const std::string login = "station" + std::to_string(i + 1);
        issuing::PgJournalOptions o;
        o.conninfo = clusters[state.range(0)]->ConnInfo(login, "bench");
        o.station = login;
        journals.push_back(std::make_unique<issuing::PgJournal>(std::move(o)));
        journals.back()->OpenRange("B0", 16, true);  // connected before timing
    }
    return journals;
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

// One card's journal work: the allocation before the number write and, with `issuedRow`, the
// "issued" row after it.
void card(issuing::PgJournal& journal, bool issuedRow) {
    const issuing::AllocationRequest r = cardRequest();
    const std::string number = journal.Allocate(r);
    if (!issuedRow) return;
    issuing::JournalEntry issued;
    issued.batch = r.batch;
    issued.serial = r.serial;
    issued.number = number;
    issued.sector = r.sector;
    issued.block = r.block;
    issued.outcome = issuing::Outcome::Issued;
    journal.Append(issued);
}

// Every station (a thread with its own connection) does kCardsPerRound cards per iteration, all
// at once. items_per_second: cards (or allocations) per second of all stations together;
// ms_per_card: the time one station spends per card.
void run(benchmark::State& state, bool issuedRow) {
    auto journals = stationJournals(state);
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::vector<std::thread> stations;
        for (auto& j : journals) {
            stations.emplace_back([&j, issuedRow] {
                for (int i = 0; i < kCardsPerRound; ++i) card(*j, issuedRow);
            });
        }
        for (auto& t : stations) t.join();
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - begin;
    const auto cards = static_cast<double>(state.iterations()) * kCardsPerRound;
    state.SetItemsProcessed(static_cast<std::int64_t>(cards) * state.range(1));
    state.counters["ms_per_card"] = elapsed.count() / cards;
}

void BM_Allocate(benchmark::State& state) { run(state, false); }
void BM_CardRows(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_Allocate)->ArgNames({"fsync", "stations"})->ArgsProduct({{0, 1}, {1, 4}})->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardRows)->ArgNames({"fsync", "stations"})->ArgsProduct({{0, 1}, {1, 4}})->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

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
