#pragma once
// What a test does when its test bed (pcscd with the virtual reader, the emulated PN532, a
// PostgreSQL cluster, a private mount namespace, the packaging tools) cannot start here.
// Under CI=true that coverage must not vanish: the test fails with the reason. Elsewhere (a
// developer's machine without pcscd, say) it is skipped with the reason. Every bed goes through
// BED_UNAVAILABLE; scripts say the same through tests/support/bed-unavailable.sh.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace numora::test {

// CI=true: every bed must start.
inline bool EveryBedRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace numora::test

// Ends the current test (or SetUp, or a global environment's SetUp): a failure under CI=true, a
// skip elsewhere; `why` says what is missing and goes into the test's output either way.
#define BED_UNAVAILABLE(why)                                                                        \
    do {                                                                                            \
        const std::string numora_bed_why_ = (why);                                                  \
        if (::numora::test::EveryBedRequired()) {                                                   \
            GTEST_FAIL() << "test bed unavailable (CI=true requires it): " << numora_bed_why_;      \
        }                                                                                           \
        GTEST_SKIP() << "test bed unavailable: " << numora_bed_why_;                                \
    } while (false)
