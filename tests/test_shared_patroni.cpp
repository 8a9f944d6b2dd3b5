// A cluster that Patroni runs (support/PatroniTestBed.h: etcd and three nodes, synchronous_mode
// and synchronous_mode_strict on): station processes on a multi-host connection string go on by
// themselves after the leader dies in the middle of their batches and Patroni promotes the
// synchronous standby. No number on two cards, every number on a card journaled as issued on the
// new leader, `numora-journal check` clean.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "app/JournalProgram.h"
#include "issuing/Messages.h"
#include "journal/postgresql/PgAdmin.h"
#include "journal/postgresql/PgConnection.h"
#include "support/BedPolicy.h"
#include "support/ChildProcess.h"
#include "support/IssuingFixture.h"
#include "support/PatroniTestBed.h"
#include "support/TempDir.h"
#include "support/TestSupport.h"

#ifndef NUMORA_BATCH_STATION
#error "NUMORA_BATCH_STATION must name the station process"
#endif

using namespace numora;

namespace {

constexpr const char* kDatabase = "numora";

struct StationRun {
    std::string name;
    std::string out, err;
    std::unique_ptr<test::ChildProcess> process;
    int status = 0;

    std::vector<std::string> lines(const std::string& tag) const {
        std::istringstream in(test::ReadFile(out));
        std::vector<std::string> found;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(tag + " ", 0) == 0) found.push_back(line.substr(tag.size() + 1));
        }
        return found;
    }
};

class SharedPatroni : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            bed_ = std::make_unique<test::PatroniTestBed>();
        } catch (const std::exception& e) {
            BED_UNAVAILABLE(std::string("the Patroni test cluster did not start: ") + e.what());
        }
        bed_->CreateDatabase(kDatabase);
        issuing::PgAdmin(bed_->FailoverConnInfo("admin", kDatabase)).CreateRange("F1", 8, false);
    }

    std::vector<std::string> query(int node, const std::string& sql) const {
        issuing::pg::Connection c(bed_->ConnInfo(node, "postgres", kDatabase));
        c.open();
        const auto r = c.exec(sql.c_str());
        std::vector<std::string> rows;
        for (int i = 0; i < r.rows(); ++i) {
            std::string row;
            for (int k = 0; k < r.columns(); ++k) row += (k ? "|" : "") + r.text(i, k);
            rows.push_back(row);
        }
        return rows;
    }

    test::TempDir dir_;
    std::unique_ptr<test::PatroniTestBed> bed_;
};

TEST_F(SharedPatroni, StationsGoOnAfterTheLeaderDiesAndPatroniPromotesTheSynchronousStandby) {
    constexpr int kCards = 60;
    std::vector<StationRun> stations(3);
    for (std::size_t i = 0; i < stations.size(); ++i) {
        StationRun& s = stations[i];
        s.name = "station" + std::to_string(i + 1);
        const std::string folder = dir_.file(s.name);
        std::filesystem::create_directories(folder);
        test::StationFolder values;
        values.number = "F1";
        values.length = 8;
        values.skip4 = false;
        values.block = 1;
        values.station = s.name;
        values.server = bed_->FailoverConnInfo(s.name, kDatabase);
        values.replication = "required";
        test::WriteStationFolder(folder, values);
        s.out = folder + ".out";
        s.err = folder + ".err";
        s.process = test::StartProgram({NUMORA_BATCH_STATION, folder, std::to_string(kCards), std::to_string(i + 1) + "0000000"},
                                       s.out, s.err);
    }
    // In the middle of the batches: every station is allocating.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto least = [&] {
        std::size_t n = kCards;
        for (const StationRun& s : stations) n = std::min(n, s.lines("A").size());
        return n;
    };
    while (least() < 15 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(least(), 15u) << test::ReadFile(stations[0].out) << test::ReadFile(stations[0].err);
    const int leader = bed_->Leader();
    const int standby = bed_->SynchronousStandby();
    ASSERT_GE(leader, 0);
    ASSERT_GE(standby, 0);
    bed_->KillNode(leader);
    const auto died = std::chrono::system_clock::now();  // nothing commits on the old leader after this
    // When a node takes writes again, and when it has its synchronous standby back.
    double promotedS = 0, synchronousS = 0;
    std::thread watch([&] {
        const auto since = [&] { return std::chrono::duration<double>(std::chrono::system_clock::now() - died).count(); };
        while (since() < 60) {
            const int now = bed_->Leader();
            if (now >= 0 && now != leader && promotedS == 0) promotedS = since();
            if (promotedS > 0 && bed_->SynchronousStandby() >= 0) {
                synchronousS = since();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    for (StationRun& s : stations) s.status = s.process->wait();
    watch.join();
    const int newLeader = bed_->WaitForLeaderOtherThan(leader);
    EXPECT_EQ(newLeader, standby) << "Patroni promoted the synchronous standby\n" << bed_->Logs();

    std::map<std::string, std::string> onCards;  // number -> serial, as read off the cards
    for (const StationRun& s : stations) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.status, 0) << test::ReadFile(s.err) << bed_->Logs();
        EXPECT_EQ(s.lines("A").size(), static_cast<std::size_t>(kCards));
        EXPECT_EQ(s.lines("I").size(), static_cast<std::size_t>(kCards));
        EXPECT_NE(test::ReadFile(s.err).find(issuing::msg::SharedServerWaiting), std::string::npos)
            << "never without a leader";
        for (const std::string& line : s.lines("A")) {
            const std::string number = line.substr(0, line.find(' '));
            EXPECT_TRUE(onCards.emplace(number, line.substr(line.find(' ') + 1)).second) << "on two cards: " << number;
        }
    }
    EXPECT_EQ(onCards.size(), 3u * kCards);

    // The new leader's journal holds every number on a card against its serial, as issued.
    std::map<std::string, std::string> journaled;
    for (const std::string& row : query(newLeader, "SELECT number, serial FROM numora.journal WHERE outcome = 'issued'")) {
        journaled.emplace(row.substr(0, row.find('|')), row.substr(row.find('|') + 1));
    }
    for (const auto& [number, serial] : onCards) EXPECT_EQ(journaled[number], serial) << number;
    EXPECT_EQ(query(newLeader, "SELECT number FROM numora.journal GROUP BY number HAVING count(DISTINCT serial) > 1"),
              std::vector<std::string>{});
    std::ostringstream o, e;
    EXPECT_EQ(app::RunJournalProgram({"check", "--server", bed_->ConnInfo(newLeader, "admin", kDatabase)}, o, e), 0)
        << o.str() << e.str();
    EXPECT_NE(o.str().find(issuing::msg::AdminCheckClean), std::string::npos) << o.str();

    // From the leader's death to the first card issued after it (the server's clock is this
    // machine's).
    const double diedAt = std::chrono::duration<double>(died.time_since_epoch()).count();
    const auto after = query(newLeader, "SELECT round((extract(epoch FROM min(at)) - " + std::to_string(diedAt) +
                                            ")::numeric, 2) FROM numora.journal WHERE outcome = 'issued' AND at > "
                                            "to_timestamp(" + std::to_string(diedAt) + ")");
    ASSERT_EQ(after.size(), 1u);
    std::printf("leader death -> a node takes writes %.2f s, with its synchronous standby %.2f s, first card issued %s s\n",
                promotedS, synchronousS, after[0].c_str());
}

}  // namespace
