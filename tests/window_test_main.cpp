// GoogleTest main for the window tests: a QApplication on the offscreen platform (unless the
// caller chose one; test discovery runs this binary at build time), and a private runtime and
// home folder so that nothing of a real user's session is used or changed.

#include <gtest/gtest.h>

#include <QApplication>

#include <stdlib.h>

#include "support/TempDir.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const numora::test::TempDir runtime("numora-window-test");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("HOME", runtime.path().c_str(), 1);  // caches and settings of the toolkit stay in here too

    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
