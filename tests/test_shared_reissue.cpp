// A station on a shared server, each batch started through the batch start on the simulated
// reader: a prefix that differs only in letter case from the server's journal or one of its
// ranges starts no batch; with refuse_reissue=1 a card that had a number is never written and the
// number allocated for it is set aside for that card; a card the office returned and that is laid
// again wiped is issued as new, where a card laid again without a return is re-issued. A roster
// batch reads the server's roster: the next holder, skip and the desk's search; a desk holder with
// a card is refused by the server with the card untouched, and their replacement is the server's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "issuing/Messages.h"
#include "journal/Roster.h"
#include "journal/StationJournal.h"
#include "reader/MifareClassic.h"
#include "reader/SimulatedReader.h"
#include "shared/SharedFixture.h"
#include "support/IssuingFixture.h"
#include "support/JournalRows.h"
#include "support/TestSupport.h"

using namespace numora;
using journal::Outcome;

namespace {

constexpr std::uint32_t kFirst = 0x1A2B3C4D;
constexpr std::uint32_t kSecond = 0x0A0B0C0D;
constexpr std::uint32_t kThird = 0x11223344;

class SharedBatchTest : public test::SharedTest {
protected:
    test::StationFolder folder(const std::string& number, bool refuse = false) {
        test::StationFolder values;
        values.number = number;
        values.length = static_cast<std::int64_t>(number.size());
        values.skip4 = false;
        values.station = "station1";
        values.server = conninfo("station1");
        values.refuseReissue = refuse;
        return values;
    }
    // Ticks while the server is asked, until `done` holds or the batch stopped (20 s at most).
    static void tickUntil(test::IssuingStation& desk, const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            desk.Tick();
            if (done() || !desk.window.Timer1Active) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < limit);
    }
    static void tickUntilLabel(test::IssuingStation& desk, std::string_view label) {
        tickUntil(desk, [&] { return desk.window.Label2 == label; });
    }
    // The server's rows as "serial number outcome", oldest first, once the station sent `count`.
    std::vector<std::string> serverRows(std::size_t count) {
        const std::string sql = "SELECT serial || ' ' || number || ' ' || outcome FROM numora.journal ORDER BY id";
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<std::string> rows = query(sql);
        while (rows.size() < count && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            rows = query(sql);
        }
        return rows;
    }
    static std::vector<std::string> bytes(const reader::MifareClassic1K& card) {
        std::vector<std::string> out;
        for (int b = 0; b < 64; ++b) out.push_back(test::Hex(card.rawBlock(b)));
        return out;
    }
    // Laid down, issued, taken away.
    std::shared_ptr<reader::MifareClassic1K> issue(test::IssuingStation& desk, std::uint32_t serial) {
        auto card = reader::MakeBlankCard(serial);
        reader.placeCard(card);
        tickUntilLabel(desk, issuing::msg::NumberWritten);
        EXPECT_EQ(desk.window.Label2, issuing::msg::NumberWritten);
        reader.takeCard();
        desk.Tick();
        return card;
    }

    reader::SimulatedReader reader;
};

using SharedCaseTwin = SharedBatchTest;
using SharedReissue = SharedBatchTest;
using SharedLifecycleBatch = SharedBatchTest;

TEST_F(SharedCaseTwin, APrefixTheServerHasInAnotherCaseStartsNoBatchAndTouchesNoCard) {
    createRange("V000000001", 10, false);
    createRange("W000000001", 10, false);
    // w000000007 came to the journal without a range of its own (an older station's row).
    auto older = station("station2");
    journal::JournalEntry row = test::JournalRow("0000000A", "w000000007", Outcome::Issued, "");
    older->Append(row);

    struct Case {
        const char* number;
        const char* label;  // empty: the batch runs and issues
    };
    const Case cases[] = {
        {"v000000005", "卡号前缀v与发卡记录中的卡号V000000001只有大小写不同，不能制卡！请按记录中的写法输入卡号。"},
        {"W000000001", "卡号前缀W与发卡记录中的卡号w000000007只有大小写不同，不能制卡！请按记录中的写法输入卡号。"},
        {"V000000001", ""},  // the server's own spelling
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const auto rangesBefore = query("SELECT prefix FROM numora.ranges ORDER BY id");
        const auto allocationsBefore = query("SELECT count(*) FROM numora.allocations");
        test::IssuingStation desk(reader, folder(c.number), journal::OpenStationJournal);
        ASSERT_TRUE(desk.Start()) << desk.window.Label2;  // the server is asked on the batch's worker
        auto card = reader::MakeBlankCard(kFirst);
        const auto blank = bytes(*card);
        reader.placeCard(card);
        reader.clearCalls();
        if (*c.label == '\0') {
            tickUntilLabel(desk, issuing::msg::NumberWritten);
            EXPECT_EQ(desk.window.Label2, issuing::msg::NumberWritten);
        } else {
            tickUntil(desk, [] { return false; });
            EXPECT_EQ(desk.window.Label2, c.label);
            EXPECT_FALSE(desk.Running());
            EXPECT_EQ(bytes(*card), blank) << "the card untouched";
            for (const auto& call : reader.calls()) EXPECT_NE(call.op, "rf_wr_card");
            EXPECT_EQ(query("SELECT count(*) FROM numora.allocations"), allocationsBefore);
            EXPECT_EQ(query("SELECT prefix FROM numora.ranges ORDER BY id"), rangesBefore) << "no range created";
        }
        reader.takeCard();
        desk.Stop();
    }
}

TEST_F(SharedReissue, RefusedACardWithANumberIsNeverWrittenAndItsAllocationIsSetAsideForIt) {
    createRange("R001", 4, false);
    test::IssuingStation desk(reader, folder("R001", true), journal::OpenStationJournal);
    ASSERT_TRUE(desk.Start()) << desk.window.Label2;
    auto first = issue(desk, kFirst);
    const auto issued = bytes(*first);

    // Laid again, and left there for a while: refused once the server said it had R001.
    const std::string refused = "此卡已有卡号R001，本站不重发，此卡未写入！请拿开此卡，用补卡换新卡。";
    reader.placeCard(first);
    reader.clearCalls();
    tickUntilLabel(desk, refused);
    EXPECT_EQ(desk.window.Label2, refused);
    for (int i = 0; i < 5; ++i) desk.Tick();
    EXPECT_EQ(desk.window.Label2, refused);
    EXPECT_TRUE(desk.Running());
    EXPECT_EQ(bytes(*first), issued) << "neither re-keyed nor written";
    for (const auto& call : reader.calls()) EXPECT_NE(call.op, "rf_wr_card");
    EXPECT_EQ(desk.window.Label10, "1  张");
    EXPECT_EQ(query("SELECT count(*) FROM numora.allocations"), std::vector<std::string>{"2"})
        << "one number allocated for the card however long it lies there";

    // Taken away and laid again: the same number stays in hand for it, nothing more allocated.
    reader.takeCard();
    desk.Tick();
    reader.placeCard(first);
    tickUntilLabel(desk, refused);
    EXPECT_EQ(desk.window.Label2, refused);
    EXPECT_EQ(query("SELECT count(*) FROM numora.allocations"), std::vector<std::string>{"2"});
    reader.takeCard();
    desk.Tick();

    // Another card: the refused card's number is set aside for it, the new card gets its own.
    auto second = issue(desk, kSecond);
    EXPECT_EQ(test::Hex(second->rawBlock(4)), cards::TextToHex("R003000000000000"));
    EXPECT_EQ(bytes(*first), issued);
    // The refused card again, then 停止 while its number is in hand: set aside for it too.
    reader.placeCard(first);
    tickUntilLabel(desk, refused);
    EXPECT_EQ(desk.window.Label2, refused);
    desk.Stop();
    EXPECT_EQ(bytes(*first), issued);

    const std::string a = "1A2B3C4D", b = "0A0B0C0D";
    EXPECT_EQ(serverRows(8), (std::vector<std::string>{
                                 a + " R001 reserved", a + " R001 issued",      //
                                 a + " R002 reserved", a + " R002 set aside",   // the card was taken away
                                 b + " R003 reserved", b + " R003 issued",      //
                                 a + " R004 reserved", a + " R004 set aside",   // the batch stopped
                             }));
    // Never held by the card (it carries R001): not in the card's life, and nobody else's.
    for (const char* number : {"R002", "R004"}) {
        SCOPED_TRACE(number);
        const auto holder = station("station2")->HolderOf(number, "FFFFFFFF");
        ASSERT_TRUE(holder.has_value()) << "a number set aside is never handed out again";
        EXPECT_EQ(holder->serial, a);
    }
}

TEST_F(SharedLifecycleBatch, ACardTheOfficeReturnedIsIssuedAsNewAndOneLaidAgainIsReissued) {
    createRange("R001", 4, false);
    test::IssuingStation desk(reader, folder("R001"), journal::OpenStationJournal);
    ASSERT_TRUE(desk.Start()) << desk.window.Label2;
    issue(desk, kFirst);   // R001
    auto second = issue(desk, kSecond);  // R002
    ASSERT_EQ(serverRows(4).size(), 4u);

    // The office wipes the first card at its desk: the "returned" row under the office's login.
    auto office = station("office");
    journal::JournalEntry returned = test::JournalRow("1A2B3C4D", "R001", Outcome::Returned, "");
    office->Append(returned);
    ASSERT_EQ(returned.who, "office");

    // The wiped card back on the reader: a new card to the journal and to the operator.
    auto wiped = reader::MakeBlankCard(kFirst);
    reader.placeCard(wiped);
    tickUntilLabel(desk, issuing::msg::NumberWritten);
    EXPECT_EQ(desk.window.Label2, issuing::msg::NumberWritten);
    EXPECT_EQ(test::Hex(wiped->rawBlock(4)), cards::TextToHex("R003000000000000"));
    EXPECT_EQ(desk.window.Label10, "3  张") << "no card counted as re-issued";
    reader.takeCard();
    desk.Tick();

    // The second card laid again, never returned: re-issued, said and counted so.
    reader.placeCard(second);
    const std::string reissued = "此卡已重发：原卡号R002作废，新卡号R004，放下一张卡！";
    tickUntilLabel(desk, reissued);
    EXPECT_EQ(desk.window.Label2, reissued);
    EXPECT_EQ(desk.window.Label10, "新卡 3 张，重发 1 张");
    reader.takeCard();
    desk.Stop();

    const auto rows = serverRows(9);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[4], "1A2B3C4D R001 returned");
    EXPECT_EQ(rows[6], "1A2B3C4D R003 issued");
    EXPECT_EQ(rows[8], "0A0B0C0D R004 re-issued");
    EXPECT_EQ(query("SELECT login FROM numora.journal WHERE outcome = 'returned'"), std::vector<std::string>{"office"});
}

// A number's replacement in a counter batch on the server: the next card laid gets the range's
// next number, and the old card is blocked and replaced (reason and note) in the allocation's one
// round trip; the card after it is a new card again.
TEST_F(SharedLifecycleBatch, ACounterBatchsReplacementBlocksTheOldCardInTheNewCardsAllocation) {
    createRange("V000000001", 10, false);
    // Card-life rows: the station's login is in the office group.
    test::StationFolder values = folder("V000000001");
    values.station = "office";
    values.server = conninfo("office");
    test::IssuingStation desk(reader, values, journal::OpenStationJournal);
    ASSERT_TRUE(desk.Start()) << desk.window.Label2;
    issue(desk, kFirst);  // V000000001
    std::string shown, issued;
    ASSERT_TRUE(desk.control.ReplaceNumber("V000000001", journal::BlockReason::Damaged, "断裂",
                                           [&](const base::Sentence& line) { shown = line.InChinese(); },
                                           [&](const base::Sentence& line) { issued = line.InChinese(); }));
    desk.Settle();
    EXPECT_EQ(shown, "补卡：卡号V000000001将挂失，请放新卡！");
    auto second = issue(desk, kSecond);
    desk.Settle();
    EXPECT_EQ(test::Hex(second->rawBlock(4)), cards::TextToHex("V000000002000000"));
    EXPECT_EQ(issued, "已补卡：卡号V000000001换成V000000002，原卡已停用。");
    issue(desk, 0x11223344);  // V000000003, a new card
    desk.Stop();
    EXPECT_EQ(serverRows(8),
              (std::vector<std::string>{"1A2B3C4D V000000001 reserved", "1A2B3C4D V000000001 issued",
                                        "0A0B0C0D V000000002 reserved", "1A2B3C4D V000000001 blocked",
                                        "1A2B3C4D V000000001 replaced", "0A0B0C0D V000000002 issued",
                                        "11223344 V000000003 reserved", "11223344 V000000003 issued"}));
    EXPECT_EQ(query("SELECT outcome || ' ' || reason || ' ' || linked_number || ' ' || note FROM numora.journal "
                    "WHERE outcome IN ('blocked', 'replaced') ORDER BY id"),
              (std::vector<std::string>{"blocked damaged  断裂", "replaced  V000000002 断裂"}));
}

// ---- A roster batch on the server ------------------------------------------------------------

class SharedRosterBatch : public SharedBatchTest {
protected:
    void SetUp() override {
        SharedBatchTest::SetUp();
        createRange("V000000001", 10, false);
        std::vector<journal::RosterLine> lines;
        const char* names[][2] = {{"E1", "张三"}, {"E2", "李四"}, {"E3", "王五"}};
        for (std::int64_t i = 0; i < 3; ++i) lines.push_back({i + 2, {names[i][0], names[i][1], "", "", 0}});
        ASSERT_TRUE(station("office")->roster()->Import(lines, journal::RosterImportMode::WholeFileOrNothing).imported);
    }
    test::StationFolder rosterFolder(const char* way) {
        test::StationFolder values = folder("V000000001");
        values.issueTo = way;
        return values;
    }
    // The window's answers that come from the server's worker: the event loop runs until `done`.
    static bool settleUntil(test::IssuingStation& desk, const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit) {
            desk.Settle();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    static bool memoHas(const test::IssuingStation& desk, const std::string& line) {
        return std::find(desk.window.Memo1.begin(), desk.window.Memo1.end(), line) != desk.window.Memo1.end();
    }
    std::vector<std::string> reservedFor() {
        return query("SELECT serial || ' ' || number || ' ' || holder FROM numora.journal WHERE outcome = 'reserved' ORDER BY id");
    }
};

// The queue's next holder line and skip are the server's roster's; the skipped holder is passed
// over by the server's allocation.
TEST_F(SharedRosterBatch, TheQueueShowsTheServersNextHolderAndSkipsOnIt) {
    test::IssuingStation desk(reader, rosterFolder("queue"), journal::OpenStationJournal);
    ASSERT_TRUE(desk.Start()) << desk.window.Label2;
    tickUntil(desk, [&] { return memoHas(desk, "下一位：E1 张三"); });
    ASSERT_TRUE(memoHas(desk, "下一位：E1 张三")) << ::testing::PrintToString(desk.window.Memo1);
    std::string shown;
    desk.control.SkipHolder([&](const base::Sentence& line) { shown = line.InChinese(); });
    ASSERT_TRUE(settleUntil(desk, [&] { return !shown.empty(); }));
    EXPECT_EQ(shown, "下一位：E2 李四");
    tickUntil(desk, [&] { return memoHas(desk, "下一位：E2 李四"); });
    EXPECT_TRUE(memoHas(desk, "下一位：E2 李四")) << ::testing::PrintToString(desk.window.Memo1);
    issue(desk, kFirst);
    desk.Stop();
    EXPECT_EQ(reservedFor(), std::vector<std::string>{"1A2B3C4D V000000001 E2"});
}

// The desk finds on the server's roster; a holder with a card is refused by the server and the
// card is left as it was; their replacement blocks and replaces the old card on the server and
// the new card is theirs.
TEST_F(SharedRosterBatch, TheDeskFindsOnTheServerRefusesASecondCardAndReplacesForTheHolder) {
    // A replacement appends card-life rows: the desk's login is in the office group.
    test::StationFolder values = rosterFolder("desk");
    values.station = "office";
    values.server = conninfo("office");
    test::IssuingStation desk(reader, values, journal::OpenStationJournal);
    ASSERT_TRUE(desk.Start()) << desk.window.Label2;
    std::optional<std::vector<journal::Holder>> found;
    desk.control.FindHolders("E", 10, [&](std::vector<journal::Holder> holders) { found = std::move(holders); });
    ASSERT_TRUE(settleUntil(desk, [&] { return found.has_value(); }));
    ASSERT_EQ(found->size(), 3u);
    EXPECT_EQ((*found)[2].name, "王五");

    desk.control.ChooseHolder("E1");
    issue(desk, kFirst);
    desk.control.ChooseHolder("E1");
    auto second = reader::MakeBlankCard(kSecond);
    const auto blank = bytes(*second);
    reader.placeCard(second);
    const std::string refused = "此人员已有卡片，不能再发卡（补卡除外）！人员编号：E1";
    tickUntilLabel(desk, refused);
    EXPECT_EQ(desk.window.Label2, refused);
    EXPECT_TRUE(desk.Running()) << "the batch goes on";
    EXPECT_EQ(bytes(*second), blank) << "the card is untouched";

    std::string shown;
    desk.control.ReplaceForHolder("E1", journal::BlockReason::Lost, [&](const base::Sentence& line) { shown = line.InChinese(); });
    ASSERT_TRUE(settleUntil(desk, [&] { return !shown.empty(); }));
    EXPECT_EQ(shown, "补卡：E1 张三 的卡号V000000001将挂失，请放新卡！");
    tickUntilLabel(desk, issuing::msg::NumberWritten);
    ASSERT_EQ(desk.window.Label2, issuing::msg::NumberWritten);
    EXPECT_EQ(test::Hex(second->rawBlock(4)), cards::TextToHex("V000000002000000"));
    reader.takeCard();
    desk.Stop();
    EXPECT_EQ(reservedFor(), (std::vector<std::string>{"1A2B3C4D V000000001 E1", "0A0B0C0D V000000002 E1"}));
    const auto rows = serverRows(6);
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 2, rows.end()),
              (std::vector<std::string>{"0A0B0C0D V000000002 reserved", "1A2B3C4D V000000001 blocked",
                                        "1A2B3C4D V000000001 replaced", "0A0B0C0D V000000002 issued"}));
}

}  // namespace
