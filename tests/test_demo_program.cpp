// The headless demo's command line: its options are options, never a folder to run in.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#ifndef NUMORA_DEMO_EXE
#error "NUMORA_DEMO_EXE must name the headless demo"
#endif

namespace fs = std::filesystem;

namespace {

#ifndef NUMORA_VERSION
#error "NUMORA_VERSION must name the project's version"
#endif

TEST(DemoProgram, OptionsAreNotFolders) {
    numora::test::TempDir dir;
    const fs::path before = fs::current_path();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    struct Case {
        const char* option;
        int status;
        bool usageOnStdout;
    };
    for (const Case& c : {Case{"--help", 0, true}, Case{"-h", 0, true}, Case{"--bogus", 2, false}}) {
        SCOPED_TRACE(c.option);
        numora::test::ChildOptions o;
        o.argv = {NUMORA_DEMO_EXE, c.option};
        const numora::test::RunResult r = numora::test::Run(std::move(o));
        EXPECT_EQ(r.status, c.status);
        const std::string& usage = c.usageOnStdout ? r.out : r.err;
        EXPECT_EQ(usage.rfind("Usage: numora-demo [FOLDER [CARDSYSTEM]]\n", 0), 0u) << r.out << r.err;
        EXPECT_FALSE(fs::exists(dir.path() / c.option));
    }
    numora::test::ChildOptions o;
    o.argv = {NUMORA_DEMO_EXE, "--version"};
    const numora::test::RunResult version = numora::test::Run(std::move(o));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("numora-demo ") + NUMORA_VERSION + "\n") << version.err;
    EXPECT_TRUE(fs::is_empty(dir.path()));
    fs::current_path(before);
}

// The operator's texts in the user's language, as numora-journal and the window take it; the
// demo's own words stay English.
TEST(DemoProgram, SaysTheOperatorsTextsInTheUsersLanguage) {
    const struct {
        const char* lang;
        const char* emptyReader;  // the message line with no card on the reader
    } cases[] = {
        {"LANG=en_US.UTF-8", "Empty reader\n    message: No card on the reader. Lay a card on it!\n"},
        {"LANG=zh_CN.UTF-8", "Empty reader\n    message: 读写器上无卡，请放卡！\n"},
        {"LANG=C.UTF-8", "Empty reader\n    message: 读写器上无卡，请放卡！\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        numora::test::TempDir dir;
        numora::test::ChildOptions o;
        o.argv = {NUMORA_DEMO_EXE, dir.path().string()};
        o.setEnv = {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", c.lang};
        const numora::test::RunResult r = numora::test::Run(std::move(o));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.emptyReader), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Blank card 1A2B3C4D laid down\n"), std::string::npos) << r.out;
    }
}

}  // namespace
