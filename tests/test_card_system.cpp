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

// The key versions a file names: today's files are version 1 without earlier versions; a current
// version with the earlier ones it keeps, newest first, each in its own scheme.
TEST(CardSystem, KeyVersionsParsed) {
    TempDir dir;
    const std::string path = dir.file("cardsystem.ini");
    const std::string masks = "masks=12 34 56 78\npairing=15 26 37 48\n";
    const std::string aes = "scheme=aes-cmac\nmaster=00112233445566778899AABBCCDDEEFF\nsystem=NUMORA\n";
    struct Case {
        std::string content;
        std::int32_t current;
        std::vector<std::int32_t> earlier;
    };
    const Case cases[] = {
        {"[keyb]\n" + masks, 1, {}},
        {"[keyb]\n" + aes, 1, {}},
        {"[keyb]\nversion=1\n" + masks, 1, {}},
        {"[keyb]\nversion=2\n" + aes + "[keyb.1]\n" + masks, 2, {1}},
        {"[KeyB]\nversion = 5\n" + aes + "[keyb.2]\n" + masks + "[KEYB.4]\n" + aes + "[other]\nx=1\n", 5, {4, 2}},
    };
    for (const Case& c : cases) {
        WriteFile(path, c.content);
        const CardSystem cs = LoadCardSystem(path);
        ASSERT_TRUE(cs.secret.has_value()) << c.content << cs.problem;
        EXPECT_EQ(cs.secret->version, c.current) << c.content;
        std::vector<std::int32_t> earlier;
        for (const auto& e : cs.earlier) earlier.push_back(e.version);
        EXPECT_EQ(earlier, c.earlier) << c.content;
        ASSERT_EQ(cs.versions().size(), 1 + c.earlier.size());
        EXPECT_EQ(cs.versions().front(), &*cs.secret);
    }
    // Each version keeps its own values and scheme.
    WriteFile(path, "[keyb]\nversion=2\n" + aes + "[keyb.1]\n" + masks);
    const CardSystem two = LoadCardSystem(path);
    ASSERT_TRUE(two.secret.has_value()) << two.problem;
    EXPECT_EQ(two.secret->scheme, numora::cards::KeyScheme::AesCmac);
    ASSERT_NE(two.ofVersion(1), nullptr);
    EXPECT_EQ(two.ofVersion(1)->scheme, numora::cards::KeyScheme::Masks);
    EXPECT_EQ(two.ofVersion(1)->masks, numora::test::TestSecret().masks);
    EXPECT_EQ(two.ofVersion(3), nullptr);

    const std::string refused[] = {
        "[keyb]\nversion=0\n" + masks,
        "[keyb]\nversion=two\n" + masks,
        "[keyb]\nversion=10000\n" + masks,
        "[keyb]\n" + masks + "[keyb.1]\n" + masks,                // no earlier version than 1
        "[keyb]\nversion=2\n" + masks + "[keyb.2]\n" + masks,     // the current one again
        "[keyb]\nversion=2\n" + masks + "[keyb.3]\n" + masks,     // a later one
        "[keyb]\nversion=2\n" + masks + "[keyb.x]\n" + masks,
        "[keyb]\nversion=3\n" + masks + "[keyb.1]\nmasks=12 34\npairing=15 26 37 48\n",  // its values invalid
    };
    for (const std::string& content : refused) {
        WriteFile(path, content);
        const CardSystem cs = LoadCardSystem(path);
        EXPECT_FALSE(cs.secret.has_value()) << content;
        EXPECT_TRUE(cs.earlier.empty()) << content;
        EXPECT_FALSE(cs.problem.empty()) << content;
        EXPECT_EQ(cs.problem.InChinese().find("12 34"), std::string::npos) << cs.problem;
    }
    WriteFile(path, refused[7]);
    EXPECT_NE(LoadCardSystem(path).problem.InChinese().find("[keyb.1]"), std::string::npos);
}
