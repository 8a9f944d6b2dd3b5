// Returning a card (退卡) through pcscd, the virtual reader and the virtual card: a card issued
// in a batch, then wiped by numora-check-reader --return and by the batch control's return; the
// bytes and the APDUs the card saw, a card pulled in the middle of either write and laid again,
// a foreign card, 停止 during a return.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/CheckReaderProgram.h"
#include "cards/CardRules.h"
#include "issuing/CardReturn.h"
#include "issuing/Messages.h"
#include "journal/StationRecord.h"
#include "reader/PcscReader.h"
#include "support/IssuingFixture.h"
#include "support/TestSupport.h"
#include "support/VirtualReaderTest.h"

using namespace numora;
using namespace numora::issuing;
using namespace numora::pcsctest;
using numora::cards::TextToHex;
using numora::config::kJournalFileName;
using numora::journal::Outcome;
using Result = numora::issuing::CardReturn::Result;

namespace {

const std::string kTransport = "FFFFFFFFFFFFFF078069FFFFFFFFFFFF";
const std::string kEmpty(32, '0');

class PcscWipeTest : public VirtualReaderTest {
protected:
    PcscWipeTest() : reader(Settings()) {}

    // The card issued in a batch of its own, stopped as the operator does; its number.
    std::string issue(const std::string& uid) {
        place(uid);
        EXPECT_TRUE(station.Start()) << station.window.Label2;
        station.Tick();
        EXPECT_EQ(station.window.Label2, msg::NumberWritten);
        station.Stop();
        const std::optional<reader::Block16> held = reader::ParseBlock(block(4));
        return held ? cards::NumberInBlock(*held, 10).value_or("") : "";
    }

    CardReturn returnCard() {
        std::optional<CardReturn> done;
        EXPECT_TRUE(station.control.ReturnCard("", [&](const CardReturn& r) { done = r; }));
        station.Settle();
        return done.value_or(CardReturn{});
    }

    std::vector<journal::JournalEntry> returnedRows(const std::string& serial) {
        auto rows = journal::OpenSqliteRecord(station.file(kJournalFileName))->Rows(serial, 100);
        std::erase_if(rows, [](const journal::JournalEntry& e) { return e.outcome != Outcome::Returned; });
        return rows;
    }

    // The blocks the card was sent writes for (ACR122U: FF D6 00 block 10 data), in order.
    std::vector<std::string> writtenBlocks() {
        std::vector<std::string> blocks;
        for (const auto& apdu : apdus())
            if (apdu.rfind("FFD6", 0) == 0) blocks.push_back(apdu.substr(6, 2));
        return blocks;
    }

    reader::PcscReader reader;
    test::IssuingStation station{reader, test::StationFolder{.number = "V000000001"}};
};

// numora-check-reader --return: the number block first, then the trailer, never block 0; the
// transport trailer and an empty block after it, the "returned" row; a second return finds the
// card blank.
TEST_F(PcscWipeTest, WipeByCheckReaderLeavesTheTransportTrailerAndAnEmptyBlock) {
    const std::string number = issue("1A2B3C4D");
    ASSERT_EQ(number, "V000000001");
    const std::string readerIni = station.file("reader.ini");
    std::ofstream(readerIni) << "[pcsc]\ncom1=" << kVirtualReader << "\n[com1]\nprofile=acr122u\n";
    std::ostringstream out, err;
    const auto run = [&] {
        out.str("");
        return app::RunCheckReaderProgram({"--return", "--reader-ini", readerIni, "--settings", station.file("sysset.ini"),
                                           "--journal", station.file(kJournalFileName), "--card-system",
                                           station.file("cardsystem.ini")},
                                          out, err);
    };
    ASSERT_NO_FATAL_FAILURE(clearLog());
    EXPECT_EQ(run(), 0) << out.str() << err.str();
    EXPECT_EQ(out.str(), msg::Fill(msg::ReturnDone, {"1A2B3C4D", "V000000001"}) + "\n");
    EXPECT_EQ(block(7), kTransport);
    EXPECT_EQ(block(4), kEmpty);
    EXPECT_EQ(writtenBlocks(), (std::vector<std::string>{"04", "07"}));
    const auto rows = returnedRows("1A2B3C4D");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].number, "V000000001");

    ASSERT_NO_FATAL_FAILURE(clearLog());
    EXPECT_EQ(run(), 0) << out.str();
    EXPECT_EQ(out.str(), std::string(msg::ReturnBlank) + "\n");
    EXPECT_TRUE(writtenBlocks().empty());
    EXPECT_EQ(returnedRows("1A2B3C4D").size(), 1u);
    EXPECT_EQ(app::RunCheckReaderProgram({"--card", "--return"}, out, err), 2);
}

// The card leaves in the middle of the number block's write or the trailer's (before or after it
// stored the block); laid again, the return is finished, with one "returned" row.
TEST_F(PcscWipeTest, WipeOfACardPulledMidWipeIsFinishedWhenItIsLaidAgain) {
    const struct {
        const char* uid;
        const char* pull;
        Result second;
    } cases[] = {
        {"0A0B0C01", "FFD60004 after", Result::Finished},
        {"0A0B0C02", "FFD60004 before", Result::Returned},
        {"0A0B0C03", "FFD60007 before", Result::Finished},
        {"0A0B0C05", "FFD60007 after", Result::Blank},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pull);
        const std::string number = issue(c.uid);
        ASSERT_EQ(vcard.command(std::string("pull ") + c.pull), "ok");
        EXPECT_EQ(returnCard().result, Result::Interrupted) << station.window.Label2;
        ASSERT_TRUE(WaitForReader(kVirtualReader, false));
        ASSERT_NO_FATAL_FAILURE(putBack());
        EXPECT_EQ(returnCard().result, c.second) << station.window.Label2;
        EXPECT_EQ(block(7), kTransport);
        EXPECT_EQ(block(4), kEmpty);
        const auto rows = returnedRows(c.uid);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].number, number);
        ASSERT_NO_FATAL_FAILURE(takeAway());
    }
}

// A card another system keyed: its key B is not this card's. Nothing is written.
TEST_F(PcscWipeTest, WipeLeavesAForeignCardUntouched) {
    place("11223344");
    const std::string trailer = "A0A1A2A3A4A5788778690102030405FF";
    setBlock(7, trailer);
    setBlock(4, TextToHex("X000000007000000"));
    ASSERT_NO_FATAL_FAILURE(clearLog());
    EXPECT_EQ(returnCard().result, Result::Foreign);
    EXPECT_EQ(station.window.Label2, msg::ReturnForeign);
    EXPECT_TRUE(writtenBlocks().empty());
    EXPECT_EQ(block(7), trailer);
    EXPECT_EQ(block(4), TextToHex("X000000007000000"));
    EXPECT_TRUE(returnedRows("11223344").empty());
}

// 停止 while the card is slow to answer the first read: no write goes out to the card.
TEST_F(PcscWipeTest, WipeWritesNothingAfterStop) {
    issue("1A2B3C4D");
    const std::string issuedTrailer = block(7);
    const std::string issuedNumber = block(4);
    ASSERT_NO_FATAL_FAILURE(clearLog());
    ASSERT_EQ(vcard.command("hold FFB00004 1500"), "ok");
    std::optional<CardReturn> done;
    ASSERT_TRUE(station.control.ReturnCard("", [&](const CardReturn& r) { done = r; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    station.control.Button5Click();
    station.Settle();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->result, Result::Stopped);
    EXPECT_TRUE(writtenBlocks().empty());
    EXPECT_EQ(block(7), issuedTrailer);
    EXPECT_EQ(block(4), issuedNumber);
    EXPECT_EQ(returnCard().result, Result::Returned);
    EXPECT_EQ(block(7), kTransport);
}

// A card with a 7-byte serial issued under aes-cmac: pcscd's serial command answers its 7 bytes,
// the return opens the sector with that serial's key B and leaves the transport trailer and an
// empty block; the row names the 14-digit serial.
TEST_F(PcscWipeTest, WipeOfASevenByteCardIssuedWithAesCmac) {
    test::IssuingStation aes{reader, test::StationFolder{.number = "V000000001", .cardSystem = test::kTestAesCmacCardSystemFile}};
    ASSERT_NO_FATAL_FAILURE(place("04A1B2C3D4E5F6"));
    ASSERT_TRUE(aes.Start()) << aes.window.Label2;
    aes.Tick();
    ASSERT_EQ(aes.window.Label2, msg::NumberWritten);
    aes.Stop();
    ASSERT_EQ(block(4), TextToHex("V000000001000000"));
    ASSERT_NE(block(7), kTransport);

    ASSERT_NO_FATAL_FAILURE(clearLog());
    std::optional<CardReturn> done;
    ASSERT_TRUE(aes.control.ReturnCard("", [&](const CardReturn& r) { done = r; }));
    aes.Settle();
    ASSERT_TRUE(done);
    ASSERT_EQ(done->result, Result::Returned) << aes.window.Label2;
    EXPECT_EQ(done->serial, "04A1B2C3D4E5F6");
    EXPECT_EQ(block(7), kTransport);
    EXPECT_EQ(block(4), kEmpty);
    EXPECT_EQ(writtenBlocks(), (std::vector<std::string>{"04", "07"}));
    auto rows = journal::OpenSqliteRecord(aes.file(kJournalFileName))->Rows("04A1B2C3D4E5F6", 100);
    std::erase_if(rows, [](const journal::JournalEntry& e) { return e.outcome != Outcome::Returned; });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].number, "V000000001");
}

}  // namespace
