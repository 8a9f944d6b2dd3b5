// Settings files that are damaged or odd: what the fuzz target for the settings file found.
#include <gtest/gtest.h>

#include "config/Errors.h"
#include "config/SettingsFile.h"
#include "support/TestSupport.h"

using numora::test::ReadFile;
using numora::test::TempDir;
using numora::test::WriteFile;

namespace {

TEST(SettingsFileFaults, ValuesThatNoFileCanKeepAreRefusedAndChangeNothing) {
    TempDir dir;
    const std::string path = dir.file("sysset.ini");
    const std::string content = "[softinfo]\nkahao=V0001\nkey=A0A1A2A3A4A5\n";
    // A line feed or carriage return would end the value's line and let the rest be read as
    // further lines. The explicit length 4 keeps the NUL and the X after it; without it the string
    // would end at "V1", an ordinary value.
    const std::string bad[] = {std::string("V1\n[softinfo]\nkey=000000000000"), "V1\rkey=1", std::string("V1\0X", 4)};
    for (const auto& value : bad) {
        WriteFile(path, content);
        numora::config::SettingsFile settings(path);
        EXPECT_THROW(settings.WriteString("softinfo", "kahao", value), numora::config::SettingsWriteError);
        EXPECT_EQ(ReadFile(path), content);
        // The first occurrence of a key wins, so the first bad value, written out raw, would put
        // key=000000000000 ahead of the real key and be read here instead.
        EXPECT_EQ(settings.ReadString("softinfo", "key", ""), "A0A1A2A3A4A5");
    }
}

// Files that the parser reads in a way that hid keys or made the file grow at every save.
TEST(SettingsFileFaults, HandEditedFilesKeepTheirKeysAndDoNotGrow) {
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"section line without ]", "[softinfo\nkahao=V1\nkey=A0A1A2A3A4A5\n[comset]\ncom=5\n"},
        {"CR line ends", "[softinfo]\rkey=A0A1A2A3A4A5\r[comset]\rcom=5\r; last words\r;  more\r"},
        {"CR LF line ends and trailing comments", "[softinfo]\r\nkey=A0A1A2A3A4A5\r\n[comset]\r\ncom=5\r\n;end\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("sysset.ini");
        WriteFile(path, c.content);
        numora::config::SettingsFile settings(path);
        // The defaults, "<absent>" here and 2 for com, differ from the stored values, so a hidden
        // key cannot pass as read.
        EXPECT_EQ(settings.ReadString("softinfo", "key", "<absent>"), "A0A1A2A3A4A5");
        EXPECT_EQ(settings.ReadInteger("comset", "com", 2), 5);
        settings.WriteString("softinfo", "kahao", "V2");
        // Measured after the first write, which may rightly change the size: two of the files have
        // no kahao line yet. The four repeats store the same value, so any growth comes from
        // rewriting alone.
        const std::size_t size = ReadFile(path).size();
        for (int i = 0; i < 4; ++i) settings.WriteString("softinfo", "kahao", "V2");
        EXPECT_EQ(ReadFile(path).size(), size) << ReadFile(path);
        EXPECT_EQ(settings.ReadString("softinfo", "kahao", ""), "V2");
        EXPECT_EQ(settings.ReadString("softinfo", "key", "<absent>"), "A0A1A2A3A4A5");
        EXPECT_EQ(settings.ReadInteger("comset", "com", 2), 5);
    }
}

}  // namespace
