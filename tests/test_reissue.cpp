// A card of this system laid down again in a batch: given a new number, with its old and new
// number said and counted apart; or, with refuse_reissue=1, left untouched. Each batch started
// through the batch start, on the simulated reader and the station's SQLite journal.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "issuing/Messages.h"
#include "journal/SqliteJournal.h"
#include "reader/SimulatedReader.h"
#include "support/IssuingFixture.h"
#include "support/TestSupport.h"

using namespace numora;
using namespace numora::issuing;
using reader::SimulatedReader;
using test::Hex;

namespace {

constexpr std::uint32_t kFirst = 0x1A2B3C4D;
constexpr std::uint32_t kSecond = 0x0A0B0C0D;

class ReissueTest : public ::testing::Test {
protected:
    explicit ReissueTest(bool refuse = false) : station(reader, folder(refuse)) {}
    void SetUp() override { ASSERT_TRUE(station.Start()) << station.window.Label2; }

    static test::StationFolder folder(bool refuse) {
        test::StationFolder values;
        values.number = "V000000001";
        values.refuseReissue = refuse;
        return values;
    }
    std::shared_ptr<reader::MifareClassic1K> place(std::uint32_t serial) {
        auto card = reader::MakeBlankCard(serial);
        reader.placeCard(card);
        return card;
    }
    // Issued, then taken away: the card of this system that comes back.
    std::shared_ptr<reader::MifareClassic1K> issueAndTakeAway(std::uint32_t serial) {
        auto card = place(serial);
        station.Tick();
        EXPECT_EQ(station.window.Label2, msg::NumberWritten);
        reader.takeCard();
        station.Tick();
        return card;
    }
    static std::vector<std::string> bytes(const reader::MifareClassic1K& card) {
        std::vector<std::string> out;
        for (int b = 0; b < 64; ++b) out.push_back(Hex(card.rawBlock(b)));
        return out;
    }
    std::vector<std::string> rows() {
        journal::SqliteJournal journal(station.file(config::kJournalFileName));
        SQLite::Statement q(journal.database(), "SELECT serial || ' ' || number || ' ' || outcome FROM issuance ORDER BY id");
        std::vector<std::string> out;
        while (q.executeStep()) out.push_back(q.getColumn(0).getString());
        return out;
    }

    SimulatedReader reader;
    test::IssuingStation station;
};

TEST_F(ReissueTest, ACardLaidAgainIsToldItsOldAndNewNumberAndCountedApart) {
    const PlainWindowValues& window = station.window;
    auto first = issueAndTakeAway(kFirst);
    EXPECT_EQ(window.Label10, "1  张");
    issueAndTakeAway(kSecond);
    EXPECT_EQ(window.Label10, "2  张") << "the count's text as before while no card was re-issued";

    reader.placeCard(first);
    station.Tick();
    EXPECT_EQ(window.Label2, "此卡已重发：原卡号V000000001作废，新卡号V000000003，放下一张卡！");
    EXPECT_EQ(window.Memo1, (std::vector<std::string>{"重发：原卡号V000000001已作废，此卡新卡号V000000003",
                                                      "下一张卡号：V000000005"}));
    EXPECT_EQ(window.Label10, "新卡 2 张，重发 1 张");
    EXPECT_EQ(Hex(first->rawBlock(4)), cards::TextToHex("V000000003000000"));
    EXPECT_EQ(rows().back(), "1A2B3C4D V000000003 re-issued");

    // Laid a third time: its old number is the one it got last.
    reader.takeCard();
    station.Tick();
    reader.placeCard(first);
    station.Tick();
    EXPECT_EQ(window.Label2, "此卡已重发：原卡号V000000003作废，新卡号V000000005，放下一张卡！");
    EXPECT_EQ(window.Label10, "新卡 2 张，重发 2 张");
}

class ReissueRefusedTest : public ReissueTest {
protected:
    ReissueRefusedTest() : ReissueTest(true) {}
};

TEST_F(ReissueRefusedTest, ACardWithANumberIsLeftUntouchedAndTheOperatorToldToReplaceIt) {
    const PlainWindowValues& window = station.window;
    auto first = issueAndTakeAway(kFirst);
    const std::vector<std::string> issued = bytes(*first);
    const std::vector<std::string> journaled = rows();
    const std::string next = station.SavedNumber();

    reader.placeCard(first);
    reader.clearCalls();
    for (int i = 0; i < 3; ++i) station.Tick();  // left lying there
    EXPECT_EQ(window.Label2, "此卡已有卡号V000000001，本站不重发，此卡未写入！请拿开此卡，用补卡换新卡。");
    EXPECT_EQ(bytes(*first), issued) << "neither re-keyed nor written";
    for (const auto& call : reader.calls()) EXPECT_NE(call.op, "rf_wr_card");
    EXPECT_EQ(rows(), journaled);
    EXPECT_EQ(station.SavedNumber(), next) << "no number taken";
    EXPECT_EQ(window.Label10, "1  张");

    // A blank card is issued as ever, with the number the refused card did not take.
    reader.takeCard();
    station.Tick();
    auto second = place(kSecond);
    station.Tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(Hex(second->rawBlock(4)), cards::TextToHex("V000000002000000"));
}

}  // namespace

namespace {

// A batch whose prefix the journal has in another letter case does not start: v000000001 would
// give the cards V000000001 already has, to the eye.
TEST(CaseTwinBatchStart, APrefixTheJournalHasInAnotherCaseIsRefused) {
    SimulatedReader reader;
    test::StationFolder values;
    values.number = "V000000001";
    test::IssuingStation first(reader, values);
    ASSERT_TRUE(first.Start()) << first.window.Label2;
    reader.placeCard(reader::MakeBlankCard(kFirst));
    first.Tick();
    ASSERT_EQ(first.window.Label2, msg::NumberWritten);
    first.Stop();

    values.number = "v000000005";
    test::WriteStationFolder(first.folder, values);
    test::IssuingStation second(reader, first.folder);
    EXPECT_FALSE(second.Start());
    EXPECT_EQ(second.window.Label2, "卡号前缀v与发卡记录中的卡号V000000001只有大小写不同，不能制卡！请按记录中的写法输入卡号。");

    values.number = "V000000005";  // the journal's own spelling starts
    test::WriteStationFolder(first.folder, values);
    test::IssuingStation third(reader, first.folder);
    EXPECT_TRUE(third.Start()) << third.window.Label2;
}

}  // namespace
