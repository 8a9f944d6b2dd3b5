// The number's layouts in its block: the bytes each encoding lays, what reads back from them, the
// card-system file's [number] section, and a number that its layout cannot carry refused at
// batch start and at the tick that counts past it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cards/CardMessages.h"
#include "cards/CardRules.h"
#include "cards/CardSystem.h"
#include "cards/NumberEncoding.h"
#include "issuing/CardCheck.h"
#include "issuing/Messages.h"
#include "journal/Journal.h"
#include "journal/StationRecord.h"
#include "config/StationFiles.h"
#include "reader/MifareClassic.h"
#include "reader/SimulatedReader.h"
#include "support/IssuingFixture.h"
#include "support/TestSupport.h"

using namespace numora;
using cards::ByteOrder;
using cards::Encoding;
using cards::EncodingFault;
using cards::NumberLayout;

namespace {

// Checks the number's layouts from the inside out. Tables first drive the plain functions that lay
// a number into a 16-byte block, read it back or name the reason it does not fit. Then the same
// layouts are read from the text of a card-system file. Last, whole stations run such a file
// against a simulated reader: Start, then a Tick for each change in the field, then Stop. The
// reader records its calls and the cards keep their blocks, so the tests can compare what was
// sent, what was stored and what the journal says.
constexpr NumberLayout kText{};
// Width counts bytes, and each byte carries two digits, so Bcd(2, 3) has room for six digits in
// bytes 2 to 4. The order is big because the card-system file refuses little for bcd.
constexpr NumberLayout Bcd(int offset, int width) { return {Encoding::Bcd, offset, width, ByteOrder::Big}; }
constexpr NumberLayout Big(int offset, int width) { return {Encoding::Binary, offset, width, ByteOrder::Big}; }
constexpr NumberLayout Little(int offset, int width) { return {Encoding::Binary, offset, width, ByteOrder::Little}; }

// One row serves both directions: number must lay exactly block, and block must read back as
// number.
struct Laid {
    NumberLayout layout;
    std::string number;
    std::string block;  // hexadecimal
};

// Text is filled up behind with the character 0 (hex 30) and has zero bytes before its offset. Bcd
// and binary carry just the value of the digits, with zero bytes all round. For example 258 is hex
// 0102, so little-endian at offset 5 puts 02 in byte 5 and 01 in byte 6.
const std::vector<Laid> kLaid = {
    {kText, "V000000001", "56303030303030303031303030303030"},  // the form every card had
    {{Encoding::Text, 3, 0, ByteOrder::Big}, "V001", "00000056303031303030303030303030"},
    {Bcd(0, 4), "00012345", "00012345000000000000000000000000"},
    {Bcd(2, 3), "V0012345", "00000123450000000000000000000000"},
    {Bcd(0, 8), "9876543210123456", "98765432101234560000000000000000"},
    {Big(0, 4), "0000305419896", "12345678000000000000000000000000"},  // 0x12345678
    {Little(0, 4), "0000305419896", "78563412000000000000000000000000"},
    {Big(12, 4), "V4294967295", "000000000000000000000000FFFFFFFF"},
    {Little(5, 2), "000258", "00000000000201000000000000000000"},
    {Big(0, 1), "255", "FF000000000000000000000000000000"},
    {Big(8, 8), "1234567890123456", "0000000000000000000462D53C8ABAC0"},
};

}  // namespace

TEST(NumberEncoding, EveryEncodingLaysItsBytesAndReadsBackTheNumber) {
    for (const Laid& c : kLaid) {
        SCOPED_TRACE(std::string(cards::EncodingName(c.layout.encoding)) + " " + c.number);
        const auto block = cards::NumberBlock(c.layout, c.number);
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(test::Hex(*block), c.block);
        // Bcd and binary blocks hold neither the prefix nor the leading zeros, so reading back
        // needs the prefix and the full length. For "000258" the block yields 258, and length 6
        // with no prefix restores the three zeros. Text needs the length too, because its filling
        // looks like digits.
        const std::string prefix = cards::SplitCardNumber(c.number).prefix;
        EXPECT_EQ(cards::NumberFromBlock(c.layout, *block, static_cast<std::int64_t>(c.number.size()), prefix), c.number);
    }
    // Text at offset 0 is today's block, byte for byte.
    EXPECT_EQ(cards::NumberBlock(kText, "AB12.5"), cards::CardNumberBlock("AB12.5"));
}

// Most limits are tested on both sides. Leading zeros do not count against a width: "0009999" fits
// in two bcd bytes, while "0010000" has five significant digits. Zero is refused in binary because
// its block would look just like a blank one.
TEST(NumberEncoding, NumbersTheLayoutCannotCarryAreRefused) {
    const struct {
        NumberLayout layout;
        std::string number;
        std::optional<EncodingFault> fault;
    } cases[] = {
        {{Encoding::Text, 7, 0, ByteOrder::Big}, "V00000001", std::nullopt},  // 7 + 9 = 16
        {{Encoding::Text, 7, 0, ByteOrder::Big}, "V000000001", EncodingFault::TextOverBlock},
        {Bcd(0, 2), "0009999", std::nullopt},
        {Bcd(0, 2), "0010000", EncodingFault::TooManyDigits},  // five digits in two bytes
        {Big(0, 1), "V255", std::nullopt},
        {Big(0, 1), "V256", EncodingFault::AboveWidth},
        {Little(0, 2), "65536", EncodingFault::AboveWidth},
        {Big(0, 4), "4294967296", EncodingFault::AboveWidth},
        {Big(0, 8), "9999999999999999", std::nullopt},
        {Big(0, 4), "V0000", EncodingFault::Zero},
        {Bcd(0, 4), "ABC", EncodingFault::NoDigits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(cards::NumberFault(c.layout, c.number), c.fault);
        // The two functions have to agree: a block is returned exactly when no fault is reported.
        EXPECT_EQ(cards::NumberBlock(c.layout, c.number).has_value(), !c.fault);
    }
}

// Reading is strict, so that foreign data is not taken for a number: bytes outside the field must
// be zero, bcd nibbles must be 0 to 9, and the value must fit the length.
TEST(NumberEncoding, BlocksThatHoldNoNumberInTheLayoutReadAsNone) {
    const auto block = [](const char* hex) { return test::BlockOf(hex); };
    EXPECT_EQ(cards::NumberFromBlock(Big(0, 4), reader::Block16{}, 10, ""), std::nullopt) << "a blank block";
    EXPECT_EQ(cards::NumberFromBlock(Big(0, 4), block("12345678000000000000000000000001"), 10, ""), std::nullopt)
        << "a byte past the field";
    EXPECT_EQ(cards::NumberFromBlock(Bcd(0, 2), block("12A40000000000000000000000000000"), 10, ""), std::nullopt)
        << "a nibble above 9";
    // Hex 12345678 is 305419896, nine digits, which length 8 cannot hold. The next check reads the
    // same bytes with length 10 and prefix V, which leaves exactly nine places.
    EXPECT_EQ(cards::NumberFromBlock(Big(0, 4), block("12345678000000000000000000000000"), 8, ""), std::nullopt)
        << "a value longer than the length";
    EXPECT_EQ(cards::NumberFromBlock(Big(0, 4), block("12345678000000000000000000000000"), 10, "V"), "V305419896");
    EXPECT_EQ(cards::NumberFromBlock({Encoding::Text, 3, 0, ByteOrder::Big}, block("01000056303031303030303030303030"), 4, ""),
              std::nullopt)
        << "a byte before the text";
}

TEST(NumberEncodingFile, TheNumberSectionIsReadAndCheckedWithTheFile) {
    test::TempDir dir;
    const std::string path = dir.file("cardsystem.ini");
    // Each section is appended to a file whose keys are valid, so a refusal can come only from the
    // [number] part.
    const std::string keys = test::kTestCardSystemFile;
    const struct {
        std::string section;
        NumberLayout layout;
    } valid[] = {
        {"", kText},
        {"[number]\nencoding=text\n", kText},
        {"[number]\nencoding=TEXT\noffset=2\n", {Encoding::Text, 2, 0, ByteOrder::Big}},
        {"[number]\nencoding=bcd\nwidth=5\noffset=11\n", Bcd(11, 5)},
        {"[number]\nencoding=binary\nwidth=4\n", Big(0, 4)},
        {"[number]\nencoding=binary\nwidth=8\noffset=8\nbyte_order=little\n", Little(8, 8)},
    };
    for (const auto& c : valid) {
        SCOPED_TRACE(c.section);
        test::WriteFile(path, keys + c.section);
        const cards::CardSystem read = cards::LoadCardSystem(path);
        ASSERT_TRUE(read.secret.has_value()) << read.problem;
        EXPECT_EQ(read.layout, c.layout);
    }
    // The case with width 4 at offset 13 would end at 17, one byte past the block. A width is also
    // refused when encoding is left out, because the encoding is then text.
    const struct {
        std::string section;
        std::string_view reason;
    } invalid[] = {
        {"[number]\nencoding=ascii\n", cards::msg::CardSystemEncodingUnknown},
        {"[number]\noffset=16\n", cards::msg::CardSystemOffsetInvalid},
        {"[number]\noffset=-1\n", cards::msg::CardSystemOffsetInvalid},
        {"[number]\nencoding=binary\n", cards::msg::CardSystemWidthInvalid},
        {"[number]\nencoding=bcd\nwidth=9\n", cards::msg::CardSystemWidthInvalid},
        {"[number]\nencoding=binary\nwidth=0\n", cards::msg::CardSystemWidthInvalid},
        {"[number]\nencoding=binary\nwidth=4\noffset=13\n", cards::msg::CardSystemWidthOverBlock},
        {"[number]\nwidth=4\n", cards::msg::CardSystemWidthWithText},
        {"[number]\nencoding=bcd\nwidth=4\nbyte_order=little\n", cards::msg::CardSystemByteOrderInvalid},
        {"[number]\nencoding=binary\nwidth=4\nbyte_order=middle\n", cards::msg::CardSystemByteOrderInvalid},
    };
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.section);
        test::WriteFile(path, keys + c.section);
        const cards::CardSystem read = cards::LoadCardSystem(path);
        // A bad [number] section makes the whole file unusable: the secret is withheld although
        // its own lines are valid.
        EXPECT_FALSE(read.secret.has_value());
        // The reason is a sentence nested as a value in the general one, after the file's name.
        EXPECT_EQ(read.problem,
                  (base::Sentence{cards::msg::CardSystemInvalid, {base::Verbatim(cards::kCardSystemFileName), base::Sentence(c.reason)}}));
    }
}

namespace {

// A station whose card system lays the number as a 1-byte binary.
test::StationFolder OneByteStation(std::string number) {
    test::StationFolder folder;
    folder.number = std::move(number);
    // Counts the prefix as well: "V255" is four characters.
    folder.length = 4;
    folder.skip4 = false;
    // One byte at offset 15 is the last of the block and carries at most 255, so V255 and V256 lie
    // on either side of the limit.
    folder.cardSystem = std::string(test::kTestCardSystemFile) + "[number]\nencoding=binary\nwidth=1\noffset=15\n";
    return folder;
}

}  // namespace

TEST(NumberEncodingBatch, ANumberTooLargeForItsWidthIsRefusedAtBatchStartBeforeThePort) {
    reader::SimulatedReader reader;
    test::IssuingStation station{reader, OneByteStation("V256")};
    EXPECT_FALSE(station.Start());
    EXPECT_EQ(station.window.Label2Sentence, cards::NumberFaultSentence("V256", EncodingFault::AboveWidth));
    // The refusal must come before the reader is touched, so no connecting call may appear in the
    // record.
    for (const auto& call : reader.calls()) EXPECT_NE(call.op, "rf_link_com");
}

TEST(NumberEncodingBatch, TheLastNumberTheWidthCarriesIsIssuedAndTheNextRefusedUnreserved) {
    reader::SimulatedReader reader;
    test::IssuingStation station{reader, OneByteStation("V255")};
    // V255 still fits, so Start accepts it. The limit is met later, when the counter has moved on
    // to V256.
    ASSERT_TRUE(station.Start()) << station.window.Label2;
    auto first = reader::MakeBlankCard(0x1A2B3C4D);
    reader.placeCard(first);
    station.Tick();
    EXPECT_EQ(station.window.Label2, issuing::msg::NumberWritten);
    // Sector 1, block 0 is block 4 of the card, at four blocks to a sector. 255 is FF in byte 15.
    EXPECT_EQ(test::Hex(first->rawBlock(4)), "000000000000000000000000000000FF");
    // The station gets one tick with an empty field before the second card is laid.
    reader.takeCard();
    station.Tick();
    auto second = reader::MakeBlankCard(0x0A0B0C0D);
    reader.placeCard(second);
    station.Tick();
    EXPECT_EQ(station.window.Label2Sentence, cards::NumberFaultSentence("V256", EncodingFault::AboveWidth));
    EXPECT_EQ(second->rawBlock(4), reader::Block16{}) << "no number written";
    EXPECT_EQ(station.SavedNumber(), "V256") << "nothing reserved past the width";
    station.Stop();

    // The card check reads the binary number back with the settings' prefix.
    reader.takeCard();
    // The first card is laid again for the check, which runs on the same reader once the station
    // has stopped.
    reader.placeCard(first);
    issuing::CardCheckParameters check{.port = 0, .sector = 1, .block = 0, .keyA = "A0A1A2A3A4A5", .length = 4};
    check.cardSystem = cards::CardSystemFile(station.file(cards::kCardSystemFileName));
    // The card holds just FF, which is 255; the V comes from here, and together they fill length
    // 4.
    check.prefix = "V";
    const issuing::CardReading reading = issuing::ReadCardForCheck(reader, check);
    EXPECT_EQ(reading.result, issuing::CardReading::Result::Read);
    EXPECT_EQ(reading.number, "V255");
}

namespace {

// A station whose card system lays the number's digits as bcd in 4 bytes at offset 6.
test::StationFolder BcdStation() {
    test::StationFolder folder;
    folder.number = "V0012345";
    folder.length = 8;
    folder.skip4 = false;
    // Four bytes at offset 6 are bytes 6 to 9. They hold eight digits, one more than the seven
    // behind the V, so 0012345 is laid as 00 01 23 45.
    folder.cardSystem = std::string(test::kTestCardSystemFile) + "[number]\nencoding=bcd\nwidth=4\noffset=6\n";
    return folder;
}

const std::string kBcd12345 = "00000000000000012345000000000000";
const std::string kBcd12346 = "00000000000000012346000000000000";

// "serial number outcome" of a card's rows, oldest first.
std::vector<std::string> RowsOf(const std::string& journalPath, const std::string& serial) {
    std::vector<std::string> out;
    // Rows come newest first, at most 50 here. Inserting each at the front turns them into the
    // oldest-first order that the expectations use.
    for (const auto& row : journal::OpenSqliteRecord(journalPath)->Rows(serial, 50))
        out.insert(out.begin(), row.serial + " " + row.number + " " + std::string(journal::OutcomeText(row.outcome)));
    return out;
}

// Counts writes to block 4 and so leaves out the write of the sector's trailer. The name of the
// call is tested first, so at(0) is not reached for calls of another kind, which may have no
// arguments.
int NumberWrites(const reader::SimulatedReader& reader) {
    int n = 0;
    for (const auto& c : reader.calls()) n += c.op == "rf_wr_card" && c.args.at(0) == 4;
    return n;
}

}  // namespace

// The card check reads a bcd card with the card system's layout and the settings' prefix, and the
// record agrees; a block that is not bcd in that layout is no number.
TEST(NumberEncodingCardCheck, ABcdCardShowsItsNumberAndTheRecordAgrees) {
    reader::SimulatedReader reader;
    test::IssuingStation station{reader, BcdStation()};
    ASSERT_TRUE(station.Start()) << station.window.Label2;
    auto card = reader::MakeBlankCard(0x1A2B3C4D);
    reader.placeCard(card);
    station.Tick();
    ASSERT_EQ(station.window.Label2, issuing::msg::NumberWritten);
    EXPECT_EQ(test::Hex(card->rawBlock(4)), kBcd12345);
    station.Stop();

    issuing::CardCheckParameters check{.port = 0, .sector = 1, .block = 0, .keyA = "A0A1A2A3A4A5", .length = 8};
    check.cardSystem = cards::CardSystemFile(station.file(cards::kCardSystemFileName));
    check.prefix = "V";
    // Forgets the writes made while issuing, so that the loop further down judges the check's own
    // calls.
    reader.clearCalls();
    const issuing::CardReading reading = issuing::ReadCardForCheck(reader, check);
    ASSERT_EQ(reading.result, issuing::CardReading::Result::Read);
    EXPECT_EQ(reading.number, "V0012345");
    // The facts are looked up by the serial and the number just read; a number decoded wrongly
    // would not match the journal's row.
    const auto facts = journal::OpenSqliteRecord(station.file(config::kJournalFileName))->Facts(reading.serial, *reading.number);
    const auto record = issuing::CardRecordLines(reading, facts);
    ASSERT_EQ(record.size(), 2u) << "no warning that the card's number is not the record's";
    EXPECT_EQ(record[0].pattern(), issuing::msg::CheckRecordCard);
    EXPECT_EQ(record[0].values().at(0), base::Verbatim("V0012345"));
    EXPECT_EQ(record[1].pattern(), issuing::msg::CheckRecordNumber);
    EXPECT_EQ(record[1].values().at(1), base::Verbatim("1A2B3C4D"));
    // Checking a card must leave it as it was, so no write call may appear.
    for (const auto& call : reader.calls()) EXPECT_NE(call.op, "rf_wr_card");

    // The same bytes with a nibble above 9: no number in the layout, the block shown as it is.
    card->setRawBlock(4, test::BlockOf("000000000000000A2345000000000000"));
    const issuing::CardReading other = issuing::ReadCardForCheck(reader, check);
    EXPECT_EQ(other.number, std::nullopt);
    // The check was given the card-system file: the version that opens the card follows.
    const auto lines = issuing::CardReadingLines(other);
    // Guards the index below: with fewer than two lines, size() - 2 would wrap around, being
    // unsigned.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], test::SentenceOf(issuing::msg::CheckCardOtherData, {"000000000000000A2345000000000000"}));
    EXPECT_EQ(lines.back(), test::SentenceOf(issuing::msg::CheckCardKeyVersion, {"1"}));
}

// A bcd number whose write went without an answer is settled by reading the card when it is back:
// the layout's bytes there, the card is issued with it and nothing is written again; not there,
// the number is written again.
TEST(NumberEncodingBatch, AnUnsettledBcdNumberIsSettledByReadingTheCard) {
    const struct {
        const char* name;
        std::uint32_t serial;
        std::string serialText;
        // Both faults look the same to the station, a write without an answer. They differ in
        // whether the card has stored the block.
        reader::SimulatedReader::WriteFault fault;
        // Writes of the number's block after the card has come back: none if it is already there,
        // one if it has to be laid again.
        int writesWhenBack;
        std::vector<std::string> rowsAfter;  // after "reserved", "outcome unknown"
    } cases[] = {
        {"the card stored it", 0x1A2B3C4D, "1A2B3C4D", reader::SimulatedReader::WriteFault::LostAfterCard, 0, {"issued"}},
        {"the card never got it", 0x0A0B0C0D, "0A0B0C0D", reader::SimulatedReader::WriteFault::LostBeforeCard, 1,
         {"write failed", "reserved", "issued"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own reader and station, so no queued fault, journal row or counter
        // carries over.
        reader::SimulatedReader reader;
        test::IssuingStation station{reader, BcdStation()};
        ASSERT_TRUE(station.Start()) << station.window.Label2;
        auto card = reader::MakeBlankCard(c.serial);
        reader.placeCard(card);
        // Queued faults are used up in the order of the writes. The trailer goes first and takes
        // None, so the fault meets the write of the number.
        reader.queueWriteFault(reader::SimulatedReader::WriteFault::None);  // the trailer
        reader.queueWriteFault(c.fault);
        station.Tick();
        ASSERT_EQ(station.window.Label2, issuing::msg::Fill(issuing::msg::OutcomeUnknown, {"V0012345"}));
        reader.takeCard();
        station.Tick();
        reader.placeCard(card);
        // The first attempt at the write is dropped from the record, so the count below covers
        // what happens after the card's return.
        reader.clearCalls();
        station.Tick();
        EXPECT_EQ(station.window.Label2, issuing::msg::NumberWritten);
        EXPECT_EQ(NumberWrites(reader), c.writesWhenBack);
        EXPECT_EQ(test::Hex(card->rawBlock(4)), kBcd12345);
        // The counter has moved by one in both cases, even though the second reserves V0012345
        // twice.
        EXPECT_EQ(station.SavedNumber(), "V0012346");
        // Both cases start with the same two rows. The card that never got the number goes on with
        // "write failed", then a new "reserved" and "issued"; the other needs just "issued".
        std::vector<std::string> expected{c.serialText + " V0012345 reserved", c.serialText + " V0012345 outcome unknown"};
        for (const std::string& outcome : c.rowsAfter) expected.push_back(c.serialText + " V0012345 " + outcome);
        EXPECT_EQ(RowsOf(station.file(config::kJournalFileName), c.serialText), expected);

        // The next card gets the next number in the layout.
        reader.takeCard();
        station.Tick();
        auto next = reader::MakeBlankCard(0x11223344);
        reader.placeCard(next);
        station.Tick();
        EXPECT_EQ(station.window.Label2, issuing::msg::NumberWritten);
        EXPECT_EQ(test::Hex(next->rawBlock(4)), kBcd12346);
        station.Stop();
    }
}
