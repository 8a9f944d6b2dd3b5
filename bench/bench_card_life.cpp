// The card's life in a large journal: the block list the door controllers load, exported by
// numora-journal blocklist from a journal of 1,000,000 blocked cards (CSV and JSON, and the
// changes since a time near the end), and the questions the office window asks of one card in a
// journal of 1,000,000 rows (its history, its number's history, the duplicate guard's holder),
// each through its index. Each journal is made once per run, in a few statements.
//
// build/bench/bench_card_life

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/JournalProgram.h"
#include "journal/JournalRules.h"
#include "journal/SqliteJournal.h"
#include "support/JournalRows.h"
#include "support/TempDir.h"

using namespace numora;

namespace {

// A journal of `cards` cards issued (test::FillJournal), `blocked` of them blocked afterwards
// ("lost", one row each, a minute apart in 2026), and card 1000 replaced: blocked, replaced,
// and its holder's new card reserved and issued.
struct LifeJournal {
    LifeJournal(std::int64_t cards, std::int64_t blocked) {
        journal::SqliteJournal journal(path());
        test::FillJournal(journal, cards);
        SQLite::Database& db = journal.database();
        SQLite::Transaction fill(db);
        SQLite::Statement q(db, R"sql(
WITH RECURSIVE card(i) AS (SELECT 1 WHERE ?1 > 0 UNION ALL SELECT i + 1 FROM card WHERE i < ?1)
INSERT INTO issuance (at, station, batch, serial, number, sector, block, outcome, note, reason, who)
SELECT strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' minutes'), 'station1', '', printf('%08X', i),
       printf('V%09d', i), 1, 2, 'blocked', '', 'lost', 'office'
FROM card)sql");
        q.bind(1, blocked);
        q.exec();
        fill.commit();
        std::vector<journal::JournalEntry> replacement = {
            test::JournalRow(serial, number, journal::Outcome::Blocked),
            test::JournalRow(serial, number, journal::Outcome::Replaced),
            test::JournalRow("F0000001", "W000000001", journal::Outcome::Reserved),
        };
        replacement[0].reason = journal::BlockReason::Lost;
        replacement[1].linkedNumber = "W000000001";
        journal.AppendAll(replacement);
        journal::JournalEntry issued = test::JournalRow("F0000001", "W000000001", journal::Outcome::Issued);
        journal.Append(issued);
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        ::sync();  // on disk before anything is timed
    }
    std::string path() const { return dir.file("journal.sqlite3"); }

    test::TempDir dir{"numora-bench"};
    std::string serial = "000003E8";
    std::string number = "V000001000";
};

LifeJournal& JournalWith(std::int64_t cards, std::int64_t blocked) {
    static std::map<std::pair<std::int64_t, std::int64_t>, std::unique_ptr<LifeJournal>> journals;
    auto& j = journals[{cards, blocked}];
    if (!j) j = std::make_unique<LifeJournal>(cards, blocked);
    return *j;
}

// numora-journal blocklist [--format json] [--since ...] as the administrator runs it, the list
// written to a file.
void RunBlockList(benchmark::State& state, const std::vector<std::string>& options, std::size_t wantedLines) {
    LifeJournal& j = JournalWith(1000000, 1000000);
    const std::string out = j.dir.file("blocklist");
    std::vector<std::string> args = {"--journal", j.path(), "blocklist", "--output", out};
    args.insert(args.end(), options.begin(), options.end());
    for (auto _ : state) {
        std::ostringstream stdOut, stdErr;
        if (app::RunJournalProgram(args, stdOut, stdErr) != app::kExitOk) state.SkipWithError(stdErr.str().c_str());
    }
    std::ifstream written(out);
    std::size_t lines = 0;
    for (std::string line; std::getline(written, line);) ++lines;
    if (lines != wantedLines) state.SkipWithError("the block list does not have the blocked cards");
    state.counters["lines"] = static_cast<double>(lines);
}

void BM_BlockListExportCsv(benchmark::State& state) { RunBlockList(state, {}, 1000000 + 1); }
// One object a line between "[" and "]".
void BM_BlockListExportJson(benchmark::State& state) { RunBlockList(state, {"--format", "json"}, 1000000 + 2); }
// What changed in the last 1,000 minutes of blocks.
void BM_BlockListChangesSince(benchmark::State& state) {
    RunBlockList(state, {"--since", "2027-11-25T18:01:00Z"}, 1000 + 1);
}

// A card's history, its number's history and the guard's holder in a journal of state.range(0)
// rows: each read through the serial's or the number's index.
void BM_CardHistory(benchmark::State& state) {
    LifeJournal& j = JournalWith(state.range(0) / 2, 0);
    journal::SqliteJournal journal(j.path(), journal::SqliteJournal::Mode::ReadOnly);
    for (auto _ : state)
        if (journal.rules().CardHistory(j.serial).size() != 4) state.SkipWithError("not the card's four rows");
}

void BM_NumberHistory(benchmark::State& state) {
    LifeJournal& j = JournalWith(state.range(0) / 2, 0);
    journal::SqliteJournal journal(j.path(), journal::SqliteJournal::Mode::ReadOnly);
    for (auto _ : state)
        if (journal.rules().NumberHistory(j.number).size() != 4) state.SkipWithError("not the number's four rows");
}

void BM_HolderOfReplacedNumber(benchmark::State& state) {
    LifeJournal& j = JournalWith(state.range(0) / 2, 0);
    journal::SqliteJournal journal(j.path(), journal::SqliteJournal::Mode::ReadOnly);
    for (auto _ : state)
        if (!journal.rules().HolderOf(j.number, "F0000002")) state.SkipWithError("the replaced number has no holder");
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgName("rows")->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_BlockListExportCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_BlockListExportJson)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_BlockListChangesSince)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CardHistory)->Apply(Sizes);
BENCHMARK(BM_NumberHistory)->Apply(Sizes);
BENCHMARK(BM_HolderOfReplacedNumber)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
