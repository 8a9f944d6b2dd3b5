// The simulated reader: its port, argument checks, the card in its field (taken away or swapped
// between and during calls), injected faults, and writes the card itself refuses.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "reader/SimulatedReader.h"

namespace numora::reader {
namespace {

constexpr const char* kTransportKey = "FFFFFFFFFFFF";
constexpr const char* kIssuedKeyB = "B0B1B2B3B4B5";
// Key A FFFFFFFFFFFF, access bytes 78 77 88 69, key B B0B1B2B3B4B5.
constexpr const char* kIssuedTrailer = "FFFFFFFFFFFF78778869B0B1B2B3B4B5";
constexpr const char* kNumberBlock = "56303030303030303031303030303030";

Block16 BlockOf(const std::string& hex) {
    Block16 b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return b;
}

std::array<Block16, kBlocks> Snapshot(const MifareClassic1K& card) {
    std::array<Block16, kBlocks> all{};
    for (int i = 0; i < kBlocks; ++i) all[static_cast<std::size_t>(i)] = card.rawBlock(i);
    return all;
}

struct ReaderWithCard : ::testing::Test {
    void SetUp() override {
        card = MakeBlankCard(0x1A2B3C4D);
        reader.placeCard(card);
        ASSERT_EQ(reader.rf_link_com(0), kStatusOk);
        ASSERT_EQ(reader.rf_card(), kStatusOk);  // the card is selected, as at the start of every tick
        reader.clearCalls();
    }
    SimulatedReader reader;
    std::shared_ptr<MifareClassic1K> card;
};

TEST(SimulatedReaderPort, OpensOnlyPositionsZeroToSevenAndOnlyWithoutFault) {
    SimulatedReader reader;
    for (int port : {-1, 8, 100}) {
        EXPECT_NE(reader.rf_link_com(port), kStatusOk) << port;
        EXPECT_FALSE(reader.portOpen()) << port;
    }
    reader.setPortFails(true);
    EXPECT_NE(reader.rf_link_com(0), kStatusOk);
    EXPECT_FALSE(reader.portOpen());
    reader.setPortFails(false);
    for (int port : {0, 7}) {
        EXPECT_EQ(reader.rf_link_com(port), kStatusOk);
        EXPECT_EQ(reader.openPort(), port);
    }
    EXPECT_EQ(reader.rf_unlink_com(), kStatusOk);
    EXPECT_FALSE(reader.portOpen());
    EXPECT_EQ(reader.rf_unlink_com(), kStatusOk) << "closing a closed port is harmless";
}

TEST(SimulatedReaderPort, EveryCardOperationNeedsAnOpenPort) {
    SimulatedReader reader;
    auto card = MakeBlankCard(0x01020304);
    reader.placeCard(card);
    std::array<char, kSerialBufferSize> buffer{};
    const std::pair<const char*, std::function<std::int32_t()>> ops[] = {
        {"rf_card", [&] { return reader.rf_card(); }},
        {"rf_rd_cardnum", [&] { return reader.rf_rd_cardnum(buffer); }},
        {"rf_load_key", [&] { return reader.rf_load_key(0, kTransportKey); }},
        {"rf_wr_card", [&] { return reader.rf_wr_card(18, kAuthKeyA, 1, 16, kNumberBlock); }},
    };
    const auto before = Snapshot(*card);
    for (const auto& [name, op] : ops) EXPECT_EQ(op(), kStatusPortClosed) << name;
    EXPECT_EQ(Snapshot(*card), before);
    EXPECT_EQ(buffer, (std::array<char, kSerialBufferSize>{}));
    EXPECT_EQ(reader.rf_beep(1), kStatusOk);

    // The key offered while the port was closed was not taken.
    ASSERT_EQ(reader.rf_link_com(0), kStatusOk);
    EXPECT_EQ(reader.rf_wr_card(18, kAuthKeyA, 1, 16, kNumberBlock), kStatusBadArgument);
}

TEST_F(ReaderWithCard, CardInFieldIsFoundAndWokenFromHalt) {
    card->halt();
    EXPECT_EQ(reader.rf_card(), kStatusOk);
    EXPECT_TRUE(card->isSelected());
    EXPECT_EQ(reader.takeCard(), card);
    EXPECT_FALSE(card->isSelected()) << "a card leaving the field loses power";
    EXPECT_EQ(reader.rf_card(), kStatusNoCard);
}

TEST_F(ReaderWithCard, SerialIsTheUidAsEightUpperCaseDigits) {
    std::array<char, kSerialBufferSize> buffer;
    buffer.fill('x');
    ASSERT_EQ(reader.rf_rd_cardnum(buffer), kStatusOk);
    EXPECT_EQ(std::string(buffer.data()), "1A2B3C4D");
    EXPECT_EQ(reader.calls().back().text, "1A2B3C4D");

    reader.placeCard(std::make_shared<MifareClassic1K>(std::vector<std::uint8_t>{4, 0x5A, 0x0B, 0xC2, 0x11, 0x80, 0xFE}));
    ASSERT_EQ(reader.rf_card(), kStatusOk);
    buffer.fill('x');
    EXPECT_EQ(reader.rf_rd_cardnum(buffer), kStatusUnsupportedCard);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(kSerialBufferSize, 'x'));

    reader.takeCard();
    EXPECT_EQ(reader.rf_rd_cardnum(buffer), kStatusNoCard);
}

TEST_F(ReaderWithCard, SerialOverrideIsDeliveredAsGivenUpToEightCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"1a2b3c4d", "1a2b3c4d"}, {"12G4", "12G4"}, {"", ""}, {"0123456789", "01234567"}};
    for (const auto& [given, delivered] : cases) {
        std::array<char, kSerialBufferSize> buffer;
        buffer.fill('x');
        reader.setSerialOverride(given);
        ASSERT_EQ(reader.rf_rd_cardnum(buffer), kStatusOk) << given;
        EXPECT_EQ(std::string(buffer.data()), delivered);
        EXPECT_EQ(reader.calls().back().text, delivered);
    }
}

TEST_F(ReaderWithCard, BadKeysAreRefusedAndKeepTheLoadedKey) {
    ASSERT_EQ(reader.rf_load_key(0, "ffffffffffff"), kStatusOk) << "lower-case digits are digits";
    const std::pair<std::int32_t, const char*> bad[] = {
        {0, "FFFFFFFFFFF"}, {0, "FFFFFFFFFFFFF"}, {0, "GFFFFFFFFFFF"}, {0, "FFFFFF FFFFF"},
        {0, ""},            {0, nullptr},          {1, "A0A1A2A3A4A5"},
    };
    for (const auto& [mode, key] : bad) {
        EXPECT_EQ(reader.rf_load_key(mode, key), kStatusBadArgument) << mode << ' ' << (key ? key : "null");
    }
    EXPECT_EQ(reader.rf_wr_card(18, kAuthKeyA, 1, 16, kNumberBlock), kStatusOk)
        << "the transport key loaded first is still the one used";
    EXPECT_EQ(card->rawBlock(1), BlockOf(kNumberBlock));
}

TEST_F(ReaderWithCard, BadWriteArgumentsAreRefusedBeforeTheCardIsTouched) {
    EXPECT_EQ(reader.rf_wr_card(18, kAuthKeyA, 1, 16, kNumberBlock), kStatusBadArgument) << "no key loaded";
    ASSERT_EQ(reader.rf_load_key(0, kTransportKey), kStatusOk);
    struct Case {
        std::int32_t first, mode, block, count;
        const char* hex;
    };
    const Case cases[] = {
        {17, kAuthKeyA, 1, 16, kNumberBlock},
        {18, 1, 1, 16, kNumberBlock},
        {18, 96, 1, 16, kNumberBlock},
        {18, kAuthKeyA, -1, 16, kNumberBlock},
        {18, kAuthKeyA, 64, 16, kNumberBlock},
        {18, kAuthKeyA, 1, 15, kNumberBlock},
        {18, kAuthKeyA, 1, 17, kNumberBlock},
        {18, kAuthKeyA, 1, 16, "5630303030303030303130303030303"},
        {18, kAuthKeyA, 1, 16, "563030303030303030313030303030300"},
        {18, kAuthKeyA, 1, 16, "5630303030303030303130303030303Z"},
        {18, kAuthKeyA, 1, 16, nullptr},
    };
    const auto before = Snapshot(*card);
    for (const Case& c : cases) {
        EXPECT_EQ(reader.rf_wr_card(c.first, c.mode, c.block, c.count, c.hex), kStatusBadArgument)
            << c.first << ' ' << c.mode << ' ' << c.block << ' ' << c.count << ' ' << (c.hex ? c.hex : "null");
    }
    EXPECT_EQ(Snapshot(*card), before);
    EXPECT_EQ(reader.rf_wr_card(18, kAuthKeyA, 1, 16, "5630303030303030303130303030303a"), kStatusOk);
}

TEST_F(ReaderWithCard, IssuingFlowSucceedsOnlyWhereTheCardAgrees) {
    // A blank card: the transport key rewrites the trailer, key B then writes the number.
    ASSERT_EQ(reader.rf_load_key(0, kTransportKey), kStatusOk);
    ASSERT_EQ(reader.rf_wr_card(18, kAuthKeyA, 7, 16, kIssuedTrailer), kStatusOk);
    ASSERT_EQ(reader.rf_load_key(0, kIssuedKeyB), kStatusOk);
    ASSERT_EQ(reader.rf_wr_card(18, kAuthKeyB, 5, 16, kNumberBlock), kStatusOk);
    EXPECT_EQ(card->rawBlock(7), BlockOf(kIssuedTrailer));
    EXPECT_EQ(card->rawBlock(5), BlockOf(kNumberBlock));

    // The same card again: key A still authenticates but may not write; the card's own key B may.
    ASSERT_EQ(reader.rf_load_key(0, kTransportKey), kStatusOk);
    EXPECT_NE(reader.rf_wr_card(18, kAuthKeyA, 7, 16, kIssuedTrailer), kStatusOk);
    EXPECT_NE(reader.rf_wr_card(18, kAuthKeyA, 5, 16, kNumberBlock), kStatusOk);
    ASSERT_EQ(reader.rf_load_key(0, kIssuedKeyB), kStatusOk);
    EXPECT_EQ(reader.rf_wr_card(18, kAuthKeyB, 7, 16, kIssuedTrailer), kStatusOk);
    EXPECT_NE(reader.rf_wr_card(18, kAuthKeyB, 0, 16, kNumberBlock), kStatusOk) << "block 0";
    EXPECT_NE(reader.rf_wr_card(18, kAuthKeyB, 9, 16, kNumberBlock), kStatusOk) << "another sector, other keys";
    ASSERT_EQ(reader.rf_load_key(0, "000000000000"), kStatusOk);
    EXPECT_NE(reader.rf_wr_card(18, kAuthKeyB, 5, 16, "00000000000000000000000000000000"), kStatusOk);
    EXPECT_EQ(card->rawBlock(5), BlockOf(kNumberBlock));
    EXPECT_EQ(card->rawBlock(9), Block16{});
    EXPECT_EQ(card->uidHex(), "1A2B3C4D");
}

TEST_F(ReaderWithCard, WriteAfterFailedAuthenticationSelectsTheCardAgain) {
    ASSERT_EQ(reader.rf_card(), kStatusOk);
    ASSERT_EQ(reader.rf_load_key(0, kTransportKey), kStatusOk);
    EXPECT_NE(reader.rf_wr_card(18, kAuthKeyB, 4, 16, kNumberBlock), kStatusOk) << "factory key B is readable";
    EXPECT_FALSE(card->isSelected());
    EXPECT_EQ(reader.rf_wr_card(18, kAuthKeyA, 4, 16, kNumberBlock), kStatusOk);
    EXPECT_EQ(card->rawBlock(4), BlockOf(kNumberBlock));
}

TEST_F(ReaderWithCard, CardTakenAwayDuringTheSequence) {
    for (const char* when : {"rf_rd_cardnum", "rf_wr_card"}) {
        SCOPED_TRACE(when);
        reader.placeCard(card);
        reader.setBeforeCall([&, when](const std::string& op) {
            if (op == when) reader.takeCard();
        });
        const auto before = Snapshot(*card);
        ASSERT_EQ(reader.rf_card(), kStatusOk);
        std::array<char, kSerialBufferSize> buffer{};
        const std::int32_t serialResult = reader.rf_rd_cardnum(buffer);
        ASSERT_EQ(reader.rf_load_key(0, kTransportKey), kStatusOk);
        const std::int32_t writeResult = reader.rf_wr_card(18, kAuthKeyA, 7, 16, kIssuedTrailer);
        EXPECT_EQ(std::string(when) == "rf_rd_cardnum" ? serialResult : writeResult, kStatusNoCard);
        EXPECT_NE(writeResult, kStatusOk);
        EXPECT_EQ(Snapshot(*card), before);
        EXPECT_EQ(reader.card(), nullptr);
        reader.setBeforeCall(nullptr);
    }
}

TEST_F(ReaderWithCard, SwappedCardIsNotAddressedUntilSelected) {
    auto other = MakeBlankCard(0xCAFEF00D);
    reader.setBeforeCall([&](const std::string& op) {
        if (op == "rf_wr_card") reader.placeCard(other);
    });
    std::array<char, kSerialBufferSize> buffer{};
    ASSERT_EQ(reader.rf_card(), kStatusOk);
    ASSERT_EQ(reader.rf_rd_cardnum(buffer), kStatusOk);
    EXPECT_EQ(std::string(buffer.data()), "1A2B3C4D");
    ASSERT_EQ(reader.rf_load_key(0, kTransportKey), kStatusOk);
    // The write meant for 1A2B3C4D reaches neither card.
    EXPECT_EQ(reader.rf_wr_card(18, kAuthKeyA, 5, 16, kNumberBlock), kStatusNoCard);
    EXPECT_EQ(other->rawBlock(5), Block16{});
    EXPECT_EQ(card->rawBlock(5), Block16{});
    reader.setBeforeCall(nullptr);
    EXPECT_EQ(reader.rf_rd_cardnum(buffer), kStatusNoCard);
    // Once selected, the new card is the one addressed.
    ASSERT_EQ(reader.rf_card(), kStatusOk);
    ASSERT_EQ(reader.rf_rd_cardnum(buffer), kStatusOk);
    EXPECT_EQ(std::string(buffer.data()), "CAFEF00D");
    EXPECT_EQ(reader.rf_wr_card(18, kAuthKeyA, 5, 16, kNumberBlock), kStatusOk);
    EXPECT_EQ(other->rawBlock(5), BlockOf(kNumberBlock));
}

TEST_F(ReaderWithCard, QueuedWriteFaultsMeetTheNextWritesInOrder) {
    reader.queueWriteFault(SimulatedReader::WriteFault::LostBeforeCard);
    reader.queueWriteFault(SimulatedReader::WriteFault::LostAfterCard);
    reader.queueWriteFault(SimulatedReader::WriteFault::Refused);
    ASSERT_EQ(reader.rf_load_key(0, kTransportKey), kStatusOk);

    // Both lost answers look alike to the caller: the outcome is unknown.
    EXPECT_EQ(reader.rf_wr_card(18, kAuthKeyA, 4, 16, kNumberBlock), kStatusOutcomeUnknown);
    EXPECT_EQ(card->rawBlock(4), Block16{}) << "lost before the card: nothing written";

    EXPECT_EQ(reader.rf_wr_card(18, kAuthKeyA, 5, 16, kNumberBlock), kStatusOutcomeUnknown);
    EXPECT_EQ(card->rawBlock(5), BlockOf(kNumberBlock)) << "lost after the card: the card stored it";

    EXPECT_EQ(reader.rf_wr_card(18, kAuthKeyA, 6, 16, kNumberBlock), kStatusFailed);
    EXPECT_EQ(card->rawBlock(6), Block16{}) << "refused by the card: nothing written";

    EXPECT_EQ(reader.rf_wr_card(18, kAuthKeyA, 8, 16, kNumberBlock), kStatusOk) << "queue used up";
    EXPECT_EQ(card->rawBlock(8), BlockOf(kNumberBlock));
}

TEST_F(ReaderWithCard, EveryCallIsLoggedWithItsArgumentsAndResult) {
    reader.clearCalls();
    std::vector<std::string> hooked;
    reader.setBeforeCall([&](const std::string& op) { hooked.push_back(op); });
    std::array<char, kSerialBufferSize> buffer{};
    reader.rf_card();
    reader.rf_rd_cardnum(buffer);
    reader.rf_load_key(0, kTransportKey);
    reader.rf_wr_card(18, kAuthKeyB, 7, 16, kIssuedTrailer);
    reader.rf_beep(2);
    reader.rf_unlink_com();

    using Call = SimulatedReader::Call;
    const std::vector<Call> expected = {
        {"rf_card", {}, "", kStatusOk},
        {"rf_rd_cardnum", {}, "1A2B3C4D", kStatusOk},
        {"rf_load_key", {0}, kTransportKey, kStatusOk},
        {"rf_wr_card", {18, kAuthKeyB, 7, 16}, kIssuedTrailer, kStatusFailed},
        {"rf_beep", {2}, "", kStatusOk},
        {"rf_unlink_com", {}, "", kStatusOk},
    };
    ASSERT_EQ(reader.calls().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Call& got = reader.calls()[i];
        EXPECT_EQ(got.op, expected[i].op);
        EXPECT_EQ(got.args, expected[i].args) << got.op;
        EXPECT_EQ(got.text, expected[i].text) << got.op;
        EXPECT_EQ(got.result, expected[i].result) << got.op;
        EXPECT_EQ(hooked.at(i), expected[i].op);
    }
}

}  // namespace
}  // namespace numora::reader
