#include <gtest/gtest.h>

#include "cards/CardSystem.h"
#include "support/TestSupport.h"

using numora::cards::CardSystem;
using numora::cards::LoadCardSystem;
using numora::test::TempDir;
using numora::test::WriteFile;

TEST(CardSystem, ReadsAValidFile) {
    TempDir dir;
    const std::string path = dir.file("cardsystem.ini");
    WriteFile(path, "; test values\n[KeyB]\nmasks = 12 34, 56 78\npairing=15 26 37 48\n");
    const CardSystem cs = LoadCardSystem(path);
    ASSERT_TRUE(cs.secret.has_value()) << cs.problem;
    EXPECT_EQ(cs.secret->masks, numora::test::TestSecret().masks);
    EXPECT_EQ(cs.secret->pairing, numora::test::TestSecret().pairing);
    EXPECT_TRUE(cs.problem.empty());
}

TEST(CardSystem, RefusesMissingAndInvalidFilesWithoutShowingValues) {
    TempDir dir;
    const std::string path = dir.file("cardsystem.ini");
    const char* invalid[] = {
        "",                                                   // nothing
        "[keyb]\nmasks=12 34 56 78\n",                        // no pairing
        "[keyb]\npairing=15 26 37 48\n",                      // no masks
        "[keyb]\nmasks=12 34 56\npairing=15 26 37 48\n",      // three masks
        "[keyb]\nmasks=12 34 56 78 9A\npairing=15 26 37 48\n",
        "[keyb]\nmasks=12 34 56 789\npairing=15 26 37 48\n",  // not one byte
        "[keyb]\nmasks=12 34 56 7G\npairing=15 26 37 48\n",
        "[keyb]\nmasks=12 34 56 78\npairing=15 26 37\n",      // three pairs
        "[keyb]\nmasks=12 34 56 78\npairing=15 26 37 44\n",   // position used twice
        "[keyb]\nmasks=12 34 56 78\npairing=15 26 37 49\n",   // position 9
        "[keyb]\nmasks=12 34 56 78\npairing=15 26 37 08\n",   // position 0
        "[keyb]\nmasks=12 34 56 78\npairing=152 6 37 48\n",
    };
    for (const char* content : invalid) {
        WriteFile(path, content);
        const CardSystem cs = LoadCardSystem(path);
        EXPECT_FALSE(cs.secret.has_value()) << content;
        EXPECT_FALSE(cs.problem.empty()) << content;
        EXPECT_EQ(cs.problem.InChinese().find("12 34"), std::string::npos) << cs.problem;
        EXPECT_EQ(cs.problem.InChinese().find("7G"), std::string::npos) << cs.problem;
    }
    const CardSystem missing = LoadCardSystem(dir.file("nosuch.ini"));
    EXPECT_FALSE(missing.secret.has_value());
    EXPECT_NE(missing.problem.InChinese().find(dir.file("nosuch.ini")), std::string::npos);
}
