#ifndef REPORT_REPORTERROR_H
#define REPORT_REPORTERROR_H

#include "common/Log.h"

#include <ostream>
#include <string>
#include <vector>

class BuildManager;
class ComponentManager;
class Package;
class Repository;

/// The error report of the run. While a run works, the parts that know why
/// something failed (the installers, the RPM transaction) write the details
/// into the report's collected text through reportStream, and the run modes
/// record the context: the program, the command line, the source, the
/// selection and the package plan. On a failure, send hands all of it to the
/// sender program, which the installer writes out and starts detached with
/// the report on its standard input, when the consent and the loaded builds
/// allow it. All of it is process-wide.
class ReportError {
public:
    /// A Stream that writes into the collected text only.
    enum ReportOnly { reportOnly };

    /// A sink into the collected text that also writes each piece into the
    /// log at its level, or, made with reportOnly, into the collected text only.
    class Stream {
    public:
        explicit Stream(Log::level_t level) : toLog(true), level(level) {}
        explicit Stream(ReportOnly) : toLog(false), level(Log::notice) {}

        Stream& operator<<(const std::string& text);
        /// A null text counts as empty.
        Stream& operator<<(const char* text);
        /// A manipulator's output on an empty stream: a line break for std::endl.
        Stream& operator<<(std::ostream& (*manipulator)(std::ostream&));

    private:
        void put(const std::string& text);

        bool toLog;
        Log::level_t level;
    };

    static Stream reportStream(Log::level_t level) { return Stream(level); }
    static Stream reportStream(ReportOnly) { return Stream(reportOnly); }

    /// Everything written into the report so far.
    static std::string collectedText();

    /// "Morvane <version> (built on <date> revision <revision>)".
    static void setHeader(const std::string& version, const std::string& buildDate, const std::string& revision);
    /// The program's arguments, the program name first, as the report may
    /// show them (secrets already masked by the caller).
    static void setArguments(const std::vector<std::string>& arguments);
    /// The installation source; a password in it is shown as "***".
    static void setSourceUrl(const std::string& url);
    /// Keeps the version as the one the report speaks for when the product
    /// is the one the host's recorded feedback product stands for.
    static void set_product_version(const std::string& productId, const std::string& version);
    /// Replaces the selection listing with the installation summary of these.
    static void listSelection(BuildManager* catalog, const ComponentManager* components);
    /// Replaces the packages listing with the text listing of the plan.
    static void listPackages(const std::vector<Package*>* plan, Repository* repository);
    /// Every argument followed by one blank.
    static std::string commandLine();
    /// Writes the sender program, once per process, and answers its path.
    /// A failure raises a standard exception (or the command runner's
    /// `error` of the context change) and leaves the old file in place.
    static std::string installUtility();
    /// installUtility, with its failures logged; never throws.
    static void prepare();
    /// Starts the sender with the report, when reports are allowed and
    /// something was collected; then empties the collected text in any case.
    /// Never throws.
    static void send(const std::string& message);
};

#endif
