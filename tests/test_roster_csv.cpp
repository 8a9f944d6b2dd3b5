// The roster's file (journal/RosterCsv.h): UTF-8 and GB18030 told apart by their bytes, columns
// found by their names, lines with their numbers; and numora-journal's holders import and export.
#include <gtest/gtest.h>

#include <grp.h>
#include <iconv.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/JournalProgram.h"
#include "journal/RosterCsv.h"
#include "journal/SqliteJournal.h"
#include "support/JournalRows.h"
#include "support/TestSupport.h"

using namespace numora;
using journal::RosterProblem;

namespace {

// Converts through iconv into a buffer of fixed size. No character takes more than four bytes in
// GB18030, and those of two bytes in UTF-8 at most double, so twice the input is enough.
std::string gb18030(const std::string& utf8) {
    const iconv_t cd = ::iconv_open("GB18030", "UTF-8");
    std::string out(utf8.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    char* o = out.data();
    std::size_t inLeft = utf8.size(), outLeft = out.size();
    EXPECT_NE(::iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<std::size_t>(-1));
    ::iconv_close(cd);
    // iconv lowered outLeft by what it wrote, so the difference is the length of the converted
    // text.
    out.resize(out.size() - outLeft);
    return out;
}

// Good lines come first and problems after them, whatever their order in the file. A good line has
// no space after its number's colon, a problem has one.
std::vector<std::string> shown(const journal::RosterFile& file) {
    std::vector<std::string> lines;
    for (const auto& l : file.lines)
        lines.push_back(std::to_string(l.line) + ":" + l.holder.id + "|" + l.holder.name + "|" + l.holder.department + "|" +
                        l.holder.number);
    for (const auto& p : file.problems) lines.push_back(std::to_string(p.line) + ": " + p.sentence.InChinese());
    return lines;
}

}  // namespace

TEST(RosterCsv, Utf8AndGb18030ReadAlikeWithTheirColumnsFoundByName) {
    const std::string text =
        "序号,姓名,工号,部门,卡号\r\n"
        "1, 张三 ,E001,财务部,\r\n"
        "2,\"李, 四\",E002,\"研发\r\n二部\",K0002\r\n"
        "\r\n"
        "3,王五,E003\r\n";
    const std::vector<std::string> expected = {"2:E001|张三|财务部|", "3:E002|李, 四|研发\r\n二部|K0002",
                                               "6: 名单第6行：缺少“部门”列！"};
    EXPECT_EQ(shown(journal::ParseRosterCsv(text)), expected);
    EXPECT_EQ(shown(journal::ParseRosterCsv("\xEF\xBB\xBF" + text)), expected) << "with a byte-order mark";
    const std::string gb = gb18030(text);
    // Had the conversion changed nothing, the next check would only repeat the UTF-8 one.
    ASSERT_NE(gb, text);
    EXPECT_EQ(shown(journal::ParseRosterCsv(gb)), expected);

    // Mapped columns win over the usual names; ASCII names in either case.
    const std::string mapped = "Staff No,Full Name,工号\nS1,Ann,E9\n";
    EXPECT_EQ(shown(journal::ParseRosterCsv(mapped, journal::ParseRosterMap("id=staff no,name=FULL NAME"))),
              (std::vector<std::string>{"2:S1|Ann||"}));
    // Unmapped, 工号 gives the id, but no heading here is a usual one for the name, so the header is
    // refused and no line is read.
    EXPECT_EQ(shown(journal::ParseRosterCsv(mapped)), (std::vector<std::string>{"1: 名单第1行：缺少“name”列！"}));
    // A number column may be absent, as above, but not once the map names it.
    EXPECT_EQ(shown(journal::ParseRosterCsv(mapped, journal::ParseRosterMap("name=Full Name,number=卡号"))),
              (std::vector<std::string>{"1: 名单第1行：缺少“卡号”列！"}));
    // In turn: no equals sign, no column name, an unknown field, and an empty entry after a comma.
    for (const char* bad : {"id", "id=", "card=卡号", "id=工号,,"})
        EXPECT_THROW(journal::ParseRosterMap(bad), std::invalid_argument) << bad;
}

class HolderProgram : public ::testing::Test {
protected:
    int run(std::vector<std::string> args) {
        // With these two in front, the caller's second word is at index 3, so run needs at least
        // two words.
        args.insert(args.begin(), {"--journal", path});
        // The import is an office action: a settings file that names this process's group.
        if (args.at(3) == "import") {
            // Written at the first import only. The temporary stream closes at the end of the
            // statement, so the file is complete before the program reads it.
            if (!std::filesystem::exists(settings))
                std::ofstream(settings) << "[softinfo]\noffice_group=" << test::OwnGroup() << "\n";
            args.insert(args.end(), {"--settings", settings});
        }
        std::ostringstream o, e;
        const int status = app::RunJournalProgram(args, o, e);
        out = o.str();
        err = e.str();
        return status;
    }
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string p = dir.file(name);
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    // Must stay ahead of path and settings, whose initializers call it.
    test::TempDir dir;
    std::string path = dir.file("journal.sqlite3");
    std::string settings = dir.file("sysset.ini");
    std::string out, err;
};

TEST_F(HolderProgram, HoldersImportIsWholeFileOrGoodLinesOnlyAndTheExportGivesEachHoldersCard) {
    const std::string bad = file("bad.csv", gb18030("工号,姓名\nE1,张三\n,无名\nE1,重复\nE2,李四\n"));
    EXPECT_EQ(run({"holders", "import", bad}), 1);
    EXPECT_NE(err.find("Roster line 3: the holder id is empty!"), std::string::npos) << err;
    EXPECT_NE(err.find("Roster line 4: the holder id E1 is on line 2 already!"), std::string::npos) << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(journal::SqliteJournal(path).roster()->Counts().holders, 0);

    // The two good lines go in, yet the status is still 1 because others were refused.
    EXPECT_EQ(run({"holders", "import", bad, "--good-lines-only"}), 1);
    EXPECT_EQ(out, "holders added: 2, updated: 0, unchanged: 0, lines refused: 2\n");
    // Against the stored roster, E2 gains a department, E3 is new and E1 is the same. Only the id
    // needs mapping, as Name and Dept are found by themselves.
    const std::string again = file("again.csv", "Staff,Name,Dept\nE2,李四,后勤\nE3,Bob,\nE1,张三,\n");
    EXPECT_EQ(run({"holders", "import", again, "--map", "id=Staff"}), 0) << err;
    EXPECT_EQ(out, "holders added: 1, updated: 1, unchanged: 1, lines refused: 0\n");
    // An unknown field in the map gives status 2, apart from the 1 for refused lines.
    EXPECT_EQ(run({"holders", "import", again, "--map", "ident=Staff"}), 2);

    {
        journal::SqliteJournal journal(path);
        journal::JournalEntry reserved = test::JournalRow("04A1B2C3", "V0001", journal::Outcome::Reserved, "desk-1");
        // Only the reserved row is given the holder here. The export must still credit E2 with the
        // card, taking its time, clerk and outcome from the issued row that follows.
        reserved.holder = "E2";
        journal.Append(reserved);
        journal::JournalEntry issued = test::JournalRow("04A1B2C3", "V0001", journal::Outcome::Issued, "desk-1");
        issued.at = "2026-12-15T09:42:00.123Z";
        issued.who = "clerk";
        journal.Append(issued);
    }
    EXPECT_EQ(run({"holders", "export"}), 0) << err;
    // The other order reverses the serial's bytes: 04A1B2C3 becomes C3B2A104, and each decimal is
    // its hex read as one number. Holders without a card keep all twelve columns, the last ten
    // empty.
    EXPECT_EQ(out,
              "holder_id,name,department,card_number,serial,serial_other_order,serial_decimal,serial_other_order_decimal,"
              "card_at,card_station,card_who,card_outcome\r\n"
              "E1,张三,,,,,,,,,,\r\n"
              "E2,李四,后勤,V0001,04A1B2C3,C3B2A104,77705923,3283263748,2026-12-15T09:42:00.123Z,desk-1,clerk,issued\r\n"
              "E3,Bob,,,,,,,,,,\r\n");
}
