// Number allocation on the shared journal server, over a Unix socket on this machine: one
// station, and four stations at once (threads, each with its own connection and login), on one
// range. Allocate is one transaction (range row lock, allocation row, "reserved" journal row,
// range moved on, COMMIT); a card adds its "issued" row (Append) after the number write. The
// argument picks the server: 0 = fsync off, 1 = fsync on (every COMMIT flushed to disk, as a
// production server does).
//
// With a standby (fsync on for both; each iteration of BM_Failover on a fresh pair):
//  BM_AllocateWithStandby/sync:0|1  one station's allocation with an asynchronous standby
//                        (commits do not wait for it) and with a synchronous one (each COMMIT
//                        waits until the standby has flushed it).
//  BM_Failover           from the primary's death (SIGKILL) to the first card issued after the
//                        promotion: the standby promoted at once (pg_ctl promote -w), the station
//                        retrying its card every 20 ms through a multi-host connection string
//                        (target_session_attrs=read-write); manual time, kill to the "issued"
//                        row. promote_ms: the promotion alone.
//
// A far server (fsync on; LatencyRelay.h adds D ms each way between station and server):
//  BM_FarAllocate/delay_ms:D  a station's road to a card's number (the allocation and whether the
//                        card had an earlier number) at D = 0, 5, 20 ms; ms_per_allocation,
//                        round_trips_per_allocation (counted by the relay), and goal_ratio: the
//                        time over 2D + the time at D = 0 (the goal is at most 1.3).
// Many stations (fsync on; shared/ManyStations.h):
//  BM_FarSixStatements/delay_ms:D  the yardstick: the allocation as the six-statement
//                        transaction it was before numora.allocate.
//  BM_FiftyStations/standby:0|1/pace_ms:0|1000  50 stations (threads, each its own login and
//                        connection) allocating from one range for 10 s, without and with a
//                        synchronous standby, each as fast as the server answers (pace 0) or one
//                        card a second: allocations per second, p50/p99 latency, the stations' sessions
//                        waiting for the range's row lock (and for the standby, for the WAL's
//                        flush) on average; duplicates and numbers without their "reserved" row
//                        (both must be 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <set>

#include "LatencyRelay.h"
#include "journal/postgresql/PgAdmin.h"
#include "journal/postgresql/PgConnection.h"
#include "journal/postgresql/PgJournal.h"
#include "journal/postgresql/PgRange.h"
#include "shared/ManyStations.h"
#include "support/PgTestCluster.h"

using namespace numora;

namespace {

std::unique_ptr<test::PgTestCluster> clusters[2];
std::atomic<unsigned> serials{0};

// Cards per station in one benchmark iteration.
constexpr int kCardsPerRound = 50;

std::vector<std::unique_ptr<journal::pg::PgJournal>> stationJournals(const benchmark::State& state) {
    std::vector<std::unique_ptr<journal::pg::PgJournal>> journals;
    for (int i = 0; i < state.range(1); ++i) {
        const std::string login = "station" + std::to_string(i + 1);
        journal::pg::PgJournalOptions o;
        o.conninfo = clusters[state.range(0)]->ConnInfo(login, "bench");
        o.station = login;
        journals.push_back(std::make_unique<journal::pg::PgJournal>(std::move(o)));
        journals.back()->OpenRange("B0", 16, true);  // connected before timing
    }
    return journals;
}

journal::AllocationRequest cardRequest() {
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08X", serials.fetch_add(1));
    journal::AllocationRequest r;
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
void card(journal::pg::PgJournal& journal, const journal::AllocationRequest& r, bool issuedRow = true) {
    const std::string number = journal.Allocate(r);
    if (!issuedRow) return;
    journal::JournalEntry issued;
    issued.batch = r.batch;
    issued.serial = r.serial;
    issued.number = number;
    issued.sector = r.sector;
    issued.block = r.block;
    issued.outcome = journal::Outcome::Issued;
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
                for (int i = 0; i < kCardsPerRound; ++i) card(*j, cardRequest(), issuedRow);
            });
        }
        for (auto& t : stations) t.join();
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - begin;
    const auto cards = static_cast<double>(state.iterations()) * kCardsPerRound;
    state.SetItemsProcessed(static_cast<std::int64_t>(cards) * state.range(1));
    state.counters["ms_per_card"] = elapsed.count() / cards;
}

// ---- With a standby ----------------------------------------------------------------------------

constexpr const char* kStandbyName = "standby1";

struct Pair {
    std::unique_ptr<test::PgTestCluster> primary, standby;

    Pair() {
        primary = std::make_unique<test::PgTestCluster>(true);
        primary->CreateDatabase("bench");
        journal::pg::PgAdmin(primary->ConnInfo("admin", "bench")).CreateRange("B0", 16, true);
        standby = test::PgTestCluster::StandbyOf(*primary, kStandbyName);
    }
    std::unique_ptr<journal::pg::PgJournal> station() const {
        journal::pg::PgJournalOptions o;
        o.conninfo = test::FailoverConnInfo({primary.get(), standby.get()}, "station1", "bench");
        o.station = "station1";
        auto journal = std::make_unique<journal::pg::PgJournal>(std::move(o));
        journal->OpenRange("B0", 16, true);  // connected before timing
        return journal;
    }
};

std::unique_ptr<Pair> pair;

void BM_AllocateWithStandby(benchmark::State& state) {
    if (!pair) pair = std::make_unique<Pair>();
    pair->primary->SetSynchronousStandby(state.range(0) ? kStandbyName : "");
    auto journal = pair->station();
    for (auto _ : state) journal->Allocate(cardRequest());
}

void BM_Failover(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    double promoteMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_unique<Pair>();
        fresh->primary->SetSynchronousStandby(kStandbyName);
        auto journal = fresh->station();
        journal::AllocationRequest next = cardRequest();
        next.requestId = journal::pg::PgJournal::NewRequestId();  // kept over the tries, as at a station
        state.ResumeTiming();

        const auto died = Clock::now();
        fresh->primary->Kill();
        std::thread promote([&] {
            const auto begin = Clock::now();
            fresh->standby->Promote();
            promoteMs += std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        });
        for (;;) {
            try {
                card(*journal, next);
                break;
            } catch (const journal::JournalError&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - died).count());
        promote.join();
        state.PauseTiming();
        journal.reset();
        fresh.reset();
        state.ResumeTiming();
    }
    state.counters["promote_ms"] = promoteMs / static_cast<double>(state.iterations());
}

BENCHMARK(BM_AllocateWithStandby)->ArgName("sync")->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Failover)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- A far server ------------------------------------------------------------------------------

double nearMs = 0;  // BM_FarAllocate's time at D = 0

void BM_FarAllocate(benchmark::State& state) {
    const int delay = static_cast<int>(state.range(0));
    bench::LatencyRelay relay(clusters[1]->Host() + "/.s.PGSQL.5432", delay);
    journal::pg::PgJournalOptions o;
    o.conninfo = relay.ConnInfo("station1", "bench");
    o.station = "station1";
    journal::pg::PgJournal journal(o);
    journal.OpenRange("B0", 16, true);  // connected before timing
    const std::uint64_t tripsBefore = relay.RoundTrips();
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const journal::AllocationRequest r = cardRequest();
        journal::Allocation allocation = journal.AllocateNumber(r);
        benchmark::DoNotOptimize(allocation);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() /
                      static_cast<double>(state.iterations());
    if (delay == 0) nearMs = ms;
    state.counters["ms_per_allocation"] = ms;
    state.counters["round_trips_per_allocation"] =
        static_cast<double>(relay.RoundTrips() - tripsBefore) / static_cast<double>(state.iterations());
    if (nearMs > 0) state.counters["goal_ratio"] = ms / (2.0 * delay + nearMs);
}
BENCHMARK(BM_FarAllocate)->ArgName("delay_ms")->Arg(0)->Arg(5)->Arg(20)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

// The yardstick: the same allocation as a transaction of six statements, as stations made it
// before numora.allocate (BEGIN, the range row FOR UPDATE, the allocation, the "reserved" row,
// the range moved on, COMMIT), each waiting for its answer.
void BM_FarSixStatements(benchmark::State& state) {
    const int delay = static_cast<int>(state.range(0));
    bench::LatencyRelay relay(clusters[1]->Host() + "/.s.PGSQL.5432", delay);
    journal::pg::Connection c(relay.ConnInfo("station1", "bench"));
    c.open();
    c.exec("SELECT set_config('synchronous_commit', 'on', false)");
    const std::uint64_t tripsBefore = relay.RoundTrips();
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const journal::AllocationRequest r = cardRequest();
        const std::string requestId = journal::pg::PgJournal::NewRequestId();
        c.exec("BEGIN");
        const auto range = c.exec("SELECT id, next_value FROM numora.ranges WHERE prefix = 'B' AND length = 16 FOR UPDATE");
        const std::int64_t value = range.int64(0, 1);
        const std::string number = journal::pg::ComposeNumber("B", value, 16).value();
        c.exec("INSERT INTO numora.allocations (request_id, range_id, number, station, batch, serial, sector, block) "
               "VALUES ($1, $2, $3, 'station1', 'bench', $4, 1, 1) ON CONFLICT ON CONSTRAINT allocations_number DO NOTHING",
               {requestId, range.text(0, 0), number, r.serial});
        c.exec("INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, outcome) "
               "VALUES ($1, 'station1', 'bench', $2, $3, 1, 1, 'reserved')",
               {requestId, r.serial, number});
        c.exec("UPDATE numora.ranges SET next_value = $2 WHERE id = $1",
               {range.text(0, 0), std::to_string(journal::pg::NextValue(value, true).value())});
        c.exec("COMMIT");
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() /
                      static_cast<double>(state.iterations());
    state.counters["ms_per_allocation"] = ms;
    state.counters["round_trips_per_allocation"] =
        static_cast<double>(relay.RoundTrips() - tripsBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FarSixStatements)->ArgName("delay_ms")->Arg(0)->Arg(5)->Arg(20)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

// ---- Many stations -----------------------------------------------------------------------------

void BM_FiftyStations(benchmark::State& state) {
    const bool withStandby = state.range(0) == 1;
    const auto pace = std::chrono::milliseconds(state.range(1));
    auto primary = std::make_unique<test::PgTestCluster>(true);
    primary->CreateDatabase("bench");
    journal::pg::PgAdmin(primary->ConnInfo("admin", "bench")).CreateRange("C0", 16, false);
    const auto logins = test::CreateDeskLogins(*primary, 50);
    std::unique_ptr<test::PgTestCluster> standby;
    if (withStandby) {
        standby = test::PgTestCluster::StandbyOf(*primary, kStandbyName);
        primary->SetSynchronousStandby(kStandbyName);
    }
    test::ManyStationsRun run;
    for (const std::string& login : logins) run.stations.push_back(primary->ConnInfo(login, "bench"));
    run.watcher = primary->ConnInfo("postgres", "bench");
    run.rangeNumber = "C0";
    run.length = 16;
    run.duration = std::chrono::seconds(10);
    run.pace = pace;
    test::ManyStationsResult result;
    for (auto _ : state) result = test::RunManyStations(run);

    const std::set<std::string> distinct(result.numbers.begin(), result.numbers.end());
    journal::pg::Connection c(run.watcher);
    c.open();
    const auto unjournaled = c.exec("SELECT count(*) FROM numora.allocations a WHERE NOT EXISTS (SELECT 1 FROM "
                                    "numora.journal j WHERE j.request_id = a.request_id AND j.outcome = 'reserved')")
                                 .int64(0, 0);
    const auto onServer = c.exec("SELECT count(*) FROM numora.allocations").int64(0, 0);
    state.counters["allocations_per_s"] = result.PerSecond();
    state.counters["p50_ms"] = result.Percentile(50);
    state.counters["p99_ms"] = result.Percentile(99);
    state.counters["lock_waiting"] = result.lockWaiting;
    state.counters["syncrep_waiting"] = result.syncRepWaiting;
    state.counters["wal_waiting"] = result.walWaiting;
    state.counters["failures"] = static_cast<double>(result.failures);
    state.counters["duplicates"] = static_cast<double>(result.numbers.size() - distinct.size());
    state.counters["unjournaled"] = static_cast<double>(unjournaled);
    state.counters["not_on_server"] = static_cast<double>(static_cast<std::int64_t>(result.numbers.size()) - onServer);
}
BENCHMARK(BM_FiftyStations)->ArgNames({"standby", "pace_ms"})->ArgsProduct({{0, 1}, {0, 1000}})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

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
        journal::pg::PgAdmin(clusters[durable]->ConnInfo("admin", "bench")).CreateRange("B0", 16, true);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& c : clusters) c.reset();
    pair.reset();
    return 0;
}
