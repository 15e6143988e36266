#ifndef REPORT_REPORTERROR_H
#define REPORT_REPORTERROR_H

#include <ostream>
#include <string>

/// The error report of the run. While a run works, the parts that know why
/// something failed (the installers, the RPM transaction) write the details
/// into the report's collected text through reportStream; a later error
/// report carries that text. The collected text is process-wide.
class ReportError {
public:
    /// A sink into the collected text that also writes each piece into the
    /// log at its level; level -1 writes into the collected text only.
    class Stream {
    public:
        explicit Stream(int level) : level(level) {}

        Stream& operator<<(const std::string& text);
        /// A null text counts as empty.
        Stream& operator<<(const char* text);
        /// A manipulator's output on an empty stream: a line break for std::endl.
        Stream& operator<<(std::ostream& (*manipulator)(std::ostream&));

    private:
        void put(const std::string& text);

        int level;
    };

    static Stream reportStream(int level) { return Stream(level); }

    /// Everything written into the report so far.
    static std::string collectedText();
};

#endif
