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

#include "cards/CardMessages.h"
#include "cards/CardRules.h"
#include "contract/ReaderBeds.h"
#include "issuing/Messages.h"
#include "journal/SqliteJournal.h"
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
using test::At;
Block16 B(std::string_view hex) { return test::BlockOf(hex); }

constexpr const char* kKeyAText = "A0A1A2A3A4A5";
const Key kTransportKey = kFactoryKey;
const Key kKeyA = test::KeyOf(kKeyAText);
const Key kKeyB = test::KeyOf("B0B1B2B3B4B5");
// Key A A0A1A2A3A4A5, the system's access bytes, key B B0B1B2B3B4B5.
const Block16 kIssuedTrailer = B("A0A1A2A3A4A578778869B0B1B2B3B4B5");
const Block16 kData = B("000102030405060708090A0B0C0D0E0F");
const Block16 kBlankTrailer = B("FFFFFFFFFFFFFF078069FFFFFFFFFFFF");

std::string Name(const ::testing::TestParamInfo<BedChoice>& info) { return NameOf(info.param); }

class ReaderContract : public ::testing::TestWithParam<BedChoice> {
protected:
    void SetUp() override {
        bed = MakeBed(GetParam());
        if (const std::string why = bed->start(); !why.empty()) BED_UNAVAILABLE(why);
        ASSERT_EQ(r().rf_link_com(0), Status::Ok) << r().lastProblem();
    }
    Reader& r() { return bed->reader(); }

    // The card at hand, all 64 blocks.
    std::array<Block16, kBlocks> snapshot() {
        std::array<Block16, kBlocks> all{};
        for (int i = 0; i < kBlocks; ++i) all[static_cast<std::size_t>(i)] = bed->block(i);
        return all;
    }
    std::string serial(Status& status) {
        std::array<char, kSerialBufferSize> buffer;
        buffer.fill('x');
        status = r().rf_rd_cardnum(buffer);
        return std::string(buffer.begin(), buffer.end());
    }
    // What serial() gives for a serial of these digits: the digits, a terminator, and the rest of
    // the buffer as it was.
    static std::string delivered(const std::string& digits) {
        std::string out = digits + '\0';
        out.resize(kSerialBufferSize, 'x');
        return out;
    }
    // A card on the reader, selected, with `key` loaded.
    void ready(const std::vector<std::uint8_t>& uid = kUid, const Key& key = kTransportKey) {
        bed->place(uid);
        ASSERT_EQ(r().rf_card(), Status::Ok);
        ASSERT_EQ(r().rf_load_key(key), Status::Ok);
    }

    std::unique_ptr<ReaderBed> bed;
};

// ---- Ports ----------------------------------------------------------------------------------

TEST_P(ReaderContract, PortsOpenOnlyAtTheirPositionsAndAClosedPortRefusesEverything) {
    EXPECT_EQ(r().lastProblem(), "") << "the reader answers";
    for (const std::int32_t outside : {-1, kPortCount, 100}) EXPECT_EQ(r().rf_link_com(outside), Status::BadArgument) << outside;
    EXPECT_EQ(bed->linkUnusablePort(), Status::Failed);
    EXPECT_NE(r().lastProblem(), "") << "a port that does not open says why";
    ASSERT_EQ(r().rf_link_com(0), Status::Ok) << r().lastProblem();
    EXPECT_EQ(r().lastProblem(), "");

    bed->place(kUid);
    ASSERT_EQ(r().rf_card(), Status::Ok);
    EXPECT_EQ(r().rf_unlink_com(), Status::Ok);
    EXPECT_EQ(r().rf_unlink_com(), Status::Ok) << "closing a closed port is harmless";
    const auto sent = bed->commandsSent();
    const auto before = snapshot();
    Status status = Status::Ok;
    const std::string text = serial(status);
    EXPECT_EQ(status, Status::PortClosed);
    EXPECT_EQ(text, std::string(kSerialBufferSize, 'x'));
    EXPECT_EQ(r().rf_card(), Status::PortClosed);
    EXPECT_EQ(r().rf_load_key(kTransportKey), Status::PortClosed);
    EXPECT_EQ(r().rf_wr_card(KeyType::A, At(4), kData), Status::PortClosed);
    EXPECT_EQ(r().rf_beep(1), Status::PortClosed);
    EXPECT_EQ(bed->commandsSent(), sent);
    EXPECT_EQ(snapshot(), before);

    // Open again: the key offered while the port was closed was not taken.
    ASSERT_EQ(r().rf_link_com(0), Status::Ok);
    ASSERT_EQ(r().rf_card(), Status::Ok);
    EXPECT_EQ(r().rf_wr_card(KeyType::A, At(4), kData), Status::BadArgument) << "no key loaded";
}

// ---- The card in the field ------------------------------------------------------------------

TEST_P(ReaderContract, FollowsTheCardInTheField) {
    Status status = Status::Ok;
    EXPECT_EQ(r().rf_card(), Status::NoCard);
    EXPECT_EQ(r().lastProblem(), "") << "no card is no problem of the reader";
    serial(status);
    EXPECT_EQ(status, Status::NoCard);

    bed->place(kUid);
    ASSERT_EQ(r().rf_card(), Status::Ok);
    EXPECT_EQ(serial(status), delivered("1A2B3C4D"));
    EXPECT_EQ(status, Status::Ok);
    EXPECT_EQ(r().rf_card(), Status::Ok) << "the card stays";
    EXPECT_EQ(serial(status), delivered("1A2B3C4D"));

    // The selected card leaves: its serial is gone with it, before any new rf_card.
    bed->takeAway();
    EXPECT_EQ(serial(status), std::string(kSerialBufferSize, 'x')) << "the buffer stays untouched";
    EXPECT_EQ(status, Status::NoCard);
    EXPECT_EQ(r().rf_card(), Status::NoCard);
    serial(status);
    EXPECT_EQ(status, Status::NoCard);

    bed->place(kOtherUid);
    ASSERT_EQ(r().rf_card(), Status::Ok);
    EXPECT_EQ(serial(status), delivered("0A0B0C0D"));
}

// A 7-byte card gives its 14 digits and is authenticated, read and written like a 4-byte one
// (PN532: with the serial's last four bytes in the authentication, which the emulated card
// checks; PC/SC: the reader sees to it).
TEST_P(ReaderContract, ASevenByteCardGivesFourteenDigitsAndIsReadAndWritten) {
    ASSERT_NO_FATAL_FAILURE(ready(kSevenByteUid));
    Status status = Status::NoCard;
    EXPECT_EQ(serial(status), delivered("04A1B2C3D4E5F6"));
    EXPECT_EQ(status, Status::Ok);
    EXPECT_EQ(r().rf_wr_card(KeyType::A, At(4), kData), Status::Ok);
    Block16 read{};
    ASSERT_EQ(r().rf_rd_card(KeyType::A, At(4), read), Status::Ok);
    EXPECT_EQ(read, kData);
    EXPECT_EQ(bed->block(4), kData);
}

// ---- Arguments ------------------------------------------------------------------------------

// What the types leave open and the contract forbids is refused with BadArgument, whatever the
// reader's state, before anything reaches the reader; the card stays as it was. (A key or a block
// of another length, a block outside the card or another key type cannot be handed over.)
TEST_P(ReaderContract, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    ASSERT_NO_FATAL_FAILURE(ready());
    const struct {
        const char* what;
        std::function<Status(Reader&)> call;
    } cases[] = {
        {"block 0 (the manufacturer block)", [](Reader& x) { return x.rf_wr_card(KeyType::A, At(0), kData); }},
        {"a trailer with inconsistent access bits",
         [](Reader& x) { return x.rf_wr_card(KeyType::A, At(7), B("FFFFFFFFFFFFFF078169FFFFFFFFFFFF")); }},
        {"beep 0", [](Reader& x) { return x.rf_beep(0); }},
        {"beep 3", [](Reader& x) { return x.rf_beep(3); }},
        {"port -1", [](Reader& x) { return x.rf_link_com(-1); }},
    };
    const auto sent = bed->commandsSent();
    const auto before = snapshot();
    for (const auto& c : cases) EXPECT_EQ(c.call(r()), Status::BadArgument) << c.what;
    EXPECT_EQ(bed->commandsSent(), sent);
    EXPECT_EQ(snapshot(), before);
    // The same arguments are refused with the port closed too.
    r().rf_unlink_com();
    for (const auto& c : cases) EXPECT_EQ(c.call(r()), Status::BadArgument) << c.what << ", port closed";
}

TEST_P(ReaderContract, BlockZeroIsNeverWrittenEvenWithTheRightKey) {
    ASSERT_NO_FATAL_FAILURE(ready());
    const Block16 manufacturer = bed->block(0);
    const auto sent = bed->commandsSent();
    for (const KeyType type : {KeyType::A, KeyType::B}) {
        EXPECT_EQ(r().rf_wr_card(type, At(0), manufacturer), Status::BadArgument);
        EXPECT_EQ(r().rf_wr_card(type, At(0), kData), Status::BadArgument);
    }
    EXPECT_EQ(bed->commandsSent(), sent);
    EXPECT_EQ(bed->block(0), manufacturer);
    EXPECT_EQ(r().rf_wr_card(KeyType::A, At(1), kData), Status::Ok) << "block 1 of the same sector";
}

// A trailer whose inverted copies do not match would block its sector for ever: never sent. The
// same trailer with consistent bits goes through.
TEST_P(ReaderContract, ATrailerWithInconsistentAccessBitsIsNeverWritten) {
    ASSERT_NO_FATAL_FAILURE(ready());
    const auto sent = bed->commandsSent();
    for (const char* broken : {"A0A1A2A3A4A578778969B0B1B2B3B4B5", "A0A1A2A3A4A500000069B0B1B2B3B4B5",
                               "A0A1A2A3A4A5FFFFFF69B0B1B2B3B4B5"}) {
        EXPECT_EQ(r().rf_wr_card(KeyType::A, At(7), B(broken)), Status::BadArgument) << broken;
    }
    EXPECT_EQ(bed->commandsSent(), sent);
    EXPECT_EQ(bed->block(7), kBlankTrailer);
    EXPECT_EQ(r().rf_wr_card(KeyType::A, At(7), kIssuedTrailer), Status::Ok);
    EXPECT_EQ(bed->block(7), kIssuedTrailer);
}

// ---- Writes ---------------------------------------------------------------------------------

// The card decides: what its keys and access bits allow is written and confirmed, the rest is
// refused, and after a refusal the next write works without lifting it. A refused authentication
// is a refusal on every reader (nothing was sent to write); a refused write is one where the
// reader's status word says so, and outcome unknown where the word says nothing (the ACS
// readers' 63 00 is also what they answer when the card leaves in the middle of the write).
TEST_P(ReaderContract, WritesWhatTheCardAllowsAndRefusesTheRest) {
    ASSERT_NO_FATAL_FAILURE(ready());
    EXPECT_EQ(r().rf_wr_card(KeyType::B, At(4), kData), Status::Failed) << "a readable key B cannot authenticate";
    ASSERT_EQ(r().rf_wr_card(KeyType::A, At(7), kIssuedTrailer), Status::Ok) << "the transport key after a refusal";
    ASSERT_EQ(r().rf_load_key(kKeyB), Status::Ok);
    ASSERT_EQ(r().rf_wr_card(KeyType::B, At(4), kData), Status::Ok);
    EXPECT_EQ(bed->block(7), kIssuedTrailer);
    EXPECT_EQ(bed->block(4), kData);

    const Block16 other = B("F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF");
    ASSERT_EQ(r().rf_load_key(kKeyA), Status::Ok);
    EXPECT_EQ(r().rf_wr_card(KeyType::A, At(4), other), bed->writeRefusal()) << "key A may only read the data";
    EXPECT_EQ(r().rf_wr_card(KeyType::A, At(7), kBlankTrailer), bed->writeRefusal())
        << "key A may not rewrite the trailer";
    ASSERT_EQ(r().rf_load_key(test::KeyOf("C0C1C2C3C4C5")), Status::Ok);
    EXPECT_EQ(r().rf_wr_card(KeyType::B, At(4), other), Status::Failed) << "a wrong key";
    EXPECT_EQ(r().rf_wr_card(KeyType::A, At(8), other), Status::Failed) << "another sector, a wrong key";
    EXPECT_EQ(bed->block(4), kData);
    EXPECT_EQ(bed->block(7), kIssuedTrailer);
    EXPECT_EQ(bed->block(8), Block16{});

    ASSERT_EQ(r().rf_load_key(kKeyB), Status::Ok);
    EXPECT_EQ(r().rf_wr_card(KeyType::B, At(4), other), Status::Ok) << "the card works again without lifting it";
    EXPECT_EQ(bed->block(4), other);
}

TEST_P(ReaderContract, AWriteWithoutALoadedKeyIsABadArgument) {
    bed->place(kUid);
    ASSERT_EQ(r().rf_card(), Status::Ok);
    const auto sent = bed->commandsSent();
    EXPECT_EQ(r().rf_wr_card(KeyType::A, At(4), kData), Status::BadArgument);
    EXPECT_EQ(bed->commandsSent(), sent);
    EXPECT_EQ(bed->block(4), Block16{});
}

// A card taken away (or replaced) after rf_card selected it: nothing went out to a card, and a
// card laid down in its place is not written with what was meant for the first.
TEST_P(ReaderContract, ACardGoneOrReplacedBeforeTheWriteIsNoCard) {
    ASSERT_NO_FATAL_FAILURE(ready());
    bed->takeAway();
    EXPECT_EQ(r().rf_wr_card(KeyType::A, At(4), kData), Status::NoCard);
    EXPECT_EQ(bed->block(4), Block16{});

    ASSERT_NO_FATAL_FAILURE(ready(kUid));
    bed->place(kOtherUid);
    EXPECT_EQ(r().rf_wr_card(KeyType::A, At(4), kData), Status::NoCard);
    EXPECT_EQ(bed->block(4), Block16{}) << "the card laid down in its place";
    ASSERT_EQ(r().rf_card(), Status::Ok);
    Status status = Status::Ok;
    EXPECT_EQ(serial(status), delivered("0A0B0C0D"));
    EXPECT_EQ(r().rf_wr_card(KeyType::A, At(4), kData), Status::Ok) << "once selected, it is the one written";
    EXPECT_EQ(bed->block(4), kData);
}

// A card that leaves in the middle of a write: the outcome is unknown, whether or not the card
// stored the block, and whether the reader answers nothing or a word that says nothing (63 00 on
// the ACS readers). A refused authentication is a refusal on every reader: no write went out.
TEST_P(ReaderContract, APulledCardIsOutcomeUnknownARefusalIsFailed) {
    for (const bool after : {false, true}) {
        SCOPED_TRACE(after ? "pulled after the card stored the block" : "pulled before the card got it");
        ASSERT_NO_FATAL_FAILURE(ready());
        bed->pullDuringWrite(4, after);
        EXPECT_EQ(r().rf_wr_card(KeyType::A, At(4), kData), Status::OutcomeUnknown);
        EXPECT_EQ(bed->block(4), after ? kData : Block16{});
        if (auto* pcsc = dynamic_cast<PcscReaderBed*>(bed.get())) {
            const auto exchanges = pcsc->exchanges();
            ASSERT_FALSE(exchanges.empty());
            EXPECT_EQ(exchanges.back().rfind("FFD60004", 0), 0u) << exchanges.back();
            EXPECT_EQ(exchanges.back().substr(exchanges.back().find('>') + 1), pcsc->cardLossAnswer())
                << "what the reader answered for the card that left";
        }
        bed->awaitGone();
        EXPECT_EQ(r().rf_card(), Status::NoCard);
    }
    ASSERT_NO_FATAL_FAILURE(ready());
    ASSERT_EQ(r().rf_wr_card(KeyType::A, At(7), kIssuedTrailer), Status::Ok);
    EXPECT_EQ(r().rf_wr_card(KeyType::A, At(4), kData), Status::Failed)
        << "the new trailer changed key A: the authentication is refused";
    EXPECT_EQ(bed->block(4), Block16{});
}

// ---- Reads ----------------------------------------------------------------------------------

// A block to read into, filled with bytes no block of these tests holds: a read that must not
// deliver anything leaves it so.
class ReadBuffer {
public:
    ReadBuffer() { block_.fill(0xA5); }
    Block16& block() { return block_; }
    bool untouched() const {
        Block16 unread;
        unread.fill(0xA5);
        return block_ == unread;
    }

private:
    Block16 block_;
};

// What the keys and access bits allow is read, the trailer with key A (and a hidden key B) as
// zeros; a refused key leaves the buffer alone and the card works again without lifting it.
TEST_P(ReaderContract, ReadBackReadsWhatTheKeysAllow) {
    ASSERT_NO_FATAL_FAILURE(ready());
    bed->setBlock(5, kData);
    const auto read = [&](KeyType type, std::int32_t block, ReadBuffer& buffer) {
        return r().rf_rd_card(type, At(block), buffer.block());
    };
    ReadBuffer b5, b4, b0, b7;
    EXPECT_EQ(read(KeyType::A, 5, b5), Status::Ok);
    EXPECT_EQ(b5.block(), kData);
    EXPECT_EQ(read(KeyType::A, 4, b4), Status::Ok);
    EXPECT_EQ(b4.block(), Block16{});
    EXPECT_EQ(read(KeyType::A, 0, b0), Status::Ok) << "the manufacturer block can be read";
    EXPECT_EQ(b0.block(), bed->block(0));
    EXPECT_EQ(read(KeyType::A, 7, b7), Status::Ok);
    EXPECT_EQ(b7.block(), B("000000000000FF078069FFFFFFFFFFFF")) << "key A reads as zeros";

    ReadBuffer refused;
    EXPECT_EQ(read(KeyType::B, 5, refused), Status::Failed) << "a readable key B cannot authenticate";
    EXPECT_TRUE(refused.untouched());
    ReadBuffer again;
    EXPECT_EQ(read(KeyType::A, 5, again), Status::Ok) << "the card answers again without lifting it";
    EXPECT_EQ(again.block(), kData);

    // Issued: key A reads the data but sees neither key; key B reads it too; a wrong key nothing.
    ASSERT_EQ(r().rf_wr_card(KeyType::A, At(7), kIssuedTrailer), Status::Ok);
    ASSERT_EQ(r().rf_load_key(kKeyA), Status::Ok);
    ReadBuffer byA, trailerByA, byB, wrong;
    EXPECT_EQ(read(KeyType::A, 5, byA), Status::Ok);
    EXPECT_EQ(byA.block(), kData);
    EXPECT_EQ(read(KeyType::A, 7, trailerByA), Status::Ok);
    EXPECT_EQ(trailerByA.block(), B("00000000000078778869000000000000"));
    ASSERT_EQ(r().rf_load_key(kKeyB), Status::Ok);
    EXPECT_EQ(read(KeyType::B, 5, byB), Status::Ok);
    EXPECT_EQ(byB.block(), kData);
    ASSERT_EQ(r().rf_load_key(test::KeyOf("C0C1C2C3C4C5")), Status::Ok);
    EXPECT_EQ(read(KeyType::A, 5, wrong), Status::Failed);
    EXPECT_TRUE(wrong.untouched());
}

// The read right after a write in the same sector, with the same key, sends only the read; a
// read elsewhere or with another key authenticates again.
TEST_P(ReaderContract, ReadBackAfterAWriteIsOneMoreCommand) {
    ASSERT_NO_FATAL_FAILURE(ready());
    ASSERT_EQ(r().rf_wr_card(KeyType::A, At(4), kData), Status::Ok);
    const auto sent = bed->commandsSent();
    ReadBuffer back;
    EXPECT_EQ(r().rf_rd_card(KeyType::A, At(4), back.block()), Status::Ok);
    EXPECT_EQ(back.block(), kData);
    EXPECT_EQ(bed->commandsSent(), sent + 1);

    ReadBuffer otherSector;
    EXPECT_EQ(r().rf_rd_card(KeyType::A, At(8), otherSector.block()), Status::Ok);
    EXPECT_EQ(otherSector.block(), Block16{});
    ASSERT_EQ(r().rf_load_key(kKeyA), Status::Ok);
    ReadBuffer otherKey;
    EXPECT_EQ(r().rf_rd_card(KeyType::A, At(9), otherKey.block()), Status::Failed) << "the new key is tried";
}

// A card that confirms a write and stores other bytes: only the read-back shows it.
TEST_P(ReaderContract, ReadBackShowsAWriteTheCardStoredWrongly) {
    ASSERT_NO_FATAL_FAILURE(ready());
    bed->corruptNextWrite(4);
    ASSERT_EQ(r().rf_wr_card(KeyType::A, At(4), kData), Status::Ok);
    ReadBuffer back;
    ASSERT_EQ(r().rf_rd_card(KeyType::A, At(4), back.block()), Status::Ok);
    EXPECT_NE(back.block(), kData);
    EXPECT_EQ(back.block(), bed->block(4));
    ASSERT_EQ(r().rf_wr_card(KeyType::A, At(4), kData), Status::Ok);
    ASSERT_EQ(r().rf_rd_card(KeyType::A, At(4), back.block()), Status::Ok);
    EXPECT_EQ(back.block(), kData) << "the next write is stored as given";
}

// A closed port, a missing key, a card gone or pulled during a write, a serial of
// seven bytes: nothing read, the buffer as it was.
TEST_P(ReaderContract, ReadBackRefusesWhatCannotBeRead) {
    bed->place(kUid);
    ASSERT_EQ(r().rf_card(), Status::Ok);
    ReadBuffer buffer;
    EXPECT_EQ(r().rf_rd_card(KeyType::A, At(4), buffer.block()), Status::BadArgument) << "no key loaded";
    ASSERT_EQ(r().rf_load_key(kTransportKey), Status::Ok);

    bed->takeAway();
    EXPECT_EQ(r().rf_rd_card(KeyType::A, At(4), buffer.block()), Status::NoCard);
    ASSERT_NO_FATAL_FAILURE(ready());
    bed->pullDuringWrite(4, true);
    EXPECT_EQ(r().rf_wr_card(KeyType::A, At(4), kData), Status::OutcomeUnknown);
    bed->awaitGone();
    EXPECT_EQ(r().rf_rd_card(KeyType::A, At(4), buffer.block()), Status::NoCard);
    r().rf_unlink_com();
    EXPECT_EQ(r().rf_rd_card(KeyType::A, At(4), buffer.block()), Status::PortClosed);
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
        const Status status = r().rf_beep(n);
        if (bed->buzzer() == true) {
            EXPECT_EQ(status, Status::Ok) << n;
        } else {
            EXPECT_TRUE(status == Status::Ok || status == Status::Failed) << n << ": " << status;
        }
    }
    if (bed->buzzer() == false) {
        EXPECT_EQ(bed->commandsSent(), sent) << "no buzzer command to a reader without one";
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(r().rf_card(), Status::Ok);
}

// A reader (or its service) that goes away while the port is open: no card, and it says why.
TEST_P(ReaderContract, AReaderThatGoesAwaySaysSo) {
    bed->place(kUid);
    ASSERT_EQ(r().rf_card(), Status::Ok);
    if (const std::string why = bed->vanish(); !why.empty()) BED_UNAVAILABLE(why);
    EXPECT_EQ(r().rf_card(), Status::NoCard);
    EXPECT_NE(r().lastProblem(), "");
    EXPECT_EQ(r().rf_card(), Status::NoCard);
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
    journal::Journal& journal() { return station->control.journal(); }
    std::string kahao() { return station->SavedNumber(); }
    static std::string numberBlock(const std::string& number) { return cards::TextToHex(number + "000000"); }
    static std::string trailerOf(const std::string& keyB) { return std::string(kKeyAText) + "78778869" + keyB; }
    std::string hexBlock(int block) { return test::Hex(bed->block(block)); }
    static std::string cardKeyB(const std::string& serial) { return test::KeyBText(serial, test::TestSecret()); }
    // The journal's outcomes after row `after`, oldest first (read through a connection of its own).
    std::vector<std::string> outcomesAfter(std::int64_t after) {
        SQLite::Database db(station->file(config::kJournalFileName));
        SQLite::Statement q(db, "SELECT outcome FROM issuance WHERE id > ? ORDER BY id");
        q.bind(1, after);
        std::vector<std::string> out;
        while (q.executeStep()) out.push_back(q.getColumn(0).getString());
        return out;
    }
    std::int64_t lastRow() {
        SQLite::Database db(station->file(config::kJournalFileName));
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
    EXPECT_EQ(holder->outcome, journal::Outcome::Issued);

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
    EXPECT_EQ(window().Label2, msg::Fill(msg::ReissueWritten, {"V000000001", "V000000002"}));
    EXPECT_EQ(hexBlock(4), numberBlock("V000000002"));
    EXPECT_EQ(kahao(), "V000000003");
    EXPECT_EQ(window().Label10, msg::Fill(msg::CountsApart, {msg::Fill(msg::NewCardsCount, {"1"}),
                                                             msg::Fill(msg::ReissuedCardsCount, {"1"})}));
    EXPECT_EQ(journal().HolderOf("V000000002", "00000000")->outcome, journal::Outcome::Reissued);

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

TEST_P(ReaderContractIssuing, ASevenByteCardIsRefusedWithTheMasksAndLeftAlone) {
    bed->place(kSevenByteUid);
    const auto before = snapshot();
    for (int i = 0; i < 2; ++i) {  // and again while it stays
        tick();
        EXPECT_EQ(window().Label2, cards::msg::SevenByteSerialNeedsAesCmac);
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(kahao(), "V00001");  // as the folder said: not advanced
    EXPECT_EQ(batch().IssuedCount, 0);
    EXPECT_EQ(outcomesAfter(0), std::vector<std::string>{}) << "no number reserved for it";
}

// With aes-cmac a 7-byte card gets the key B of its whole serial, and its 14 digits are the
// journal's serial and the batch's last one; the next 4-byte card follows as usual.
TEST_P(ReaderContractIssuing, ASevenByteCardIsIssuedWithAesCmac) {
    station.reset();
    station = std::make_unique<test::IssuingStation>(
        r(), test::StationFolder{.cardSystem = test::kTestAesCmacCardSystemFile, .station = "desk-1"});
    ASSERT_TRUE(station->Start()) << station->window.Label2;
    bed->place(kSevenByteUid);
    tick();
    ASSERT_EQ(window().Label2, msg::NumberWritten);
    const std::string keyB = test::KeyBText("04A1B2C3D4E5F6", test::TestAesCmacSecret());
    EXPECT_EQ(hexBlock(7), trailerOf(keyB));
    EXPECT_EQ(hexBlock(4), numberBlock("V000000001"));
    EXPECT_EQ(batch().LastSerial, "04A1B2C3D4E5F6");
    const auto holder = journal().HolderOf("V000000001", "00000000");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->serial, "04A1B2C3D4E5F6");
    tick();
    EXPECT_EQ(window().Label2, msg::AlreadyIssued);

    bed->place(kUid);
    tick();
    EXPECT_EQ(window().Label2, msg::NumberWritten);
    EXPECT_EQ(hexBlock(7), trailerOf(test::KeyBText("1A2B3C4D", test::TestAesCmacSecret())));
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
        ASSERT_EQ(pcsc.rf_link_com(0), Status::Ok) << bedReader.name << ": " << pcsc.lastProblem();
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
    ASSERT_EQ(r.rf_link_com(0), Status::Ok) << r.lastProblem();
    EXPECT_EQ(r.profile().id, "generic");
    const std::string refusedForm = "FF820000";  // volatile key number 00

    for (const auto& uid : {kUid, kOtherUid}) {
        bed->place(uid);
        ASSERT_EQ(r.rf_card(), Status::Ok);
        ASSERT_EQ(r.rf_load_key(kTransportKey), Status::Ok);
        EXPECT_EQ(r.rf_wr_card(KeyType::A, At(4), kData), Status::Ok) << test::Hex(uid) << ": " << r.lastProblem();
        EXPECT_EQ(bed->block(4), kData) << test::Hex(uid);
    }
    auto exchanges = bed->exchanges();
    EXPECT_EQ(CountStartingWith(exchanges, refusedForm + "06"), 1u) << "the refused form, once for two cards";
    EXPECT_EQ(CountStartingWith(exchanges, refusedForm), 1u);
    EXPECT_GE(CountStartingWith(exchanges, "FF822000"), 1u) << "the non-volatile key";
    ExpectWritesOnlyAfterAnAcceptedAuthentication(exchanges);

    // A new port session starts from the profile's own form again.
    ASSERT_EQ(r.rf_unlink_com(), Status::Ok);
    ASSERT_EQ(r.rf_link_com(0), Status::Ok);
    bed->place(kUid);
    ASSERT_EQ(r.rf_card(), Status::Ok);
    ASSERT_EQ(r.rf_load_key(kTransportKey), Status::Ok);
    EXPECT_EQ(r.rf_wr_card(KeyType::A, At(5), kData), Status::Ok) << r.lastProblem();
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
    ASSERT_EQ(r.rf_link_com(0), Status::Ok) << r.lastProblem();
    EXPECT_EQ(r.profile().id, "utrust3700f");
    EXPECT_EQ(ProfileForReaderName(second.name).id, "acr122u") << "what the name alone gives";
    bed->place(kUid);
    ASSERT_EQ(r.rf_card(), Status::Ok);
    ASSERT_EQ(r.rf_load_key(kTransportKey), Status::Ok);
    EXPECT_EQ(r.rf_wr_card(KeyType::A, At(4), kData), Status::Ok) << r.lastProblem();
    EXPECT_EQ(bed->block(4), kData);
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
