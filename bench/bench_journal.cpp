// The issuance journal on its own: one durable row, the duplicate guard's look-up as the
// journal grows (every issued card adds two rows), and a row's way through a station's outbox on
// its way to a shared server (kept, flushed; removed once the server confirmed it), with its
// fsyncs per row.

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include "SyncCounter.h"
#include "journal/SqliteJournal.h"
#include "support/TempDir.h"

using namespace numora;

namespace {

journal::JournalEntry row(std::uint32_t n, journal::Outcome outcome) {
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08X", n);
    char number[11];
    std::snprintf(number, sizeof number, "V%09u", n);
    return {0, "", "desk-1", "bench", serial, number, 1, 0, outcome, "", "", {}, "", "", ""};
}

void BM_JournalAppendDurableRow(benchmark::State& state) {
    const test::TempDir dir("numora-bench");
    journal::SqliteJournal journal(dir.file("journal.sqlite3"));
    std::uint32_t n = 0;
    for (auto _ : state) {
        journal::JournalEntry e = row(n++, journal::Outcome::Reserved);
        journal.Append(e);
    }
}
BENCHMARK(BM_JournalAppendDurableRow)->Unit(benchmark::kMicrosecond);

// The guard asks for a number no card holds (the usual case) in a journal of `cards` cards.
void BM_JournalGuardLookUp(benchmark::State& state) {
    const auto cards = static_cast<std::uint32_t>(state.range(0));
    const test::TempDir dir("numora-bench");
    journal::SqliteJournal journal(dir.file("journal.sqlite3"));
    SQLite::Database& db = journal.database();
    db.exec("PRAGMA synchronous = OFF");  // filling only
    SQLite::Transaction fill(db);
    for (std::uint32_t n = 0; n < cards; ++n) {
        for (const auto outcome : {journal::Outcome::Reserved, journal::Outcome::Issued}) {
            journal::JournalEntry e = row(n, outcome);
            journal.Append(e);
        }
    }
    fill.commit();
    db.exec("PRAGMA synchronous = FULL");
    std::uint32_t n = cards;
    for (auto _ : state) {
        const journal::JournalEntry probe = row(n++, journal::Outcome::Reserved);
        benchmark::DoNotOptimize(journal.HolderOf(probe.number, probe.serial));
    }
}
BENCHMARK(BM_JournalGuardLookUp)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_OutboxRowKeptAndConfirmed(benchmark::State& state) {
    const test::TempDir dir("numora-bench");
    journal::SqliteJournal journal(dir.file("journal.sqlite3"));
    std::uint32_t n = 0;
    const long syncsBefore = bench::g_syncs;
    for (auto _ : state) {
        journal::JournalEntry e = row(n++, journal::Outcome::Issued);
        journal.Keep(e);
        journal.Confirmed(e.requestId);
    }
    state.counters["syncs/row"] =
        static_cast<double>(bench::g_syncs - syncsBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OutboxRowKeptAndConfirmed)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
