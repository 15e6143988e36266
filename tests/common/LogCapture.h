#ifndef TESTS_COMMON_LOGCAPTURE_H
#define TESTS_COMMON_LOGCAPTURE_H

#include "common/Log.h"

#include <sstream>
#include <string>
#include <vector>

/// Sends the log's console output up to the given level into a string for the
/// lifetime of the object, then restores the console and its level.
class LogCapture {
public:
    explicit LogCapture(int level) : savedConsole(Log::console), savedLevel(Log::consoleLevel)
    {
        Log::console = &captured;
        Log::consoleLevel = level;
    }
    ~LogCapture()
    {
        Log::console = savedConsole;
        Log::consoleLevel = savedLevel;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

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
