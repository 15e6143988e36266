#ifndef TESTS_SUPPORT_ERRORREPORTSPOOL_H
#define TESTS_SUPPORT_ERRORREPORTSPOOL_H

#include "support/TestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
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
    std::istringstream names(sh(std::string("ls ") + errorReportSpool() + "/*.txt 2>/dev/null").out);
    for (std::string name; std::getline(names, name);) {
        const std::string text = readFile(name);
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

/// The spool once it holds count finished reports, or after seconds; the
/// sender runs detached, so its reports come some time after the send.
inline std::vector<SpooledReport> waitForReports(std::size_t count, double seconds = 30)
{
    std::vector<SpooledReport> reports = spooledReports();
    for (int waited = 0; reports.size() < count && waited < seconds * 20; ++waited) {
        ::usleep(50000);
        reports = spooledReports();
    }
    return reports;
}

}  // namespace testsupport

#endif
