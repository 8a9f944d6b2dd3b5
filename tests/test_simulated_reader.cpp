// The simulated reader's own tools: the call log and its hook, the serial override, the injected
// faults (a port that fails, a reader that goes away, write faults in order or for one block).
// What every backend promises is checked in tests/test_reader_contract.cpp.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <string>

#include "reader/SimulatedReader.h"
#include "support/TestSupport.h"

namespace numora::reader {
namespace {

using test::At;
// The call log shows a loaded key as hex text, so this is the form in which the log test expects
// the key it passes to rf_load_key.
constexpr const char* kTransportKeyText = "FFFFFFFFFFFF";
// Key A FFFFFFFFFFFF, access bytes 78 77 88 69, key B B0B1B2B3B4B5.
constexpr const char* kIssuedTrailerText = "FFFFFFFFFFFF78778869B0B1B2B3B4B5";
const Block16 kIssuedTrailer = test::BlockOf(kIssuedTrailerText);
// Must not be all zeros: the tests tell a stored write from a lost one by comparing with
// Block16{}, which is what a blank card's data blocks hold.
const Block16 kNumberBlock = test::BlockOf("56303030303030303031303030303030");

// Each test starts with port 0 open, a blank card selected and no key loaded, so a test that
// writes calls rf_load_key first.
struct ReaderWithCard : ::testing::Test {
    void SetUp() override {
        card = MakeBlankCard(0x1A2B3C4D);
        reader.placeCard(card);
        ASSERT_EQ(reader.rf_link_com(0), Status::Ok);
        ASSERT_EQ(reader.rf_card(), Status::Ok);  // the card is selected, as at the start of every tick
        // Drops the set-up calls from the log, so that a test can compare the whole log with only
        // its own calls.
        reader.clearCalls();
    }
    SimulatedReader reader;
    // The test shares ownership with the reader, so the card's blocks can still be inspected after
    // a fault has taken it out of the field.
    std::shared_ptr<MifareClassic1K> card;
};

// The text is not checked or normalised: lower case, a non-hex letter and an empty string come
// through unchanged. Only the length is limited, so the 16 characters 0123456789ABCDEF arrive as
// the first 14, ending in D.
TEST_F(ReaderWithCard, SerialOverrideIsDeliveredAsGivenUpToFourteenCharacters) {
    const std::pair<std::string, std::string> cases[] = {{"1a2b3c4d", "1a2b3c4d"},
                                                         {"12G4", "12G4"},
                                                         {"", ""},
                                                         {"0123456789", "0123456789"},
                                                         {"0123456789ABCDEF", "0123456789ABCD"}};
    for (const auto& [given, delivered] : cases) {
        std::array<char, kSerialBufferSize> buffer;
        // With no zero bytes left in the buffer, the terminator must come from the reader; for the
        // empty override that means the very first byte.
        buffer.fill('x');
        reader.setSerialOverride(given);
        ASSERT_EQ(reader.rf_rd_cardnum(buffer), Status::Ok) << given;
        EXPECT_EQ(std::string(buffer.data()), delivered);
        // The log records the cut text the caller received, not the override as it was set.
        EXPECT_EQ(reader.calls().back().text, delivered);
    }
}

TEST_F(ReaderWithCard, QueuedWriteFaultsMeetTheNextWritesInOrder) {
    using Fault = SimulatedReader::WriteFault;
    reader.queueWriteFault(Fault::LostBeforeCard);
    reader.queueWriteFault(Fault::LostAfterCard);
    reader.queueWriteFault(Fault::Refused);
    // A fault tied to a block stays queued while writes to other blocks pass: block 8 below
    // succeeds, then block 9 meets the fault.
    reader.queueWriteFault(Fault::PulledAfterCard, 9);  // waits for a write to block 9
    ASSERT_EQ(reader.rf_load_key(kFactoryKey), Status::Ok);

    // Both lost answers look alike to the caller: the outcome is unknown.
    EXPECT_EQ(reader.rf_wr_card(KeyType::A, At(4), kNumberBlock), Status::OutcomeUnknown);
    EXPECT_EQ(card->rawBlock(4), Block16{}) << "lost before the card: nothing written";

    EXPECT_EQ(reader.rf_wr_card(KeyType::A, At(5), kNumberBlock), Status::OutcomeUnknown);
    EXPECT_EQ(card->rawBlock(5), kNumberBlock) << "lost after the card: the card stored it";

    EXPECT_EQ(reader.rf_wr_card(KeyType::A, At(6), kNumberBlock), Status::Failed);
    EXPECT_EQ(card->rawBlock(6), Block16{}) << "refused by the card: nothing written";

    EXPECT_EQ(reader.rf_wr_card(KeyType::A, At(8), kNumberBlock), Status::Ok) << "the fault waits for block 9";
    EXPECT_EQ(reader.rf_wr_card(KeyType::A, At(9), kNumberBlock), Status::OutcomeUnknown);
    EXPECT_EQ(card->rawBlock(9), kNumberBlock);
    EXPECT_EQ(reader.card(), nullptr) << "pulled: the card left the field";
    EXPECT_FALSE(card->isSelected());
}

TEST_F(ReaderWithCard, APortThatFailsAndAReaderThatGoesAwaySayWhy) {
    // Port 0 is open from SetUp, yet after the failed rf_link_com no port counts as open. The next
    // successful call clears the problem text.
    reader.setPortFails(true);
    EXPECT_EQ(reader.rf_link_com(0), Status::Failed);
    EXPECT_FALSE(reader.portOpen());
    EXPECT_FALSE(reader.lastProblem().empty());
    reader.setPortFails(false);
    ASSERT_EQ(reader.rf_link_com(3), Status::Ok);
    EXPECT_EQ(reader.openPort(), 3);
    EXPECT_TRUE(reader.lastProblem().empty());

    reader.setReaderGone(true);
    // The status is NoCard although the card was never removed; the reason is found only in
    // lastProblem.
    EXPECT_EQ(reader.rf_card(), Status::NoCard);
    EXPECT_FALSE(reader.lastProblem().empty());
    reader.setReaderGone(false);
    EXPECT_EQ(reader.rf_card(), Status::Ok);
    EXPECT_TRUE(reader.lastProblem().empty());
}

TEST_F(ReaderWithCard, CountsWhatReachesTheCard) {
    std::array<char, kSerialBufferSize> buffer{};
    // Selecting the card in SetUp came earlier, so the test counts from here and not from zero.
    const auto start = reader.cardCommands();
    reader.rf_load_key(kFactoryKey);
    reader.rf_wr_card(KeyType::A, At(0), kNumberBlock);  // refused before the card
    reader.rf_beep(1);
    EXPECT_EQ(reader.cardCommands(), start);
    reader.rf_card();
    reader.rf_rd_cardnum(buffer);
    reader.rf_wr_card(KeyType::A, At(4), kNumberBlock);
    // The write accounts for two of the four, because rf_wr_card authenticates with the loaded key
    // before it sends the block.
    EXPECT_EQ(reader.cardCommands(), start + 4) << "selection, serial, authentication, write";
}

TEST_F(ReaderWithCard, EveryCallIsLoggedWithItsArgumentsAndResult) {
    std::vector<std::string> hooked;
    reader.setBeforeCall([&](const std::string& op) { hooked.push_back(op); });
    std::array<char, kSerialBufferSize> buffer{};
    reader.rf_card();
    reader.rf_rd_cardnum(buffer);
    reader.rf_load_key(kFactoryKey);
    // Expected to fail, to show that a refused write is logged with its block, key type and data
    // too. The same trailer written with key A succeeds in the tests below.
    reader.rf_wr_card(KeyType::B, At(7), kIssuedTrailer);
    reader.rf_beep(2);
    reader.rf_unlink_com();

    using Call = SimulatedReader::Call;
    // The fields are operation, numeric arguments, key type, text and result. The text is whatever
    // data the call carried: the serial read, the key or the block in hex.
    const std::vector<Call> expected = {
        {"rf_card", {}, {}, "", Status::Ok},
        {"rf_rd_cardnum", {}, {}, "1A2B3C4D", Status::Ok},
        {"rf_load_key", {}, {}, kTransportKeyText, Status::Ok},
        {"rf_wr_card", {7}, KeyType::B, kIssuedTrailerText, Status::Failed},
        {"rf_beep", {2}, {}, "", Status::Ok},
        {"rf_unlink_com", {}, {}, "", Status::Ok},
    };
    const std::vector<Call> calls = reader.calls();
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Call& got = calls[i];
        EXPECT_EQ(got.op, expected[i].op);
        EXPECT_EQ(got.args, expected[i].args) << got.op;
        EXPECT_EQ(got.keyType, expected[i].keyType) << got.op;
        EXPECT_EQ(got.text, expected[i].text) << got.op;
        EXPECT_EQ(got.result, expected[i].result) << got.op;
        // at() throws if the hook ran fewer times than there are calls, so a missed hook fails the
        // test and does not read past the end.
        EXPECT_EQ(hooked.at(i), expected[i].op);
    }
}

// A hung reader: the held call is carried out at once, its answer comes only after the hold
// (or when the test lets it go), and only the call named waits.
TEST_F(ReaderWithCard, AHeldAnswerComesLateAndOnlyForTheCallNamed) {
    // The 30 seconds are only an upper limit, since releaseHold ends the wait early. The
    // rf_load_key that follows has another name, so it returns at once and leaves the hold armed.
    reader.holdNextAnswer(std::chrono::seconds(30), "rf_wr_card");
    EXPECT_EQ(reader.rf_load_key(kFactoryKey), Status::Ok);
    EXPECT_FALSE(reader.holding());
    Status written = Status::Failed;
    // The held call blocks its caller, so it needs a thread of its own. The result is read only
    // after join, which makes the access to the shared variable orderly.
    std::thread caller([&] { written = reader.rf_wr_card(KeyType::A, At(7), kIssuedTrailer); });
    // Once the reader is holding, the write has already been carried out; reading block 7 without
    // this wait would race with the thread.
    ASSERT_TRUE(reader.waitUntilHolding(std::chrono::seconds(10)));
    EXPECT_EQ(card->rawBlock(7), kIssuedTrailer) << "carried out before the answer";
    reader.releaseHold();
    caller.join();
    EXPECT_EQ(written, Status::Ok);
    EXPECT_FALSE(reader.holding());

    reader.holdNextAnswer(std::chrono::milliseconds(200));  // any call
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(reader.rf_beep(1), Status::Ok);
    // Only the lower bound is checked, because a busy machine may add any delay on top of the
    // hold.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
}

// The write gate is asked right before the block goes to the card: closed, nothing is written.
TEST_F(ReaderWithCard, AClosedWriteGateWritesNothing) {
    bool open = false;
    // The gate captures the flag by reference and is asked again for each write, so setting the
    // flag later opens it without installing a new gate.
    reader.setWriteGate([&] { return open; });
    ASSERT_EQ(reader.rf_load_key(kFactoryKey), Status::Ok);
    EXPECT_EQ(reader.rf_wr_card(KeyType::A, At(7), kIssuedTrailer), Status::PortClosed);
    // A blank card's trailer is not all zeros, so the comparison is with a fresh blank card of the
    // same serial.
    EXPECT_EQ(card->rawBlock(7), MakeBlankCard(0x1A2B3C4D)->rawBlock(7));
    open = true;
    // Neither the key nor the card selection is renewed here: a write stopped by the gate leaves
    // both usable.
    EXPECT_EQ(reader.rf_wr_card(KeyType::A, At(7), kIssuedTrailer), Status::Ok);
    EXPECT_EQ(card->rawBlock(7), kIssuedTrailer);
}

}  // namespace
}  // namespace numora::reader
