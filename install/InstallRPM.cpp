/*
 * Plans and installs packages with rpm. InstallRPM::resolvePackages gathers the wanted packages,
 * demotes build packages of unselected components and lets PkgManager complete packageList.
 * Installer::installPackages then works through a list in groups: prepareInstallStep picks a group
 * that can go in by itself, performInstallStep runs rpm on it, and updateSystemRepository records
 * the result. Package types are the state they share: a record turns to TYPE_SYSTEM once
 * installed, which both ends the loop and tells the next resolver run what it can rely on.
 */
#include "install/InstallRPM.h"

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/Progress.h"
#include "common/Termination.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/ZuComponent.h"
#include "install/ExtensionSteps.h"
#include "install/InstallSettings.h"
#include "messages/MessageFormat.h"
#include "install/SystemSpecificConfigurator.h"
#include "messages/Messages.h"
#include "packages/Dependency.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Package.h"
#include "packages/RPMPackage.h"
#include "packages/Repository.h"
#include "packages/Version.h"
#include "report/ProductsProgress.h"
#include "report/ReportError.h"
#include "resolver/PkgManager.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

namespace {

// Used for the whole plan and again for each group, so both resolutions follow the same rules.
PkgManager::Options resolverOptions()
{
    PkgManager::Options options;
    options.mode = PkgManager::Options::standardMode;
    options.versionFirst = false;
    options.allowRemovals = installSettings::removePackagesTree;
    return options;
}

// installPackages leaves such records out of both the tiny repository and the install list. A
// dummy without requirements, such as a remover, can still pass.
bool isDummyWithRequirement(const Package* package)
{
    return package->getType() == Package::TYPE_DUMMY && !package->getRequires().empty();
}

void setRegistryStage(const cpkgs_t& group, int stage)
{
    if (ProductsProgress* registry = ProductsProgress::instance()) {
        for (const Package* package : group) {
            registry->set_progress(stage, package->getName());
        }
    }
}

/// Packages of components that are not being installed must not be chosen
/// as build packages: their records become third-party ones, which the
/// resolver ranks lower.
class NotCheckedToUpdates : public ComponentManager::Visitor {
public:
    explicit NotCheckedToUpdates(Repository& repository) : repository(repository) {}

    // Only collects. A record can be listed by several components, so no type may change until
    // they have all been visited; finish then does the demotion.
    void visit(ZuComponent* component) override
    {
        for (const Package* entry : component->packages) {
            all.insert(entry);
            if (component->selection == ComponentsChangeset::REQ_INSTALL) {
                selected.insert(entry);
            }
        }
    }

    void finish() override
    {
        for (const Package* entry : all) {
            // One selected component is enough to keep a record: if a REQ_INSTALL component and an
            // unselected one both list it, it is in both sets and is skipped here. An entry
            // without a version cannot be looked up by the exact search below.
            if (selected.count(entry) != 0 || !entry->hasVersion()) {
                continue;
            }
            Package* package =
                repository.findPackage(entry->getName(), entry->version(), entry->getArch() ? entry->getArch() : "");
            if (package != nullptr && package->getType() == Package::TYPE_BUILD) {
                package->setType(Package::TYPE_THIRDPARTY);
            }
        }
    }

private:
    Repository& repository;
    std::set<const Package*> all;
    std::set<const Package*> selected;
};

}  // namespace

InstallRPM::InstallRPM(Repository* repository, ComponentManager* componentManager,
                       SystemSpecificConfigurator* configurator)
    : Installer(repository, componentManager, configurator)
{
}

InstallRPM::~InstallRPM() = default;

cpkgs_t& InstallRPM::resolvePackages()
{
    repository->getFullInfo();
    const std::string title = Messages::getMessage("searching_need_pkgs");
    Progress progress;
    progress.step("searching_need_pkgs", title);
    Log::Line(Log::notice) << title;

    // The component lists are read-only views of records the repository
    // owns; the plan hands them on to the installation.
    std::vector<const Package*> bootstrapper;
    componentManager->getBootstrapperPackagesToInstall(bootstrapper, repository.get());
    for (const Package* package : bootstrapper) {
        bootstrapperPackages.push_back(const_cast<Package*>(package));
    }
    if (!packageList.empty()) {
        throw MORVANE_INTERNAL_ERROR();
    }
    // The plan starts with the bootstrapper packages, so they sit in packageList as well as in
    // bootstrapperPackages. Once installPrep has installed them, their shared records are
    // TYPE_SYSTEM and Installer::installPackages passes over them in the main list.
    std::vector<const Package*> plan(bootstrapper.begin(), bootstrapper.end());
    componentManager->getPackagesToInstall(plan, repository.get(), configurator.get());
    for (const Package* package : plan) {
        packageList.push_back(const_cast<Package*>(package));
    }
    if (packageList.empty()) {
        return packageList;
    }

    // Must precede the resolver call below, which works on the types the records have at that
    // moment.
    NotCheckedToUpdates notSelected(*repository);
    componentManager->accept(notSelected);

    std::string report;
    try {
        const PkgManager::Statistics statistics =
            PkgManager::resolvePackages(*repository, packageList, resolverOptions(), Opsys::get()->arch, report);
        plannedSizeKb = statistics.buildSize / 1024 + statistics.repositorySize / 1024;
    } catch (error& e) {
        if (wasTerminated()) {
            throw;
        }
        // An empty report leaves the error's own text and classification as they were. The error
        // report below is written either way.
        if (!report.empty()) {
            e << report;
            e.addTrailer(error::classDependencies, error::repeatNoAdvice, error::stateStable, error::supportNeeded);
            e.setFlag(error::noLog);
        }
        ReportError::reportStream(ReportError::reportOnly) << "Rpm failed to resolve packages:" << std::endl
                                                           << "Dependency report:\n"
                                                           << (report.empty() ? std::string("(N/A)") : report)
                                                           << std::endl;
        throw;
    }
    return packageList;
}

// --- the rpm installation loop, shared by every installer that installs with rpm

std::vector<std::string> Installer::failedScripts(const std::string& output)
{
    // rpm's own words name the script, the package and how it failed, as
    // dpkg's lines do on the apt road.
    static const boost::regex failed("^(?:warning|error): (%[a-z]+\\([^()\\s]+\\) scriptlet failed, .+)$");
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const std::string trimmed = trimRight(line);
        boost::smatch match;
        // The whole line must match, and the capture drops the prefix: "warning:
        // %post(foo-1.0-1.x86_64) scriptlet failed, exit status 1" is kept as
        // "%post(foo-1.0-1.x86_64) scriptlet failed, exit status 1". Other warnings are ignored.
        if (boost::regex_match(trimmed, match, failed)) {
            lines.push_back(match[1]);
        }
    }
    return lines;
}

// Finds the first other record with the same name and version, or returns null. Architecture is
// not compared, so the i686 and x86_64 records of foo 1.0 are twins, which prepareInstallStep puts
// into one group.
Package* Installer::findSamePackage(const cpkgs_t& list, const Package* package)
{
    for (Package* other : list) {
        if (other != package && std::string(other->getName()) == package->getName() &&
            other->version() == package->version()) {
            return other;
        }
    }
    return nullptr;
}

// Called for bootstrapperPackages first and then for packageList. The tiny repository is built
// from packageList in both cases, so a bootstrapper package can draw its dependencies from the
// whole plan.
void Installer::installPackages(cpkgs_t& list)
{
    Log::Line(Log::info) << "Create tiny repository only with resolved list and system packages";
    // The resolver of each group may only choose among the plan and what is
    // installed. The records are shared, so the types the installed groups
    // take are seen here as well.
    Repository tiny;
    for (Package* package : packageList) {
        if (!isDummyWithRequirement(package)) {
            tiny.addPackage(package, package->getSource());
        }
    }
    for (Package* package : repository->getPackages()) {
        if (package->getType() == Package::TYPE_SYSTEM) {
            tiny.addPackage(package, package->getSource());
        }
    }
    tiny.resolveRequires();
    {
        Log::Line line(Log::debug);
        line << "Installer::installPackages: tiny repository following:\n"
             << "Number of packages: " << tiny.getPackages().size() << "\n";
        for (const Package* package : tiny.getPackages()) {
            line << "  " << static_cast<char>(package->getType()) << " " << *package << "\n";
        }
    }

    Log::Line(Log::debug) << "installPackages: find non-system package to installation";
    cpkgs_t installList;
    for (Package* package : list) {
        if (package->getType() == Package::TYPE_SYSTEM || isDummyWithRequirement(package)) {
            continue;
        }
        // Extensions are the extension tool's to install and remove.
        if (dynamic_cast<const ExtCatalogPackage*>(package) != nullptr ||
            (isDummyRemover(package) && installedExtensionRemovedBy(*repository, package) != nullptr)) {
            continue;
        }
        Log::Line(Log::debug) << "  add to installList " << *package;
        installList.push_back(package);
    }

    Progress progress;
    progress.stage(4, static_cast<int>(installList.size()));
    // Each successful pass turns the records of its group to TYPE_SYSTEM in
    // updateSystemRepository, and that brings the loop to its end. A failed group keeps its types,
    // because the error leaves the loop first.
    while (hasNonSystemPackage(installList)) {
        checkTermination();
        cpkgs_t group;
        prepareInstallStep(group, installList, tiny);
        try {
            performInstallStep(group);
        } catch (error&) {
            // Packages that failed are shown as failed, not as installed.
            setRegistryStage(group, ProductsProgress::STATE_FAILED);
            throw;
        }
        setRegistryStage(group, 3);
        updateSystemRepository(group);
    }
}

// Picks a group that needs nothing else from the plan. Starting with the first package not yet
// installed, it adds what each member needs until one member stands alone. If A needs B, the group
// grows from {A} to {A, B}; B needs nothing more, so the result is {B}, and A follows in the next
// call. installList must hold at least one package that is not TYPE_SYSTEM, or the group stays
// empty and group.back() below has no element to return.
void Installer::prepareInstallStep(cpkgs_t& group, cpkgs_t& installList, Repository& tiny)
{
    const char* const debug = "DEBUG: prepareInstallStep: ";
    group.clear();
    for (Package* package : installList) {
        if (package->getType() != Package::TYPE_SYSTEM) {
            group.push_back(package);
            Log::Line(Log::debug) << debug << "add init package " << package->getFileName();
            break;
        }
    }
    bool stepReady = false;
    for (;;) {
        bool groupReady = false;
        // The body appends to the group or replaces it, so the size is read again on each turn and
        // members are reached by index; iterators would not survive these changes.
        for (std::size_t i = 0; i < group.size(); ++i) {
            Package* current = group[i];
            Package* twin = findSamePackage(installList, current);
            if (twin != nullptr && twin->getType() == Package::TYPE_SYSTEM) {
                twin = nullptr;
            }
            Log::Line(Log::debug) << debug << "currPackage is " << current->getFileName();
            if (twin != nullptr) {
                Log::Line(Log::debug) << debug << "currPackage2 is " << twin->getFileName();
            }

            cpkgs_t resolverList;
            cpkgs_t necessary;
            PkgManager resolver(&tiny, &resolverList, resolverOptions());
            resolver.os_arch = Opsys::get()->arch;
            // A dependency without a solution black-lists its owner at once
            // instead of being deferred.
            resolver.level = 5;
            resolver.addRequestedPackages(installList);
            if (!resolver.planInstallStep(current, installList, necessary)) {
                throw error(error::classDependencies, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                    << Messages::getMessage("err_prep_group");
            }

            {
                Log::Line line(Log::debug);
                line << debug << "resolve results for package(s):";
                for (Package* package : necessary) {
                    line << "\nDEBUG: (" << static_cast<char>(package->getType()) << ") " << package->getFileName();
                }
                line << "\nDEBUG: ----  end of resolving results ---- ";
            }

            // The package itself and its twin do not count as open needs, and installed packages
            // are already there, so only other non-system packages hold the group back.
            const bool nonSystemFound = std::any_of(necessary.begin(), necessary.end(), [&](const Package* package) {
                return package != current && package != twin && package->getType() != Package::TYPE_SYSTEM;
            });
            if (!nonSystemFound) {
                Log::Line(Log::debug) << debug << "there is no non-system packages in necessaryList,"
                                      << " push only currPackage in installGroup, set groupReady flag";
                // Everything gathered on the way here is dropped; those packages are left to later
                // calls. If this happens at index 0 and there is a twin, the loop still visits the
                // twin at index 1; from a later index the loop ends.
                group.clear();
                group.push_back(current);
                if (twin != nullptr) {
                    Log::Line(Log::debug) << debug << "add currPackage2 " << twin->getFileName() << " to installGroup";
                    group.push_back(twin);
                    Log::Line(Log::debug) << debug << "groupReady = true; ( installGroup.push_back(currPackage2) )";
                }
                groupReady = true;
                continue;
            }
            Log::Line(Log::debug) << debug << "nonsystem_found = true;  (type != SYSTEM)";
            Log::Line(Log::debug) << debug << "there is non-system packages in necessaryList,"
                                  << " add all non-system packages to installGroup";
            for (Package* package : necessary) {
                if (package->getType() == Package::TYPE_SYSTEM) {
                    continue;
                }
                // Without this check, packages that need each other would be appended again and
                // again and the loop would not end.
                if (std::find(group.begin(), group.end(), package) != group.end()) {
                    Log::Line(Log::debug) << debug << *package << " is already in installGroup.";
                } else {
                    group.push_back(package);
                    Log::Line(Log::debug) << debug << "add " << package->getFileName() << " to installGroup";
                }
            }
        }
        if (groupReady) {
            return;
        }
        // A second full pass in which no package stood alone means that members need each other,
        // so the whole group is handed to rpm together.
        if (stepReady) {
            Log::Line(Log::debug) << debug << "stepReady, set groupReady too";
            return;
        }
        Log::Line(Log::debug) << debug << "!groupReady && !stepready: "
                              << "remove all except last from installGroup, set stepReady flag";
        // The first pass may have begun with a package that merely depends on a cycle, so the
        // second starts from the last one added. If C needs A, and A and B need each other, pass
        // one can end with {C, A, B}; pass two starts at B, ends with {B, A} and leaves C for a
        // later call.
        Package* last = group.back();
        group.assign(1, last);
        Log::Line(Log::debug) << debug << "now in installGroup only " << last->getFileName();
        stepReady = true;
    }
}

// Handles a non-empty group in one of three ways: rpm -U on all files when there is no remover,
// runRpmTransaction when a larger group contains a remover, and rpm -e for a single remover. The
// two command forms run with --test first, so a.rpm and b.rpm give "rpm -U --test a.rpm b.rpm" and
// then the same command without --test.
void Installer::performInstallStep(cpkgs_t& group)
{
    std::string command = "rpm -U ";
    if (installSettings::debug) {
        command += "-v ";
    }
    std::string arguments;
    Progress progress;
    if (!hasRemover(group)) {
        std::ostringstream text;
        text << Messages::getMessage("install_install_package");
        for (std::size_t i = 0; i < group.size(); ++i) {
            text << (i == 0 ? "" : ", ") << *group[i];
            arguments += shellWord(group[i]->getFileName()) + " ";
        }
        progress.step("install_install_package", text.str());
        Log::Line(Log::notice) << text.str();
    } else if (group.size() > 1) {
        std::string text = Messages::getMessage("install_remove");
        for (const Package* package : group) {
            text += std::string(package->getName()) + " ";
        }
        progress.step("removing", text);
        // rpm -U and rpm -e cannot be combined in one command, so a group that removes while it
        // installs goes through a single transaction. Split in two, one half could fail on
        // dependencies that the other half settles.
        runRpmTransaction(group);
        return;
    } else {
        // --allmatches removes every installed version of the name; without it rpm refuses a name
        // that matches more than one package.
        command = "rpm -e --allmatches ";
        if (installSettings::debug) {
            command += "-v ";
        }
        Log::Line(Log::debug) << "installPackages: removers found in installGroup, use 'rpm -e'";
        const auto removed = group.front()->getObsolete(0);
        if (!removed) {
            throw MORVANE_INTERNAL_ERROR();
        }
        const std::string name = removed->name();
        arguments = shellWord(name) + " ";
        const std::string text = Messages::getMessage("install_remove") + name;
        progress.step("removing", text);
        progress.step("install_remove", text);
        Log::Line(Log::notice) << text;
    }

    std::string commandLine;
    int exitCode = -1;
    std::ostringstream output;
    // A stop signal lets rpm end what it does, as the transaction of a group
    // does: cut off, an upgrade leaves the old version installed beside the
    // new one, or a script half done. The test run changes nothing and
    // stops at once.
    SafePointStop stop;
    // Captures by reference, so the command line and stop settings changed between the two calls
    // below take effect in the second.
    auto run = [&]() {
        try {
            // rpm says why it failed on its standard error: the report needs both streams.
            exitCode = runCommand(commandLine, true, false, &output, &output, stop);
        } catch (error& e) {
            if (!wasTerminated()) {
                e.wrap(error::classSystem, error::repeatNoAdvice, error::stateUnsure, error::supportMaybe)
                    << Messages::getMessage("err_inst_rpms_cmd_exec");
            }
            throw;
        }
    };
    try {
        Package* first = group.front();
        if (dynamic_cast<RPMPackage*>(first) == nullptr && !isDummyRemover(first)) {
            Log::Line(Log::warning) << "First package in install group is unknown type, can't install it (" << *first
                                    << ")";
            throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                << Messages::getMessage("err_unkn_pkgtype");
        }
        commandLine = command + " --test " + arguments;
        run();
        if (exitCode != 0) {
            throw error(error::classDependencies, error::repeatNoAdvice, error::stateUnsure, error::supportNeeded)
                << Messages::getMessage("err_installation_stopped");
        }
        commandLine = command + arguments;
        // Drops the output of the test run, so that failedScripts and the report see only the real
        // one.
        output.str(std::string());
        // The setting is in seconds: the default 120 becomes 120000 milliseconds.
        stop.waitMs = installSettings::packageStopWait * 1000;
        stop.notice = formatMessage("rpm_stop_wait", {std::to_string(installSettings::packageStopWait)});
        run();
        const std::vector<std::string> scripts = failedScripts(output.str());
        // rpm can exit with 0 although a %post script failed, so a line found by failedScripts
        // counts as a failure by itself.
        if (exitCode != 0 || !scripts.empty()) {
            error e(error::classSystem, error::repeatNoAdvice, error::stateBroken, error::supportNeeded);
            e << Messages::getMessage("err_inst_rpms_cmd");
            for (const std::string& script : scripts) {
                e << "\n" << script;
            }
            throw e;
        }
    } catch (error& e) {
        if (!wasTerminated()) {
            reportFailedInstallation("Rpm", e, commandLine, exitCode, output.str());
        }
        throw;
    }
}
