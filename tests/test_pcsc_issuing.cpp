// Issuing real (virtual) cards through pcscd, the virtual reader and the virtual card program:
// the APDUs of an issuing tick, the program killed right after a number write, and the program's
// own path from reader.ini to a batch (with what the info box says when the reader cannot be
// reached). The issuing scenarios every backend shares are in tests/test_reader_contract.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/CheckReaderProgram.h"
#include "cards/CardRules.h"
#include "cards/Mad.h"
#include "issuing/Messages.h"
#include "journal/Roster.h"
#include "journal/SqliteJournal.h"
#include "journal/StationJournal.h"
#include "journal/StationRecord.h"
#include "reader/PcscReader.h"
#include "reader/ReaderFactory.h"
#include "support/ChildProcess.h"
#include "support/IssuingFixture.h"
#include "support/SecretNeedles.h"
#include "support/TempDir.h"
#include "support/TestSupport.h"
#include "support/VirtualReaderTest.h"

using namespace numora;
using namespace numora::issuing;
using namespace numora::pcsctest;
using numora::cards::TextToHex;
using numora::config::kJournalFileName;
using numora::journal::Journal;
using numora::journal::Outcome;

namespace {

constexpr const char* kUid = "1A2B3C4D";
constexpr const char* kKeyA = "A0A1A2A3A4A5";
constexpr const char* kKeyB = "081F6A35BF99";  // of 1A2B3C4D under the test secret
const std::string kIssuedTrailer = std::string(kKeyA) + "78778869" + kKeyB;

// A batch of V000000001 on (sector 1, block 0) at the station "desk-1", started through the batch
// start on the virtual reader.
class PcscIssuingTest : public VirtualReaderTest {
protected:
    PcscIssuingTest() : reader(Settings()) {}

    void SetUp() override {
        VirtualReaderTest::SetUp();
        ASSERT_TRUE(station.Start()) << station.window.Label2 << " " << reader.lastProblem();
    }

    void tick() { station.Tick(); }
    std::string kahao() { return station.SavedNumber(); }

    reader::PcscReader reader;
    test::IssuingStation station{reader, test::StationFolder{.station = "desk-1"}};
    const PlainWindowValues& window = station.window;
    const BatchValues& batch = station.control.batch();
};

TEST_F(PcscIssuingTest, IssuesABlankCardThenLeavesItAlone) {
    ASSERT_NO_FATAL_FAILURE(place(kUid));
    ASSERT_NO_FATAL_FAILURE(clearLog());
    tick();

    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(block(7), kIssuedTrailer);
    EXPECT_EQ(block(4), TextToHex("V000000001000000"));
    EXPECT_EQ(kahao(), "V000000002");
    EXPECT_EQ(window.Label10, msg::Fill(msg::IssuedCountText, {"1"}));
    EXPECT_EQ(batch.LastSerial, kUid);
    // Every command the card saw for one blank card: the serial, sector 0's trailer read with the
    // transport key (no application directory announced), the trailer with the transport key as
    // key A, the number with key B, the number read back (still authenticated), one short beep.
    EXPECT_EQ(apdus(), (std::vector<std::string>{
                           "FFCA000000",
                           "FF82000006FFFFFFFFFFFF",
                           "FF860000050100036000",
                           "FFB0000310",
                           "FF860000050100076000",
                           "FFD6000710" + kIssuedTrailer,
                           "FF82000006" + std::string(kKeyB),
                           "FF860000050100046100",
                           "FFD6000410" + TextToHex("V000000001000000"),
                           "FFB0000410",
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

// An empty reader is not asked again and again: Timer1 rests, pcscd wakes the batch when a card
// is laid down, and that tick issues it. A batch stopped while it rests hears of no card.
TEST_F(PcscIssuingTest, AnEmptyReaderRestsTimer1UntilPcscdReportsACard) {
    PlainWindowValues& posts = station.window;
    // A task posted to the window's thread within `wait`: run it (the tick) and say so.
    const auto tickPosted = [&](std::chrono::milliseconds wait) {
        // The tick it hands to the issuing thread is waited for, with its report.
        for (const auto end = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < end;) {
            if (posts.RunPosted() > 0) return station.Settle(), true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return posts.RunPosted() > 0 && (station.Settle(), true);
    };
    tick();
    EXPECT_EQ(window.Label2, msg::NoCard);
    EXPECT_FALSE(window.Timer1Active) << "Timer1 goes on asking an empty reader";
    EXPECT_FALSE(tickPosted(std::chrono::milliseconds(300))) << "woken without a card";

    ASSERT_NO_FATAL_FAILURE(place(kUid));
    ASSERT_TRUE(tickPosted(std::chrono::seconds(5))) << "pcscd's report of the card did not wake the batch";
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(block(4), TextToHex("V000000001000000"));
    EXPECT_TRUE(window.Timer1Active) << "a card on the reader is looked at every tick";

    ASSERT_NO_FATAL_FAILURE(takeAway());
    tick();
    EXPECT_FALSE(window.Timer1Active);
    // pcscd going away while Timer1 rests wakes the batch too: the tick says so and goes on.
    if (Daemon().owned()) {
        Daemon().stop();
        const bool woken = tickPosted(std::chrono::seconds(5));
        const std::string restarted = Daemon().start();
        ASSERT_TRUE(restarted.empty()) << restarted;
        ASSERT_TRUE(woken) << "pcscd stopped and the batch rests on";
        EXPECT_EQ(window.Memo1.back(), msg::PcscdGone);
        EXPECT_TRUE(window.Timer1Active);
        ASSERT_TRUE(WaitForReader(kVirtualReader, false));
        for (int i = 0; i < 3 && window.Timer1Active; ++i) tick();  // a new context reaches the new pcscd
        EXPECT_FALSE(window.Timer1Active) << window.Memo1.back();
    }
    station.Stop();
    ASSERT_NO_FATAL_FAILURE(place("0A0B0C0D"));
    EXPECT_FALSE(tickPosted(std::chrono::milliseconds(500))) << "a stopped batch was woken";
    EXPECT_EQ(window.Label2, msg::BatchStopped);
    EXPECT_EQ(kahao(), "V000000002");
}

// Batches that issue cards to people through pcscd and the virtual card: the queue gives the
// first card to the roster's first holder, then the desk gives the next card to the holder chosen.
class PcscRosterTest : public VirtualReaderTest {
protected:
    PcscRosterTest() : reader(Settings()) {}
    void SetUp() override {
        VirtualReaderTest::SetUp();
        test::StationFolder values{.station = "desk-1"};
        values.issueTo = "queue";
        test::WriteStationFolder(dir.path().string(), values);
        {
            journal::SqliteJournal journal(dir.path().string() + "/" + kJournalFileName);
            std::vector<journal::RosterLine> lines{{2, {"E1", "张三", "", "", 0}}, {3, {"E2", "李四", "", "", 0}},
                                                   {4, {"E3", "王五", "", "", 0}}};
            ASSERT_TRUE(journal.roster()->Import(lines, journal::RosterImportMode::WholeFileOrNothing).imported);
        }
        station.emplace(reader, dir.path().string());
        ASSERT_TRUE(station->Start()) << station->window.Label2 << " " << reader.lastProblem();
    }

    test::TempDir dir;
    reader::PcscReader reader;
    std::optional<test::IssuingStation> station;
};

TEST_F(PcscRosterTest, QueueThenDeskIssueVirtualCardsToTheirHolders) {
    const PlainWindowValues& window = station->window;
    station->Tick();
    EXPECT_EQ(window.Memo1.back(), "下一位：E1 张三");
    ASSERT_NO_FATAL_FAILURE(place(kUid));
    station->Tick();
    ASSERT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(block(4), TextToHex("V000000001000000"));
    EXPECT_EQ(window.Progress, "1 / 3");
    ASSERT_NO_FATAL_FAILURE(takeAway());
    station->Tick();
    EXPECT_EQ(window.Memo1.back(), "下一位：E2 李四");

    station->Stop();
    station->control.SetIssuingWay(config::IssuingWay::Desk);
    ASSERT_TRUE(station->StartAgain()) << window.Label2;
    station->control.ChooseHolder("E3");
    ASSERT_NO_FATAL_FAILURE(place("0A0B0C0D"));
    station->Tick();
    ASSERT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(block(4), TextToHex("V000000002000000"));
    Journal& journal = station->control.journal();
    EXPECT_EQ(journal.roster()->ById("E1")->card->serial, kUid);
    EXPECT_EQ(journal.roster()->ById("E3")->card->serial, "0A0B0C0D");
    EXPECT_FALSE(journal.roster()->ById("E2")->card);
    EXPECT_EQ(window.Progress, "2 / 3");
}

// The program dies the moment the reader confirmed a number write, before anything else (the
// card holds V000000001, its last row is "reserved"); it is started again in the same folder.
class PcscIssuingKilledRun : public PcscIssuingTest {
protected:
    void killedRightAfterTheNumberWrite() {
        ASSERT_NO_FATAL_FAILURE(place(kUid));
        test::ChildOptions firstRun;
        firstRun.function = [&] {
            // The first run: its own reader connection and batch in the station's folder, like a program.
            class KillAfterNumberWrite : public reader::PcscReader {
            public:
                using PcscReader::PcscReader;
                reader::Status rf_wr_card(reader::KeyType type, reader::BlockAddress block,
                                          const reader::Block16& data) override {
                    const reader::Status result = PcscReader::rf_wr_card(type, block, data);
                    if (result == reader::Status::Ok && block.value() == 4) ::kill(::getpid(), SIGKILL);
                    return result;
                }
            };
            KillAfterNumberWrite pcsc(Settings());
            test::IssuingStation first(pcsc, station.folder);
            if (!first.Start()) return 3;
            first.Tick();
            return 4;  // not killed: the number write did not happen
        };
        ASSERT_EQ(test::ChildProcess(std::move(firstRun)).wait(), 128 + SIGKILL) << "the first run was not killed";
        EXPECT_EQ(block(4), TextToHex("V000000001000000"));
        EXPECT_EQ(kahao(), "V000000002");
        // The restart: Edit1 comes from "kahao"; the unsettled number is kept for its card.
        restarted.emplace(reader, station.folder);
        ASSERT_TRUE(restarted->Start()) << restarted->window.Label2;
        ASSERT_NO_FATAL_FAILURE(takeAway());
    }

    std::optional<test::IssuingStation> restarted;
};

// Another card laid first: the number is set aside for the first card, the new card gets the next.
TEST_F(PcscIssuingKilledRun, ThenAnotherCardIsLaidFirst) {
    ASSERT_NO_FATAL_FAILURE(killedRightAfterTheNumberWrite());
    ASSERT_NO_FATAL_FAILURE(place("0A0B0C0D"));
    restarted->Tick();
    ASSERT_EQ(restarted->window.Label2, msg::Fill(msg::SetAside, {"V000000001", kUid}));
    restarted->Tick();
    ASSERT_EQ(restarted->window.Label2, msg::NumberWritten);
    EXPECT_EQ(block(4), TextToHex("V000000002000000"));
    Journal& journal = restarted->control.journal();
    EXPECT_EQ(journal.HolderOf("V000000001", "0A0B0C0D")->outcome, Outcome::SetAside);
    EXPECT_EQ(journal.HolderOf("V000000001", "0A0B0C0D")->serial, kUid);
}

// The same card laid again first: read, it holds the number and is issued under it, once; the
// next card gets the next number.
TEST_F(PcscIssuingKilledRun, ThenTheSameCardIsSettledByReadingIt) {
    ASSERT_NO_FATAL_FAILURE(killedRightAfterTheNumberWrite());
    ASSERT_NO_FATAL_FAILURE(place(kUid));
    restarted->Tick();
    ASSERT_EQ(restarted->window.Label2, msg::NumberWritten);
    EXPECT_EQ(block(4), TextToHex("V000000001000000"));
    EXPECT_EQ(restarted->control.batch().IssuedCount, 1);
    Journal& journal = restarted->control.journal();
    const auto holder = journal.HolderOf("V000000001", "0A0B0C0D");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->outcome, Outcome::Issued);
    EXPECT_EQ(holder->serial, kUid);
    EXPECT_TRUE(journal.Unsettled("desk-1").empty());
    ASSERT_NO_FATAL_FAILURE(takeAway());
    restarted->Tick();
    ASSERT_NO_FATAL_FAILURE(place("0A0B0C0D"));
    restarted->Tick();
    ASSERT_EQ(restarted->window.Label2, msg::NumberWritten);
    EXPECT_EQ(block(4), TextToHex("V000000002000000"));
}

// A card system with the aes-cmac scheme, end to end through pcscd: every card gets the key B
// of the AES diversification (values derived by hand with the openssl command line), a card of
// the system is re-issued through its key B, a card keyed with the masks is foreign to it.
class PcscDiversificationTest : public VirtualReaderTest {
protected:
    PcscDiversificationTest() : reader(Settings()) {}

    reader::PcscReader reader;
};

TEST_F(PcscDiversificationTest, AesCmacBatchIssuesCardsAndReissuesThemThroughKeyB) {
    test::IssuingStation station{reader, test::StationFolder{.cardSystem = test::kTestAesCmacCardSystemFile}};
    ASSERT_TRUE(station.Start()) << station.window.Label2 << " " << reader.lastProblem();
    const PlainWindowValues& window = station.window;
    const std::string first = std::string(kKeyA) + "78778869" + "D4D59DD28D4F";   // 1A2B3C4D
    const std::string second = std::string(kKeyA) + "78778869" + "93172D6DA736";  // 4D3C2B1A

    ASSERT_NO_FATAL_FAILURE(place("1A2B3C4D"));
    ASSERT_NO_FATAL_FAILURE(clearLog());
    station.Tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(block(7), first);
    EXPECT_EQ(block(4), TextToHex("V000000001000000"));
    EXPECT_EQ(apdus().at(5), "FFD6000710" + first);
    EXPECT_EQ(apdus().at(6), "FF82000006D4D59DD28D4F");  // the number is written with key B

    ASSERT_NO_FATAL_FAILURE(takeAway());
    station.Tick();
    ASSERT_NO_FATAL_FAILURE(place("4D3C2B1A"));
    station.Tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(block(7), second);
    EXPECT_EQ(block(4), TextToHex("V000000002000000"));

    // Laid down again: the transport key no longer opens it, its key B does.
    ASSERT_NO_FATAL_FAILURE(takeAway());
    station.Tick();
    ASSERT_NO_FATAL_FAILURE(putBack());
    ASSERT_NO_FATAL_FAILURE(clearLog());
    station.Tick();
    EXPECT_EQ(window.Label2, msg::Fill(msg::ReissueWritten, {"V000000002", "V000000003"}));
    EXPECT_EQ(block(7), second);
    EXPECT_EQ(block(4), TextToHex("V000000003000000"));
    const auto log = apdus();
    EXPECT_NE(std::find(log.begin(), log.end(), "FF82000006" "93172D6DA736"), log.end());
    EXPECT_EQ(station.control.journal().HolderOf("V000000003", "00000000")->outcome, Outcome::Reissued);
    EXPECT_EQ(station.SavedNumber(), "V000000005");  // 4 is skipped

    // A card keyed under the masks is another system's card here.
    ASSERT_NO_FATAL_FAILURE(takeAway());
    station.Tick();
    ASSERT_NO_FATAL_FAILURE(place("0A0B0C0D"));
    ASSERT_NO_FATAL_FAILURE(setBlock(7, std::string(kKeyA) + "78778869" + test::KeyBText("0A0B0C0D", test::TestSecret())));
    station.Tick();
    EXPECT_EQ(window.Label2, msg::Fill(msg::SectorKeyWrong, {"1"}));
    EXPECT_EQ(block(4), std::string(32, '0'));
    EXPECT_EQ(station.SavedNumber(), "V000000005");  // 4 is skipped
}

TEST_F(PcscDiversificationTest, BadCardSystemFilesAreRefusedAtBatchStartBeforeThePort) {
    struct Case {
        const char* content;
        std::string_view message;
    };
    const Case cases[] = {
        {"[keyb]\nscheme=des\nmaster=00112233445566778899AABBCCDDEEFF\nsystem=S\n", msg::CardSystemUnknownScheme},
        {"[keyb]\nscheme=aes-cmac\nmaster=00112233445566778899AABBCCDDEE\nsystem=S\n", msg::CardSystemMasterInvalid},
        {"[keyb]\nscheme=aes-cmac\nmaster=00112233445566778899AABBCCDDEEFF\n", msg::CardSystemSystemMissing},
    };
    ASSERT_NO_FATAL_FAILURE(place("1A2B3C4D"));
    ASSERT_NO_FATAL_FAILURE(clearLog());
    for (const Case& c : cases) {
        test::IssuingStation station{reader, test::StationFolder{.cardSystem = c.content}};
        EXPECT_FALSE(station.Start()) << c.content;
        EXPECT_EQ(station.window.Label2, msg::Fill(msg::CardSystemInvalid, {cards::kCardSystemFileName, c.message})) << c.content;
        EXPECT_FALSE(station.window.Timer1Active);
        EXPECT_TRUE(station.window.Button4Enabled);
    }
    EXPECT_EQ(apdus(), std::vector<std::string>{}) << "the card was reached";
    EXPECT_EQ(block(7), "FFFFFFFFFFFFFF078069FFFFFFFFFFFF");
}

// The secrets on the PC/SC path: what the window would show of an aes-cmac batch through pcscd,
// the backend's own diagnostics (its last problem, its port), and numora-check-reader's output
// with and without --card hold neither the master key nor any key B.
// The card's application directory through pcscd and the virtual card (cards/Mad.h).
class PcscMadTest : public VirtualReaderTest {
protected:
    PcscMadTest() : reader(Settings()) {}

    // Sector 0 as a directory's: blocks 1 and 2, the public key A, access bits and GPB C1.
    void layMad(const std::string& block1, const std::string& block2) {
        ASSERT_NO_FATAL_FAILURE(setBlock(1, block1));
        ASSERT_NO_FATAL_FAILURE(setBlock(2, block2));
        ASSERT_NO_FATAL_FAILURE(setBlock(3, "A0A1A2A3A4A5787788C1B0B1B2B3B4B5"));
    }
    std::vector<std::string> allBlocks() {
        std::vector<std::string> out;
        for (int b = 0; b < reader::kBlocks; ++b) out.push_back(block(b));
        return out;
    }
    static bool anyWrite(const std::vector<std::string>& apdus) {
        return std::any_of(apdus.begin(), apdus.end(), [](const std::string& a) { return a.rfind("FFD6", 0) == 0; });
    }

    reader::PcscReader reader;
};

// A directory with the right CRC that gives the batch sector to another application, and one with
// a wrong CRC: refused with the sentence, no write command reaches the card, the card's bytes as
// they were; a sector the directory leaves free is issued, sector 0 untouched.
TEST_F(PcscMadTest, MadReadWithAGoodAndABadCrcAndAnotherApplicationsSector) {
    test::IssuingStation station{reader, test::StationFolder{.station = "desk-1"}};
    ASSERT_TRUE(station.Start()) << station.window.Label2 << " " << reader.lastProblem();
    const PlainWindowValues& window = station.window;
    // AN10787's example directory: sector 1 (the batch sector) belongs to 0801.
    const std::string example1 = "89010108010801080000000000000400", example2 = "03100310021002100000000000001130";
    const struct Case {
        const char* what;
        const char* uid;
        std::string block1;
        std::string label2;
    } cases[] = {
        {"another application's sector", "11223344", example1, msg::Fill(msg::MadSectorTaken, {"1", "0801"})},
        {"a wrong CRC", "22334455", "8A" + example1.substr(2), std::string(msg::MadUnknown)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(place(c.uid));
        ASSERT_NO_FATAL_FAILURE(layMad(c.block1, example2));
        const std::vector<std::string> before = allBlocks();
        ASSERT_NO_FATAL_FAILURE(clearLog());
        station.Tick();
        EXPECT_EQ(window.Label2, c.label2);
        const std::vector<std::string> sent = apdus();
        EXPECT_FALSE(anyWrite(sent)) << ::testing::PrintToString(sent);
        // The transport key refused for sector 0, the public key A opens it: trailer, blocks 1, 2.
        EXPECT_NE(std::find(sent.begin(), sent.end(), "FF82000006A0A1A2A3A4A5"), sent.end());
        EXPECT_NE(std::find(sent.begin(), sent.end(), "FFB0000210"), sent.end());
        EXPECT_EQ(allBlocks(), before);
        const auto rows = journal::OpenSqliteRecord(station.file(kJournalFileName))->Rows(c.uid, 10);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].outcome, Outcome::ForeignCardRefused);
        ASSERT_NO_FATAL_FAILURE(takeAway());
        station.Tick();
    }

    // Sector 1 free in a directory with the right CRC: issued, sector 0 as it was.
    cards::MadDirectory free;
    free.aids[2] = 0x0801;
    const auto blocks = free.blocks();
    ASSERT_NO_FATAL_FAILURE(place("33445566"));
    ASSERT_NO_FATAL_FAILURE(layMad(test::Hex(blocks[0]), test::Hex(blocks[1])));
    station.Tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(block(1), test::Hex(blocks[0]));
    EXPECT_EQ(block(2), test::Hex(blocks[1]));
    EXPECT_EQ(block(3).substr(12, 8), "787788C1");
}

// Registration (mad=5150): a card in the transport state gets blocks 1 and 2 with the id in the
// batch sector's slot and AN10787's CRC, read back, then sector 0's trailer; block 0 is never
// written, and the key B appears in no command but the trailer's write.
TEST_F(PcscMadTest, MadRegistrationOfATransportCardThroughPcscd) {
    const std::string cardSystem = std::string(test::kTestCardSystemFile) + "mad=5150\nmad_key_b=C0C1C2C3C4C5\n";
    test::IssuingStation station{reader, test::StationFolder{.sector = 5, .cardSystem = cardSystem}};
    ASSERT_TRUE(station.Start()) << station.window.Label2 << " " << reader.lastProblem();
    ASSERT_NO_FATAL_FAILURE(place(kUid));
    const std::string block0 = block(0);
    ASSERT_NO_FATAL_FAILURE(clearLog());
    station.Tick();
    EXPECT_EQ(station.window.Label2, msg::NumberWritten);

    const reader::Block16 block1 = *reader::ParseBlock(block(1));
    const reader::Block16 block2 = *reader::ParseBlock(block(2));
    std::vector<std::uint8_t> covered(block1.begin() + 1, block1.end());
    covered.insert(covered.end(), block2.begin(), block2.end());
    EXPECT_EQ(block1[0], cards::MadCrc(covered));
    // The CRC, the info byte 00, sectors 1..4 free, sector 5 5150 (application code first), 6 and 7 free.
    EXPECT_EQ(block(1), test::Hex(std::array<std::uint8_t, 1>{block1[0]}) + "00" + "0000000000000000" + "5051" + "00000000");
    EXPECT_EQ(block(2), std::string(32, '0'));
    EXPECT_EQ(block(3).substr(0, 12), "A0A1A2A3A4A5");
    EXPECT_EQ(block(3).substr(12, 8), "787788C1");
    EXPECT_EQ(block(3).substr(20), "C0C1C2C3C4C5");
    EXPECT_EQ(block(0), block0);
    EXPECT_EQ(block(20), TextToHex("V000000001000000"));

    const std::vector<std::string> sent = apdus();
    for (const std::string& apdu : sent) {
        EXPECT_NE(apdu.rfind("FFD60000", 0), 0u) << "block 0 written";
        if (apdu.find("C0C1C2C3C4C5") != std::string::npos) {
            EXPECT_EQ(apdu.rfind("FFD6000310", 0), 0u) << apdu;
        }
    }
    // Blocks 1 and 2 read back after their writes, the trailer read back with the public key A.
    // (the last of each: sector 0's trailer is read first with the transport key too)
    const auto at = [&](const std::string& apdu) {
        const auto last = std::find(sent.rbegin(), sent.rend(), apdu);
        return last == sent.rend() ? std::ptrdiff_t{-1} : sent.rend() - last - 1;
    };
    EXPECT_LT(at("FFD6000210" + block(2)), at("FFB0000210"));
    EXPECT_GE(at("FFD6000210" + block(2)), 0);
    EXPECT_LT(at("FFD6000310A0A1A2A3A4A5787788C1C0C1C2C3C4C5"), at("FF82000006A0A1A2A3A4A5"));
    EXPECT_GE(at("FFD6000310A0A1A2A3A4A5787788C1C0C1C2C3C4C5"), 0);
    EXPECT_LT(at("FF82000006A0A1A2A3A4A5"), at("FFB0000310"));
}

class PcscSecretsTest : public PcscDiversificationTest {};

TEST_F(PcscSecretsTest, NoKeyInTheWindowValuesBackendDiagnosticsOrCheckReaderOutput) {
    test::IssuingStation station{reader, test::StationFolder{.cardSystem = test::kTestAesCmacCardSystemFile}};
    ASSERT_TRUE(station.Start()) << station.window.Label2;
    std::string shown;
    const auto keep = [&] {
        shown += station.window.Label2 + "\n" + reader.lastProblem().InChinese() + "\n" +
                 reader.portDescription().InChinese() + "\n";
        for (const auto& line : station.window.Memo1) shown += line + "\n";
    };
    keep();
    for (const char* uid : {"1A2B3C4D", "4D3C2B1A"}) {
        ASSERT_NO_FATAL_FAILURE(place(uid));
        station.Tick();
        ASSERT_EQ(station.window.Label2, msg::NumberWritten);
        keep();
        ASSERT_NO_FATAL_FAILURE(takeAway());
        station.Tick();
        keep();
    }
    // A foreign card: its sector refused.
    ASSERT_NO_FATAL_FAILURE(place("0A0B0C0D"));
    ASSERT_NO_FATAL_FAILURE(setBlock(7, "11111111111178778869222222222222"));
    station.Tick();
    keep();
    ASSERT_NO_FATAL_FAILURE(takeAway());
    station.Tick();
    keep();
    station.Stop();
    keep();

    const std::string readerIni = station.file("reader.ini");
    test::WriteFile(readerIni, std::string("[pcsc]\ncom1=") + kVirtualReader + "\n[com1]\nprofile=acr122u\n");
    for (const char* uid : {"1A2B3C4D", "4D3C2B1A", "0A0B0C0D"}) {
        ASSERT_NO_FATAL_FAILURE(place(uid));
        for (const bool card : {false, true}) {
            std::vector<std::string> args{"--reader-ini", readerIni};
            if (card) {
                args.insert(args.end(), {"--card", "--settings", station.file("sysset.ini"), "--journal",
                                         station.file(kJournalFileName)});
            }
            std::ostringstream out, err;
            app::RunCheckReaderProgram(args, out, err);
            shown += out.str() + err.str();
        }
        ASSERT_NO_FATAL_FAILURE(takeAway());
    }
    EXPECT_NE(shown.find("V000000002"), std::string::npos) << shown;

    const auto needles = test::SecretNeedles(test::TestAesCmacSecret(), {"1A2B3C4D", "4D3C2B1A", "0A0B0C0D"});
    ASSERT_FALSE(test::FindNeedles("control", "k=" + test::KeyBText("4D3C2B1A", test::TestAesCmacSecret()), needles).empty());
    const auto found = test::FindNeedles("shown", shown, needles);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found) << "\n" << shown;
}

// The program's own path: reader.ini, the reader factory, batch start, ticks, batch stop.
class PcscBatchTest : public VirtualReaderTest {
protected:
    // Reads reader.ini with this content, makes the reader and a station whose folder says port
    // position `port` (V000000001 on, sector 1 block 0).
    void open(const std::string& readerIni, std::int32_t port) {
        test::WriteFile(dir.file("reader.ini"), readerIni);
        station.reset();
        reader = reader::MakeReader(reader::LoadReaderSettings(dir.file("reader.ini")));
        station = std::make_unique<test::IssuingStation>(*reader, test::StationFolder{.port = port});
    }

    test::TempDir dir;
    std::unique_ptr<reader::Reader> reader;
    std::unique_ptr<test::IssuingStation> station;
};

TEST_F(PcscBatchTest, IssuesThroughTheReaderNamedInReaderIni) {
    ASSERT_NO_FATAL_FAILURE(open(
        "[reader]\nbackend=pcsc\nserial_order=reversed\n[pcsc]\ncom3=Virtual PCD 00 00\n[com3]\nprofile=acr122u\n", 2));
    const PlainWindowValues& window = station->window;
    ASSERT_TRUE(station->Start());
    EXPECT_EQ(window.Label2, msg::PortOpened);
    EXPECT_EQ(window.Memo1, std::vector<std::string>{msg::Fill(msg::ReaderInUse, {"Virtual PCD 00 00", "ACS ACR122U"})});
    ASSERT_NO_FATAL_FAILURE(place(kUid));
    station->Tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(station->control.batch().LastSerial, "4D3C2B1A");
    EXPECT_EQ(block(7), std::string(kKeyA) + "78778869" + test::KeyBText("4D3C2B1A", test::TestSecret()));
    EXPECT_EQ(block(4), TextToHex("V000000001000000"));
    station->Stop();
    EXPECT_EQ(window.Label2, msg::BatchStopped);
    EXPECT_NE(reader->rf_card(), reader::Status::Ok);  // the port is closed
}
TEST_F(PcscBatchTest, BatchStartFailsWhenTheReaderCannotBeReached) {
    struct Case {
        const char* what;
        const char* readerIni;
        std::int32_t port;
        bool withoutPcscd;
        std::string why;  // the info box's line below the two addresses (the start of it)
    };
    const Case cases[] = {
        {"a position without a reader", "[reader]\nbackend=pcsc\n", 7, false, msg::Fill(msg::NoReaderAtPosition, {"8", ""})},
        {"a mapped reader that is not connected", "[pcsc]\ncom1=ACS ACR122U PICC Interface 00 00\n", 0, false,
         msg::Fill(msg::NamedReaderMissing, {"1", "ACS ACR122U PICC Interface 00 00"})},
        {"pcscd not running", "[pcsc]\ncom1=Virtual PCD 00 00\n", 0, true, std::string(msg::PcscdNotRunning)},
        {"an unknown reader profile", "[com1]\nprofile=acr1222u\n", 0, false,
         msg::Fill(msg::UnknownReaderProfile, {"1", "acr1222u", "acr122u, acr1252u"})},
    };
    for (const auto& c : cases) {
        if (c.withoutPcscd && !Daemon().owned()) continue;  // a pcscd started elsewhere is not stopped here
        ASSERT_NO_FATAL_FAILURE(open(c.readerIni, c.port));
        if (c.withoutPcscd) Daemon().stop();
        const bool started = station->Start();
        if (c.withoutPcscd) {
            const std::string restarted = Daemon().start();
            ASSERT_TRUE(restarted.empty()) << restarted;
        }
        const PlainWindowValues& window = station->window;
        EXPECT_FALSE(started) << c.what;
        EXPECT_EQ(window.Label2, msg::PortOpenFailed) << c.what;
        ASSERT_EQ(window.Memo1.size(), 3u) << c.what;
        EXPECT_EQ(window.Memo1[0], msg::Fill(msg::UpdateAddressLine, {msg::UpdateAddress})) << c.what;
        EXPECT_EQ(window.Memo1[2].rfind(c.why, 0), 0u) << c.what << ": " << window.Memo1[2];
        if (c.port == 7) {
            EXPECT_NE(window.Memo1[2].find(kVirtualReader), std::string::npos) << "the listed readers";
        }
        EXPECT_FALSE(window.Timer1Active) << c.what;
        EXPECT_TRUE(window.Button4Enabled) << c.what;
    }
}

}  // namespace
