// GoogleTest entry of the window tests through pcscd: a QApplication on the offscreen platform
// with a private runtime and home folder (as the window tests have), and the daemon made ready
// once for the whole process (as the PC/SC tests have).
#include <gtest/gtest.h>

#include <QApplication>

#include <csignal>
#include <stdlib.h>

#include "support/PcscEnvironment.h"
#include "support/TempDir.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const numora::test::TempDir runtime("numora-pcsc-window-test");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("HOME", runtime.path().c_str(), 1);

    ::testing::InitGoogleTest(&argc, argv);
    std::signal(SIGPIPE, SIG_IGN);  // a card program that ended must not end the tests
    ::testing::AddGlobalTestEnvironment(new numora::pcsctest::PcscEnvironment);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
