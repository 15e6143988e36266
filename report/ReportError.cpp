/*
 * Gathers the text written through ReportError::Stream together with facts about the run, and
 * hands both as one report to a shell script that it writes to disk itself. The setters and the
 * two list methods fill a process-wide state in advance; send() joins that state with the
 * collected text, starts the script detached with the report as its input, and empties the text.
 * Failures while preparing or sending are logged and do not reach the caller.
 */
#include "report/ReportError.h"

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/SystemPaths.h"
#include "common/TextUtils.h"
#include "common/fileops.h"
#include "packages/SourceUrl.h"
#include "report/FeedbackConsent.h"
#include "report/PackagesReporter.h"
#include "report/ToInstallReporter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <sstream>
#include <stdexcept>

namespace {

// Created on first use and shared by all Stream objects, so their output ends up in one text in
// the order it was written.
std::ostringstream& collected()
{
    static std::ostringstream text;
    return text;
}

void emptyCollected()
{
    // str() replaces the text but leaves the stream's error flags as they are; clear() resets
    // those, or a failed stream would swallow all later output.
    collected().str(std::string());
    collected().clear();
}

// What a report says about the run besides the collected text. send() does not reset it, so a
// second report repeats the same header, arguments and listings.
struct ReportState {
    std::string header;
    std::vector<std::string> arguments;
    std::string sourceUrl;
    std::string selection;
    std::string packages;
    std::string productVersion;
    bool utilityWritten = false;
};

ReportState& state()
{
    static ReportState reportState;
    return reportState;
}

const char* const ruler = "====================================";

// No service to receive reports is known to the installer, so the sender
// keeps each report on the host, where the administrator or support staff
// can read it. Its contract: the word "install" and an optional
// "--version V" as arguments, the report on standard input.
const char* const senderScript = R"SENDER(#!/bin/sh
# Keeps an error report of the installer: the arguments and the report text
# read from standard input go to a new file in the spool directory, readable
# by root only. Nothing is sent over the network.
umask 077
spool=@SPOOL@
mkdir -p "$spool" && chmod 0700 "$spool" || exit 1
name="$spool/report-$(date -u +%Y%m%dT%H%M%SZ)-$$"
{
    printf 'Arguments:'
    for argument in "$@"; do
        printf ' %s' "$argument"
    done
    printf '\n\n'
    cat
} >"$name.part" && mv "$name.part" "$name.txt" || { rm -f "$name.part"; exit 1; }
)SENDER";

std::string senderText()
{
    std::string text = senderScript;
    const std::string mark = "@SPOOL@";
    // The script must contain the mark: without it find() gives npos and replace() throws.
    // shellWord prepares the path for use as one word of the shell assignment.
    text.replace(text.find(mark), mark.size(), shellWord(paths::errorReportSpool));
    return text;
}

/// Makes the directories of path that are missing; a failure raises a
/// standard exception naming the directory.
void makeParents(const std::string& path)
{
    // Starts at 1 to skip the root slash and stops at the last slash, so the file name itself is
    // not made into a directory: "/a/b/c" creates "/a" and then "/a/b".
    for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string directory = path.substr(0, slash);
        // A directory that already exists is the normal case and not an error.
        if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot create the directory " + directory + ": " + std::strerror(errno));
        }
    }
}

}  // namespace

void ReportError::Stream::put(const std::string& text)
{
    // toLog decides about the log alone; the text is collected for the report either way.
    if (toLog) {
        Log::Line(level, Log::raw).writeRaw(text.data(), static_cast<int>(text.size()));
    }
    if (!text.empty()) {
        collected() << text;
    }
}

ReportError::Stream& ReportError::Stream::operator<<(const std::string& text)
{
    put(text);
    return *this;
}

ReportError::Stream& ReportError::Stream::operator<<(const char* text)
{
    // Building a std::string from a null pointer is undefined, so null counts as empty text.
    put(text != nullptr ? std::string(text) : std::string());
    return *this;
}

ReportError::Stream& ReportError::Stream::operator<<(std::ostream& (*manipulator)(std::ostream&))
{
    // Runs the manipulator on a scratch stream and passes on what it wrote: std::endl becomes a
    // newline, while std::flush yields nothing.
    std::ostringstream os;
    manipulator(os);
    put(os.str());
    return *this;
}

std::string ReportError::collectedText()
{
    return collected().str();
}

void ReportError::setHeader(const std::string& version, const std::string& buildDate, const std::string& revision)
{
    state().header = "Morvane " + version + " (built on " + buildDate + " revision " + revision + ")";
}

void ReportError::setArguments(const std::vector<std::string>& arguments)
{
    state().arguments = arguments;
}

void ReportError::setSourceUrl(const std::string& url)
{
    // The password is taken out before storing, so the state holds just the redacted form.
    state().sourceUrl = redactUrlPassword(url);
}

void ReportError::set_product_version(const std::string& productId, const std::string& version)
{
    Log::Line(Log::debug) << "ReportError::set_product_version(" << productId << ", " << version << ")";
    const std::string product = readFeedbackProduct();
    // The feedback product and the product id use different spellings, hence the fixed pairs:
    // "dlx-sn" goes with "dlx", "dlx-mn" with "dlxmn". For any other pair the call leaves the
    // stored version alone.
    if ((product == "dlx-sn" && productId == "dlx") || (product == "dlx-mn" && productId == "dlxmn") ||
        (product == "quarn" && productId == "quarn")) {
        state().productVersion = version;
    }
}

// Rendered to text at once, so the report needs neither the catalog nor the components later on. A
// further call replaces the earlier text.
void ReportError::listSelection(BuildManager* catalog, const ComponentManager* components)
{
    std::ostringstream text;
    ToInstallReporter(catalog, components).put(text);
    state().selection = text.str();
}

void ReportError::listPackages(const std::vector<Package*>* plan, Repository* repository)
{
    std::ostringstream text;
    text << "==== Packages ======================\n";
    // false asks for the text form even when the installer's own output is XML, since the report
    // is plain text.
    PackagesReporter(plan, repository, false).put(text);
    state().packages = text.str();
}

// For reading, not for running again: arguments are not quoted, and each is followed by a space,
// so "a" and "b c" give "a b c ".
std::string ReportError::commandLine()
{
    std::string line;
    for (const std::string& argument : state().arguments) {
        line += argument + " ";
    }
    return line;
}

std::string ReportError::installUtility()
{
    const std::string path = paths::errorReportSender;
    // The script is written at most once per process; later calls just return its path.
    if (state().utilityWritten) {
        return path;
    }
    makeParents(path);
    // A new file renamed over the old one: a sender that is still running
    // keeps its own copy, and a failed write leaves the old file whole.
    const int failure = fileops::tryWriteFileAtomically(path, senderText(), 0755);
    if (failure != 0) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(failure));
    }
    // Gives the script the SELinux type of ordinary executables.
    runCommand("chcon system_u:object_r:bin_t:s0 " + shellWord(path), false, false);
    // Set as the last step, so an attempt that threw earlier is repeated in full by the next call.
    state().utilityWritten = true;
    return path;
}

// Writes the script ahead of any error, so that send() normally finds it in place. A failure here
// is just logged, and send() then tries again.
void ReportError::prepare()
{
    try {
        installUtility();
    } catch (const std::exception& e) {
        Log::Line(Log::info) << "Error occured while trying to install error report utility: " << e.what();
    } catch (...) {
        Log::Line(Log::info) << "Unknown error occured while trying to install error report utility.";
    }
}

void ReportError::send(const std::string& message)
{
    try {
        const std::string text = collectedText();
        // Without the user's consent, or with nothing collected, no script is written or started.
        if (isFeedbackEnabled() && !text.empty()) {
            const std::string path = installUtility();
            const ReportState& report = state();
            std::string body = message + "\n";
            body += report.header + "\n";
            body += "Command line: " + commandLine() + "\n";
            body += "Source URL:   " + report.sourceUrl + "\n";
            body += report.selection + report.packages + ruler + "\n\n";
            // What commands printed may repeat a source URL with its password.
            body += redactUrlPassword(text);
            std::string command = shellWord(path) + " install";
            // The option is added just when set_product_version() stored a version: "1.2" adds
            // "--version" and that value after "install".
            if (!report.productVersion.empty()) {
                command += " --version " + shellWord(report.productVersion);
            }
            runDetached(command, &body);
        }
    } catch (const std::exception& e) {
        Log::Line(Log::info) << "Error occured while trying to analyse error report: " << e.what();
    } catch (...) {
        Log::Line(Log::info) << "Unknown error occured while trying to analyse error report.";
    }
    // Stands outside the try block so that it runs after success, failure and a report that was
    // not sent alike; the next report then holds just the text written after this one.
    emptyCollected();
}
