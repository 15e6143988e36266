#ifndef REPORT_REPORTER_H
#define REPORT_REPORTER_H

#include <iosfwd>
#include <string>

class TiXmlNode;

/// The status report that ends a run, and the base of every listing.
///
/// Text form: an empty line, then "ERROR: " (status 1), "BUSY: " (status 2)
/// or nothing, the message and a newline. XML form (when xmlOutput is set):
/// one line holding the declaration and the root element "morvane" with the
/// attributes status (statusPrefix + ok/error/busy), error_message and
/// error_class; a failure also goes to standard error as "ERROR: <message>".
class Reporter {
public:
    enum Status { ok = 0, failed = 1, busy = 2 };

    Reporter(int status, const char* message);
    Reporter(int status, const std::string& message, const char* errorClass);
    virtual ~Reporter();

    /// Prints the report in the form xmlOutput selects.
    virtual std::ostream& put(std::ostream& os) const;
    /// Prints the XML status document; a deep copy of child (if any) becomes
    /// the root's only child. The caller keeps its node.
    std::ostream& putXml(std::ostream& os, const TiXmlNode* child) const;

    /// Whether what put prints tells of a failure: the run that prints it
    /// must not end as a success. A listing may print a failure report in
    /// its place (an empty catalog).
    virtual bool reportsFailure() const { return reportStatus == failed; }

    int status() const { return reportStatus; }
    const std::string& message() const { return reportMessage; }
    const std::string& errorClass() const { return reportClass; }

private:
    int reportStatus;
    std::string reportMessage;
    std::string reportClass;
};

inline std::ostream& operator<<(std::ostream& os, const Reporter& r)
{
    return r.put(os);
}

#endif
