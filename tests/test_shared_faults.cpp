// The shared journal when the server goes away: stopped or restarted between calls and around
// the COMMIT of an allocation, and several station processes allocating from one range at once,
// one of them killed, or the server restarted under them.
#include <gtest/gtest.h>
#include <functional>
#include "cards/CardRules.h"
#include "issuing/BatchControl.h"
#include "issuing/Messages.h"
#include "issuing/PlainWindowValues.h"
#include "journal/StationJournal.h"
#include "journal/StationRecord.h"
#include "reader/SimulatedReader.h"

#include <filesystem>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "journal/postgresql/PgRange.h"
#include "shared/SharedFixture.h"
#include "support/ChildProcess.h"
#include "support/IssuingFixture.h"
#include "support/TestSupport.h"

#ifndef NUMORA_BATCH_STATION
#error "NUMORA_BATCH_STATION must name the station process"
#endif


using namespace numora;
using test::Request;
using test::SharedTest;

namespace {


// The first `count` numbers of a range, as the range hands them out.
std::vector<std::string> rangeSequence(const std::string& prefix, std::int64_t first, std::int64_t length, bool skip4,
                                       std::size_t count) {
    std::vector<std::string> numbers;
    std::int64_t value = first;
    for (std::size_t i = 0; i < count; ++i) {
        numbers.push_back(journal::pg::ComposeNumber(prefix, value, length).value());
        value = journal::pg::NextValue(value, skip4).value();
    }
    return numbers;
}

}  // namespace

class SharedFaults : public SharedTest {
protected:
    std::string count(const std::string& table) { return query("SELECT count(*) FROM numora." + table).front(); }
};

TEST_F(SharedFaults, ServerStoppedBetweenCallsHandsOutNothingAndTheStationGoesOnWhenItIsBack) {
    createRange("A001", 4, false);
    auto j = station("station1");
    EXPECT_EQ(j->Allocate(Request("A001", 4, false, "00000001")), "A001");

    cluster().Stop();
    EXPECT_THROW(j->Allocate(Request("A001", 4, false, "00000002")), journal::JournalError);
    EXPECT_THROW(j->HolderOf("A001", "00000002"), journal::JournalError);
    journal::JournalEntry e;
    e.serial = "00000001";
    e.number = "A001";
    e.outcome = journal::Outcome::Issued;
    EXPECT_THROW(j->Append(e), journal::JournalError);
    EXPECT_THROW(j->OpenRange("A001", 4, false), journal::JournalError);
    cluster().Start();

    // The same object, no restart of the station: the next calls reconnect.
    EXPECT_EQ(j->Allocate(Request("A001", 4, false, "00000002")), "A002");
    j->Append(e);
    EXPECT_EQ(j->HolderOf("A001", "00000002").value().outcome, journal::Outcome::Issued);
    EXPECT_EQ(count("allocations"), "2");
    EXPECT_EQ(count("journal"), "3");
}

TEST_F(SharedFaults, ConnectionStringsWithAPasswordAreRefusedBeforeConnecting) {
    for (const char* extra : {" password=secret", " password='se cret'"}) {
        journal::pg::PgJournalOptions o;
        o.conninfo = conninfo("station1") + extra;
        o.station = "station1";
        try {
            journal::pg::PgJournal(o).OpenRange("A1", 4, false);
            ADD_FAILURE() << "connected with " << extra;
        } catch (const journal::JournalError& e) {
            EXPECT_NE(std::string(e.what()).find("~/.pgpass"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
        }
    }
}

TEST_F(SharedFaults, ServerRestartedBetweenCallsCostsOneReconnectAndNoError) {
    createRange("A001", 4, false);
    auto j = station("station1");
    EXPECT_EQ(j->Allocate(Request("A001", 4, false, "00000001")), "A001");
    const std::vector<std::function<void()>> calls = {
        [&] { EXPECT_EQ(j->Allocate(Request("A001", 4, false, "00000002")), "A002"); },
        [&] { EXPECT_TRUE(j->HolderOf("A001", "00000009").has_value()); },
        [&] { EXPECT_FALSE(j->IssuedBefore("00000001", "A009")); },
        [&] { EXPECT_EQ(j->Unsettled("station1").size(), 2u); },
        [&] {
            journal::JournalEntry e;
            e.serial = "00000002";
            e.number = "A002";
            e.outcome = journal::Outcome::Issued;
            j->Append(e);
        },
        [&] { EXPECT_EQ(j->OpenRange("A1", 4, false).next, "A003"); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        cluster().Stop();
        cluster().Start();
        calls[i]();
    }
    EXPECT_EQ(count("allocations"), "2");
    EXPECT_EQ(count("journal"), "3");
}

TEST_F(SharedFaults, ConnectionLostAroundCommitIsResolvedByTheAllocationRow) {
    struct Case {
        const char* name;
        journal::pg::AllocationStep step;
    };
    // Lost before the allocation's statement went out: it runs after the reconnect. Lost after:
    // it committed (the server read it before the connection closed), and running it again under
    // its request id finds that number instead of allocating a second one.
    const std::vector<Case> cases = {{"before the statement", journal::pg::AllocationStep::BeforeStatement},
                                     {"statement sent", journal::pg::AllocationStep::StatementSent}};
    createRange("C001", 4, false);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int faults = 0;
        journal::pg::PgJournalOptions o;
        o.conninfo = conninfo("station1");
        o.station = "station1";
        o.faultHook = [&](journal::pg::AllocationStep s) { return s == c.step && faults++ == 0; };
        journal::pg::PgJournal j(o);
        ++n;
        EXPECT_EQ(j.Allocate(Request("C001", 4, false, "0000000" + std::to_string(n))), "C00" + std::to_string(n));
        EXPECT_EQ(faults, 2);  // the statement ran once more after the reconnect
    }
    EXPECT_EQ(query("SELECT a.number, j.outcome FROM numora.allocations a JOIN numora.journal j USING (request_id) "
                    "ORDER BY a.id"),
              (std::vector<std::string>{"C001|reserved", "C002|reserved"}));
    EXPECT_EQ(station("station1")->Allocate(Request("C001", 4, false, "00000009")), "C003");
}

TEST_F(SharedFaults, ServerGoneAtCommitIsResolvedByRepeatingTheRequestOnceItIsBack) {
    createRange("D001", 4, false);
    for (const journal::pg::AllocationStep step : {journal::pg::AllocationStep::BeforeStatement, journal::pg::AllocationStep::StatementSent}) {
        SCOPED_TRACE(step == journal::pg::AllocationStep::BeforeStatement ? "before the statement" : "statement sent");
        bool stopped = false;
        journal::pg::PgJournalOptions o;
        o.conninfo = conninfo("station1");
        o.station = "station1";
        o.faultHook = [&](journal::pg::AllocationStep s) {
            if (s == step && !stopped) {
                stopped = true;
                cluster().Stop();
            }
            return false;
        };
        journal::pg::PgJournal j(o);
        const std::string before = count("allocations");
        auto r = Request("D001", 4, false, step == journal::pg::AllocationStep::BeforeStatement ? "00000001" : "00000002");
        r.requestId = journal::pg::PgJournal::NewRequestId();
        // Before the statement: refused, nothing written. After: the server may have committed
        // and answered it before it went away, or not.
        std::optional<std::string> first;
        if (step == journal::pg::AllocationStep::BeforeStatement) {
            EXPECT_THROW(j.Allocate(r), journal::JournalError);
        } else {
            try {
                first = j.Allocate(r);
            } catch (const journal::JournalError&) {
            }
        }
        ASSERT_TRUE(stopped);
        cluster().Start();
        if (step == journal::pg::AllocationStep::BeforeStatement) {
            EXPECT_EQ(count("allocations"), before);
        }
        // Whether or not the COMMIT landed, the same request gives one number, allocated once.
        const std::string number = j.Allocate(r);
        if (first) {
            EXPECT_EQ(number, *first);
        }
        EXPECT_EQ(j.Allocate(r), number);
        EXPECT_EQ(query("SELECT count(*) FROM numora.allocations WHERE request_id = '" + r.requestId + "'"),
                  std::vector<std::string>{"1"});
    }
    EXPECT_EQ(query("SELECT number FROM numora.allocations ORDER BY id"), (std::vector<std::string>{"D001", "D002"}));
}

TEST_F(SharedFaults, AStationStalledInTheMiddleOfAnAllocationHoldsUpNoOtherStation) {
    // The allocation is one statement that commits on the server: a station that freezes before
    // it reads the answer (or before it sends the statement) holds no lock on the range.
    createRange("F001", 4, false);
    for (const journal::pg::AllocationStep step : {journal::pg::AllocationStep::BeforeStatement, journal::pg::AllocationStep::StatementSent}) {
        SCOPED_TRACE(step == journal::pg::AllocationStep::BeforeStatement ? "before the statement" : "statement sent");
        std::mutex m;
        std::condition_variable cv;
        bool otherDone = false, stalled = false;
        journal::pg::PgJournalOptions o;
        o.conninfo = conninfo("station1");
        o.station = "station1";
        o.faultHook = [&](journal::pg::AllocationStep s) {
            if (s != step || stalled) return false;
            std::unique_lock lock(m);
            stalled = true;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(60), [&] { return otherDone; });
            return false;
        };
        journal::pg::PgJournal frozen(o);
        frozen.OpenRange("F001", 4, false);  // connected
        std::string frozenNumber;
        std::thread t([&] { frozenNumber = frozen.Allocate(Request("F001", 4, false, "0000000" + std::string(step == journal::pg::AllocationStep::BeforeStatement ? "1" : "2"))); });
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return stalled; });
        }
        if (step == journal::pg::AllocationStep::StatementSent) {
            // The server commits the statement while the station that sent it stands still.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (query("SELECT count(*) FROM numora.allocations WHERE station = 'station1'") != std::vector<std::string>{"2"})
                ASSERT_LT(std::chrono::steady_clock::now(), limit);
        }
        journal::pg::PgJournalOptions quick;
        quick.conninfo = conninfo("station2");
        quick.station = "station2";
        quick.statementTimeoutMs = 1000;  // a held range lock would end this allocation
        const auto begin = std::chrono::steady_clock::now();
        std::string otherNumber;
        EXPECT_NO_THROW(otherNumber = journal::pg::PgJournal(quick).Allocate(
                            Request("F001", 4, false, step == journal::pg::AllocationStep::BeforeStatement ? "0000000A" : "0000000B")));
        const auto waited = std::chrono::steady_clock::now() - begin;
        {
            std::lock_guard lock(m);
            otherDone = true;
        }
        cv.notify_all();
        t.join();
        EXPECT_LT(waited, std::chrono::seconds(1));
        if (step == journal::pg::AllocationStep::BeforeStatement) {
            EXPECT_EQ(otherNumber, "F001");
            EXPECT_EQ(frozenNumber, "F002");
        } else {
            EXPECT_EQ(frozenNumber, "F003");  // committed while the station stood still
            EXPECT_EQ(otherNumber, "F004");
        }
    }
    EXPECT_EQ(query("SELECT number || ' ' || station FROM numora.allocations ORDER BY id"),
              (std::vector<std::string>{"F001 station2", "F002 station1", "F003 station1", "F004 station2"}));
}

// Several station processes on one range.
class SharedStations : public SharedTest {
protected:
    struct Station {
        std::string name;
        std::unique_ptr<test::ChildProcess> process;
        std::string out;
        int status = 0;
    };

    static std::vector<Station> named(const std::vector<std::string>& names) {
        std::vector<Station> stations(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) stations[i].name = names[i];
        return stations;
    }

    void start(Station& s, const std::string& number, std::int64_t length, bool skip4, int count,
               const std::string& serialBase) {
        s.out = dir_.file(s.name + ".out");
        const std::string folder = dir_.file(s.name);
        std::filesystem::create_directories(folder);
        test::StationFolder values;
        values.number = number;
        values.length = length;
        values.skip4 = skip4;
        values.block = 1;
        values.station = s.name;
        values.server = conninfo(s.name);
        test::WriteStationFolder(folder, values);
        s.process = test::StartProgram({NUMORA_BATCH_STATION, folder, std::to_string(count), serialBase}, s.out,
                                       dir_.file(s.name + ".err"));
    }

    // Lines of a station's output that begin with `tag` ("A" or "I"), without the tag.
    std::vector<std::string> lines(const Station& s, const std::string& tag) const {
        std::istringstream in(test::ReadFile(s.out));
        std::vector<std::string> found;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(tag + " ", 0) == 0) found.push_back(line.substr(tag.size() + 1));
        }
        return found;
    }

    void waitForLines(const Station& s, std::size_t n) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (lines(s, "A").size() < n && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void wait(Station& s) const { s.status = s.process->wait(); }

    // Invariants over the whole run: the allocations are exactly the first numbers of the range
    // (no number twice, no gap: the range moves only with a committed allocation); each has its
    // "reserved" row; no number is journaled on two cards; what each process reported matches
    // the server; the range's next number follows the last allocation.
    void checkRun(const std::vector<Station>& stations, const std::string& prefix, std::int64_t first,
                  std::int64_t length, bool skip4) {
        const auto allocated = query("SELECT number FROM numora.allocations ORDER BY number");
        const auto expected = rangeSequence(prefix, first, length, skip4, allocated.size() + 1);
        std::vector<std::string> sortedExpected(expected.begin(), expected.end() - 1);
        std::sort(sortedExpected.begin(), sortedExpected.end());
        EXPECT_EQ(allocated, sortedExpected);
        EXPECT_EQ(station("station1")->FindRange(prefix + "1", length).value().next, expected.back());

        EXPECT_EQ(query("SELECT count(*) FROM numora.allocations a WHERE NOT EXISTS (SELECT 1 FROM numora.journal j "
                        "WHERE j.request_id = a.request_id AND j.number = a.number AND j.serial = a.serial "
                        "AND j.station = a.station AND j.outcome = 'reserved')"),
                  std::vector<std::string>{"0"});
        EXPECT_EQ(query("SELECT number FROM numora.journal GROUP BY number HAVING count(DISTINCT serial) > 1"),
                  std::vector<std::string>{});

        std::map<std::string, std::string> holder;  // number -> "station serial" on the server
        for (const std::string& r : query("SELECT number, station || ' ' || serial FROM numora.allocations")) {
            holder[r.substr(0, r.find('|'))] = r.substr(r.find('|') + 1);
        }
        std::set<std::string> reported;
        for (const Station& s : stations) {
            for (const std::string& line : lines(s, "A")) {
                const std::string number = line.substr(0, line.find(' '));
                const std::string serial = line.substr(line.find(' ') + 1);
                EXPECT_TRUE(reported.insert(number).second) << "reported twice: " << line;
                EXPECT_EQ(holder[number], s.name + " " + serial) << number;
            }
        }
    }

    test::TempDir dir_;
};

TEST_F(SharedStations, FourProcessesShareOneRangeWithoutDuplicatesAndAKilledOneLosesNoNumber) {
    createRange("W0", 8, true);
    constexpr int kCards = 250;
    std::vector<Station> stations = named({"station1", "station2", "station3", "station4"});
    for (std::size_t i = 0; i < stations.size(); ++i) {
        start(stations[i], "W0", 8, true, kCards, std::to_string(i + 1) + "0000000");
    }
    waitForLines(stations[3], 60);
    stations[3].process->signal(SIGKILL);
    for (Station& s : stations) wait(s);

    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stations[i].status, 0) << stations[i].name;
        EXPECT_EQ(lines(stations[i], "A").size(), static_cast<std::size_t>(kCards));
        EXPECT_EQ(lines(stations[i], "I").size(), static_cast<std::size_t>(kCards));
    }
    EXPECT_EQ(stations[3].status, 128 + SIGKILL);
    EXPECT_GE(lines(stations[3], "A").size(), 60u);
    checkRun(stations, "W", 0, 8, true);

    // The killed station's numbers stay its own: at most the one it was working on is not
    // journaled as issued, and that one is listed as unsettled for it.
    const auto unsettled = station("station4")->Unsettled("station4");
    EXPECT_LE(unsettled.size(), 1u);
    EXPECT_EQ(query("SELECT count(*) FROM numora.allocations a WHERE NOT EXISTS (SELECT 1 FROM numora.journal j "
                    "WHERE j.number = a.number AND j.outcome = 'issued')").front(),
              std::to_string(unsettled.size()));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(station("station1")->Unsettled(stations[i].name).empty());
}

TEST_F(SharedStations, ServerRestartedUnderFourProcessesLosesNoNumberAndTheyGoOnByThemselves) {
    createRange("V1", 6, false);
    constexpr int kCards = 200;
    std::vector<Station> stations = named({"station1", "station2", "station3", "station4"});
    for (std::size_t i = 0; i < stations.size(); ++i) {
        start(stations[i], "V1", 6, false, kCards, std::to_string(i + 1) + "0000000");
    }
    waitForLines(stations[0], 50);
    cluster().Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cluster().Start();
    for (Station& s : stations) wait(s);

    std::size_t refusals = 0;
    for (const Station& s : stations) {
        EXPECT_EQ(s.status, 0) << s.name << test::ReadFile(dir_.file(s.name + ".err"));
        EXPECT_EQ(lines(s, "A").size(), static_cast<std::size_t>(kCards));
        EXPECT_EQ(lines(s, "I").size(), static_cast<std::size_t>(kCards));
        refusals += test::ReadFile(dir_.file(s.name + ".err")).size();
    }
    EXPECT_GT(refusals, 0u) << "no station noticed the server going away";
    EXPECT_EQ(query("SELECT count(*) FROM numora.allocations"), std::vector<std::string>{std::to_string(4 * kCards)});
    checkRun(stations, "V", 1, 6, false);
    for (const Station& s : stations) EXPECT_TRUE(station("station1")->Unsettled(s.name).empty()) << s.name;
}

// ---- A station's batch, as the window runs it ------------------------------------------------

class SharedBatch : public SharedTest {
protected:
    void SetUp() override {
        SharedTest::SetUp();
        test::StationFolder values;
        values.number = "S1";
        values.length = 8;
        values.skip4 = false;
        values.station = "desk-1";
        values.server = conninfo("station1");
        desk = std::make_unique<test::IssuingStation>(reader, values, journal::OpenStationJournal);
        desk->control.FormCreate();
    }

    // Ticks as Timer1 does until `done` holds (20 s at most).
    bool tickUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            if (desk->window.Timer1Active) desk->Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    int writesTo(int block) const {
        int n = 0;
        for (const auto& call : reader.calls()) n += call.op == "rf_wr_card" && call.args.at(0) == block;
        return n;
    }

    reader::SimulatedReader reader;
    std::unique_ptr<test::IssuingStation> desk;
};

TEST_F(SharedBatch, StopsWithoutARangeTakesNumbersFromItAndWaitsOutALostServer) {
    using namespace numora::issuing;
    // The server is asked off the window's thread: the batch starts, and stops once the server
    // has said that it has no such range.
    ASSERT_TRUE(desk->control.Button4Click()) << desk->window.Label2;
    desk->Settle();
    ASSERT_TRUE(tickUntil([&] { return !desk->window.Timer1Active; })) << desk->window.Label2;
    EXPECT_EQ(desk->window.Label2, msg::Fill(msg::RangeMissing, {"S0000001", "8"}));
    EXPECT_FALSE(reader.portOpen());

    createRange("S1", 8, false);
    station("station2")->Allocate(Request("S1", 8, false, "0000000B"));  // another station took S0000001
    ASSERT_TRUE(desk->control.Button4Click()) << desk->window.Label2;
    desk->Settle();
    // The server's next number, shown as the station's once the range is open.
    ASSERT_TRUE(tickUntil([&] { return desk->window.Edit1 == "S0000002"; })) << desk->window.Label2 << " / " << desk->window.Edit1;

    auto first = reader::MakeBlankCard(0x1A2B3C4D);
    reader.placeCard(first);
    ASSERT_TRUE(tickUntil([&] { return desk->window.Label2 == msg::NumberWritten; })) << desk->window.Label2;
    EXPECT_EQ(test::Hex(first->rawBlock(4)), cards::TextToHex("S0000002" + std::string(8, '0')));
    EXPECT_EQ(desk->window.Edit1, "S0000003");
    reader.takeCard();
    desk->Tick();

    // The server goes away while the next card lies there: the card is not touched at all (not
    // even re-keyed), the batch waits and says why.
    cluster().Stop();
    auto second = reader::MakeBlankCard(0x0A0B0C0D);
    reader.placeCard(second);
    reader.clearCalls();
    ASSERT_TRUE(tickUntil([&] { return desk->window.Label2 == msg::SharedServerWaiting; })) << desk->window.Label2;
    for (int i = 0; i < 20; ++i) desk->Tick();
    EXPECT_EQ(writesTo(7), 0) << "trailer writes during the outage";
    EXPECT_EQ(test::Hex(second->rawBlock(4)), std::string(32, '0'));
    EXPECT_TRUE(desk->window.Timer1Active);
    // Back: the batch goes on by itself; the card is re-keyed once and gets its number.
    cluster().Start();
    ASSERT_TRUE(tickUntil([&] { return desk->window.Label2 == msg::NumberWritten; })) << desk->window.Label2;
    EXPECT_EQ(writesTo(7), 1);
    EXPECT_EQ(test::Hex(second->rawBlock(4)), cards::TextToHex("S0000003" + std::string(8, '0')));
    reader.takeCard();
    ASSERT_TRUE(tickUntil([&] {
        return query("SELECT count(*) FROM numora.journal WHERE number = 'S0000003'") == std::vector<std::string>{"2"};
    }));
    EXPECT_EQ(query("SELECT serial || ' ' || outcome FROM numora.journal WHERE number = 'S0000003' ORDER BY id"),
              (std::vector<std::string>{"0A0B0C0D reserved", "0A0B0C0D issued"}));
}

// 停止 while the server's number for the card on the reader is in hand, not yet written: the
// number is set aside for that card at once, on the server (with the note that says why, shown
// in the 发卡记录 tab), never written, and never handed out again; the next batch start has
// nothing left to set aside.
TEST_F(SharedBatch, StopSetsAsideTheNumberInHandOnTheServer) {
    using namespace numora::issuing;
    createRange("S1", 8, false);
    ASSERT_TRUE(desk->control.Button4Click()) << desk->window.Label2;
    desk->Settle();
    ASSERT_TRUE(tickUntil([&] { return desk->window.Edit1 == "S0000001"; })) << desk->window.Label2;

    auto card = reader::MakeBlankCard(0x1A2B3C4D);
    reader.placeCard(card);
    desk->Tick();  // asks the server for the card's number; the worker brings it
    const auto rowsOf = [&](const std::string& number) {
        return query("SELECT serial || ' ' || outcome || ' ' || note FROM numora.journal WHERE number = '" + number +
                     "' ORDER BY id");
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rowsOf("S0000001").empty() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(rowsOf("S0000001").size(), 1u) << desk->window.Label2;
    desk->Stop();
    const std::vector<std::string> setAside{"1A2B3C4D reserved ",
                                            "1A2B3C4D set aside " + std::string(msg::SetAsideBatchStoppedNote)};
    ASSERT_TRUE(tickUntil([&] { return rowsOf("S0000001").size() == 2; })) << desk->window.Label2;
    EXPECT_EQ(rowsOf("S0000001"), setAside);
    EXPECT_EQ(writesTo(4), 0);
    EXPECT_EQ(test::Hex(card->rawBlock(4)), std::string(32, '0'));

    config::StationSettings settings;
    settings.backend = config::StationSettings::Backend::Postgresql;
    settings.connection = conninfo("station1");
    settings.station = "desk-1";
    const auto shown = journal::OpenStationRecord(settings, "unused.sqlite3")->Rows("1A2B3C4D", 10);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().outcome, journal::Outcome::SetAside);
    EXPECT_EQ(shown.front().note, msg::SetAsideBatchStoppedNote);

    // Started again: the next number, and the stopped one stays as it was.
    reader.takeCard();
    ASSERT_TRUE(desk->control.Button4Click()) << desk->window.Label2;
    desk->Settle();
    ASSERT_TRUE(tickUntil([&] { return desk->window.Edit1 == "S0000002"; })) << desk->window.Label2;
    EXPECT_EQ(rowsOf("S0000001"), setAside);
    EXPECT_EQ(query("SELECT count(*) FROM numora.journal"), std::vector<std::string>{"2"});
}

// Each way a server refuses stops the batch with its own sentence; nothing reaches a card.
TEST_F(SharedBatch, ARefusingServerStopsTheBatchWithTheCause) {
    using namespace numora::issuing;
    createRange("S1", 8, true);  // skip-4 on the server, off at the station
    ASSERT_TRUE(desk->control.Button4Click()) << desk->window.Label2;
    desk->Settle();
    ASSERT_TRUE(tickUntil([&] { return !desk->window.Timer1Active; })) << desk->window.Label2;
    EXPECT_EQ(desk->window.Label2, msg::Fill(msg::RangeSkip4Differs, {"S"}));

    // A login that may read the range but not move it on: refused at the card's allocation.
    desk->window.CheckBox1 = true;
    query("REVOKE UPDATE (next_value) ON numora.ranges FROM numora_station");
    auto card = reader::MakeBlankCard(0x1A2B3C4D);
    reader.placeCard(card);
    reader.clearCalls();
    ASSERT_TRUE(desk->control.Button4Click()) << desk->window.Label2;
    desk->Settle();
    ASSERT_TRUE(tickUntil([&] { return !desk->window.Timer1Active; })) << desk->window.Label2;
    EXPECT_EQ(desk->window.Label2, msg::SharedServerNoPermission);
    EXPECT_NE(desk->window.Memo1.at(0).find("permission denied"), std::string::npos) << desk->window.Memo1.at(0);
    EXPECT_EQ(writesTo(7), 0);
}
