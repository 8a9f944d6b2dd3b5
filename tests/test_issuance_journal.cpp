// The issuing tick with its journal: reserve before write, the duplicate guard, writes whose
// outcome is unknown, numbers set aside, and a journal that refuses a row; each batch started
// through the batch start.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "cards/CardRules.h"
#include "issuing/IssuingSession.h"
#include "issuing/Messages.h"
#include "issuing/PlainWindowValues.h"
#include "journal/JournalReport.h"
#include "journal/SqliteJournal.h"
#include "reader/SimulatedReader.h"
#include "support/IssuingFixture.h"
#include "support/JournalRows.h"
#include "support/TestSupport.h"

using namespace numora;
using namespace numora::issuing;
using numora::cards::NormaliseCardNumber;
using numora::cards::TextToHex;
using numora::config::kJournalFileName;
using numora::journal::JournalEntry;
using numora::journal::Outcome;
using numora::journal::SqliteJournal;
using reader::SimulatedReader;
using test::Hex;

namespace {

// The journal and the messages show a serial as eight hex digits with leading zeros kept:
// 0x0A0B0C0D appears as "0A0B0C0D".
constexpr std::uint32_t kFirst = 0x1A2B3C4D;
constexpr std::uint32_t kSecond = 0x0A0B0C0D;

// A station "desk-1" with its local journal, its batch started: V000000001 on, length 10, skip-4
// on, sector 1 block 0.
test::StationFolder desk() {
    test::StationFolder values;
    values.station = "desk-1";
    return values;
}

class IssuanceJournalTest : public ::testing::Test {
public:
    // A failed start ends the test before its body runs, with the window's message as the reason.
    void SetUp() override { ASSERT_TRUE(station.Start()) << window.Label2; }

    void tick() { station.Tick(); }
    std::shared_ptr<reader::MifareClassic1K> place(std::uint32_t serial) {
        auto card = reader::MakeBlankCard(serial);
        reader.placeCard(card);
        return card;
    }
    std::string kahao() { return station.SavedNumber(); }
    std::string numberOn(const reader::MifareClassic1K& card) const { return Hex(card.rawBlock(4)); }
    int writes() const {
        int n = 0;
        for (const auto& c : reader.calls()) n += c.op == "rf_wr_card";
        return n;
    }
    int numberWrites() const {
        int n = 0;
        for (const auto& c : reader.calls()) n += c.op == "rf_wr_card" && c.args.at(0) == 4;
        return n;
    }
    // "serial number outcome" of every row, oldest first.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        SQLite::Statement q(journal().database(), "SELECT serial || ' ' || number || ' ' || outcome FROM issuance ORDER BY id");
        while (q.executeStep()) out.push_back(q.getColumn(0).getString());
        return out;
    }
    // The station's journal, as another program opens it.
    SqliteJournal& journal() {
        if (!other) other = std::make_unique<SqliteJournal>(station.file(kJournalFileName));
        return *other;
    }

    // The order of these members matters: the station is built on the reader, and window and batch
    // are references into the station, so each must come after what it refers to.
    SimulatedReader reader;
    test::IssuingStation station{reader, desk()};
    PlainWindowValues& window = station.window;
    BatchValues& batch = station.control.batch();
    std::unique_ptr<SqliteJournal> other;
};

TEST_F(IssuanceJournalTest, EveryNumberWriteHasARowBeforeAndAfter) {
    auto card = place(kFirst);
    tick();
    ASSERT_EQ(window.Label2, msg::NumberWritten);
    reader.takeCard();
    tick();
    reader.placeCard(card);  // laid again: re-keyed through key B, next number
    tick();
    ASSERT_EQ(window.Label2, msg::Fill(msg::ReissueWritten, {"V000000001", "V000000002"}));
    EXPECT_EQ(numberOn(*card), TextToHex("V000000002000000"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"1A2B3C4D V000000001 reserved", "1A2B3C4D V000000001 issued",
                                                "1A2B3C4D V000000002 reserved", "1A2B3C4D V000000002 re-issued"}));
    SQLite::Statement q(journal().database(), "SELECT station, batch, sector, block FROM issuance WHERE id = 1");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), "desk-1");
    EXPECT_EQ(q.getColumn(1).getString(), batch.BatchId);
    EXPECT_EQ(q.getColumn(2).getInt(), 1);
    EXPECT_EQ(q.getColumn(3).getInt(), 0);
}

TEST_F(IssuanceJournalTest, ANumberAnotherCardHoldsStopsTheBatchBeforeTheCardIsTouched) {
    // An operator typed an old number, or an old sysset.ini came back.
    JournalEntry old{0, "2026-11-02T08:15:00.000Z", "desk-1", "b", "CAFEF00D", "V000000001", 1, 0, Outcome::Issued, "", "", {}, "", "", ""};
    journal().Append(old);
    auto card = place(kFirst);
    const auto blank = reader::MakeBlankCard(kFirst);
    reader.clearCalls();
    tick();
    EXPECT_EQ(window.Label2, msg::Fill(msg::NumberHeld, {"V000000001", "CAFEF00D", "2026-11-02"}));
    EXPECT_EQ(writes(), 0);
    for (int b = 0; b < reader::kBlocks; ++b) EXPECT_EQ(card->rawBlock(b), blank->rawBlock(b)) << "block " << b;
    EXPECT_FALSE(window.Timer1Active);
    EXPECT_FALSE(reader.portOpen());
    EXPECT_EQ(kahao(), "V00001") << "the next number was saved";
}

// A card handed back and wiped to transport state (its "returned" row, as the wipe appends it)
// is a blank card again: laid in a batch it gets the next number as a new card does, and its old
// number is never written again, to another card or to itself, when the station's number is
// set back to it.
TEST_F(IssuanceJournalTest, LifecycleAReturnedCardIsIssuedAsNewAndItsOldNumberIsHeldForGood) {
    place(kFirst);
    tick();
    ASSERT_EQ(window.Label2, msg::NumberWritten);
    reader.takeCard();
    tick();
    JournalEntry returned = test::JournalRow("1A2B3C4D", "V000000001", Outcome::Returned, "desk-1");
    returned.block = 0;
    journal().Append(returned);
    auto wiped = place(kFirst);
    tick();
    ASSERT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(numberOn(*wiped), TextToHex("V000000002000000"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"1A2B3C4D V000000001 reserved", "1A2B3C4D V000000001 issued",
                                                "1A2B3C4D V000000001 returned", "1A2B3C4D V000000002 reserved",
                                                "1A2B3C4D V000000002 issued"}));
    reader.takeCard();
    tick();
    // The operator types the old number again: the guard stops the batch before either card is
    // touched, the other card and the returned card itself, which carries V000000002 now.
    const auto other = reader::MakeBlankCard(kSecond);
    for (const auto& card : {other, wiped}) {
        SCOPED_TRACE(Hex(card->rawBlock(0)).substr(0, 8));
        station.Stop();
        window.Edit1 = "V000000001";
        ASSERT_TRUE(station.StartAgain()) << window.Label2;
        const auto before = *card;
        reader.placeCard(card);
        reader.clearCalls();
        const std::size_t journaled = rows().size();
        tick();
        EXPECT_EQ(window.Label2, msg::Fill(msg::NumberHeld, {"V000000001", "1A2B3C4D", returned.at.substr(0, 10)}));
        EXPECT_EQ(writes(), 0);
        for (int b = 0; b < reader::kBlocks; ++b) EXPECT_EQ(card->rawBlock(b), before.rawBlock(b)) << "block " << b;
        EXPECT_EQ(rows().size(), journaled);
        EXPECT_FALSE(window.Timer1Active);
        reader.takeCard();
    }
}

TEST_F(IssuanceJournalTest, ARefusedWriteLeavesTheNumberFreeForTheNextCard) {
    auto first = place(kFirst);
    // Faults are used up one per write call. The first entry lets the trailer through, the second
    // hits the number.
    reader.queueWriteFault(SimulatedReader::WriteFault::None);
    reader.queueWriteFault(SimulatedReader::WriteFault::Refused);
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWriteFailed);
    // A refused write has a certain outcome: the number is not on the card. It can go straight to
    // another serial, without the set-aside step that an unknown outcome needs.
    auto second = place(kSecond);  // the operator gives up on that card
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(numberOn(*second), TextToHex("V000000001000000"));
    EXPECT_EQ(numberOn(*first), std::string(32, '0'));
}

TEST_F(IssuanceJournalTest, ReadBackSettlesAnUnknownOutcomeWhenTheCardIsBack) {
    // Both faults look the same to the station, which gets no answer. They differ only in whether
    // the card stored the block, and that is what the read back has to find out.
    struct Case {
        const char* name;
        std::uint32_t serial;
        std::string serialText;
        SimulatedReader::WriteFault fault;
        int writesWhenBack;                  // the number written again only when it is not on the card
        std::vector<std::string> rowsAfter;  // the rows after "reserved", "outcome unknown"
    };
    const Case cases[] = {
        {"the card stored it", kFirst, "1A2B3C4D", SimulatedReader::WriteFault::LostAfterCard, 0, {"issued"}},
        {"the card never got it", kSecond, "0A0B0C0D", SimulatedReader::WriteFault::LostBeforeCard, 1,
         {"write failed", "reserved", "issued"}},
    };
    // The cases share one station, so the second starts with the number after the first:
    // V000000001, then V000000002.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = place(c.serial);
        const std::string& serial = c.serialText;
        const std::string number = window.Edit1;
        // Works out the following number by hand: V000000001 gives 1 + 1 = 2, padded to nine
        // digits, V000000002. Skipping fours is not covered here, which holds as long as the cases
        // stay below V000000003.
        const std::string next = "V" + NormaliseCardNumber(std::to_string(std::stoll(number.substr(1)) + 1), 9);
        reader.queueWriteFault(SimulatedReader::WriteFault::None);
        reader.queueWriteFault(c.fault);
        tick();
        EXPECT_EQ(window.Label2, msg::Fill(msg::OutcomeUnknown, {number}));
        // The window moves on at once, since a number whose outcome is unknown must not be offered
        // to another card.
        EXPECT_EQ(window.Edit1, next);
        // Taken away and laid back (or still lying there): read first, then written only if needed.
        reader.takeCard();
        tick();
        reader.placeCard(first);
        reader.clearCalls();
        // Only rows added by the settling tick are compared, so the count is taken after the
        // reserved and unknown rows are in.
        const std::size_t before = rows().size();
        tick();
        EXPECT_EQ(window.Label2, msg::NumberWritten);
        EXPECT_EQ(numberWrites(), c.writesWhenBack);
        EXPECT_EQ(numberOn(*first), TextToHex(number + "000000"));
        EXPECT_EQ(window.Edit1, next);
        EXPECT_EQ(kahao(), next);
        EXPECT_EQ(batch.LastSerial, serial);
        std::vector<std::string> after = rows();
        after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
        std::vector<std::string> expected;
        for (const std::string& outcome : c.rowsAfter) expected.push_back(serial + " " + number + " " + outcome);
        EXPECT_EQ(after, expected);
        // HolderOf leaves out the serial it is given: a card never stands in the way of its own
        // number, while any other serial finds it taken.
        EXPECT_FALSE(journal().HolderOf(number, serial));
        EXPECT_TRUE(journal().HolderOf(number, "FFFF0000")) << "the card holds it now";
        EXPECT_TRUE(journal().Unsettled("desk-1").empty());
        reader.takeCard();
        tick();
    }
}

TEST_F(IssuanceJournalTest, ReadBackThatDiffersIsAFailedWriteAndTheNumberIsFreeAgain) {
    auto card = place(kFirst);
    // The trailer goes to block 7 and is not affected. Only the number in block 4 is stored
    // wrongly, and only the read back shows it.
    card->corruptNextWrite(4);
    tick();
    EXPECT_EQ(window.Label2, msg::ReadBackDiffers);
    EXPECT_EQ(batch.IssuedCount, 0);
    EXPECT_TRUE(batch.LastSerial.empty());
    EXPECT_EQ(window.Edit1, "V000000001");  // not given: written again while the card lies there
    EXPECT_EQ(kahao(), "V000000002");       // saved before the write, never behind the journal
    EXPECT_FALSE(journal().HolderOf("V000000001", "0A0B0C0D")) << "a read back without it frees the number";
    {
        SQLite::Statement note(journal().database(), "SELECT note FROM issuance WHERE outcome = 'write failed'");
        ASSERT_TRUE(note.executeStep());
        // The note keeps what the card really held, so the damaged block can be looked up later.
        EXPECT_EQ(note.getColumn(0).getString(), std::string(msg::ReadBackNote) + Hex(card->rawBlock(4)));
    }  // the read ends here: a statement still stepping would keep this connection's snapshot
    EXPECT_NE(Hex(card->rawBlock(4)), TextToHex("V000000001000000"));

    // The card was not taken away and no last serial was kept, so the tick tries it again. The
    // same number is reserved a second time, and its failed row does not block it.
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(numberOn(*card), TextToHex("V000000001000000"));
    EXPECT_EQ(window.Edit1, "V000000002");
    EXPECT_EQ(rows(), (std::vector<std::string>{"1A2B3C4D V000000001 reserved", "1A2B3C4D V000000001 write failed",
                                                "1A2B3C4D V000000001 reserved", "1A2B3C4D V000000001 issued"}));
}

TEST_F(IssuanceJournalTest, ReadBackWithoutAnAnswerLeavesTheOutcomeUnknown) {
    auto card = place(kFirst);
    int reads = 0;  // the first is sector 0's trailer, the second the number's read-back
    reader.setBeforeCall([&](const std::string& op) {
        if (op == "rf_rd_card" && ++reads == 2) reader.takeCard();
    });
    tick();
    reader.setBeforeCall(nullptr);
    EXPECT_EQ(window.Label2, msg::Fill(msg::OutcomeUnknown, {"V000000001"}));
    EXPECT_EQ(numberOn(*card), TextToHex("V000000001000000"));
    EXPECT_EQ(batch.IssuedCount, 0);
    EXPECT_EQ(window.Edit1, "V000000002");
    EXPECT_EQ(rows(), (std::vector<std::string>{"1A2B3C4D V000000001 reserved", "1A2B3C4D V000000001 outcome unknown"}));
    EXPECT_TRUE(journal().HolderOf("V000000001", "0A0B0C0D"));
}

TEST_F(IssuanceJournalTest, AnUnknownOutcomeThenAnotherCardSetsTheNumberAside) {
    auto first = place(kFirst);
    reader.queueWriteFault(SimulatedReader::WriteFault::None);
    reader.queueWriteFault(SimulatedReader::WriteFault::LostAfterCard);
    tick();
    reader.takeCard();
    tick();
    auto second = place(kSecond);
    reader.clearCalls();
    // This tick only settles the open number and writes nothing to the new card. The next tick
    // then gives that card V000000002.
    tick();
    EXPECT_EQ(window.Label2, msg::Fill(msg::SetAside, {"V000000001", "1A2B3C4D"}));
    EXPECT_EQ(writes(), 0);
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(numberOn(*second), TextToHex("V000000002000000"));
    // The first card, laid back, is a card of this system: it gets the next number.
    reader.placeCard(first);
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(numberOn(*first), TextToHex("V000000003000000"));
    EXPECT_EQ(rows(), (std::vector<std::string>{
                          "1A2B3C4D V000000001 reserved", "1A2B3C4D V000000001 outcome unknown",
                          "1A2B3C4D V000000001 set aside", "0A0B0C0D V000000002 reserved",
                          "0A0B0C0D V000000002 issued", "1A2B3C4D V000000003 reserved",
                          "1A2B3C4D V000000003 issued"}));  // its earlier number was never confirmed
    EXPECT_TRUE(journal().HolderOf("V000000001", "0A0B0C0D")) << "a set-aside number stays blocked";
}

TEST_F(IssuanceJournalTest, AForeignCardIsJournaledOnceWhileItLies) {
    auto card = place(kFirst);
    // Neither the transport key nor the key B of this system opens this sector, so it counts as
    // foreign.
    test::SetTrailer(*card, 1, "111111111111", "78778869", "222222222222");
    // Three ticks with the card lying there give one row. Taking it away clears that memory, so
    // laying it again gives the second row. Both name V000000001, since a refusal uses up no
    // number.
    for (int i = 0; i < 3; ++i) tick();
    reader.takeCard();
    tick();
    reader.placeCard(card);
    tick();
    EXPECT_EQ(rows(), (std::vector<std::string>{"1A2B3C4D V000000001 foreign card refused",
                                                "1A2B3C4D V000000001 foreign card refused"}));
}

TEST_F(IssuanceJournalTest, AJournalThatRefusesTheReservationStopsTheBatchBeforeTheNumberIsWritten) {
    auto card = place(kFirst);
    SQLite::Database holder(station.file(kJournalFileName), SQLite::OPEN_READWRITE);
    holder.exec("BEGIN EXCLUSIVE");  // another program holds the journal
    tick();
    // The lock is released before the checks, because rows() reads the same file through another
    // connection.
    holder.exec("ROLLBACK");
    EXPECT_EQ(window.Label2, msg::JournalWriteFailed);
    ASSERT_EQ(window.Memo1.size(), 1u);
    EXPECT_NE(window.Memo1[0].find(station.file(kJournalFileName)), std::string::npos);
    // The block is still blank, so a number can never be on a card without its reservation in the
    // journal.
    EXPECT_EQ(numberOn(*card), std::string(32, '0'));
    EXPECT_FALSE(window.Timer1Active);
    EXPECT_FALSE(reader.portOpen());
    EXPECT_EQ(batch.IssuedCount, 0);
    EXPECT_TRUE(rows().empty());
}

// ---- A number whose outcome an earlier run never journaled --------------------------------------

class SettledByReadingTest : public IssuanceJournalTest {
public:
    // The card's number write is sent, then the journal takes no row until the batch has stopped
    // (another program holds it from the number write on): the run ends with the number's
    // reservation as its last row, as a kill or a full disk between the write and its outcome
    // row leave it. Then the next batch start.
    void lastRowReservedThenStartAgain(const std::shared_ptr<reader::MifareClassic1K>& card,
                                       std::optional<SimulatedReader::WriteFault> fault = std::nullopt) {
        SQLite::Database holder(station.file(kJournalFileName), SQLite::OPEN_READWRITE);
        int cardWrites = 0;
        reader.setBeforeCall([&](const std::string& op) {
            if (op == "rf_wr_card" && ++cardWrites == 2) holder.exec("BEGIN EXCLUSIVE");
        });
        if (fault) {
            reader.queueWriteFault(SimulatedReader::WriteFault::None);
            reader.queueWriteFault(*fault);
        }
        reader.placeCard(card);
        tick();
        reader.setBeforeCall(nullptr);
        holder.exec("ROLLBACK");
        ASSERT_FALSE(station.Running()) << window.Label2;
        ASSERT_EQ(rows(), std::vector<std::string>{"1A2B3C4D V000000001 reserved"});
        reader.takeCard();
        ASSERT_TRUE(station.StartAgain()) << window.Label2;
        EXPECT_EQ(batch.IssuedCount, 0);
    }
    int setAsideRows() {
        return journal().database().execAndGet("SELECT count(*) FROM issuance WHERE outcome = 'set aside'").getInt();
    }
};

struct LostOutcome {
    const char* name;
    std::optional<SimulatedReader::WriteFault> fault;  // of the number write
    int writesWhenBack;                  // the number written again only when it is not on the card
    std::vector<std::string> rowsAfter;  // the card's rows after its "reserved"
};

class SettledByReadingCases : public SettledByReadingTest, public ::testing::WithParamInterface<LostOutcome> {};

// The same card laid again first: its block is read; holding the number, it is issued by that
// read (no write, no new number, counted); not holding it, the number is written again. Nothing
// is set aside, and the journal reads the card as holding that one number.
TEST_P(SettledByReadingCases, TheCardLaidAgainFirstKeepsItsReservedNumber) {
    const LostOutcome& c = GetParam();
    auto card = place(kFirst);
    reader.takeCard();
    lastRowReservedThenStartAgain(card, c.fault);
    reader.placeCard(card);
    reader.clearCalls();
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(numberWrites(), c.writesWhenBack);
    EXPECT_EQ(numberOn(*card), TextToHex("V000000001000000"));
    EXPECT_EQ(batch.IssuedCount, 1);
    EXPECT_EQ(batch.LastSerial, "1A2B3C4D");
    std::vector<std::string> expected{"1A2B3C4D V000000001 reserved"};
    for (const std::string& outcome : c.rowsAfter) expected.push_back("1A2B3C4D V000000001 " + outcome);
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(setAsideRows(), 0);
    EXPECT_TRUE(journal().Unsettled("desk-1").empty());
    EXPECT_TRUE(journal().HolderOf("V000000001", "0A0B0C0D"));
    EXPECT_FALSE(journal().IssuedBefore("1A2B3C4D", "V000000001"));
    EXPECT_FALSE(journal::JournalReport(journal()).Check().HasProblems());
}

INSTANTIATE_TEST_SUITE_P(
    LostOutcomes, SettledByReadingCases,
    ::testing::Values(LostOutcome{"TheCardStoredIt", std::nullopt, 0, {"issued"}},
                      LostOutcome{"TheCardNeverGotIt", SimulatedReader::WriteFault::LostBeforeCard, 1,
                                  {"write failed", "reserved", "issued"}}),
    [](const ::testing::TestParamInfo<LostOutcome>& info) { return std::string(info.param.name); });

// The card stored its number, its "issued" row was lost; the card laid again gets no other
// number and the next card the next one.
TEST_F(SettledByReadingTest, TheNextCardGetsTheNextNumber) {
    auto card = place(kFirst);
    reader.takeCard();
    lastRowReservedThenStartAgain(card);
    EXPECT_EQ(window.Edit1, "V000000002");
    reader.placeCard(card);
    tick();
    ASSERT_EQ(window.Label2, msg::NumberWritten);
    reader.takeCard();
    tick();
    auto second = place(kSecond);
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(numberOn(*second), TextToHex("V000000002000000"));
    EXPECT_EQ(batch.IssuedCount, 2);
    EXPECT_EQ(rows(), (std::vector<std::string>{"1A2B3C4D V000000001 reserved", "1A2B3C4D V000000001 issued",
                                                "0A0B0C0D V000000002 reserved", "0A0B0C0D V000000002 issued"}));
}

// Another card laid first: the kept number is set aside for the card it was reserved for (it may
// be on it), that card is not touched, and this card gets the next number; the first card, laid
// again later, is a card of this system and gets a number of its own.
TEST_F(SettledByReadingTest, AnotherCardLaidFirstSetsTheNumberAside) {
    auto first = place(kFirst);
    reader.takeCard();
    lastRowReservedThenStartAgain(first);
    auto second = place(kSecond);
    reader.clearCalls();
    tick();
    EXPECT_EQ(window.Label2, msg::Fill(msg::SetAside, {"V000000001", "1A2B3C4D"}));
    EXPECT_EQ(writes(), 0);
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(numberOn(*second), TextToHex("V000000002000000"));
    SQLite::Statement note(journal().database(), "SELECT note FROM issuance WHERE outcome = 'set aside'");
    ASSERT_TRUE(note.executeStep());
    EXPECT_EQ(note.getColumn(0).getString(), msg::SetAsideOtherCardNote);
    EXPECT_FALSE(note.executeStep());
    EXPECT_TRUE(journal().HolderOf("V000000001", "0A0B0C0D")) << "a set-aside number stays blocked";
}

// A batch stopped before any card came leaves the number unsettled, kept for its card again at
// the next start; older numbers left unsettled are set aside at start as before.
TEST_F(SettledByReadingTest, ABatchStoppedBeforeAnyCardLeavesTheNumberForTheNextStart) {
    JournalEntry older{0, "", "desk-1", "older", "CAFEF00D", "V000000009", 1, 0, Outcome::Reserved, "", "", {}, "", "", ""};
    journal().Append(older);
    auto card = place(kFirst);
    reader.takeCard();
    {
        SQLite::Database holder(station.file(kJournalFileName), SQLite::OPEN_READWRITE);
        int cardWrites = 0;
        reader.setBeforeCall([&](const std::string& op) {
            if (op == "rf_wr_card" && ++cardWrites == 2) holder.exec("BEGIN EXCLUSIVE");
        });
        reader.placeCard(card);
        tick();
        reader.setBeforeCall(nullptr);
        holder.exec("ROLLBACK");
    }
    reader.takeCard();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(station.StartAgain()) << window.Label2;
        EXPECT_EQ(batch.PendingNumber, "V000000001");
        tick();  // no card
        station.Stop();
    }
    EXPECT_EQ(rows(), (std::vector<std::string>{"CAFEF00D V000000009 reserved", "1A2B3C4D V000000001 reserved",
                                                "CAFEF00D V000000009 set aside"}));
    ASSERT_TRUE(station.StartAgain()) << window.Label2;
    reader.placeCard(card);
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(rows().back(), "1A2B3C4D V000000001 issued");
    EXPECT_EQ(setAsideRows(), 1);
}

}  // namespace
