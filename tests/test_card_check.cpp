// The card check (读卡 on the 发卡记录 tab, numora-check-reader --card) on the simulated reader,
// with cards issued in batches started through the batch start into a real SQLite journal; the station's record as
// the tab reads it.

#include <gtest/gtest.h>

#include "cards/CardRules.h"
#include "issuing/CardCheck.h"
#include "issuing/IssuingSession.h"
#include "issuing/Messages.h"
#include "issuing/PlainWindowValues.h"
#include "journal/SqliteJournal.h"
#include "journal/StationRecord.h"
#include "reader/SimulatedReader.h"
#include "support/IssuingFixture.h"
#include "support/TestSupport.h"

using namespace numora;
using namespace numora::issuing;
using numora::cards::CardNumberBlock;
using numora::cards::NumberInBlock;
using numora::config::kJournalFileName;
using numora::journal::OpenSqliteRecord;
using test::SentenceOf;

namespace {

constexpr const char* kKeyA = "A0A1A2A3A4A5";

class CardCheckTest : public ::testing::Test {
public:
    CardCheckTest() {
        check.port = 0;
        check.sector = 1;
        check.block = 0;
        check.keyA = kKeyA;
        check.length = 10;
    }

    // Issues the card in a batch of its own (V000000001 on, sector 1 block 0), started and
    // stopped as the operator does; the port is closed again afterwards.
    std::shared_ptr<reader::MifareClassic1K> issue(std::uint32_t serial) {
        auto card = reader::MakeBlankCard(serial);
        EXPECT_TRUE(station.Start()) << station.window.Label2;
        reader.placeCard(card);
        station.Tick();
        EXPECT_EQ(station.window.Label2, msg::NumberWritten);
        reader.takeCard();
        station.Tick();
        station.Stop();
        return card;
    }

    std::vector<base::Sentence> lines(const CardReading& reading) {
        auto all = CardReadingLines(reading);
        const auto record = CardRecordLines(reading, OpenSqliteRecord(journalPath)->Facts(reading.serial, reading.number.value_or("")));
        all.insert(all.end(), record.begin(), record.end());
        return all;
    }

    // The calls that could change a card: none may go out.
    int writes() const {
        int n = 0;
        for (const auto& c : reader.calls()) n += c.op == "rf_wr_card";
        return n;
    }

    reader::SimulatedReader reader;
    test::IssuingStation station{reader};
    std::string journalPath = station.file(kJournalFileName);
    CardCheckParameters check;
};

TEST_F(CardCheckTest, AnOwnCardShowsItsNumberAndTheRecordAgrees) {
    const auto card = issue(0x1A2B3C4D);
    const auto before = test::Hex(card->rawBlock(4)) + test::Hex(card->rawBlock(7));
    reader.placeCard(card);
    reader.clearCalls();
    const CardReading reading = ReadCardForCheck(reader, check);
    EXPECT_EQ(reading.result, CardReading::Result::Read);
    EXPECT_EQ(reading.number, "V000000001");
    EXPECT_FALSE(reading.transportKey);
    const std::string day = OpenSqliteRecord(journalPath)->Rows("", 1).front().at.substr(0, 10);
    EXPECT_EQ(lines(reading),
              (std::vector<base::Sentence>{SentenceOf(msg::CheckCardSerial, {"1A2B3C4D"}),
                                           SentenceOf(msg::CheckCardNumber, {"V000000001"}),
                                           SentenceOf(msg::CheckRecordCard, {"V000000001", day}),
                                           SentenceOf(msg::CheckRecordNumber, {"V000000001", "1A2B3C4D", day})}));
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(test::Hex(card->rawBlock(4)) + test::Hex(card->rawBlock(7)), before);
    EXPECT_FALSE(reader.portOpen()) << "the port is closed again";
}

// A card whose block holds a number the record gives another card (an old copy, a card written
// elsewhere) is called out.
TEST_F(CardCheckTest, ACardWithANumberTheRecordGivesAnotherCardIsCalledOut) {
    issue(0x1A2B3C4D);
    const auto second = issue(0x0A0B0C0D);
    second->setRawBlock(4, *CardNumberBlock("V000000001"));
    reader.placeCard(second);
    const auto shown = lines(ReadCardForCheck(reader, check));
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[1], SentenceOf(msg::CheckCardNumber, {"V000000001"}));
    ASSERT_EQ(shown[2].pattern(), msg::CheckRecordCard) << shown[2];
    EXPECT_EQ(shown[2].values().at(0), base::Verbatim("V000000002"));
    ASSERT_EQ(shown[3].pattern(), msg::CheckRecordNumber) << shown[3];
    EXPECT_EQ(shown[3].values().at(0), base::Verbatim("V000000001"));
    EXPECT_EQ(shown[3].values().at(1), base::Verbatim("1A2B3C4D"));
    EXPECT_EQ(shown[4], msg::CheckRecordMismatch);
}

TEST_F(CardCheckTest, ABlankCardAForeignCardAndNoCard) {
    reader.placeCard(reader::MakeBlankCard(0x11223344));
    CardReading blank = ReadCardForCheck(reader, check);
    EXPECT_EQ(blank.result, CardReading::Result::Read);
    EXPECT_TRUE(blank.transportKey);
    EXPECT_EQ(lines(blank), (std::vector<base::Sentence>{SentenceOf(msg::CheckCardSerial, {"11223344"}),
                                                         msg::CheckCardBlank, msg::CheckRecordCardNone}));

    auto foreign = reader::MakeBlankCard(0x55667788);
    test::SetTrailer(*foreign, 1, "111111111111", "78778869", "222222222222");
    reader.placeCard(foreign);
    const CardReading refused = ReadCardForCheck(reader, check);
    EXPECT_EQ(refused.result, CardReading::Result::KeyRefused);
    EXPECT_EQ(lines(refused), (std::vector<base::Sentence>{SentenceOf(msg::CheckCardSerial, {"55667788"}),
                                                           msg::CheckCardKeyRefused, msg::CheckRecordCardNone}));

    // Other data in the block: shown as it is, not taken for a number.
    auto other = reader::MakeBlankCard(0x99AABBCC);
    other->setRawBlock(4, *reader::ParseBlock("000102030405060708090A0B0C0D0E0F"));
    reader.placeCard(other);
    EXPECT_EQ(CardReadingLines(ReadCardForCheck(reader, check)).at(1),
              SentenceOf(msg::CheckCardOtherData, {"000102030405060708090A0B0C0D0E0F"}));

    reader.takeCard();
    EXPECT_EQ(CardReadingLines(ReadCardForCheck(reader, check)), std::vector<base::Sentence>{msg::CheckCardNoCard});
    reader.setPortFails(true);
    const CardReading noPort = ReadCardForCheck(reader, check);
    EXPECT_EQ(noPort.result, CardReading::Result::PortFailed);
    EXPECT_EQ(CardReadingLines(noPort).front(), msg::PortOpenFailed);
    EXPECT_EQ(writes(), 0);
}

TEST(CardCheckRules, NumberInBlockReadsBackWhatCardNumberBlockLaid) {
    const auto block = [](const std::string& number) { return *CardNumberBlock(number); };
    EXPECT_EQ(NumberInBlock(block("V000000001"), 10), "V000000001");
    EXPECT_EQ(NumberInBlock(block("AB12.5"), 6), "AB12.5");
    EXPECT_EQ(NumberInBlock(block("0000000000000012"), 16), "0000000000000012");
    EXPECT_EQ(NumberInBlock(block("V000000001"), 12), "V00000000100") << "the length decides";
    EXPECT_EQ(NumberInBlock(block("V000000001"), 8), std::nullopt) << "a 1 past the length";
    EXPECT_EQ(NumberInBlock(reader::Block16{}, 10), std::nullopt) << "a blank block";
    EXPECT_EQ(NumberInBlock(block("V000000001"), 0), std::nullopt);
    EXPECT_EQ(NumberInBlock(block("V000000001"), 17), std::nullopt);
    EXPECT_EQ(NumberInBlock(block("V00000-000000000"), 16), std::nullopt) << "a hyphen";
}

}  // namespace
