#ifndef TESTS_SUPPORT_ERRORREPORTSPOOL_H
#define TESTS_SUPPORT_ERRORREPORTSPOOL_H

#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

/// The error reports that the installer's sender kept in its spool inside
/// the sandbox: each one's "Arguments: ..." line and the report body.
struct SpooledReport {
    std::string arguments;
    std::string body;
};

inline const char* errorReportSpool()
{
    return "/var/nordavine/error-reports";
}

/// The finished reports in the spool, ordered by body.
inline std::vector<SpooledReport> spooledReports()
{
    std::vector<SpooledReport> reports;
    // Read directly: the spool is looked at many times a second while a test waits.
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(errorReportSpool(), missing)) {
        if (entry.path().extension() != ".txt") {
            continue;
        }
        const std::string text = readFile(entry.path().string());
        const std::string::size_type end = text.find("\n\n");
        if (end == std::string::npos) {
            reports.push_back({text, std::string()});
        } else {
            reports.push_back({text.substr(0, end), text.substr(end + 2)});
        }
    }
    std::sort(reports.begin(), reports.end(),
              [](const SpooledReport& a, const SpooledReport& b) { return a.body < b.body; });
    return reports;
}

/// The spool once it holds count finished reports, or after seconds
/// (stretched by the time scale, told on standard error when they run out);
/// the sender runs detached, so its reports come some time after the send.
inline std::vector<SpooledReport> waitForReports(std::size_t count, double seconds = 30)
{
    std::vector<SpooledReport> reports;
    const testing::AssertionResult arrived =
        waitUntil(std::to_string(count) + " error reports in the spool", seconds, [&] {
            reports = spooledReports();
            return reports.size() >= count;
        }, std::chrono::milliseconds(50));
    if (!arrived) {
        std::fprintf(stderr, "[ LIMIT    ] %s\n", arrived.message());
    }
    return reports;
}

}  // namespace testsupport

#endif
