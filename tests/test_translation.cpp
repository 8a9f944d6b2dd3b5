// The translations (translations/numora_*.ts): every text marked in src/ has a finished English
// translation with the same values, and the programs without Qt fill whole sentences in the
// operator's language, values and all.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "app/CheckReaderProgram.h"
#include "app/JournalProgram.h"
#include "base/Translation.h"
#include "base/TsFile.h"
#include "issuing/Messages.h"
#include "support/TestSupport.h"
#include "window/WindowMessages.h"

using namespace numora;
using base::Language;
namespace msg = window::msg;

namespace {

std::set<std::string> placeholders(const std::string& text) {
    std::set<std::string> found;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9') found.insert(text.substr(i, 2));
    }
    return found;
}

bool hasChinese(const std::string& text) {
    // UTF-8 lead bytes of U+2E80 ... U+9FFF and of the full-width forms.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(text[i + 1]);
        if ((a >= 0xE2 && a <= 0xE9 && !(a == 0xE2 && b < 0xBA)) || (a == 0xEF && b >= 0xBC && b <= 0xBF)) return true;
    }
    return false;
}

// What is wrong with `translation` for the texts `marked` (as lupdate finds them in src/).
std::vector<std::string> problems(const std::vector<base::TsMessage>& marked,
                                  const std::vector<base::TsMessage>& translation) {
    std::vector<std::string> out;
    for (const auto& m : marked) {
        const auto t = std::find_if(translation.begin(), translation.end(),
                                    [&](const base::TsMessage& x) { return x.context == m.context && x.source == m.source; });
        if (t == translation.end()) out.push_back("missing: " + m.source);
        else if (!t->type.empty()) out.push_back(t->type + ": " + m.source);
        else if (t->translation.empty()) out.push_back("empty: " + m.source);
        else if (placeholders(t->translation) != placeholders(m.source)) out.push_back("other values: " + m.source);
        else if (hasChinese(t->translation)) out.push_back("Chinese in the translation: " + m.source);
    }
    for (const auto& t : translation) {
        if (!t.type.empty() && t.type != "unfinished") out.push_back(t.type + " (no longer marked): " + t.source);
    }
    return out;
}

// The texts marked in src/, as lupdate finds them (with the options the build uses).
std::vector<base::TsMessage> markedTexts() {
    const test::TempDir dir;
    const std::string ts = dir.file("marked.ts");
    const std::string command = std::string("'") + NUMORA_LUPDATE + "' " + NUMORA_LUPDATE_OPTIONS +
                                " -target-language en '" + NUMORA_SOURCE_DIR + "/src' -ts '" + ts + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return base::ReadTsFile(ts);
}

TEST(Translation, EveryMarkedTextHasAFinishedEnglishTranslation) {
    const auto marked = markedTexts();
    ASSERT_GT(marked.size(), 150u);  // lupdate found the texts
    const auto english = base::ReadTsFile(std::string(NUMORA_SOURCE_DIR) + "/translations/numora_en.ts");
    for (const std::string& p : problems(marked, english)) ADD_FAILURE() << p;
    // Every sentence of the system is among them (one each from Messages.h, ReaderMessages.h and
    // the window).
    for (const std::string_view text : {msg::SetAside, msg::PcscdNotRunning, std::string_view("批量写卡")}) {
        EXPECT_TRUE(std::any_of(marked.begin(), marked.end(), [&](const auto& m) { return m.source == text; })) << text;
    }
}

// The string literals with Chinese in them in `code` that are not marked NUMORA_TEXT (comments
// and raw strings, the administrator's English help texts, left aside).
std::vector<std::string> unmarkedChinese(const std::string& code) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code.compare(i, 2, "//") == 0) {
            i = code.find('\n', i);
            if (i == std::string::npos) break;
        } else if (code.compare(i, 2, "/*") == 0) {
            i = code.find("*/", i + 2);
            if (i == std::string::npos) break;
            ++i;
        } else if (code[i] == '\'') {
            for (++i; i < code.size() && code[i] != '\''; ++i)
                if (code[i] == '\\') ++i;
        } else if (code.compare(i, 2, "R\"") == 0) {
            const std::size_t open = code.find('(', i);
            const std::string close = ")" + code.substr(i + 2, open - i - 2) + "\"";
            i = code.find(close, open);
            if (i == std::string::npos) break;
            i += close.size() - 1;
        } else if (code[i] == '"') {
            const std::size_t start = i;
            for (++i; i < code.size() && code[i] != '"'; ++i)
                if (code[i] == '\\') ++i;
            const std::string literal = code.substr(start, i - start + 1);
            if (!hasChinese(literal)) continue;
            std::string before = code.substr(start >= 40 ? start - 40 : 0, start >= 40 ? 40 : start);
            std::erase_if(before, [](unsigned char c) { return std::isspace(c); });
            const std::string marker = "NUMORA_TEXT(\"numora\",";
            if (before.size() < marker.size() || before.compare(before.size() - marker.size(), marker.size(), marker) != 0)
                found.push_back(literal);
        }
    }
    return found;
}

// Every Chinese text in src/ is marked, so that lupdate finds it and the test above asks for its
// translation (only the names of the window's Chinese typeface and a roster file's usual column
// names are no text).
TEST(Translation, EveryChineseTextInTheSourcesIsMarked) {
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(NUMORA_SOURCE_DIR) + "/src")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        ++files;
        for (const std::string& literal : unmarkedChinese(test::ReadFile(entry.path().string()))) {
            if (entry.path().filename() == "Fonts.h") continue;  // "宋体", a typeface's name
            if (entry.path().filename() == "RosterCsv.cpp") continue;  // the usual column names of a roster file
            ADD_FAILURE() << entry.path().string() << ": " << literal;
        }
    }
    EXPECT_GT(files, 100);
    EXPECT_EQ(unmarkedChinese("a = NUMORA_TEXT(\"numora\",\n    \"读卡\"); b = \"导出\"; // \"时间\"\nR\"(卡号)\""),
              std::vector<std::string>{"\"导出\""});
}

// The check itself finds each kind of fault in a translation file.
TEST(Translation, TheTranslationCheckFindsUnfinishedMissingAndWrongEntries) {
    const test::TempDir dir;
    const std::string ts = dir.file("faulty_en.ts");
    test::WriteFile(ts, R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>numora</name>
    <message>
        <source>读卡</source>
        <translation>Read &amp; &lt;check&gt;</translation>
    </message>
    <message>
        <source>导出</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>卡号%1写入结果未知</source>
        <translation>Number unknown</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>时间</translation>
    </message>
    <message>
        <source>旧的</source>
        <translation type="vanished">old</translation>
    </message>
</context>
</TS>
)");
    const auto english = base::ReadTsFile(ts);
    ASSERT_EQ(english.size(), 5u);
    EXPECT_EQ(english[0].translation, "Read & <check>");
    auto m = [](const char* source) { return base::TsMessage{"numora", source, "", ""}; };
    const std::vector<std::string> expected = {"unfinished: 导出", "other values: 卡号%1写入结果未知",
                                               "Chinese in the translation: 时间", "missing: 序列号",
                                               "vanished (no longer marked): 旧的"};
    EXPECT_EQ(problems({m("读卡"), m("导出"), m("卡号%1写入结果未知"), m("时间"), m("序列号")}, english), expected);
}

// ---- Whole sentences in the programs without Qt --------------------------------------------

// Text made at run time never becomes a pattern: a std::string, or a pointer to characters (an
// error's what()), does not convert to a sentence; message constants and literals do, and
// verbatim text is said so (base::Verbatim).
static_assert(!std::is_convertible_v<std::string, base::Sentence>);
static_assert(!std::is_convertible_v<const std::string&, base::Sentence>);
static_assert(!std::is_convertible_v<const char*, base::Sentence>);
static_assert(std::is_convertible_v<std::string_view, base::Sentence>);
static_assert(std::is_convertible_v<const char (&)[7], base::Sentence>);

TEST(Translation, SentencesAreTranslatedWholeWithTheirValues) {
    struct Case {
        base::Sentence shown;
        std::string english;
    } cases[] = {
        {msg::NoCard, "No card on the reader. Lay a card on it!"},
        {test::SentenceOf(msg::NumberHeld, {"V0001", "1A2B3C4D", "2026-12-15"}),
         "Number V0001 was issued to card 1A2B3C4D (2026-12-15): issuing stopped!"},
        {test::SentenceOf(msg::SetAside, {"V0001", "1A2B3C4D"}),
         "Number V0001 on card 1A2B3C4D: outcome unknown, kept for that card. Next number follows!"},
        // A value that is a sentence of its own is translated too; a path and a library's words are not.
        {base::Sentence(msg::CardSystemInvalid, {base::Verbatim("cardsystem.ini"), "masks 必须是4个字节"}),
         "The card-system file cardsystem.ini is not valid (masks must be 4 bytes). Cannot issue cards!"},
        {base::Sentence(msg::NoReaderAtPosition, {base::Verbatim("2"), msg::NoReadersListed}),
         "pcscd has no reader at com2. Readers pcscd lists: none"},
        {test::SentenceOf(msg::JournalUnavailable, {"/x/journal.sqlite3 (disk I/O error)"}),
         "The issuance journal cannot be opened or written. Cannot issue cards! File: /x/journal.sqlite3 (disk I/O error)"},
        // Verbatim text stays as it is, even where it reads like a text of the system.
        {test::SentenceOf(msg::JournalMissing, {msg::NoCard}), "The issuance journal does not exist: " + std::string(msg::NoCard)},
        {base::Verbatim(msg::NoCard), std::string(msg::NoCard)},
        // What no translation knows stays as it is.
        {test::SentenceOf(msg::ReaderIniUnknownBackend, {"x"}), "reader.ini: unknown backend \"x\""},
        {base::Sentence(), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::InLanguage(c.shown, Language::English), c.english);
        EXPECT_EQ(base::InLanguage(c.shown, Language::Chinese), c.shown.InChinese());
    }
}

// Every sentence with values, filled in either language, holds its values, each where its
// language puts it, and nothing of the other language.
TEST(Translation, EverySentenceWithValuesIsFilledWithItsValuesInEitherLanguage) {
    int sentences = 0;
    for (const auto& t : base::EnglishTexts()) {
        const std::size_t count = placeholders(std::string(t.source)).size();
        if (count == 0) continue;
        ++sentences;
        const std::vector<std::string> values = {"V000000001", "/home/op/.config/numora/x.ini", "DEADBEEF"};
        const base::Sentence sentence = test::SentenceOf(t.source, {values[0], values[1], values[2]});
        EXPECT_EQ(base::InLanguage(sentence, Language::Chinese), msg::Fill(t.source, {values[0], values[1], values[2]}));
        const std::string english = base::InLanguage(sentence, Language::English);
        EXPECT_EQ(english, msg::Fill(t.translation, {values[0], values[1], values[2]}));
        for (std::size_t i = 0; i < count; ++i) EXPECT_NE(english.find(values[i]), std::string::npos) << t.source;
        EXPECT_FALSE(hasChinese(english)) << t.source;
    }
    EXPECT_GT(sentences, 40);
}

// Two sentences whose fixed words overlap (the longer one's are the shorter one's and more), each
// with values that read like the other's words: each is filled as the sentence it is, and the
// values stay as they are.
TEST(Translation, OverlappingSentencesAreEachTranslatedWhole) {
    const base::TranslatedText table[] = {
        {"卡号%1写入成功", "Number %1 written"},
        {"卡号%1写入成功，已保存%2", "Number %1 written, %2 saved"},
    };
    const base::TranslationLookup lookup = base::LookupIn(table);
    const struct {
        base::Sentence sentence;
        std::string english;
    } cases[] = {
        {test::SentenceOf("卡号%1写入成功", {"A写入成功，已保存B"}), "Number A写入成功，已保存B written"},
        {test::SentenceOf("卡号%1写入成功，已保存%2", {"A", "B写入成功"}), "Number A written, B写入成功 saved"},
        {test::SentenceOf("卡号%1写入成功，已保存%2", {"A", "B"}), "Number A written, B saved"},
        // A sentence inside a sentence: the inner one is looked up whole too.
        {base::Sentence("卡号%1写入成功，已保存%2", {base::Verbatim("A"), test::SentenceOf("卡号%1写入成功", {"B"})}),
         "Number A written, Number B written saved"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::Filled(c.sentence, lookup), c.english) << c.sentence;
    // The same through the programs' English texts: station names that are, word for word,
    // texts the translation knows ("演示" is the demo's caption) stay as they are.
    EXPECT_EQ(base::InLanguage(test::SentenceOf(msg::StationRenamed, {msg::DemoCaption, "前台"}), Language::English),
              "The journal names this station 演示, station.ini 前台. The administrator must confirm its name "
              "(numora-journal station name) first!");
}

TEST(TranslationEnglish, NumoraJournalReportsAMissingJournalInEnglish) {
    const test::TempDir dir;
    const std::string missing = dir.file("journal.sqlite3");
    for (const Language language : {Language::English, Language::Chinese}) {
        std::ostringstream out, err;
        EXPECT_EQ(app::RunJournalProgram({"--journal", missing, "list"}, out, err, language), app::kExitJournal);
        EXPECT_EQ(err.str(), "numora-journal: " +
                                 (language == Language::English ? "The issuance journal does not exist: " + missing
                                                                : msg::Fill(msg::JournalMissing, {missing})) +
                                 "\n");
    }
    // The program itself takes the language from the locale.
    for (const char* lang : {"en_US.UTF-8", "C.UTF-8"}) {
        const std::string said = dir.file("said.txt");
        const std::string command = std::string("env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=") + lang + " '" +
                                    NUMORA_JOURNAL_EXE + "' --journal '" + missing + "' list 2>'" + said + "'";
        EXPECT_NE(std::system(command.c_str()), 0);
        EXPECT_EQ(test::ReadFile(said), std::string("numora-journal: ") +
                                            (std::string_view(lang) == "C.UTF-8" ? msg::Fill(msg::JournalMissing, {missing})
                                                                                 : "The issuance journal does not exist: " + missing) +
                                            "\n")
            << lang;
    }
}

// The card check of numora-check-reader on a reader with no card: its line in either language.
TEST(TranslationEnglish, NumoraCheckReaderSaysWhatItFoundInEnglish) {
    const test::TempDir dir;
    test::WriteFile(dir.file("reader.ini"), "[reader]\nbackend=simulator\n");
    test::WriteFile(dir.file("sysset.ini"), "");
    for (const Language language : {Language::English, Language::Chinese}) {
        std::ostringstream out, err;
        EXPECT_EQ(app::RunCheckReaderProgram({"--card", "--reader-ini", dir.file("reader.ini"), "--settings",
                                              dir.file("sysset.ini"), "--journal", dir.file("journal.sqlite3")},
                                             out, err, language),
                  1);
        EXPECT_EQ(out.str(), (language == Language::English ? std::string("No card on the reader. Lay a card, then read again!")
                                                            : std::string(msg::CheckCardNoCard)) +
                                 "\n");
    }
}

}  // namespace
