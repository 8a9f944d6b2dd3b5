// The shared server with a standby: the replication state a station's batch start and
// numora-journal check read, a batch start refused where an asynchronous standby could repeat a
// number (and the repeat such a standby really causes), and station processes that go on
// through a promoted synchronous standby after the primary is killed in the middle of their
// allocations.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "app/JournalProgram.h"
#include "app/JournalProgramMessages.h"
#include "issuing/PlainWindowValues.h"
#include "journal/StationJournal.h"
#include "journal/postgresql/PgAdmin.h"
#include "journal/postgresql/PgConnection.h"
#include "journal/postgresql/PgJournal.h"
#include "journal/postgresql/PgReplication.h"
#include "reader/SimulatedReader.h"
#include "shared/SharedFixture.h"
#include "support/BedPolicy.h"
#include "support/ChildProcess.h"
#include "support/IssuingFixture.h"
#include "support/PgTestCluster.h"
#include "support/StationRuns.h"
#include "support/TestSupport.h"

#ifndef NUMORA_BATCH_STATION
#error "NUMORA_BATCH_STATION must name the station process"
#endif

using namespace numora;
using namespace numora::issuing;
using numora::journal::AllocationRequest;
using numora::journal::JournalError;
using numora::journal::JournalFault;
using numora::journal::OpenStationJournal;
using numora::journal::pg::PgAdmin;
using numora::journal::pg::PgJournal;
using numora::journal::pg::PgJournalOptions;
using numora::journal::pg::ReadReplicationState;
using numora::journal::pg::ReplicationState;
using Problem = ReplicationState::Problem;

namespace {

constexpr const char* kDatabase = "numora";
constexpr const char* kStandbyName = "standby1";

// A primary with the journal schema and the range F0000001 (length 8), and a standby streaming
// from it, asynchronous until the test makes it synchronous.
class SharedFailover : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            primary_ = std::make_unique<test::PgTestCluster>();
        } catch (const std::exception& e) {
            BED_UNAVAILABLE(std::string("the PostgreSQL test cluster did not start: ") + e.what());
        }
        primary_->CreateDatabase(kDatabase);
        PgAdmin(primary_->ConnInfo("admin", kDatabase)).CreateRange("F1", 8, false);
        standby_ = test::PgTestCluster::StandbyOf(*primary_, kStandbyName);
    }

    // Both servers, the one that takes writes wherever it is.
    std::string failover(const std::string& login) const {
        return test::FailoverConnInfo({primary_.get(), standby_.get()}, login, kDatabase);
    }

    ReplicationState stateOf(const test::PgTestCluster& cluster, const std::string& login) const {
        journal::pg::Connection c(cluster.ConnInfo(login, kDatabase));
        c.open();
        return ReadReplicationState(c);
    }

    std::vector<std::string> query(const test::PgTestCluster& cluster, const std::string& sql) const {
        return test::QueryRows(cluster.ConnInfo("postgres", kDatabase), sql);
    }

    // A station of this server starts a batch that must not run here: the server is asked off the
    // window's thread, so the batch starts and stops at its answer, before the port is opened and
    // with no row on the server.
    void expectBatchRefusedForReplication() {
        reader::SimulatedReader reader;
        test::IssuingStation station(reader, stationFolder("station1", "required"), OpenStationJournal);
        const PlainWindowValues& window = station.window;
        ASSERT_TRUE(station.Start()) << window.Label2;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (window.Timer1Active && std::chrono::steady_clock::now() < limit) {
            station.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(window.Label2, msg::ReplicationNotSynchronous);
        EXPECT_FALSE(window.Timer1Active);
        EXPECT_FALSE(reader.portOpen());
        EXPECT_EQ(query(*primary_, "SELECT count(*) FROM numora.journal"), std::vector<std::string>{"0"});
    }

    // A station's folder as its administrator sets it up: the batch parameters, the card system,
    // the station file naming both servers.
    std::string stationFolder(const std::string& login, const std::string& replication) {
        const std::string folder = dir_.file(login);
        std::filesystem::create_directories(folder);
        test::StationFolder values;
        values.number = "F1";
        values.length = 8;
        values.skip4 = false;
        values.block = 1;
        values.station = login;
        values.server = failover(login);
        values.replication = replication;
        test::WriteStationFolder(folder, values);
        return folder;
    }

    int runJournalProgram(const std::vector<std::string>& args, std::string& out) const {
        std::ostringstream o, e;
        const int status = app::RunJournalProgram(args, o, e);
        out = o.str() + e.str();
        return status;
    }

    test::TempDir dir_;
    std::unique_ptr<test::PgTestCluster> primary_;
    std::unique_ptr<test::PgTestCluster> standby_;
};

TEST_F(SharedFailover, ReplicationStateIsReadAsTheStationsCommitAndJudged) {
    // Asynchronous: the standby streams, commits do not wait for it.
    ReplicationState s = stateOf(*primary_, "postgres");
    EXPECT_FALSE(s.inRecovery);
    EXPECT_EQ(s.synchronousCommit, "on");
    EXPECT_EQ(s.problem(), Problem::NoSynchronousStandby);
    ASSERT_TRUE(s.standbys.has_value());
    ASSERT_EQ(s.standbys->size(), 1u);
    EXPECT_EQ((*s.standbys)[0].name, kStandbyName);
    EXPECT_EQ((*s.standbys)[0].syncState, "async");
    // A station's login does not see the standbys; the settings alone decide.
    EXPECT_FALSE(stateOf(*primary_, "station1").standbys.has_value());
    EXPECT_EQ(stateOf(*primary_, "station1").problem(), Problem::NoSynchronousStandby);
    EXPECT_EQ(stateOf(*standby_, "station1").problem(), Problem::ReadOnlyServer);
    std::string out;
    EXPECT_EQ(runJournalProgram({"check", "--server", primary_->ConnInfo("postgres", kDatabase)}, out), 0) << out;
    EXPECT_NE(out.find(std::string(numora::app::msg::AdminReplicationUnsafe) + "synchronous_standby_names is empty"),
              std::string::npos) << out;
    EXPECT_NE(out.find("standby1 streaming async"), std::string::npos) << out;

    // Synchronous, whatever synchronous_commit the logins have by default.
    primary_->SetSynchronousStandby(kStandbyName);
    journal::pg::Connection c(primary_->ConnInfo("postgres", kDatabase));
    c.open();
    c.exec("ALTER ROLE station1 SET synchronous_commit = local");
    s = stateOf(*primary_, "postgres");
    EXPECT_EQ(s.problem(), Problem::None) << s.Explain();
    EXPECT_EQ((*s.standbys)[0].syncState, "sync");
    EXPECT_EQ(stateOf(*primary_, "station1").problem(), Problem::None);
    EXPECT_EQ(stateOf(*primary_, "station1").synchronousCommit, "on");
    EXPECT_EQ(runJournalProgram({"check", "--server", failover("station1")}, out), 0) << out;
    EXPECT_NE(out.find(numora::app::msg::AdminReplicationSafe), std::string::npos) << out;
    EXPECT_NE(out.find(numora::app::msg::AdminReplicationHidden), std::string::npos) << out;

    // The named standby gone: commits would wait for it; only a login that sees it can tell.
    standby_->Stop();
    s = stateOf(*primary_, "postgres");
    EXPECT_EQ(s.problem(), Problem::SynchronousStandbyMissing);
    EXPECT_NE(s.Explain().find("FIRST 1 (standby1)"), std::string::npos) << s.Explain();
}

TEST_F(SharedFailover, AsynchronousStandbyIsRefusedAtBatchStartSinceAfterAFailoverItRepeatsANumber) {
    expectBatchRefusedForReplication();

    // What the refusal prevents. The standby falls behind (here: stopped), a station's number is
    // committed on the primary alone, the primary dies, the standby takes over: it hands the
    // same number to the next card.
    standby_->Stop();
    PgJournalOptions options;
    options.conninfo = failover("station1");
    options.station = "station1";
    const std::string first = PgJournal(options).Allocate(test::Request("F1", 8, false, "0000000A"));
    primary_->Kill();
    standby_->Start();
    standby_->Promote();
    options.station = "station2";
    options.conninfo = failover("station2");
    EXPECT_EQ(PgJournal(options).Allocate(test::Request("F1", 8, false, "0000000B")), first) << "the standby kept the number";
}

// synchronous_standby_names names a standby that is not there while another one streams,
// asynchronously: a standby streams, but none that the commits wait for, so every commit would
// wait for ever. A station whose login may read the standbys' state (the grant the manual
// gives) refuses the batch before it touches the server's rows or the port.
TEST_F(SharedFailover, ReplicationCheckRefusesASynchronousNameNoStandbyAnswers) {
    query(*primary_, "GRANT pg_read_all_stats TO numora_station");  // before commits wait
    query(*primary_, "ALTER SYSTEM SET synchronous_standby_names = 'FIRST 1 (standby2)'");
    query(*primary_, "SELECT pg_reload_conf()");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (query(*primary_, "SHOW synchronous_standby_names") != std::vector<std::string>{"FIRST 1 (standby2)"}) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the setting is not taken";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const ReplicationState s = stateOf(*primary_, "station1");
    ASSERT_TRUE(s.standbys.has_value());
    ASSERT_EQ(s.standbys->size(), 1u);
    EXPECT_EQ((*s.standbys)[0].name + " " + (*s.standbys)[0].state + " " + (*s.standbys)[0].syncState,
              std::string(kStandbyName) + " streaming async");
    EXPECT_EQ(s.problem(), Problem::SynchronousStandbyMissing) << s.Explain();

    expectBatchRefusedForReplication();

    // What the refusal spares the station: a number's commit that gets no answer.
    PgJournalOptions options;
    options.conninfo = primary_->ConnInfo("station1", kDatabase);
    options.station = "station1";
    options.answerTimeoutMs = 1000;
    EXPECT_THROW(PgJournal(options).Allocate(test::Request("F1", 8, false, "0000000A")), JournalError);
}

TEST_F(SharedFailover, AnAllocationWhoseWaitForTheStandbyWasCutShortIsHandedOutOnlyOnceTheStandbyHasIt) {
    primary_->SetSynchronousStandby(kStandbyName);
    standby_->Stop();  // commits now wait for it
    PgJournalOptions options;
    options.conninfo = primary_->ConnInfo("station1", kDatabase);
    options.station = "station1";
    options.answerTimeoutMs = 1000;
    PgJournal journal(options);
    AllocationRequest request = test::Request("F1", 8, false, "0000000A");
    request.requestId = PgJournal::NewRequestId();
    // No answer while the COMMIT waits for the standby: no number.
    EXPECT_THROW(journal.Allocate(request), JournalError);

    // The waiting session is terminated (an administrator, a restart): PostgreSQL keeps its
    // commit on the primary alone, where a lookup by the request id now finds it.
    journal::pg::Connection admin(primary_->ConnInfo("postgres", kDatabase));
    admin.open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (admin.exec("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'SyncRep'").text(0, 0) == "0") {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no session waits for the standby";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    admin.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE wait_event = 'SyncRep'");
    while (query(*primary_, "SELECT count(*) FROM numora.allocations") != std::vector<std::string>{"1"}) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the terminated commit stays invisible";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_THROW(journal.Allocate(request), JournalError) << "handed out a number the standby may lack";

    // The standby back and caught up: the same request gets its number, which the standby holds.
    standby_->Start();
    options.answerTimeoutMs = PgJournalOptions().answerTimeoutMs;  // time to catch up
    EXPECT_EQ(PgJournal(options).Allocate(request), "F0000001");
    EXPECT_EQ(query(*standby_, "SELECT number FROM numora.allocations WHERE request_id = '" + request.requestId + "'"),
              std::vector<std::string>{"F0000001"});
}

// A primary that turns read-only under a station (as a demoted one does) is no reason to stop:
// the write it refuses (25006) makes the station connect again through its multi-host string,
// which passes over read-only servers; while none takes writes the server counts as away
// (waited out), and once the standby is promoted the station writes there.
TEST_F(SharedFailover, AServerTurnedReadOnlyMakesTheStationLookForThePrimaryNeverStop) {
    PgJournalOptions options;
    options.conninfo = failover("station1");
    options.station = "station1";
    options.connectTimeoutMs = 2000;
    PgJournal station(options);
    EXPECT_EQ(station.Allocate(test::Request("F1", 8, false, "0000000A")), "F0000001");

    query(*primary_, "ALTER SYSTEM SET default_transaction_read_only = on");
    query(*primary_, "SELECT pg_reload_conf()");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (query(*primary_, "SHOW default_transaction_read_only") != std::vector<std::string>{"on"} &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    try {
        station.Allocate(test::Request("F1", 8, false, "0000000B"));
        ADD_FAILURE() << "allocated on a read-only server";
    } catch (const JournalError& e) {
        EXPECT_EQ(e.fault(), JournalFault::Unreachable) << e.what();
    }
    standby_->Promote();
    const std::string number = station.Allocate(test::Request("F1", 8, false, "0000000B"));
    EXPECT_EQ(query(*standby_, "SELECT serial FROM numora.allocations WHERE number = '" + number + "'"),
              std::vector<std::string>{"0000000B"});
}

// ---- Station processes through a failover ------------------------------------------------------

TEST_F(SharedFailover, StationsGoOnThroughAPromotedSynchronousStandbyWithoutRepeatingANumber) {
    primary_->SetSynchronousStandby(kStandbyName);
    constexpr int kCards = 150;
    std::vector<test::StationRun> stations(3);
    for (std::size_t i = 0; i < stations.size(); ++i) {
        stations[i].name = "station" + std::to_string(i + 1);
        test::StartStationRun(stations[i], NUMORA_BATCH_STATION, stationFolder(stations[i].name, "required"), kCards,
                              std::to_string(i + 1) + "0000000");
    }
    // In the middle of the batches: every station is allocating.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto issued = [&] { return test::LeastAllocated(stations, kCards); };
    while (issued() < 40 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(issued(), 40u) << test::ReadFile(stations[0].out) << test::ReadFile(stations[0].err);
    primary_->Kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the stations find no primary
    standby_->Promote();
    for (test::StationRun& s : stations) s.status = s.process->wait();

    // Every number on a card once (number -> serial, as read off the cards), and the new
    // primary's journal holds each against its serial, as issued.
    const auto onCards = test::NumbersOnCards(stations, kCards);
    test::ExpectJournaledAsOnCards(
        query(*standby_, "SELECT number, serial FROM numora.journal WHERE outcome = 'issued'"), onCards);
    EXPECT_EQ(query(*standby_, "SELECT number FROM numora.journal GROUP BY number HAVING count(DISTINCT serial) > 1"),
              std::vector<std::string>{});
    std::string out;
    EXPECT_EQ(runJournalProgram({"check", "--server", standby_->ConnInfo("admin", kDatabase)}, out), 0) << out;
    EXPECT_NE(out.find(numora::app::msg::AdminCheckClean), std::string::npos) << out;
}

}  // namespace
