// The office's actions on one station: membership of the office group that sysset.ini names
// (config::OfficeAccess), and numora-journal's card-life commands refused to a non-member with
// nothing appended. Tests run as root, so the member's group is the process's own group and the
// non-member's one of the system's groups the process is not in.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/JournalProgram.h"
#include "base/Translation.h"
#include "config/ConfigMessages.h"
#include "config/OfficeAccess.h"
#include "journal/SqliteJournal.h"
#include "support/JournalRows.h"
#include "support/TestSupport.h"

using namespace numora;
using config::OfficeAccess;
using test::GroupNotJoined;
using test::OwnGroup;

namespace {

// getpwuid returns a pointer into storage that a later call may overwrite, so the name is copied
// into a string here. The lookup goes by the effective uid, which needs an entry in the password
// database.
std::string Login() { return getpwuid(geteuid())->pw_name; }

// Pins the language, so the comparisons below don't depend on the one the process would otherwise
// use.
std::string English(const base::Sentence& s) { return base::InLanguage(s, base::Language::English); }

TEST(OfficeRole, AccessGoesByTheProcessesGroupsAndSaysWhyNot) {
    const std::string other = GroupNotJoined();
    ASSERT_FALSE(other.empty()) << "this system has no group the test is not in";
    const struct {
        std::string group;
        OfficeAccess::Verdict verdict;
        std::string why;
    } cases[] = {
        {OwnGroup(), OfficeAccess::Verdict::Allowed, ""},
        {other, OfficeAccess::Verdict::NotAMember,
         "The account " + Login() + " is not a member of the office group " + other + ". Office actions are not possible!"},
        {"numora-test-no-such-group", OfficeAccess::Verdict::NoSuchGroup,
         "This computer has no office group numora-test-no-such-group. Office actions are not possible; contact the "
         "administrator!"},
        {"", OfficeAccess::Verdict::NoSuchGroup,
         "This computer has no office group . Office actions are not possible; contact the administrator!"},
    };
    // An empty why stands for access granted: allowed() has to agree with the verdict, and a
    // sentence has to be there exactly when access is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        const OfficeAccess access = OfficeAccess::OfThisProcess(c.group);
        EXPECT_EQ(access.verdict(), c.verdict);
        EXPECT_EQ(access.allowed(), c.verdict == OfficeAccess::Verdict::Allowed);
        EXPECT_EQ(access.sentence().empty(), c.why.empty());
        EXPECT_EQ(English(access.sentence()), c.why);
    }

    // The group is sysset.ini's office_group; without one, numora-office.
    test::TempDir dir;
    // Has to run before the file is written: with no sysset.ini in the new folder, the group falls
    // back to the default.
    EXPECT_EQ(OfficeAccess::OfThisProcess(config::SettingsFile(dir.file("sysset.ini"))).group(), "numora-office");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next line reads it.
    std::ofstream(dir.file("sysset.ini")) << "[softinfo]\noffice_group=" << OwnGroup() << "\n";
    EXPECT_TRUE(OfficeAccess::OfThisProcess(config::SettingsFile(dir.file("sysset.ini"))).allowed());
}

class OfficeRoleProgram : public ::testing::Test {
protected:
    // Gives each test two issued cards, V1 on serial A1B2C3D4 and V2 on 00000002, each reserved
    // first and then issued. The journal object is gone when the constructor ends, so the program
    // under test opens the file by itself.
    OfficeRoleProgram() {
        journal::SqliteJournal j(path());
        for (const auto outcome : {journal::Outcome::Reserved, journal::Outcome::Issued}) {
            journal::JournalEntry e = test::JournalRow("A1B2C3D4", "V1", outcome);
            j.Append(e);
        }
        for (const auto outcome : {journal::Outcome::Reserved, journal::Outcome::Issued}) {
            journal::JournalEntry e = test::JournalRow("00000002", "V2", outcome);
            j.Append(e);
        }
    }
    std::string path() const { return dir.file("journal.sqlite3"); }
    // A sysset.ini naming `group` as the office group.
    std::string settings(const std::string& group) {
        // The counter gives each call its own file, sysset-1.ini and then sysset-2.ini, so
        // settings handed out earlier keep their group.
        const std::string file = dir.file("sysset-" + std::to_string(++files) + ".ini");
        std::ofstream(file) << "[softinfo]\noffice_group=" << group << "\n";
        return file;
    }
    struct Run {
        int status;
        std::string out, err;
    };
    // Runs the program inside the test process, so it is judged by the test's own groups. The
    // arguments are taken by value because they are wrapped: unblock V1 becomes --journal, the
    // path, unblock, V1, --settings, the file.
    Run run(std::vector<std::string> args, const std::string& settingsFile) {
        args.insert(args.begin(), {"--journal", path()});
        args.insert(args.end(), {"--settings", settingsFile});
        std::ostringstream out, err;
        const int status = app::RunJournalProgram(args, out, err, base::Language::English);
        return {status, out.str(), err.str()};
    }
    // Opens a new read-only connection for each count. SQLite does not create a missing file in
    // this mode, so a lost journal throws instead of counting as empty.
    std::int64_t rows() {
        SQLite::Database db(path(), SQLite::OPEN_READONLY);
        return db.execAndGet("SELECT count(*) FROM issuance").getInt64();
    }

    test::TempDir dir;
    int files = 0;
};

TEST_F(OfficeRoleProgram, CardLifeCommandsRefuseANonMemberAndAppendNothing) {
    // The block command has to stay first, as the member's run below takes commands.front() and
    // then looks for a blocked row.
    const std::vector<std::vector<std::string>> commands = {
        {"block", "V1", "--reason", "lost"}, {"unblock", "V1"}, {"void", "V2"}, {"replace", "V1", "V2", "--reason", "damaged"}};
    const std::string other = GroupNotJoined();
    ASSERT_FALSE(other.empty());
    const struct {
        std::string group;
        std::string err;
    } refusals[] = {
        {other, "numora-journal: The account " + Login() + " is not a member of the office group " + other +
                    ". Office actions are not possible!\n"},
        {"numora-test-no-such-group", "numora-journal: This computer has no office group numora-test-no-such-group. "
                                      "Office actions are not possible; contact the administrator!\n"},
    };
    // The roster's import is an office action too.
    const std::string roster = dir.file("staff.csv");
    // One data row under the header, so a successful import leaves exactly one holder.
    std::ofstream(roster) << "id,name\nE1,Ann\n";
    const std::vector<std::string> import = {"holders", "import", roster};
    const std::int64_t before = rows();
    for (const auto& refusal : refusals) {
        const std::string file = settings(refusal.group);
        for (const auto& command : {commands[0], commands[1], commands[2], commands[3], import}) {
            SCOPED_TRACE(refusal.group + " " + command.front());
            const Run r = run(command, file);
            EXPECT_EQ(r.status, app::kExitProblems);
            // The exact text matters: V1 is not blocked, so unblocking it would fail for a member
            // too, and the status alone would not show that the group was the cause.
            EXPECT_EQ(r.err, refusal.err);
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_EQ(rows(), before) << "nothing appended";
    // Holders are checked apart from rows(), which counts only the issuance table.
    EXPECT_EQ(journal::SqliteJournal(path()).roster()->Counts().holders, 0) << "nothing imported";

    // A member of the group: the action is done, its row signed with the member's login.
    const Run blocked = run(commands.front(), settings(OwnGroup()));
    ASSERT_EQ(blocked.status, app::kExitOk) << blocked.err;
    EXPECT_EQ(rows(), before + 1);
    SQLite::Database db(path(), SQLite::OPEN_READONLY);
    // The refused runs left no blocked row, so the only one this query can find is the member's.
    EXPECT_EQ(db.execAndGet("SELECT who FROM issuance WHERE outcome = 'blocked'").getString(), Login());
    const Run imported = run(import, settings(OwnGroup()));
    ASSERT_EQ(imported.status, app::kExitOk) << imported.err;
    EXPECT_EQ(journal::SqliteJournal(path()).roster()->Counts().holders, 1);
}

}  // namespace
