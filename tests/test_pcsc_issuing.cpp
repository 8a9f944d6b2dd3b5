// Issuing real (virtual) cards: the issuing tick on the PC/SC backend, through pcscd, the
// virtual reader and the virtual card program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "issuing/BatchControl.h"
#include "issuing/CardRules.h"
#include "issuing/IssuingTick.h"
#include "issuing/SqliteJournal.h"
#include "issuing/Messages.h"
#include "issuing/PlainWindowValues.h"
#include "pcsc/VirtualReaderTest.h"
#include "reader/PcscReader.h"
#include "reader/ReaderFactory.h"
#include "support/TestSupport.h"

using namespace numora;
using namespace numora::issuing;
using namespace numora::pcsctest;

namespace {

constexpr const char* kUid = "1A2B3C4D";
constexpr const char* kKeyA = "A0A1A2A3A4A5";
constexpr const char* kKeyB = "081F6A35BF99";  // of 1A2B3C4D under the test secret
const std::string kIssuedTrailer = std::string(kKeyA) + "78778869" + kKeyB;

class PcscIssuingTest : public VirtualReaderTest {
protected:
    PcscIssuingTest() : settings(dir.file("sysset.ini")), reader(Settings()) {
        window.Edit1 = "V00001";
        window.Edit2 = "10";
        window.CheckBox1 = true;
        batch.SectorNo = 1;
        batch.BlockNo = 0;
        batch.SectorKeyA = kKeyA;
        window.Edit1 = NormaliseCardNumber(window.Edit1, 10);
    }

    void SetUp() override {
        VirtualReaderTest::SetUp();
        ASSERT_EQ(reader.rf_link_com(0), 0) << reader.lastProblem();
    }

    void tick() { IssuingTick(ctx); }
    std::string kahao() const { return settings.ReadString("softinfo", "kahao", "<none>"); }

    test::TempDir dir;
    SettingsFile settings;
    PlainWindowValues window;
    BatchValues batch;
    reader::PcscReader reader;
    CardSystem cardSystem = test::TestCardSystem();
    SqliteJournal journal{JournalPathBeside(settings.path())};
    IssuingContext ctx{window, batch, reader, settings, cardSystem, journal};
};

TEST_F(PcscIssuingTest, IssuesABlankCardThenLeavesItAlone) {
    ASSERT_NO_FATAL_FAILURE(place(kUid));
    ASSERT_NO_FATAL_FAILURE(clearLog());
    tick();

    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(block(7), kIssuedTrailer);
    EXPECT_EQ(block(4), TextToHex("V000000001000000"));
    EXPECT_EQ(kahao(), "V000000002");
    EXPECT_EQ(window.Label10, "1  张");
    EXPECT_EQ(batch.LastSerial, kUid);
    // Every command the card saw for one blank card: the serial, the trailer with the transport
    // key as key A, the number with key B, one short beep.
    EXPECT_EQ(apdus(), (std::vector<std::string>{
                           "FFCA000000",
                           "FF82000006FFFFFFFFFFFF",
                           "FF860000050100076000",
                           "FFD6000710" + kIssuedTrailer,
                           "FF82000006" + std::string(kKeyB),
                           "FF860000050100046100",
                           "FFD6000410" + TextToHex("V000000001000000"),
                           "FF0040000401000101",
                       }));

    // Left on the reader: one command per tick (the serial), no new connection, no write.
    ASSERT_NO_FATAL_FAILURE(clearLog());
    const auto connections = reader.connectCount();
    for (int i = 0; i < 3; ++i) {
        tick();
        EXPECT_EQ(window.Label2, msg::AlreadyIssued);
    }
    EXPECT_EQ(apdus(), (std::vector<std::string>{"FFCA000000", "FFCA000000", "FFCA000000"}));
    EXPECT_EQ(reader.connectCount(), connections);
    EXPECT_EQ(kahao(), "V000000002");
}

TEST_F(PcscIssuingTest, ReissuesACardOfThisSystemThroughKeyBInOneTick) {
    ASSERT_NO_FATAL_FAILURE(place(kUid));
    ASSERT_NO_FATAL_FAILURE(setBlock(7, kIssuedTrailer));
    ASSERT_NO_FATAL_FAILURE(setBlock(4, TextToHex("OLD0000000000000")));
    tick();

    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(block(4), TextToHex("V000000001000000"));
    EXPECT_EQ(block(7), kIssuedTrailer);
    EXPECT_EQ(kahao(), "V000000002");
    EXPECT_EQ(batch.LastSerial, kUid);
}

TEST_F(PcscIssuingTest, RefusesAForeignCardWithoutTouchingIt) {
    ASSERT_NO_FATAL_FAILURE(place(kUid));
    const std::string foreign = "11111111111178778869222222222222";
    ASSERT_NO_FATAL_FAILURE(setBlock(7, foreign));
    ASSERT_NO_FATAL_FAILURE(clearLog());
    for (int i = 0; i < 2; ++i) {  // retried while it stays
        tick();
        EXPECT_EQ(window.Label2, std::string(msg::SectorKeyWrongBefore) + "1" + std::string(msg::SectorKeyWrongAfter));
    }
    EXPECT_EQ(block(7), foreign);
    EXPECT_EQ(block(4), std::string(32, '0'));
    EXPECT_EQ(kahao(), "<none>");
    EXPECT_TRUE(batch.LastSerial.empty());
    int failureBeeps = 0;
    for (const auto& apdu : apdus()) failureBeeps += apdu == "FF0040000402010201";
    EXPECT_EQ(failureBeeps, 2);
}

TEST_F(PcscIssuingTest, CardPulledDuringTheNumberWriteIsIssuedWhenLaidDownAgain) {
    for (const char* when : {"before", "after"}) {
        SCOPED_TRACE(when);
        ASSERT_NO_FATAL_FAILURE(place(kUid));
        ASSERT_EQ(vcard.command(std::string("pull FFD60004 ") + when), "ok");
        tick();
        // The number may be on the card: it stays that card's, the window moves on.
        EXPECT_EQ(window.Label2, std::string(msg::OutcomeUnknownBefore) + "V000000001" +
                                     std::string(msg::OutcomeUnknownAfter));
        EXPECT_EQ(kahao(), "V000000002");
        EXPECT_EQ(window.Edit1, "V000000002");
        EXPECT_TRUE(batch.LastSerial.empty());

        ASSERT_TRUE(WaitForReader(kVirtualReader, false));
        tick();
        EXPECT_EQ(window.Label2, msg::NoCard);

        ASSERT_NO_FATAL_FAILURE(putBack());
        tick();
        EXPECT_EQ(window.Label2, msg::NumberWritten);
        EXPECT_EQ(block(7), kIssuedTrailer);
        EXPECT_EQ(block(4), TextToHex("V000000001000000"));
        EXPECT_EQ(kahao(), "V000000002");

        // Next round: a fresh card and the number back at the start.
        ASSERT_NO_FATAL_FAILURE(takeAway());
        tick();
        window.Edit1 = "V000000001";
        settings.WriteString("softinfo", "kahao", "<none>");
    }
}

TEST_F(PcscIssuingTest, CardPulledRightAfterTheNumberWriteThenAnotherCard) {
    ASSERT_NO_FATAL_FAILURE(place(kUid));
    ASSERT_EQ(vcard.command("pull FFD60004 after"), "ok");
    tick();
    ASSERT_EQ(window.Label2, std::string(msg::OutcomeUnknownBefore) + "V000000001" + std::string(msg::OutcomeUnknownAfter));
    EXPECT_EQ(block(4), TextToHex("V000000001000000"));  // it did land
    ASSERT_TRUE(WaitForReader(kVirtualReader, false));
    tick();

    ASSERT_NO_FATAL_FAILURE(place("0A0B0C0D"));
    ASSERT_NO_FATAL_FAILURE(clearLog());
    tick();
    EXPECT_EQ(window.Label2, "卡号V000000001写入卡片1A2B3C4D的结果未知，已留给该卡，换用下一个卡号！");
    EXPECT_EQ(apdus(), std::vector<std::string>{"FFCA000000"});  // untouched
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(block(4), TextToHex("V000000002000000"));
    EXPECT_EQ(kahao(), "V000000003");
    EXPECT_EQ(journal.HolderOf("V000000001", "0A0B0C0D")->serial, kUid);
    EXPECT_EQ(journal.HolderOf("V000000002", kUid)->serial, "0A0B0C0D");
}

// The program dies the moment the reader confirmed a number write, before anything else; it is
// started again and the operator lays the next card.
TEST_F(PcscIssuingTest, ProgramKilledRightAfterTheNumberWriteThenRestartedAndAnotherCard) {
    ASSERT_NO_FATAL_FAILURE(place(kUid));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first run: its own reader connection, journal and settings, like a program.
        class KillAfterNumberWrite : public reader::PcscReader {
        public:
            using PcscReader::PcscReader;
            std::int32_t rf_wr_card(std::int32_t first, std::int32_t mode, std::int32_t block, std::int32_t count,
                                    const char* hex) override {
                const std::int32_t result = PcscReader::rf_wr_card(first, mode, block, count, hex);
                if (result == 0 && block == 4) ::kill(::getpid(), SIGKILL);
                return result;
            }
        };
        KillAfterNumberWrite pcsc(Settings());
        SqliteJournal firstJournal(journal.path());
        BatchValues firstBatch = batch;
        firstBatch.Station = "desk-1";
        IssuingContext first{window, firstBatch, pcsc, settings, cardSystem, firstJournal};
        if (pcsc.rf_link_com(0) != 0) ::_exit(3);
        IssuingTick(first);
        ::_exit(4);  // not killed: the number write did not happen
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "first run ended with " << status;
    EXPECT_EQ(block(4), TextToHex("V000000001000000"));
    EXPECT_EQ(kahao(), "V000000002");

    // The restart: the batch start sets the unsettled number aside, Edit1 comes from "kahao".
    SetAsideUnsettled(journal, "desk-1", msg::SetAsideAtStartNote);
    batch.Station = "desk-1";
    window.Edit1 = kahao();
    ASSERT_NO_FATAL_FAILURE(takeAway());
    ASSERT_NO_FATAL_FAILURE(place("0A0B0C0D"));
    tick();
    ASSERT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(block(4), TextToHex("V000000002000000"));
    EXPECT_EQ(journal.HolderOf("V000000001", "0A0B0C0D")->outcome, Outcome::SetAside);
    EXPECT_EQ(journal.HolderOf("V000000001", "0A0B0C0D")->serial, kUid);
}

TEST_F(PcscIssuingTest, CardTakenAwayAndPutBackGetsTheNextNumber) {
    ASSERT_NO_FATAL_FAILURE(place(kUid));
    tick();
    ASSERT_EQ(window.Label2, msg::NumberWritten);
    ASSERT_NO_FATAL_FAILURE(takeAway());
    tick();
    EXPECT_EQ(window.Label2, msg::NoCard);
    EXPECT_EQ(window.Memo1, std::vector<std::string>{std::string(msg::PlaceCard)});
    ASSERT_NO_FATAL_FAILURE(putBack());
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(block(4), TextToHex("V000000002000000"));
    EXPECT_EQ(kahao(), "V000000003");
    EXPECT_EQ(window.Label10, "2  张");

    // Another card laid down in its place gets the number after that, with its own key B.
    ASSERT_NO_FATAL_FAILURE(takeAway());
    tick();
    ASSERT_NO_FATAL_FAILURE(place("01020304"));
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(batch.LastSerial, "01020304");
    EXPECT_EQ(block(4), TextToHex("V000000003000000"));
    EXPECT_EQ(block(7).substr(0, 20), std::string(kKeyA) + "78778869");
}

TEST_F(PcscIssuingTest, CardWithASevenByteUidIsRefusedAndUntouched) {
    ASSERT_NO_FATAL_FAILURE(place("04A1B2C3D4E5F6"));
    ASSERT_NO_FATAL_FAILURE(clearLog());
    tick();
    EXPECT_EQ(window.Label2, msg::UnsupportedCard);
    for (const auto& apdu : apdus()) EXPECT_EQ(apdu, "FFCA000000");
    EXPECT_EQ(block(7), "FFFFFFFFFFFFFF078069FFFFFFFFFFFF");
    EXPECT_EQ(kahao(), "<none>");
}

// The program's own path: reader.ini, the reader factory, batch start, ticks, batch stop.
class PcscBatchTest : public VirtualReaderTest {
protected:
    PcscBatchTest() {
        test::WriteFile(dir.file("cardsystem.ini"), "; TEST VALUES ONLY\n[keyb]\nmasks=12 34 56 78\npairing=15 26 37 48\n");
    }

    // Reads reader.ini with this content, makes the reader and the batch control, and sets the
    // values of an operator ready to start with port position `port`.
    void open(const std::string& readerIni, std::int32_t port) {
        test::WriteFile(dir.file("reader.ini"), readerIni);
        reader = reader::MakeReader(reader::LoadReaderSettings(dir.file("reader.ini")));
        control = std::make_unique<BatchControl>(window, *reader, dir.file("sysset.ini"), dir.file("cardsystem.ini"));
        control->FormCreate();
        window.Edit1 = "V00001";
        window.Edit2 = "10";
        window.Edit4 = kKeyA;
        window.lists = {port, 1, 0};
    }

    test::TempDir dir;
    PlainWindowValues window;
    std::unique_ptr<reader::Reader> reader;
    std::unique_ptr<BatchControl> control;
};

TEST_F(PcscBatchTest, IssuesThroughTheReaderNamedInReaderIni) {
    ASSERT_NO_FATAL_FAILURE(open("[reader]\nbackend=pcsc\nserial_order=reversed\n[pcsc]\ncom3=Virtual PCD 00 00\n", 2));
    ASSERT_TRUE(control->Button4Click());
    EXPECT_EQ(window.Label2, msg::PortOpened);
    ASSERT_NO_FATAL_FAILURE(place(kUid));
    control->Timer1Timer();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(control->batch().LastSerial, "4D3C2B1A");
    const auto keyB = DeriveKeyB("4D3C2B1A", test::TestSecret());
    ASSERT_TRUE(keyB.has_value());
    EXPECT_EQ(block(7), std::string(kKeyA) + "78778869" + *keyB);
    EXPECT_EQ(block(4), TextToHex("V000000001000000"));
    control->Button5Click();
    EXPECT_EQ(window.Label2, msg::BatchStopped);
    EXPECT_NE(reader->rf_card(), 0);  // the port is closed
}

TEST_F(PcscBatchTest, BatchStartFailsWhenTheReaderCannotBeReached) {
    struct Case {
        const char* what;
        const char* readerIni;
        std::int32_t port;
        bool withoutPcscd;
    };
    const Case cases[] = {
        {"a position without a reader", "[reader]\nbackend=pcsc\n", 7, false},
        {"a mapped reader that is not connected", "[pcsc]\ncom1=ACS ACR122U PICC Interface 00 00\n", 0, false},
        {"pcscd not running", "[pcsc]\ncom1=Virtual PCD 00 00\n", 0, true},
    };
    for (const auto& c : cases) {
        if (c.withoutPcscd && !Daemon().owned()) continue;  // a pcscd started elsewhere is not stopped here
        ASSERT_NO_FATAL_FAILURE(open(c.readerIni, c.port));
        if (c.withoutPcscd) Daemon().stop();
        const bool started = control->Button4Click();
        if (c.withoutPcscd) {
            const std::string restarted = Daemon().start();
            ASSERT_TRUE(restarted.empty()) << restarted;
        }
        EXPECT_FALSE(started) << c.what;
        EXPECT_EQ(window.Label2, msg::PortOpenFailed) << c.what;
        EXPECT_EQ(window.Memo1.size(), 2u) << c.what;
        EXPECT_FALSE(window.Timer1Active) << c.what;
        EXPECT_TRUE(window.Button4Enabled) << c.what;
    }
}

}  // namespace
