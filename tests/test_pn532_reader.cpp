// The PN532 reader through the real libnfc driver, against the emulated PN532 on a pty: the port
// mapping and the ports it must refuse, the card in the field, writes with key A and key B
// (with the card selected again after a failed authentication), and every failure reported as one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "pn532emu/Pn532Emulator.h"
#include "reader/Pn532Reader.h"
#include "support/TestSupport.h"

namespace numora::reader {
namespace {

using test::Hex;
using test::Pn532Emulator;

constexpr std::int32_t kCom3 = 2;
constexpr std::uint8_t kInListPassiveTarget = 0x4A;
constexpr std::uint8_t kInDataExchange = 0x40;
constexpr const char* kTransportKey = "FFFFFFFFFFFF";
constexpr const char* kKeyA = "A0A1A2A3A4A5";
constexpr const char* kKeyB = "B0B1B2B3B4B5";
// Key A A0A1A2A3A4A5, access bytes 78 77 88 69 (data: write with key B; trailer: key B only).
constexpr const char* kIssuedTrailer = "A0A1A2A3A4A578778869B0B1B2B3B4B5";
constexpr const char* kNumberBlock = "56303030303030303031303030303030";

std::shared_ptr<MifareClassic1K> Card(std::vector<std::uint8_t> uid) {
    return std::make_shared<MifareClassic1K>(std::move(uid));
}

// An open descriptor on a device, closed on destruction: another program holding the port.
struct Holder {
    explicit Holder(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~Holder() {
        if (fd >= 0) {
            ioctl(fd, TIOCNXCL);
            close(fd);
        }
    }
    int fd;
};

class Pn532ReaderTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { test::IsolateLibnfc(); }

    Pn532ReaderTest() {
        // com3 is mapped to a symlink to the emulator's pty, as an operator maps it to a
        // stable /dev/serial/by-id name.
        std::filesystem::create_symlink(emu.devicePath(), link);
        settings.pn532Devices[kCom3] = link;
    }

    Pn532Reader& linked() {
        reader = std::make_unique<Pn532Reader>(settings);
        EXPECT_EQ(reader->rf_link_com(kCom3), kStatusOk) << reader->lastError();
        return *reader;
    }

    std::string serialOf(Pn532Reader& r) {
        std::array<char, kSerialBufferSize> buffer{};
        const std::int32_t status = r.rf_rd_cardnum(buffer);
        return status == kStatusOk ? std::string(buffer.data()) : "status " + std::to_string(status);
    }

    std::size_t count(std::uint8_t command) {
        const auto all = emu.commandsByCode();
        const auto it = all.find(command);
        return it == all.end() ? 0 : it->second;
    }

    test::TempDir dir;
    std::string link = dir.file("ttyPN532");
    Pn532Emulator emu;
    ReaderSettings settings;
    std::unique_ptr<Pn532Reader> reader;
};

TEST_F(Pn532ReaderTest, OpensTheMappedDeviceAndReleasesItOnClose) {
    Pn532Reader& r = linked();
    EXPECT_TRUE(r.portOpen());
    // libnfc woke the chip, checked the line (Diagnose echo) and read the firmware version.
    EXPECT_GE(count(0x14), 1U);
    EXPECT_GE(count(0x00), 1U);
    EXPECT_GE(count(0x02), 1U);
    EXPECT_TRUE(emu.unknownCommands().empty());

    EXPECT_EQ(r.rf_unlink_com(), kStatusOk);
    EXPECT_FALSE(r.portOpen());
    EXPECT_EQ(r.rf_card(), kStatusPortClosed);
    EXPECT_EQ(r.rf_unlink_com(), kStatusOk);  // harmless when closed

    // The lock and the exclusive mode went with the close: another reader can open the port.
    Pn532Reader other(settings);
    EXPECT_EQ(other.rf_link_com(kCom3), kStatusOk) << other.lastError();
}

TEST_F(Pn532ReaderTest, RefusesPortsItCannotUseWithoutHanging) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>(Pn532ReaderTest&)> arrange;  // returns what must stay alive
        std::int32_t port = kCom3;
        bool reachesDevice = false;  // whether bytes may be sent to the emulator
    };
    const Case cases[] = {
        {"position below com1", [](auto&) { return nullptr; }, -1},
        {"position above com8", [](auto&) { return nullptr; }, 8},
        {"no device at the mapped path",
         [](Pn532ReaderTest& t) {
             t.settings.pn532Devices[kCom3] = t.dir.file("ttyUSB9");
             return nullptr;
         }},
        {"mapped path is not a serial device",
         [](Pn532ReaderTest& t) {
             test::WriteFile(t.dir.file("plain"), "x");
             t.settings.pn532Devices[kCom3] = t.dir.file("plain");
             return nullptr;
         }},
        {"mapped path would change the connection string",
         [](Pn532ReaderTest& t) {
             t.settings.pn532Devices[kCom3] = t.link + ":9600";
             return nullptr;
         }},
        {"locked by another program (flock)",
         [](Pn532ReaderTest& t) {
             auto h = std::make_shared<Holder>(t.link);
             EXPECT_EQ(flock(h->fd, LOCK_EX | LOCK_NB), 0);
             return h;
         }},
        {"held exclusively by another program (TIOCEXCL)",
         [](Pn532ReaderTest& t) {
             auto h = std::make_shared<Holder>(t.link);
             EXPECT_EQ(ioctl(h->fd, TIOCEXCL), 0);
             return h;
         }},
        {"open in another reader of this program",
         [](Pn532ReaderTest& t) {
             auto first = std::make_shared<Pn532Reader>(t.settings);
             EXPECT_EQ(first->rf_link_com(kCom3), kStatusOk);
             t.emu.resetCounts();
             return first;
         }},
        {"a device that does not answer",
         [](Pn532ReaderTest& t) {
             t.emu.setMute(true);
             return nullptr;
         },
         kCom3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings = ReaderSettings{};
        settings.pn532Devices[kCom3] = link;
        emu.setMute(false);
        std::shared_ptr<void> keep = c.arrange(*this);
        emu.resetCounts();
        Pn532Reader r(settings);
        EXPECT_NE(r.rf_link_com(c.port), kStatusOk);
        EXPECT_FALSE(r.portOpen());
        EXPECT_FALSE(r.lastError().empty());
        EXPECT_EQ(r.rf_card(), kStatusPortClosed);
        if (!c.reachesDevice) {
            EXPECT_EQ(emu.commandFrames(), 0U) << "bytes sent to a port it must not use";
        }
    }
}

TEST_F(Pn532ReaderTest, FollowsTheCardInTheField) {
    Pn532Reader& r = linked();
    EXPECT_NE(r.rf_card(), kStatusOk);
    EXPECT_EQ(serialOf(r), "status " + std::to_string(kStatusNoCard));

    emu.placeCard(Card({0x11, 0x22, 0x33, 0x44}));
    ASSERT_EQ(r.rf_card(), kStatusOk);
    EXPECT_EQ(serialOf(r), "11223344");
    for (int i = 0; i < 3; ++i) {  // the card stays: still there, still the same
        EXPECT_EQ(r.rf_card(), kStatusOk);
        EXPECT_EQ(serialOf(r), "11223344");
    }

    emu.takeCard();
    EXPECT_NE(r.rf_card(), kStatusOk);
    EXPECT_NE(r.rf_card(), kStatusOk);

    emu.placeCard(Card({0xA1, 0xB2, 0xC3, 0xD4}));
    ASSERT_EQ(r.rf_card(), kStatusOk);
    EXPECT_EQ(serialOf(r), "A1B2C3D4");

    emu.placeCard(Card({0x0F, 0x0E, 0x0D, 0x0C}));  // swapped between two calls
    ASSERT_EQ(r.rf_card(), kStatusOk);
    EXPECT_EQ(serialOf(r), "0F0E0D0C");
    EXPECT_TRUE(emu.unknownCommands().empty());
}

TEST_F(Pn532ReaderTest, SerialOrderIsAReaderSetting) {
    settings.reversedSerial = true;
    Pn532Reader& r = linked();
    emu.placeCard(Card({0x11, 0x22, 0x33, 0xA4}));
    ASSERT_EQ(r.rf_card(), kStatusOk);
    EXPECT_EQ(serialOf(r), "A4332211");
}

TEST_F(Pn532ReaderTest, RefusesCardsWhoseSerialIsNot4Bytes) {
    Pn532Reader& r = linked();
    auto card = Card({0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    emu.placeCard(card);
    ASSERT_EQ(r.rf_card(), kStatusOk);
    EXPECT_EQ(serialOf(r), "status " + std::to_string(kStatusUnsupportedCard));
    ASSERT_EQ(r.rf_load_key(0, kTransportKey), kStatusOk);
    EXPECT_EQ(r.rf_wr_card(18, kAuthKeyA, 7, 16, kIssuedTrailer), kStatusUnsupportedCard);
    EXPECT_EQ(count(kInDataExchange), 0U);
    EXPECT_EQ(Hex(card->rawBlock(7)), "FFFFFFFFFFFFFF078069FFFFFFFFFFFF");
}

TEST_F(Pn532ReaderTest, WritesABlankCardWithKeyAAndAnIssuedCardWithKeyB) {
    Pn532Reader& r = linked();
    auto card = Card({0x1A, 0x2B, 0x3C, 0x4D});
    emu.placeCard(card);
    ASSERT_EQ(r.rf_card(), kStatusOk);

    // Blank card: the transport key as key A rewrites the trailer; key B writes the number.
    ASSERT_EQ(r.rf_load_key(0, kTransportKey), kStatusOk);
    ASSERT_EQ(r.rf_wr_card(18, kAuthKeyA, 7, 16, kIssuedTrailer), kStatusOk) << r.lastError();
    ASSERT_EQ(r.rf_load_key(0, kKeyB), kStatusOk);
    ASSERT_EQ(r.rf_wr_card(18, kAuthKeyB, 5, 16, kNumberBlock), kStatusOk) << r.lastError();
    EXPECT_EQ(Hex(card->rawBlock(7)), kIssuedTrailer);
    EXPECT_EQ(Hex(card->rawBlock(5)), kNumberBlock);

    // The card again, as for a second issue: the transport key now fails (and halts the card),
    // so the key B attempt works only if the card was selected again in between.
    ASSERT_EQ(r.rf_card(), kStatusOk);
    ASSERT_EQ(r.rf_load_key(0, kTransportKey), kStatusOk);
    EXPECT_NE(r.rf_wr_card(18, kAuthKeyA, 7, 16, kIssuedTrailer), kStatusOk);
    const std::size_t selects = count(kInListPassiveTarget);
    ASSERT_EQ(r.rf_load_key(0, kKeyB), kStatusOk);
    EXPECT_EQ(r.rf_wr_card(18, kAuthKeyB, 7, 16, kIssuedTrailer), kStatusOk) << r.lastError();
    EXPECT_EQ(count(kInListPassiveTarget), selects + 1);
    const char* other = "56303030303030303032303030303030";
    EXPECT_EQ(r.rf_wr_card(18, kAuthKeyB, 5, 16, other), kStatusOk) << r.lastError();
    EXPECT_EQ(Hex(card->rawBlock(5)), other);
    EXPECT_TRUE(emu.unknownCommands().empty());
}

TEST_F(Pn532ReaderTest, EveryFailedWriteIsReportedAsAFailure) {
    struct Case {
        const char* name;
        std::function<void(Pn532ReaderTest&)> arrange;  // after the card was selected
        const char* key;
        std::int32_t mode;
        int block;
        bool cardKeepsBlock;  // false: the card stored the block although the answer was lost
    };
    const Case cases[] = {
        {"neither key fits", [](auto&) {}, "C0C1C2C3C4C5", kAuthKeyB, 5, true},
        {"access bits forbid the write with key A", [](auto&) {}, kKeyA, kAuthKeyA, 5, true},
        {"card taken away before the write", [](Pn532ReaderTest& t) { t.emu.takeCard(); }, kKeyB, kAuthKeyB, 5, true},
        {"card swapped before the write",
         [](Pn532ReaderTest& t) { t.emu.placeCard(Card({0x1A, 0x2B, 0x3C, 0x4D})); }, kKeyB, kAuthKeyB, 5, true},
        {"card leaves while the block is sent",
         [](Pn532ReaderTest& t) { t.emu.cutWrite(Pn532Emulator::WriteCut::BeforeCard); }, kKeyB, kAuthKeyB, 5, true},
        {"card leaves before it could answer",
         [](Pn532ReaderTest& t) { t.emu.cutWrite(Pn532Emulator::WriteCut::AfterCard); }, kKeyB, kAuthKeyB, 5, false},
    };
    Pn532Reader& r = linked();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = Card({0x01, 0x02, 0x03, 0x04});
        test::SetTrailer(*card, 1, "A0A1A2A3A4A5", "78778869", "B0B1B2B3B4B5");
        emu.placeCard(card);
        ASSERT_EQ(r.rf_card(), kStatusOk);
        c.arrange(*this);
        ASSERT_EQ(r.rf_load_key(0, c.key), kStatusOk);
        // Refused before the block went out: certainly not written. The block went out, no
        // answer came back: the outcome is unknown, whatever the card did.
        const bool sent = std::string(c.name).rfind("card leaves", 0) == 0;
        EXPECT_EQ(r.rf_wr_card(18, c.mode, c.block, 16, kNumberBlock) == kStatusOutcomeUnknown, sent);
        EXPECT_FALSE(r.lastError().empty());
        EXPECT_EQ(Hex(card->rawBlock(c.block)) == kNumberBlock, !c.cardKeepsBlock);
        EXPECT_EQ(Hex(card->rawBlock(7)), kIssuedTrailer);
    }
    EXPECT_TRUE(emu.unknownCommands().empty());
}

TEST_F(Pn532ReaderTest, RefusesBadArgumentsWithoutSendingAnything) {
    Pn532Reader& r = linked();
    auto card = Card({0x1A, 0x2B, 0x3C, 0x4D});
    emu.placeCard(card);
    ASSERT_EQ(r.rf_card(), kStatusOk);
    const std::string blank = Hex(card->rawBlock(7));

    struct KeyCase {
        std::int32_t mode;
        const char* key;
    };
    // A refused key also unloads the key loaded before it: the write after it is refused too.
    const KeyCase keys[] = {{0, "FFFFFFFFFFF"}, {0, "FFFFFFFFFFFFF"}, {0, "FFFFFFFFFFFG"}, {0, " FFFFFFFFFFF"},
                            {0, ""},           {0, nullptr},        {1, kTransportKey}};
    for (const KeyCase& k : keys) {
        SCOPED_TRACE(k.key == nullptr ? "null key" : k.key);
        ASSERT_EQ(r.rf_load_key(0, kTransportKey), kStatusOk);
        emu.resetCounts();
        EXPECT_NE(r.rf_load_key(k.mode, k.key), kStatusOk);
        EXPECT_NE(r.rf_wr_card(18, kAuthKeyA, 7, 16, kIssuedTrailer), kStatusOk);
        EXPECT_EQ(emu.commandFrames(), 0U);
    }

    struct WriteCase {
        std::int32_t first, mode, block, count;
        const char* hex;
    };
    const WriteCase writes[] = {
        {17, kAuthKeyA, 7, 16, kIssuedTrailer},
        {18, 1, 7, 16, kIssuedTrailer},
        {18, 64, 7, 16, kIssuedTrailer},
        {18, kAuthKeyA, 0, 16, kIssuedTrailer},  // the manufacturer block
        {18, kAuthKeyA, -1, 16, kIssuedTrailer},
        {18, kAuthKeyA, 64, 16, kIssuedTrailer},
        {18, kAuthKeyA, 7, 15, kIssuedTrailer},
        {18, kAuthKeyA, 7, 17, kIssuedTrailer},
        {18, kAuthKeyA, 7, 0, ""},
        {18, kAuthKeyA, 7, 16, "A0A1A2A3A4A578778869B0B1B2B3B4B"},
        {18, kAuthKeyA, 7, 16, "A0A1A2A3A4A578778869B0B1B2B3B4B5F"},
        {18, kAuthKeyA, 7, 16, "A0A1A2A3A4A578778869B0B1B2B3B4BG"},
        {18, kAuthKeyA, 7, 16, nullptr},
    };
    ASSERT_EQ(r.rf_load_key(0, kTransportKey), kStatusOk);
    emu.resetCounts();
    for (const WriteCase& w : writes) {
        SCOPED_TRACE(testing::Message() << w.first << " " << w.mode << " " << w.block << " " << w.count << " "
                                        << (w.hex ? w.hex : "null"));
        EXPECT_NE(r.rf_wr_card(w.first, w.mode, w.block, w.count, w.hex), kStatusOk);
    }
    EXPECT_EQ(emu.commandFrames(), 0U);
    EXPECT_EQ(Hex(card->rawBlock(7)), blank);
    EXPECT_EQ(Hex(card->rawBlock(0)).substr(0, 8), "1A2B3C4D");
}

TEST_F(Pn532ReaderTest, AReaderThatStopsAnsweringFailsEveryCallWithoutHanging) {
    for (const bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "unplugged" : "mute");
        Pn532Emulator device;
        settings.pn532Devices[kCom3] = device.devicePath();
        Pn532Reader r(settings);
        ASSERT_EQ(r.rf_link_com(kCom3), kStatusOk) << r.lastError();
        auto card = Card({0x1A, 0x2B, 0x3C, 0x4D});
        device.placeCard(card);
        ASSERT_EQ(r.rf_card(), kStatusOk);
        ASSERT_EQ(r.rf_load_key(0, kTransportKey), kStatusOk);
        const std::string blank = Hex(card->rawBlock(7));

        if (unplug) {
            device.unplug();
        } else {
            device.setMute(true);
        }
        EXPECT_NE(r.rf_wr_card(18, kAuthKeyA, 7, 16, kIssuedTrailer), kStatusOk);
        EXPECT_NE(r.rf_card(), kStatusOk);
        EXPECT_NE(r.rf_card(), kStatusOk);
        EXPECT_EQ(Hex(card->rawBlock(7)), blank);
        EXPECT_EQ(r.rf_unlink_com(), kStatusOk);
        EXPECT_FALSE(r.portOpen());
    }
}

TEST_F(Pn532ReaderTest, BeepSoundsNothingAndSaysSo) {
    Pn532Reader& r = linked();
    emu.resetCounts();
    EXPECT_NE(r.rf_beep(1), kStatusOk);
    EXPECT_NE(r.rf_beep(2), kStatusOk);
    EXPECT_EQ(emu.commandFrames(), 0U);
}

}  // namespace
}  // namespace numora::reader
