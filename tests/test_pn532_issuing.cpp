// Issuing cards end to end through the PN532 backend: the issuing tick drives the libnfc reader,
// libnfc's pn532_uart driver speaks to the emulated PN532 on a pty, and the emulated PN532 plays
// the card with the card model. What is this backend's own: the frames an issuing tick costs,
// and the program's path from reader.ini to a batch (with what the info box says when the port
// cannot be opened). The issuing scenarios every backend shares are in
// tests/test_reader_contract.cpp.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/Modules.h"
#include "cards/CardRules.h"
#include "cards/CardSystem.h"
#include "issuing/CardCheck.h"
#include "issuing/Messages.h"
#include "issuing/PlainWindowValues.h"
#include "journal/StationRecord.h"
#include "pn532emu/Pn532Emulator.h"
#include "reader/Pn532Reader.h"
#include "reader/ReaderFactory.h"
#include "reader/ReaderSettings.h"
#include "support/IssuingFixture.h"
#include "support/SecretNeedles.h"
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

class Pn532IssuingTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { test::IsolateLibnfc(); }

    Pn532IssuingTest() {
        std::filesystem::create_symlink(emu.devicePath(), dir.file("ttyPN532"));
        writeReaderIni(dir.file("ttyPN532"));
    }

    void writeReaderIni(const std::string& com1) {
        test::WriteFile(dir.file("reader.ini"), "[reader]\nbackend=pn532\n[pn532]\ncom1=" + com1 + "\n");
        readerSettings = reader::LoadReaderSettings(dir.file("reader.ini"));
        ASSERT_EQ(readerSettings.backend, reader::ReaderSettings::Backend::Pn532);
    }

    // A batch of V000000001 on, sector 1 block 0, started through the batch start.
    void start() {
        reader = std::make_unique<reader::Pn532Reader>(readerSettings);
        station = std::make_unique<test::IssuingStation>(*reader);
        ASSERT_TRUE(station->Start()) << station->window.Label2 << " " << reader->lastProblem();
    }

    void tick() { station->Tick(); }

    std::shared_ptr<MifareClassic1K> place(std::vector<std::uint8_t> uid = kUid) {
        auto card = std::make_shared<MifareClassic1K>(std::move(uid));
        emu.placeCard(card);
        return card;
    }

    std::size_t exchanges() const {
        const auto all = emu.commandsByCode();
        const auto it = all.find(kInDataExchange);
        return it == all.end() ? 0 : it->second;
    }

    test::TempDir dir;
    Pn532Emulator emu;
    reader::ReaderSettings readerSettings;
    std::unique_ptr<reader::Pn532Reader> reader;
    std::unique_ptr<test::IssuingStation> station;
};

// The frames a tick costs on the line: one look without a card, the five card exchanges of a
// blank card (authenticate and write, for the trailer and for the number, and the number read
// back), none while it stays.
TEST_F(Pn532IssuingTest, FramesPerTick) {
    start();
    emu.resetCounts();
    tick();
    EXPECT_EQ(station->window.Label2, msg::NoCard);
    const std::size_t idleFrames = emu.commandFrames();
    EXPECT_EQ(idleFrames, 1U);  // one look for a card, nothing else

    auto card = place();
    emu.resetCounts();
    tick();
    const std::size_t issueFrames = emu.commandFrames();
    const std::size_t issueBytes = emu.bytesFromHost() + emu.bytesToHost();
    EXPECT_EQ(exchanges(), 7U);  // sector 0's trailer (authentication, read), the trailer, the number, its read-back
    EXPECT_EQ(station->window.Label2, msg::NumberWritten);
    EXPECT_EQ(Hex(card->rawBlock(4)), cards::TextToHex("V000000001000000"));

    emu.resetCounts();
    tick();
    tick();
    EXPECT_EQ(station->window.Label2, msg::AlreadyIssued);
    const std::size_t stayFrames = emu.commandFrames() / 2;
    EXPECT_EQ(exchanges(), 0U);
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

// 停止 while the card works on the number block's authentication (the trailer is written, the
// number reserved): the backend asks the write gate after the authentication, right before the
// write goes out, so the card gets no number and its rows say the batch stopped before it.
TEST_F(Pn532IssuingTest, StopDuringTheAuthenticationWritesNothing) {
    start();
    auto card = place();
    emu.resetCounts();
    emu.holdAuthentication(4);
    station->control.Timer1Timer();  // the tick runs on the issuing thread
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!emu.answerHeld() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_TRUE(emu.answerHeld()) << station->window.Label2;
    station->control.Button5Click();
    emu.releaseAnswer();
    station->Settle();
    ASSERT_TRUE(station->control.WaitIdle());

    EXPECT_EQ(station->window.Label2, msg::BatchStopped);
    EXPECT_EQ(exchanges(), 5U) << "sector 0's authentication and read, the trailer's authentication and write, "
                                  "the number's authentication: nothing after";
    EXPECT_EQ(Hex(card->rawBlock(4)), std::string(32, '0'));
    EXPECT_EQ(Hex(card->rawBlock(7)), std::string(kKeyA) + "78778869" + kKeyB) << "the trailer, before the stop";
    std::vector<journal::Outcome> rows;
    std::vector<std::string> notes;
    for (const auto& row : journal::OpenSqliteRecord(station->file(config::kJournalFileName))->Rows("1A2B3C4D", 10)) {
        rows.insert(rows.begin(), row.outcome);
        notes.insert(notes.begin(), row.note);
    }
    EXPECT_EQ(rows, (std::vector<journal::Outcome>{journal::Outcome::Reserved, journal::Outcome::WriteRefused}));
    EXPECT_EQ(notes.back(), msg::StoppedBeforeWriteNote);
}

// The program's own path: reader.ini → reader factory → batch start → issuing tick.
TEST_F(Pn532IssuingTest, BatchStartOpensTheMappedPortOrSaysItCannot) {
    struct Case {
        const char* name;
        bool deviceThere;
        bool heldElsewhere;
        std::string why;  // the info box's line below the two addresses
    };
    const Case cases[] = {
        {"device on the mapped path", true, false, ""},
        {"no device at the mapped path", false, false, msg::Fill(msg::SerialDeviceMissing, {dir.file("ttyUSB9")})},
        {"device held by another program", true, true, msg::Fill(msg::SerialPortHeld, {dir.file("ttyPN532")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeReaderIni(c.deviceThere ? dir.file("ttyPN532") : dir.file("ttyUSB9"));
        std::unique_ptr<reader::Reader> made = reader::MakeReader(readerSettings);
        ASSERT_NE(dynamic_cast<reader::Pn532Reader*>(made.get()), nullptr);
        test::IssuingStation station(*made);  // com1, V000000001 on, sector 1 block 0
        const PlainWindowValues& w = station.window;
        const int holder = c.heldElsewhere ? open(dir.file("ttyPN532").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        if (c.heldElsewhere) {
            ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        emu.resetCounts();

        const bool started = station.Start();
        if (holder >= 0) close(holder);
        if (!c.deviceThere || c.heldElsewhere) {
            EXPECT_FALSE(started);
            EXPECT_EQ(w.Label2, msg::PortOpenFailed);
            EXPECT_EQ(w.Memo1, (std::vector<std::string>{msg::Fill(msg::UpdateAddressLine, {msg::UpdateAddress}),
                                                         msg::Fill(msg::ShopAddressLine, {msg::ShopAddress}),
                                                         c.why}));
            EXPECT_FALSE(w.Timer1Active);
            EXPECT_EQ(emu.commandFrames(), 0U);
            continue;
        }
        ASSERT_TRUE(started);
        EXPECT_EQ(w.Label2, msg::PortOpened);
        auto card = place();
        station.Tick();
        EXPECT_EQ(w.Label2, msg::NumberWritten);
        EXPECT_EQ(Hex(card->rawBlock(4)), cards::TextToHex("V000000001000000"));
        EXPECT_EQ(Hex(card->rawBlock(7)), std::string(kKeyA) + "78778869" + kKeyB);
        station.Stop();
        EXPECT_EQ(w.Label2, msg::BatchStopped);
        // Stopped means closed: another program may have the port now.
        reader::Pn532Reader other(readerSettings);
        EXPECT_EQ(other.rf_link_com(0), reader::Status::Ok) << other.lastProblem();
        emu.takeCard();
    }
}

// A card system that lays the number as a little-endian binary in 3 bytes at offset 9: the
// emulated card gets the layout's bytes, the read-back takes them, and the card check reads the
// number out of them with the settings' prefix.
TEST_F(Pn532IssuingTest, EncodingBinaryLittleEndianWrittenReadBackAndChecked) {
    reader = std::make_unique<reader::Pn532Reader>(readerSettings);
    test::StationFolder folder{.number = "V0070000", .length = 8, .skip4 = false};
    folder.cardSystem = std::string(test::kTestCardSystemFile) + "[number]\nencoding=binary\nwidth=3\noffset=9\nbyte_order=little\n";
    station = std::make_unique<test::IssuingStation>(*reader, folder);
    ASSERT_TRUE(station->Start()) << station->window.Label2 << " " << reader->lastProblem();
    auto card = place();
    emu.resetCounts();
    tick();
    EXPECT_EQ(station->window.Label2, msg::NumberWritten);
    EXPECT_EQ(exchanges(), 7U) << "sector 0 looked at, then the trailer, the number and its read-back, as for the text form";
    // 70000 = 0x011170, least significant byte first.
    EXPECT_EQ(Hex(card->rawBlock(4)), std::string(18, '0') + "701101" + std::string(8, '0'));
    EXPECT_EQ(Hex(card->rawBlock(7)), std::string(kKeyA) + "78778869" + kKeyB);
    EXPECT_EQ(station->SavedNumber(), "V0070001");
    station->Stop();

    CardCheckParameters check{.port = 0, .sector = 1, .block = 0, .keyA = kKeyA, .length = 8};
    check.cardSystem = cards::CardSystemFile(station->file(cards::kCardSystemFileName));
    check.prefix = "V";
    const CardReading reading = ReadCardForCheck(*reader, check);
    ASSERT_EQ(reading.result, CardReading::Result::Read) << reading.problem;
    EXPECT_EQ(reading.number, "V0070000");
}

// The PN532 backend comes from its module beside this program (the batch tests above make their
// reader through the factory); the module exports its entry point and keeps its own copy of the
// reader code to itself.
TEST(Pn532Module, ExportsItsEntryPointOnly) {
    EXPECT_NE(base::FindModuleEntry(base::kPn532ModuleFile, "numora_make_pn532_reader").address, nullptr);
    const char* internal = "_ZN6numora6reader11Pn532Reader11rf_link_comEi";  // Pn532Reader::rf_link_com(int)
    const base::ModuleEntry other = base::FindModuleEntry(base::kPn532ModuleFile, internal);
    EXPECT_EQ(other.address, nullptr);
    EXPECT_NE(other.problem.find(internal), std::string::npos) << other.problem;
}

// The secrets on the PN532 path: what the window would show of an aes-cmac batch, the backend's
// own diagnostics (its last problem, its port, whatever it or libnfc writes to standard error),
// through a card cut off during its number write and the serial device going away, hold neither
// the master key nor any key B.
class Pn532SecretsTest : public Pn532IssuingTest {};

TEST_F(Pn532SecretsTest, NoKeyInTheWindowValuesOrTheBackendsDiagnostics) {
    reader = std::make_unique<reader::Pn532Reader>(readerSettings);
    station = std::make_unique<test::IssuingStation>(*reader, test::StationFolder{.cardSystem = test::kTestAesCmacCardSystemFile});
    // Standard error, to a file for the batch's time.
    std::fflush(stderr);
    const int savedErr = ::dup(2);
    const std::string errFile = dir.file("stderr");
    const int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errFd, 0);
    ::dup2(errFd, 2);
    ::close(errFd);

    std::string shown;
    const auto keep = [&] {
        shown += station->window.Label2 + "\n" + reader->lastProblem().InChinese() + "\n" +
                 reader->portDescription().InChinese() + "\n";
        for (const auto& line : station->window.Memo1) shown += line + "\n";
    };
    const bool started = station->Start();
    keep();
    auto first = place({0x1A, 0x2B, 0x3C, 0x4D});
    tick();
    keep();
    emu.takeCard();
    tick();
    keep();
    auto second = place({0x4D, 0x3C, 0x2B, 0x1A});
    emu.cutWrite(Pn532Emulator::WriteCut::AfterCard, 4);
    tick();
    keep();
    emu.placeCard(second);
    tick();
    keep();
    emu.unplug();
    tick();
    keep();
    tick();
    keep();
    station->Stop();
    keep();

    std::fflush(stderr);
    ::dup2(savedErr, 2);
    ::close(savedErr);
    ASSERT_TRUE(started) << shown;
    shown += test::ReadFile(errFile);

    // The cards carry their keys B, so the search would see them.
    const auto needles = test::SecretNeedles(test::TestAesCmacSecret(), {"1A2B3C4D", "4D3C2B1A"});
    ASSERT_FALSE(test::FindNeedles("card", Hex(first->rawBlock(7)), needles).empty());
    ASSERT_FALSE(test::FindNeedles("card", Hex(second->rawBlock(7)), needles).empty());
    EXPECT_NE(shown.find(std::string(msg::NumberWritten)), std::string::npos) << shown;
    const auto found = test::FindNeedles("shown", shown, needles);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found) << "\n" << shown;
}

}  // namespace
}  // namespace numora::issuing
