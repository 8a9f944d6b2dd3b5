// The PC/SC backend's operations through a real pcscd, the virtual reader and the virtual card.
#include <gtest/gtest.h>
#include <winscard.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pcsc/VirtualReaderTest.h"
#include "reader/PcscReader.h"

using namespace numora;
using namespace numora::pcsctest;
using reader::PcscReader;

namespace {

constexpr const char* kTransport = "FFFFFFFFFFFF";
constexpr const char* kData = "000102030405060708090A0B0C0D0E0F";

std::vector<std::string> ListedReaders() {
    SCARDCONTEXT context = 0;
    std::vector<std::string> names;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return names;
    DWORD length = 0;
    if (SCardListReaders(context, nullptr, nullptr, &length) == SCARD_S_SUCCESS) {
        std::vector<char> buffer(length + 1, '\0');
        if (SCardListReaders(context, nullptr, buffer.data(), &length) == SCARD_S_SUCCESS) {
            for (const char* p = buffer.data(); *p != '\0'; p += std::strlen(p) + 1) names.emplace_back(p);
        }
    }
    SCardReleaseContext(context);
    return names;
}

std::string Serial(PcscReader& r, std::int32_t* status = nullptr) {
    std::array<char, reader::kSerialBufferSize> buffer{};
    const auto rc = r.rf_rd_cardnum(buffer);
    if (status != nullptr) *status = rc;
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

using PcscReaderTest = VirtualReaderTest;

TEST_F(PcscReaderTest, PortPositionsMapToReaders) {
    const auto names = ListedReaders();
    const auto listed = std::find(names.begin(), names.end(), kVirtualReader);
    ASSERT_NE(listed, names.end());
    const int position = static_cast<int>(listed - names.begin());

    struct Case {
        const char* what;
        std::string mapped;  // com entry for the position, empty for none
        int port;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"mapped by name", kVirtualReader, 0, true},
        {"mapped to a reader that is not connected", "No Such Reader 00 00", 0, false},
        {"the N-th listed reader", "", position, true},
        {"a position beyond the listed readers", "", static_cast<int>(names.size()), false},
        {"position 8 (there is no com9)", "", 8, false},
        {"negative position", "", -1, false},
    };
    for (const auto& c : cases) {
        if (c.port >= reader::kPortCount && c.opens) continue;
        reader::ReaderSettings settings;
        if (c.port >= 0 && c.port < reader::kPortCount) settings.pcscReaders[static_cast<std::size_t>(c.port)] = c.mapped;
        PcscReader r(settings);
        const auto status = r.rf_link_com(c.port);
        if (c.opens) {
            EXPECT_EQ(status, 0) << c.what << ": " << r.lastProblem();
            EXPECT_EQ(r.readerName(), kVirtualReader) << c.what;
        } else {
            EXPECT_NE(status, 0) << c.what;
            EXPECT_NE(r.rf_card(), 0) << c.what << ": nothing may work without an open port";
        }
    }
}

TEST_F(PcscReaderTest, NoPortWithoutPcscd) {
    if (!Daemon().owned()) GTEST_SKIP() << "pcscd was started outside the tests; it is not stopped here";
    Daemon().stop();
    PcscReader r(Settings());
    const auto status = r.rf_link_com(0);
    const std::string problem = r.lastProblem();
    const std::string restarted = Daemon().start();
    ASSERT_TRUE(restarted.empty()) << restarted;
    EXPECT_NE(status, 0);
    EXPECT_NE(problem.find("0x8010001D"), std::string::npos) << problem;  // SCARD_E_NO_SERVICE
}

TEST_F(PcscReaderTest, OpenPortSurvivesARestartOfPcscd) {
    if (!Daemon().owned()) GTEST_SKIP() << "pcscd was started outside the tests; it is not stopped here";
    ASSERT_NO_FATAL_FAILURE(place("1A2B3C4D"));
    PcscReader r(Settings());
    ASSERT_EQ(r.rf_link_com(0), 0) << r.lastProblem();
    ASSERT_EQ(r.rf_card(), 0) << r.lastProblem();

    Daemon().stop();
    EXPECT_NE(r.rf_card(), 0);
    std::int32_t status = 0;
    Serial(r, &status);
    EXPECT_NE(status, 0);

    const std::string restarted = Daemon().start();
    ASSERT_TRUE(restarted.empty()) << restarted;
    EXPECT_NE(r.rf_card(), 0);  // the card left with the old daemon's virtual reader
    ASSERT_NO_FATAL_FAILURE(putBack());
    EXPECT_EQ(r.rf_card(), 0) << r.lastProblem();
    EXPECT_EQ(Serial(r), "1A2B3C4D");
}

TEST_F(PcscReaderTest, ClosedPortRefusesEveryCardOperation) {
    ASSERT_NO_FATAL_FAILURE(place("1A2B3C4D"));
    PcscReader r(Settings());
    EXPECT_EQ(r.rf_unlink_com(), 0);  // harmless with nothing open
    for (int round = 0; round < 2; ++round) {
        EXPECT_NE(r.rf_card(), 0);
        std::int32_t status = 0;
        Serial(r, &status);
        EXPECT_NE(status, 0);
        EXPECT_NE(r.rf_load_key(0, kTransport), 0);
        EXPECT_NE(r.rf_wr_card(18, 0, 4, 16, kData), 0);
        EXPECT_NE(r.rf_beep(1), 0);
        // Opened and closed again: the same.
        ASSERT_EQ(r.rf_link_com(0), 0) << r.lastProblem();
        ASSERT_EQ(r.rf_card(), 0) << r.lastProblem();
        EXPECT_EQ(r.rf_unlink_com(), 0);
        EXPECT_EQ(r.rf_unlink_com(), 0);
    }
    EXPECT_EQ(apdus(), std::vector<std::string>{});
}

TEST_F(PcscReaderTest, SerialTextInUidOrReversedOrder) {
    ASSERT_NO_FATAL_FAILURE(place("1A2B3C4D"));
    struct Case {
        bool reversed;
        const char* serial;
    };
    for (const Case c : {Case{false, "1A2B3C4D"}, Case{true, "4D3C2B1A"}}) {
        PcscReader r(Settings(c.reversed));
        ASSERT_EQ(r.rf_link_com(0), 0) << r.lastProblem();
        ASSERT_EQ(r.rf_card(), 0) << r.lastProblem();
        std::int32_t status = -1;
        EXPECT_EQ(Serial(r, &status), c.serial);
        EXPECT_EQ(status, 0);
    }
}

TEST_F(PcscReaderTest, SevenByteUidIsUnsupportedAndUntouched) {
    ASSERT_NO_FATAL_FAILURE(place("04A1B2C3D4E5F6"));
    PcscReader r(Settings());
    ASSERT_EQ(r.rf_link_com(0), 0) << r.lastProblem();
    ASSERT_EQ(r.rf_card(), 0) << r.lastProblem();
    std::array<char, reader::kSerialBufferSize> buffer{};
    EXPECT_EQ(r.rf_rd_cardnum(buffer), reader::kStatusUnsupportedCard);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(buffer.size(), '\0'));
}

TEST_F(PcscReaderTest, RefusedArgumentsSendNothing) {
    ASSERT_NO_FATAL_FAILURE(place("1A2B3C4D"));
    PcscReader r(Settings());
    ASSERT_EQ(r.rf_link_com(0), 0) << r.lastProblem();
    ASSERT_EQ(r.rf_card(), 0) << r.lastProblem();
    ASSERT_EQ(r.rf_load_key(0, kTransport), 0) << r.lastProblem();
    ASSERT_NO_FATAL_FAILURE(clearLog());

    struct Case {
        const char* what;
        std::function<std::int32_t()> call;
    };
    const std::vector<Case> cases = {
        {"key of 11 digits", [&] { return r.rf_load_key(0, "FFFFFFFFFFF"); }},
        {"key of 13 digits", [&] { return r.rf_load_key(0, "FFFFFFFFFFFFF"); }},
        {"key with a non-hexadecimal digit", [&] { return r.rf_load_key(0, "FFFFFFFFFFFG"); }},
        {"empty key", [&] { return r.rf_load_key(0, ""); }},
        {"no key text", [&] { return r.rf_load_key(0, nullptr); }},
        {"key mode other than 0", [&] { return r.rf_load_key(1, "A0A1A2A3A4A5"); }},
        {"first argument other than 18", [&] { return r.rf_wr_card(17, 0, 4, 16, kData); }},
        {"authentication mode 1", [&] { return r.rf_wr_card(18, 1, 4, 16, kData); }},
        {"block 64", [&] { return r.rf_wr_card(18, 0, 64, 16, kData); }},
        {"block -1", [&] { return r.rf_wr_card(18, 0, -1, 16, kData); }},
        {"count 15", [&] { return r.rf_wr_card(18, 0, 4, 15, "000102030405060708090A0B0C0D0E"); }},
        {"count 16 with 30 digits", [&] { return r.rf_wr_card(18, 0, 4, 16, "000102030405060708090A0B0C0D0E"); }},
        {"33 digits", [&] { return r.rf_wr_card(18, 0, 4, 16, "000102030405060708090A0B0C0D0E0F0"); }},
        {"34 digits", [&] { return r.rf_wr_card(18, 0, 4, 16, "000102030405060708090A0B0C0D0E0F00"); }},
        {"non-hexadecimal digit", [&] { return r.rf_wr_card(18, 0, 4, 16, "000102030405060708090A0B0C0D0E0X"); }},
        {"no block text", [&] { return r.rf_wr_card(18, 0, 4, 16, nullptr); }},
        {"beep 3", [&] { return r.rf_beep(3); }},
    };
    for (const auto& c : cases) EXPECT_NE(c.call(), 0) << c.what;
    EXPECT_EQ(apdus(), std::vector<std::string>{});
    EXPECT_EQ(block(4), "00000000000000000000000000000000");
}

TEST_F(PcscReaderTest, KeyInTheSlotIsNotLoadedAgain) {
    ASSERT_NO_FATAL_FAILURE(place("1A2B3C4D"));
    PcscReader r(Settings());
    ASSERT_EQ(r.rf_link_com(0), 0) << r.lastProblem();
    ASSERT_EQ(r.rf_card(), 0) << r.lastProblem();
    ASSERT_NO_FATAL_FAILURE(clearLog());
    EXPECT_EQ(r.rf_load_key(0, kTransport), 0) << r.lastProblem();
    EXPECT_EQ(r.rf_wr_card(18, 0, 4, 16, kData), 0) << r.lastProblem();
    EXPECT_EQ(r.rf_load_key(0, "ffffffffffff"), 0) << r.lastProblem();
    EXPECT_EQ(r.rf_wr_card(18, 0, 5, 16, kData), 0) << r.lastProblem();
    EXPECT_EQ(apdus(), (std::vector<std::string>{
                           "FF82000006FFFFFFFFFFFF",
                           "FF860000050100046000",
                           "FFD6000410000102030405060708090A0B0C0D0E0F",
                           "FF860000050100056000",
                           "FFD6000510000102030405060708090A0B0C0D0E0F",
                       }));
    EXPECT_EQ(block(4), kData);
    EXPECT_EQ(block(5), kData);
}

TEST_F(PcscReaderTest, RefusalsAreFailuresAndTheCardWorksAgainWithoutLiftingIt) {
    ASSERT_NO_FATAL_FAILURE(place("1A2B3C4D"));
    PcscReader r(Settings());
    ASSERT_EQ(r.rf_link_com(0), 0) << r.lastProblem();
    ASSERT_EQ(r.rf_card(), 0) << r.lastProblem();

    // A wrong key: the card refuses (63 00) and halts.
    ASSERT_EQ(r.rf_load_key(0, "A0A1A2A3A4A5"), 0) << r.lastProblem();
    EXPECT_NE(r.rf_wr_card(18, 0, 4, 16, kData), 0);
    // Key B of a transport trailer is readable, so the card refuses it even when it is right.
    ASSERT_EQ(r.rf_load_key(0, kTransport), 0) << r.lastProblem();
    EXPECT_NE(r.rf_wr_card(18, 128, 4, 16, kData), 0);
    // The manufacturer block: authentication passes, the write is refused.
    EXPECT_NE(r.rf_wr_card(18, 0, 0, 16, kData), 0);
    // Still the same card on the reader, reset and selected again: the right key writes.
    EXPECT_EQ(r.rf_card(), 0);
    EXPECT_EQ(r.rf_wr_card(18, 0, 4, 16, kData), 0) << r.lastProblem();
    EXPECT_EQ(block(4), kData);
}

TEST_F(PcscReaderTest, ConnectionIsKeptWhileTheCardStaysAndRenewedForTheNextCard) {
    ASSERT_NO_FATAL_FAILURE(place("1A2B3C4D"));
    PcscReader r(Settings());
    ASSERT_EQ(r.rf_link_com(0), 0) << r.lastProblem();
    ASSERT_EQ(r.rf_card(), 0) << r.lastProblem();
    const auto connections = r.connectCount();
    EXPECT_EQ(r.rf_card(), 0);
    EXPECT_EQ(Serial(r), "1A2B3C4D");
    EXPECT_EQ(r.rf_card(), 0);
    EXPECT_EQ(r.connectCount(), connections);
    EXPECT_EQ(r.apduCount(), 1u);  // the serial; looking for the card costs no command

    ASSERT_NO_FATAL_FAILURE(takeAway());
    EXPECT_NE(r.rf_card(), 0);
    std::int32_t status = 0;
    Serial(r, &status);
    EXPECT_NE(status, 0);

    ASSERT_NO_FATAL_FAILURE(place("55667788"));
    EXPECT_EQ(r.rf_card(), 0) << r.lastProblem();
    EXPECT_EQ(Serial(r), "55667788");
}

TEST_F(PcscReaderTest, CardPulledDuringAWriteIsAFailure) {
    for (const char* when : {"before", "after"}) {
        ASSERT_NO_FATAL_FAILURE(place("1A2B3C4D"));
        PcscReader r(Settings());
        ASSERT_EQ(r.rf_link_com(0), 0) << r.lastProblem();
        ASSERT_EQ(r.rf_card(), 0) << r.lastProblem();
        ASSERT_EQ(r.rf_load_key(0, kTransport), 0) << r.lastProblem();
        ASSERT_EQ(vcard.command(std::string("pull FFD60004 ") + when), "ok");
        EXPECT_NE(r.rf_wr_card(18, 0, 4, 16, kData), 0) << when;
        EXPECT_NE(r.rf_beep(2), 0) << when << ": no card, no command";
        ASSERT_TRUE(WaitForReader(kVirtualReader, false));
        EXPECT_NE(r.rf_card(), 0) << when;
    }
}

TEST_F(PcscReaderTest, BuzzerCommands) {
    ASSERT_NO_FATAL_FAILURE(place("1A2B3C4D"));
    PcscReader r(Settings());
    ASSERT_EQ(r.rf_link_com(0), 0) << r.lastProblem();
    ASSERT_EQ(r.rf_card(), 0) << r.lastProblem();
    EXPECT_EQ(r.rf_beep(1), 0) << r.lastProblem();
    EXPECT_EQ(r.rf_beep(2), 0) << r.lastProblem();
    EXPECT_EQ(apdus(), (std::vector<std::string>{"FF0040000401000101", "FF0040000402010201"}));
}

}  // namespace
