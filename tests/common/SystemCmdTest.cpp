#include "common/SystemCmd.h"

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/error.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using testsupport::LogCapture;

namespace {

std::string readAll(FILE* file)
{
    std::string text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, got);
    }
    return text;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(SystemCmd, OutputErrorLogAndCheckedExit)
{
    LogCapture log(3, LogCapture::withRawOutput);
    std::string output;
    std::chrono::steady_clock::time_point destroying;
    double destruction = 0;
    try {
        SystemCmd cmd("echo out; echo err 1>&2; exit 1", SystemCmd::read_mode, true);
        output = readAll(cmd.file);
        destroying = std::chrono::steady_clock::now();
    } catch (error& e) {
        destruction = secondsSince(destroying);
        EXPECT_EQ(e.text(), "morvane: Error in execution of echo\n");
        EXPECT_EQ((std::vector<int>{e.e_class, e.repeat, e.sysState, e.support}), (std::vector<int>{4, 2, 2, 2}));
    }
    EXPECT_EQ(output, "out\n");
    EXPECT_GE(destruction, 0.1);
    const std::string logged = log.text();
    EXPECT_NE(logged.find("morvane: read output of echo out; echo err 1>&2; exit 1\n"), std::string::npos);
    // The error output reaches the console too: it was logged at level 0.
    EXPECT_NE(logged.find("err\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("SystemCmd::~SystemCmd() entry\n"), std::string::npos);
    EXPECT_EQ(logged.find("SystemCmd::~SystemCmd() out"), std::string::npos);
}

TEST(SystemCmd, ExitCodeAskedFirstAndUncheckedRuns)
{
    struct Case {
        const char* command;
        bool check;
        int code;
        bool raises;
    } cases[] = {
        {"echo ok", true, 0, false},
        {"exit 1", false, 1, false},
        {"exit 1", true, 1, true},
        {"no_such_cmd_xyz", true, 127, true},
        {"kill -KILL $$", false, 127, false},
        // The shell runs with the C locale whatever the program's own.
        {"test \"$LC_ALL $LANG\" = 'C C'", true, 0, false},
    };
    ::setenv("LANG", "de_DE.UTF-8", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        bool raised = false;
        try {
            SystemCmd cmd(c.command, SystemCmd::read_mode, c.check);
            readAll(cmd.file);
            EXPECT_EQ(cmd.exitCodeOf(), c.code);
            // A second call answers from the stored status.
            EXPECT_EQ(cmd.exitCodeOf(), c.code);
        } catch (error& e) {
            raised = true;
        }
        EXPECT_EQ(raised, c.raises);
    }
    ::unsetenv("LANG");
}

TEST(SystemCmd, FailingCallerKeepsItsOwnException)
{
    try {
        SystemCmd cmd("echo partial; exit 2", SystemCmd::read_mode, true);
        throw std::runtime_error("parser failed");
    } catch (std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "parser failed");
    } catch (error&) {
        FAIL() << "the exit-status error replaced the caller's exception";
    }
}

TEST(SystemCmd, WriteModeFeedsTheCommand)
{
    testsupport::TempDir dir;
    {
        SystemCmd cmd("cat > " + (dir / "copy"), SystemCmd::write_mode, true);
        std::fputs("line one\nline two\n", cmd.file);
    }
    EXPECT_EQ(testsupport::readFile(dir / "copy"), "line one\nline two\n");

    // A command that stops reading makes the writes fail instead of killing the caller with SIGPIPE.
    SystemCmd early("exit 0", SystemCmd::write_mode, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string block(1 << 16, 'x');
    size_t written = 0;
    for (int i = 0; i < 16; ++i) {
        written += std::fwrite(block.data(), 1, block.size(), early.file);
        std::fflush(early.file);
    }
    EXPECT_LT(written, 16 * block.size());
    EXPECT_EQ(early.exitCodeOf(), 0);
}

TEST(SystemCmd, WritesToACommandThatHasEndedReportNothingWritten)
{
    SystemCmd gone("exit 0", SystemCmd::write_mode, false);
    EXPECT_EQ(gone.exitCodeOf(), 0);
    // Larger than the stream's buffer, so the bytes go straight to the pipe,
    // which no process reads any more.
    const std::string block(200000, 'x');
    EXPECT_EQ(std::fwrite(block.data(), 1, block.size(), gone.file), 0u);
    EXPECT_NE(std::ferror(gone.file), 0);
}

TEST(SystemCmd, SignalWhileWaitingForOutputLosesNothing)
{
    // The program's interrupt handler is installed without SA_RESTART, so
    // the signal interrupts the read the caller is blocked in.
    struct sigaction sa = {}, old;
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR1, &sa, &old);
    SystemCmd cmd("echo early; sleep 0.4; echo late", SystemCmd::read_mode, true);
    const pthread_t reader = ::pthread_self();
    std::thread interrupter([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ::pthread_kill(reader, SIGUSR1);
    });
    // Read as the package sources read: line by line until fgets says the end.
    std::string text;
    char line[256];
    while (std::fgets(line, sizeof line, cmd.file)) {
        text += line;
    }
    interrupter.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(text, "early\nlate\n");
}

TEST(SystemCmd, ManyOutputBytesArriveInOrder)
{
    SystemCmd cmd("seq 1 20000", SystemCmd::read_mode, true);
    std::string expected;
    for (int i = 1; i <= 20000; ++i) {
        expected += std::to_string(i) + "\n";
    }
    EXPECT_EQ(readAll(cmd.file), expected);
}

// Another thread changes the environment and logs all the time while
// commands start: a child that took a lock between fork and exec would hang.
TEST(CommandRunners, StartSafelyWhileOtherThreadsWork)
{
    LogCapture log(3, LogCapture::withRawOutput);
    ::setenv("RUNNERTEST_BUSY", "0", 1);
    std::atomic<bool> stop(false);
    std::thread busy([&] {
        for (unsigned long i = 0; !stop; ++i) {
            ::setenv("RUNNERTEST_BUSY", std::to_string(i % 10).c_str(), 1);
            (void)std::getenv("RUNNERTEST_BUSY");
            Log::Line(Log::info) << "busy " << i;
        }
    });
    auto streamed = std::async(std::launch::async, [] {
        for (int i = 0; i < 40; ++i) {
            SystemCmd cmd("true", SystemCmd::read_mode, true);
            readAll(cmd.file);
        }
    });
    auto run = std::async(std::launch::async, [] {
        for (int i = 0; i < 200; ++i) {
            runCommand("true", false, true);
        }
    });
    // A hung start never ends; a loaded machine with sanitizers can take
    // more than a minute for these 240 starts.
    const testsupport::Limit limit(240, "240 command starts");
    const auto deadline = std::chrono::steady_clock::now() + limit.left();
    const bool finished = streamed.wait_until(deadline) == std::future_status::ready &&
                          run.wait_until(deadline) == std::future_status::ready;
    stop = true;
    busy.join();
    ASSERT_TRUE(finished) << "a command start hung: " << limit.waited();
    streamed.get();
    run.get();
    ::unsetenv("RUNNERTEST_BUSY");
}
