#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>

#include "cards/CardRules.h"
#include "cards/Mad.h"
#include "base/TextForms.h"
#include "config/StationFiles.h"
#include "issuing/IssuingSession.h"
#include "issuing/Messages.h"
#include "issuing/PlainWindowValues.h"
#include "journal/SqliteJournal.h"
#include "reader/SimulatedReader.h"
#include "support/RefusedBatchValues.h"
#include "support/TestSupport.h"
#include "support/TickCalls.h"

using namespace numora;
using namespace numora::issuing;
using numora::cards::CardSystem;
using numora::cards::LoadCardSystem;
using numora::cards::TextToHex;
using numora::config::SettingsFile;
using numora::config::StationFiles;
using numora::journal::JournalEntry;
using numora::journal::Outcome;
using numora::journal::SqliteJournal;
using reader::SimulatedReader;
using test::Hex;

namespace {

constexpr const char* kKeyA = "A0A1A2A3A4A5";
constexpr std::uint32_t kSerial = 0x1A2B3C4D;
constexpr const char* kKeyB = "081F6A35BF99";  // of 1A2B3C4D under the test secret

class IssuingTickTest : public ::testing::Test {
public:
    // The number is typed short on purpose: V00001 with length 10 is issued as V000000001. The
    // port is opened here because no batch start runs in this fixture.
    IssuingTickTest() : settings(dir.file("sysset.ini")) {
        window.Edit1 = "V00001";
        window.Edit2 = "10";
        window.CheckBox1 = true;
        batch.SectorNo = 1;
        batch.BlockNo = 0;
        batch.SectorKeyA = kKeyA;
        reader.rf_link_com(0);
    }

    TickResult tick() { return IssuingTick(ctx); }

    std::shared_ptr<reader::MifareClassic1K> place(std::uint32_t serial = kSerial) {
        auto card = reader::MakeBlankCard(serial);
        reader.placeCard(card);
        return card;
    }

    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& c : reader.calls()) out.push_back(c.op);
        return out;
    }
    int count(const std::string& op) const {
        int n = 0;
        for (const auto& c : reader.calls()) n += c.op == op;
        return n;
    }
    // The default cannot be mistaken for a number, so a test can tell "never saved" from any saved
    // value.
    std::string kahao() const { return settings.ReadString("softinfo", "kahao", "<none>"); }

    test::TempDir dir;
    SettingsFile settings;
    PlainWindowValues window;
    BatchValues batch;
    SimulatedReader reader;
    CardSystem cardSystem = test::TestCardSystem();
    SqliteJournal journal{StationFiles::InFolder(dir.path().string()).journalPath};
    IssuingContext ctx{window, batch, reader, settings, cardSystem, journal};
};

TEST_F(IssuingTickTest, IssuesABlankCardEndToEnd) {
    auto card = place();
    reader.clearCalls();
    tick();

    EXPECT_EQ(Hex(card->rawBlock(7)), std::string(kKeyA) + "78778869" + kKeyB);
    EXPECT_EQ(Hex(card->rawBlock(4)), TextToHex("V000000001000000"));
    EXPECT_EQ(kahao(), "V000000002");
    EXPECT_EQ(window.Edit1, "V000000002");
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(window.Memo1, std::vector<std::string>{msg::Fill(msg::NextNumber, {"V000000002"})});
    EXPECT_EQ(window.Label10, msg::Fill(msg::IssuedCountText, {"1"}));
    EXPECT_EQ(batch.LastSerial, "1A2B3C4D");
    EXPECT_EQ(batch.IssuedCount, 1);
    EXPECT_EQ(batch.ReaderStatus, reader::Status::Ok);

    // The protocol: order, arguments, and the transport key tried first as key A. Sector 0's
    // trailer first, with the transport key: its general-purpose byte 69 announces no
    // application directory, so blocks 1 and 2 are not read.
    const auto& c = reader.calls();
    ASSERT_EQ(ops(), test::BlankCardTickCalls());  // the list the fault-before-each-call tests go through
    EXPECT_EQ(c[3].text, "FFFFFFFFFFFF");
    EXPECT_EQ(c[4].args, std::vector<std::int32_t>{3});
    EXPECT_EQ(c[4].keyType, reader::KeyType::A);
    EXPECT_EQ(c[5].text, "FFFFFFFFFFFF");
    EXPECT_EQ(c[6].args, std::vector<std::int32_t>{7});
    EXPECT_EQ(c[6].keyType, reader::KeyType::A);
    EXPECT_EQ(c[6].text, std::string(kKeyA) + "78778869" + kKeyB);
    EXPECT_EQ(c[7].text, kKeyB);
    EXPECT_EQ(c[8].args, std::vector<std::int32_t>{4});
    EXPECT_EQ(c[8].keyType, reader::KeyType::B);
    EXPECT_EQ(c[8].text, "56303030303030303031303030303030");
    EXPECT_EQ(c[9].args, std::vector<std::int32_t>{4});
    EXPECT_EQ(c[9].keyType, reader::KeyType::B);  // read back, key B still loaded
    EXPECT_EQ(c[9].text, c[8].text);
    EXPECT_EQ(c[10].args, std::vector<std::int32_t>{1});

    // After issuing, only key B may rewrite the number; key A can still read it.
    reader::Key keyA{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    card->select();
    ASSERT_TRUE(card->authenticate(4, reader::KeyType::A, keyA));
    EXPECT_TRUE(card->read(4).has_value());
    EXPECT_FALSE(card->write(4, reader::Block16{}));
}

TEST_F(IssuingTickTest, ReissuesACardOfThisSystemThroughKeyB) {
    auto card = place();
    tick();
    reader.takeCard();
    tick();
    reader.placeCard(card);
    reader.clearCalls();
    tick();

    ASSERT_EQ(window.Label2, msg::Fill(msg::ReissueWritten, {"V000000001", "V000000002"}));
    EXPECT_EQ(Hex(card->rawBlock(4)), TextToHex("V000000002000000"));
    EXPECT_EQ(Hex(card->rawBlock(7)), std::string(kKeyA) + "78778869" + kKeyB);
    const auto& c = reader.calls();
    ASSERT_GE(c.size(), 9u);
    EXPECT_EQ(c[6].args, std::vector<std::int32_t>{7});
    EXPECT_EQ(c[6].keyType, reader::KeyType::A);
    EXPECT_NE(c[6].result, reader::Status::Ok);  // transport key refused
    EXPECT_EQ(c[7].text, kKeyB);
    EXPECT_EQ(c[8].args, std::vector<std::int32_t>{7});
    EXPECT_EQ(c[8].keyType, reader::KeyType::B);
    EXPECT_EQ(c[8].result, reader::Status::Ok);
    EXPECT_EQ(kahao(), "V000000003");
}

TEST_F(IssuingTickTest, RefusesAForeignCardAndRetriesIt) {
    auto card = place();
    // Both keys differ from the transport key and from the keys of this system, so neither way
    // into the sector works.
    test::SetTrailer(*card, 1, "111111111111", "78778869", "222222222222");
    const auto before = card->rawBlock(7);
    tick();
    EXPECT_EQ(window.Label2, msg::Fill(msg::SectorKeyWrong, {"1"}));
    EXPECT_EQ(reader.calls().back().op, "rf_beep");
    EXPECT_EQ(reader.calls().back().args, std::vector<std::int32_t>{2});
    EXPECT_EQ(card->rawBlock(7), before);
    // Nothing was saved: the number is not touched until the trailer has been written.
    EXPECT_EQ(kahao(), "<none>");
    EXPECT_TRUE(batch.LastSerial.empty());
    reader.clearCalls();
    tick();  // still on the reader: tried again
    // Two attempts at the trailer in one tick, one with the transport key and one with key B. The
    // number write is never reached.
    EXPECT_EQ(count("rf_wr_card"), 2);
    EXPECT_EQ(window.Label2, msg::Fill(msg::SectorKeyWrong, {"1"}));
}

// Sector 0 of `card` as a directory's: blocks 1 and 2, the public key A, the directory's access
// bits and general-purpose byte C1, a key B of its own.
void LayMad(reader::MifareClassic1K& card, const std::string& block1, const std::string& block2) {
    card.setRawBlock(1, *reader::ParseBlock(block1));
    card.setRawBlock(2, *reader::ParseBlock(block2));
    test::SetTrailer(card, 0, "A0A1A2A3A4A5", "787788C1", "B0B1B2B3B4B5");
}
std::string MadBlocksHex(std::int32_t sector, std::uint16_t aid) {
    cards::MadDirectory mad;
    mad.aids[static_cast<std::size_t>(sector)] = aid;
    const auto blocks = mad.blocks();
    return Hex(blocks[0]) + Hex(blocks[1]);
}

// The directory read before the batch sector is touched: a sector given to another application
// or a directory with a wrong CRC refuses the card with nothing written (journaled once, with a
// note); a free sector, this system's own id, or a sector 0 that no public key opens go on.
TEST_F(IssuingTickTest, MadRespectedBeforeTheSectorIsRekeyed) {
    // AN10787's example directory: sector 1 belongs to 0801, sectors 4..6 are free.
    const std::string example1 = "89010108010801080000000000000400", example2 = "03100310021002100000000000001130";
    std::string wrongCrc = example1;
    wrongCrc[1] = '8';  // CRC 88
    const std::string own = MadBlocksHex(1, 0x5150);
    const struct Case {
        const char* what;
        int sector;
        std::string block1, block2;  // empty: sector 0 keyed with a key nobody knows, no directory
        bool ownId;                  // the card system's mad=5150
        std::string refusal;         // empty: issued
        std::string note;
    } cases[] = {
        {"another application's sector", 1, example1, example2, false, msg::Fill(msg::MadSectorTaken, {"1", "0801"}),
         std::string(msg::MadTakenNote) + "0801"},
        {"another application's sector, with an id of our own", 1, example1, example2, true,
         msg::Fill(msg::MadSectorTaken, {"1", "0801"}), std::string(msg::MadTakenNote) + "0801"},
        {"a wrong CRC", 4, wrongCrc, example2, false, std::string(msg::MadUnknown), std::string(msg::MadUnknownNote)},
        {"sector 0 is the directory", 0, example1, example2, false, std::string(msg::MadSectorIsDirectory),
         std::string(msg::MadDirectoryNote)},
        {"a free sector", 4, example1, example2, false, "", ""},
        {"this system's own id", 1, own.substr(0, 32), own.substr(32), true, "", ""},
        {"this system's id, no mad= set", 1, own.substr(0, 32), own.substr(32), false,
         msg::Fill(msg::MadSectorTaken, {"1", "5150"}), std::string(msg::MadTakenNote) + "5150"},
        {"sector 0 opens with no public key", 1, "", "", false, "", ""},
    };
    std::uint32_t serial = 0x11000001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        batch.SectorNo = c.sector;
        batch.BlockNo = 1;
        batch.RekeyedSerial.clear();
        cardSystem.mad.reset();
        if (c.ownId) {
            cardSystem.mad.emplace();
            cardSystem.mad->aid = 0x5150;
            cardSystem.mad->keyB = *reader::ParseKey("C0C1C2C3C4C5");
        }
        auto card = place(serial++);
        if (c.block1.empty()) test::SetTrailer(*card, 0, "111111111111", "787788C1", "222222222222");
        else LayMad(*card, c.block1, c.block2);
        std::vector<reader::Block16> before;
        for (int b = 0; b < reader::kBlocks; ++b) before.push_back(card->rawBlock(b));
        reader.clearCalls();
        const std::int64_t rowsBefore = journal.database().execAndGet("SELECT count(*) FROM issuance").getInt64();

        const TickResult result = tick();
        if (c.refusal.empty()) {
            EXPECT_EQ(result.kind, TickResult::Kind::Issued) << window.Label2;
            for (int b = 0; b < 4; ++b) EXPECT_EQ(card->rawBlock(b), before[static_cast<std::size_t>(b)]) << "sector 0 block " << b;
            reader.takeCard();
            tick();
            continue;
        }
        EXPECT_EQ(result.kind, TickResult::Kind::Refused);
        EXPECT_EQ(window.Label2, c.refusal);
        EXPECT_EQ(count("rf_wr_card"), 0);
        for (int b = 0; b < reader::kBlocks; ++b) EXPECT_EQ(card->rawBlock(b), before[static_cast<std::size_t>(b)]) << "block " << b;
        SQLite::Statement q(journal.database(), "SELECT outcome, note FROM issuance WHERE id > ? ORDER BY id");
        q.bind(1, rowsBefore);
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ(q.getColumn(0).getString(), "foreign card refused");
        EXPECT_EQ(q.getColumn(1).getString(), c.note);
        EXPECT_FALSE(q.executeStep());
        q.reset();
        // Still on the reader: refused again, journaled once.
        tick();
        EXPECT_EQ(window.Label2, c.refusal);
        EXPECT_EQ(journal.database().execAndGet("SELECT count(*) FROM issuance").getInt64(), rowsBefore + 1);
        reader.takeCard();
        tick();
    }
}

// With mad= in the card-system file, a blank card's sector 0 becomes a directory that gives the
// batch sector to this system; a card whose directory lists it already is left as it is.
TEST_F(IssuingTickTest, MadRegistrationOfATransportCard) {
    cardSystem.mad.emplace();
    cardSystem.mad->aid = 0x5150;
    cardSystem.mad->keyB = *reader::ParseKey("C0C1C2C3C4C5");
    batch.SectorNo = 9;
    auto card = place();
    const reader::Block16 block0 = card->rawBlock(0);
    ASSERT_EQ(tick().kind, TickResult::Kind::Issued) << window.Label2;
    const std::string expected = MadBlocksHex(9, 0x5150);
    EXPECT_EQ(Hex(card->rawBlock(1)) + Hex(card->rawBlock(2)), expected);
    EXPECT_EQ(expected.substr(32 + 4, 4), "5051");  // sector 9: byte 2 of block 2, application code first
    const auto mad = cards::ParseMad(card->rawBlock(1), card->rawBlock(2));
    ASSERT_TRUE(mad.has_value()) << "the CRC";
    EXPECT_EQ(mad->aidOf(9), 0x5150);
    EXPECT_EQ(Hex(card->rawBlock(3)), "A0A1A2A3A4A5787788C1C0C1C2C3C4C5");
    EXPECT_EQ(card->rawBlock(0), block0);
    EXPECT_EQ(Hex(card->rawBlock(36)), TextToHex("V000000001000000"));

    // Issued again later (the same card laid down again): the directory is read, nothing written to sector 0.
    reader.takeCard();
    tick();
    reader.placeCard(card);
    reader.clearCalls();
    ASSERT_EQ(tick().kind, TickResult::Kind::Issued) << window.Label2;
    for (const auto& call : reader.calls()) {
        if (call.op == "rf_wr_card") {
            EXPECT_NE(call.args, std::vector<std::int32_t>{1}) << "block 1 written again";
        }
    }
    EXPECT_EQ(Hex(card->rawBlock(1)) + Hex(card->rawBlock(2)), expected);

    // A registration the card does not keep (block 2 refuses the write): refused, no number.
    auto second = place(0x22000002);
    reader.queueWriteFault(SimulatedReader::WriteFault::None);
    reader.queueWriteFault(SimulatedReader::WriteFault::Refused);
    EXPECT_EQ(tick().kind, TickResult::Kind::Refused);
    EXPECT_EQ(window.Label2, msg::Fill(msg::MadNotRegistered, {"9"}));
    EXPECT_EQ(Hex(second->rawBlock(36)), std::string(32, '0'));
    EXPECT_EQ(Hex(second->rawBlock(39)).substr(12, 8), "FF078069") << "the batch sector re-keyed";
    EXPECT_EQ(Hex(second->rawBlock(3)).substr(12, 8), "FF078069") << "the directory announced";
    // Laid down again, it is still in the transport state and registered then.
    reader.takeCard();
    tick();
    reader.placeCard(second);
    ASSERT_EQ(tick().kind, TickResult::Kind::Issued) << window.Label2;
    EXPECT_EQ(Hex(second->rawBlock(1)) + Hex(second->rawBlock(2)), expected);
}

TEST_F(IssuingTickTest, ACardLeftOnTheReaderIsWrittenOnce) {
    place();
    tick();
    for (int i = 0; i < 3; ++i) {
        tick();
        EXPECT_EQ(window.Label2, msg::AlreadyIssued);
    }
    // Trailer and number, both from the first tick. The three later ticks stop at the last serial
    // and neither write nor beep.
    EXPECT_EQ(count("rf_wr_card"), 2);
    EXPECT_EQ(count("rf_beep"), 1);
    EXPECT_EQ(kahao(), "V000000002");
    EXPECT_EQ(window.Memo1, std::vector<std::string>{msg::Fill(msg::NextNumber, {"V000000002"})});
}

TEST_F(IssuingTickTest, EmptyReaderAsksForACardAndForgetsTheLastOne) {
    auto card = place();
    tick();
    reader.takeCard();
    tick();
    EXPECT_EQ(window.Label2, msg::NoCard);
    EXPECT_EQ(window.Memo1, std::vector<std::string>{std::string(msg::PlaceCard)});
    // Forgetting the serial is what lets the same card count as new when it is put back.
    EXPECT_TRUE(batch.LastSerial.empty());
    EXPECT_EQ(window.Label2Repaints, 1);
    reader.placeCard(card);  // the same card, put back, gets the next number
    tick();
    EXPECT_EQ(Hex(card->rawBlock(4)), TextToHex("V000000002000000"));
    EXPECT_EQ(kahao(), "V000000003");
}

// Three different serials, each followed by an empty tick. After V000000003 the next number would
// be V000000004, which contains a 4, so V000000005 is saved.
TEST_F(IssuingTickTest, CountsThreeCards) {
    for (std::uint32_t s : {0x01020304u, 0x05060708u, 0x090A0B0Cu}) {
        place(s);
        tick();
        reader.takeCard();
        tick();
    }
    EXPECT_EQ(window.Label10, msg::Fill(msg::IssuedCountText, {"3"}));
    EXPECT_EQ(kahao(), "V000000005");  // 1, 2, 3 issued; 4 skipped
}

TEST_F(IssuingTickTest, SkipsNumbersWithAFourOnlyWhenChecked) {
    const struct {
        const char* number;
        bool skip;
        const char* next;
    } cases[] = {{"V13", true, "V15"}, {"V23", false, "V24"}, {"V39", true, "V50"}, {"V4", true, "V05"}};
    for (const auto& c : cases) {
        window.Edit1 = c.number;
        window.Edit2 = "3";
        window.CheckBox1 = c.skip;
        // The same card again, as if it had been taken away and laid down (re-issued from the
        // second case on).
        batch.LastSerial.clear();
        batch.RekeyedSerial.clear();
        place();
        EXPECT_EQ(tick().kind, TickResult::Kind::Issued) << c.number << ": " << window.Label2;
        EXPECT_EQ(kahao(), c.next) << c.number << (c.skip ? " skip" : "");
    }
}

// The operator types back the number a card already carries and lays that card again: it is
// neither written again nor counted twice.
TEST_F(IssuingTickTest, ACardAlreadyCarryingTheWindowsNumberIsNotWrittenAgain) {
    window.Edit1 = "V13";
    window.Edit2 = "3";
    window.CheckBox1 = false;
    place();
    ASSERT_EQ(tick().kind, TickResult::Kind::Issued) << window.Label2;
    window.Edit1 = "V13";
    batch.LastSerial.clear();  // taken away and laid down again
    batch.RekeyedSerial.clear();
    reader.clearCalls();
    EXPECT_EQ(tick().kind, TickResult::Kind::AlreadyIssued) << window.Label2;
    EXPECT_EQ(window.Label2, msg::AlreadyIssued);
    EXPECT_EQ(count("rf_wr_card"), 0);
    EXPECT_EQ(batch.IssuedCount, 1);
    EXPECT_EQ(kahao(), "V14");
}

TEST_F(IssuingTickTest, NumberLongerThanTheLengthIsRefusedAfterTheTrailer) {
    // A9 with length 2 is issued as A9, then A10 no longer fits.
    window.Edit1 = "A9";
    // A9 has two characters and just fits. The number after it, A10, has three, and is saved and
    // shown all the same: the length is only checked when it is about to be issued.
    window.Edit2 = "2";
    place(0x01020304);
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(window.Edit1, "A10");
    EXPECT_EQ(kahao(), "A10");

    auto second = place(0x0A0B0C0D);
    reader.clearCalls();
    tick();
    EXPECT_EQ(window.Label2, msg::NumberTooLong);
    EXPECT_EQ(window.Memo1, std::vector<std::string>{std::string(msg::NumberTooLong)});
    EXPECT_EQ(count("rf_wr_card"), 1);                     // the trailer only
    // Hex digits 12 to 19 are bytes 6 to 9 of the trailer, the access bytes. They show that the
    // card was re-keyed before the number was refused.
    EXPECT_EQ(Hex(second->rawBlock(7)).substr(12, 8), "78778869");  // re-keyed
    EXPECT_EQ(Hex(second->rawBlock(4)), std::string(32, '0'));
    EXPECT_EQ(kahao(), "A10");
}

TEST_F(IssuingTickTest, RefusedNumberWriteIsRetriedWithTheSameNumber) {
    auto card = place();
    // The first write, the trailer, goes through. The second, the number, is refused.
    reader.queueWriteFault(SimulatedReader::WriteFault::None);
    reader.queueWriteFault(SimulatedReader::WriteFault::Refused);
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWriteFailed);
    EXPECT_EQ(reader.calls().back().args, std::vector<std::int32_t>{2});
    EXPECT_EQ(kahao(), "V000000002");  // saved before the write: a crash now leaves a gap, never a repeat
    EXPECT_TRUE(batch.LastSerial.empty());
    EXPECT_EQ(batch.IssuedCount, 0);
    // The window keeps the number to be tried again, while the settings file is already one ahead.
    // The retry takes the window's number, so V000000001 is not lost while the program runs.
    EXPECT_EQ(window.Edit1, "V000000001");
    tick();  // the card is now keyed: the key B path writes it
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(Hex(card->rawBlock(4)), TextToHex("V000000001000000"));
    EXPECT_EQ(kahao(), "V000000002");
    EXPECT_EQ(window.Edit1, "V000000002");
}

TEST_F(IssuingTickTest, CardPulledBeforeTheNumberWriteIsNeverReportedWritten) {
    auto card = place();
    int writes = 0;
    // The second write call is the number. The card disappears with its trailer already written
    // but its number block still blank.
    reader.setBeforeCall([&](const std::string& op) {
        if (op == "rf_wr_card" && ++writes == 2) reader.takeCard();
    });
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWriteFailed);
    EXPECT_EQ(window.Edit1, "V000000001");
    reader.setBeforeCall(nullptr);
    // The empty reader clears the last serial but leaves the number in the window, so the card
    // gets V000000001 when it returns.
    tick();
    EXPECT_EQ(window.Label2, msg::NoCard);
    reader.placeCard(card);
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(Hex(card->rawBlock(4)), TextToHex("V000000001000000"));
}

// A number kept for the card that no block holds (17 characters) is never sent in part: the
// number write is refused before anything goes to the number block.
TEST_F(IssuingTickTest, AKeptNumberLongerThanABlockIsNeverWritten) {
    auto card = place();
    batch.PendingSerial = "1A2B3C4D";
    batch.PendingNumber = "V0000000010000000";
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWriteFailed);
    for (const auto& c : reader.calls()) {
        if (c.op == "rf_wr_card") {
            EXPECT_EQ(c.args, std::vector<std::int32_t>{7}) << "only the trailer";
        }
    }
    EXPECT_EQ(Hex(card->rawBlock(4)), std::string(32, '0'));
    EXPECT_EQ(reader.calls().back().args, std::vector<std::int32_t>{2});
    EXPECT_EQ(batch.IssuedCount, 0);
}

// The cases of support/RefusedBatchValues.h that the tick refuses: with the card on the reader
// and no key loaded, no block written, no number saved.
TEST_F(IssuingTickTest, RefusalsThatTouchNoCard) {
    const std::string cardSystemFile = dir.file("cardsystem.ini");  // never written here
    for (const test::RefusedBatchValues& c : test::RefusedBatchValuesCases()) {
        // Cases without a message for the tick are not refused at this point and are left out.
        if (!c.atTick) continue;
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh batch and normal values, and replaces only the fields it
        // sets. Nothing left by the case before can cause the refusal.
        batch = BatchValues{};
        batch.SectorNo = c.sector.value_or(1);
        batch.BlockNo = c.block.value_or(0);
        batch.SectorKeyA = c.keyA.value_or(kKeyA);
        window.Edit1 = c.number.value_or("V00001");
        window.Edit2 = c.length.value_or("10");
        // Loading from a path where no file exists gives a card system that cannot issue, which is
        // the condition this case needs.
        cardSystem = c.noCardSystem ? LoadCardSystem(cardSystemFile) : test::TestCardSystem();
        reader.setSerialOverride(c.serial);
        const auto newCard = [&] {
            return c.uid.empty() ? reader::MakeBlankCard(kSerial) : std::make_shared<reader::MifareClassic1K>(c.uid);
        };
        auto card = newCard();
        reader.placeCard(card);
        // A second card built the same way shows what every block looked like before the tick.
        const auto untouched = newCard();
        reader.clearCalls();
        // A marker, so a message left over from the case before cannot satisfy the check.
        window.Label2 = "before";
        tick();
        EXPECT_EQ(window.Label2, msg::Fill(*c.atTick, {cardSystemFile}));
        EXPECT_EQ(count("rf_wr_card"), 0);
        EXPECT_EQ(count("rf_load_key"), 0);
        for (int b = 0; b < reader::kBlocks; ++b) EXPECT_EQ(card->rawBlock(b), untouched->rawBlock(b)) << "block " << b;
        EXPECT_EQ(kahao(), "<none>");
    }
    // The override replaces the serial the reader reports, so it is taken back after the last
    // case.
    reader.setSerialOverride(std::nullopt);
}

TEST_F(IssuingTickTest, NonNumericLengthFailsAfterTheTrailer) {
    window.Edit2 = "1x";
    auto card = place();
    try {
        tick();
        FAIL() << "no error";
    } catch (const base::ConversionError& e) {
        EXPECT_STREQ(e.what(), "'1x' is not a valid integer value");
    }
    EXPECT_EQ(Hex(card->rawBlock(7)), std::string(kKeyA) + "78778869" + kKeyB);
    EXPECT_EQ(kahao(), "<none>");
}

// The window's controls, the port and the number source are the batch's end's
// (BatchControlTest.EveryWayATickEndsTheBatch).
TEST_F(IssuingTickTest, RefusedSaveStopsTheBatchBeforeTheNumberIsWritten) {
    std::filesystem::create_directory(settings.path());  // the settings file cannot be replaced
    auto card = place();
    const TickResult result = tick();
    // The next number could not be saved: this one is not written, so no restart can repeat it.
    EXPECT_EQ(Hex(card->rawBlock(4)), std::string(32, '0'));
    EXPECT_EQ(count("rf_wr_card"), 1);  // the trailer only
    EXPECT_TRUE(batch.LastSerial.empty());
    EXPECT_EQ(batch.IssuedCount, 0);
    EXPECT_EQ(result.kind, TickResult::Kind::Ended);
    EXPECT_EQ(result.ended, StopReason::NumberNotSaved);
    EXPECT_EQ(count("rf_unlink_com"), 0) << "the tick leaves the port to the batch's end";
    EXPECT_EQ(window.Label2, msg::Fill(msg::NumberNotSaved, {"V000000001"}));
    EXPECT_EQ(window.Edit1, "V000000001");
}

// What each tick did, as the batch control acts on it: one card's road and its neighbours'.
TEST_F(IssuingTickTest, EachTickSaysWhatItDid) {
    using Kind = TickResult::Kind;
    const auto expect = [&](Kind kind, const char* what) {
        SCOPED_TRACE(what);
        const TickResult result = tick();
        EXPECT_EQ(result.kind, kind) << window.Label2;
        EXPECT_FALSE(result.ended);
    };
    expect(Kind::NoCard, "an empty reader");
    auto card = place();
    expect(Kind::Issued, "a blank card");
    expect(Kind::AlreadyIssued, "the card left lying");
    reader.takeCard();
    auto foreign = place(0x0A0B0C0D);
    test::SetTrailer(*foreign, 1, "111111111111", "78778869", "222222222222");
    expect(Kind::Refused, "a foreign card");
    place(0x01020304);
    reader.queueWriteFault(SimulatedReader::WriteFault::None);
    reader.queueWriteFault(SimulatedReader::WriteFault::Refused);
    expect(Kind::WriteFailed, "the number's write refused");
    reader.queueWriteFault(SimulatedReader::WriteFault::LostBeforeCard);
    expect(Kind::WriteFailed, "the number's write without an answer");
    place(0x05060708);
    expect(Kind::NotYet, "another card: the number kept for the first one is set aside");
    batch.SectorKeyA = "A0A1A2A3A4";
    expect(Kind::Refused, "key A of the batch refused");
    batch.SectorKeyA = kKeyA;
    window.Edit1 = "ABC";
    window.Edit2 = "3";
    expect(Kind::Refused, "the window's number cannot be counted on");
    window.Edit1 = "V000000100";
    window.Edit2 = "10";
    ctx.stopped = [] { return true; };
    expect(Kind::Halted, "停止 during the tick");
    ctx.stopped = {};
    expect(Kind::Issued, "the next tick");

    reader.takeCard();
    place(0x090A0B0C);
    JournalEntry held{0, "", "desk-2", "b", "CAFEF00D", window.Edit1, 1, 0, Outcome::Issued, "", "", {}, "", "", ""};
    journal.Append(held);
    reader.clearCalls();
    const TickResult result = tick();
    EXPECT_EQ(result.kind, Kind::Ended);
    EXPECT_EQ(result.ended, StopReason::NumberSource) << "the local counter's number is another card's";
    EXPECT_EQ(count("rf_wr_card"), 0);
}

}  // namespace
