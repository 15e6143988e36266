#include "install/InstallDeb.h"

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/Md5.h"
#include "common/Progress.h"
#include "common/SystemCmd.h"
#include "common/Termination.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "components/ComponentManager.h"
#include "components/ZuComponent.h"
#include "catalog/Build.h"
#include "install/DebianAPTConfigurator.h"
#include "install/ExtensionSteps.h"
#include "install/InstallSettings.h"
#include "install/InterruptedDpkg.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/Dependency.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/Version.h"
#include "report/ProductsProgress.h"
#include "report/ReportError.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <boost/regex.hpp>
#include <set>
#include <sstream>
#include <vector>

namespace {

constexpr const char* aptGet = "/usr/bin/apt-get";
constexpr const char* answerFileTemplate = "/tmp/morvane3_debconf_answ.XXXXXX";

/// An interrupt lets apt-get end as on Ctrl-C: dpkg finishes the call it is
/// running (a package half unpacked or half removed would need reinstalling)
/// and apt-get starts no other; dpkg and its scripts, in a session of their
/// own, never see the signal.
SafePointStop packageStepStop()
{
    SafePointStop stop;
    stop.signal = SIGINT;
    stop.waitMs = installSettings::packageStopWait * 1000;
    stop.notice = formatMessage("package_stop_wait", {std::to_string(installSettings::packageStopWait)});
    return stop;
}

/// Packages whose licence question debconf must have answered before apt asks it.
bool needsJavaLicences(const Package* package)
{
    static const char* const triggers[] = {"j2re1.4", "j2sdk1.4", "sun-java6-jdk", "sun-java6-jre"};
    for (const char* trigger : triggers) {
        if (std::strcmp(package->getName(), trigger) == 0) {
            return true;
        }
    }
    return false;
}

/// apt's error lines ("E: ...") of its merged output and dpkg's errors
/// ("dpkg: error processing package p (--configure):" with the indented
/// lines that say which script failed how), each ended by a newline, in the
/// order they came: apt only says that dpkg failed.
std::string aptErrorLines(const std::string& output)
{
    std::string lines;
    std::istringstream in(output);
    bool inDpkgError = false;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 3, "E: ") == 0 || line.compare(0, 12, "dpkg: error ") == 0) {
            lines += trimRight(line) + "\n";
            inDpkgError = line.compare(0, 12, "dpkg: error ") == 0;
        } else if (inDpkgError && line.compare(0, 1, " ") == 0) {
            lines += trimRight(line) + "\n";
        } else {
            inDpkgError = false;
        }
    }
    return lines;
}

/// Whether every one of apt's reasons (its "E: " lines; any other line is
/// dpkg's) begins with one of the starts.
bool onlyReasons(const std::string& reasons, std::initializer_list<const char*> starts)
{
    std::istringstream in(reasons);
    bool any = false;
    for (std::string line; std::getline(in, line);) {
        bool known = false;
        for (const char* start : starts) {
            known = known || line.compare(0, std::strlen(start), start) == 0;
        }
        if (!known) {
            return false;
        }
        any = true;
    }
    return any;
}

/// What dpkg's database and journal hold now, to tell whether a failed apt
/// run had dpkg change anything: apt may fail before dpkg ever runs (a
/// package that cannot be downloaded), and then the software is as it was.
std::string dpkgState()
{
    std::string state = fileops::exists("/var/lib/dpkg/status") ? md5HexOfFile("/var/lib/dpkg/status") : "";
    if (DIR* journal = ::opendir("/var/lib/dpkg/updates")) {
        while (const dirent* entry = ::readdir(journal)) {
            state += std::string(" ") + entry->d_name;
        }
        ::closedir(journal);
    }
    return state;
}

std::string printed(const cpkgs_t& list)
{
    if (list.empty()) {
        return "(empty)";
    }
    std::ostringstream os;
    for (const Package* package : list) {
        os << *package << " ";
    }
    return os.str();
}

}  // namespace

InstallDeb::InstallDeb(Repository* repository, ComponentManager* componentManager,
                       SystemSpecificConfigurator* configurator)
    : Installer(repository, componentManager, configurator), unauthenticatedWarned(false)
{
    auto* apt = dynamic_cast<DebianAPTConfigurator*>(configurator);
    if (apt == nullptr) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << Messages::getMessage("err_deb_initobj");
    }
    aptConfigurator = apt;
    if (::access(aptGet, F_OK) != 0) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_no_apt");
    }
}

InstallDeb::~InstallDeb() = default;

void InstallDeb::downloadPackages() {}

std::string InstallDeb::aptGetCommand()
{
    const bool signedOnly = aptConfigurator->getAllProductReposSigned();
    if (!signedOnly && !unauthenticatedWarned) {
        Log::Line(Log::warning)
            << "Warning: not every product repository is signed; apt may install unauthenticated packages.";
        unauthenticatedWarned = true;
    }
    checked_pointer<ZuComponent> base(componentManager->getBaseComponent(std::string()));
    checked_pointer<Build> build(base->getBuild().get());
    std::string release = build->getOsReleaseName() + "*";
    // The release name is put inside the quotes the option always had; only a
    // quote of its own has to be escaped there.
    std::string quoted;
    for (char c : release) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return std::string("DEBIAN_FRONTEND=noninteractive LANG=C apt-get --assume-yes --show-upgraded --purge "
                       "--no-reinstall -o APT::Get::List-Cleanup=true -o Dpkg::options::=--force-confdef "
                       "-o Dpkg::options::=--force-confold ") +
           " -o APT::Get::AllowUnauthenticated=" + (signedOnly ? "false" : "true") +
           " -o Acquire::Retries=" + std::to_string(installSettings::tries) + " " + " -t '" + quoted + "' ";
}

std::string InstallDeb::packageSpecs(const cpkgs_t& list) const
{
    std::string specs;
    for (const Package* package : list) {
        if (dynamic_cast<const ExtCatalogPackage*>(package) != nullptr) {
            continue;
        }
        std::string word;
        if (package->getType() == Package::TYPE_DUMMY) {
            if (const std::shared_ptr<Dependency> required = package->getRequire(0)) {
                word = required->name();
            } else if (const std::shared_ptr<Dependency> removed = package->getObsolete(0)) {
                if (installedExtensionRemovedBy(*repository, package) == nullptr) {
                    word = removed->name() + "-";
                }
            }
        } else if (package->getType() == Package::TYPE_BUILD && !package->version().toFullString().empty()) {
            word = std::string(package->getName()) + "=" + package->version().toFullString();
        } else {
            word = package->getName();
        }
        if (!word.empty()) {
            specs += shellWord(word) + " ";
        }
    }
    return specs;
}

cpkgs_t& InstallDeb::resolvePackages()
{
    // The component lists are read-only views of records the repository owns
    // and the plan hands on to the installers; the installer changes their
    // installed state once apt has installed them.
    std::vector<const Package*> bootstrapper;
    componentManager->getBootstrapperPackagesToInstall(bootstrapper, repository.get());
    for (const Package* package : bootstrapper) {
        bootstrapperPackages.push_back(const_cast<Package*>(package));
    }
    if (!packageList.empty()) {
        throw internalError("InstallDeb", 85);
    }
    std::vector<const Package*> plan(bootstrapper.begin(), bootstrapper.end());
    componentManager->getPackagesToInstall(plan, repository.get(), configurator.get());
    addUnfinishedRemovals(plan);
    for (const Package* package : plan) {
        packageList.push_back(const_cast<Package*>(package));
    }
    resolveWithApt();
    return packageList;
}

void InstallDeb::addUnfinishedRemovals(std::vector<const Package*>& plan)
{
    // The removals asked for by name keep only the packages that count as
    // installed; one that dpkg left unfinished does not, yet removing it is
    // a way out of that state.
    if (componentManager->extraRemovers.empty()) {
        return;
    }
    std::set<std::string> unfinished;
    for (const DpkgInterruption::Unfinished& package : DpkgInterruption::unfinishedPackages()) {
        unfinished.insert(package.name);
    }
    for (const Package* remover : componentManager->extraRemovers) {
        const std::shared_ptr<Dependency> removed = remover->getObsolete(0);
        if (!removed || unfinished.count(removed->name()) == 0 ||
            std::find(plan.begin(), plan.end(), remover) != plan.end()) {
            continue;
        }
        Log::Line(Log::info) << "  remove the unfinished package " << removed->name();
        plan.push_back(remover);
    }
}

void AptDryRun::read(const std::string& line)
{
    static const boost::regex installLine(R"((Inst|Conf) ([a-z0-9+.-]+) \(([A-Za-z0-9.+:~-]+) .+\))");
    // A name must end at a blank: "Remv libfoo:i386" must not read as a removal of libfoo.
    static const boost::regex removeLine(R"((Remv|Purg) ([a-z0-9+.-]+)(?=\s|$))");
    boost::smatch match;
    if (boost::regex_search(line, match, installLine)) {
        const std::string name = match.str(2);
        const auto removal = toRemove.find(name);
        if (removal != toRemove.end()) {
            Log::Line(Log::info) << "  delete from remove list " << *removal->second;
            toRemove.erase(removal);
        } else if (toInstall.count(name) == 0) {
            Package* package = Repository::keepForever(std::unique_ptr<Package>(new Package(name, match.str(3))));
            package->setType(Package::TYPE_UPDATE);
            Log::Line(Log::info) << "  add to install list " << *package;
            toInstall[name] = package;
        }
    } else if (boost::regex_search(line, match, removeLine)) {
        const std::string name = match.str(2);
        const auto install = toInstall.find(name);
        if (install != toInstall.end()) {
            Log::Line(Log::info) << "  delete from install list " << *install->second;
            toInstall.erase(install);
        } else if (toRemove.count(name) == 0) {
            Package* remover = repository.addRemoverFor(name);
            Log::Line(Log::info) << "  add to remove list " << *remover;
            toRemove[name] = remover;
        }
    }
}

void InstallDeb::resolveWithApt()
{
    if (packageList.empty()) {
        return;
    }
    // apt refuses to change anything after an interrupted dpkg run, and
    // says so only once it is about to: the plan stops here instead. (A
    // run checks at its start as well; a web wizard's later installation,
    // after a cancelled one, meets it only here.)
    DpkgInterruption::refuseWhileInterrupted();
    const std::string title = Messages::getMessage("checking_deps");
    {
        Progress progress;
        progress.step("checking_deps", title);
    }
    Log::Line(Log::notice) << title;
    std::string specs = packageSpecs(packageList);
    if (finishing) {
        for (const auto& package : finishing(packageList)) {
            bool planned = false;
            for (const Package* listed : packageList) {
                planned = planned || package.first == listed->getName() || dependencyNameEquals(package.first, listed);
            }
            if (!planned) {
                specs += shellWord(package.second.empty() ? package.first : package.first + "=" + package.second) + " ";
            }
        }
    }
    const std::string command = aptGetCommand() + " --just-print install " + specs;

    AptDryRun dryRunLines(*repository);
    const std::map<std::string, Package*>& toInstall = dryRunLines.toInstall;
    const std::map<std::string, Package*>& toRemove = dryRunLines.toRemove;
    std::string captured;
    try {
        // apt gives its reasons ("E: Unable to locate package ...") on its
        // standard error: merged into the output, they stay in order with
        // it for the message, the log and the error report.
        SystemCmd dryRun(command + " 2>&1", SystemCmd::read_mode, true);
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, dryRun.file) != nullptr) {
            captured += buffer;
            const std::string line = trim(buffer);
            const std::string shown = shownCommandOutput(line);
            Log::Line(Log::debug) << "DEBUG: output: " << shown;
            // Warnings and notices stay on the console; errors come with
            // the whole output when the dry run fails.
            if (line.compare(0, 3, "W: ") == 0 || line.compare(0, 3, "N: ") == 0) {
                Log::Line(Log::notice) << shown;
            }
            dryRunLines.read(line);
        }
        for (const auto& entry : toInstall) {
            bool present = false;
            for (const Package* planned : packageList) {
                present = present || entry.first == planned->getName();
            }
            if (!present) {
                packageList.push_back(entry.second);
            }
        }
        for (const auto& entry : toRemove) {
            bool present = false;
            for (const Package* planned : packageList) {
                present = present || dependencyNameEquals(entry.first, planned);
            }
            if (!present) {
                packageList.push_back(entry.second);
            }
        }
    } catch (error& e) {
        captured = shownCommandOutput(captured);
        ReportError::reportStream(ReportError::reportOnly) << "Apt failed to resolve packages:" << std::endl
                                                           << "Error: " << e.text() << std::endl
                                                           << "Command line: " << command << std::endl
                                                           << "Output:\n"
                                                           << captured << std::endl;
        Log::Line(Log::notice) << "---X--- `apt-get` output ---------------------\n"
                               << captured << "\n---------------------- `apt-get` output ---X---";
        ReportError::reportStream(Log::notice) << Messages::getMessage("process_collecting_error_details") << std::endl;
        std::ostringstream sources, installed;
        ReportError::reportStream(Log::warning) << "Sources list:\n";
        try {
            runCommand("cat /etc/apt/sources.list", false, false, &sources);
        } catch (error&) {
        }
        ReportError::reportStream(ReportError::reportOnly) << shownCommandOutput(sources.str()) << std::endl;
        ReportError::reportStream(Log::warning) << "Installed in system packages:\n";
        try {
            runCommand("dpkg -l", false, false, &installed);
        } catch (error&) {
        }
        ReportError::reportStream(ReportError::reportOnly) << installed.str() << std::endl;
        throw error(error::classDependencies, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << Messages::getMessage("err_installation_stopped") << "\n\n"
            << Messages::getMessage("err_installation_stopped_apt_error") << "\n"
            << captured;
    }
}

void InstallDeb::installPackages(cpkgs_t& list)
{
    Log::Line(Log::debug) << "DEBUG:  installing packages: " << printed(list);
    if (list.empty()) {
        return;
    }
    const std::string specs = packageSpecs(list);
    if (specs.empty()) {
        return;
    }
    runInstall(specs, list, false);
}

void InstallDeb::finishPackages(const std::vector<std::pair<std::string, std::string>>& packages, bool reinstall,
                                const std::set<std::string>& purged)
{
    std::string specs;
    for (const auto& package : packages) {
        specs += shellWord(package.second.empty() ? package.first : package.first + "=" + package.second) + " ";
    }
    // What a removal that broke off left: apt purges it ("--purge").
    for (const std::string& name : purged) {
        specs += shellWord(name + "-") + " ";
    }
    if (!specs.empty()) {
        runInstall(specs, cpkgs_t(), reinstall);
    }
}

void InstallDeb::runInstall(const std::string& specs, const cpkgs_t& list, bool reinstall)
{
    std::string command;
    int exitCode = -1;
    std::ostringstream output;
    try {
        for (const Package* package : list) {
            if (needsJavaLicences(package)) {
                presetJavaLicenses();
                break;
            }
        }
        if (aptConfigurator->getCdromInSources()) {
            Log::Line(Log::notice) << "\n\n" << Messages::getMessage("warn_apt_cdrom_in_source") << "\n";
        }
        // "--reinstall" after the prefix's "--no-reinstall": the later one holds.
        command = aptGetCommand() + (reinstall ? " --reinstall" : "") + " install " + specs;
        if (ProductsProgress* progress = ProductsProgress::instance()) {
            progress->setStarted();
        }
        const std::string stateBefore = dpkgState();
        try {
            // dpkg ran, however it ended: the host's states are read again.
            struct DpkgRan {
                ~DpkgRan() { hostpackages::Snapshot::forget(); }
            } dpkgRan;
            // Both streams in one text, in the order they came: apt's
            // reasons go to its standard error.
            exitCode = runCommand(command, true, false, &output, &output, packageStepStop());
        } catch (error& e) {
            if (!wasTerminated()) {
                e.wrap(error::classSystem, error::repeatNoAdvice, error::stateUnsure, error::supportMaybe)
                    << Messages::getMessage("err_deb_inst_exec");
            }
            throw;
        }
        if (exitCode != 0) {
            const std::string reasons = aptErrorLines(shownCommandOutput(output.str()));
            int repeat = error::repeatNoAdvice;
            int support = error::supportNeeded;
            if (onlyReasons(reasons, {"E: Could not get lock ", "E: Unable to acquire the dpkg frontend lock",
                                      "E: Unable to lock "})) {
                // Another process holds apt's or dpkg's lock, and apt names
                // it: the installation can be run again once it is done.
                repeat = error::repeatLater;
                support = error::unset;
            } else if (onlyReasons(reasons, {"E: Failed to fetch ", "E: Unable to fetch some archives"})) {
                // The network or the repository: the administrator's to mend.
                support = error::supportNone;
            }
            error failed(error::classPackages, repeat,
                         dpkgState() == stateBefore ? error::stateStable : error::stateBroken, support);
            failed << failedPackagesText(list, "err_debinstall");
            if (!reasons.empty()) {
                failed << "\n" << trimRight(reasons);
            }
            throw failed;
        }
    } catch (error& e) {
        if (!wasTerminated()) {
            reportFailedInstallation("Apt", e, command, exitCode, output.str());
        } else {
            // The interrupt may have stopped dpkg halfway, which blocks
            // every later change of packages until it is finished.
            const DpkgInterruption dpkg = DpkgInterruption::find();
            if (dpkg.interrupted) {
                // Printed after the cancel itself, as the last line of the error.
                e.addTrailer(error::unset, error::unset, error::unset, error::unset);
                e.lines.front() = dpkg.advice(formatMessage("err_dpkg_stopped_halfway"));
            }
        }
        throw;
    }
    Log::Line(Log::debug) << "DEBUG:  installed packages: " << specs;
}

void InstallDeb::presetJavaLicenses()
{
    Log::Line(Log::warning) << "Need to install java, set default selections for j2re1.4 and j2sdk1.4";
    // A fresh file of its own: a fixed name in /tmp could be a link planted by another user.
    std::string path = answerFileTemplate;
    const std::string answers = "j2re1.4 j2re1.4/license boolean true\n"
                                "j2sdk1.4 j2sdk1.4/license boolean true\n"
                                "sun-java5-jre shared/accepted-sun-dlj-v1-1 boolean true\n\n";
    bool created = false;
    const int errnum = fileops::createTemporaryFile(path, answers, &created);
    if (errnum != 0) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "Can't write " << path << ": " << std::strerror(errnum);
    }
    int status = 0;
    try {
        status = runCommand("debconf-set-selections " + path, false, false);
    } catch (error& e) {
        if (!wasTerminated()) {
            e.wrap(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << Messages::getMessage("err_debconf_exec");
        }
        throw;
    }
    if (status != 0) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << Messages::getMessage("err_deb_options");
    }
    ::unlink(path.c_str());
}
