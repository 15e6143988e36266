#ifndef TESTS_SUPPORT_TESTSUPPORT_H
#define TESTS_SUPPORT_TESTSUPPORT_H

#include <functional>
#include <string>
#include <vector>

class error;

namespace testsupport {

/// What a finished command left behind.
struct RunResult {
    int exitCode = -1;  ///< exit status, or 128 + signal
    std::string out;
    std::string err;
    long maxRssKb = 0;  ///< the command's peak resident memory
};

/// Runs argv (no shell) with extra "NAME=value" environment entries and the
/// given standard input; waits for it and collects both output streams.
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
              const std::string& input = std::string());

/// Runs the built installer with the given arguments.
RunResult runMorvane(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                     const std::string& input = std::string());

/// Runs a shell command line through /bin/sh -c.
RunResult sh(const std::string& command);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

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

/// True inside the test sandbox (private namespaces, overlays on system directories).
bool insideSandbox();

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
