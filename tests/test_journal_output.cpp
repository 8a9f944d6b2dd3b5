// How numora-journal writes journal rows: CSV fields quoted as RFC 4180 asks, and text tables
// whose columns line up on a terminal, Chinese included, with control characters made visible.
#include <gtest/gtest.h>

#include <sstream>

#include "app/TextTable.h"
#include "journal/JournalCsv.h"

using namespace numora::app;
using numora::journal::CsvField;
using numora::journal::WriteCsvRecord;

namespace {

// Blanks at the ends, tabs, semicolons and a leading equals sign pass through unquoted; a lone
// carriage return is enough to need quotes. A quote inside is doubled, so a field of one quote
// becomes four.
TEST(JournalCsvTest, FieldsAreQuotedOnlyWhenTheyHoldCommaQuoteOrLineBreak) {
    const struct {
        const char* field;
        const char* csv;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"crlf\r\n", "\"crlf\r\n\""},
        {"\",\r\n", "\"\"\",\r\n\""},
        {" blanks stay ", " blanks stay "},
        {"tab\tand;semicolon", "tab\tand;semicolon"},
        {"北站,南站", "\"北站,南站\""},
        {"=1+1", "=1+1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(CsvField(c.field), c.csv);
    }
    // Both records go to one stream, so the expected text shows CRLF ending each record, the last
    // included, and an empty field leaving two commas side by side.
    std::ostringstream out;
    WriteCsvRecord(out, {"a", "b,c", "", "d\"e"});
    WriteCsvRecord(out, {"x"});
    EXPECT_EQ(out.str(), "a,\"b,c\",,\"d\"\"e\"\r\nx\r\n");
}

TEST(JournalTextTest, ControlCharactersAndBrokenUtf8AreShownAsEscapes) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"V000000001", "V000000001"},
        {"北站 é", "北站 é"},
        {"a\nb\r\tc", "a\\nb\\r\\tc"},
        {"\x1b[2J\x07", "\\x1b[2J\\x07"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "31m", "c1 \\u009b31m"},
        {"\xff\xfe", "\\xff\\xfe"},
        {"cut \xe5\x8c", "cut \\xe5\\x8c"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Printable(c.text), c.shown);
    }
    // The length is passed because a string built from the bare pointer would end at the NUL.
    EXPECT_EQ(Printable(std::string("nul\0x", 5)), "nul\\x00x");
}

TEST(JournalTextTest, ColumnsLineUpOnTheScreenWithWideCharacters) {
    EXPECT_EQ(DisplayWidth(""), 0u);
    EXPECT_EQ(DisplayWidth("V001"), 4u);
    EXPECT_EQ(DisplayWidth("北站"), 4u);
    EXPECT_EQ(DisplayWidth("é"), 1u);
    EXPECT_EQ(DisplayWidth("\xff"), 1u);

    // Widths count the escaped text: a\nb takes four columns, and STATION is padded to seven plus
    // a gap of two. The row with an empty last cell ends without trailing blanks.
    TextTable table({"NUMBER", "STATION", "NOTE"});
    table.AddRow({"V001", "北站", ""});
    table.AddRow({"V0002", "x", "n"});
    table.AddRow({"a\nb", "", "last"});
    std::ostringstream out;
    table.Print(out, "  ");
    EXPECT_EQ(out.str(),
              "  NUMBER  STATION  NOTE\n"
              "  V001    北站\n"
              "  V0002   x        n\n"
              "  a\\nb             last\n");
}

}  // namespace
