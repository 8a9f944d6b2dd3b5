// A shared server's range that has counted past what the card system's layout carries: the
// number the server allocates for the card is never written, the card is left untouched, the
// number is journaled as refused for it, and the batch ends with the sentence that says why.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cards/CardSystem.h"
#include "cards/NumberEncoding.h"
#include "issuing/Messages.h"
#include "journal/StationJournal.h"
#include "reader/MifareClassic.h"
#include "reader/SimulatedReader.h"
#include "shared/SharedFixture.h"
#include "support/IssuingFixture.h"
#include "support/TestSupport.h"

using namespace numora;

namespace {

class SharedEncoding : public test::SharedTest {};

TEST_F(SharedEncoding, AServerNumberTheLayoutCannotCarryIsNeverWrittenAndEndsTheBatch) {
    createRange("K254", 4, false);
    reader::SimulatedReader reader;
    test::StationFolder values;
    values.number = "K254";
    values.length = 4;
    values.skip4 = false;
    values.station = "station1";
    values.server = conninfo("station1");
    // One byte at the block's end: K255 is the last number it carries.
    values.cardSystem = std::string(test::kTestCardSystemFile) + "[number]\nencoding=binary\nwidth=1\noffset=15\n";
    test::IssuingStation desk(reader, values, journal::OpenStationJournal);
    ASSERT_TRUE(desk.Start()) << desk.window.Label2;
    // Ticks while the server's answer is awaited, until the label leaves "waiting".
    const auto tickUntilSettled = [&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            desk.Tick();
            if (desk.window.Label2 == issuing::msg::NumberWritten || !desk.window.Timer1Active) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < limit);
    };

    const std::uint32_t serials[] = {0x1A2B3C4D, 0x0A0B0C0D};
    const char* blocks[] = {"000000000000000000000000000000FE", "000000000000000000000000000000FF"};
    for (int i = 0; i < 2; ++i) {
        auto card = reader::MakeBlankCard(serials[i]);
        reader.placeCard(card);
        tickUntilSettled();
        ASSERT_EQ(desk.window.Label2, issuing::msg::NumberWritten);
        EXPECT_EQ(test::Hex(card->rawBlock(4)), blocks[i]);
        reader.takeCard();
        desk.Tick();
    }

    // The range's next number, K256, is allocated for the third card: refused before the card
    // is touched.
    auto third = reader::MakeBlankCard(0x11223344);
    const auto blankTrailer = third->rawBlock(7);
    reader.placeCard(third);
    reader.clearCalls();
    tickUntilSettled();
    EXPECT_EQ(desk.window.Label2Sentence, cards::NumberFaultSentence("K256", cards::EncodingFault::AboveWidth));
    EXPECT_FALSE(desk.window.Timer1Active) << "the batch goes on past its layout";
    EXPECT_FALSE(desk.Running());
    for (const auto& call : reader.calls()) EXPECT_NE(call.op, "rf_wr_card");
    EXPECT_EQ(third->rawBlock(4), reader::Block16{});
    EXPECT_EQ(third->rawBlock(7), blankTrailer);
    desk.Stop();

    // On the server: the number reserved for the card, then refused for it (never on the card),
    // and nothing set aside.
    const std::string rows = "SELECT serial || ' ' || outcome FROM numora.journal WHERE number = 'K256' ORDER BY id";
    const std::vector<std::string> expected{"11223344 reserved", "11223344 write refused"};
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (query(rows) != expected && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(query(rows), expected);
    EXPECT_EQ(query("SELECT count(*) FROM numora.journal WHERE outcome = 'set aside'"), std::vector<std::string>{"0"});
}

}  // namespace
