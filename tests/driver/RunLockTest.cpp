// The single-instance lock and the progress record as a run of the installer
// uses them. Every test runs in its own sandbox: the lock file and the shared
// memory are private to it.
#include "common/Lock.h"
#include "common/ProgressSegment.h"
#include "common/SystemPaths.h"
#include "support/LockHolder.h"
#include "support/StatusClient.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"
#include "support/TmuxPane.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using testsupport::runMorvane;

namespace {

/// The command line of a process, its words joined by blanks.
std::string commandLineOf(pid_t pid)
{
    std::string text = testsupport::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    for (char& c : text) {
        c = c == '\0' ? ' ' : c;
    }
    return text;
}

/// The process listening on the status server's port; 0 for none. (The
/// lock file this process may have open is gone with the box's last reset.)
int statusServerPid()
{
    const std::string sockets = testsupport::sh("ss -Hltnp 'sport = :10108'").out;
    const std::size_t at = sockets.find("pid=");
    return at == std::string::npos ? 0 : std::atoi(sockets.c_str() + at + 4);
}

/// A catalog source that never answers: the kernel accepts a connection,
/// nobody reads it. A run that asks it hangs there.
class SilentSource {
public:
    SilentSource()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error(std::string("silent source: ") + std::strerror(errno));
        }
        url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/products.inf3";
    }
    ~SilentSource() { ::close(fd); }
    SilentSource(const SilentSource&) = delete;
    SilentSource& operator=(const SilentSource&) = delete;

    /// Whether a connection waits, unread.
    bool asked() const
    {
        pollfd connection{fd, POLLIN, 0};
        return ::poll(&connection, 1, 0) == 1;
    }

    std::string url;

private:
    int fd = -1;
};

}  // namespace

TEST(RunLock, AnotherRunHoldingTheLock)
{
    // Another installer holding slot 0, as a process of its own: a fork of
    // this test, so its command line is this test's.
    testsupport::LockHolder other(0);
    // Which run holds the lock, for the administrator to look at.
    const std::string holder =
        "\nThe lock is held by process " + std::to_string(other.pid) + ": " + commandLineOf(::getpid()) + "\n";
    const std::string busyText = "\nBUSY: Update operation was locked by another update process." + holder;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;  // exact output, or the text it must contain when partial
        bool partial;
    } cases[] = {
        // Query modes answer and exit 0.
        // The status query adds the progress record after its report: here only a line break.
        {{"--query-status"}, 0, busyText + "\n", false},
        {{"--query-status", "--enable-xml-output"}, 0, "status=\"query_busy\"", true},
        {{"--version"}, 0, "Quarn Installer 3.20.18 (built on 2017-08-16 16:28)\n", false},
        {{"--service-mode"}, 0, "\nBUSY: Another instance of Quarn Installer is already running." + holder + "\n",
         false},
        // A working run stops at the probe.
        {{}, 1, busyText, false},
        {{"--enable-xml-output"}, 0, "status=\"busy\" error_message=\"Update operation was locked by another update "
                                     "process.&#x0A;The lock is held by process " + std::to_string(other.pid) + ": ",
         true},
        {{"--show-components"}, 1, busyText, false},
        {{"--show-releases"}, 1, "\nERROR: Installer is busy." + holder, false},
        {{"--show-releases", "--enable-xml-output"}, 0, "error_message=\"Installer is busy.&#x0A;The lock is held by ",
         true},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) {
            line += " " + a;
        }
        SCOPED_TRACE("morvane" + line);
        testsupport::RunResult r = runMorvane(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        if (c.partial) {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
    }
    // The holder is named in the words of the run's locale, as the rest of the report.
    testsupport::TempDir localeDir;
    const std::vector<std::string> german = testsupport::localeEnvironment(localeDir, "de_DE", "de_DE.UTF-8");
    ASSERT_FALSE(german.empty());
    testsupport::RunResult inGerman = runMorvane({"--query-status"}, german);
    EXPECT_NE(inGerman.out.find("\nDie Sperre wird von Prozess " + std::to_string(other.pid) + " gehalten: " +
                                commandLineOf(::getpid()) + "\n"),
              std::string::npos)
        << inGerman.out;

    // The holder's secrets stay hidden, as in the log of its own run.
    other.kill();
    const std::string held = "/tmp/lock-held";
    testsupport::RunResult python = testsupport::sh(
        testsupport::python3() + " -c 'import fcntl, os, time\n"
        "fd = os.open(\"/tmp/hvd-installer.lock\", os.O_WRONLY | os.O_CREAT, 0o600)\n"
        "fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)\n"
        "open(\"" + held + ".new\", \"w\").write(str(os.getpid()))\n"
        "os.rename(\"" + held + ".new\", \"" + held + "\")\n"
        "time.sleep(600)' --proxy-password s3cret \"$(printf 'x\\033[2Jy\\tz\\177\\302\\233w')\" >/dev/null 2>&1 &");
    ASSERT_TRUE(testsupport::waitForFile(held, 30)) << python.err;
    const pid_t pythonPid = std::stoi(testsupport::readFile(held));
    testsupport::RunResult r = runMorvane({"--query-status"});
    ::kill(pythonPid, SIGKILL);
    EXPECT_NE(r.out.find("\nThe lock is held by process " + std::to_string(pythonPid) + ": "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" --proxy-password *** x?[2Jy?z??w\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
    // Its control characters show as "?", as ps shows them: none reaches the terminal.
    EXPECT_EQ(r.out.find_first_of("\033\t\177"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\302\233"), std::string::npos) << r.out;
}

// The report that the installer is busy is laid out to the terminal like
// the wizard's pages: the holder's command line breaks between its words,
// never inside its addresses.
TEST(RunLock, TheBusyReportFitsTheTerminal)
{
    const std::string held = "/tmp/lock-held";
    testsupport::writeFile("/tmp/hold-lock.py",
                           "import fcntl, os, time\n"
                           "fd = os.open(\"/tmp/hvd-installer.lock\", os.O_WRONLY | os.O_CREAT, 0o600)\n"
                           "fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)\n"
                           "open(\"" + held + ".new\", \"w\").write(str(os.getpid()))\n"
                           "os.rename(\"" + held + ".new\", \"" + held + "\")\n"
                           "time.sleep(600)\n");
    const std::string address = "http://updates.nordavine.example/mirrors/europe/quarn/";
    testsupport::RunResult python =
        testsupport::sh(testsupport::python3() + " /tmp/hold-lock.py --source " + address +
                        " --target /var/tmp/quarn-downloads >/dev/null 2>&1 &");
    ASSERT_TRUE(testsupport::waitForFile(held, 30)) << python.err;
    const pid_t holder = std::stoi(testsupport::readFile(held));

    const std::size_t width = 60;
    testsupport::TmuxPane pane({MORVANE_BINARY}, {"LANG=C", "LC_ALL=C"}, static_cast<int>(width), 20);
    const bool shown = pane.waitFor("quarn-downloads");
    ::kill(holder, SIGKILL);
    ASSERT_TRUE(shown) << pane.history();
    const std::string history = pane.history();
    EXPECT_NE(history.find("\nBUSY: "), std::string::npos) << history;
    std::istringstream rows(history);
    bool whole = false;
    for (std::string row; std::getline(rows, row);) {
        EXPECT_LE(row.size(), width) << history;
        whole = whole || row.substr(0, row.find_last_not_of(' ') + 1) == address;
    }
    EXPECT_TRUE(whole) << history;
}

TEST(RunLock, FreeLockAndItsFile)
{
    testsupport::RunResult r = runMorvane({"--query-status", "--enable-xml-output"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("status=\"query_ok\" error_message=\"Quarn Installer is not running.\""), std::string::npos)
        << r.out;
    struct stat st;
    ASSERT_EQ(::stat(paths::lockFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A lock file root left readable for others is narrowed, its contents untouched.
    ::chmod(paths::lockFile, 0644);
    testsupport::writeFile(paths::lockFile, "old");
    EXPECT_EQ(runMorvane({"--query-status"}).exitCode, 0);
    ASSERT_EQ(::stat(paths::lockFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(testsupport::readFile(paths::lockFile), "old");
}

TEST(RunLock, RefusesALockFileThatOthersPlanted)
{
    ASSERT_EQ(::symlink("/tmp/planted-target", paths::lockFile), 0);
    testsupport::RunResult r = runMorvane({"--query-status"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find(std::string("Failed to lock the file /tmp/hvd-installer.lock due to system error: ") +
                         std::strerror(ELOOP)),
              std::string::npos)
        << r.out;
    EXPECT_NE(::access("/tmp/planted-target", F_OK), 0);

    ::unlink(paths::lockFile);
    testsupport::writeFile(paths::lockFile, "");
    ASSERT_EQ(::chown(paths::lockFile, 65534, 65534), 0);
    r = runMorvane({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Failed to lock the file /tmp/hvd-installer.lock due to system error: not a regular file "
                         "owned by root"),
              std::string::npos)
        << r.out;
}

TEST(RunLock, AnUnusableLockFileEndsTheRunWithoutAdviceAboutPackages)
{
    // A directory where the lock file belongs: the run cannot tell whether
    // another one works, and has touched no package.
    ASSERT_EQ(::mkdir(paths::lockFile, 0700), 0);
    const std::string catalog = std::string(MORVANE_SOURCE_DIR) + "/examples/catalog";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"list", "--source", catalog}, 1},
        {{"list", "--source", catalog, "--xml"}, 0},
        {{"install", "quarn", "12.6.0", "--source", catalog, "--no-daemon"}, 1},
        {{"--query-status"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testsupport::describeCommand(c.args));
        const testsupport::RunResult r = runMorvane(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE(r.out.find("Failed to lock the file /tmp/hvd-installer.lock"), std::string::npos) << r.out;
        // Neither on the console nor in the XML status's error_message.
        for (const char* advice : {"packages were installed", "install the packages again", "install packages again",
                                   "inoperable", "technical support"}) {
            EXPECT_EQ(r.out.find(advice), std::string::npos) << r.out;
        }
    }
}

TEST(RunLock, WorkingRunPublishesItsEndAndReleasesTheLock)
{
    // A local catalog keeps the run off the network.
    testsupport::RunResult r =
        runMorvane({"--show-components", "--source", std::string(MORVANE_SOURCE_DIR) + "/examples/catalog"});
    (void)r;
    // The record outlives the run, for the status server.
    std::istringstream ipcs(testsupport::sh("ipcs -m | grep '^0x0004e7b0 '").out);
    std::string key, id, owner, perms, bytes;
    ipcs >> key >> id >> owner >> perms >> bytes;
    EXPECT_EQ(key, "0x0004e7b0");
    EXPECT_EQ(perms, "600");
    EXPECT_EQ(bytes, "20564");
    {
        ProgressSegment segment;
        EXPECT_TRUE(segment.shared());
        EXPECT_TRUE(segment.record().finished);
    }
    EXPECT_EQ(Lock::test(0), 0);
}

TEST(RunLock, TheStatusTellsOnlyOfTheRunItDescribes)
{
    const std::string catalog = std::string(MORVANE_SOURCE_DIR) + "/examples/catalog";
    // A run that ends (here without a product to show), marking its end;
    // its status server serves for minutes more.
    testsupport::run({MORVANE_BINARY, "--show-components", "--source", catalog});
    int statusServer = 0;
    ASSERT_TRUE(testsupport::waitUntil("the first run's status server", 10, [&] {
        statusServer = statusServerPid();
        return statusServer != 0;
    }));

    // The next run hangs on a source that never answers.
    SilentSource silent;
    testsupport::Background hanging({MORVANE_BINARY, "--show-components", "--source", silent.url});
    ASSERT_TRUE(testsupport::waitUntil("the second run to ask its source", 60, [&] { return silent.asked(); }))
        << hanging.out() << hanging.err();

    // Busy: nothing of the first run's end, whose server keeps serving.
    testsupport::RunResult busy = runMorvane({"--query-status"});
    EXPECT_EQ(busy.out.rfind("\nBUSY: ", 0), 0u) << busy.out;
    EXPECT_EQ(busy.out.find("Morvane f"), std::string::npos) << busy.out;
    EXPECT_EQ(statusServerPid(), statusServer);

    // Killed, the run never marked its end: the status says so, not just
    // that nothing runs now. Like a finished run's, that record is told
    // once: the server that served it stops.
    ::kill(hanging.pid(), SIGKILL);
    hanging.wait(30);
    testsupport::RunResult after = runMorvane({"--query-status"});
    EXPECT_EQ(after.exitCode, 0);
    EXPECT_EQ(after.out.rfind("\nQuarn Installer is not running.\n\nMorvane failed: the last run ended without "
                              "finishing.\n\n",
                              0),
              0u)
        << after.out;
    EXPECT_TRUE(testsupport::waitUntil("the killed run's status server to stop",
                                       testsupport::nominalBelow(10, testsupport::statusServerLifeSeconds),
                                       [] { return statusServerPid() == 0; }));
}

TEST(RunLock, AFailedRunsVerdictStaysUntilANewRunBegins)
{
    const std::string catalog = std::string(MORVANE_SOURCE_DIR) + "/examples/catalog";
    struct Ending {
        const char* how;
        bool overTcpFirst;
        const char* verdict;
    };
    // A run killed before it could mark its end, and one that failed and
    // marked it: both are told as failed to every query until a new run.
    // (Asked over TCP, the server closes first and keeps the port for a
    // minute: that row comes last.)
    const char* const killedVerdict =
        "\nQuarn Installer is not running.\n\nMorvane failed: the last run ended without finishing.\n\n";
    const Ending endings[] = {
        {"killed", false, killedVerdict},
        {"failed", false, "\nQuarn Installer is not running.\n\nMorvane failed: No product version was selected.\n\n"},
        {"killed", true, killedVerdict},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(std::string(ending.how) +
                     (ending.overTcpFirst ? ", asked over TCP first" : ", asked by the status query first"));
        if (std::string(ending.how) == "killed") {
            // Killed while its status server serves.
            SilentSource silent;
            testsupport::Background killed({MORVANE_BINARY, "--show-components", "--source", silent.url});
            ASSERT_TRUE(testsupport::waitUntil("the run to ask its source", 60, [&] { return silent.asked(); }));
            ASSERT_TRUE(testsupport::waitUntil("its status server", 10, [] { return statusServerPid() != 0; }));
            ::kill(killed.pid(), SIGKILL);
            killed.wait(30);
        } else {
            // Its status server serves on.
            ASSERT_EQ(testsupport::run({MORVANE_BINARY, "--show-components", "--source", catalog}).exitCode, 1);
            ASSERT_TRUE(testsupport::waitUntil("its status server", 10, [] { return statusServerPid() != 0; }));
        }

        if (ending.overTcpFirst) {
            const std::string answer = testsupport::ask("<status/>");
            EXPECT_EQ(answer.rfind("<progress finished=\"true\" failed=\"true\"><error>", 0), 0u) << answer;
        }
        // Told once, the server stops; the record keeps the verdict for
        // every query after it.
        for (int query = 1; query <= 2; ++query) {
            SCOPED_TRACE(query);
            const testsupport::RunResult status = runMorvane({"--query-status"});
            EXPECT_EQ(status.out.rfind(ending.verdict, 0), 0u) << status.out;
            ASSERT_TRUE(testsupport::waitUntil("the status server to stop",
                                               testsupport::nominalBelow(10, testsupport::statusServerLifeSeconds),
                                               [] { return statusServerPid() == 0; }));
        }
        // A new run's record replaces it: one that lists the releases ends well.
        ASSERT_EQ(runMorvane({"--show-releases", "--source", catalog}).exitCode, 0);
        const testsupport::RunResult status = runMorvane({"--query-status"});
        EXPECT_EQ(status.out.find("Morvane failed"), std::string::npos) << status.out;
        EXPECT_NE(status.out.find("Morvane finished."), std::string::npos) << status.out;
        ASSERT_TRUE(testsupport::waitUntil("the status server to stop",
                                           testsupport::nominalBelow(10, testsupport::statusServerLifeSeconds),
                                           [] { return statusServerPid() == 0; }));
    }
}
