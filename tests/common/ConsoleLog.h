#ifndef TESTS_COMMON_CONSOLELOG_H
#define TESTS_COMMON_CONSOLELOG_H

#include "common/Log.h"
#include "messages/Messages.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace runnertest {

/// Every log line up to the debug level, as the console would show it, for
/// the lifetime of the object; the log's console and levels are restored
/// afterwards. Safe against lines written by other threads.
class ConsoleLog {
public:
    ConsoleLog() : savedConsole(Log::console), savedConsoleLevel(Log::consoleLevel), savedFileLevel(Log::fileLevel)
    {
        std::lock_guard<std::recursive_mutex> guard(Log::mutex);
        Log::console = &captured;
        Log::consoleLevel = 3;
        Log::fileLevel = 3;
    }
    ~ConsoleLog()
    {
        std::lock_guard<std::recursive_mutex> guard(Log::mutex);
        Log::console = savedConsole;
        Log::consoleLevel = savedConsoleLevel;
        Log::fileLevel = savedFileLevel;
    }
    ConsoleLog(const ConsoleLog&) = delete;
    ConsoleLog& operator=(const ConsoleLog&) = delete;

    std::string text() const
    {
        std::lock_guard<std::recursive_mutex> guard(Log::mutex);
        return captured.str();
    }

private:
    std::ostringstream captured;
    std::ostream* savedConsole;
    int savedConsoleLevel;
    int savedFileLevel;
};

/// Skips a test whose expected texts are the English catalog texts of keys
/// that the catalog does not hold yet.
#define RUNNERTEST_REQUIRE_CATALOG(...)                                                                    \
    do {                                                                                                   \
        for (const char* key_ : {__VA_ARGS__}) {                                                           \
            const std::string& text_ = Messages::getMessage(key_);                                         \
            if (text_.find("_(non_localized)") != std::string::npos) {                                     \
                GTEST_SKIP() << "the message catalog has no English text for " << key_ << " yet";          \
            }                                                                                              \
        }                                                                                                  \
    } while (0)

}  // namespace runnertest

#endif
