// Issuing cards end to end through the PN532 backend: the issuing tick drives the libnfc reader,
// libnfc's pn532_uart driver speaks to the emulated PN532 on a pty, and the emulated PN532 plays
// the card with the card model. Reader settings come from a reader.ini, the issuing settings
// from a sysset.ini, both in a temporary folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "issuing/BatchControl.h"
#include "issuing/CardRules.h"
#include "issuing/IssuingTick.h"
#include "issuing/SqliteJournal.h"
#include "issuing/Messages.h"
#include "issuing/PlainWindowValues.h"
#include "pn532emu/Pn532Emulator.h"
#include "reader/Pn532Reader.h"
#include "reader/ReaderFactory.h"
#include "reader/ReaderSettings.h"
#include "support/TestSupport.h"

namespace numora::issuing {
namespace {

using reader::MifareClassic1K;
using test::Hex;
using test::Pn532Emulator;

constexpr const char* kKeyA = "A0A1A2A3A4A5";
// Key B of the card 1A2B3C4D under the test secret.
constexpr const char* kKeyB = "081F6A35BF99";
const std::vector<std::uint8_t> kUid{0x1A, 0x2B, 0x3C, 0x4D};
constexpr std::uint8_t kInDataExchange = 0x40;

std::array<reader::Block16, reader::kBlocks> Snapshot(const MifareClassic1K& card) {
    std::array<reader::Block16, reader::kBlocks> all{};
    for (int i = 0; i < reader::kBlocks; ++i) all[static_cast<std::size_t>(i)] = card.rawBlock(i);
    return all;
}

class Pn532IssuingTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { test::IsolateLibnfc(); }

    Pn532IssuingTest() {
        std::filesystem::create_symlink(emu.devicePath(), dir.file("ttyPN532"));
        writeReaderIni(dir.file("ttyPN532"));
        window.Edit1 = "V00001";
        window.Edit2 = "10";
        batch.SectorNo = 1;
        batch.BlockNo = 0;
        batch.SectorKeyA = kKeyA;
    }

    void writeReaderIni(const std::string& com1) {
        test::WriteFile(dir.file("reader.ini"), "[reader]\nbackend=pn532\n[pn532]\ncom1=" + com1 + "\n");
        readerSettings = reader::LoadReaderSettings(dir.file("reader.ini"));
        ASSERT_EQ(readerSettings.backend, reader::ReaderSettings::Backend::Pn532);
    }

    void start() {
        reader = std::make_unique<reader::Pn532Reader>(readerSettings);
        ctx = std::make_unique<IssuingContext>(IssuingContext{window, batch, *reader, settings, cardSystem, journal});
        ASSERT_EQ(reader->rf_link_com(0), reader::kStatusOk) << reader->lastError();
    }

    void tick() { IssuingTick(*ctx); }

    std::shared_ptr<MifareClassic1K> place(std::vector<std::uint8_t> uid = kUid) {
        auto card = std::make_shared<MifareClassic1K>(std::move(uid));
        emu.placeCard(card);
        return card;
    }

    std::string kahao() const { return settings.ReadString("softinfo", "kahao", "<none>"); }

    std::size_t exchanges() const {
        const auto all = emu.commandsByCode();
        const auto it = all.find(kInDataExchange);
        return it == all.end() ? 0 : it->second;
    }

    test::TempDir dir;
    Pn532Emulator emu;
    reader::ReaderSettings readerSettings;
    SettingsFile settings{dir.file("sysset.ini")};
    PlainWindowValues window;
    BatchValues batch;
    CardSystem cardSystem = test::TestCardSystem();
    SqliteJournal journal{JournalPathBeside(settings.path())};
    std::unique_ptr<reader::Pn532Reader> reader;
    std::unique_ptr<IssuingContext> ctx;
};

TEST_F(Pn532IssuingTest, IssuesABlankCardOnceWhileItStays) {
    start();
    emu.resetCounts();
    tick();
    EXPECT_EQ(window.Label2, msg::NoCard);
    const std::size_t idleFrames = emu.commandFrames();
    EXPECT_EQ(idleFrames, 1U);  // one look for a card, nothing else

    auto card = place();
    emu.resetCounts();
    tick();
    const std::size_t issueFrames = emu.commandFrames();
    const std::size_t issueBytes = emu.bytesFromHost() + emu.bytesToHost();
    EXPECT_EQ(exchanges(), 4U);  // authenticate and write, for the trailer and for the number

    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(Hex(card->rawBlock(7)), std::string(kKeyA) + "78778869" + kKeyB);
    EXPECT_EQ(Hex(card->rawBlock(4)), TextToHex("V000000001000000"));
    EXPECT_EQ(kahao(), "V000000002");
    EXPECT_EQ(window.Edit1, "V000000002");
    EXPECT_EQ(batch.LastSerial, "1A2B3C4D");
    EXPECT_EQ(window.Label10, "1  张");

    // The card stays: recognised, not written again.
    const auto issued = Snapshot(*card);
    emu.resetCounts();
    tick();
    tick();
    EXPECT_EQ(window.Label2, msg::AlreadyIssued);
    const std::size_t stayFrames = emu.commandFrames() / 2;
    EXPECT_EQ(exchanges(), 0U);
    EXPECT_EQ(Snapshot(*card), issued);
    EXPECT_EQ(kahao(), "V000000002");

    // Taken away: the next tick asks for a card.
    emu.takeCard();
    tick();
    EXPECT_EQ(window.Label2, msg::NoCard);
    EXPECT_TRUE(batch.LastSerial.empty());
    EXPECT_EQ(window.Memo1, std::vector<std::string>{std::string(msg::PlaceCard)});
    EXPECT_TRUE(emu.unknownCommands().empty());

    // For the record (ctest --verbose, or the XML report): host command frames per tick.
    RecordProperty("pn532_frames_idle_tick", static_cast<int>(idleFrames));
    RecordProperty("pn532_frames_issuing_tick", static_cast<int>(issueFrames));
    RecordProperty("pn532_frames_card_stays_tick", static_cast<int>(stayFrames));
    RecordProperty("pn532_line_bytes_issuing_tick", static_cast<int>(issueBytes));
    std::printf("PN532 command frames: idle tick %zu, tick issuing a blank card %zu (%zu bytes on the line), "
                "tick while it stays %zu\n",
                idleFrames, issueFrames, issueBytes, stayFrames);
}

TEST_F(Pn532IssuingTest, ReissuesACardOfThisSystemThroughKeyB) {
    auto card = place();
    test::SetTrailer(*card, 1, "C0C1C2C3C4C5", "78778869", kKeyB);  // issued under an older key A
    card->setRawBlock(4, reader::Block16{'O', 'L', 'D'});
    window.Edit1 = "V000000007";
    start();
    tick();

    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(Hex(card->rawBlock(7)), std::string(kKeyA) + "78778869" + kKeyB);
    EXPECT_EQ(Hex(card->rawBlock(4)), TextToHex("V000000007000000"));
    EXPECT_EQ(kahao(), "V000000008");
    EXPECT_EQ(batch.LastSerial, "1A2B3C4D");
}

TEST_F(Pn532IssuingTest, RefusesAForeignCardAndLeavesItUntouched) {
    auto card = place();
    test::SetTrailer(*card, 1, "C0C1C2C3C4C5", "78778869", "D0D1D2D3D4D5");
    const auto before = Snapshot(*card);
    start();
    for (int i = 0; i < 2; ++i) {  // retried on every tick while it stays
        tick();
        EXPECT_EQ(window.Label2, "卡片1扇区密码错误！");
    }
    EXPECT_EQ(Snapshot(*card), before);
    EXPECT_EQ(kahao(), "<none>");
    EXPECT_EQ(window.Edit1, "V00001");
    EXPECT_TRUE(batch.LastSerial.empty());
    EXPECT_EQ(batch.IssuedCount, 0);
}

TEST_F(Pn532IssuingTest, RefusesACardWhoseSerialIsNot4Bytes) {
    auto card = place({0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    const auto before = Snapshot(*card);
    start();
    tick();
    EXPECT_EQ(window.Label2, msg::UnsupportedCard);
    EXPECT_EQ(Snapshot(*card), before);
    EXPECT_EQ(exchanges(), 0U);
    EXPECT_EQ(kahao(), "<none>");
}

TEST_F(Pn532IssuingTest, ACardRemovedDuringAWriteIsNeverCountedAsWritten) {
    struct Case {
        const char* name;
        Pn532Emulator::WriteCut cut;
        int writesBefore;  // 0: the trailer write, 1: the number write
        const char* message;
    };
    const Case cases[] = {
        {"trailer, before the card got it", Pn532Emulator::WriteCut::BeforeCard, 0, "卡片1扇区密码错误！"},
        {"trailer, card got it but the answer was lost", Pn532Emulator::WriteCut::AfterCard, 0, "卡片1扇区密码错误！"},
        {"number, before the card got it", Pn532Emulator::WriteCut::BeforeCard, 1, nullptr},
        {"number, card got it but the answer was lost", Pn532Emulator::WriteCut::AfterCard, 1, nullptr},
    };
    const std::string unknown = std::string(msg::OutcomeUnknownBefore) + "V000000005" + std::string(msg::OutcomeUnknownAfter);
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.Edit1 = "V000000005";
        auto card = place();
        emu.cutWrite(c.cut, c.writesBefore);
        tick();
        // A number write without an answer may have landed: the number stays this card's.
        const bool numberWrite = c.writesBefore == 1;
        EXPECT_EQ(window.Label2, numberWrite ? unknown : std::string(c.message));
        EXPECT_TRUE(batch.LastSerial.empty());
        EXPECT_EQ(batch.IssuedCount, 0);
        EXPECT_EQ(kahao(), numberWrite ? "V000000006" : "<none>");
        EXPECT_EQ(window.Edit1, numberWrite ? "V000000006" : "V000000005");

        // The same card laid down again gets the number that was not counted, whatever state
        // the interrupted write left it in.
        emu.placeCard(card);
        tick();
        EXPECT_EQ(window.Label2, msg::NumberWritten);
        EXPECT_EQ(Hex(card->rawBlock(7)), std::string(kKeyA) + "78778869" + kKeyB);
        EXPECT_EQ(Hex(card->rawBlock(4)), TextToHex("V000000005000000"));
        EXPECT_EQ(kahao(), "V000000006");

        emu.takeCard();
        tick();
        batch.IssuedCount = 0;
        test::WriteFile(settings.path(), "");
    }
    EXPECT_TRUE(emu.unknownCommands().empty());
}

// The program's own path: reader.ini → reader factory → batch start → issuing tick.
TEST_F(Pn532IssuingTest, BatchStartOpensTheMappedPortOrSaysItCannot) {
    test::WriteFile(dir.file("cardsystem.ini"), "; TEST VALUES ONLY\n[keyb]\nmasks=12 34 56 78\npairing=15 26 37 48\n");
    struct Case {
        const char* name;
        bool deviceThere;
        bool heldElsewhere;
    };
    const Case cases[] = {
        {"device on the mapped path", true, false},
        {"no device at the mapped path", false, false},
        {"device held by another program", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeReaderIni(c.deviceThere ? dir.file("ttyPN532") : dir.file("ttyUSB9"));
        std::unique_ptr<reader::Reader> made = reader::MakeReader(readerSettings);
        ASSERT_NE(dynamic_cast<reader::Pn532Reader*>(made.get()), nullptr);
        PlainWindowValues w;
        w.Edit1 = "V00001";
        w.Edit2 = "10";
        w.Edit4 = kKeyA;
        w.lists = {0, 1, 0};  // com1, sector 1, block 0
        BatchControl control(w, *made, dir.file("sysset.ini"), dir.file("cardsystem.ini"));
        const int holder = c.heldElsewhere ? open(dir.file("ttyPN532").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        if (c.heldElsewhere) {
            ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        emu.resetCounts();

        const bool started = control.Button4Click();
        if (holder >= 0) close(holder);
        if (!c.deviceThere || c.heldElsewhere) {
            EXPECT_FALSE(started);
            EXPECT_EQ(w.Label2, msg::PortOpenFailed);
            EXPECT_EQ(w.Memo1.size(), 2U);
            EXPECT_FALSE(w.Timer1Active);
            EXPECT_EQ(emu.commandFrames(), 0U);
            continue;
        }
        ASSERT_TRUE(started);
        EXPECT_EQ(w.Label2, msg::PortOpened);
        auto card = place();
        control.Timer1Timer();
        EXPECT_EQ(w.Label2, msg::NumberWritten);
        EXPECT_EQ(Hex(card->rawBlock(4)), TextToHex("V000000001000000"));
        EXPECT_EQ(Hex(card->rawBlock(7)), std::string(kKeyA) + "78778869" + kKeyB);
        control.Button5Click();
        EXPECT_EQ(w.Label2, msg::BatchStopped);
        // Stopped means closed: another program may have the port now.
        reader::Pn532Reader other(readerSettings);
        EXPECT_EQ(other.rf_link_com(0), reader::kStatusOk) << other.lastError();
        emu.takeCard();
    }
}

}  // namespace
}  // namespace numora::issuing
