// The forwarding reader hands every member of the reader boundary on, arguments and answers
// unchanged: a reader built on it (the stop gate's, the tests' hooks, the fuzzer's) loses
// nothing it does not override, the write gate and the card watch included.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "reader/ForwardingReader.h"
#include "support/TestSupport.h"

namespace numora::reader {
namespace {

// Notes each member reached with its arguments, and answers with values of its own.
class NotingReader : public Reader {
public:
    // Mutable because the const members lastProblem and portDescription add to it too. Entries
    // stand in call order, which the tests compare as a whole.
    mutable std::vector<std::string> reached;
    // Kept but never called by this class, so a test can call it and see whether the very function
    // it passed in arrived.
    std::function<bool()> gate;

    Status rf_link_com(std::int32_t port) override { return note("rf_link_com " + std::to_string(port), Status::Failed); }
    Status rf_unlink_com() override { return note("rf_unlink_com", Status::Ok); }
    Status rf_card() override { return note("rf_card", Status::NoCard); }
    // The serial is written although the answer is a failure: a forwarder that filled the caller's
    // buffer only on success would be noticed.
    Status rf_rd_cardnum(std::span<char, kSerialBufferSize> serial) override {
        PutSerial(serial, "0A0B0C0D");
        return note("rf_rd_cardnum", Status::UnsupportedCard);
    }
    Status rf_load_key(const Key& key) override { return note("rf_load_key " + test::Hex(key), Status::PortClosed); }
    Status rf_wr_card(KeyType type, BlockAddress block, const Block16& data) override {
        return note(access("rf_wr_card", type, block) + " " + test::Hex(data), Status::OutcomeUnknown);
    }
    Status rf_rd_card(KeyType type, BlockAddress block, Block16& data) override {
        // A value other than zero, since the caller's block starts zeroed and a block left
        // unfilled would otherwise look right.
        data.fill(0x5A);
        return note(access("rf_rd_card", type, block), Status::BadArgument);
    }
    Status rf_beep(std::int32_t n) override { return note("rf_beep " + std::to_string(n), Status::Failed); }
    base::Sentence lastProblem() const override { return note("lastProblem", base::Sentence(base::Verbatim("gone"))); }
    base::Sentence portDescription() const override {
        return note("portDescription", base::Sentence(base::Verbatim("reader 1")));
    }
    // The callback runs before this returns, so the test can check its flag at once without a
    // thread or a wait.
    bool watchForCard(std::function<void()> mayHaveCard) override {
        mayHaveCard();
        return note("watchForCard", true);
    }
    // The 0 is thrown away; note() needs some answer to return, even for members that return
    // nothing.
    void stopWatching() override { note("stopWatching", 0); }
    void setWriteGate(std::function<bool()> open) override {
        gate = std::move(open);
        note("setWriteGate", 0);
    }

private:
    // Const so that the const members can use it. T follows the answer passed in, so one helper
    // serves Status, Sentence and bool.
    template <typename T>
    T note(std::string what, T answer) const {
        reached.push_back(std::move(what));
        return answer;
    }
    static std::string access(const char* op, KeyType type, BlockAddress block) {
        return std::string(op) + (type == KeyType::A ? " A " : " B ") + std::to_string(block.value());
    }
};

TEST(ForwardingReader, HandsEveryMemberOnWithItsArgumentsAndAnswers) {
    NotingReader inner;
    ForwardingReader forwarding(inner);
    const Key key = test::KeyOf("A0A1A2A3A4A5");
    const Block16 data = test::BlockOf("000102030405060708090A0B0C0D0E0F");
    std::array<char, kSerialBufferSize> serial{};
    Block16 read{};
    bool called = false;

    EXPECT_EQ(forwarding.rf_link_com(3), Status::Failed);
    EXPECT_EQ(forwarding.rf_unlink_com(), Status::Ok);
    EXPECT_EQ(forwarding.rf_card(), Status::NoCard);
    EXPECT_EQ(forwarding.rf_rd_cardnum(serial), Status::UnsupportedCard);
    EXPECT_EQ(std::string(serial.data()), "0A0B0C0D");
    EXPECT_EQ(forwarding.rf_load_key(key), Status::PortClosed);
    // The write uses key B and block 6, the read below key A and block 9, so a forwarder that
    // fixed or mixed up the key type or the block would show in the noted text, here "rf_wr_card B
    // 6" and the data.
    EXPECT_EQ(forwarding.rf_wr_card(KeyType::B, test::At(6), data), Status::OutcomeUnknown);
    EXPECT_EQ(forwarding.rf_rd_card(KeyType::A, test::At(9), read), Status::BadArgument);
    EXPECT_EQ(read, test::BlockOf("5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A"));
    EXPECT_EQ(forwarding.rf_beep(2), Status::Failed);
    EXPECT_EQ(forwarding.lastProblem(), base::Verbatim("gone"));
    EXPECT_EQ(forwarding.portDescription(), base::Verbatim("reader 1"));
    EXPECT_TRUE(forwarding.watchForCard([&] { called = true; }));
    EXPECT_TRUE(called) << "the watch's call reaches the caller";
    forwarding.stopWatching();
    forwarding.setWriteGate([] { return false; });
    // Asserted, because calling an empty std::function on the next line would throw instead of
    // failing the check.
    ASSERT_TRUE(inner.gate) << "the gate reaches the reader that sends the commands";
    EXPECT_FALSE(inner.gate());

    // Comparing the whole list also catches a call handed on twice, out of order or as a different
    // member, which the answers alone might not show.
    EXPECT_EQ(inner.reached, (std::vector<std::string>{
                                 "rf_link_com 3", "rf_unlink_com", "rf_card", "rf_rd_cardnum",
                                 "rf_load_key A0A1A2A3A4A5", "rf_wr_card B 6 000102030405060708090A0B0C0D0E0F",
                                 "rf_rd_card A 9", "rf_beep 2", "lastProblem", "portDescription", "watchForCard",
                                 "stopWatching", "setWriteGate"}));
}

// A reader that overrides one member still hands on the others.
TEST(ForwardingReader, ASubclassChangesOnlyWhatItOverrides) {
    struct NoWrites : ForwardingReader {
        using ForwardingReader::ForwardingReader;
        // Answers without calling the base class, so the write never gets to the inner reader.
        Status rf_wr_card(KeyType, BlockAddress, const Block16&) override { return Status::PortClosed; }
    };
    NotingReader inner;
    NoWrites reader(inner);
    EXPECT_EQ(reader.rf_wr_card(KeyType::A, test::At(4), Block16{}), Status::PortClosed);
    EXPECT_EQ(reader.rf_card(), Status::NoCard);
    reader.setWriteGate([] { return true; });
    // The refused write is absent, while the two members that are not overridden arrive in the
    // order they were called.
    EXPECT_EQ(inner.reached, (std::vector<std::string>{"rf_card", "setWriteGate"}));
}

}  // namespace
}  // namespace numora::reader
