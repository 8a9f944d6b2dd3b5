// Re-keying on the simulated reader, as the window's 换密钥 does it (RekeyCardOnce through the
// batch control's reader): cards issued through the batch start into the station's real SQLite journal,
// then moved to the card-system file's current key version: a version whose master key is in the
// token (SoftHSM), a number in a binary layout, a 7-byte card under aes-cmac.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "base/Hex.h"
#include "cards/CardMessages.h"
#include "cards/CardRules.h"
#include "issuing/CardCheck.h"
#include "issuing/Messages.h"
#include "issuing/Rekey.h"
#include "journal/StationRecord.h"
#include "reader/SimulatedReader.h"
#include "support/BedPolicy.h"
#include "support/IssuingFixture.h"
#include "support/SoftHsmTestBed.h"
#include "support/TestSupport.h"

using namespace numora;
using namespace numora::issuing;
using numora::config::kJournalFileName;
using numora::journal::Outcome;

namespace {

constexpr int kNumberBlock = 4;  // sector 1, block 0
constexpr int kTrailerBlock = 7;
constexpr const char* kKeyA = "A0A1A2A3A4A5";
// The token's key (the one test_card_return's token holds, the process's token being one).
const std::array<std::uint8_t, 16> kTokenMaster = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// TEST VALUES ONLY: the masks of the test secret, as an earlier version's section.
constexpr const char* kMasksVersion1 = "[keyb.1]\nmasks=12 34 56 78\npairing=15 26 37 48\n";

class RekeyTest : public ::testing::Test {
protected:
    void open(const std::string& cardSystem, const std::string& number = "V000000001") {
        station = std::make_unique<test::IssuingStation>(reader, test::StationFolder{.number = number, .cardSystem = cardSystem});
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

    // The station's card-system file from now on.
    void keyFile(const std::string& content) { test::WriteFile(station->file(cards::kCardSystemFileName), content); }

    std::vector<base::Sentence> rekey(const std::string& prefix = "V", cards::TokenPin pin = {}) {
        RekeyOnceRequest request;
        request.parameters.sector = 1;
        request.parameters.block = 0;
        request.parameters.keyA = kKeyA;
        request.parameters.length = 10;
        request.parameters.prefix = prefix;
        request.cardSystemFile = cards::CardSystemFile(station->file(cards::kCardSystemFileName));
        request.stationPath = station->file("station.ini");
        request.journalPath = station->file(kJournalFileName);
        request.pin = std::move(pin);
        // On the issuing thread with the write gate open for it alone, as the window's 换密钥.
        std::vector<base::Sentence> lines;
        station->control.UseReaderToWrite([&](reader::Reader& r) { lines = RekeyCardOnce(r, std::move(request)).lines; });
        station->Settle();
        return lines;
    }

    // The trailer the current version of the station's file gives `serial` (its tokens logged in).
    std::string currentTrailer(const std::string& serial, cards::TokenPin pin = {}) {
        cards::CardSystem system = cards::LoadCardSystem(station->file(cards::kCardSystemFileName));
        EXPECT_TRUE(LogInToKeyVersionTokens(system, pin).empty());
        const std::optional<reader::Key> keyB = cards::DeriveKeyB(serial, *system.secret);
        EXPECT_TRUE(keyB);
        return test::Hex(cards::SystemTrailer(*reader::ParseKey(kKeyA), keyB.value_or(reader::Key{})));
    }

    std::vector<journal::JournalEntry> rekeyedRows() {
        auto rows = journal::OpenSqliteRecord(station->file(kJournalFileName))->Rows("", 100);
        std::erase_if(rows, [](const journal::JournalEntry& e) { return e.outcome != Outcome::Rekeyed; });
        return rows;
    }

    static base::Sentence done(const std::string& number, int from, int to) {
        return test::SentenceOf(msg::RekeyDone, {number, std::to_string(from), std::to_string(to)});
    }

    reader::SimulatedReader reader;
    std::unique_ptr<test::IssuingStation> station;
};

// The current version's master key is in the token: without the PIN (no pin-source, none given)
// nothing is written and the operator is told; with it, as the batch start logs in, the card is
// re-keyed to the key B the same master key in the file gives, and the card check (its
// pin-source file) names version 2.
TEST_F(RekeyTest, RekeyToAKeyVersionWhoseMasterKeyIsInTheToken) {
    const test::SoftHsmBed& bed = test::SoftHsmBed::WithKey(kTokenMaster);
    if (!bed.problem().empty()) BED_UNAVAILABLE(bed.problem());
    open(test::kTestCardSystemFile);
    const auto card = issue({0x1A, 0x2B, 0x3C, 0x4D});
    const reader::MifareClassic1K issued = *card;

    const std::string version2Body = "scheme=aes-cmac\nsystem=Numora Test\n";
    keyFile("[keyb]\nversion=2\ntoken=" + bed.Uri() + "\n" + version2Body + kMasksVersion1);
    EXPECT_EQ(rekey(), std::vector<base::Sentence>{base::Sentence(cards::msg::TokenPinNeeded)});
    for (int b = 0; b < reader::kBlocks; ++b) EXPECT_EQ(card->rawBlock(b), issued.rawBlock(b)) << b;
    EXPECT_TRUE(rekeyedRows().empty());

    const std::vector<base::Sentence> lines = rekey("V", cards::TokenPin(test::SoftHsmBed::kPin));
    EXPECT_EQ(lines, std::vector<base::Sentence>{done("V000000001", 1, 2)});
    EXPECT_EQ(card->rawBlock(kNumberBlock), issued.rawBlock(kNumberBlock));
    // The same master key given in the file: the same key B.
    const std::string fileTrailer = [&] {
        keyFile("[keyb]\nversion=2\nmaster=" + base::HexText(kTokenMaster) + "\n" + version2Body + kMasksVersion1);
        return currentTrailer("1A2B3C4D");
    }();
    EXPECT_EQ(test::Hex(card->rawBlock(kTrailerBlock)), fileTrailer);
    const auto rows = rekeyedRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].number, "V000000001");
    EXPECT_EQ(rows[0].keyVersion, 2);

    // The card check logs in with the URI's pin-source file, owner-only.
    const std::string pinFile = station->file("token.pin");
    test::WriteFile(pinFile, std::string(test::SoftHsmBed::kPin) + "\n");
    ::chmod(pinFile.c_str(), 0600);
    keyFile("[keyb]\nversion=2\ntoken=" + bed.Uri("object=master", "&pin-source=file:" + pinFile) + "\n" + version2Body +
            kMasksVersion1);
    CardCheckParameters check{.port = 0, .sector = 1, .block = 0, .keyA = kKeyA, .length = 10};
    check.cardSystem = cards::CardSystemFile(station->file(cards::kCardSystemFileName));
    const CardReading reading = ReadCardForCheck(reader, check);
    EXPECT_EQ(reading.keyVersion, 2);
    EXPECT_EQ(rekey().front(), test::SentenceOf(msg::RekeyAlreadyCurrent, {"2"}));
}

// A number in the card system's binary layout (no prefix on the card): the re-key reads it in that
// layout with the settings' prefix, writes only the trailer and journals the number the card was
// issued with; the card check then reads the same number and the current version.
TEST_F(RekeyTest, RekeyOfABinaryEncodedCardKeepsItsNumber) {
    const std::string layout = "[number]\nencoding=binary\nwidth=4\noffset=2\nbyte_order=little\n";
    open(std::string(test::kTestCardSystemFile) + layout, "V000000258");
    const auto card = issue({0x1A, 0x2B, 0x3C, 0x4D});
    ASSERT_EQ(test::Hex(card->rawBlock(kNumberBlock)), "00000201000000000000000000000000");

    keyFile(std::string("[keyb]\nversion=2\n") +
            (test::kTestAesCmacCardSystemFile + std::string_view("; TEST VALUES ONLY\n[keyb]\n").size()) + kMasksVersion1 +
            layout);
    EXPECT_EQ(rekey(), std::vector<base::Sentence>{done("V000000258", 1, 2)});
    EXPECT_EQ(test::Hex(card->rawBlock(kNumberBlock)), "00000201000000000000000000000000");
    EXPECT_EQ(test::Hex(card->rawBlock(kTrailerBlock)), currentTrailer("1A2B3C4D"));
    const auto rows = rekeyedRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].number, "V000000258");

    CardCheckParameters check{.port = 0, .sector = 1, .block = 0, .keyA = kKeyA, .length = 10};
    check.cardSystem = cards::CardSystemFile(station->file(cards::kCardSystemFileName));
    check.prefix = "V";
    const CardReading reading = ReadCardForCheck(reader, check);
    EXPECT_EQ(reading.number, "V000000258");
    EXPECT_EQ(reading.keyVersion, 2);
}

// A 7-byte card issued under aes-cmac (version 1) is moved to version 2's master key: its
// 14-digit serial's key B, the row naming the whole serial.
TEST_F(RekeyTest, RekeyOfASevenByteCardUnderAesCmac) {
    const std::vector<std::uint8_t> uid{0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    open(test::kTestAesCmacCardSystemFile);
    const auto card = issue(uid);
    const reader::Block16 number = card->rawBlock(kNumberBlock);

    keyFile("[keyb]\nversion=2\nscheme=aes-cmac\nmaster=" + base::HexText(kTokenMaster) +
            "\nsystem=Numora Test\n[keyb.1]\nscheme=aes-cmac\nmaster=5A1E77C0 93D24B68 0F3C9AE1 D4B7622F\n"
            "system=Numora Test\n");
    EXPECT_EQ(rekey(), std::vector<base::Sentence>{done("V000000001", 1, 2)});
    EXPECT_EQ(card->rawBlock(kNumberBlock), number);
    EXPECT_EQ(test::Hex(card->rawBlock(kTrailerBlock)), currentTrailer("04A1B2C3D4E5F6"));
    const auto rows = rekeyedRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].serial, "04A1B2C3D4E5F6");
    EXPECT_EQ(rows[0].number, "V000000001");
    EXPECT_EQ(rows[0].keyVersion, 2);
}

}  // namespace
