// How a station meets a server that will not let it in, on a real cluster: each refused login
// (password missing or wrong, no such login, no such database, pg_hba.conf, TLS) stops the batch
// with its own sentence and libpq's words in the info box, where a server that does not answer is
// waited out with growing pauses; and TLS as a deployment sets it up (a CA of its own, a server
// certificate, sslmode=verify-full).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "issuing/Messages.h"
#include "issuing/ServerNumberSource.h"
#include "journal/StationJournal.h"
#include "journal/postgresql/PgConnection.h"
#include "reader/SimulatedReader.h"
#include "shared/SharedFixture.h"
#include "support/IssuingFixture.h"
#include "support/TempDir.h"
#include "support/TestSupport.h"

using namespace numora;
using test::SharedTest;
namespace msg = issuing::msg;

namespace {

// What the window shows once a batch through `server` has stopped, or has run for 20 s.
struct BatchEnd {
    bool stopped = false;
    std::string label;  // Label2
    std::string memo;   // the info box, lines joined
    std::vector<base::Sentence> memoLines;  // the info box's sentences
    std::string number; // Edit1
};

// `cardOnReader`: a blank card lies on the reader from the start.
BatchEnd runBatch(const std::string& server, const std::function<bool(const BatchEnd&)>& until = {},
                  bool cardOnReader = false) {
    reader::SimulatedReader reader;
    const auto card = reader::MakeBlankCard(0x1A2B3C4D);
    if (cardOnReader) reader.placeCard(card);
    test::StationFolder values;
    values.number = "S1";
    values.length = 8;
    values.skip4 = false;
    values.station = "desk-1";
    values.server = server;
    test::IssuingStation desk(reader, values, journal::OpenStationJournal);
    desk.control.FormCreate();
    BatchEnd end;
    const auto look = [&] {
        end.stopped = !desk.window.Timer1Active;
        end.label = desk.window.Label2;
        end.number = desk.window.Edit1;
        end.memo.clear();
        for (const auto& line : desk.window.Memo1) end.memo += line + "\n";
        end.memoLines = desk.window.Memo1Sentences;
    };
    if (!desk.StartAgain()) {
        look();
        return end;
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        if (desk.window.Timer1Active) desk.Tick();
        look();
        if (end.stopped || (until && until(end)) || std::chrono::steady_clock::now() > limit) return end;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

class PgLogin : public SharedTest {
protected:
    void SetUp() override {
        SharedTest::SetUp();
        createRange("S1", 8, false);
    }
    void TearDown() override {
        if (HasFatalFailure() || !cluster().Running()) return;
        cluster().SetHba("");
    }
    // A password file with `lines` (host:port:database:user:password), private to this user.
    std::string passfile(const std::string& name, const std::string& lines) {
        const std::string path = temp.file(name);
        std::ofstream(path, std::ios::trunc) << lines;
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return path;
    }
    std::string as(const std::string& login, const std::string& file, const std::string& database = "") {
        return cluster().ConnInfo(login, database.empty() ? currentDatabase() : database) + " passfile=" + file;
    }
    std::string currentDatabase() {
        return query("SELECT current_database()").front();
    }
    test::TempDir temp{"numora-login"};
};

// Each refusal stops the batch at once with its own sentence (no retrying for ever); libpq's own
// words, with the server's code, are in the info box. With scram-sha-256 the server answers a
// login that does not exist exactly as a wrong password (28P01), on purpose: the sentence says
// both. Without a password method the server names a missing login (28000).
TEST_F(PgLogin, EachRefusedLoginStopsTheBatchWithItsOwnSentence) {
    query("ALTER ROLE station1 PASSWORD 'right'");
    query("ALTER ROLE station2 PASSWORD 'other'");
    cluster().SetHba(
        "local all station4 reject\n"
        "local all ghost2 trust\n"
        "local all station3 trust\n"
        "local all all scram-sha-256\n");
    const std::string wrong = passfile("wrong", "*:*:*:station1:wrong\n*:*:*:ghost:any\n");
    const std::string right = passfile("right", "*:*:*:station1:right\n");

    const struct {
        const char* what;
        std::string server;
        std::string_view sentence;
        const char* code;  // in libpq's words in the info box; "" for none
    } cases[] = {
        {"wrong password", as("station1", wrong), msg::SharedServerPasswordRefused, "28P01"},
        {"no such login, scram", as("ghost", wrong), msg::SharedServerPasswordRefused, "28P01"},
        {"no password on this computer", as("station2", wrong), msg::SharedServerPasswordMissing, ""},
        {"no such login, trust", as("ghost2", wrong), msg::SharedServerNoSuchLogin, "28000"},
        {"no such database", as("station3", wrong, "nodb"), msg::SharedServerNoSuchDatabase, "3D000"},
        {"pg_hba.conf reject", as("station4", wrong), msg::SharedServerHostRefused, "28000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Stopped: a server that answered is not waited out (that batch would run for ever).
        const BatchEnd end = runBatch(c.server);
        EXPECT_TRUE(end.stopped) << end.label;
        EXPECT_EQ(end.label, c.sentence);
        EXPECT_NE(end.memo.find(c.code), std::string::npos) << end.memo;
        EXPECT_FALSE(end.memo.empty());
    }

    // The right password: the batch runs and shows the range's next number.
    const BatchEnd ok = runBatch(as("station1", right), [](const BatchEnd& e) { return e.number == "S0000001"; });
    EXPECT_FALSE(ok.stopped) << ok.label << "\n" << ok.memo;
    EXPECT_EQ(ok.number, "S0000001");
}

// The type is decided at the connection, from the server's code and libpq's state: the same
// refusals met by a journal call are refused errors of their cause, never "cannot be reached".
TEST_F(PgLogin, RefusedLoginsAreTypedWhereTheConnectionIsMade) {
    cluster().SetHba("local all station4 reject\nlocal all all trust\n");
    const struct {
        std::string conninfo;
        journal::JournalCause cause;
    } cases[] = {
        {cluster().ConnInfo("station4", "postgres"), journal::JournalCause::HostRefused},
        {cluster().ConnInfo("nobody_here", "postgres"), journal::JournalCause::NoSuchLogin},
        {cluster().ConnInfo("station1", "nodb"), journal::JournalCause::NoSuchDatabase},
        {"host=" + cluster().Host() + " port=5432 user=station1 dbname=postgres no_such_keyword=1",
         journal::JournalCause::Login},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conninfo);
        journal::pg::Connection connection(c.conninfo);
        try {
            connection.open();
            ADD_FAILURE() << "connected";
        } catch (const journal::pg::PgError& e) {
            EXPECT_EQ(e.fault(), journal::JournalFault::Refused) << e.what();
            EXPECT_EQ(e.cause(), c.cause) << e.what();
            EXPECT_FALSE(e.connectionLost());
        }
    }
    // A socket nobody listens on: not a refusal, the server is away.
    journal::pg::Connection away("host=" + cluster().Host() + " port=1 user=station1 dbname=postgres");
    try {
        away.open();
        ADD_FAILURE() << "connected";
    } catch (const journal::pg::PgError& e) {
        EXPECT_EQ(e.fault(), journal::JournalFault::Unreachable) << e.what();
        EXPECT_TRUE(e.connectionLost());
    }
}

// A server that does not answer is asked again after pauses of 0.5 s doubling up to 10 s, and the
// info box shows the last try; the pauses themselves, counted on a port that takes every
// connection and closes it at once.
TEST(PgLoginRetry, AServerThatDoesNotAnswerIsAskedAgainWithGrowingPauses) {
    using issuing::ServerNumberSource;
    EXPECT_EQ(ServerNumberSource::RetryPause(1, 500).count(), 500);
    EXPECT_EQ(ServerNumberSource::RetryPause(2, 500).count(), 1000);
    EXPECT_EQ(ServerNumberSource::RetryPause(4, 500).count(), 4000);
    EXPECT_EQ(ServerNumberSource::RetryPause(5, 500).count(), 8000);
    EXPECT_EQ(ServerNumberSource::RetryPause(6, 500).count(), 10000);
    EXPECT_EQ(ServerNumberSource::RetryPause(60, 500).count(), 10000);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    std::atomic<int> tries{0};
    std::thread door([&] {
        for (;;) {
            const int c = ::accept(listener, nullptr, nullptr);
            if (c < 0) return;
            ++tries;
            ::close(c);
        }
    });
    const std::string server = "host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) +
                               " user=station1 dbname=numora sslmode=disable";
    // 4.2 s: tries at 0, 0.5, 1.5 and 3.5 s (without the pauses growing: 9).
    const auto start = std::chrono::steady_clock::now();
    const BatchEnd end = runBatch(
        server, [&](const BatchEnd&) { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(4200); },
        true);
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    door.join();
    EXPECT_FALSE(end.stopped) << end.label;
    EXPECT_EQ(end.label, msg::SharedServerWaiting);
    ASSERT_FALSE(end.memoLines.empty());
    EXPECT_EQ(end.memoLines.front().pattern(), msg::SharedServerLastTry) << end.memo;
    EXPECT_GE(tries.load(), 3);
    EXPECT_LE(tries.load(), 5);
}

// ---- TLS -----------------------------------------------------------------------------------------

class PgTls : public SharedTest {
protected:
    static void SetUpTestSuite() { SharedTest::SetUpTestSuite(); }
    void SetUp() override {
        SharedTest::SetUp();
        if (cluster().Port() == 5432) cluster().EnableTls();
        createRange("S1", 8, false);
    }
    std::string tls(const std::string& login, const std::string& host, const std::string& ca) {
        return cluster().TlsConnInfo(login, query("SELECT current_database()").front(), host, ca);
    }
};

// sslmode=verify-full against the deployment's own CA and the name in the server's certificate:
// the connection is encrypted and the batch runs.
TEST_F(PgTls, VerifyFullWithTheDeploymentsCaConnectsEncrypted) {
    journal::pg::Connection c(tls("station1", "localhost", cluster().CaFile()));
    c.open();
    EXPECT_EQ(c.exec("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()").text(0, 0), "t");

    const BatchEnd ok = runBatch(tls("station1", "localhost", cluster().CaFile()),
                                 [](const BatchEnd& e) { return e.number == "S0000001"; });
    EXPECT_FALSE(ok.stopped) << ok.label << "\n" << ok.memo;
    EXPECT_EQ(ok.number, "S0000001");
}

// A certificate from another CA, or a host name the certificate does not hold: the TLS sentence,
// at once. TCP without TLS is what the server's pg_hba.conf (hostssl) refuses.
TEST_F(PgTls, AWrongCaOrHostNameIsRefusedWithItsOwnSentence) {
    const struct {
        const char* what;
        std::string server;
        std::string_view sentence;
    } cases[] = {
        {"another CA", tls("station1", "localhost", cluster().OtherCaFile()), msg::SharedServerTlsRefused},
        {"another host name", tls("station1", "127.0.0.1", cluster().CaFile()), msg::SharedServerTlsRefused},
        {"no TLS", "host=127.0.0.1 port=" + std::to_string(cluster().Port()) +
                       " user=station1 dbname=postgres sslmode=disable",
         msg::SharedServerHostRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BatchEnd end = runBatch(c.server);
        EXPECT_TRUE(end.stopped) << end.label;
        EXPECT_EQ(end.label, c.sentence);
        EXPECT_FALSE(end.memo.empty());
    }
}
