// GoogleTest main for the window tests: a QApplication on the offscreen platform (unless the
// caller chose one; test discovery runs this binary at build time), and a private runtime and
// home folder so that nothing of a real user's session is used or changed.

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <stdlib.h>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string runtime = (std::filesystem::temp_directory_path() / "numora-window-test-XXXXXX").string();
    if (::mkdtemp(runtime.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("HOME", runtime.c_str(), 1);  // caches and settings of the toolkit stay in here too

    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::error_code ec;
    std::filesystem::remove_all(runtime, ec);
    return result;
}
