#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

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

// Blanks may stand before the number but not after it, and a sign comes before the hex prefix, so
// "-$10" is -16. Hex digits fill the 32 bits as they are: "$FFFFFFFF" is -1, while "$100000000"
// needs a 33rd bit and is refused. Decimal texts must fit the signed range, so 2147483648 is
// refused though 2147483647 passes.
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

// Where ParseInteger returns nullopt, StrToInt throws. The message is compared word for word and
// quotes the refused text, which EXPECT_THROW alone could not check.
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

// Reading must not create the file either, hence the check at the end.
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
    // Section and key are asked for in another case than the file has. The value "  -$2" goes
    // through the integer rules: blanks skipped, then the sign, then hex 2.
    EXPECT_EQ(s.ReadInteger("COMSET", "Com", 2), -2);
    EXPECT_EQ(s.ReadString("nosuch", "kahao", "d"), "d");
}

// A boolean is true for any integer but zero, so 5 and -1 count as true. "yes" is no integer and
// is tried with both defaults, to show that the default decides and not the text.
TEST(SettingsFile, BooleansAreIntegers) {
    TempDir dir;
    const std::string path = dir.file("sysset.ini");
    const struct {
        const char* stored;
        bool def;
        bool expected;
    } cases[] = {{"0", true, false}, {"1", false, true}, {"5", false, true}, {"-1", false, true},
                 {"$0", true, false}, {"yes", true, true}, {"yes", false, false}, {"", true, true}};
    // One object, made before the file exists, serves all the cases, so each read has to pick up
    // the content just written.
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
    // The one entry is the folder sysset.ini itself. A leftover temporary file, or a folder
    // "missing" created for the second path, would make it two.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(SettingsFile, WriteKeepsTheFileMode) {
    TempDir dir;
    const std::string path = dir.file("sysset.ini");
    WriteFile(path, "[softinfo]\nkahao=1\n");
    ::chmod(path.c_str(), 0640);
    // A write puts a new file in place of the old one, so the mode has to be carried over;
    // otherwise the new file would get whatever mode it was created with.
    SettingsFile(path).WriteString("softinfo", "kahao", "2");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Start-up writes back what the file already means: a file that holds those bytes is not
// replaced at all; any other write replaces it, whatever the sync.
TEST(SettingsFile, AWriteBackOfWhatTheFileHoldsLeavesItAlone) {
    TempDir dir;
    const std::string path = dir.file("sysset.ini");
    // The inode number tells a replaced file from an untouched one, even where the bytes are the
    // same.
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
    // WriteBack spares the file only if its bytes would stay the same; a changed value still
    // replaces it.
    settings.WriteBool("softinfo", "tiao4", false, SettingsSync::WriteBack);
    EXPECT_NE(inode(), first);
    EXPECT_FALSE(settings.ReadBool("softinfo", "tiao4", true));
    // The file already holds false, so these writes change no byte, and yet both modes must
    // replace it.
    for (const SettingsSync sync : {SettingsSync::Durable, SettingsSync::ContentOnly}) {
        const auto before = inode();  // alive until the write's rename: the new file's is another
        settings.WriteBool("softinfo", "tiao4", false, sync);
        EXPECT_NE(inode(), before);
    }
}

// ---- The file's encoding and its bytes ------------------------------------------------------

// A file made on a Chinese Windows: GBK, CR LF, comments and a value in Chinese. Its values are
// read as UTF-8; a write changes only the written value's bytes, in GBK.
TEST(SettingsFile, SettingsBytesAGbkFileIsWrittenBackInGbk) {
    TempDir dir;
    const std::string path = dir.file("sysset.ini");
    const std::string before =
        "; \xd5\xbe\xb5\xe3\xc9\xe8\xd6\xc3\r\n"    // ; 站点设置
        "[softinfo]\r\n"
        "kahao = A00001 \r\n"
        "note=\xb1\xb1\xbe\xa9\r\n"                 // 北京
        "tiao4=1\r\n"
        "[comset]\r\n"
        "com=3\r\n"
        "; \xce\xb2\r\n";                            // ; 尾
    WriteFile(path, before);
    SettingsFile s(path);
    EXPECT_EQ(s.State(), numora::config::SettingsFileState::Fine);
    EXPECT_EQ(s.ReadString("softinfo", "kahao", ""), "A00001");
    EXPECT_EQ(s.ReadString("softinfo", "note", ""), "北京");

    s.WriteString("softinfo", "kahao", "A00002");
    std::string expected = before;
    expected.replace(expected.find("A00001"), 6, "A00002");
    EXPECT_EQ(ReadFile(path), expected);

    // A Chinese value goes in as GBK; a new key joins its section in the file's line ends.
    s.WriteString("softinfo", "note", "京");
    s.WriteInteger("softinfo", "khlong", 16);
    expected.replace(expected.find("\xb1\xb1\xbe\xa9"), 4, "\xbe\xa9");
    expected.insert(expected.find("[comset]"), "khlong=16\r\n");
    EXPECT_EQ(ReadFile(path), expected);
    EXPECT_EQ(s.ReadString("softinfo", "note", ""), "京");
    EXPECT_EQ(s.ReadInteger("softinfo", "khlong", 0), 16);
}

// A UTF-8 file (with its byte-order mark) stays UTF-8, byte for byte but the value.
TEST(SettingsFile, SettingsBytesAUtf8FileStaysUtf8) {
    TempDir dir;
    const std::string path = dir.file("sysset.ini");
    const std::string before = "\xEF\xBB\xBF; 站点设置\n[softinfo]\nnote=北京\nkahao=V1\n\n[comset]\ncom=3\n";
    WriteFile(path, before);
    SettingsFile s(path);
    EXPECT_EQ(s.ReadString("softinfo", "note", ""), "北京");
    s.WriteString("softinfo", "note", "京");
    s.WriteString("softinfo", "kahao", "V2");
    EXPECT_EQ(ReadFile(path), "\xEF\xBB\xBF; 站点设置\n[softinfo]\nnote=京\nkahao=V2\n\n[comset]\ncom=3\n");
    // A section the file lacks is added at its end.
    s.WriteString("other", "x", "1");
    EXPECT_EQ(ReadFile(path), "\xEF\xBB\xBF; 站点设置\n[softinfo]\nnote=京\nkahao=V2\n\n[comset]\ncom=3\n[other]\nx=1\n");
}

// Bytes that are text in neither encoding stay in the file; their value reads as those bytes
// (never taken for a number or a key: neither rule takes them), and a write elsewhere keeps them.
TEST(SettingsFile, SettingsBytesThatAreNoTextAreKept) {
    TempDir dir;
    const std::string path = dir.file("sysset.ini");
    const std::string before = "[softinfo]\nkahao=\x80V1\xff\nkey=A0A1A2A3A4A5\n";
    WriteFile(path, before);
    SettingsFile s(path);
    EXPECT_EQ(s.State(), numora::config::SettingsFileState::Undecodable);
    EXPECT_EQ(s.ReadString("softinfo", "kahao", ""), "\x80V1\xff");
    EXPECT_EQ(s.ReadString("softinfo", "key", ""), "A0A1A2A3A4A5");
    s.WriteString("softinfo", "key", "B0B1B2B3B4B5");
    EXPECT_EQ(ReadFile(path), "[softinfo]\nkahao=\x80V1\xff\nkey=B0B1B2B3B4B5\n");
}

// A write that the next read would not give back as asked is refused and leaves the file as it
// was: bytes that are GB18030 text but no UTF-8 (they would read as other characters), and bytes
// that would turn a UTF-8 file into one read as GB18030 (its Chinese values then misread).
TEST(SettingsFile, SettingsBytesAWriteTheFileCannotGiveBackIsRefused) {
    TempDir dir;
    const std::string path = dir.file("sysset.ini");
    const struct {
        const char* what;
        std::string file;
        std::string value;
    } cases[] = {
        {"GB18030 text bytes into a GB18030 file", "[softinfo]\nnote=\xb1\xb1\nkahao=V1\n", "\x7f\xfe\xdf$\xd4X0002"},
        {"no UTF-8 into a UTF-8 file with Chinese", "[softinfo]\nnote=\xe5\x8c\x97\nkahao=V1\n", "\xb1\xb1V2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.file);
        SettingsFile s(path);
        const std::string note = s.ReadString("softinfo", "note", "");
        EXPECT_THROW(s.WriteString("softinfo", "kahao", c.value), numora::config::SettingsWriteError);
        EXPECT_EQ(ReadFile(path), c.file);
        EXPECT_EQ(s.ReadString("softinfo", "note", ""), note);
        s.WriteString("softinfo", "kahao", "V2");
        EXPECT_EQ(s.ReadString("softinfo", "kahao", ""), "V2");
        EXPECT_EQ(s.ReadString("softinfo", "note", ""), note);
    }
}

TEST(SettingsFile, SettingsBytesStateTellsWhatTheFileIs) {
    using numora::config::SettingsFileState;
    TempDir dir;
    const std::string path = dir.file("sysset.ini");
    const struct {
        const char* what;
        std::optional<std::string> content;  // none: a folder
        SettingsFileState state;
    } cases[] = {
        {"UTF-8", std::string("[softinfo]\nkahao=V1\n"), SettingsFileState::Fine},
        {"GBK", std::string("[softinfo]\nnote=\xb1\xb1\n"), SettingsFileState::Fine},
        {"empty", std::string(), SettingsFileState::Empty},
        {"random bytes", std::string("\x80\xff\x00\x91\xfe\x7f\xc0", 7), SettingsFileState::Undecodable},
        {"a folder", std::nullopt, SettingsFileState::NotAFile},
    };
    EXPECT_EQ(SettingsFile(path).State(), SettingsFileState::Missing);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path);
        if (c.content) WriteFile(path, *c.content);
        else std::filesystem::create_directory(path);
        EXPECT_EQ(SettingsFile(path).State(), c.state);
    }
}
