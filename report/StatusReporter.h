#ifndef REPORT_STATUSREPORTER_H
#define REPORT_STATUSREPORTER_H

#include "report/Reporter.h"

/// The status query: the report's own status and message followed by the
/// progress record, as text lines or as the "progress" element inside the
/// status document. Printing the report of a finished run also stops the
/// status server.
class StatusReporter : public Reporter {
public:
    /// lockFree: the caller found no run holding the installer's lock. A
    /// record of a run that never marked its end (killed, or the machine
    /// stopped under it) then shows that run as failed: "the last run
    /// ended without finishing".
    StatusReporter(int status, const char* message, bool lockFree = false)
        : Reporter(status, message), lockFree(lockFree)
    {
    }
    ~StatusReporter() override;

    std::ostream& put(std::ostream& os) const override;

private:
    bool lockFree;
};

#endif
