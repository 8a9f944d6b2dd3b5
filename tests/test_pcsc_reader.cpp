// What is the PC/SC backend's own, through a real pcscd, the virtual reader and the virtual card:
// port positions and reader names, what it says when a reader cannot be used, a restarted pcscd,
// the serial order, the APDUs it sends, the connection it keeps. What every backend promises is
// checked in tests/test_reader_contract.cpp.
#include <gtest/gtest.h>
#include <winscard.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/Translation.h"
#include "issuing/Messages.h"
#include "reader/PcscReader.h"
#include "support/TestSupport.h"
#include "support/VirtualReaderTest.h"

using namespace numora;
using namespace numora::pcsctest;
using reader::PcscReader;

namespace {

constexpr const char* kTransport = "FFFFFFFFFFFF";
constexpr const char* kData = "000102030405060708090A0B0C0D0E0F";

std::string Serial(PcscReader& r, reader::Status* status = nullptr) {
    std::array<char, reader::kSerialBufferSize> buffer{};
    const auto rc = r.rf_rd_cardnum(buffer);
    if (status != nullptr) *status = rc;
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

using PcscReaderTest = VirtualReaderTest;

TEST_F(PcscReaderTest, PortPositionsMapToReaders) {
    const auto names = ListedReaders().value_or(std::vector<std::string>{});
    const auto found = std::find(names.begin(), names.end(), kVirtualReader);
    ASSERT_NE(found, names.end());
    const int position = static_cast<int>(found - names.begin());
    ASSERT_LT(names.size(), 8u);
    // Every listed reader, so that the operator can pick a name for reader.ini; the list joined
    // in the operator's language.
    ASSERT_GE(names.size(), 2u) << "the bed lists both slots of its configuration";
    std::string listed;
    std::string listedInEnglish;
    for (const auto& name : names) {
        listed += (listed.empty() ? "" : std::string(issuing::msg::ReaderListSeparator)) + name;
        listedInEnglish += (listedInEnglish.empty() ? "" : ", ") + name;
    }
    struct Case {
        const char* what;
        std::string mapped;  // com entry for the position, empty for none
        int port;
        base::Sentence problem;  // empty: it opens
    };
    const std::vector<Case> cases = {
        {"mapped by name", kVirtualReader, 0, {}},
        {"mapped to a reader that is not connected", "No Such Reader 00 00", 0,
         {issuing::msg::NamedReaderMissing, {base::Verbatim("1"), base::Verbatim("No Such Reader 00 00")}}},
        {"the N-th listed reader", "", position, {}},
        {"a position beyond the listed readers", "", 7,
         {issuing::msg::NoReaderAtPosition, {base::Verbatim("8"), base::Verbatim(listed)}}},
    };
    for (const auto& c : cases) {
        reader::ReaderSettings settings;
        settings.pcscReaders[static_cast<std::size_t>(c.port)] = c.mapped;
        PcscReader r(settings);
        const auto status = r.rf_link_com(c.port);
        EXPECT_EQ(r.lastProblem().InChinese(), c.problem.InChinese()) << c.what;
        if (c.port == 7) {
            EXPECT_EQ(base::InLanguage(r.lastProblem(), base::Language::English),
                      "pcscd has no reader at com8. Readers pcscd lists: " + listedInEnglish);
        }
        if (c.problem.empty()) {
            EXPECT_EQ(status, reader::Status::Ok) << c.what;
            EXPECT_EQ(r.readerName(), kVirtualReader) << c.what;
        } else {
            EXPECT_EQ(status, reader::Status::Failed) << c.what;
            EXPECT_EQ(r.rf_card(), reader::Status::PortClosed) << c.what;
        }
    }
}

TEST_F(PcscReaderTest, NoPortWithoutPcscd) {
    if (!Daemon().owned()) BED_UNAVAILABLE("pcscd was started outside the tests; it is not stopped here");
    Daemon().stop();
    PcscReader r(Settings());
    const auto status = r.rf_link_com(0);
    const base::Sentence problem = r.lastProblem();
    const std::string restarted = Daemon().start();
    ASSERT_TRUE(restarted.empty()) << restarted;
    EXPECT_EQ(status, reader::Status::Failed);
    EXPECT_EQ(problem, issuing::msg::PcscdNotRunning);
}

TEST_F(PcscReaderTest, OpenPortSurvivesARestartOfPcscd) {
    if (!Daemon().owned()) BED_UNAVAILABLE("pcscd was started outside the tests; it is not stopped here");
    ASSERT_NO_FATAL_FAILURE(place("1A2B3C4D"));
    PcscReader r(Settings());
    ASSERT_EQ(r.rf_link_com(0), reader::Status::Ok) << r.lastProblem();
    ASSERT_EQ(r.rf_card(), reader::Status::Ok) << r.lastProblem();

    Daemon().stop();
    EXPECT_EQ(r.rf_card(), reader::Status::NoCard);
    EXPECT_EQ(r.lastProblem(), issuing::msg::PcscdGone);
    reader::Status status = reader::Status::Ok;
    Serial(r, &status);
    EXPECT_EQ(status, reader::Status::NoCard);

    const std::string restarted = Daemon().start();
    ASSERT_TRUE(restarted.empty()) << restarted;
    EXPECT_EQ(r.rf_card(), reader::Status::NoCard);  // the card left with the old daemon's virtual reader
    EXPECT_EQ(r.lastProblem(), "");
    ASSERT_NO_FATAL_FAILURE(putBack());
    EXPECT_EQ(r.rf_card(), reader::Status::Ok) << r.lastProblem();
    EXPECT_EQ(Serial(r), "1A2B3C4D");
}

TEST_F(PcscReaderTest, SerialTextInUidOrReversedOrder) {
    ASSERT_NO_FATAL_FAILURE(place("1A2B3C4D"));
    struct Case {
        bool reversed;
        const char* serial;
    };
    for (const Case c : {Case{false, "1A2B3C4D"}, Case{true, "4D3C2B1A"}}) {
        PcscReader r(Settings(c.reversed));
        ASSERT_EQ(r.rf_link_com(0), reader::Status::Ok) << r.lastProblem();
        ASSERT_EQ(r.rf_card(), reader::Status::Ok) << r.lastProblem();
        reader::Status status = reader::Status::Failed;
        EXPECT_EQ(Serial(r, &status), c.serial);
        EXPECT_EQ(status, reader::Status::Ok);
    }
}

TEST_F(PcscReaderTest, KeyInTheSlotIsNotLoadedAgain) {
    ASSERT_NO_FATAL_FAILURE(place("1A2B3C4D"));
    PcscReader r(Settings());
    ASSERT_EQ(r.rf_link_com(0), reader::Status::Ok) << r.lastProblem();
    ASSERT_EQ(r.rf_card(), reader::Status::Ok) << r.lastProblem();
    ASSERT_NO_FATAL_FAILURE(clearLog());
    EXPECT_EQ(r.rf_load_key(test::KeyOf(kTransport)), reader::Status::Ok) << r.lastProblem();
    EXPECT_EQ(r.rf_wr_card(reader::KeyType::A, test::At(4), test::BlockOf(kData)), reader::Status::Ok) << r.lastProblem();
    EXPECT_EQ(r.rf_load_key(test::KeyOf("ffffffffffff")), reader::Status::Ok) << r.lastProblem();
    EXPECT_EQ(r.rf_wr_card(reader::KeyType::A, test::At(5), test::BlockOf(kData)), reader::Status::Ok) << r.lastProblem();
    EXPECT_EQ(apdus(), (std::vector<std::string>{
                           "FFCA000000",  // once per connection: only 4-byte serials are written
                           "FF82000006FFFFFFFFFFFF",
                           "FF860000050100046000",
                           "FFD6000410000102030405060708090A0B0C0D0E0F",
                           // same sector, same key: the card is still authenticated
                           "FFD6000510000102030405060708090A0B0C0D0E0F",
                       }));
    EXPECT_EQ(block(4), kData);
    EXPECT_EQ(block(5), kData);
}

TEST_F(PcscReaderTest, ConnectionIsKeptWhileTheCardStaysAndRenewedForTheNextCard) {
    ASSERT_NO_FATAL_FAILURE(place("1A2B3C4D"));
    PcscReader r(Settings());
    ASSERT_EQ(r.rf_link_com(0), reader::Status::Ok) << r.lastProblem();
    ASSERT_EQ(r.rf_card(), reader::Status::Ok) << r.lastProblem();
    const auto connections = r.connectCount();
    EXPECT_EQ(r.rf_card(), reader::Status::Ok);
    EXPECT_EQ(Serial(r), "1A2B3C4D");
    EXPECT_EQ(r.rf_card(), reader::Status::Ok);
    EXPECT_EQ(r.connectCount(), connections);
    EXPECT_EQ(r.apduCount(), 1u);  // the serial; looking for the card costs no command

    ASSERT_NO_FATAL_FAILURE(takeAway());
    EXPECT_EQ(r.rf_card(), reader::Status::NoCard);
    // Without a card, looking costs no command and makes no connection: one request to pcscd.
    const auto apdusBefore = r.apduCount();
    const auto connectionsBefore = r.connectCount();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.rf_card(), reader::Status::NoCard);
    EXPECT_EQ(r.apduCount(), apdusBefore);
    EXPECT_EQ(r.connectCount(), connectionsBefore);

    ASSERT_NO_FATAL_FAILURE(place("55667788"));
    EXPECT_EQ(r.rf_card(), reader::Status::Ok) << r.lastProblem();
    EXPECT_EQ(Serial(r), "55667788");
}

TEST_F(PcscReaderTest, BuzzerCommands) {
    ASSERT_NO_FATAL_FAILURE(place("1A2B3C4D"));
    PcscReader r(Settings());
    ASSERT_EQ(r.rf_link_com(0), reader::Status::Ok) << r.lastProblem();
    ASSERT_EQ(r.rf_card(), reader::Status::Ok) << r.lastProblem();
    EXPECT_EQ(r.rf_beep(1), reader::Status::Ok) << r.lastProblem();
    EXPECT_EQ(r.rf_beep(2), reader::Status::Ok) << r.lastProblem();
    EXPECT_EQ(apdus(), (std::vector<std::string>{"FF0040000401000101", "FF0040000402010201"}));
}

}  // namespace
