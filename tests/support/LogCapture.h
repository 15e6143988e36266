#ifndef TESTS_SUPPORT_LOGCAPTURE_H
#define TESTS_SUPPORT_LOGCAPTURE_H

#include "common/Log.h"
#include "messages/Messages.h"

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

/// Sends the log's console output up to a level into a string while it lives,
/// then restores the console and its levels. Safe against lines written by
/// other threads.
class LogCapture {
public:
    /// Whether a child process's output, which the log writes raw, is captured
    /// too. The log lets raw output through only within the file level, so
    /// capturing it raises that level to the captured one for the lifetime.
    enum RawOutput { withoutRawOutput, withRawOutput };

    explicit LogCapture(int level = 3, RawOutput raw = withoutRawOutput)
        : savedConsole(Log::console), savedConsoleLevel(Log::consoleLevel), savedFileLevel(Log::fileLevel)
    {
        // The message catalog announces its locale once, on first use; that
        // belongs to no test's capture.
        Messages::getLocale();
        std::lock_guard<std::recursive_mutex> guard(Log::mutex);
        Log::console = &captured;
        Log::consoleLevel = level;
        if (raw == withRawOutput) {
            Log::fileLevel = level;
        }
    }
    ~LogCapture()
    {
        std::lock_guard<std::recursive_mutex> guard(Log::mutex);
        Log::console = savedConsole;
        Log::consoleLevel = savedConsoleLevel;
        Log::fileLevel = savedFileLevel;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const
    {
        std::lock_guard<std::recursive_mutex> guard(Log::mutex);
        return captured.str();
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream in(text());
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

private:
    std::ostringstream captured;
    std::ostream* savedConsole;
    int savedConsoleLevel;
    int savedFileLevel;
};

}  // namespace testsupport

#endif
