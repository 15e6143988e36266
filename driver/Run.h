#ifndef DRIVER_RUN_H
#define DRIVER_RUN_H

#include "driver/Options.h"

#include <ctime>
#include <string>

namespace driver {

/// The whole run: start-up, query modes, lock, run mode and the end. Never
/// returns normally: it ends by throwing SystemExit, by exit(0) in the
/// background parent or on the web wizard's time-out, or by replacing the
/// process with another build.
[[noreturn]] void run(int argc, char** argv);

/// Mails the result and ends the run with 0.
[[noreturn]] void exitWithSuccess();
/// Mails the result and ends the run with 1, or 0 with XML output.
[[noreturn]] void exitWithError();

/// The one end of a failed run: the log line (none when empty), the status
/// report with the text and the class (none when empty), the mail and the
/// exit code. The progress record is marked by the working run itself while
/// it holds its lock.
[[noreturn]] void endWithFailure(const std::string& logLine, const std::string& text,
                                 const std::string& errorClass = std::string());

/// After an interactive uninstallation, waits for Enter before the exit.
void waitForEnterBeforeExit();
/// Puts the SELinux mode into the log, when the tool to ask exists.
void logSelinuxMode();
/// Chooses, prepares and opens the log file; moves an old log left in /tmp
/// into the log directory.
void setupLogFile(std::time_t startTime);
/// Applies the proxy settings to all downloads and, unless the caller's
/// environment already named a proxy, to the environment of child processes.
void exportProxyEnvironment(const decltype(Options::proxy)& proxy);
/// SIGINT, SIGHUP and SIGTERM: only records the interrupt request.
void on_signal(int signal);

}  // namespace driver

#endif
