// GoogleTest entry of the PC/SC tests: the daemon is made ready once for the whole process and
// stopped at its end (if this process started it).
#include <gtest/gtest.h>

#include <csignal>

#include "support/BedPolicy.h"
#include "support/PcscTestBed.h"

namespace {

class PcscEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (const std::string problem = numora::pcsctest::Daemon().acquire(); !problem.empty()) {
            BED_UNAVAILABLE(problem);
        }
    }
    void TearDown() override { numora::pcsctest::Daemon().release(); }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::signal(SIGPIPE, SIG_IGN);  // a card program that ended must not end the tests
    ::testing::AddGlobalTestEnvironment(new PcscEnvironment);
    return RUN_ALL_TESTS();
}
