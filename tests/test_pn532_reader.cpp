// What is the PN532 backend's own, through the real libnfc driver against the emulated PN532 on a
// pty: the port mapping, the ports it must refuse and what it says about each, the frames it
// sends (the card selected again after a failed authentication), a device that stops answering.
// What every backend promises is checked in tests/test_reader_contract.cpp.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "issuing/Messages.h"
#include "pn532emu/Pn532Emulator.h"
#include "reader/Pn532Reader.h"
#include "support/ChildProcess.h"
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
        EXPECT_EQ(reader->rf_link_com(kCom3), Status::Ok) << reader->lastProblem();
        return *reader;
    }

    std::string serialOf(Pn532Reader& r) {
        std::array<char, kSerialBufferSize> buffer{};
        const Status status = r.rf_rd_cardnum(buffer);
        return status == Status::Ok ? std::string(buffer.data())
                                    : "status " + std::to_string(static_cast<std::int32_t>(status));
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

    EXPECT_EQ(r.rf_unlink_com(), Status::Ok);
    EXPECT_FALSE(r.portOpen());
    EXPECT_EQ(r.rf_card(), Status::PortClosed);
    EXPECT_EQ(r.rf_unlink_com(), Status::Ok);  // harmless when closed

    // The lock and the exclusive mode went with the close: another reader can open the port.
    Pn532Reader other(settings);
    EXPECT_EQ(other.rf_link_com(kCom3), Status::Ok) << other.lastProblem();
}

TEST_F(Pn532ReaderTest, RefusesPortsItCannotUseWithoutHanging) {
    namespace msg = issuing::msg;
    // The sentence of a device that cannot be used, with its path or port.
    const auto about = [](std::string_view pattern, const std::string& device) {
        return base::Sentence(pattern, {base::Verbatim(device)});
    };
    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>(Pn532ReaderTest&)> arrange;  // returns what must stay alive
        base::Sentence problem;  // what the operator reads below the addresses
        bool reachesDevice = false;  // whether bytes may be sent to the emulator
    };
    const Case cases[] = {
        {"no device at the mapped path",
         [](Pn532ReaderTest& t) {
             t.settings.pn532Devices[kCom3] = t.dir.file("ttyUSB9");
             return nullptr;
         },
         about(msg::SerialDeviceMissing, dir.file("ttyUSB9"))},
        {"mapped path is not a serial device",
         [](Pn532ReaderTest& t) {
             test::WriteFile(t.dir.file("plain"), "x");
             t.settings.pn532Devices[kCom3] = t.dir.file("plain");
             return nullptr;
         },
         about(msg::NotASerialDevice, dir.file("plain"))},
        {"mapped path would change the connection string",
         [](Pn532ReaderTest& t) {
             t.settings.pn532Devices[kCom3] = t.link + ":9600";
             return nullptr;
         },
         about(msg::NoSerialDevice, "3")},
        {"locked by another program (flock)",
         [](Pn532ReaderTest& t) {
             auto h = std::make_shared<Holder>(t.link);
             EXPECT_EQ(flock(h->fd, LOCK_EX | LOCK_NB), 0);
             return h;
         },
         about(msg::SerialPortHeld, link)},
        {"held exclusively by another program (TIOCEXCL)",
         [](Pn532ReaderTest& t) {
             auto h = std::make_shared<Holder>(t.link);
             EXPECT_EQ(ioctl(h->fd, TIOCEXCL), 0);
             return h;
         },
         about(msg::SerialPortHeld, link)},
        {"open in another reader of this program",
         [](Pn532ReaderTest& t) {
             auto first = std::make_shared<Pn532Reader>(t.settings);
             EXPECT_EQ(first->rf_link_com(kCom3), Status::Ok);
             t.emu.resetCounts();
             return first;
         },
         about(msg::SerialPortHeld, link)},
        {"a device that does not answer",
         [](Pn532ReaderTest& t) {
             t.emu.setMute(true);
             return nullptr;
         },
         about(msg::NoPn532Answer, link), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings = ReaderSettings{};
        settings.pn532Devices[kCom3] = link;
        emu.setMute(false);
        std::shared_ptr<void> keep = c.arrange(*this);
        emu.resetCounts();
        Pn532Reader r(settings);
        EXPECT_EQ(r.rf_link_com(kCom3), Status::Failed);
        EXPECT_FALSE(r.portOpen());
        EXPECT_EQ(r.lastProblem(), c.problem);
        EXPECT_EQ(r.rf_card(), Status::PortClosed);
        if (!c.reachesDevice) {
            EXPECT_EQ(emu.commandFrames(), 0U) << "bytes sent to a port it must not use";
        }
    }
}

TEST_F(Pn532ReaderTest, SerialOrderIsAReaderSetting) {
    settings.reversedSerial = true;
    Pn532Reader& r = linked();
    emu.placeCard(Card({0x11, 0x22, 0x33, 0xA4}));
    ASSERT_EQ(r.rf_card(), Status::Ok);
    EXPECT_EQ(serialOf(r), "A4332211");
}

TEST_F(Pn532ReaderTest, WritesABlankCardWithKeyAAndAnIssuedCardWithKeyB) {
    Pn532Reader& r = linked();
    auto card = Card({0x1A, 0x2B, 0x3C, 0x4D});
    emu.placeCard(card);
    ASSERT_EQ(r.rf_card(), Status::Ok);

    // Blank card: the transport key as key A rewrites the trailer; key B writes the number.
    ASSERT_EQ(r.rf_load_key(test::KeyOf(kTransportKey)), Status::Ok);
    ASSERT_EQ(r.rf_wr_card(KeyType::A, test::At(7), test::BlockOf(kIssuedTrailer)), Status::Ok) << r.lastProblem();
    ASSERT_EQ(r.rf_load_key(test::KeyOf(kKeyB)), Status::Ok);
    ASSERT_EQ(r.rf_wr_card(KeyType::B, test::At(5), test::BlockOf(kNumberBlock)), Status::Ok) << r.lastProblem();
    EXPECT_EQ(Hex(card->rawBlock(7)), kIssuedTrailer);
    EXPECT_EQ(Hex(card->rawBlock(5)), kNumberBlock);

    // The card again, as for a second issue: the transport key now fails (and halts the card),
    // so the key B attempt works only if the card was selected again in between.
    ASSERT_EQ(r.rf_card(), Status::Ok);
    ASSERT_EQ(r.rf_load_key(test::KeyOf(kTransportKey)), Status::Ok);
    EXPECT_NE(r.rf_wr_card(KeyType::A, test::At(7), test::BlockOf(kIssuedTrailer)), Status::Ok);
    const std::size_t selects = count(kInListPassiveTarget);
    ASSERT_EQ(r.rf_load_key(test::KeyOf(kKeyB)), Status::Ok);
    EXPECT_EQ(r.rf_wr_card(KeyType::B, test::At(7), test::BlockOf(kIssuedTrailer)), Status::Ok) << r.lastProblem();
    EXPECT_EQ(count(kInListPassiveTarget), selects + 1);
    const char* other = "56303030303030303032303030303030";
    EXPECT_EQ(r.rf_wr_card(KeyType::B, test::At(5), test::BlockOf(other)), Status::Ok) << r.lastProblem();
    EXPECT_EQ(Hex(card->rawBlock(5)), other);
    EXPECT_TRUE(emu.unknownCommands().empty());
}

TEST_F(Pn532ReaderTest, AReaderThatStopsAnsweringFailsEveryCallWithoutHanging) {
    for (const bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "unplugged" : "mute");
        Pn532Emulator device;
        settings.pn532Devices[kCom3] = device.devicePath();
        Pn532Reader r(settings);
        ASSERT_EQ(r.rf_link_com(kCom3), Status::Ok) << r.lastProblem();
        auto card = Card({0x1A, 0x2B, 0x3C, 0x4D});
        device.placeCard(card);
        ASSERT_EQ(r.rf_card(), Status::Ok);
        ASSERT_EQ(r.rf_load_key(test::KeyOf(kTransportKey)), Status::Ok);
        const std::string blank = Hex(card->rawBlock(7));

        if (unplug) {
            device.unplug();
        } else {
            device.setMute(true);
        }
        EXPECT_EQ(r.rf_wr_card(KeyType::A, test::At(7), test::BlockOf(kIssuedTrailer)), Status::NoCard);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(r.rf_card(), Status::NoCard);
            EXPECT_EQ(r.lastProblem(),
                      base::Sentence(issuing::msg::SerialDeviceGone, {base::Verbatim(device.devicePath())}));
        }
        EXPECT_EQ(Hex(card->rawBlock(7)), blank);
        EXPECT_EQ(r.rf_unlink_com(), Status::Ok);
        EXPECT_FALSE(r.portOpen());
    }
}

// A device the operator's account may not open: the hint names the group that may.
TEST(Pn532Reader, PermissionDeniedHintsAtTheDialoutGroup) {
    test::TempDir dir;
    const std::string device = dir.file("ttyUSB0");
    test::WriteFile(device, "");
    ASSERT_EQ(chmod(device.c_str(), 0), 0);
    ReaderSettings settings;
    settings.pn532Devices[0] = device;
    test::ChildOptions o;
    o.pipeStdout = true;
    o.function = [&] {
        // Root may open anything: the operator's account is an ordinary one.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
        Pn532Reader r(settings);
        const bool refused = r.rf_link_com(0) == Status::Failed;
        const std::string problem = r.lastProblem().InChinese();
        if (write(1, problem.data(), problem.size()) < 0) return 3;
        return refused ? 0 : 1;
    };
    test::ChildProcess child(std::move(o));
    const std::string problem = child.readAll();
    ASSERT_EQ(child.wait(), 0) << problem;
    EXPECT_EQ(problem, issuing::msg::Fill(issuing::msg::SerialPermissionDenied, {device}));
}

TEST_F(Pn532ReaderTest, BeepSoundsNothingAndSaysSo) {
    Pn532Reader& r = linked();
    emu.resetCounts();
    EXPECT_EQ(r.rf_beep(1), Status::Failed);
    EXPECT_EQ(r.rf_beep(2), Status::Failed);
    EXPECT_EQ(emu.commandFrames(), 0U);
}

}  // namespace
}  // namespace numora::reader
