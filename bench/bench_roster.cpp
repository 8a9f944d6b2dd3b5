// The roster at 1,000,000 holders in the station's journal: a roster file of 1,000,000 lines
// read and imported (goal: 10 s), and the two questions a roster batch asks before each card
// (goal: 1 ms each, through indexes only): the queue's next holder without a card, with the
// first 10,000 holders given cards already, and the desk's find by a part of a name and by the
// start of an id; and the export's read of every holder with their card (two statements for the
// whole roster). The journal is made once per run. The same on a shared server's roster (a
// PostgreSQL cluster of the test bed started for the run, skipped with the reason when none can
// start): the import, the next holder with the first kServerWithCard holders given cards by a
// station, the desk's find and the export.
//
// build/bench/bench_roster

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "journal/RosterCsv.h"
#include "journal/SqliteJournal.h"
#include "journal/postgresql/PgConnection.h"
#include "journal/postgresql/PgJournal.h"
#include "support/PgTestCluster.h"
#include "support/TempDir.h"

using namespace numora;

namespace {

constexpr std::int64_t kHolders = 1000000;
constexpr std::int64_t kWithCard = 10000;

const char* const kSurnames[] = {"张", "王", "李", "赵", "陈", "刘", "杨", "黄", "周", "吴"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟", "涛"};

// A roster file of `holders` lines: id, a name of two or three characters, a department.
std::string rosterFile(std::int64_t holders) {
    std::string csv = "工号,姓名,部门\r\n";
    csv.reserve(static_cast<std::size_t>(holders) * 32);
    for (std::int64_t i = 0; i < holders; ++i) {
        csv += "E" + std::to_string(1000000 + i) + ",";
        csv += kSurnames[i % 10];
        csv += kGiven[(i / 10) % 15];
        if (i % 3 == 0) csv += kGiven[(i / 150) % 15];
        csv += ",部门" + std::to_string(i % 40) + "\r\n";
    }
    return csv;
}

journal::RosterImportReport import(journal::SqliteJournal& journal, const std::string& csv) {
    const journal::RosterFile file = journal::ParseRosterCsv(csv);
    return journal.roster()->Import(file.lines, journal::RosterImportMode::WholeFileOrNothing);
}

void BM_ImportMillionHolders(benchmark::State& state) {
    const std::string csv = rosterFile(kHolders);
    for (auto _ : state) {
        state.PauseTiming();
        test::TempDir dir;
        auto journal = std::make_unique<journal::SqliteJournal>(dir.file("journal.sqlite3"));
        state.ResumeTiming();
        const journal::RosterImportReport report = import(*journal, csv);
        if (report.added != kHolders) state.SkipWithError("not every holder was imported");
        state.PauseTiming();
        journal.reset();
        state.ResumeTiming();
    }
    state.counters["holders"] = static_cast<double>(kHolders);
}

// One journal of 1,000,000 holders, the first kWithCard of them with an issued card.
struct RosterJournal {
    RosterJournal() {
        journal = std::make_unique<journal::SqliteJournal>(dir.file("journal.sqlite3"));
        import(*journal, rosterFile(kHolders));
        SQLite::Database& db = journal->database();
        SQLite::Transaction fill(db);
        db.exec("INSERT INTO issuance (at, station, batch, serial, number, sector, block, outcome, holder) "
                "SELECT '2026-12-15T09:00:00.000Z', 'desk-1', 'b1', printf('%08X', ord), printf('V%07d', ord), 1, 2, "
                "o.outcome, CASE o.outcome WHEN 'reserved' THEN id ELSE '' END "
                "FROM holders, (SELECT 'reserved' AS outcome UNION ALL SELECT 'issued') o WHERE ord <= " +
                std::to_string(kWithCard) + " ORDER BY ord, o.outcome DESC");
        fill.commit();
        db.exec("ANALYZE");
    }
    test::TempDir dir;
    std::unique_ptr<journal::SqliteJournal> journal;
};

RosterJournal& shared() {
    static RosterJournal j;
    return j;
}

void BM_NextHolderAtMillion(benchmark::State& state) {
    journal::Roster& roster = *shared().journal->roster();
    for (auto _ : state) {
        const auto next = roster.NextWithoutCard({});
        if (!next || next->id != "E" + std::to_string(1000000 + kWithCard - 1 + 1)) state.SkipWithError("wrong holder");
        benchmark::DoNotOptimize(next);
    }
}

void BM_DeskFindAtMillion(benchmark::State& state) {
    journal::Roster& roster = *shared().journal->roster();
    const char* const texts[] = {"E1234", "李强", "E100000"};
    const char* text = texts[state.range(0)];
    for (auto _ : state) {
        const auto found = roster.Find(text, 20);
        if (found.empty()) state.SkipWithError("nothing found");
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(text);
}

void BM_ExportMillionHolders(benchmark::State& state) {
    journal::Roster& roster = *shared().journal->roster();
    for (auto _ : state) {
        const auto all = roster.All();
        std::int64_t withCard = 0;
        for (const auto& h : all) withCard += h.card ? 1 : 0;
        if (static_cast<std::int64_t>(all.size()) != kHolders || withCard != kWithCard)
            state.SkipWithError("not every holder or card");
        benchmark::DoNotOptimize(all);
    }
}

// The shared server's roster: 1,000,000 holders imported by the office, the first
// kServerWithCard of them with a card a station issued.
constexpr std::int64_t kServerWithCard = 2000;

struct RosterServer {
    RosterServer() {
        try {
            cluster = std::make_unique<test::PgTestCluster>();
            cluster->CreateDatabase("bench");
            journal::pg::PgJournalOptions o;
            o.conninfo = cluster->ConnInfo("office", "bench");
            o.station = "office";
            office = std::make_unique<journal::pg::PgJournal>(o);
            const auto started = std::chrono::steady_clock::now();
            const journal::RosterFile file = journal::ParseRosterCsv(rosterFile(kHolders));
            if (office->roster()->Import(file.lines, journal::RosterImportMode::WholeFileOrNothing).added != kHolders)
                throw std::runtime_error("not every holder was imported");
            importSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            journal::pg::Connection analyze(cluster->ConnInfo("postgres", "bench"));
            analyze.open();
            analyze.exec("ANALYZE");
            o.conninfo = cluster->ConnInfo("station1", "bench");
            o.station = "station1";
            station = std::make_unique<journal::pg::PgJournal>(o);
            for (std::int64_t i = 0; i < kServerWithCard; ++i) {
                journal::JournalEntry reserved;
                reserved.at = "2026-12-15T09:00:00.000Z";
                reserved.station = "station1";
                reserved.batch = "b1";
                char serial[16];
                std::snprintf(serial, sizeof serial, "%08llX", static_cast<unsigned long long>(i + 1));
                reserved.serial = serial;
                reserved.number = "V" + std::to_string(1000000 + i);
                reserved.sector = 1;
                reserved.block = 2;
                reserved.outcome = journal::Outcome::Reserved;
                reserved.holder = "E" + std::to_string(1000000 + i);
                journal::JournalEntry issued = reserved;
                issued.outcome = journal::Outcome::Issued;
                issued.holder.clear();
                std::vector<journal::JournalEntry> pair = {reserved, issued};
                station->AppendAll(pair);
            }
        } catch (const std::exception& e) {
            why = e.what();
        }
    }
    std::unique_ptr<test::PgTestCluster> cluster;
    std::unique_ptr<journal::pg::PgJournal> office, station;
    double importSeconds = 0;
    std::string why;  // not empty: no server roster, and why
};

RosterServer& server() {
    static RosterServer s;
    return s;
}

journal::Roster* serverRoster(benchmark::State& state) {
    if (!server().why.empty()) {
        state.SkipWithError(("no PostgreSQL roster: " + server().why).c_str());
        return nullptr;
    }
    return server().station->roster();
}

void BM_ServerImportMillionHolders(benchmark::State& state) {
    if (serverRoster(state) == nullptr) return;
    for (auto _ : state) state.SetIterationTime(server().importSeconds);
    state.counters["holders"] = static_cast<double>(kHolders);
}

void BM_ServerNextHolderAtMillion(benchmark::State& state) {
    journal::Roster* roster = serverRoster(state);
    if (roster == nullptr) return;
    for (auto _ : state) {
        const auto next = roster->NextWithoutCard({});
        if (!next || next->id != "E" + std::to_string(1000000 + kServerWithCard)) state.SkipWithError("wrong holder");
        benchmark::DoNotOptimize(next);
    }
}

void BM_ServerDeskFindAtMillion(benchmark::State& state) {
    journal::Roster* roster = serverRoster(state);
    if (roster == nullptr) return;
    const char* const texts[] = {"E1234", "李强", "E100000"};
    const char* text = texts[state.range(0)];
    for (auto _ : state) {
        const auto found = roster->Find(text, 20);
        if (found.empty()) state.SkipWithError("nothing found");
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(text);
}

void BM_ServerExportMillionHolders(benchmark::State& state) {
    journal::Roster* roster = serverRoster(state);
    if (roster == nullptr) return;
    for (auto _ : state) {
        try {
            const auto all = roster->All();
            std::int64_t withCard = 0;
            for (const auto& h : all) withCard += h.card ? 1 : 0;
            if (static_cast<std::int64_t>(all.size()) != kHolders || withCard != kServerWithCard)
                state.SkipWithError("not every holder or card");
            benchmark::DoNotOptimize(all);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
    }
}

}  // namespace

BENCHMARK(BM_ImportMillionHolders)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_NextHolderAtMillion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeskFindAtMillion)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_ExportMillionHolders)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

BENCHMARK(BM_ServerImportMillionHolders)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ServerNextHolderAtMillion)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerDeskFindAtMillion)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerExportMillionHolders)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
