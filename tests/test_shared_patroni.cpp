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
#include "app/JournalProgramMessages.h"
#include "journal/postgresql/PgAdmin.h"
#include "journal/postgresql/PgConnection.h"
#include "support/BedPolicy.h"
#include "support/ChildProcess.h"
#include "support/IssuingFixture.h"
#include "support/PatroniTestBed.h"
#include "support/PgTestCluster.h"
#include "support/StationRuns.h"
#include "support/TempDir.h"
#include "support/TestSupport.h"

#ifndef NUMORA_BATCH_STATION
#error "NUMORA_BATCH_STATION must name the station process"
#endif

using namespace numora;

namespace {

constexpr const char* kDatabase = "numora";

class SharedPatroni : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            bed_ = std::make_unique<test::PatroniTestBed>();
        } catch (const std::exception& e) {
            BED_UNAVAILABLE(std::string("the Patroni test cluster did not start: ") + e.what());
        }
        bed_->CreateDatabase(kDatabase);
        journal::pg::PgAdmin(bed_->FailoverConnInfo("admin", kDatabase)).CreateRange("F1", 8, false);
    }

    std::vector<std::string> query(int node, const std::string& sql) const {
        return test::QueryRows(bed_->ConnInfo(node, "postgres", kDatabase), sql);
    }

    test::TempDir dir_;
    std::unique_ptr<test::PatroniTestBed> bed_;
};

TEST_F(SharedPatroni, StationsGoOnAfterTheLeaderDiesAndPatroniPromotesTheSynchronousStandby) {
    constexpr int kCards = 60;
    std::vector<test::StationRun> stations(3);
    for (std::size_t i = 0; i < stations.size(); ++i) {
        test::StationRun& s = stations[i];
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
        test::StartStationRun(s, NUMORA_BATCH_STATION, folder, kCards, std::to_string(i + 1) + "0000000");
    }
    // In the middle of the batches: every station is allocating.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto least = [&] { return test::LeastAllocated(stations, kCards); };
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
    for (test::StationRun& s : stations) s.status = s.process->wait();
    watch.join();
    const int newLeader = bed_->WaitForLeaderOtherThan(leader);
    EXPECT_EQ(newLeader, standby) << "Patroni promoted the synchronous standby\n" << bed_->Logs();

    // Every number on a card once (number -> serial, as read off the cards), and the new leader's
    // journal holds each against its serial, as issued.
    const auto onCards = test::NumbersOnCards(stations, kCards, bed_->Logs());
    test::ExpectJournaledAsOnCards(
        query(newLeader, "SELECT number, serial FROM numora.journal WHERE outcome = 'issued'"), onCards);
    EXPECT_EQ(query(newLeader, "SELECT number FROM numora.journal GROUP BY number HAVING count(DISTINCT serial) > 1"),
              std::vector<std::string>{});
    std::ostringstream o, e;
    EXPECT_EQ(app::RunJournalProgram({"check", "--server", bed_->ConnInfo(newLeader, "admin", kDatabase)}, o, e), 0)
        << o.str() << e.str();
    EXPECT_NE(o.str().find(numora::app::msg::AdminCheckClean), std::string::npos) << o.str();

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
