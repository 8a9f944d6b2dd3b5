// The reader contract (src/reader/Reader.h), case by case, against every backend: the simulated
// reader, PC/SC through pcscd and the virtual card (once per emulated reader, each with its real
// name so that the program picks its profile), PN532 through libnfc and the emulated board.
// Then the issuing scenarios on each backend: batches started through the batch start, with a real
// journal.
// A backend whose test bed cannot start here fails under CI=true and is skipped elsewhere, with
// the reason (support/BedPolicy.h).

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "cards/CardRules.h"
#include "contract/ReaderBeds.h"
#include "issuing/Messages.h"
#include "journal/SqliteJournal.h"
#include "reader/HexText.h"
#include "reader/PcscReader.h"
#include "reader/Reader.h"
#include "reader/ReaderProfiles.h"
#include "support/BedPolicy.h"
#include "support/IssuingFixture.h"
#include "support/PcscTestBed.h"
#include "support/TestSupport.h"
#include "vcard/EmulatedReaders.h"

namespace numora::contract {
namespace {

using namespace numora::reader;
namespace msg = issuing::msg;

const std::vector<std::uint8_t> kUid{0x1A, 0x2B, 0x3C, 0x4D};
const std::vector<std::uint8_t> kOtherUid{0x0A, 0x0B, 0x0C, 0x0D};
const std::vector<std::uint8_t> kSevenByteUid{0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
constexpr const char* kTransportKey = "FFFFFFFFFFFF";
constexpr const char* kKeyA = "A0A1A2A3A4A5";
constexpr const char* kKeyB = "B0B1B2B3B4B5";
// Key A A0A1A2A3A4A5, the system's access bytes, key B B0B1B2B3B4B5.
constexpr const char* kIssuedTrailer = "A0A1A2A3A4A578778869B0B1B2B3B4B5";
constexpr const char* kData = "000102030405060708090A0B0C0D0E0F";
constexpr const char* kBlankTrailer = "FFFFFFFFFFFFFF078069FFFFFFFFFFFF";

Block16 B(const char* hex) { return ParseBlock(hex).value(); }

std::string Name(const ::testing::TestParamInfo<BedChoice>& info) { return NameOf(info.param); }

class ReaderContract : public ::testing::TestWithParam<BedChoice> {
protected:
    void SetUp() override {
        bed = MakeBed(GetParam());
        if (const std::string why = bed->start(); !why.empty()) BED_UNAVAILABLE(why);
        ASSERT_EQ(r().rf_link_com(0), kStatusOk) << r().lastProblem();
    }
    Reader& r() { return bed->reader(); }

    // The card at hand, all 64 blocks.
    std::array<Block16, kBlocks> snapshot() {
        std::array<Block16, kBlocks> all{};
        for (int i = 0; i < kBlocks; ++i) all[static_cast<std::size_t>(i)] = bed->block(i);
        return all;
    }
    std::string serial(std::int32_t& status) {
        std::array<char, kSerialBufferSize> buffer;
        buffer.fill('x');
        status = r().rf_rd_cardnum(buffer);
        return std::string(buffer.begin(), buffer.end());
    }
    // A card on the reader, selected, with `key` loaded.
    void ready(const std::vector<std::uint8_t>& uid = kUid, const char* key = kTransportKey) {
        bed->place(uid);
        ASSERT_EQ(r().rf_card(), kStatusOk);
        ASSERT_EQ(r().rf_load_key(0, key), kStatusOk);
    }

    std::unique_ptr<ReaderBed> bed;
};

// ---- Ports ----------------------------------------------------------------------------------

TEST_P(ReaderContract, PortsOpenOnlyAtTheirPositionsAndAClosedPortRefusesEverything) {
    EXPECT_EQ(r().lastProblem(), "") << "the reader answers";
    for (const std::int32_t outside : {-1, kPortCount, 100}) EXPECT_EQ(r().rf_link_com(outside), kStatusBadArgument) << outside;
    EXPECT_EQ(bed->linkUnusablePort(), kStatusFailed);
    EXPECT_NE(r().lastProblem(), "") << "a port that does not open says why";
    ASSERT_EQ(r().rf_link_com(0), kStatusOk) << r().lastProblem();
    EXPECT_EQ(r().lastProblem(), "");

    bed->place(kUid);
    ASSERT_EQ(r().rf_card(), kStatusOk);
    EXPECT_EQ(r().rf_unlink_com(), kStatusOk);
    EXPECT_EQ(r().rf_unlink_com(), kStatusOk) << "closing a closed port is harmless";
    const auto sent = bed->commandsSent();
    const auto before = snapshot();
    std::int32_t status = 0;
    const std::string text = serial(status);
    EXPECT_EQ(status, kStatusPortClosed);
    EXPECT_EQ(text, std::string(kSerialBufferSize, 'x'));
    EXPECT_EQ(r().rf_card(), kStatusPortClosed);
    EXPECT_EQ(r().rf_load_key(0, kTransportKey), kStatusPortClosed);
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 4, 16, kData), kStatusPortClosed);
    EXPECT_EQ(r().rf_beep(1), kStatusPortClosed);
    EXPECT_EQ(bed->commandsSent(), sent);
    EXPECT_EQ(snapshot(), before);

    // Open again: the key offered while the port was closed was not taken.
    ASSERT_EQ(r().rf_link_com(0), kStatusOk);
    ASSERT_EQ(r().rf_card(), kStatusOk);
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 4, 16, kData), kStatusBadArgument) << "no key loaded";
}

// ---- The card in the field ------------------------------------------------------------------

TEST_P(ReaderContract, FollowsTheCardInTheField) {
    std::int32_t status = 0;
    EXPECT_EQ(r().rf_card(), kStatusNoCard);
    EXPECT_EQ(r().lastProblem(), "") << "no card is no problem of the reader";
    serial(status);
    EXPECT_EQ(status, kStatusNoCard);

    bed->place(kUid);
    ASSERT_EQ(r().rf_card(), kStatusOk);
    EXPECT_EQ(serial(status), std::string("1A2B3C4D") + '\0');
    EXPECT_EQ(status, kStatusOk);
    EXPECT_EQ(r().rf_card(), kStatusOk) << "the card stays";
    EXPECT_EQ(serial(status), std::string("1A2B3C4D") + '\0');

    // The selected card leaves: its serial is gone with it, before any new rf_card.
    bed->takeAway();
    EXPECT_EQ(serial(status), std::string(kSerialBufferSize, 'x')) << "the buffer stays untouched";
    EXPECT_EQ(status, kStatusNoCard);
    EXPECT_EQ(r().rf_card(), kStatusNoCard);
    serial(status);
    EXPECT_EQ(status, kStatusNoCard);

    bed->place(kOtherUid);
    ASSERT_EQ(r().rf_card(), kStatusOk);
    EXPECT_EQ(serial(status), std::string("0A0B0C0D") + '\0');
}

TEST_P(ReaderContract, ACardWhoseSerialIsNotFourBytesIsNeverWritten) {
    ASSERT_NO_FATAL_FAILURE(ready(kSevenByteUid));
    const auto before = snapshot();
    std::int32_t status = 0;
    EXPECT_EQ(serial(status), std::string(kSerialBufferSize, 'x')) << "the buffer is left as it was";
    EXPECT_EQ(status, kStatusUnsupportedCard);
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 7, 16, kIssuedTrailer), kStatusUnsupportedCard);
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 4, 16, kData), kStatusUnsupportedCard);
    EXPECT_EQ(snapshot(), before);
}

// ---- Arguments ------------------------------------------------------------------------------

// Every call that breaks the contract is refused with kStatusBadArgument, whatever the reader's
// state, before anything reaches the reader; the card stays as it was.
TEST_P(ReaderContract, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    ASSERT_NO_FATAL_FAILURE(ready());
    const struct {
        const char* what;
        std::function<std::int32_t(Reader&)> call;
    } cases[] = {
        {"key of 11 digits", [](Reader& x) { return x.rf_load_key(0, "FFFFFFFFFFF"); }},
        {"key of 13 digits", [](Reader& x) { return x.rf_load_key(0, "FFFFFFFFFFFFF"); }},
        {"key with a letter beyond F", [](Reader& x) { return x.rf_load_key(0, "FFFFFFFFFFFG"); }},
        {"key with a blank", [](Reader& x) { return x.rf_load_key(0, "FFFFFF FFFFF"); }},
        {"empty key", [](Reader& x) { return x.rf_load_key(0, ""); }},
        {"no key text", [](Reader& x) { return x.rf_load_key(0, nullptr); }},
        {"key mode 1", [](Reader& x) { return x.rf_load_key(1, kKeyA); }},
        {"first argument 17", [](Reader& x) { return x.rf_wr_card(17, kAuthKeyA, 4, 16, kData); }},
        {"authentication mode 1", [](Reader& x) { return x.rf_wr_card(18, 1, 4, 16, kData); }},
        {"authentication mode 96", [](Reader& x) { return x.rf_wr_card(18, 96, 4, 16, kData); }},
        {"block -1", [](Reader& x) { return x.rf_wr_card(18, kAuthKeyA, -1, 16, kData); }},
        {"block 64", [](Reader& x) { return x.rf_wr_card(18, kAuthKeyA, 64, 16, kData); }},
        {"count 15", [](Reader& x) { return x.rf_wr_card(18, kAuthKeyA, 4, 15, kData); }},
        {"count 17", [](Reader& x) { return x.rf_wr_card(18, kAuthKeyA, 4, 17, kData); }},
        {"31 digits", [](Reader& x) { return x.rf_wr_card(18, kAuthKeyA, 4, 16, "000102030405060708090A0B0C0D0E0"); }},
        {"33 digits", [](Reader& x) { return x.rf_wr_card(18, kAuthKeyA, 4, 16, "000102030405060708090A0B0C0D0E0F0"); }},
        {"a letter beyond F", [](Reader& x) { return x.rf_wr_card(18, kAuthKeyA, 4, 16, "000102030405060708090A0B0C0D0E0X"); }},
        {"no block text", [](Reader& x) { return x.rf_wr_card(18, kAuthKeyA, 4, 16, nullptr); }},
        {"block 0 (the manufacturer block)", [](Reader& x) { return x.rf_wr_card(18, kAuthKeyA, 0, 16, kData); }},
        {"a trailer with inconsistent access bits",
         [](Reader& x) { return x.rf_wr_card(18, kAuthKeyA, 7, 16, "FFFFFFFFFFFFFF078169FFFFFFFFFFFF"); }},
        {"beep 0", [](Reader& x) { return x.rf_beep(0); }},
        {"beep 3", [](Reader& x) { return x.rf_beep(3); }},
        {"port -1", [](Reader& x) { return x.rf_link_com(-1); }},
    };
    const auto sent = bed->commandsSent();
    const auto before = snapshot();
    for (const auto& c : cases) EXPECT_EQ(c.call(r()), kStatusBadArgument) << c.what;
    EXPECT_EQ(bed->commandsSent(), sent);
    EXPECT_EQ(snapshot(), before);
    // The same arguments are refused with the port closed too.
    r().rf_unlink_com();
    for (const auto& c : cases) EXPECT_EQ(c.call(r()), kStatusBadArgument) << c.what << ", port closed";
}

TEST_P(ReaderContract, ARefusedKeyKeepsTheKeyLoadedBefore) {
    ASSERT_NO_FATAL_FAILURE(ready(kUid, "ffffffffffff"));  // lower-case digits are digits
    for (const char* bad : {"A0A1A2A3A4A", "A0A1A2A3A4A5F", "A0A1A2A3A4AZ"}) {
        EXPECT_EQ(r().rf_load_key(0, bad), kStatusBadArgument) << bad;
    }
    EXPECT_EQ(r().rf_load_key(1, kKeyA), kStatusBadArgument);
    // Only the transport key loaded first opens this blank card.
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 4, 16, kData), kStatusOk);
    EXPECT_EQ(bed->block(4), B(kData));
}

TEST_P(ReaderContract, BlockZeroIsNeverWrittenEvenWithTheRightKey) {
    ASSERT_NO_FATAL_FAILURE(ready());
    const Block16 manufacturer = bed->block(0);
    const auto sent = bed->commandsSent();
    for (const std::int32_t mode : {kAuthKeyA, kAuthKeyB}) {
        EXPECT_EQ(r().rf_wr_card(18, mode, 0, 16, HexText(manufacturer).c_str()), kStatusBadArgument);
        EXPECT_EQ(r().rf_wr_card(18, mode, 0, 16, kData), kStatusBadArgument);
    }
    EXPECT_EQ(bed->commandsSent(), sent);
    EXPECT_EQ(bed->block(0), manufacturer);
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 1, 16, kData), kStatusOk) << "block 1 of the same sector";
}

// A trailer whose inverted copies do not match would block its sector for ever: never sent. The
// same trailer with consistent bits goes through.
TEST_P(ReaderContract, ATrailerWithInconsistentAccessBitsIsNeverWritten) {
    ASSERT_NO_FATAL_FAILURE(ready());
    const auto sent = bed->commandsSent();
    for (const char* broken : {"A0A1A2A3A4A578778969B0B1B2B3B4B5", "A0A1A2A3A4A500000069B0B1B2B3B4B5",
                               "A0A1A2A3A4A5FFFFFF69B0B1B2B3B4B5"}) {
        EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 7, 16, broken), kStatusBadArgument) << broken;
    }
    EXPECT_EQ(bed->commandsSent(), sent);
    EXPECT_EQ(bed->block(7), B(kBlankTrailer));
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 7, 16, kIssuedTrailer), kStatusOk);
    EXPECT_EQ(bed->block(7), B(kIssuedTrailer));
}

// ---- Writes ---------------------------------------------------------------------------------

// The card decides: what its keys and access bits allow is written and confirmed, the rest is
// refused, and after a refusal the next write works without lifting it. A refused authentication
// is a refusal on every reader (nothing was sent to write); a refused write is one where the
// reader's status word says so, and outcome unknown where the word says nothing (the ACS
// readers' 63 00 is also what they answer when the card leaves in the middle of the write).
TEST_P(ReaderContract, WritesWhatTheCardAllowsAndRefusesTheRest) {
    ASSERT_NO_FATAL_FAILURE(ready());
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyB, 4, 16, kData), kStatusFailed) << "a readable key B cannot authenticate";
    ASSERT_EQ(r().rf_wr_card(18, kAuthKeyA, 7, 16, kIssuedTrailer), kStatusOk) << "the transport key after a refusal";
    ASSERT_EQ(r().rf_load_key(0, kKeyB), kStatusOk);
    ASSERT_EQ(r().rf_wr_card(18, kAuthKeyB, 4, 16, kData), kStatusOk);
    EXPECT_EQ(bed->block(7), B(kIssuedTrailer));
    EXPECT_EQ(bed->block(4), B(kData));

    const char* other = "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";
    ASSERT_EQ(r().rf_load_key(0, kKeyA), kStatusOk);
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 4, 16, other), bed->writeRefusal()) << "key A may only read the data";
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 7, 16, kBlankTrailer), bed->writeRefusal())
        << "key A may not rewrite the trailer";
    ASSERT_EQ(r().rf_load_key(0, "C0C1C2C3C4C5"), kStatusOk);
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyB, 4, 16, other), kStatusFailed) << "a wrong key";
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 8, 16, other), kStatusFailed) << "another sector, a wrong key";
    EXPECT_EQ(bed->block(4), B(kData));
    EXPECT_EQ(bed->block(7), B(kIssuedTrailer));
    EXPECT_EQ(bed->block(8), Block16{});

    ASSERT_EQ(r().rf_load_key(0, kKeyB), kStatusOk);
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyB, 4, 16, other), kStatusOk) << "the card works again without lifting it";
    EXPECT_EQ(bed->block(4), B(other));
}

TEST_P(ReaderContract, AWriteWithoutALoadedKeyIsABadArgument) {
    bed->place(kUid);
    ASSERT_EQ(r().rf_card(), kStatusOk);
    const auto sent = bed->commandsSent();
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 4, 16, kData), kStatusBadArgument);
    EXPECT_EQ(bed->commandsSent(), sent);
    EXPECT_EQ(bed->block(4), Block16{});
}

// A card taken away (or replaced) after rf_card selected it: nothing went out to a card, and a
// card laid down in its place is not written with what was meant for the first.
TEST_P(ReaderContract, ACardGoneOrReplacedBeforeTheWriteIsNoCard) {
    ASSERT_NO_FATAL_FAILURE(ready());
    bed->takeAway();
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 4, 16, kData), kStatusNoCard);
    EXPECT_EQ(bed->block(4), Block16{});

    ASSERT_NO_FATAL_FAILURE(ready(kUid));
    bed->place(kOtherUid);
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 4, 16, kData), kStatusNoCard);
    EXPECT_EQ(bed->block(4), Block16{}) << "the card laid down in its place";
    ASSERT_EQ(r().rf_card(), kStatusOk);
    std::int32_t status = 0;
    EXPECT_EQ(serial(status), std::string("0A0B0C0D") + '\0');
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 4, 16, kData), kStatusOk) << "once selected, it is the one written";
    EXPECT_EQ(bed->block(4), B(kData));
}

// A card that leaves in the middle of a write: the outcome is unknown, whether or not the card
// stored the block, and whether the reader answers nothing or a word that says nothing (63 00 on
// the ACS readers). A refused authentication is a refusal on every reader: no write went out.
TEST_P(ReaderContract, APulledCardIsOutcomeUnknownARefusalIsFailed) {
    for (const bool after : {false, true}) {
        SCOPED_TRACE(after ? "pulled after the card stored the block" : "pulled before the card got it");
        ASSERT_NO_FATAL_FAILURE(ready());
        bed->pullDuringWrite(4, after);
        EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 4, 16, kData), kStatusOutcomeUnknown);
        EXPECT_EQ(bed->block(4), after ? B(kData) : Block16{});
        if (auto* pcsc = dynamic_cast<PcscReaderBed*>(bed.get())) {
            const auto exchanges = pcsc->exchanges();
            ASSERT_FALSE(exchanges.empty());
            EXPECT_EQ(exchanges.back().rfind("FFD60004", 0), 0u) << exchanges.back();
            EXPECT_EQ(exchanges.back().substr(exchanges.back().find('>') + 1), pcsc->cardLossAnswer())
                << "what the reader answered for the card that left";
        }
        bed->awaitGone();
        EXPECT_EQ(r().rf_card(), kStatusNoCard);
    }
    ASSERT_NO_FATAL_FAILURE(ready());
    ASSERT_EQ(r().rf_wr_card(18, kAuthKeyA, 7, 16, kIssuedTrailer), kStatusOk);
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 4, 16, kData), kStatusFailed)
        << "the new trailer changed key A: the authentication is refused";
    EXPECT_EQ(bed->block(4), Block16{});
}

// ---- Reads ----------------------------------------------------------------------------------

class ReadBuffer {
public:
    ReadBuffer() { text_.fill('x'); }
    std::span<char, kBlockBufferSize> span() { return text_; }
    std::string text() const { return std::string(text_.begin(), text_.end()); }
    bool untouched() const { return text() == std::string(kBlockBufferSize, 'x'); }

private:
    std::array<char, kBlockBufferSize> text_;
};

// The block as rf_rd_card delivers it: 32 digits and a terminator.
std::string Delivered(const std::string& hex) { return hex + '\0'; }

// What the keys and access bits allow is read, the trailer with key A (and a hidden key B) as
// zeros; a refused key leaves the buffer alone and the card works again without lifting it.
TEST_P(ReaderContract, ReadBackReadsWhatTheKeysAllow) {
    ASSERT_NO_FATAL_FAILURE(ready());
    bed->setBlock(5, B(kData));
    const auto read = [&](std::int32_t mode, std::int32_t block, ReadBuffer& buffer) {
        return r().rf_rd_card(18, mode, block, 16, buffer.span());
    };
    ReadBuffer b5, b4, b0, b7;
    EXPECT_EQ(read(kAuthKeyA, 5, b5), kStatusOk);
    EXPECT_EQ(b5.text(), Delivered(kData));
    EXPECT_EQ(read(kAuthKeyA, 4, b4), kStatusOk);
    EXPECT_EQ(b4.text(), Delivered(std::string(32, '0')));
    EXPECT_EQ(read(kAuthKeyA, 0, b0), kStatusOk) << "the manufacturer block can be read";
    EXPECT_EQ(b0.text(), Delivered(HexText(bed->block(0))));
    EXPECT_EQ(read(kAuthKeyA, 7, b7), kStatusOk);
    EXPECT_EQ(b7.text(), Delivered("000000000000FF078069FFFFFFFFFFFF")) << "key A reads as zeros";

    ReadBuffer refused;
    EXPECT_EQ(read(kAuthKeyB, 5, refused), kStatusFailed) << "a readable key B cannot authenticate";
    EXPECT_TRUE(refused.untouched());
    ReadBuffer again;
    EXPECT_EQ(read(kAuthKeyA, 5, again), kStatusOk) << "the card answers again without lifting it";
    EXPECT_EQ(again.text(), Delivered(kData));

    // Issued: key A reads the data but sees neither key; key B reads it too; a wrong key nothing.
    ASSERT_EQ(r().rf_wr_card(18, kAuthKeyA, 7, 16, kIssuedTrailer), kStatusOk);
    ASSERT_EQ(r().rf_load_key(0, kKeyA), kStatusOk);
    ReadBuffer byA, trailerByA, byB, wrong;
    EXPECT_EQ(read(kAuthKeyA, 5, byA), kStatusOk);
    EXPECT_EQ(byA.text(), Delivered(kData));
    EXPECT_EQ(read(kAuthKeyA, 7, trailerByA), kStatusOk);
    EXPECT_EQ(trailerByA.text(), Delivered("00000000000078778869000000000000"));
    ASSERT_EQ(r().rf_load_key(0, kKeyB), kStatusOk);
    EXPECT_EQ(read(kAuthKeyB, 5, byB), kStatusOk);
    EXPECT_EQ(byB.text(), Delivered(kData));
    ASSERT_EQ(r().rf_load_key(0, "C0C1C2C3C4C5"), kStatusOk);
    EXPECT_EQ(read(kAuthKeyA, 5, wrong), kStatusFailed);
    EXPECT_TRUE(wrong.untouched());
}

// The read right after a write in the same sector, with the same key, sends only the read; a
// read elsewhere or with another key authenticates again.
TEST_P(ReaderContract, ReadBackAfterAWriteIsOneMoreCommand) {
    ASSERT_NO_FATAL_FAILURE(ready());
    ASSERT_EQ(r().rf_wr_card(18, kAuthKeyA, 4, 16, kData), kStatusOk);
    const auto sent = bed->commandsSent();
    ReadBuffer back;
    EXPECT_EQ(r().rf_rd_card(18, kAuthKeyA, 4, 16, back.span()), kStatusOk);
    EXPECT_EQ(back.text(), Delivered(kData));
    EXPECT_EQ(bed->commandsSent(), sent + 1);

    ReadBuffer otherSector;
    EXPECT_EQ(r().rf_rd_card(18, kAuthKeyA, 8, 16, otherSector.span()), kStatusOk);
    EXPECT_EQ(otherSector.text(), Delivered(std::string(32, '0')));
    ASSERT_EQ(r().rf_load_key(0, kKeyA), kStatusOk);
    ReadBuffer otherKey;
    EXPECT_EQ(r().rf_rd_card(18, kAuthKeyA, 9, 16, otherKey.span()), kStatusFailed) << "the new key is tried";
}

// A card that confirms a write and stores other bytes: only the read-back shows it.
TEST_P(ReaderContract, ReadBackShowsAWriteTheCardStoredWrongly) {
    ASSERT_NO_FATAL_FAILURE(ready());
    bed->corruptNextWrite(4);
    ASSERT_EQ(r().rf_wr_card(18, kAuthKeyA, 4, 16, kData), kStatusOk);
    ReadBuffer back;
    ASSERT_EQ(r().rf_rd_card(18, kAuthKeyA, 4, 16, back.span()), kStatusOk);
    EXPECT_NE(back.text(), Delivered(kData));
    EXPECT_EQ(back.text(), Delivered(HexText(bed->block(4))));
    ASSERT_EQ(r().rf_wr_card(18, kAuthKeyA, 4, 16, kData), kStatusOk);
    ASSERT_EQ(r().rf_rd_card(18, kAuthKeyA, 4, 16, back.span()), kStatusOk);
    EXPECT_EQ(back.text(), Delivered(kData)) << "the next write is stored as given";
}

// Arguments, a closed port, a missing key, a card gone or pulled during a write, a serial of
// seven bytes: nothing read, the buffer as it was.
TEST_P(ReaderContract, ReadBackRefusesWhatCannotBeRead) {
    bed->place(kUid);
    ASSERT_EQ(r().rf_card(), kStatusOk);
    ReadBuffer buffer;
    EXPECT_EQ(r().rf_rd_card(18, kAuthKeyA, 4, 16, buffer.span()), kStatusBadArgument) << "no key loaded";
    ASSERT_EQ(r().rf_load_key(0, kTransportKey), kStatusOk);
    const struct {
        const char* what;
        std::int32_t first, mode, block, count;
    } bad[] = {
        {"first argument 17", 17, kAuthKeyA, 4, 16}, {"mode 1", 18, 1, 4, 16},   {"block -1", 18, kAuthKeyA, -1, 16},
        {"block 64", 18, kAuthKeyA, 64, 16},         {"count 15", 18, kAuthKeyA, 4, 15},
    };
    const auto sent = bed->commandsSent();
    for (const auto& c : bad) EXPECT_EQ(r().rf_rd_card(c.first, c.mode, c.block, c.count, buffer.span()), kStatusBadArgument) << c.what;
    EXPECT_EQ(bed->commandsSent(), sent);

    bed->takeAway();
    EXPECT_EQ(r().rf_rd_card(18, kAuthKeyA, 4, 16, buffer.span()), kStatusNoCard);
    ASSERT_NO_FATAL_FAILURE(ready());
    bed->pullDuringWrite(4, true);
    EXPECT_EQ(r().rf_wr_card(18, kAuthKeyA, 4, 16, kData), kStatusOutcomeUnknown);
    bed->awaitGone();
    EXPECT_EQ(r().rf_rd_card(18, kAuthKeyA, 4, 16, buffer.span()), kStatusNoCard);
    ASSERT_NO_FATAL_FAILURE(ready(kSevenByteUid));
    EXPECT_EQ(r().rf_rd_card(18, kAuthKeyA, 4, 16, buffer.span()), kStatusUnsupportedCard);
    r().rf_unlink_com();
    EXPECT_EQ(r().rf_rd_card(18, kAuthKeyA, 4, 16, buffer.span()), kStatusPortClosed);
    EXPECT_TRUE(buffer.untouched());
}

// The buzzer never touches the card. A reader with a buzzer command sounds both patterns; on a
// reader without one (the OMNIKEY and Identiv readers have no buzzer APDU) nothing is sent to
// find out.
TEST_P(ReaderContract, TheBuzzerNeverTouchesTheCard) {
    ASSERT_NO_FATAL_FAILURE(ready());
    const auto before = snapshot();
    const auto sent = bed->commandsSent();
    for (const std::int32_t n : {1, 2}) {
        const std::int32_t status = r().rf_beep(n);
        if (bed->buzzer() == true) {
            EXPECT_EQ(status, kStatusOk) << n;
        } else {
            EXPECT_TRUE(status == kStatusOk || status == kStatusFailed) << n << ": " << status;
        }
    }
    if (bed->buzzer() == false) {
        EXPECT_EQ(bed->commandsSent(), sent) << "no buzzer command to a reader without one";
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(r().rf_card(), kStatusOk);
}

// A reader (or its service) that goes away while the port is open: no card, and it says why.
TEST_P(ReaderContract, AReaderThatGoesAwaySaysSo) {
    bed->place(kUid);
    ASSERT_EQ(r().rf_card(), kStatusOk);
    if (const std::string why = bed->vanish(); !why.empty()) BED_UNAVAILABLE(why);
    EXPECT_EQ(r().rf_card(), kStatusNoCard);
    EXPECT_NE(r().lastProblem(), "");
    EXPECT_EQ(r().rf_card(), kStatusNoCard);
    EXPECT_NE(r().lastProblem(), "");
}

INSTANTIATE_TEST_SUITE_P(Backends, ReaderContract, ::testing::ValuesIn(EveryBed()), Name);

// ---- Issuing scenarios: batches started through the batch start ------------------------------

// Key B of 1A2B3C4D and of 0A0B0C0D under the test secret.
constexpr const char* kCardKeyB = "081F6A35BF99";

class ReaderContractIssuing : public ReaderContract {
protected:
    void SetUp() override {
        ReaderContract::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(start());
    }
    // A batch of V000000001 on (sector 1, block 0) at the station "desk-1", in a new folder with
    // its own journal, started through the batch start.
    void start() {
        station.reset();
        station = std::make_unique<test::IssuingStation>(r(), test::StationFolder{.station = "desk-1"});
        ASSERT_TRUE(station->Start()) << station->window.Label2 << " " << r().lastProblem();
    }

    void tick() { station->Tick(); }
    const issuing::PlainWindowValues& window() const { return station->window; }
    const issuing::BatchValues& batch() const { return station->control.batch(); }
    issuing::Journal& journal() { return station->control.journal(); }
    std::string kahao() { return station->SavedNumber(); }
    static std::string numberBlock(const std::string& number) { return issuing::TextToHex(number + "000000"); }
    static std::string trailerOf(const std::string& keyB) { return std::string(kKeyA) + "78778869" + keyB; }
    std::string hexBlock(int block) { return HexText(bed->block(block)); }
    static std::string cardKeyB(const std::string& serial) { return *issuing::DeriveKeyB(serial, test::TestSecret()); }
    // The journal's outcomes after row `after`, oldest first (read through a connection of its own).
    std::vector<std::string> outcomesAfter(std::int64_t after) {
        SQLite::Database db(station->file(issuing::kJournalFileName));
        SQLite::Statement q(db, "SELECT outcome FROM issuance WHERE id > ? ORDER BY id");
        q.bind(1, after);
        std::vector<std::string> out;
        while (q.executeStep()) out.push_back(q.getColumn(0).getString());
        return out;
    }
    std::int64_t lastRow() {
        SQLite::Database db(station->file(issuing::kJournalFileName));
        return db.execAndGet("SELECT coalesce(max(id), 0) FROM issuance").getInt64();
    }

    std::unique_ptr<test::IssuingStation> station;
};

TEST_P(ReaderContractIssuing, ABlankCardIsIssuedOnceWhileItStays) {
    tick();
    EXPECT_EQ(window().Label2, msg::NoCard);
    EXPECT_EQ(window().Memo1, std::vector<std::string>{std::string(msg::PlaceCard)});

    bed->place(kUid);
    tick();
    EXPECT_EQ(window().Label2, msg::NumberWritten);
    EXPECT_EQ(hexBlock(7), trailerOf(kCardKeyB));
    EXPECT_EQ(hexBlock(4), numberBlock("V000000001"));
    EXPECT_EQ(kahao(), "V000000002");
    EXPECT_EQ(window().Edit1, "V000000002");
    EXPECT_EQ(window().Label10, msg::Fill(msg::IssuedCountText, {"1"}));
    EXPECT_EQ(batch().LastSerial, "1A2B3C4D");
    const auto holder = journal().HolderOf("V000000001", "00000000");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->serial, "1A2B3C4D");
    EXPECT_EQ(holder->outcome, issuing::Outcome::Issued);

    const auto issued = snapshot();
    for (int i = 0; i < 2; ++i) {
        tick();
        EXPECT_EQ(window().Label2, msg::AlreadyIssued);
    }
    EXPECT_EQ(snapshot(), issued);
    EXPECT_EQ(kahao(), "V000000002");
}

// A card of this system (issued under an older key A) is re-keyed through its key B in one tick;
// taken away and laid back, it gets the next number; another card gets its own key B.
TEST_P(ReaderContractIssuing, ACardOfThisSystemIsReissuedThroughKeyB) {
    bed->place(kUid);
    bed->setBlock(7, B(("C0C1C2C3C4C5" "78778869" + std::string(kCardKeyB)).c_str()));
    bed->setBlock(4, B(numberBlock("OLD0000000").c_str()));
    tick();
    EXPECT_EQ(window().Label2, msg::NumberWritten);
    EXPECT_EQ(hexBlock(7), trailerOf(kCardKeyB));
    EXPECT_EQ(hexBlock(4), numberBlock("V000000001"));

    bed->takeAway();
    tick();
    EXPECT_EQ(window().Label2, msg::NoCard);
    bed->putBack();
    tick();
    EXPECT_EQ(window().Label2, msg::NumberWritten);
    EXPECT_EQ(hexBlock(4), numberBlock("V000000002"));
    EXPECT_EQ(kahao(), "V000000003");
    EXPECT_EQ(window().Label10, msg::Fill(msg::IssuedCountText, {"2"}));
    EXPECT_EQ(journal().HolderOf("V000000002", "00000000")->outcome, issuing::Outcome::Reissued);

    bed->takeAway();
    tick();
    bed->place(kOtherUid);
    tick();
    EXPECT_EQ(window().Label2, msg::NumberWritten);
    EXPECT_EQ(batch().LastSerial, "0A0B0C0D");
    EXPECT_EQ(hexBlock(7), trailerOf(cardKeyB("0A0B0C0D")));
    EXPECT_EQ(hexBlock(4), numberBlock("V000000003"));
}

TEST_P(ReaderContractIssuing, AForeignCardIsRefusedAndLeftAlone) {
    bed->place(kUid);
    bed->setBlock(7, B("11111111111178778869222222222222"));
    const auto before = snapshot();
    for (int i = 0; i < 2; ++i) {  // tried again while it stays
        tick();
        EXPECT_EQ(window().Label2, msg::Fill(msg::SectorKeyWrong, {"1"}));
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(kahao(), "V00001");  // as the folder said: not advanced
    EXPECT_EQ(window().Edit1, "V000000001");
    EXPECT_TRUE(batch().LastSerial.empty());
    EXPECT_EQ(batch().IssuedCount, 0);
    EXPECT_FALSE(journal().HolderOf("V000000001", "00000000"));
}

TEST_P(ReaderContractIssuing, ACardWithASevenByteSerialIsRefusedAndLeftAlone) {
    bed->place(kSevenByteUid);
    const auto before = snapshot();
    tick();
    EXPECT_EQ(window().Label2, msg::UnsupportedCard);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(kahao(), "V00001");  // as the folder said: not advanced
    EXPECT_EQ(batch().IssuedCount, 0);
}

// The card leaves during the number write: the number may be on it, so it stays that card's;
// the same card laid back is read first: the number on it is issued as it is, any other block
// is a failed write and the number is written again.
TEST_P(ReaderContractIssuing, ReadBackSettlesACardPulledDuringTheNumberWrite) {
    for (const bool after : {false, true}) {
        SCOPED_TRACE(after ? "pulled after the card stored the number" : "pulled before the card got it");
        const std::int64_t from = lastRow();
        bed->place(kUid);
        bed->pullDuringWrite(4, after);
        tick();
        EXPECT_EQ(window().Label2, msg::Fill(msg::OutcomeUnknown, {"V000000001"}));
        EXPECT_EQ(hexBlock(4), after ? numberBlock("V000000001") : std::string(32, '0'));
        EXPECT_EQ(kahao(), "V000000002");
        EXPECT_EQ(window().Edit1, "V000000002");
        EXPECT_EQ(batch().IssuedCount, 0);
        bed->awaitGone();
        tick();
        EXPECT_EQ(window().Label2, msg::NoCard);

        bed->putBack();
        tick();
        EXPECT_EQ(window().Label2, msg::NumberWritten);
        EXPECT_EQ(hexBlock(7), trailerOf(kCardKeyB));
        EXPECT_EQ(hexBlock(4), numberBlock("V000000001"));
        EXPECT_EQ(kahao(), "V000000002");
        EXPECT_EQ(journal().HolderOf("V000000001", "00000000")->serial, "1A2B3C4D");
        EXPECT_EQ(outcomesAfter(from), after ? (std::vector<std::string>{"reserved", "outcome unknown", "issued"})
                                              : (std::vector<std::string>{"reserved", "outcome unknown", "write failed",
                                                                          "reserved", "issued"}));

        // Next round: a fresh card with the same serial, at a station of its own.
        bed->takeAway();
        tick();
        ASSERT_NO_FATAL_FAILURE(start());
    }
}

// A card that confirms the number write and stores other bytes: the read-back shows it, the
// number is free again and written anew while the card lies there.
TEST_P(ReaderContractIssuing, ReadBackThatDiffersIsAFailedWrite) {
    bed->place(kUid);
    bed->corruptNextWrite(4);
    tick();
    EXPECT_EQ(window().Label2, msg::ReadBackDiffers);
    EXPECT_NE(hexBlock(4), numberBlock("V000000001"));
    EXPECT_EQ(window().Edit1, "V000000001");
    EXPECT_EQ(batch().IssuedCount, 0);
    EXPECT_FALSE(journal().HolderOf("V000000001", "00000000"));
    tick();
    EXPECT_EQ(window().Label2, msg::NumberWritten);
    EXPECT_EQ(hexBlock(4), numberBlock("V000000001"));
    EXPECT_EQ(window().Edit1, "V000000002");
    EXPECT_EQ(outcomesAfter(0), (std::vector<std::string>{"reserved", "write failed", "reserved", "issued"}));
}

// The number whose write had no confirmation is never written to another card: it is set aside
// and the other card gets the next one.
TEST_P(ReaderContractIssuing, ACardPulledDuringTheNumberWriteThenAnotherCard) {
    bed->place(kUid);
    bed->pullDuringWrite(4, true);
    tick();
    ASSERT_EQ(window().Label2, msg::Fill(msg::OutcomeUnknown, {"V000000001"}));
    bed->awaitGone();
    tick();

    bed->place(kOtherUid);
    const auto before = snapshot();
    tick();
    EXPECT_EQ(window().Label2, msg::Fill(msg::SetAside, {"V000000001", "1A2B3C4D"}));
    EXPECT_EQ(snapshot(), before) << "untouched";
    tick();
    EXPECT_EQ(window().Label2, msg::NumberWritten);
    EXPECT_EQ(hexBlock(4), numberBlock("V000000002"));
    EXPECT_EQ(kahao(), "V000000003");
    EXPECT_EQ(journal().HolderOf("V000000001", "0A0B0C0D")->serial, "1A2B3C4D");
    EXPECT_EQ(journal().HolderOf("V000000002", "1A2B3C4D")->serial, "0A0B0C0D");
}

// The reader (or pcscd) goes away during a batch: the info box says so below the request for a
// card; the message line keeps its text.
TEST_P(ReaderContractIssuing, AReaderThatGoesAwayDuringABatchSaysSoInTheInfoBox) {
    tick();
    ASSERT_EQ(window().Memo1.size(), 1u);
    if (const std::string why = bed->vanish(); !why.empty()) BED_UNAVAILABLE(why);
    tick();
    EXPECT_EQ(window().Label2, msg::NoCard);
    ASSERT_EQ(window().Memo1.size(), 2u);
    EXPECT_EQ(window().Memo1[0], msg::PlaceCard);
    EXPECT_EQ(window().Memo1Sentences[1], r().lastProblem());
}

INSTANTIATE_TEST_SUITE_P(Backends, ReaderContractIssuing, ::testing::ValuesIn(EveryBed()), Name);

// ---- Reader profiles through pcscd -------------------------------------------------------------

// Each virtual reader carries a real reader's name: the program picks that reader's profile from
// the name alone, and an unknown name gets the generic one.
TEST(ReaderContractProfiles, EachReaderNameGetsItsReadersProfile) {
    for (const auto& emulated : vcard::EmulatedReaders()) {
        const auto bedReader = pcsctest::BedReaderFor(emulated.id);
        if (const std::string why = pcsctest::Daemon().acquire(bedReader.name); !why.empty()) BED_UNAVAILABLE(why);
        ReaderSettings settings;
        settings.pcscReaders[0] = bedReader.name;
        PcscReader pcsc(settings);
        ASSERT_EQ(pcsc.rf_link_com(0), kStatusOk) << bedReader.name << ": " << pcsc.lastProblem();
        EXPECT_EQ(pcsc.profile().id, bedReader.emulated) << bedReader.name;
    }
}

// Every UPDATE BINARY in the exchanges follows an authentication the reader accepted, with no
// LOAD KEY or refused authentication in between.
void ExpectWritesOnlyAfterAnAcceptedAuthentication(const std::vector<std::string>& exchanges) {
    bool authenticated = false;
    for (const auto& exchange : exchanges) {
        const std::string command = exchange.substr(0, 4);
        const bool accepted = exchange.size() >= 4 && exchange.substr(exchange.size() - 4) == "9000";
        if (command == "FF86" || command == "FF88") authenticated = accepted;
        if (command == "FF82") authenticated = false;
        if (command == "FFD6") {
            EXPECT_TRUE(authenticated) << exchange;
        }
    }
}

std::size_t CountStartingWith(const std::vector<std::string>& exchanges, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(exchanges.begin(), exchanges.end(),
                                                  [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

// A reader whose name no profile knows ("Virtual PCD 00 01") gets the generic profile. In front
// of a reader that refuses the generic volatile LOAD KEY as a form it does not take (69 86, as the
// OMNIKEY 5x21 does), the backend tries the documented alternative (a non-volatile key) once and
// keeps it for the port session: the refused form goes out once per session, not once per card,
// and no write goes out before an accepted authentication.
TEST(ReaderContractProfiles, AnUnknownReaderFindsTheDocumentedKeyFormOncePerPortSession) {
    const auto second = pcsctest::SecondSlot(pcsctest::BedReaderFor("generic"), "omnikey5x21");
    auto bed = MakePcscBed(second);
    if (const std::string why = bed->start(); !why.empty()) BED_UNAVAILABLE(why);
    auto& r = bed->pcsc();
    ASSERT_EQ(r.rf_link_com(0), kStatusOk) << r.lastProblem();
    EXPECT_EQ(r.profile().id, "generic");
    const std::string refusedForm = "FF820000";  // volatile key number 00

    for (const auto& uid : {kUid, kOtherUid}) {
        bed->place(uid);
        ASSERT_EQ(r.rf_card(), kStatusOk);
        ASSERT_EQ(r.rf_load_key(0, kTransportKey), kStatusOk);
        EXPECT_EQ(r.rf_wr_card(18, kAuthKeyA, 4, 16, kData), kStatusOk) << HexText(uid) << ": " << r.lastProblem();
        EXPECT_EQ(bed->block(4), B(kData)) << HexText(uid);
    }
    auto exchanges = bed->exchanges();
    EXPECT_EQ(CountStartingWith(exchanges, refusedForm + "06"), 1u) << "the refused form, once for two cards";
    EXPECT_EQ(CountStartingWith(exchanges, refusedForm), 1u);
    EXPECT_GE(CountStartingWith(exchanges, "FF822000"), 1u) << "the non-volatile key";
    ExpectWritesOnlyAfterAnAcceptedAuthentication(exchanges);

    // A new port session starts from the profile's own form again.
    ASSERT_EQ(r.rf_unlink_com(), kStatusOk);
    ASSERT_EQ(r.rf_link_com(0), kStatusOk);
    bed->place(kUid);
    ASSERT_EQ(r.rf_card(), kStatusOk);
    ASSERT_EQ(r.rf_load_key(0, kTransportKey), kStatusOk);
    EXPECT_EQ(r.rf_wr_card(18, kAuthKeyA, 5, 16, kData), kStatusOk) << r.lastProblem();
    exchanges = bed->exchanges();
    EXPECT_EQ(CountStartingWith(exchanges, refusedForm), 2u);
    ExpectWritesOnlyAfterAnAcceptedAuthentication(exchanges);
}

// profile= in reader.ini wins over the name: a reader named like an ACR122U but set to the
// uTrust profile is spoken to as a uTrust (keys filed by type) and works.
TEST(ReaderContractProfiles, AProfileSetByHandWinsOverTheName) {
    const auto second = pcsctest::SecondSlot(pcsctest::BedReaderFor("acr122u"), "utrust3700f");
    auto bed = MakePcscBed(second, "utrust3700f");
    if (const std::string why = bed->start(); !why.empty()) BED_UNAVAILABLE(why);
    auto& r = bed->pcsc();
    ASSERT_EQ(r.rf_link_com(0), kStatusOk) << r.lastProblem();
    EXPECT_EQ(r.profile().id, "utrust3700f");
    EXPECT_EQ(ProfileForReaderName(second.name).id, "acr122u") << "what the name alone gives";
    bed->place(kUid);
    ASSERT_EQ(r.rf_card(), kStatusOk);
    ASSERT_EQ(r.rf_load_key(0, kTransportKey), kStatusOk);
    EXPECT_EQ(r.rf_wr_card(18, kAuthKeyA, 4, 16, kData), kStatusOk) << r.lastProblem();
    EXPECT_EQ(bed->block(4), B(kData));
    const auto exchanges = bed->exchanges();
    EXPECT_EQ(CountStartingWith(exchanges, "FF820000"), 0u) << "never the ACR122U's key form";
    ExpectWritesOnlyAfterAnAcceptedAuthentication(exchanges);
}

}  // namespace
}  // namespace numora::contract

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::signal(SIGPIPE, SIG_IGN);  // a card program that ended must not end the tests
    const int result = RUN_ALL_TESTS();
    numora::contract::ReleaseBeds();
    return result;
}
