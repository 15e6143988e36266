// The main function of every test binary: GoogleTest's, plus a clock on
// each test (TestClock.h). A test that runs past its limit (the per-test
// limit ctest knows, stretched by the time scale, less a margin so that this
// comes first) is stopped with what it was waiting for and the processes of
// its sandbox, instead of vanishing in ctest's time-out. With
// MORVANE_TEST_PROFILE naming a file, each test adds one line to it telling
// where its time went (scripts/test-times prints them).
#include "support/TestClock.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

/// Tells the clock when each test starts and ends.
class ClockListener : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo& test) override
    {
        // 97% of ctest's limit, which counts the sandbox's start too.
        testsupport::clock::testStarts(std::string(test.test_suite_name()) + "." + test.name(),
                                       MORVANE_TEST_TIMEOUT * 0.97);
    }
    void OnTestEnd(const testing::TestInfo&) override { testsupport::clock::testEnds(); }
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    // Listing the tests (ctest's discovery) runs none: no clock is needed.
    if (!testing::GTEST_FLAG(list_tests)) {
        // Read once, and left in the environment for the helpers.
        testsupport::timeScale();
        const char* profile = std::getenv("MORVANE_TEST_PROFILE");
        testsupport::clock::start(profile != nullptr ? profile : "");
        listeners.Append(new ClockListener);
    }
    return RUN_ALL_TESTS();
}
