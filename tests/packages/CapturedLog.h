#ifndef TESTS_PACKAGES_CAPTUREDLOG_H
#define TESTS_PACKAGES_CAPTUREDLOG_H

#include "common/Log.h"

#include <sstream>
#include <string>
#include <vector>

/// Sends the log's console lines up to a level into a string while it lives,
/// then restores the console and its level.
class CapturedLog {
public:
    explicit CapturedLog(int level) : savedConsole(Log::console), savedLevel(Log::consoleLevel)
    {
        Log::console = &captured;
        Log::consoleLevel = level;
    }
    ~CapturedLog()
    {
        Log::console = savedConsole;
        Log::consoleLevel = savedLevel;
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::string text() const { return captured.str(); }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream in(captured.str());
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

private:
    std::ostringstream captured;
    std::ostream* savedConsole;
    int savedLevel;
};

#endif
