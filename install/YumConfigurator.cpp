/*
 * Turns product sources into yum repository files and asks yum, through child processes, what it
 * can offer. A configuration pass checks the values, imports keys, backs up and writes the files,
 * then writes the helper script that the configuration check and the metadata refresh run.
 * temporaryIds, availablePackages and savedFiles carry the results of one call to the next. At the
 * end doFinish uses savedFiles to drop the backups or to put them back, so a persistent path has
 * to be recorded there before its file is written.
 */
#include "install/YumConfigurator.h"

#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/Termination.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "install/DebianAPTConfigurator.h"
#include "install/GpgKeyManager.h"
#include "install/InstallSettings.h"
#include "install/InstallYum.h"
#include "install/YumInstallScript.h"
#include "messages/Messages.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/SourceManager.h"
#include "packages/SourceQuarn.h"

#include <sys/wait.h>

#include <boost/regex.hpp>
#include <sstream>

namespace {

/// The product sources that get a yum repository, in the source manager's order.
std::vector<const SourceQuarn*> yumSources(const SourceManager& sources)
{
    // The pointers do not own the sources, so a list is for use within one call, while the source
    // manager holds the objects. Sources of another class make the cast null and are left out, as
    // are those of the update type.
    std::vector<const SourceQuarn*> found;
    for (const std::shared_ptr<Source>& source : sources.getSources()) {
        const auto* product = dynamic_cast<const SourceQuarn*>(source.get());
        if (product != nullptr && product->getType() != Package::TYPE_UPDATE) {
            found.push_back(product);
        }
    }
    return found;
}

std::string productIdOf(const SourceQuarn& source)
{
    // The lock keeps the build alive while its parents are read. An expired build gives null, the
    // cast of null stays null, and the check below raises the internal error.
    const std::shared_ptr<SourceBuild> build = source.getBuild().lock();
    const auto* catalogBuild = dynamic_cast<const Build*>(build.get());
    if (catalogBuild == nullptr || !catalogBuild->getParent() || !catalogBuild->getParent()->getProduct()) {
        throw MORVANE_INTERNAL_ERROR();
    }
    return catalogBuild->getParent()->getProduct()->getId();
}

/// The product id names a file in yum's directory: it must not lead out of
/// it nor carry a line break into the name.
void checkProductId(const std::string& id)
{
    bool bad = id.find('/') != std::string::npos;
    for (char c : id) {
        // Where char is signed, a byte such as 0xc3 from a UTF-8 letter would be negative and
        // count as below 0x20. The cast makes it 195, so only control bytes are refused.
        const unsigned char u = static_cast<unsigned char>(c);
        bad = bad || u < 0x20 || u == 0x7f;
    }
    if (bad) {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "Invalid product id for a yum repository file: '" << id << "'";
    }
}

std::string baseUrlOf(const SourceQuarn& source)
{
    const std::string location = source.getLocation();
    return !location.empty() && location[0] == '/' ? "file://" + location : location;
}

bool exists(const std::string& path)
{
    return fileops::exists(path);
}

}  // namespace

YumConfigurator::YumConfigurator(const std::string& sourceUrl, SourceManager* sourceManager, Repository* repository)
    : sourceUrl(sourceUrl), sourceManager(sourceManager), repository(repository)
{
}

YumConfigurator::~YumConfigurator() = default;

void YumConfigurator::checkYumPresent()
{
    if (!exists(yumProgram)) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_yum_not_found");
    }
    Log::Line(Log::info) << "Notice: seems yum is ready to use.";
}

std::string YumConfigurator::repoKindName(char kind)
{
    switch (kind) {
    case Package::TYPE_BUILD:
        return "dist";
    case Package::TYPE_UPDATE:
        return "updates";
    case Package::TYPE_THIRDPARTY:
        return "thirdparty";
    case Package::TYPE_EXTRAS:
        return "extras";
    // An unlisted type still gets a word, so repoId and repoName can build a value for it.
    default:
        return "unkn";
    }
}

std::string YumConfigurator::repoId(const SourceQuarn& source)
{
    if (!source.yumRepoId().empty()) {
        return source.yumRepoId();
    }
    // A source named "quarn-8" of the build type becomes "quarn-8-dist". The kind word keeps the
    // repositories of one release apart.
    return source.getName() + "-" + repoKindName(source.getType());
}

std::string YumConfigurator::repoName(const SourceQuarn& source)
{
    if (!source.yumRepoName().empty()) {
        return source.yumRepoName();
    }
    return source.getName() + " " + repoKindName(source.getType());
}

// Calls the step directly, because configureSystem would refuse a second pass. The pass rebuilds
// temporaryIds and the files, while savedFiles keeps the paths of earlier passes, so a rollback
// still restores the first backups.
void YumConfigurator::configureSources()
{
    doConfigureSystem();
}

void YumConfigurator::importKeys(const std::vector<const SourceQuarn*>& sources, bool& keyFound)
{
    std::unique_ptr<GpgKeyManager> keys = createGpgKeyManager();
    // Reset here, so the answer speaks for this pass alone. One key among all the sources turns it
    // true, and then each source's own gpgcheck setting decides in writeRepoFile.
    keyFound = false;
    for (const SourceQuarn* source : sources) {
        if (!source->getGpgPublicKey().empty()) {
            keys->importKey(source->getGpgPublicKey());
            keyFound = true;
        } else if (source->getGpgCheck()) {
            Log::Line(Log::debug) << "DEBUG: gpg public key for source " << source->getName()
                                  << " is empty but gpgcheck is enabled: assume the key is installed in master product";
        }
    }
    if (!keyFound) {
        Log::Line(Log::info) << "Warning: gpg public key was not found in any of product sources so gpgcheck will be "
                                "disabled for all product repositories";
    }
}

void YumConfigurator::configureRepositories()
{
    // Each pass starts the id set afresh, so an id whose source has gone is no longer enabled in
    // the installer's yum runs.
    temporaryIds.clear();
    const std::vector<const SourceQuarn*> sources = yumSources(*sourceManager);
    // Every value that reaches a file is checked before anything changes, so
    // a bad catalog leaves the system's configuration as it was.
    std::map<const SourceQuarn*, std::string> productIds;
    for (const SourceQuarn* source : sources) {
        checkRepositoryValue(repoId(*source));
        checkRepositoryValue(repoName(*source));
        checkRepositoryValue(baseUrlOf(*source));
        if (source->isPersistentRepo()) {
            const std::string id = productIdOf(*source);
            checkProductId(id);
            productIds[source] = id;
        }
    }

    bool keyFound = false;
    if (!installSettings::skipGpgCheck) {
        // Keys come before the files because writeRepoFile has to know whether one was found.
        importKeys(sources, keyFound);
    }
    const bool gpgcheckDisabled = installSettings::skipGpgCheck || !keyFound;

    std::vector<const SourceQuarn*> temporary;
    std::map<std::string, std::vector<const SourceQuarn*>> persistent;
    for (const SourceQuarn* source : sources) {
        const std::string id = repoId(*source);
        // The first temporary source with an id keeps it and a later source with the same id is
        // skipped, because the id becomes a section header in the file and an --enablerepo
        // argument.
        if (temporaryIds.count(id) != 0) {
            continue;
        }
        if (source->isPersistentRepo()) {
            // Sources of one product share one file: two sources of a product with the id "quarn"
            // give two sections in quarn.repo.
            persistent[productIds[source]].push_back(source);
        } else {
            temporary.push_back(source);
            temporaryIds.insert(id);
        }
    }
    // Written even when the list is empty, so that sections from an earlier pass do not stay in
    // the temporary file.
    writeRepoFile(temporary, std::string(), false, gpgcheckDisabled);
    for (const auto& group : persistent) {
        writeRepoFile(group.second, group.first, true, gpgcheckDisabled);
    }
}

void YumConfigurator::writeRepoFile(const std::vector<const SourceQuarn*>& sources, const std::string& productId,
                                    bool persistent, bool gpgcheckDisabled)
{
    std::string path;
    std::ostringstream text;
    if (persistent) {
        path = std::string(repoDirectory) + productId + ".repo";
        // Its name comes from the catalog, so what a killed run left beside
        // it goes here, where the name is known; the run holds the lock.
        fileops::removeLeftTemporariesOf(path);
        // The backup must be taken before the new text is written below, or it would hold the
        // installer's own version.
        presaveRepoFile(path);
    } else {
        path = temporaryRepoFile;
        text << "\n"
             << "## This is a temporary yum configuration file added by Quarn Installer.\n"
             << "## It specifies sources of products' packages for yum.\n";
    }
    // Temporary sections are disabled, so other yum runs ignore them and the installer enables
    // them by id; persistent ones are enabled for everyday use. gpgcheck is 1 only when checking
    // is on for the run and the source asks for it: with no key found it is 0 even for a source
    // that wants the check.
    for (const SourceQuarn* source : sources) {
        text << "[" << repoId(*source) << "]\n"
             << "name=" << repoName(*source) << "\n"
             << "baseurl=" << baseUrlOf(*source) << "\n"
             << "enabled=" << (persistent ? 1 : 0) << "\n"
             << "gpgcheck=" << (!gpgcheckDisabled && source->getGpgCheck() ? 1 : 0) << "\n"
             << "\n";
    }
    writeConfigurationFile(path, text.str(), 0644);
}

void YumConfigurator::presaveRepoFile(const std::string& path)
{
    // Every pass records the files it is first to write, so that a rollback
    // also restores those a later pass wrote; the first backup is kept.
    if (!savedFiles.insert(path).second) {
        return;
    }
    const std::string backup = path + ".zu_back";
    // A backup already on disk is left alone, since it holds an older state than the file does
    // now. With neither file nor backup nothing is copied, and rollbackPersistent takes the
    // missing backup to mean that the file is new.
    if (exists(path) && !exists(backup)) {
        fileops::copy_file(path, backup);
    }
}

void YumConfigurator::doConfigureSystem()
{
    configureRepositories();
    // From here on repository files exist: the end of the run must remove
    // and commit or roll them back even when a later step fails.
    configured = true;
    fileops::create_directory(fileops::dirname(scriptPath));
    // Written whole or not at all: a script that could not be replaced must
    // fail the run rather than leave an older one to be run.
    writeConfigurationFile(scriptPath, yumInstallScript(), 0700);

    // Gives the script the SELinux type rpm_exec_t, the one used for rpm's own executables. A
    // failure, for example where SELinux is off, is only logged, and the configuration still
    // counts as done.
    const std::string command = std::string("chcon system_u:object_r:rpm_exec_t:s0 ") + scriptPath;
    std::ostringstream collected;
    if (!runReported(command, "doConfigureSystem", collected, collected, true)) {
        Log::Line(Log::info) << "doConfigureSystem"
                             << ": " << command << "\n"
                             << collected.str();
    }
}

int YumConfigurator::runToEnd(const std::string& command, std::ostream& output, std::ostream& errorOutput,
                              bool echo, bool& execFailed)
{
    // With an empty input, a program that asks a question reads end of file instead of waiting for
    // the user.
    std::istringstream noInput;
    std::unique_ptr<ChildProcess> child = ChildProcess::create(command, &noInput, &output, &errorOutput);
    child->terminateOnInterrupt = true;
    const int status = child->wait(echo);
    // A command stopped for an interrupt ends by the signal it was sent: the
    // user's cancel is the news.
    checkTermination();
    execFailed = child->execFailed();
    return status;
}

bool YumConfigurator::runReported(const std::string& command, const std::string& name,
                                  std::ostringstream& output, std::ostringstream& errorOutput, bool echo, int* status)
{
    bool execFailed = false;
    int waitStatus = 0;
    try {
        waitStatus = runToEnd(command, output, errorOutput, echo, execFailed);
    } catch (error&) {
        // An interrupt must reach the caller as the user's cancel. Another error becomes false and
        // leaves status untouched, so callers read it only after true.
        if (wasTerminated()) {
            throw;
        }
        return false;
    }
    if (execFailed) {
        return false;
    }
    if (status != nullptr) {
        *status = waitStatus;
    }
    // A non-zero exit is logged but still answers true: the command ran, and judging its result is
    // up to the caller.
    reportCommandStatus(waitStatus, name, command, errorOutput.str());
    return true;
}

void YumConfigurator::reportCommandStatus(int status, const std::string& name, const std::string& command,
                                          const std::string& errorOutput)
{
    // The status is the encoded value of wait, not an exit code: on Linux exit code 2 arrives as
    // 512. WEXITSTATUS has a meaning only once WIFEXITED holds, hence the order of the branches.
    if (WIFSIGNALED(status)) {
        Log::Line(Log::info) << name << ": '" << command << "' was terminated by signal " << WTERMSIG(status);
    } else if (!WIFEXITED(status)) {
        Log::Line(Log::info) << name << ": '" << command << "' didn't exit cleanly (status = " << status << ")\n"
                             << errorOutput;
    } else if (WEXITSTATUS(status) != 0) {
        Log::Line(Log::info) << name << ": '" << command << "' finished with errors (rc = " << WEXITSTATUS(status)
                             << ")\n"
                             << errorOutput;
    }
}

std::string YumConfigurator::scriptCommand(const std::string& options) const
{
    // options must bring its own spaces and end with the option that takes the log file: " -s -l "
    // gives the script path, then -s, then -l with the log name as its value.
    return std::string(scriptPath) + options + shellWord(Log::fileName());
}

std::string YumConfigurator::doCheckConfiguration()
{
    // Neither -s nor -p is given, so the script sets yum up, looks for enabled repositories and
    // ends without a transaction.
    const std::string command = scriptCommand(" -l ");
    std::ostringstream output, errorOutput;
    int status = 0;
    if (!runReported(command, "doCheckConfiguration", output, errorOutput, false, &status)) {
        Log::Line(Log::info) << "doCheckConfiguration"
                             << ": '" << command << "' failed to run.";
        return std::string();
    }
    std::string answer;
    if (WIFSIGNALED(status)) {
        answer = "Failed to check system configuration - Yum utility was terminated by signal " +
                 std::to_string(WTERMSIG(status)) + ".\n";
    } else if (!WIFEXITED(status)) {
        answer = "Failed to check system configuration - Yum utility didn't exit cleanly. Installation may fail.\n";
    } else if (WEXITSTATUS(status) == 2) {
        // Code 2 is the script's own sign for no enabled repository. The message stands alone
        // here, without the collected error output.
        return Messages::getMessage("err_yum_no_repos");
    } else if (WEXITSTATUS(status) != 0) {
        answer = "Failed to check system configuration - Yum utility finished with errors. Installation may fail.\n";
    }
    // With exit code 0 answer is empty and only the script's error output is returned, so a quiet
    // successful run gives no warning. After a failure that output follows the sentence chosen
    // above.
    return answer + errorOutput.str();
}

void YumConfigurator::doRemoveTemporaryFiles()
{
    // Persistent files are not touched here; doFinish decides on them by the commit flag.
    fileops::remove(temporaryRepoFile);
}

void YumConfigurator::doFinish()
{
    if (commitChanges) {
        commitPersistent();
    } else {
        rollbackPersistent();
    }
    // What was committed or restored is forgotten: a second finish must not
    // delete a file the first one put back.
    savedFiles.clear();
}

void YumConfigurator::commitPersistent()
{
    Log::Line(Log::debug) << "YumConfigurator: commit persistent yum configuration";
    // The new files are already in place, so committing means only deleting the backups.
    for (const std::string& path : savedFiles) {
        fileops::remove(path + ".zu_back");
    }
}

void YumConfigurator::rollbackPersistent()
{
    Log::Line(Log::debug) << "YumConfigurator: rollback persistent yum configuration";
    for (const std::string& path : savedFiles) {
        const std::string backup = path + ".zu_back";
        // If a.repo existed before the run, a.repo.zu_back is renamed over it and the old text is
        // back. If b.repo was new, it has no backup and is deleted.
        if (exists(backup)) {
            fileops::rename(backup, path);
        } else {
            fileops::remove(path);
        }
    }
}

std::unique_ptr<Installer> YumConfigurator::createInstaller(ComponentManager* componentManager)
{
    checked_pointer<Repository> checked(repository);
    return std::make_unique<InstallYum>(checked.get(), componentManager, this);
}

Package* YumConfigurator::packageFromYumInfo(const std::string& name, const std::string& version,
                                             const std::string& release, const std::string& epoch)
{
    // Version "4.2", release "1.el7" and epoch "1" give "1:4.2-1.el7"; without the epoch the text
    // is "4.2-1.el7". Empty parts bring no separator.
    std::string text = version;
    if (!release.empty()) {
        text += "-" + release;
    }
    if (!epoch.empty()) {
        text = epoch + ":" + text;
    }
    std::unique_ptr<Package> package(new Package(name, text));
    package->setFileName("package_from_yum_info");
    package->setType(Package::TYPE_UPDATE);
    // Ownership moves to the repository, so the plain pointer can stay in availablePackages and go
    // to callers, who must not delete it.
    return Repository::keepForever(std::move(package));
}

namespace {

/// "Key   : value" lines of yum info.
const boost::regex& infoLine()
{
    // "Version     : 4.2" gives the key "Version" and the value "4.2". "From repo   : base" does
    // not match, as a key may hold letters only, nor does a continuation line, which starts with
    // the colon once trimmed.
    static const boost::regex line(R"(^([[:alpha:]]+) *: (.+)$)");
    return line;
}

/// yum info's output lines, trimmed; what it printed before a failure counts.
std::vector<std::string> yumInfoLines(const std::string& command)
{
    std::ostringstream output;
    runCommand(command, false, false, &output);
    std::vector<std::string> lines;
    std::istringstream in(output.str());
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(trim(line));
    }
    return lines;
}

}  // namespace

void YumConfigurator::prepareAvailablePackagesList(const std::vector<std::string>& names)
{
    Log::Line(Log::debug) << "DEBUG prepareAvailablePackagesList";
    // No package is named, so the script's solving mode has nothing to install or remove.
    const std::string solve = scriptCommand(" -s -l ") + " --tries=" + std::to_string(installSettings::tries);
    {
        // Run for what it writes to the log only: yum refreshes its metadata.
        std::ostringstream output, errorOutput;
        if (!runReported(solve, "prepareAvailablePackagesList", output, errorOutput, true)) {
            Log::Line(Log::info) << "prepareAvailablePackagesList"
                                 << ": '" << solve << "' failed to run.";
        }
    }

    // The C locale keeps the field names in English, since the parser below compares them with
    // "Name", "Version", "Release" and "Epoch".
    std::string command = "env LANG=C LC_ALL=C yum info ";
    for (const SourceQuarn* source : yumSources(*sourceManager)) {
        // Temporary repositories are disabled in their file, so each must be enabled by id for
        // this query to see it.
        command += shellWord("--enablerepo=" + repoId(*source)) + " ";
    }
    for (const std::string& name : names) {
        command += shellWord(name) + " ";
        // Each name starts as null. One that yum does not list keeps that null, and
        // doGetAvailablePackage then answers from the map without running yum.
        availablePackages[name] = nullptr;
    }
    command += "2>/dev/null";
    Log::Line(Log::debug) << "DEBUG: prepareAvailablePackagesList cmd = " << command;

    struct Record {
        std::string name, version, release, epoch;
    } record;
    bool open = false;
    // A name listed twice (installed and offered, or two architectures):
    // the record listed last wins.
    auto close = [&] {
        Package* package = packageFromYumInfo(record.name, record.version, record.release, record.epoch);
        availablePackages[record.name] = package;
        Log::Line(Log::debug) << "prepareAvailablePackagesList package found : " << *package;
    };
    try {
        for (const std::string& line : yumInfoLines(command)) {
            boost::smatch match;
            if (!boost::regex_match(line, match, infoLine())) {
                continue;
            }
            const std::string key = match.str(1);
            if (key == "Name") {
                if (open) {
                    close();
                }
                // A fresh record clears the other fields: a package without an Epoch line must not
                // inherit the one before it.
                record = Record{match.str(2), "", "", ""};
                open = true;
            } else if (key == "Version") {
                record.version = match.str(2);
            } else if (key == "Release") {
                record.release = match.str(2);
            } else if (key == "Epoch") {
                record.epoch = match.str(2);
            }
        }
        // No Name line follows the last record, so it is closed here. For the lines Name foo,
        // Version 1, Name foo, Version 2, the second Name line stores foo 1 and this call replaces
        // it with foo 2.
        if (open) {
            close();
        }
    } catch (error& e) {
        // An interrupt goes on to the caller. After another error the names not yet stored stay
        // null and count as not offered.
        if (wasTerminated()) {
            throw;
        }
        Log::Line(Log::debug) << "prepareAvailablePackagesList failed: " << e.text();
    }
}

Package* YumConfigurator::doGetAvailablePackage(const std::string& name)
{
    const auto cached = availablePackages.find(name);
    // A stored null is an answer too: the name was asked for and not offered.
    if (cached != availablePackages.end()) {
        return cached->second;
    }
    Log::Line(Log::debug) << "DEBUG doGetAvailablePackage package not found in cache : " << name;
    std::string version, release, epoch;
    try {
        bool matching = false;
        for (const std::string& line : yumInfoLines("env LANG=C LC_ALL=C yum info " + shellWord(name) +
                                                    " 2>/dev/null")) {
            boost::smatch match;
            if (!boost::regex_match(line, match, infoLine())) {
                continue;
            }
            const std::string key = match.str(1);
            if (key == "Name") {
                // Fields count only after a Name line equal to the request, so those of a
                // differently named package are ignored.
                matching = match.str(2) == name;
            } else if (matching && key == "Version") {
                version = match.str(2);
            } else if (matching && key == "Release") {
                release = match.str(2);
            } else if (matching && key == "Epoch") {
                epoch = match.str(2);
            }
        }
        // No version means no matching record. This null is not stored, so a later call asks yum
        // again.
        if (version.empty()) {
            Log::Line(Log::info) << "Package " << name << " was not found in enabled yum repos";
            return nullptr;
        }
        Package* package = packageFromYumInfo(name, version, release, epoch);
        availablePackages[name] = package;
        return package;
    } catch (error& e) {
        if (wasTerminated()) {
            throw;
        }
        Log::Line(Log::debug) << "Most probably new version of package '" << name
                              << "' is not available from enabled repos: " << e.text();
        return nullptr;
    }
}
