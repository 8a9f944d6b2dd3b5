#pragma once
// For the GoogleTest programs through pcscd: the daemon made ready once for the whole process and
// stopped at its end (if this process started it).

#include <gtest/gtest.h>

#include <string>

#include "support/BedPolicy.h"
#include "support/PcscTestBed.h"

namespace numora::pcsctest {

class PcscEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (const std::string problem = Daemon().acquire(); !problem.empty()) {
            BED_UNAVAILABLE(problem);
        }
    }
    void TearDown() override { Daemon().release(); }
};

}  // namespace numora::pcsctest
