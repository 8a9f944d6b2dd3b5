// GoogleTest entry of the PC/SC tests: the daemon is made ready once for the whole process and
// stopped at its end (if this process started it).
#include <gtest/gtest.h>

#include <csignal>

#include "support/PcscEnvironment.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::signal(SIGPIPE, SIG_IGN);  // a card program that ended must not end the tests
    ::testing::AddGlobalTestEnvironment(new numora::pcsctest::PcscEnvironment);
    return RUN_ALL_TESTS();
}
