#ifndef REPORT_STATUSREPORTER_H
#define REPORT_STATUSREPORTER_H

#include "report/Reporter.h"

/// The status query: the report's own status and message followed by the
/// progress record, as text lines or as the "progress" element inside the
/// status document. Printing the report of a finished run also stops the
/// status server.
class StatusReporter : public Reporter {
public:
    StatusReporter(int status, const char* message) : Reporter(status, message) {}
    ~StatusReporter() override;

    std::ostream& put(std::ostream& os) const override;
};

#endif
