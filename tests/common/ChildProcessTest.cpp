#include "common/ChildProcess.h"

#include "common/Log.h"
#include "common/Termination.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

using testsupport::LogCapture;

namespace {

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

/// What runCommand gave: the exit status, or the error's text and attributes.
struct Outcome {
    int code = -1;
    bool raised = false;
    std::string text;
    int attributes[4] = {0, 0, 0, 0};
};

Outcome outcomeOf(const std::function<int()>& call)
{
    Outcome o;
    try {
        o.code = call();
    } catch (error& e) {
        o.raised = true;
        o.text = e.text();
        o.attributes[0] = e.e_class;
        o.attributes[1] = e.repeat;
        o.attributes[2] = e.sysState;
        o.attributes[3] = e.support;
    }
    return o;
}

/// Runs body in a forked copy of this process and returns what it printed
/// to the pipe it is given; the copy ends with _exit so no test machinery runs twice.
struct ChildResult {
    int status = 0;
    std::string output;
};

ChildResult inChild(const std::function<void(int fd)>& body, const std::function<void(pid_t)>& whileRunning = {})
{
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe");
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    if (whileRunning) {
        whileRunning(pid);
    }
    ChildResult result;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            break;
        }
        result.output.append(buffer, got);
    }
    ::close(fds[0]);
    while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

void writeAll(int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();) {
        ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put <= 0) {
            return;
        }
        done += put;
    }
}

void recordSignal(int signalNumber)
{
    requestTermination(signalNumber);
}

/// A sleep duration of about 30 s (stretched by the time scale, as the
/// limits it must outlast are) unique to this test run and tag, which names
/// the command's own sleep among the machine's processes.
std::string uniqueDuration(int tag)
{
    return std::to_string(static_cast<int>(testsupport::scaled(30))) + "." + std::to_string(::getpid()) +
           std::to_string(tag);
}

/// Whether "sleep <duration>" still runs (a zombie has ended).
bool sleeperRuns(const std::string& duration)
{
    for (int pid : testsupport::processIds()) {
        const std::string stat = testsupport::readProcessFile(pid, "stat");
        const size_t close = stat.rfind(')');
        if (testsupport::readProcessFile(pid, "cmdline") == "sleep" + std::string(1, '\0') + duration + '\0' &&
            close != std::string::npos && stat.compare(close, 3, ") Z") != 0) {
            return true;
        }
    }
    return false;
}

struct Interrupted {
    std::string output;  ///< the error's text and attributes, a newline, the log
    double endedAfter = 0;  ///< seconds from the signal to the end of the run
    bool sleeperLeft = false;  ///< whether "sleep <duration>" outlived the run
};

/// Runs command through runCommand in a forked copy of this process that
/// records interrupts as the program does, and sends it signalNumber once
/// the process "sleep <duration>" runs.
Interrupted interruptDuring(const std::string& command, const std::string& duration, int signalNumber)
{
    Interrupted result;
    auto started = std::chrono::steady_clock::now();
    ChildResult r = inChild(
        [&](int fd) {
            struct sigaction sa = {};
            sa.sa_handler = recordSignal;
            sigemptyset(&sa.sa_mask);
            ::sigaction(SIGINT, &sa, nullptr);
            ::sigaction(SIGHUP, &sa, nullptr);
            LogCapture log(3, LogCapture::withRawOutput);
            Outcome o = outcomeOf([&] { return runCommand(command, false, true); });
            std::ostringstream report;
            report << o.text << o.attributes[0] << o.attributes[1] << o.attributes[2] << o.attributes[3] << "\n"
                   << log.text();
            writeAll(fd, report.str());
        },
        [&](pid_t pid) {
            // Interrupt only once the sleep itself runs (the shells around
            // it name the duration too): a loaded machine can take long to get there.
            EXPECT_TRUE(testsupport::waitUntil("the command's sleep " + duration, 120,
                                               [&duration] { return sleeperRuns(duration); }));
            started = std::chrono::steady_clock::now();
            ::kill(pid, signalNumber);
            EXPECT_TRUE(testsupport::waitForEnd(pid, 40, "the interrupted copy to end"));
            result.endedAfter = seconds(std::chrono::steady_clock::now() - started);
            // Looked at now: a process left behind would hold the report's
            // pipe open until its sleep ended by itself.
            result.sleeperLeft = sleeperRuns(duration);
        });
    result.output = r.output;
    return result;
}

}  // namespace

TEST(RunCommand, ExitStatusAndCheckErrors)
{
    struct Case {
        const char* command;
        bool check;
        int code;              // when nothing is raised
        const char* text;      // when an error is raised
        int attributes[4];
    } cases[] = {
        {"exit 0", true, 0, nullptr, {}},
        {"exit 3", false, 3, nullptr, {}},
        {"exit 3", true, -1, "The external command 'exit' exited with non-zero status 3. Full command was: exit 3\n",
         {0, 0, 0, 0}},
        // 251 from the command itself is an ordinary status, not a failed start.
        {"exit 251", false, 251, nullptr, {}},
        {"exit 251", true, -1,
         "The external command 'exit' exited with non-zero status 251. Full command was: exit 251\n", {0, 0, 0, 0}},
        {"no_such_cmd_xyz", false, 127, nullptr, {}},
        {"no_such_cmd_xyz", true, -1,
         "Failed to execute the external command 'no_such_cmd_xyz': command not found. Full command was: "
         "no_such_cmd_xyz\n",
         {4, 1, 0, 3}},
        // A signal is an error even without check.
        {"kill -TERM $$", false, -1,
         "The executed process was terminated because of unhandled signal received from the system. Full command "
         "was: kill -TERM $$\n",
         {4, 2, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.check ? " (check)" : ""));
        LogCapture log(3, LogCapture::withRawOutput);
        Outcome o = outcomeOf([&] { return runCommand(c.command, false, c.check); });
        if (c.text) {
            ASSERT_TRUE(o.raised);
            EXPECT_EQ(o.text, c.text);
            EXPECT_EQ(std::vector<int>(o.attributes, o.attributes + 4),
                      std::vector<int>(c.attributes, c.attributes + 4));
        } else {
            ASSERT_FALSE(o.raised) << o.text;
            EXPECT_EQ(o.code, c.code);
        }
        if (std::string(c.command).find("kill") == 0) {
            EXPECT_NE(log.text().find("received from the system. (15)\n"), std::string::npos) << log.text();
        }
    }
}

TEST(RunCommand, ShellThatCannotStartIsTheExecError)
{
    // In a private mount namespace of a child, /bin/sh is covered by a file
    // that cannot be executed.
    testsupport::TempDir dir;
    ChildResult r = inChild([&](int fd) {
        std::string blocker = dir / "sh";
        testsupport::writeFile(blocker, "not a program\n");
        ::chmod(blocker.c_str(), 0644);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(blocker.c_str(), "/bin/sh", nullptr, MS_BIND, nullptr) != 0) {
            writeAll(fd, "setup failed");
            return;
        }
        std::ostringstream err;
        Outcome o = outcomeOf([&] { return runCommand("true", false, false, nullptr, &err); });
        std::ostringstream report;
        report << o.raised << "|" << o.text << "|" << o.attributes[0] << o.attributes[1] << o.attributes[2]
               << o.attributes[3] << "|" << err.str();
        writeAll(fd, report.str());
    });
    ASSERT_NE(r.output, "setup failed");
    EXPECT_EQ(r.output,
              "1|Failed to execute an external command: exec() operation failed. Full command was: true\n|4103|"
              "execl: Permission denied\n");
}

TEST(RunCommand, InterruptTerminatesTheWholeCommand)
{
    for (int signalNumber : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        const std::string duration = uniqueDuration(signalNumber);
        const Interrupted r = interruptDuring("sleep " + duration, duration, signalNumber);
        // The command sleeps 30 s: ending well before that proves the
        // interrupt stopped it, with room for a loaded machine.
        EXPECT_LT(r.endedAfter, testsupport::scaled(10));
        EXPECT_EQ(r.output.compare(0, 25, "Interrupted by user\n2221\n"), 0) << r.output;
        EXPECT_NE(r.output.find("\nQuarn Installer process has received termination signal and stopped working "
                                "(signal number " +
                                std::to_string(signalNumber) + ")."),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("DEBUG: send SIGTERM to child process"), std::string::npos);
        EXPECT_FALSE(r.sleeperLeft) << "the command outlived the interrupt";
    }
}

TEST(RunCommand, InterruptReachesProcessesInSessionsOfTheirOwn)
{
    // Package tools run their helpers in sessions of their own, where no
    // signal to the command's process group arrives; one that ignores
    // SIGTERM is killed after the grace time.
    struct Case {
        const char* name;
        const char* helper;
        double within;
        bool killed;
    } cases[] = {
        {"own session", "setsid sh -c 'sleep %; :'; :", 10.0, false},
        {"ignoring SIGTERM", "setsid sh -c 'trap \"\" TERM; sleep %; :'; :", 20.0, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string duration = uniqueDuration(100 + round++);
        std::string command = c.helper;
        command.replace(command.find('%'), 1, duration);
        const Interrupted r = interruptDuring(command, duration, SIGINT);
        EXPECT_LT(r.endedAfter, testsupport::scaled(c.within));
        EXPECT_EQ(r.output.compare(0, 25, "Interrupted by user\n2221\n"), 0) << r.output;
        EXPECT_EQ(r.output.find("did not end on SIGTERM; sending SIGKILL") != std::string::npos, c.killed)
            << r.output;
        EXPECT_FALSE(r.sleeperLeft) << "a helper outlived the interrupt";
    }
}

TEST(RunCommand, InterruptOfACommandWithASafePointWaitsForItsStepThenStops)
{
    // A stand-in for apt-get: a step runs in a session of its own, as dpkg
    // does, and SIGINT makes the tool start no further step once it has
    // ended. The shell that runs the command is a process of the group too.
    struct Row {
        const char* name;
        int signals;     // sent one after the other, the second once the run waits
        bool stepEnds;   // the step ends by itself once the test lets it
        int waitMs;      // the bounded wait
        bool stepDone;   // the step finished, and the tool stopped before the next
    } rows[] = {
        {"one interrupt: the step ends, nothing further starts", 1, true, 60000, true},
        {"a second interrupt stops at once", 2, false, 60000, false},
        {"the wait is bounded", 1, false, 1500, false},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const testsupport::TempDir dir;
        const std::string flag = dir / "step-runs", started = dir / "step-started";
        const std::string duration = uniqueDuration(200 + round++);
        testsupport::writeFile(flag, "");
        const std::string step = row.stepEnds ? "while [ -e " + flag + " ]; do sleep 0.05; done"
                                              : "sleep " + duration;
        const std::string command = "bash -c 'trap \"stop=1\" INT; setsid sh -c \"touch " + started + "; " + step +
                                    "; echo step-done\" & w=$!; while kill -0 $w 2>/dev/null; do wait $w; done; "
                                    "if [ -n \"$stop\" ]; then echo stopped-before-next; exit 0; fi; echo next-step'";
        double endedAfter = 0;
        bool stillWaited = false;
        const ChildResult r = inChild(
            [&](int fd) {
                struct sigaction sa = {};
                sa.sa_handler = recordSignal;
                sigemptyset(&sa.sa_mask);
                ::sigaction(SIGINT, &sa, nullptr);
                LogCapture log(3, LogCapture::withRawOutput);
                SafePointStop stop;
                stop.signal = SIGINT;
                stop.waitMs = static_cast<int>(testsupport::scaled(row.waitMs / 1000.0) * 1000);
                stop.notice = "waiting for the step";
                std::ostringstream output;
                Outcome o = outcomeOf([&] { return runCommand(command, false, true, &output, &output, stop); });
                writeAll(fd, o.text + "\n" + output.str() + log.text());
            },
            [&](pid_t pid) {
                ASSERT_TRUE(testsupport::waitForFile(started, 60));
                ::kill(pid, SIGINT);
                const auto signalled = std::chrono::steady_clock::now();
                // Stopped at once, the run would be over by now.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                stillWaited = !testsupport::waitForEnd(pid, 0, "the run");
                if (row.signals == 2) {
                    ::kill(pid, SIGINT);
                }
                if (row.stepEnds) {
                    ::unlink(flag.c_str());
                }
                EXPECT_TRUE(testsupport::waitForEnd(pid, 40, "the interrupted run to end"));
                endedAfter = seconds(std::chrono::steady_clock::now() - signalled);
            });
        EXPECT_TRUE(stillWaited) << r.output;
        EXPECT_EQ(r.output.compare(0, 20, "Interrupted by user\n"), 0) << r.output;
        EXPECT_NE(r.output.find("waiting for the step"), std::string::npos) << r.output;
        if (row.stepDone) {
            EXPECT_NE(r.output.find("step-done\nstopped-before-next\n"), std::string::npos) << r.output;
        }
        EXPECT_EQ(r.output.find("next-step\n"), std::string::npos) << r.output;
        // A step that never ends is stopped by the second interrupt or the
        // end of the wait, long before its 30 s.
        EXPECT_LT(endedAfter, testsupport::scaled(row.waitMs < 60000 ? 10 : 8)) << r.output;
        EXPECT_FALSE(sleeperRuns(duration)) << "the step outlived the run";
    }
}

TEST(RunCommand, LongCommandDoesNotBurnCpu)
{
    struct rusage before, after;
    ::getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(runCommand("sleep 2", false, true), 0);
    ::getrusage(RUSAGE_SELF, &after);
    auto cpu = [](const struct rusage& u) {
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    // A caller that polls instead of waiting burns about the whole 2 s; the
    // fork of a sanitizer build alone costs a good part of 0.1 s on a loaded
    // machine, which is why the bound is a quarter of the wait.
    EXPECT_LT(cpu(after) - cpu(before), 0.5);
}

TEST(RunCommand, OutputWrittenJustBeforeTheEndArrivesWhole)
{
    // More than a pipe holds, written as the command ends: the tail is still
    // in the pipe when the command is seen to end.
    for (int round = 0; round < 20; ++round) {
        std::ostringstream out, err;
        runCommand("head -c 100000 /dev/zero | tr '\\0' x; head -c 70000 /dev/zero | tr '\\0' y >&2", false, true,
                   &out, &err);
        ASSERT_EQ(out.str(), std::string(100000, 'x')) << "round " << round;
        ASSERT_EQ(err.str(), std::string(70000, 'y')) << "round " << round;
    }
}

TEST(RunCommand, BackgroundProcessHoldingTheOutputDoesNotHoldTheCaller)
{
    std::ostringstream out;
    auto started = std::chrono::steady_clock::now();
    // Waiting for the background job would take 30 s.
    runCommand("sleep " + std::to_string(static_cast<int>(testsupport::scaled(30))) + " & echo x", false, true, &out);
    EXPECT_TRUE(testsupport::tookAtMost(10, started, "the command without its background job"));
    EXPECT_EQ(out.str(), "x\n");
}

TEST(RunCommand, EchoCopiesOutputIntoTheLog)
{
    LogCapture log(3, LogCapture::withRawOutput);
    std::ostringstream out;
    runCommand("echo to-out; echo to-err >&2", true, true, &out);
    EXPECT_EQ(out.str(), "to-out\n");
    EXPECT_NE(log.text().find("to-out\n"), std::string::npos);
    EXPECT_NE(log.text().find("to-err\n"), std::string::npos);
}

TEST(RunCommand, EchoHidesPasswordsOfUrlsEvenWhenAReadSplitsThem)
{
    // apt prints the repository URLs it was given, credentials included. The
    // pauses make each half arrive in a read of its own; the last word has no
    // line end.
    LogCapture log(3, LogCapture::withRawOutput);
    std::ostringstream out;
    runCommand("printf 'W: http://u:s3'; sleep 0.3; printf 'cret@h:81/p/InRelease: stored\\n'; "
               "printf 'ftp://v:pw' >&2; sleep 0.3; printf '@h/x' >&2",
               true, true, &out);
    EXPECT_EQ(out.str(), "W: http://u:s3cret@h:81/p/InRelease: stored\n");
    EXPECT_NE(log.text().find("W: http://u:***@h:81/p/InRelease: stored\n"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("ftp://v:***@h/x"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("s3cret"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("v:pw@"), std::string::npos) << log.text();
}

TEST(RunCommand, EchoHidesARememberedPasswordInEverySpellingWhereverItStands)
{
    // apt prints an address decoded: a password holding "/", "@", ":" and a
    // blank then reads as another address, and a read may end in its middle.
    rememberSecret("Qx7%2FRw7%40Sv7%3ATu7%20Vw7%25");
    // The command line itself holds no piece of it.
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "print",
                           "printf 'Ign:1 http://usr:Qx7/Rw7@S'; sleep 0.3; printf 'v7:Tu7 Vw7%%@127.0.0.1:8/ x\\n'\n"
                           "printf 'as given Qx7%%2FRw7%%40Sv7%%3ATu7%%20Vw7%%25, lower "
                           "Qx7%%2fRw7%%40Sv7%%3aTu7%%20Vw7%%25\\n'\n");
    LogCapture log(3, LogCapture::withRawOutput);
    std::ostringstream out;
    runCommand("sh " + dir / "print", true, true, &out);
    EXPECT_NE(log.text().find("Ign:1 http://usr:***@127.0.0.1:8/ x\n"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("as given ***, lower ***\n"), std::string::npos) << log.text();
    for (const char* piece : {"Qx7", "Rw7", "Sv7", "Tu7", "Vw7"}) {
        EXPECT_EQ(log.text().find(piece), std::string::npos) << piece << "\n" << log.text();
    }
}

TEST(ChildProcess, FeedsTheWholeInputThenEndOfFile)
{
    std::string input;
    for (int i = 0; i < 10000; ++i) {
        input += static_cast<char>('a' + i % 26);
    }
    for (const char* command : {"cat", "wc -c"}) {
        std::istringstream in(input);
        std::ostringstream out;
        auto child = ChildProcess::create(command, &in, &out, nullptr);
        int status = child->wait(false);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(out.str(), std::string(command) == "cat" ? input : "10000\n");
    }
}

TEST(ChildProcess, WorkingDirectoryAndLocale)
{
    testsupport::TempDir dir;
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    ::setenv("LANG", "de_DE.UTF-8", 1);
    struct Case {
        std::string directory;
        std::string expected;
    } cases[] = {{dir.path(), dir.path() + " C C\n"},
                 {dir / "missing", std::string(here) + " C C\n"},
                 {"", std::string(here) + " C C\n"}};
    for (const Case& c : cases) {
        std::ostringstream out;
        auto child = ChildProcess::create("echo $(pwd) $LC_ALL $LANG", nullptr, &out, nullptr, c.directory);
        child->wait(false);
        EXPECT_EQ(out.str(), c.expected);
    }
    // readCommandOutput and runDetached leave the environment as it is.
    EXPECT_EQ(readCommandOutput("echo $LC_ALL", ""), std::vector<std::string>{"de_DE.UTF-8"});
    ::unsetenv("LC_ALL");
    ::unsetenv("LANG");
}

TEST(ChildProcess, StatusOfAFailedShellIs251ForDirectUsers)
{
    std::ostringstream out;
    auto child = ChildProcess::create("exit 251", nullptr, &out, nullptr);
    int status = child->wait(false);
    EXPECT_EQ(WEXITSTATUS(status), 251);
    EXPECT_FALSE(child->execFailed());
}

TEST(ReadCommandOutput, LinesAndFailures)
{
    EXPECT_EQ(readCommandOutput("printf 'a\\n  b  \\n'", ""), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(readCommandOutput("echo", "'one  two'"), std::vector<std::string>{"one  two"});
    EXPECT_EQ(readCommandOutput("true", ""), std::vector<std::string>{});
    EXPECT_EQ(readCommandOutputNonEmpty("printf 'x\\ny\\n'", ""), "x");
    std::string longLine(5000, 'z');
    EXPECT_EQ(readCommandOutput("printf '" + longLine + "'", ""),
              (std::vector<std::string>{longLine.substr(0, 4095), longLine.substr(4095)}));

    Outcome failed = outcomeOf([] { return static_cast<int>(readCommandOutput("echo x; exit 1", "").size()); });
    EXPECT_EQ(failed.text, "Error in execution of 'echo'\n");
    EXPECT_EQ(std::vector<int>(failed.attributes, failed.attributes + 4), (std::vector<int>{4, 2, 2, 2}));

    Outcome empty = outcomeOf([] { return static_cast<int>(readCommandOutputNonEmpty("true", "").size()); });
    EXPECT_EQ(empty.text, "No data received from the true utility. Full command was: true\n");
    Outcome emptyWithArguments =
        outcomeOf([] { return static_cast<int>(readCommandOutputNonEmpty("cat", "/dev/null").size()); });
    EXPECT_EQ(emptyWithArguments.text, "No data received from the cat utility. Full command was: cat\n");
}

TEST(ReadCommandOutput, SignalWhileWaitingForOutputLosesNothing)
{
    struct sigaction sa = {}, old;
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR1, &sa, &old);
    const pthread_t reader = ::pthread_self();
    std::thread interrupter([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ::pthread_kill(reader, SIGUSR1);
    });
    std::vector<std::string> lines = readCommandOutput("echo early; sleep 0.4; echo late", "");
    interrupter.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"early", "late"}));
}

TEST(RunDetached, FeedsInputAndDoesNotWait)
{
    testsupport::TempDir dir;
    const std::string hello = "hello";
    // The command waits up to 20 s for a go file that the test creates only
    // after runDetached has returned: a runDetached that waited for its
    // command would take the full 20 s.
    const std::string waitForGo = "end=$((SECONDS + " + std::to_string(static_cast<int>(testsupport::scaled(20))) +
                                  ")); while [ ! -e " + (dir / "go") +
                                  " ] && [ $SECONDS -lt $end ]; do sleep 0.05; done; ";
    auto started = std::chrono::steady_clock::now();
    runDetached(waitForGo + "cat > " + (dir / "out") + "; echo $? > " + (dir / "rc"), &hello);
    // Output goes nowhere, but writing it succeeds.
    runDetached(waitForGo + "echo hi; echo $? > " + (dir / "echo-rc"));
    EXPECT_TRUE(testsupport::tookAtMost(10, started, "the two detached starts"));
    testsupport::writeFile(dir / "go", "");
    // The shell makes the file before it writes the status into it.
    auto waitForFile = [](const std::string& path) {
        EXPECT_TRUE(testsupport::waitUntil(path + " to be written", 30,
                                           [&path] { return !testsupport::readFile(path).empty(); }));
        return testsupport::readFile(path);
    };
    EXPECT_EQ(waitForFile(dir / "rc"), "0\n");
    EXPECT_EQ(testsupport::readFile(dir / "out"), "hello");
    EXPECT_EQ(waitForFile(dir / "echo-rc"), "0\n");
}

TEST(RunDetached, ReaderThatLeavesEarlyDoesNotKillTheCaller)
{
    const std::string big(1 << 20, 'x');
    runDetached("exec 0<&-", &big);
    runDetached("head -c 10 > /dev/null", &big);
    SUCCEED();
}

TEST(DetachFromCgroups, WritesTheFourTaskFilesInOrder)
{
    testsupport::TempDir root;
    const char* dirs[] = {"systemd/user/root", "systemd/system.slice", "cpu", "cpuacct"};
    ASSERT_EQ(testsupport::sh("mkdir -p " + root / "systemd/system.slice" + " " + root / "cpu" + " " +
                              root / "cpuacct")
                  .exitCode,
              0);
    for (const char* d : dirs) {
        if (std::string(d) != "systemd/user/root") {
            testsupport::writeFile(root / d + "/tasks", "1234\n");
        }
    }
    {
        LogCapture log(3, LogCapture::withRawOutput);
        detachFromCgroups(root.path());
        EXPECT_NE(log.text().find("DEBUG: detaching from current cgroups (systemd, cpu, cpuacct)\n"),
                  std::string::npos);
        // A hierarchy that is missing is reported, and the others are still written.
        EXPECT_NE(log.text().find("Warning: Failed to attach to cgroup " + root / "systemd/user/root/tasks" +
                                  ", installer might be unexpectedly killed later by the system\n"),
                  std::string::npos)
            << log.text();
    }
    for (const char* d : {"systemd/system.slice", "cpu", "cpuacct"}) {
        EXPECT_EQ(testsupport::readFile(root / d + "/tasks"), "0\n") << d;
    }

    // Without a systemd hierarchy nothing is touched and nothing is said.
    testsupport::TempDir bare;
    ASSERT_EQ(testsupport::sh("mkdir -p " + bare / "cpu").exitCode, 0);
    testsupport::writeFile(bare / "cpu/tasks", "1234\n");
    LogCapture log(3, LogCapture::withRawOutput);
    detachFromCgroups(bare.path());
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(testsupport::readFile(bare / "cpu/tasks"), "1234\n");
}

TEST(CommandNameForMessage, FirstWordThatNamesTheProgram)
{
    const std::pair<const char*, const char*> cases[] = {
        {"env LC_ALL=C rpm -qa", "rpm"},
        {"PATH=/x /usr/bin/yum install", "/usr/bin/yum"},
        {"sh -c ls", "-c"},
        {"env A=1", "env A=1"},
        {"  echo   x", "echo"},
        {"   ", "   "},
        {"", ""},
        {"true", "true"},
        {"echo\tx y", "echo\tx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(commandNameForMessage(c.first), c.second) << "'" << c.first << "'";
    }
}
