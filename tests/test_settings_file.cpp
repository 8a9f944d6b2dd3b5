#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/TextForms.h"
#include "config/Errors.h"
#include "config/SettingsFile.h"
#include "support/TestSupport.h"

using numora::config::SettingsFile;
using numora::config::SettingsSync;
using numora::config::SettingsWriteError;
using numora::base::ConversionError;
using numora::base::ParseInteger;
using numora::base::StrToInt;
using numora::test::ReadFile;
using numora::test::TempDir;
using numora::test::WriteFile;

TEST(ParseInteger, AcceptsProfileIntegerForms) {
    const struct {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"12", 12},           {"  12", 12},        {"\t7", 7},          {"-5", -5},
        {"+7", 7},            {"007", 7},          {"$1F", 31},         {"$1f", 31},
        {"x10", 16},          {"X10", 16},         {"0x10", 16},        {"0X1f", 31},
        {"-$10", -16},        {"$FFFFFFFF", -1},   {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},  {"$100000000", std::nullopt}, {"", std::nullopt},
        {"   ", std::nullopt},         {"abc", std::nullopt},        {"12a", std::nullopt},
        {"1 2", std::nullopt},         {"12 ", std::nullopt},        {"$", std::nullopt},
        {"0x", std::nullopt},          {"-", std::nullopt},          {"- 1", std::nullopt},
        {"$G", std::nullopt},          {"1.5", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseInteger(c.text), c.value) << "text: \"" << c.text << "\"";
    }
}

TEST(ParseInteger, StrToIntReportsTheText) {
    EXPECT_EQ(StrToInt("16"), 16);
    try {
        StrToInt("1a");
        FAIL() << "no error";
    } catch (const ConversionError& e) {
        EXPECT_STREQ(e.what(), "'1a' is not a valid integer value");
    }
    EXPECT_THROW(StrToInt(""), ConversionError);
}

TEST(SettingsFile, MissingFileGivesDefaults) {
    TempDir dir;
    SettingsFile s(dir.file("sysset.ini"));
    EXPECT_EQ(s.ReadString("softinfo", "kahao", "00001"), "00001");
    EXPECT_EQ(s.ReadInteger("comset", "com", 2), 2);
    EXPECT_TRUE(s.ReadBool("softinfo", "tiao4", true));
    EXPECT_FALSE(std::filesystem::exists(dir.file("sysset.ini")));
}

TEST(SettingsFile, ReadsAwkwardFiles) {
    TempDir dir;
    const std::string path = dir.file("sysset.ini");
    WriteFile(path,
              "; written by hand\r\n"
              "[SoftInfo]\r\n"
              "KAHAO = V12 \r\n"
              "khlong=0x10\r\n"
              "snr=abc\r\n"
              "blockh=\r\n"
              "tiao4=0\r\n"
              "key=a0a1a2a3a4a5\r\n"
              "kahao=second\r\n"
              "[comset]\r\n"
              "com=  -$2\r\n");
    SettingsFile s(path);
    EXPECT_EQ(s.ReadString("softinfo", "kahao", "00001"), "V12");  // first occurrence, blanks around trimmed
    EXPECT_EQ(s.ReadInteger("softinfo", "khlong", 1), 16);
    EXPECT_EQ(s.ReadInteger("softinfo", "snr", 0), 0);              // invalid -> default
    EXPECT_EQ(s.ReadInteger("softinfo", "blockh", 1), 1);           // empty -> default
    EXPECT_FALSE(s.ReadBool("softinfo", "tiao4", true));
    EXPECT_EQ(s.ReadString("softinfo", "key", ""), "a0a1a2a3a4a5");  // texts unchecked
    EXPECT_EQ(s.ReadInteger("COMSET", "Com", 2), -2);
    EXPECT_EQ(s.ReadString("nosuch", "kahao", "d"), "d");
}

TEST(SettingsFile, BooleansAreIntegers) {
    TempDir dir;
    const std::string path = dir.file("sysset.ini");
    const struct {
        const char* stored;
        bool def;
        bool expected;
    } cases[] = {{"0", true, false}, {"1", false, true}, {"5", false, true}, {"-1", false, true},
                 {"$0", true, false}, {"yes", true, true}, {"yes", false, false}, {"", true, true}};
    SettingsFile s(path);
    for (const auto& c : cases) {
        WriteFile(path, std::string("[softinfo]\ntiao4=") + c.stored + "\n");
        EXPECT_EQ(s.ReadBool("softinfo", "tiao4", c.def), c.expected) << "stored \"" << c.stored << "\"";
    }
    s.WriteBool("softinfo", "tiao4", true);
    EXPECT_EQ(s.ReadString("softinfo", "tiao4", ""), "1");
    s.WriteBool("softinfo", "tiao4", false);
    EXPECT_EQ(s.ReadString("softinfo", "tiao4", ""), "0");
}

TEST(SettingsFile, LongTextsAreCutAt2047Characters) {
    TempDir dir;
    const std::string path = dir.file("sysset.ini");
    WriteFile(path, "[softinfo]\nkahao=" + std::string(3000, '7') + "\n");
    EXPECT_EQ(SettingsFile(path).ReadString("softinfo", "kahao", ""), std::string(2047, '7'));
}

TEST(SettingsFile, WriteKeepsEverythingElseAndIsSeenAtOnce) {
    TempDir dir;
    const std::string path = dir.file("sysset.ini");
    WriteFile(path,
              "; site notes\n"
              "[Other]\n"
              "; keep me\n"
              "x=1\n"
              "[SOFTINFO]\n"
              "KaHao=V00001\n"
              "extra=keep\n"
              "; end of file\n");
    SettingsFile s(path);
    s.WriteString("softinfo", "kahao", "V00002");
    s.WriteInteger("softinfo", "khlong", -3);
    s.WriteInteger("comset", "com", 4);

    const std::string content = ReadFile(path);
    EXPECT_NE(content.find("; site notes"), std::string::npos) << content;
    EXPECT_NE(content.find("; keep me"), std::string::npos) << content;
    EXPECT_NE(content.find("x=1"), std::string::npos) << content;
    EXPECT_NE(content.find("extra=keep"), std::string::npos) << content;
    EXPECT_NE(content.find("; end of file"), std::string::npos) << content;
    EXPECT_NE(content.find("KaHao=V00002"), std::string::npos) << content;  // the key as the file spells it
    EXPECT_EQ(content.find("V00001"), std::string::npos) << content;
    EXPECT_EQ(s.ReadString("softinfo", "kahao", ""), "V00002");
    EXPECT_EQ(s.ReadInteger("softinfo", "khlong", 0), -3);
    EXPECT_EQ(s.ReadInteger("comset", "com", 0), 4);
    // Written after every card: the file must not grow with every write.
    for (int i = 0; i < 20; ++i) s.WriteString("softinfo", "kahao", "V00002");
    EXPECT_EQ(ReadFile(path), content);
    // Another writer's change is seen by the next read: nothing is cached.
    WriteFile(path, "[softinfo]\nkahao=fromoutside\n");
    EXPECT_EQ(s.ReadString("softinfo", "kahao", ""), "fromoutside");
}

TEST(SettingsFile, FirstWriteCreatesTheFileWithOnlyThatKey) {
    TempDir dir;
    const std::string path = dir.file("sysset.ini");
    SettingsFile(path).WriteBool("softinfo", "tiao4", true);
    EXPECT_EQ(ReadFile(path), "[softinfo]\ntiao4=1\n");
}

TEST(SettingsFile, RefusedWriteNamesTheFullPathAndLeavesTheFileAlone) {
    TempDir dir;
    // A folder standing where the file should be, and a file in a folder that does not exist.
    std::filesystem::create_directory(dir.file("sysset.ini"));
    const std::string paths[] = {dir.file("sysset.ini"), dir.file("missing/sysset.ini")};
    for (const auto& path : paths) {
        SettingsFile s(path);
        try {
            s.WriteString("softinfo", "kahao", "V2");
            FAIL() << "write did not fail for " << path;
        } catch (const SettingsWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("sysset.ini")));
    // No temporary files are left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(SettingsFile, WriteKeepsTheFileMode) {
    TempDir dir;
    const std::string path = dir.file("sysset.ini");
    WriteFile(path, "[softinfo]\nkahao=1\n");
    ::chmod(path.c_str(), 0640);
    SettingsFile(path).WriteString("softinfo", "kahao", "2");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Start-up writes back what the file already means: a file that holds those bytes is not
// replaced at all; any other write replaces it, whatever the sync.
TEST(SettingsFile, AWriteBackOfWhatTheFileHoldsLeavesItAlone) {
    TempDir dir;
    const std::string path = dir.file("sysset.ini");
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_ino;
    };
    SettingsFile settings(path);
    settings.WriteBool("softinfo", "tiao4", true, SettingsSync::WriteBack);  // a new file
    EXPECT_EQ(ReadFile(path), "[softinfo]\ntiao4=1\n");
    const auto first = inode();
    settings.WriteBool("softinfo", "tiao4", true, SettingsSync::WriteBack);
    EXPECT_EQ(inode(), first);
    settings.WriteBool("softinfo", "tiao4", false, SettingsSync::WriteBack);
    EXPECT_NE(inode(), first);
    EXPECT_FALSE(settings.ReadBool("softinfo", "tiao4", true));
    for (const SettingsSync sync : {SettingsSync::Durable, SettingsSync::ContentOnly}) {
        const auto before = inode();  // alive until the write's rename: the new file's is another
        settings.WriteBool("softinfo", "tiao4", false, sync);
        EXPECT_NE(inode(), before);
    }
}
