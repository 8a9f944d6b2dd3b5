// Returning a card (退卡) on the simulated reader: cards issued in a batch started through the
// batch start, then wiped through BatchControl::ReturnCard into the station's real SQLite
// journal; cards pulled at every write of the wipe, foreign cards, 停止 during a return.

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>

#include "cards/CardMessages.h"
#include "cards/CardRules.h"
#include "issuing/CardReturn.h"
#include "issuing/Messages.h"
#include "journal/StationRecord.h"
#include "reader/SimulatedReader.h"
#include "support/BedPolicy.h"
#include "support/IssuingFixture.h"
#include "support/SoftHsmTestBed.h"
#include "support/TestSupport.h"

using namespace numora;
using namespace numora::issuing;
using numora::cards::kBlankNumberBlock;
using numora::cards::kTransportTrailer;
using numora::config::kJournalFileName;
using numora::journal::Outcome;
using numora::reader::SimulatedReader;
using Result = numora::issuing::CardReturn::Result;
using WriteFault = numora::reader::SimulatedReader::WriteFault;

namespace {

constexpr int kNumberBlock = 4;  // sector 1, block 0
constexpr int kTrailerBlock = 7;

class CardWipeTest : public ::testing::TestWithParam<const char*> {
protected:
    // Issues the card in a batch of its own and stops the batch, as the operator does.
    std::shared_ptr<reader::MifareClassic1K> issue(std::uint32_t serial) {
        auto card = reader::MakeBlankCard(serial);
        EXPECT_TRUE(station.Start()) << station.window.Label2;
        reader.placeCard(card);
        station.Tick();
        EXPECT_EQ(station.window.Label2, msg::NumberWritten);
        station.Stop();
        return card;
    }

    // 退卡 with the card on the reader, its report applied as the window's thread applies it.
    CardReturn returnCard() {
        std::optional<CardReturn> done;
        EXPECT_TRUE(station.control.ReturnCard("", [&](const CardReturn& r) { done = r; }));
        station.Settle();
        EXPECT_TRUE(done) << "no report came back";
        if (!done) return {};
        EXPECT_EQ(station.window.Label2Sentence, ReturnSentence(*done));
        return *done;
    }

    std::vector<journal::JournalEntry> returnedRows() {
        auto rows = journal::OpenSqliteRecord(station.file(kJournalFileName))->Rows("", 100);
        std::erase_if(rows, [](const journal::JournalEntry& e) { return e.outcome != Outcome::Returned; });
        return rows;
    }

    bool wroteBlockZero() const {
        const auto calls = reader.calls();
        return std::any_of(calls.begin(), calls.end(), [](const SimulatedReader::Call& c) {
            return c.op == "rf_wr_card" && !c.args.empty() && c.args[0] == 0;
        });
    }

    static void expectTransportState(const reader::MifareClassic1K& card) {
        EXPECT_EQ(test::Hex(card.rawBlock(kTrailerBlock)), test::Hex(kTransportTrailer));
        EXPECT_EQ(test::Hex(card.rawBlock(kNumberBlock)), test::Hex(kBlankNumberBlock));
    }

    SimulatedReader reader;
    test::IssuingStation station{reader, test::StationFolder{.number = "V000000001", .cardSystem = GetParam()}};
};

// Both key schemes: the card's own derived key B opens the sector; the number is cleared, the
// transport trailer written and read back, one "returned" row with the number the card carried.
// Returned again, the blank card says so and nothing more is journaled.
TEST_P(CardWipeTest, WipeLeavesTheTransportTrailerAndAnEmptyBlockAndJournalsReturned) {
    const auto card = issue(0x1A2B3C4D);
    const CardReturn done = returnCard();
    ASSERT_EQ(done.result, Result::Returned) << station.window.Label2;
    EXPECT_EQ(done.number, "V000000001");
    expectTransportState(*card);
    EXPECT_FALSE(wroteBlockZero());
    const auto rows = returnedRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].serial, "1A2B3C4D");
    EXPECT_EQ(rows[0].number, "V000000001");
    EXPECT_EQ(rows[0].sector, 1);
    EXPECT_EQ(rows[0].block, 0);

    EXPECT_EQ(returnCard().result, Result::Blank);
    EXPECT_EQ(returnedRows().size(), 1u);
    // Blank again, the card is issued as a blank card, under a new number.
    ASSERT_TRUE(station.StartAgain()) << station.window.Label2;
    reader.takeCard();
    station.Tick();
    reader.placeCard(card);
    station.Tick();
    EXPECT_EQ(station.window.Label2, msg::NumberWritten);
    EXPECT_EQ(card->rawBlock(kNumberBlock), *cards::CardNumberBlock("V000000002"));
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, CardWipeTest,
                         ::testing::Values(test::kTestCardSystemFile, test::kTestAesCmacCardSystemFile));

class CardWipeMasksTest : public CardWipeTest {};
INSTANTIATE_TEST_SUITE_P(Masks, CardWipeMasksTest, ::testing::Values(test::kTestCardSystemFile));

// The card leaves (or the answer is lost) at each of the wipe's two writes, before or after the
// card took the block; laid again, the return is finished: transport state, exactly one
// "returned" row with the number the card carried.
TEST_P(CardWipeMasksTest, WipeInterruptedAtEitherWriteIsFinishedAtTheCardsNextPresence) {
    const struct {
        WriteFault fault;
        int block;
        Result second;  // the second return's result
    } cases[] = {
        {WriteFault::PulledBeforeCard, kNumberBlock, Result::Returned},
        {WriteFault::PulledAfterCard, kNumberBlock, Result::Finished},
        {WriteFault::LostAfterCard, kNumberBlock, Result::Finished},
        {WriteFault::PulledBeforeCard, kTrailerBlock, Result::Finished},
        {WriteFault::PulledAfterCard, kTrailerBlock, Result::Blank},
        {WriteFault::LostBeforeCard, kTrailerBlock, Result::Finished},
    };
    std::uint32_t serial = 0x0A0B0C00;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "fault " << static_cast<int>(c.fault) << " at block " << c.block);
        const auto card = issue(++serial);
        const std::optional<std::string> number = cards::NumberInBlock(card->rawBlock(kNumberBlock), 10);
        ASSERT_TRUE(number);
        const std::size_t before = returnedRows().size();
        reader.queueWriteFault(c.fault, c.block);
        EXPECT_EQ(returnCard().result, Result::Interrupted);
        reader.placeCard(card);
        const CardReturn second = returnCard();
        EXPECT_EQ(second.result, c.second) << station.window.Label2;
        expectTransportState(*card);
        const auto rows = returnedRows();
        ASSERT_EQ(rows.size(), before + 1);
        EXPECT_EQ(rows[0].serial, test::Hex(card->uid()));
        EXPECT_EQ(rows[0].number, *number);
        EXPECT_EQ(returnCard().result, Result::Blank);
        EXPECT_EQ(returnedRows().size(), before + 1);
    }
}

// A card this system did not key: another key B, or the transport key with data in the block
// (no state a wipe leaves). Refused untouched: no write, no row.
TEST_P(CardWipeMasksTest, WipeRefusesAForeignCardUntouched) {
    auto otherKeys = reader::MakeBlankCard(0x11223344);
    otherKeys->setRawBlock(kTrailerBlock, cards::SystemTrailer(test::KeyOf("A0A1A2A3A4A5"), test::KeyOf("0102030405FF")));
    otherKeys->setRawBlock(kNumberBlock, *cards::CardNumberBlock("X000000007"));
    auto transportWithData = reader::MakeBlankCard(0x55667788);
    transportWithData->setRawBlock(kNumberBlock, *cards::CardNumberBlock("X000000008"));
    for (const auto& card : {otherKeys, transportWithData}) {
        const reader::MifareClassic1K before = *card;
        reader.placeCard(card);
        EXPECT_EQ(returnCard().result, Result::Foreign);
        EXPECT_EQ(station.window.Label2, msg::ReturnForeign);
        for (int b = 0; b < reader::kBlocks; ++b) EXPECT_EQ(card->rawBlock(b), before.rawBlock(b)) << b;
    }
    const auto calls = reader.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.op == "rf_wr_card"; }), 0);
    EXPECT_TRUE(returnedRows().empty());
}

// 停止 while the return waits for the card: before the first write nothing is written; between
// the two writes the trailer is not written (the row of the cleared number is journaled), and
// the next return finishes the card.
TEST_P(CardWipeMasksTest, WipeWritesNothingAfterStop) {
    const auto card = issue(0x1A2B3C4D);
    const reader::MifareClassic1K issued = *card;
    for (const int held : {0, 1}) {
        SCOPED_TRACE(held == 0 ? "stopped at the first read" : "stopped at the read-back");
        std::optional<CardReturn> done;
        // The held read: the key B read of the number block, then the read-back after its write.
        if (held == 1) {
            reader.setBeforeCall([&](const std::string& op) {
                if (op == "rf_wr_card") {
                    reader.holdNextAnswer(std::chrono::seconds(20), "rf_rd_card");
                }
            });
        } else {
            reader.holdNextAnswer(std::chrono::seconds(20), "rf_rd_card");
        }
        ASSERT_TRUE(station.control.ReturnCard("", [&](const CardReturn& r) { done = r; }));
        ASSERT_TRUE(reader.waitUntilHolding(std::chrono::seconds(10)));
        station.control.Button5Click();
        reader.releaseHold();
        station.Settle();
        reader.setBeforeCall({});
        ASSERT_TRUE(done);
        EXPECT_EQ(done->result, Result::Stopped);
        EXPECT_EQ(station.window.Label2, msg::ReturnStopped);
        EXPECT_EQ(card->rawBlock(kTrailerBlock), issued.rawBlock(kTrailerBlock));
        EXPECT_EQ(card->rawBlock(kNumberBlock), held == 0 ? issued.rawBlock(kNumberBlock) : kBlankNumberBlock);
        EXPECT_EQ(returnedRows().size(), static_cast<std::size_t>(held));
    }
    EXPECT_EQ(returnCard().result, Result::Finished);
    expectTransportState(*card);
    EXPECT_EQ(returnedRows().size(), 1u);
}

// No return while a batch runs: the batch holds the reader.
TEST_P(CardWipeMasksTest, WipeIsRefusedWhileABatchRuns) {
    const auto card = issue(0x1A2B3C4D);
    ASSERT_TRUE(station.StartAgain());
    EXPECT_FALSE(station.control.ReturnCard());
    EXPECT_EQ(station.window.Label2, msg::ReturnBatchRunning);
    station.Stop();
    EXPECT_EQ(returnCard().result, Result::Returned);
}

// A station of its own for the card systems below: a card issued in a batch of its own, then
// returned, with the same helpers as above.
class CardWipeSystemTest : public ::testing::Test {
protected:
    void open(const std::string& cardSystem, const std::string& number = "V000000001") {
        station = std::make_unique<test::IssuingStation>(
            reader, test::StationFolder{.number = number, .cardSystem = cardSystem});
        station->control.FormCreate();
    }

    std::shared_ptr<reader::MifareClassic1K> issue(std::vector<std::uint8_t> uid) {
        auto card = std::make_shared<reader::MifareClassic1K>(std::move(uid));
        EXPECT_TRUE(station->Start()) << station->window.Label2;
        reader.placeCard(card);
        station->Tick();
        EXPECT_EQ(station->window.Label2, msg::NumberWritten);
        station->Stop();
        return card;
    }

    CardReturn returnCard() {
        std::optional<CardReturn> done;
        EXPECT_TRUE(station->control.ReturnCard("", [&](const CardReturn& r) { done = r; }));
        station->Settle();
        EXPECT_TRUE(done) << "no report came back";
        if (!done) return {};
        EXPECT_EQ(station->window.Label2Sentence, ReturnSentence(*done));
        return *done;
    }

    std::vector<journal::JournalEntry> returnedRows() {
        auto rows = journal::OpenSqliteRecord(station->file(kJournalFileName))->Rows("", 100);
        std::erase_if(rows, [](const journal::JournalEntry& e) { return e.outcome != Outcome::Returned; });
        return rows;
    }

    SimulatedReader reader;
    std::unique_ptr<test::IssuingStation> station;
};

// The number the row names is read in the card system's layout: a binary little-endian number
// (no prefix on the card) comes back as the settings' prefix and its digits, not as the block's
// bytes in a note.
TEST_F(CardWipeSystemTest, WipeOfABinaryEncodedCardJournalsItsNumber) {
    open(std::string(test::kTestCardSystemFile) + "[number]\nencoding=binary\nwidth=4\noffset=2\nbyte_order=little\n",
         "V000000258");
    const auto card = issue({0x1A, 0x2B, 0x3C, 0x4D});
    // 258 little-endian from byte 2.
    EXPECT_EQ(test::Hex(card->rawBlock(kNumberBlock)), "00000201000000000000000000000000");
    const CardReturn done = returnCard();
    ASSERT_EQ(done.result, Result::Returned) << station->window.Label2;
    EXPECT_EQ(done.number, "V000000258");
    EXPECT_EQ(test::Hex(card->rawBlock(kTrailerBlock)), test::Hex(kTransportTrailer));
    const auto rows = returnedRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].number, "V000000258");
    EXPECT_EQ(rows[0].note, "");
}

// A 7-byte card issued under aes-cmac is returned: its 14-digit serial's key B opens the sector,
// the row names the whole serial. Under the masks the return says why it cannot be.
TEST_F(CardWipeSystemTest, WipeOfASevenByteCard) {
    const std::vector<std::uint8_t> uid{0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    open(test::kTestAesCmacCardSystemFile);
    const auto card = issue(uid);
    ASSERT_TRUE(cards::NumberInBlock(card->rawBlock(kNumberBlock), 10));
    const CardReturn done = returnCard();
    ASSERT_EQ(done.result, Result::Returned) << station->window.Label2;
    EXPECT_EQ(done.serial, "04A1B2C3D4E5F6");
    EXPECT_EQ(test::Hex(card->rawBlock(kTrailerBlock)), test::Hex(kTransportTrailer));
    EXPECT_EQ(test::Hex(card->rawBlock(kNumberBlock)), test::Hex(kBlankNumberBlock));
    const auto rows = returnedRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].serial, "04A1B2C3D4E5F6");
    EXPECT_EQ(rows[0].number, "V000000001");

    open(test::kTestCardSystemFile);
    reader.placeCard(std::make_shared<reader::MifareClassic1K>(uid));
    EXPECT_EQ(returnCard().result, Result::SerialInvalid);
    EXPECT_EQ(station->window.Label2Sentence, base::Sentence(cards::msg::SevenByteSerialNeedsAesCmac));
}

// The journal refuses the "returned" row (a trigger here; a full disk or a read-only file in the
// field) after the number block was cleared: the number is written back, the card keeps its
// keys, the operator is told. Another run of the program, once the journal takes rows again,
// returns the card in full: its number in the row.
TEST_F(CardWipeSystemTest, WipeNotJournaledLeavesTheCardForALaterReturn) {
    open(test::kTestCardSystemFile);
    const auto card = issue({0x1A, 0x2B, 0x3C, 0x4D});
    const reader::MifareClassic1K issued = *card;
    {
        SQLite::Database db(station->file(kJournalFileName), SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER refuse_returned BEFORE INSERT ON issuance WHEN NEW.outcome = 'returned' "
                "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END");
    }
    const CardReturn refused = returnCard();
    ASSERT_EQ(refused.result, Result::NotJournaled) << station->window.Label2;
    EXPECT_EQ(station->window.Label2, msg::ReturnNotJournaled);
    EXPECT_FALSE(refused.problem.empty());
    EXPECT_FALSE(station->window.Memo1.empty()) << "the journal's words in the info box";
    for (int b = 0; b < reader::kBlocks; ++b) EXPECT_EQ(card->rawBlock(b), issued.rawBlock(b)) << b;
    EXPECT_FALSE(refused.inProgress) << "the number is on the card again: nothing to keep";
    EXPECT_TRUE(returnedRows().empty());
    {
        SQLite::Database db(station->file(kJournalFileName), SQLite::OPEN_READWRITE);
        db.exec("DROP TRIGGER refuse_returned");
    }
    // Another run of the program in the same folder: nothing of the first run's memory.
    const auto first = std::move(station);
    station = std::make_unique<test::IssuingStation>(reader, first->folder);
    station->control.FormCreate();
    const CardReturn done = returnCard();
    ASSERT_EQ(done.result, Result::Returned) << station->window.Label2;
    EXPECT_EQ(test::Hex(card->rawBlock(kTrailerBlock)), test::Hex(kTransportTrailer));
    const auto rows = returnedRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].number, "V000000001");
}

// Key B through the master key's token. A card issued under the file's master key is returned by a
// station whose card-system file names the token holding the same key: refused untouched without
// the PIN (and with a wrong one), returned with it; the token's session then serves the next batch
// and return without asking again. The PIN is never shown.
const std::array<std::uint8_t, 16> kTokenMaster = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

TEST_F(CardWipeSystemTest, WipeDerivesKeyBThroughTheToken) {
    const test::SoftHsmBed& bed = test::SoftHsmBed::WithKey(kTokenMaster);
    if (!bed.problem().empty()) BED_UNAVAILABLE(bed.problem());
    open("[keyb]\nscheme=aes-cmac\nmaster=" + base::HexText(kTokenMaster) + "\nsystem=Numora Test\n");
    const auto card = issue({0x1A, 0x2B, 0x3C, 0x4D});
    const reader::MifareClassic1K issued = *card;

    open("[keyb]\nscheme=aes-cmac\ntoken=" + bed.Uri() + "\nsystem=Numora Test\n", "V000000101");
    int asked = 0;
    station->control.OnTokenPinNeeded([&] { ++asked; });
    EXPECT_EQ(returnCard().result, Result::Refused);
    EXPECT_EQ(station->window.Label2Sentence, base::Sentence(cards::msg::TokenPinNeeded));
    station->control.GiveTokenPin(cards::TokenPin("wrong-pin"));
    EXPECT_EQ(returnCard().result, Result::Refused);
    EXPECT_EQ(station->window.Label2Sentence, base::Sentence(cards::msg::TokenWrongPin));
    EXPECT_EQ(asked, 0) << "the window's ask starts a batch";
    for (int b = 0; b < reader::kBlocks; ++b) EXPECT_EQ(card->rawBlock(b), issued.rawBlock(b)) << b;

    station->control.GiveTokenPin(cards::TokenPin(test::SoftHsmBed::kPin));
    const CardReturn done = returnCard();
    ASSERT_EQ(done.result, Result::Returned) << station->window.Label2;
    EXPECT_EQ(done.number, "V000000001");
    EXPECT_EQ(test::Hex(card->rawBlock(kTrailerBlock)), test::Hex(kTransportTrailer));
    EXPECT_EQ(returnedRows().size(), 1u);

    // The session the return opened serves the batch, whose card the next return wipes.
    ASSERT_TRUE(station->StartAgain()) << station->window.Label2;
    station->Tick();
    EXPECT_EQ(station->window.Label2, msg::NumberWritten);
    station->Stop();
    EXPECT_NE(test::Hex(card->rawBlock(kTrailerBlock)), test::Hex(kTransportTrailer));
    EXPECT_EQ(returnCard().result, Result::Returned) << station->window.Label2;
    EXPECT_EQ(test::Hex(card->rawBlock(kTrailerBlock)), test::Hex(kTransportTrailer));
    EXPECT_EQ(asked, 0);
    for (const std::string& line : station->window.Memo1) EXPECT_EQ(line.find(test::SoftHsmBed::kPin), std::string::npos);
    EXPECT_EQ(station->window.Label2.find(test::SoftHsmBed::kPin), std::string::npos);
}

}  // namespace
