/*
 * Runs the panel's extension command-line tool and turns what it prints into package objects and
 * version texts. toolCommand builds the command lines; the listing is read from a pipe line by
 * line, while the other runs go through runCommand, which collects both output streams. Detection
 * answers a missing or failing tool with a log line and an empty or partial result, whereas
 * installing and removing raise an error. The installation engine and the source manager reach
 * these functions through what connect registers, so connect has to run before they need them.
 */
#include "patches/ExtensionTool.h"

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/SystemCmd.h"
#include "common/Termination.h"
#include "common/TextUtils.h"
#include "common/Utf8.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "messages/MessageFormat.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/SourceManager.h"
#include "packages/Version.h"
#include "patches/SourceSysQuarnExt.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>

namespace ExtensionTool {

const char* const path = "/usr/local/hvd/bin/extension";

namespace {

/// The listing is read in pieces of this many bytes at most; a longer line is refused.
constexpr int pieceSize = 4096;

/// Whether the tool's file exists; a failing check other than a missing file raises.
bool toolExists()
{
    struct stat st;
    if (::stat(path, &st) == 0) {
        return true;
    }
    // Both codes mean that nothing is there under this path. Another failure, such as a directory
    // that may not be searched, raises instead, so that it is not taken for a missing tool.
    if (errno == ENOENT || errno == ENOTDIR) {
        return false;
    }
    throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
        << "Can't check " << path << ": " << std::strerror(errno);
}

/// The command line of one run of the tool; the variable is set for that
/// command only, the argument is one shell word.
std::string toolCommand(const std::string& option, const std::string& argument = std::string())
{
    std::string command = std::string("QUARN_INTERNAL_PHP_EXEC=1 ") + path + " " + option;
    // The listing takes no argument. Other options get one even if it is empty, so the tool still
    // sees an argument in that place: removing code "abc" gives the assignment, the path,
    // --uninstall and the quoted "abc".
    if (!option.empty() && option != "--list") {
        command += " " + shellQuote(argument);
    }
    return command;
}

std::string printed(const std::vector<Package*>& packages)
{
    if (packages.empty()) {
        return "(empty)";
    }
    std::ostringstream os;
    for (const Package* package : packages) {
        os << *package << " ";
    }
    return os.str();
}

std::string property(const Package* package, const char* key)
{
    return package->getProperty(key);
}

/// Runs one install or uninstall command of the tool for package.
void changeExtension(const Package* package, const char* verb, const std::string& command, const char* failure,
                     const char* errorKey)
{
    const std::string version = package->version().toFullString();
    Log::Line(Log::debug) << "DEBUG " << verb << " extension package " << package->getName() << " version " << version;
    std::ostringstream output, errors;
    const int status = runCommand(command, false, false, &output, &errors);
    if (status != 0) {
        // The failure text is put straight between the version and the exit status, so callers
        // must pass it with a blank at both ends.
        Log::Line(Log::warning) << "Extension package " << package->getName() << " " << version << failure << status
                                << ", stdout: " << output.str() << "\nstderr: " << errors.str();
        // The error carries only the tool's stderr; its stdout goes to the log alone. Nothing in
        // this namespace catches it, so it also ends the loop over a plan.
        throw error(error::classSystem, error::unset, error::stateUnsure, error::supportMaybe) << formatMessage(
            errorKey, {property(package, "EXT_DISPLAY_NAME"), property(package, "EXT_CODE"), errors.str()});
    }
}

}  // namespace

std::vector<std::unique_ptr<ExtCatalogPackage>> detectInstalledExtensions()
{
    std::vector<std::unique_ptr<ExtCatalogPackage>> found;
    if (!toolExists()) {
        Log::Line(Log::debug) << "DEBUG skip detecting installed extensions: " << path << " does not exist";
        return found;
    }
    Log::Line(Log::debug) << "DEBUG: detecting installed extensions";
    // The first group admits no blanks, so it ends before the first separated hyphen: "my-ext -
    // Tool - Pro" gives the code "my-ext" and the display name "Tool - Pro". The expression is
    // compiled once, on the first call.
    static const std::regex listingLine("^([a-zA-Z0-9-]+)\\s+-\\s+(.*)$");
    std::vector<std::string> codes;
    try {
        SystemCmd tool(toolCommand("--list"), SystemCmd::read_mode, true);
        char piece[pieceSize];
        bool overlong = false;
        while (std::fgets(piece, sizeof piece, tool.file) != nullptr) {
            std::string text(piece);
            // fgets keeps the line end, so a piece without one is either cut off or the last line
            // of the output. The latter is recognised by end of file and still accepted.
            const bool whole = !text.empty() && text.back() == '\n';
            if (overlong || (!whole && !std::feof(tool.file))) {
                // A line longer than a piece: the tool never writes one; the
                // rest of it would read as lines of their own.
                if (!overlong) {
                    Log::Line(Log::warning)
                        << "WARNING: an extension listing line longer than " << pieceSize - 1 << " bytes was ignored";
                }
                // Skipping stops after the piece that holds the line end. A line of 5000 bytes
                // arrives as 4095 and 905: the first piece sets the flag, the second clears it,
                // and the next line is read normally.
                overlong = !whole;
                continue;
            }
            text = trim(text);
            Log::Line(Log::debug) << "DEBUG: output: " << text;
            std::smatch match;
            if (!std::regex_match(text, match, listingLine)) {
                // Text that does not have the form of a listing entry is passed over without a
                // warning.
                continue;
            }
            if (!isValidUtf8(text)) {
                Log::Line(Log::warning) << "WARNING: an extension listing line that is not UTF-8 text was ignored";
                continue;
            }
            // The listing tells no version, so version and release are set to 0 here;
            // detectExtensionVersion is the call that asks the tool for the real one.
            TiXmlElement element("package");
            element.SetAttribute("name", "ext-" + match[1].str());
            element.SetAttribute("file", "");
            element.SetAttribute("version", "0");
            element.SetAttribute("release", "0");
            element.SetAttribute("arch", "noarch");
            std::unique_ptr<Package> made = Package::createFromElement(&element, Package::TYPE_EXTCATALOG);
            // The cast relies on the type requested above being the one for ExtCatalogPackage.
            // Ownership moves from one pointer to the other without a copy.
            std::unique_ptr<ExtCatalogPackage> extension(static_cast<ExtCatalogPackage*>(made.release()));
            extension->setCode(match[1].str());
            extension->setDisplayName(match[2].str());
            found.push_back(std::move(extension));
            codes.push_back(match[1].str());
        }
    } catch (error& e) {
        // A termination request must reach the caller; only real failures of the tool are reduced
        // to a warning.
        if (wasTerminated()) {
            throw;
        }
        Log::Line(Log::warning) << "WARNING: failed to detect installed extensions, error: " << e.text();
    }
    // Also reached after a failure, and then names the extensions read before it.
    Log::Line line(Log::info);
    line << "Detected installed extensions: ";
    for (const std::string& code : codes) {
        line << " '" << code << "'";
    }
    return found;
}

std::string detectExtensionVersion(const Package* package)
{
    if (package == nullptr) {
        return std::string();
    }
    if (!toolExists()) {
        Log::Line(Log::debug) << "DEBUG skip detecting extension '" << package->getName() << "' version: " << path
                              << " does not exist";
        return std::string();
    }
    std::ostringstream output, errors;
    int status = 0;
    try {
        status = runCommand(toolCommand("--get-xml-info", property(package, "EXT_CODE")), false, false, &output,
                            &errors);
    } catch (error& e) {
        // As in the listing, termination is passed on, while any other error leaves the version
        // unknown.
        if (wasTerminated()) {
            throw;
        }
        Log::Line(Log::warning) << "WARNING: failed to detect extension package '" << package->getName()
                                << "' version, error: " << e.text();
        return std::string();
    }
    if (status != 0) {
        Log::Line(Log::warning) << "WARNING: failed to detect extension package '" << package->getName()
                                << "' version, stdout: " << output.str() << "\nstderr: " << errors.str();
        return std::string();
    }
    Log::Line(Log::debug) << "DEBUG detect extension package " << package->getName() << " version: " << output.str();
    TiXmlDocument document;
    try {
        tinybind::parse(document, output.str());
    } catch (const tinybind::err&) {
        return std::string();
    }
    const TiXmlElement* root = document.RootElement();
    // The version is an attribute of the root element. Output without a root or without this
    // attribute gives an empty version, like output that is not XML.
    const std::string* version = root != nullptr ? root->Attribute(std::string("fullVersion")) : nullptr;
    return version != nullptr ? *version : std::string();
}

void installExtensionPackage(const Package* package)
{
    if (package != nullptr) {
        changeExtension(package, "installing", toolCommand("--upgrade-url", property(package, "EXT_DOWNLOAD_URL")),
                        " installation failed with code ", "err_ext_package_install");
    }
}

void removeExtensionPackage(const Package* package)
{
    if (package != nullptr) {
        changeExtension(package, "uninstalling", toolCommand("--uninstall", property(package, "EXT_CODE")),
                        " uninstallation failed with code ", "err_ext_package_remove");
    }
}

void installExtensionPackages(const std::vector<Package*>& plan)
{
    const std::vector<Package*> selected = extensionPackagesToInstall(plan);
    Log::Line(Log::debug) << "DEBUG install extension packages: " << printed(selected);
    for (const Package* package : selected) {
        installExtensionPackage(package);
    }
}

void removeExtensionPackages(Repository& repository, const std::vector<Package*>& plan)
{
    const std::vector<Package*> selected = dummyRemovers(plan);
    Log::Line(Log::debug) << "DEBUG remove extension packages: " << printed(selected);
    for (const Package* remover : selected) {
        // The plan holds removers, not the extensions themselves, and the uninstall command needs
        // the code of the installed one, hence the lookup. A null result would be harmless, since
        // removeExtensionPackage ignores it.
        removeExtensionPackage(installedExtensionRemovedBy(repository, remover));
    }
}

namespace {

class Steps : public ExtensionSteps {
public:
    void removeExtensionPackages(Repository& repository, const cpkgs_t& plan) override
    {
        // The qualification is needed: inside the class the bare name finds this member first,
        // which would call itself without end.
        ExtensionTool::removeExtensionPackages(repository, plan);
    }
    void installExtensionPackages(const cpkgs_t& plan) override { ExtensionTool::installExtensionPackages(plan); }
};

}  // namespace

void connect()
{
    // Static, because only its address is handed over and it must stay valid after connect
    // returns.
    static Steps steps;
    ExtensionSteps::setRegistered(&steps);
    SourceManager::setExtSourceMaker([](Repository& repository, ComponentManager* components) {
        return std::make_shared<SourceSysQuarnExt>(repository, components);
    });
}

}  // namespace ExtensionTool
