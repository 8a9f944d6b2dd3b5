// A station's cost as its journal grows: the batch start (the journal opened, its highest
// reservation, the numbers left unsettled set aside, the reader's port, the parameters saved)
// and a card's cycle (the tick that issues a blank card: the guard's look-ups, two rows, the
// next number saved), the record tab's refresh (the newest rows, today's count) and find, and
// the whole-file check that runs beside every batch (how long after a batch start damage
// anywhere in the file stops the batch at most), on journals of 10,000 and 1,000,000 rows. Each journal is made once per run, in one statement
// (test::FillJournal): cards of this station, a "reserved" and an "issued" row each, closed
// cleanly as a batch leaves it.
//
// The figures to compare are the medians of the repetitions at each size (README.md), the sizes
// interleaved: build/bench/bench_journal_size --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <utility>
#include <memory>

#include "journal/Journal.h"
#include "journal/JournalReport.h"
#include "journal/SqliteJournal.h"
#include "journal/StationRecord.h"
#include "reader/SimulatedReader.h"
#include "support/IssuingFixture.h"
#include "support/JournalRows.h"

using namespace numora;

namespace {

// A station whose journal holds `rows` rows, its batch started once.
struct Station {
    explicit Station(std::int64_t rows) {
        {
            journal::SqliteJournal journal(station.file(config::kJournalFileName));
            test::FillJournal(journal, rows / 2, journal::HostName());
        }
        if (!station.Start()) std::abort();
        ::sync();  // the made journal on disk before anything is timed, not flushed during it
    }
    std::string journal() const { return station.file(config::kJournalFileName); }

    reader::SimulatedReader reader;
    test::IssuingStation station{reader};
    std::uint32_t serial = 0x40000000;
};

// Made once for each size and kept for every benchmark of the run. The record's benchmarks read
// a station of their own: today's count reads today's rows, and the card cycles add thousands.
enum class Use { Batch, Record };
Station& StationWith(std::int64_t rows, Use use = Use::Batch) {
    static std::map<std::pair<std::int64_t, Use>, std::unique_ptr<Station>> stations;
    auto& s = stations[{rows, use}];
    if (!s) s = std::make_unique<Station>(rows);
    return *s;
}

void BM_BatchStart(benchmark::State& state) {
    Station& s = StationWith(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        s.station.Stop();
        state.ResumeTiming();
        // Until the issuing thread has prepared the batch and the window shows it running.
        if (!s.station.StartAgain()) state.SkipWithError("the batch did not start");
    }
}

void BM_CardCycle(benchmark::State& state) {
    Station& s = StationWith(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const std::int32_t issued = s.station.control.batch().IssuedCount;
        s.reader.takeCard();
        s.station.Tick();  // the card taken away: the reader is empty
        s.reader.placeCard(reader::MakeBlankCard(s.serial++));
        state.ResumeTiming();
        s.station.Tick();
        if (s.station.control.batch().IssuedCount != issued + 1) state.SkipWithError("the card was not issued");
    }
}

// What the record tab asks after each card: the newest rows and today's count.
void BM_RecordRefresh(benchmark::State& state) {
    Station& s = StationWith(state.range(0), Use::Record);
    for (auto _ : state) {
        const auto record = journal::OpenSqliteRecord(s.journal());
        benchmark::DoNotOptimize(record->Rows("", 200));
        benchmark::DoNotOptimize(record->IssuedSince(journal::StartOfTodayUtc()));
    }
}

// The record tab's find of what the operator typed: a whole number or serial through its index
// in every row, and as a part of one among the newest journal::kPartMatchRows rows (bounded, not
// flat, up to that many rows).
void BM_RecordFind(benchmark::State& state) {
    Station& s = StationWith(state.range(0), Use::Record);
    for (auto _ : state) {
        const auto record = journal::OpenSqliteRecord(s.journal());
        if (record->Rows("V000000003", 200).size() != 2) state.SkipWithError("the number was not found");
    }
}

// The check beside the batch, on a read-only connection of its own while the batch's writer has
// the file open (a batch start does not wait for it).
void BM_BackgroundCheck(benchmark::State& state) {
    Station& s = StationWith(state.range(0));
    for (auto _ : state)
        if (journal::SqliteJournal::CheckWholeFile(s.journal()) != journal::FileCheckResult::Sound)
            state.SkipWithError("the file was not found sound");
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgName("rows")->Arg(10000)->Arg(1000000);
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(7)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_BatchStart)->Apply(Sizes);
BENCHMARK(BM_CardCycle)->Apply(Sizes);
BENCHMARK(BM_RecordRefresh)->Apply(Sizes);
BENCHMARK(BM_RecordFind)->Apply(Sizes);
BENCHMARK(BM_BackgroundCheck)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
