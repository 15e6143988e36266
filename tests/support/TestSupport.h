#ifndef TESTS_SUPPORT_TESTSUPPORT_H
#define TESTS_SUPPORT_TESTSUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

class error;

namespace testsupport {

/// The installer's own log, where tests read what a run wrote.
constexpr const char* installerLog = "/var/log/quarn/install/morvane3.log";

/// What a finished command left behind.
struct RunResult {
    int exitCode = -1;  ///< exit status, or 128 + signal
    std::string out;
    std::string err;
    long maxRssKb = 0;  ///< the command's own peak resident memory (runMorvaneMeasured only)
};

/// Runs argv (no shell) with extra "NAME=value" environment entries and the
/// given standard input; waits for it and collects both output streams.
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
              const std::string& input = std::string());

/// A program started without waiting for it, stopped (SIGTERM, then SIGKILL
/// after a while) when the object goes; its output streams go to files.
class Background {
public:
    /// argv as for run; env entries are "NAME=value" (or "NAME" to remove a variable).
    explicit Background(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    int pid() const { return child; }
    /// Waits up to seconds (stretched by the time scale) for the program to
    /// end; its exit code (128 + signal when a signal ended it), or -1 while
    /// it still runs, after telling on standard error how long it waited.
    /// wait(0) only looks.
    int wait(double seconds);
    /// SIGTERM, then waits as wait does, then SIGKILL.
    int stop(double seconds = 20);
    std::string out() const;
    std::string err() const;

private:
    int child = -1;
    int status = -1;
    std::string what;  ///< the command, as a wait for it tells
    std::string outPath, errPath;
    std::string dir;
};

/// Waits up to seconds (stretched by the time scale) for path to exist,
/// woken by the directories' changes; a failure when it does not by then,
/// saying how long it waited. waitForFile(path, 0) only looks.
testing::AssertionResult waitForFile(const std::string& path, double seconds);

/// Waits up to seconds (stretched by the time scale) for the process pid,
/// which need not be a child of this one, to end; a failure when it still
/// runs by then, saying how long it waited for what.
testing::AssertionResult waitForEnd(int pid, double seconds, const std::string& what);

/// argv as one short line for messages: the program's base name and the
/// arguments, each long one shortened.
std::string describeCommand(const std::vector<std::string>& argv);

/// Runs the built installer with the given arguments.
RunResult runMorvane(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                     const std::string& input = std::string());
/// The installer with args started in the background as a terminal starts
/// it: leading a process group of its own (setsid), so that a stop signal
/// can go to it alone or to its whole group, as a terminal's Ctrl-C does.
std::unique_ptr<Background> startMorvane(const std::vector<std::string>& args);
/// What the installer says on its console once a stop signal came while
/// dpkg runs a package step: it waits for that step (the wait follows).
extern const char* const packageStopNotice;

/// runMorvane with maxRssKb, the installer's own peak resident memory,
/// measured by GNU time from a small process of its own: a program started
/// straight from the test process counts the test's memory in its peak.
RunResult runMorvaneMeasured(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

/// Runs a shell command line through /bin/sh -c.
RunResult sh(const std::string& command);

/// The Python interpreter of the tests' helpers: Debian's, which
/// scripts/setup installs. A python3 found first on PATH may be a version
/// manager's shim, which starts a dozen shells before the interpreter.
std::string python3();

std::string readFile(const std::string& path);
/// What operator<< writes of value.
template <class T>
std::string printed(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

/// How often part occurs in text, without overlaps.
std::size_t howOften(const std::string& text, const std::string& part);

/// Whether something is at path (a link counts as what it points to).
bool exists(const std::string& path);
/// The permission bits of path (symbolic links followed), or -1 when it cannot be examined.
int fileMode(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

/// The ids of the processes running now (the numeric entries of /proc).
std::vector<int> processIds();
/// The content of /proc/PID/NAME ("stat", "cmdline"); empty when it cannot be
/// read, as when the process ended meanwhile (its files then fail with ESRCH).
std::string readProcessFile(int pid, const std::string& name);

/// The processor time (user and system, in seconds) the process has used so
/// far; -1 when it cannot be read.
double cpuSeconds(int pid);
/// The process's resident memory in KiB (VmRSS); -1 when it cannot be read.
long residentKib(int pid);
/// How many descriptors the process has open now.
std::size_t openDescriptorCount(int pid);

/// A process seen in /proc: its id, its command name (the "comm" field of
/// its stat file) and its start time, which tell it apart from a later
/// process given the same id.
struct ProcessInfo {
    int pid = 0;
    std::string name;
    std::string startTime;
};
/// The processes that descend from pid now, whatever their group or
/// session; zombies are left out.
std::vector<ProcessInfo> descendantsOf(int pid);
/// Whether that very process still runs (a zombie has ended).
bool stillRuns(const ProcessInfo& process);

/// What /proc/PID/stat tells of a process; pid 0 when it cannot be read (it ended).
struct ProcessStat {
    int pid = 0;
    std::string name;  ///< the "comm" field
    char state = '?';
    int parent = 0;
    long cpuTicks = 0;  ///< user and system time, in clock ticks
    std::string startTime;
};
ProcessStat processStat(int pid);
/// The processes of this sandbox but this one: those sharing its mount namespace.
std::vector<int> sandboxProcesses();

/// A fresh directory under /tmp, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return dir; }
    std::string operator/(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

/// Sends what the process writes to standard error (file descriptor 2) into
/// a file while it lives; text() reads what arrived so far.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string text() const;

private:
    TempDir dir;
    int saved;
};

/// The directory (for LOCPATH) that holds the locale name, built once per
/// build tree from the system's locale source (localedef -i source); empty
/// when it cannot be built (localedef or the Debian package locales missing).
std::string builtLocale(const std::string& source, const std::string& name);

/// The environment entries (for run and runMorvane) that run a program in
/// the locale name (builtLocale): LOCPATH, LANG and every LC_* variable
/// unset, since a further one would give a composite locale name; dir holds
/// the leak checker's suppressions. Empty when the locale cannot be built.
std::vector<std::string> localeEnvironment(const TempDir& dir, const std::string& source, const std::string& name);

/// Validates an XML document with xmllint; the empty text on success, else xmllint's complaint.
std::string xmllintProblems(const std::string& document);

/// True inside the test sandbox (private namespaces, overlays on system directories).
bool insideSandbox();

/// For a test of what the program keeps once per process (the error
/// report, the detected system): when this process runs other tests too, as
/// a test binary run whole does, the test runs again in a new process of the
/// same binary, whose output and outcome become this test's, and the answer
/// is true; the caller then returns at once:
///     if (testsupport::rerunInNewProcess()) { return; }
/// In a process of its own, as ctest runs it, false: the test goes on.
bool rerunInNewProcess();

/// What action raises, in one comparable text: the `error`'s class, repeat,
/// system state and support digits, a space and its text; "no error" when it
/// raises none.
std::string errorOf(const std::function<void()>& action);
/// The `error` that action raises; a test failure and an empty error when it
/// raises none.
error caughtError(const std::function<void()>& action);
/// Checks the four attributes of e.
void expectAttributes(const error& e, int eClass, int repeat, int sysState, int support);

}  // namespace testsupport

#endif
