// The main function of every test binary: GoogleTest's, plus a clock on
// each test (TestClock.h). A test that runs past its limit (the per-test
// limit ctest knows, stretched by the time scale, less a margin so that this
// comes first) is stopped with what it was waiting for and the processes of
// its sandbox, instead of vanishing in ctest's time-out. With
// MORVANE_TEST_PROFILE naming a file, each test adds one line to it telling
// where its time went (scripts/test-times prints them). A binary run whole
// in one sandbox gives each test the box as a box of its own would be.
#include "common/Lock.h"
#include "common/SystemPaths.h"
#include "common/error.h"
#include "support/TestClock.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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

/// ctest runs each test in a sandbox of its own. A test binary run whole in
/// one box runs its tests one after the other in that box: before a suite's
/// set-up the box is put back as it started, and before each further test
/// of the suite as the set-up left it (tests/sandbox/nsbox-state), so that
/// no test sees what an earlier one left in the system's directories, /tmp
/// or the shared memory.
class BoxPerTest : public testing::EmptyTestEventListener {
public:
    void OnTestSuiteStart(const testing::TestSuite&) override
    {
        if (ran) {
            state("reset");
        }
        first = true;
    }

    void OnTestStart(const testing::TestInfo&) override
    {
        state(first ? "mark" : "back");
        first = false;
        ran = true;
    }

private:
    /// A test that asked the installer's lock leaves this process holding
    /// the lock file open; a slot taken and given back closes it (its last
    /// holder does), so that the box is put back without the file, as a new
    /// process would find it. A slot another process holds leaves it open.
    static void closeLockFile()
    {
        if (!holdsLockFile()) {
            return;
        }
        for (unsigned slot : {2u, 0u}) {
            try {
                const Lock released(slot, false);
                return;
            } catch (const error&) {
            }
        }
    }

    static bool holdsLockFile()
    {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code gone;
            if (std::filesystem::read_symlink(entry.path(), gone) == paths::lockFile) {
                return true;
            }
        }
        return false;
    }

    static void state(const std::string& command)
    {
        closeLockFile();
        const testsupport::RunResult result = testsupport::run({MORVANE_TEST_DIR "/sandbox/nsbox-state", command});
        if (result.exitCode != 0) {
            std::fprintf(stderr, "cannot put the sandbox back between tests (nsbox-state %s): %s%s\n", command.c_str(),
                         result.out.c_str(), result.err.c_str());
            std::fflush(stdout);
            std::_Exit(1);
        }
    }

    bool ran = false;
    bool first = true;
};

/// Adds BoxPerTest when the run has several tests inside the sandbox; the
/// tests to run are known once the program starts.
class BoxPerTestWhenWhole : public testing::EmptyTestEventListener {
public:
    void OnTestProgramStart(const testing::UnitTest& unit) override
    {
        const char* layers = std::getenv("NSBOX_LAYERS");
        if (layers != nullptr && *layers != '\0' && unit.test_to_run_count() > 1) {
            testing::UnitTest::GetInstance()->listeners().Append(new BoxPerTest);
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The programs the tests start lay out their text to COLUMNS when it is
    // set; a shell that exports it must not change what the tests see.
    ::unsetenv("COLUMNS");
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    // Listing the tests (ctest's discovery) runs none: no clock is needed.
    if (!testing::GTEST_FLAG(list_tests)) {
        // Read once, and left in the environment for the helpers.
        testsupport::timeScale();
        const char* profile = std::getenv("MORVANE_TEST_PROFILE");
        testsupport::clock::start(profile != nullptr ? profile : "");
        listeners.Append(new BoxPerTestWhenWhole);
        listeners.Append(new ClockListener);
    }
    return RUN_ALL_TESTS();
}
