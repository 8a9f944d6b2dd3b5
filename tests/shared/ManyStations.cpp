#include "shared/ManyStations.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "journal/postgresql/PgConnection.h"
#include "journal/postgresql/PgJournal.h"

namespace numora::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string loginOf(const std::string& conninfo) {
    const auto at = conninfo.find("user=");
    if (at == std::string::npos) return "desk";
    const auto end = conninfo.find(' ', at);
    return conninfo.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

}  // namespace

std::vector<std::string> CreateDeskLogins(PgTestCluster& cluster, int count) {
    const std::string admin = cluster.ConnInfo("postgres", "postgres");
    {
        journal::pg::Connection c(admin);
        c.open();
        const int needed = count + 20;
        if (c.exec("SELECT current_setting('max_connections')::int").int64(0, 0) < needed) {
            c.exec(("ALTER SYSTEM SET max_connections = " + std::to_string(needed)).c_str());
            c.close();
            cluster.Stop();
            cluster.Start();
        }
    }
    journal::pg::Connection c(admin);
    c.open();
    std::vector<std::string> logins;
    for (int i = 1; i <= count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "desk%02d", i);
        logins.emplace_back(name);
        c.execScript(("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '" + logins.back() +
                      "') THEN CREATE ROLE " + logins.back() + " LOGIN IN ROLE numora_station; END IF; END $$")
                         .c_str());
    }
    return logins;
}

double ManyStationsResult::Percentile(double p) const {
    if (latencyMs.empty()) return 0;
    const auto at = static_cast<std::size_t>(p / 100.0 * static_cast<double>(latencyMs.size() - 1) + 0.5);
    return latencyMs[std::min(at, latencyMs.size() - 1)];
}

ManyStationsResult RunManyStations(const ManyStationsRun& run) {
    ManyStationsResult result;
    std::mutex m;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, over{false};
    std::vector<std::thread> stations;
    for (std::size_t s = 0; s < run.stations.size(); ++s) {
        stations.emplace_back([&, s] {
            journal::pg::PgJournalOptions o;
            o.conninfo = run.stations[s];
            o.station = loginOf(o.conninfo);
            journal::pg::PgJournal journal(o);
            std::vector<std::string> numbers;
            std::vector<double> latency;
            std::size_t failures = 0;
            try {
                journal.FindRange(run.rangeNumber, run.length);  // connected before the start
            } catch (const journal::JournalError&) {
            }
            ++ready;
            while (!go) std::this_thread::yield();
            auto nextStart = Clock::now() + std::chrono::milliseconds(run.pace.count() * static_cast<long>(s) /
                                                                     static_cast<long>(run.stations.size()));
            for (unsigned card = 0; !over; ++card) {
                if (run.pace.count() > 0) {
                    std::this_thread::sleep_until(nextStart);
                    nextStart += run.pace;
                    if (over) break;
                }
                journal::AllocationRequest r;
                r.stationNumber = run.rangeNumber;
                r.length = run.length;
                r.batch = "many";
                char serial[9];
                std::snprintf(serial, sizeof serial, "%02X%06X", static_cast<unsigned>(s), card);
                r.serial = serial;
                r.sector = 1;
                r.block = 1;
                const auto begin = Clock::now();
                try {
                    // A station's road to a card's number.
                    const std::string number = journal.AllocateNumber(r).number;
                    latency.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                    numbers.push_back(number);
                } catch (const journal::JournalError& e) {
                    ++failures;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            std::lock_guard lock(m);
            result.numbers.insert(result.numbers.end(), numbers.begin(), numbers.end());
            result.latencyMs.insert(result.latencyMs.end(), latency.begin(), latency.end());
            result.failures += failures;
        });
    }
    while (ready < static_cast<int>(run.stations.size())) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    journal::pg::Connection watcher(run.watcher);
    watcher.open();
    const auto begin = Clock::now();
    go = true;
    double lock = 0, syncRep = 0, wal = 0;
    while (Clock::now() - begin < run.duration) {
        const auto row = watcher.exec(
            "SELECT count(*) FILTER (WHERE wait_event_type = 'Lock'), count(*) FILTER (WHERE wait_event = 'SyncRep'), "
            "count(*) FILTER (WHERE wait_event IN ('WALSync', 'WALWrite', 'WalSync', 'WalWrite')) "
            "FROM pg_stat_activity WHERE usename LIKE 'desk%'");
        lock += static_cast<double>(row.int64(0, 0));
        syncRep += static_cast<double>(row.int64(0, 1));
        wal += static_cast<double>(row.int64(0, 2));
        ++result.samples;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    over = true;
    for (auto& t : stations) t.join();
    result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (result.samples > 0) {
        const auto n = static_cast<double>(result.samples);
        result.lockWaiting = lock / n;
        result.syncRepWaiting = syncRep / n;
        result.walWaiting = wal / n;
    }
    std::sort(result.latencyMs.begin(), result.latencyMs.end());
    return result;
}

}  // namespace numora::test
