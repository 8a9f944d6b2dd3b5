// The administrator's questions to the journal: rows by filter (newest first), the state of a
// number and of a card, and the check of the whole journal. Journals are built through
// SqliteJournal::Append and read through a second, read-only connection.
#include <gtest/gtest.h>

#include <memory>

#include "journal/JournalReport.h"
#include "journal/SqliteJournal.h"
#include "support/JournalRows.h"
#include "support/TestSupport.h"

using namespace numora;
using numora::config::kJournalFileName;
using numora::journal::JournalEntry;
using numora::journal::JournalFilter;
using numora::journal::JournalReport;
using numora::journal::Outcome;
using numora::journal::OutcomeText;
using numora::journal::SqliteJournal;
using numora::journal::TimeBoundFrom;
using numora::journal::TimeBoundTo;
using test::RowSpec;

namespace {

// Builds a small journal for each test, asks it questions and compares the answers mostly by row
// id, since ids count up from 1 in the order of the add() calls. add() writes through one
// connection, while report() opens the second on first use and keeps it for the rest of the test.
// The filter and lookup tests go through these two. The time-bound test needs no journal, and the
// empty-file test opens a file of its own, because the fixture's file already belongs to the
// writer.
class JournalReportTest : public ::testing::Test {
protected:
    void add(const RowSpec& row) { test::AppendRow(writer, row); }

    JournalReport& report() {
        // Opening is put off until the first question, so the test's rows are in the file by then.
        // Later calls reuse the same connection and the same JournalReport.
        if (!reader) reader = std::make_unique<SqliteJournal>(path, SqliteJournal::Mode::ReadOnly);
        if (!questions) questions = std::make_unique<JournalReport>(*reader);
        return *questions;
    }

    // The order of these members matters. path is made from dir and writer opens path, so each
    // must follow the one it uses. Destruction runs backwards: questions goes before the reader it
    // refers to, and both connections go before dir.
    test::TempDir dir;
    std::string path = dir.file(kJournalFileName);
    SqliteJournal writer{path};
    std::unique_ptr<SqliteJournal> reader;
    std::unique_ptr<JournalReport> questions;
};

// Keeps the order of the rows, so comparing its result checks the sorting as well as the
// selection.
std::vector<std::int64_t> idsOf(const std::vector<JournalEntry>& rows) {
    std::vector<std::int64_t> ids;
    for (const auto& e : rows) ids.push_back(e.id);
    return ids;
}

// "number/serial/outcome" of each row, for compact expectations.
std::vector<std::string> pairsOf(const std::vector<JournalEntry>& rows) {
    std::vector<std::string> out;
    for (const auto& e : rows) out.push_back(e.number + "/" + e.serial + "/" + std::string(OutcomeText(e.outcome)));
    return out;
}

TEST_F(JournalReportTest, ListFiltersRowsAndGivesTheNewestFirst) {
    // Holds both kinds of quote and an SQL comment mark, so a filter value pasted into the
    // statement text would break the query or match the wrong rows.
    const std::string quoted = "o'brien\" OR 1=1 --";
    // Rows 1 and 2 lie one millisecond apart across the midnight that starts 15 December, and rows
    // 5 and 6 across the one that ends it. A bound that is off by a millisecond therefore changes
    // the ids. Rows 3 and 4 share the minute 09:42.
    add({"A1B2C3D4", "V001", Outcome::Reserved, "2026-12-14T23:59:59.999Z", "北站"});              // 1
    add({"A1B2C3D4", "V001", Outcome::Issued, "2026-12-15T00:00:00.000Z", "北站"});                // 2
    add({"55667788", "V002", Outcome::Reserved, "2026-12-15T09:42:07.123Z", quoted});              // 3
    add({"55667788", "V002", Outcome::WriteRefused, "2026-12-15T09:42:59.999Z", quoted});          // 4
    add({"0a0b0c0d", "V003", Outcome::Reserved, "2026-12-15T23:59:59.999Z", "南站"});              // 5
    add({"0a0b0c0d", "V003", Outcome::Issued, "2026-12-16T00:00:00.000Z", "南站"});                // 6

    const auto from = [](const char* t) { return TimeBoundFrom(t); };
    const auto to = [](const char* t) { return TimeBoundTo(t); };
    // Each case names its filter fields in the order JournalFilter declares them, as C++ requires
    // of designated initializers. Fields left out keep their defaults.
    const struct {
        const char* what;
        JournalFilter filter;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {"no filter", {}, {6, 5, 4, 3, 2, 1}},
        {"from a date", {.from = from("2026-12-15")}, {6, 5, 4, 3, 2}},
        {"to a date takes in the whole day", {.to = to("2026-12-15")}, {5, 4, 3, 2, 1}},
        {"one day", {.from = from("2026-12-15"), .to = to("2026-12-15")}, {5, 4, 3, 2}},
        {"one minute", {.from = from("2026-12-15T09:42"), .to = to("2026-12-15T09:42Z")}, {4, 3}},
        {"from a millisecond", {.from = from("2026-12-15T09:42:07.124Z")}, {6, 5, 4}},
        {"to a millisecond, blank for T", {.to = to("2026-12-15 09:42:07.123")}, {3, 2, 1}},
        {"serial typed in lower case", {.serial = "a1b2c3d4"}, {2, 1}},
        {"serial typed in upper case", {.serial = "0A0B0C0D"}, {6, 5}},
        {"number", {.number = "V002"}, {4, 3}},
        {"number in another case is another number", {.number = "v002"}, {}},
        {"station in Chinese", {.station = "北站"}, {2, 1}},
        {"quotes in a value are only text", {.station = quoted}, {4, 3}},
        {"a value that reads as SQL matches nothing", {.serial = "' OR '1'='1"}, {}},
        {"outcome", {.outcome = Outcome::Issued}, {6, 2}},
        {"outcome with a blank", {.outcome = Outcome::WriteRefused}, {4}},
        {"limit keeps the newest", {.limit = 2}, {6, 5}},
        {"all filters together",
         {.from = from("2026-12-15"), .to = to("2026-12-15"), .serial = "a1b2c3d4", .number = "V001",
          .station = "北站", .outcome = Outcome::Issued, .limit = 5},
         {2}},
    };
    // Take "one minute": the bounds become 09:42:00.000 and 09:42:59.999, both inclusive, so row 3
    // at 09:42:07.123 and row 4 at 09:42:59.999 match. Moving the lower bound to 09:42:07.124
    // drops row 3 but keeps row 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(idsOf(report().List(c.filter)), c.ids);
    }
    // The cases above compare ids alone; here the other columns are checked too. Newest first puts
    // row 4 at index 0, and the quoted station must come back unchanged.
    const auto rows = report().List({.number = "V002"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at, "2026-12-15T09:42:59.999Z");
    EXPECT_EQ(rows[0].station, quoted);
    EXPECT_EQ(rows[0].serial, "55667788");
    EXPECT_EQ(rows[0].outcome, Outcome::WriteRefused);
}

// The lower bound fills the missing parts with zeros and the upper bound with their last values,
// so one text used for both covers the whole day, minute or second it names. A text given to the
// millisecond yields the same instant twice.
TEST(JournalTimeBoundTest, DatesAndTimesInUtcBecomeTheJournalsForm) {
    const struct {
        const char* text;
        const char* from;
        const char* to;
    } valid[] = {
        {"2026-12-15", "2026-12-15T00:00:00.000Z", "2026-12-15T23:59:59.999Z"},
        {"2026-12-15T09:42", "2026-12-15T09:42:00.000Z", "2026-12-15T09:42:59.999Z"},
        {"2026-12-15 09:42:07", "2026-12-15T09:42:07.000Z", "2026-12-15T09:42:07.999Z"},
        {"2026-12-15T09:42:07.123Z", "2026-12-15T09:42:07.123Z", "2026-12-15T09:42:07.123Z"},
        {"2024-02-29", "2024-02-29T00:00:00.000Z", "2024-02-29T23:59:59.999Z"},
        {"2000-02-29T23:59Z", "2000-02-29T23:59:00.000Z", "2000-02-29T23:59:59.999Z"},
    };
    for (const auto& v : valid) {
        SCOPED_TRACE(v.text);
        EXPECT_EQ(TimeBoundFrom(v.text), v.from);
        EXPECT_EQ(TimeBoundTo(v.text), v.to);
    }
    // Among the refused: 29 February in 1900, a century year not divisible by 400, unlike 2000
    // above; a Z after a bare date; an hour without minutes; a fraction that is not exactly three
    // digits; an offset other than Z; and full-width digits.
    for (const char* bad : {"", "2026", "2026-12", "2026-12-15Z", "2026-02-29", "1900-02-29", "2026-13-01",
                            "2026-00-10", "2026-12-32", "2026-12-15T24:00", "2026-12-15T09:60", "2026-12-15T09:42:60",
                            "2026-12-15T09", "2026-12-15T09:42:07.12", "2026-12-15T09:42:07.1234",
                            "2026-12-15T09:42+08:00", "2026-12-15X09:42", "15.12.2026", "2026-1-15", "２０２６-12-15",
                            "2026-12-15T09:42ZZ"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(TimeBoundFrom(bad), std::nullopt);
        EXPECT_EQ(TimeBoundTo(bad), std::nullopt);
    }
}

// Find takes one text that may be a number or a card's serial. A number fills holders and leaves
// cardNumbers empty; a serial does the reverse.
TEST_F(JournalReportTest, FindGivesTheRowsTheCardsThatHoldTheNumberAndTheNumbersOfTheCard) {
    add({"1A2B3C4D", "V001", Outcome::Reserved});                 // 1
    add({"1A2B3C4D", "V001", Outcome::Issued});                   // 2
    add({"55667788", "V003", Outcome::Reserved});                 // 3
    add({"55667788", "V003", Outcome::WriteRefused});             // 4: certainly not on 55667788
    add({"99AABBCC", "V003", Outcome::Reserved});                 // 5
    add({"99AABBCC", "V003", Outcome::Issued});                   // 6
    add({"1A2B3C4D", "V005", Outcome::Reserved});                 // 7: the card laid again
    add({"1A2B3C4D", "V005", Outcome::Reissued});                 // 8
    add({"1A2B3C4D", "V007", Outcome::Reserved});                 // 9: and once more, outcome unknown
    add({"1A2B3C4D", "V007", Outcome::OutcomeUnknown});           // 10
    add({"1A2B3C4D", "V009", Outcome::Reserved});                 // 11: and once more, refused
    add({"1A2B3C4D", "V009", Outcome::WriteRefused});             // 12
    add({"DDDDDDDD", "V011", Outcome::Reserved});                 // 13: a write about to happen
    add({"1A2B3C4D", "V001", Outcome::WriteRefused});             // 14: does not take V001 off the card

    // All four rows of V003 are listed, but 55667788 is no holder, because its write was refused.
    const auto number = report().Find("V003");
    EXPECT_EQ(idsOf(number.rows), (std::vector<std::int64_t>{6, 5, 4, 3}));
    EXPECT_EQ(pairsOf(number.holders), std::vector<std::string>{"V003/99AABBCC/issued"});
    EXPECT_TRUE(number.cardNumbers.empty());
    EXPECT_FALSE(number.currentNumber);

    // The serial is typed in lower case and still finds the rows stored in upper case.
    const auto card = report().Find("1a2b3c4d");
    EXPECT_EQ(idsOf(card.rows), (std::vector<std::int64_t>{14, 12, 11, 10, 9, 8, 7, 2, 1}));
    EXPECT_TRUE(card.holders.empty());
    // Oldest first, one entry for each number that may be on the card. V009 is left out because
    // its write was refused. V001 keeps its "issued" from row 2 despite the later refusal in row
    // 14.
    EXPECT_EQ(pairsOf(card.cardNumbers), (std::vector<std::string>{"V001/1A2B3C4D/issued", "V005/1A2B3C4D/re-issued",
                                                                   "V007/1A2B3C4D/outcome unknown"}));
    // currentNumber is an optional index into cardNumbers, so it must be checked before use. It
    // points at V005, the last number known to be written; V007 came later, but its outcome is
    // unknown.
    ASSERT_TRUE(card.currentNumber);
    EXPECT_EQ(card.cardNumbers[*card.currentNumber].number, "V005");

    // A card still counts as a holder when the outcome is unknown or the number is merely
    // reserved, since the number may be on it.
    EXPECT_EQ(pairsOf(report().Find("V007").holders), std::vector<std::string>{"V007/1A2B3C4D/outcome unknown"});
    EXPECT_EQ(pairsOf(report().Find("V001").holders), std::vector<std::string>{"V001/1A2B3C4D/issued"});
    EXPECT_EQ(pairsOf(report().Find("V011").holders), std::vector<std::string>{"V011/DDDDDDDD/reserved"});

    const auto nothing = report().Find("V999");
    EXPECT_TRUE(nothing.rows.empty());
    EXPECT_TRUE(nothing.holders.empty());
    EXPECT_TRUE(nothing.cardNumbers.empty());
}

TEST_F(JournalReportTest, AJournalFileWithoutRowsTableHasNoRows) {
    test::TempDir empty;
    const std::string file = empty.file(kJournalFileName);
    // SQLite accepts a zero-byte file as an empty database, so opening succeeds and the queries
    // have to cope with the missing table.
    test::WriteFile(file, "");
    SqliteJournal journal(file, SqliteJournal::Mode::ReadOnly);
    JournalReport r(journal);
    EXPECT_TRUE(r.List({}).empty());
    EXPECT_TRUE(r.Find("V001").rows.empty());
    EXPECT_FALSE(r.Check().HasProblems());
    // Still zero bytes: asking questions must not create the table in the file.
    EXPECT_EQ(test::ReadFile(file), "");
}

}  // namespace
