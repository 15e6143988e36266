#ifndef DRIVER_SYSTEMEXIT_H
#define DRIVER_SYSTEMEXIT_H

namespace driver {

/// Ends a run: thrown by exitWithError/exitWithSuccess, caught by main,
/// whose return value is the code. Every catch clause of the run lets it pass.
struct SystemExit {
    explicit SystemExit(int c, bool failure = false) : code(c), failure(failure) {}
    int code;
    /// Set by exitWithError: the run ends as a failure, also when the code is 0
    /// (XML output).
    bool failure;
};

/// Exit codes of the process.
enum ExitCode { exitOk = 0, exitFailure = 1 };

}  // namespace driver

#endif
