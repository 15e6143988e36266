// The time limits of the tests themselves: one factor stretches them all,
// a limit that runs out says how long it waited and for what, and waits for
// files and programs end as soon as what they wait for happens.
#include "support/TestClock.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

const std::string script = std::string(MORVANE_TEST_DIR) + "/support/time-scale";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(TestLimits, TheFactorIsTheSettingOrTheLoadPerCoreAndNeverBelowOne)
{
    struct Case {
        const char* setting;  // nullptr: unset
        int exitCode;
        const char* out;
    };
    const Case cases[] = {
        {"2.5", 0, "2.50\n"}, {"1", 0, "1.00\n"}, {"0.1", 0, "0.10\n"},
        {"0", 2, ""},         {"-1", 2, ""},      {"fast", 2, ""},     {"2,5", 2, ""},
    };
    for (const Case& c : cases) {
        const testsupport::RunResult r = testsupport::run({script}, {std::string("MORVANE_TEST_TIME_SCALE=") + c.setting});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.setting << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.setting;
    }
    const testsupport::RunResult fromLoad = testsupport::run({script}, {"MORVANE_TEST_TIME_SCALE"});
    ASSERT_EQ(fromLoad.exitCode, 0) << fromLoad.err;
    EXPECT_GE(std::stod(fromLoad.out), 1.0) << fromLoad.out;
    // A floor above any load per core is the factor; one that is no number is left out.
    const testsupport::RunResult floored =
        testsupport::run({script}, {"MORVANE_TEST_TIME_SCALE", "MORVANE_TEST_TIME_SCALE_FLOOR=50"});
    EXPECT_EQ(floored.out, "50.00\n") << floored.err;
    const testsupport::RunResult noFloor =
        testsupport::run({script}, {"MORVANE_TEST_TIME_SCALE", "MORVANE_TEST_TIME_SCALE_FLOOR=fast"});
    ASSERT_EQ(noFloor.exitCode, 0) << noFloor.err;
    EXPECT_GE(std::stod(noFloor.out), 1.0) << noFloor.out;

    // This process's limits follow the same factor, which its helpers inherit.
    const char* inherited = std::getenv("MORVANE_TEST_TIME_SCALE");
    ASSERT_NE(inherited, nullptr);
    EXPECT_DOUBLE_EQ(testsupport::timeScale(), std::stod(inherited));
    EXPECT_DOUBLE_EQ(testsupport::scaled(10), 10 * testsupport::timeScale());
}

TEST(TestLimits, ARunOutLimitSaysHowLongItWaitedAndForWhat)
{
    const testing::AssertionResult never =
        testsupport::waitUntil("a state that never comes", 0.2, [] { return false; });
    ASSERT_FALSE(never);
    const std::string text = never.message();
    // As long as the limit stretched by the time scale it names (over 5 on
    // a loaded machine), and not much longer.
    const std::size_t scaleAt = text.rfind("time scale ");
    ASSERT_TRUE(text.compare(0, 7, "waited ") == 0 && scaleAt != std::string::npos) << text;
    const double waited = std::stod(text.substr(7));
    const double limit = 0.2 * std::stod(text.substr(scaleAt + 11));
    EXPECT_GE(waited, limit - 0.01) << text;
    EXPECT_LT(waited, 2 * limit + 1.0) << text;
    EXPECT_TRUE(contains(text, " s for a state that never comes (limit 0.2 s × time scale ")) << text;

    testsupport::TempDir dir;
    const testing::AssertionResult missing = testsupport::waitForFile(dir / "never", 0.2);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(contains(missing.message(), " s for " + dir / "never" + " to appear (limit 0.2 s")) << missing.message();

    testsupport::Background sleeper({"sleep", "30"});
    testsupport::StderrCapture captured;
    EXPECT_EQ(sleeper.wait(0.2), -1);
    EXPECT_TRUE(contains(captured.text(), "[ LIMIT    ] waited ")) << captured.text();
    EXPECT_TRUE(contains(captured.text(), " s for `sleep 30` (process " + std::to_string(sleeper.pid()) +
                                              ") to end (limit 0.2 s × time scale "))
        << captured.text();
}

TEST(TestLimits, WaitsEndWhenTheFileAppearsOrTheProgramEnds)
{
    // Well within the limits, which only bound a wait that goes wrong.
    testsupport::TempDir dir;
    const auto started = std::chrono::steady_clock::now();
    std::thread maker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        testsupport::sh("mkdir -p " + dir / "a/b" + " && touch " + dir / "a/b/file");
    });
    EXPECT_TRUE(testsupport::waitForFile(dir / "a/b/file", 60));
    maker.join();
    EXPECT_LT(secondsSince(started), 30);

    const auto spawned = std::chrono::steady_clock::now();
    testsupport::Background quick({"sh", "-c", "sleep 0.3; exit 3"});
    EXPECT_EQ(quick.wait(60), 3);
    EXPECT_LT(secondsSince(spawned), 30);
}

double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(TestLimits, AWaitForAFileSleepsBetweenTheChangesOfItsDirectory)
{
    // Other files come and go beside the awaited one, as in a busy /tmp: the
    // wait wakes for each and sleeps again. The processor time of the waiting
    // thread, not the wall clock, tells a wait that spins: it spent all of
    // its wait (or its share of a loaded machine) on the processor.
    testsupport::TempDir dir;
    std::thread churn([&] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::close(::open((dir / ("other" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        }
    });
    const double before = threadCpuSeconds();
    EXPECT_FALSE(testsupport::waitForFile(dir / "never", 1.5));
    const double used = threadCpuSeconds() - before;
    churn.join();
    EXPECT_LT(used, 0.05) << "seconds of processor time in a wait of 1.5 s × time scale";
}

TEST(TestLimits, TheClockStopsATestPastItsLimitAndTellsWhatItWaitedFor)
{
    // A test process of its own, with a clock of its own, whose test waits
    // far longer than its limit.
    testsupport::TempDir dir;
    const pid_t child = ::fork();
    if (child == 0) {
        const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        testsupport::clock::start("");
        testsupport::clock::testStarts("Clocked.WaitsTooLong", 0.5);
        const testsupport::Waiting waiting("a sleep of a minute");
        ::sleep(60);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    EXPECT_TRUE(testsupport::waitForEnd(child, 30, "the clocked process to be stopped"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::string report = testsupport::readFile(dir / "err");
    EXPECT_TRUE(contains(report, "[ TOO LONG ] the test Clocked.WaitsTooLong has run ")) << report;
    EXPECT_TRUE(contains(report, " s, past its limit of 0.5 s × time scale ")) << report;
    EXPECT_TRUE(contains(report, " s: a sleep of a minute\n")) << report;
    EXPECT_TRUE(contains(report, "The processes of the sandbox then:\n")) << report;
}
