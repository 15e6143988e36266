/*
 * Leaves dependency solving and installation to yum, driven through a script that gets its work on
 * the command line. resolvePackages collects the plan, runs the script with -s and reads from its
 * output which installed packages would go; these join packageList as removers. installPackages
 * later splits that extended list again and runs the script with -p. splitPackages and
 * helperCommand serve both runs, so the two describe packages in the same way.
 */
#include "install/InstallYum.h"

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/Termination.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "install/ExtensionSteps.h"
#include "install/InstallSettings.h"
#include "install/YumConfigurator.h"
#include "messages/Messages.h"
#include "packages/Dependency.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "report/ProductsProgress.h"
#include "report/ReportError.h"

#include <sys/wait.h>

#include <sstream>

InstallYum::InstallYum(Repository* repository, ComponentManager* componentManager,
                       SystemSpecificConfigurator* configurator)
    : Installer(repository, componentManager, configurator)
{
}

InstallYum::~InstallYum() = default;

// Installer::install still calls this step; the empty body keeps the base class from fetching the
// packages beforehand.
void InstallYum::downloadPackages() {}

// The configurator's type is checked on each use, not in the constructor, so a wrong one shows up
// as an internal error when the first script command is built.
YumConfigurator& InstallYum::yumConfigurator()
{
    auto* yum = dynamic_cast<YumConfigurator*>(configurator.get());
    if (yum == nullptr) {
        throw internalError("InstallYum", 134);
    }
    return *yum;
}

// Sorts a list into names for the script; being sets, the results hold each name once. A dummy
// with obsoletes is a remover, and its first obsoletes entry gives the name to remove, unless that
// is an installed extension. Other packages are installed: foo with architecture x86_64 becomes
// "foo@x86_64", and with a null or empty one just "foo".
void InstallYum::splitPackages(const cpkgs_t& list, names_t& install, names_t& remove)
{
    for (const Package* package : list) {
        if (dynamic_cast<const ExtCatalogPackage*>(package) != nullptr) {
            continue;
        }
        if (package->getType() == Package::TYPE_DUMMY && !package->getObsoletes().empty()) {
            if (installedExtensionRemovedBy(*repository, package) == nullptr) {
                remove.insert(package->getObsolete(0)->name());
            }
            continue;
        }
        const std::string arch = package->getArch() != nullptr ? package->getArch() : "";
        install.insert(arch.empty() ? std::string(package->getName()) : std::string(package->getName()) + "@" + arch);
    }
}

// Names, repository ids and the log path pass through shellWord because the result is a single
// command string. With foo to install and bar to remove, it ends in "-i foo -r bar --tries=3"
// under the default settings.
std::string InstallYum::helperCommand(const std::string& mode, const names_t& install, const names_t& remove)
{
    std::string command = YumConfigurator::scriptPath;
    for (const std::string& id : yumConfigurator().temporaryRepoIds()) {
        command += " -e " + shellWord(id);
    }
    command += " " + mode;
    command += " -l " + shellWord(Log::fileName());
    if (installSettings::debug) {
        command += " -v";
    }
    for (const std::string& name : install) {
        command += " -i " + shellWord(name);
    }
    for (const std::string& name : remove) {
        command += " -r " + shellWord(name);
    }
    command += " --tries=" + std::to_string(installSettings::tries);
    return command;
}

cpkgs_t& InstallYum::resolvePackages()
{
    // The component lists are read-only views of records the repository
    // owns; the plan hands them on to the installation.
    std::vector<const Package*> bootstrapper;
    componentManager->getBootstrapperPackagesToInstall(bootstrapper, repository.get());
    for (const Package* package : bootstrapper) {
        bootstrapperPackages.push_back(const_cast<Package*>(package));
    }
    std::vector<const Package*> plan(bootstrapper.begin(), bootstrapper.end());
    componentManager->getPackagesToInstall(plan, repository.get(), configurator.get());
    for (const Package* package : plan) {
        packageList.push_back(const_cast<Package*>(package));
    }

    names_t install, remove;
    splitPackages(packageList, install, remove);
    const std::string command = helperCommand("-s", install, remove);
    std::ostringstream output, errorOutput;
    bool execFailed = false;
    const int status = YumConfigurator::runToEnd(command, output, errorOutput, true, execFailed);
    // The status is a raw wait status, so WEXITSTATUS may be read only after WIFEXITED. A script
    // killed by a signal therefore gets the general error, while exit code 2 selects the message
    // about repositories.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error failure =
            WIFEXITED(status) && WEXITSTATUS(status) == 2
                ? error(error::classPackages, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                      << Messages::getMessage("err_yum_no_repos")
                : error(error::classPackages, error::repeatNoAdvice, error::stateBroken, error::supportNeeded)
                      << Messages::getMessage("err_pkginst_yum");
        ReportError::reportStream(ReportError::reportOnly) << "Yum failed to resolve packages:" << std::endl
                                                           << "Error: " << failure.text() << std::endl
                                                           << "Command line: " << command << std::endl
                                                           << "Input:\n" << std::endl
                                                           << "Output:\n" << output.str() << errorOutput.str()
                                                           << std::endl;
        throw failure;
    }

    // Adding removers to packageList is what carries yum's removals into the perform run, since
    // installPackages derives its -r names from the list alone.
    const names_t removals = removalsOf(output.str());
    remove.insert(removals.begin(), removals.end());
    for (const std::string& name : remove) {
        Package* remover = repository->addRemoverFor(name);
        Log::Line(Log::info) << "  add to remove list " << *remover;
        packageList.push_back(remover);
    }
    return packageList;
}

InstallYum::names_t InstallYum::removalsOf(const std::string& solveOutput)
{
    names_t names;
    std::istringstream lines(solveOutput);
    std::string line;
    while (std::getline(lines, line)) {
        // The space is part of the marker: "- foo" yields "foo", while "-foo" is ignored.
        if (line.size() >= 2 && line.compare(0, 2, "- ") == 0) {
            names.insert(line.substr(2));
        }
    }
    return names;
}

void InstallYum::installPackages(cpkgs_t& list)
{
    names_t install, remove;
    splitPackages(list, install, remove);
    // A list that is empty or holds only extension work starts neither the script nor the progress
    // display.
    if (install.empty() && remove.empty()) {
        return;
    }
    const std::string command = helperCommand("-p", install, remove);
    if (ProductsProgress* progress = ProductsProgress::instance()) {
        progress->setStarted();
    }
    std::ostringstream output;
    try {
        const int code = runCommand(command, true, false, &output);
        if (code != 0) {
            throw error(error::classPackages, error::repeatNoAdvice, error::stateBroken, error::supportNeeded)
                << failedPackagesText(list, "err_pkginst_yum");
        }
    } catch (error& e) {
        if (wasTerminated()) {
            throw;
        }
        e.wrap(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_pkginst_yum_exec");
        // The yum block carries no exit status.
        reportFailedInstallation("Yum", e, command, std::nullopt, output.str());
        throw;
    }
}
