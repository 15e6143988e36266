/*
 * Runs an installation in a fixed order: downloads, extension removal, bootstrapper packages and
 * prep actions, the main packages, post actions, and last the installation of extensions. The
 * package step is a method that the yum installer replaces, while the steps around it are shared.
 * packageList holds the plan throughout, and the type of each package record says whether it
 * counts as installed. After each rpm group, updateSystemRepository brings those types in line
 * with the system. The small list helpers decide between installing and removing and choose the
 * matching texts.
 */
#include "install/Installer.h"

#include "common/Log.h"
#include "common/Progress.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "install/Bootstrapper.h"
#include "install/ExtensionSteps.h"
#include "install/SystemSpecificConfigurator.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/Dependency.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/Version.h"
#include "report/ProductsProgress.h"
#include "report/ReportError.h"

#include <algorithm>

Installer::Installer(Repository* repository, ComponentManager* componentManager,
                     SystemSpecificConfigurator* configurator)
    : repository(repository), componentManager(componentManager), configurator(configurator), plannedSizeKb(0)
{
    Log::Line(Log::debug) << "Installer::Installer: create ProductsProgress";
    productsProgress = std::make_unique<ProductsProgress>();
}

Installer::~Installer() = default;

// Refuses a plan that would downgrade a package. With 1.3 installed, a planned 1.2 throws, while
// 1.3 or newer passes. Packages that are not installed, or whose planned record is itself
// TYPE_SYSTEM, are not compared.
void Installer::checkPackageSet()
{
    Log::Line(Log::warning) << "Check package set before installation";
    for (Package* planned : packageList) {
        if (planned->getType() == Package::TYPE_SYSTEM) {
            continue;
        }
        Package* installed = repository->getInstalledPackage(planned->getName());
        if (installed == nullptr) {
            continue;
        }
        // A configurator that judges versions itself takes over this decision, so the comparison
        // below is skipped.
        if (configurator && configurator->judgesVersions()) {
            continue;
        }
        if (planned->version() < installed->version()) {
            Log::Line(Log::warning) << "Package " << *planned << " is within installation list\nbut newer package "
                                    << *installed << " is already installed in system.";
            throw error(error::classDependencies, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << formatMessage("err_downgrade", {planned->getName()});
        }
    }
}

// Called first in install, so a plan with extension work that cannot be done is refused before
// anything is downloaded or changed. Removers count too when they stand for an installed
// extension.
void Installer::checkExtensionSupport()
{
    if (ExtensionSteps::registered() != nullptr) {
        return;
    }
    bool extensions = !extensionPackagesToInstall(packageList).empty();
    for (const Package* remover : dummyRemovers(packageList)) {
        extensions = extensions || installedExtensionRemovedBy(*repository, remover) != nullptr;
    }
    if (extensions) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "This build of the installer cannot install or remove extensions, "
               "and the plan holds extension packages.";
    }
}

void Installer::install()
{
    checkExtensionSupport();
    downloadPackages();

    // A plan that only removes installs nothing; the catalog has no text
    // for that step.
    const std::string title =
        removesOnly(packageList) ? std::string("Removing packages") : Messages::getMessage("installling_pkgs");
    Progress progress;
    progress.stage(4, 1);
    progress.step("install_start", title);
    Log::Line(Log::notice) << title;

    ExtensionSteps* extensions = ExtensionSteps::registered();
    if (extensions != nullptr) {
        extensions->removeExtensionPackages(*repository, packageList);
    }
    installPrep();
    // The failure actions belong to the main package step only. An error from installPrep or
    // installPost goes to the caller without them.
    try {
        installPackages(packageList);
    } catch (error&) {
        Log::Line(Log::debug) << "DEBUG: Bootstrapper::performPkgsFailureActions";
        try {
            Bootstrapper::performPkgsFailureActions(*componentManager);
        } catch (error& e) {
            // The caller learns why the packages failed, not why cleaning up after them did.
            Log::Line(Log::warning) << "Warning: the actions after the failed package installation failed: "
                                    << e.text();
        }
        // Rethrows the package error, not one from the failure actions: the inner handler has
        // ended by now, so a bare throw refers to the outer exception again.
        throw;
    }
    installPost();
    if (extensions != nullptr) {
        extensions->installExtensionPackages(packageList);
    }
    Log::Line(Log::warning) << "Install command successfully completed";
}

// Bootstrapper packages go in before the prep actions run. The result is true or an exception;
// false is not returned.
bool Installer::installPrep()
{
    if (!bootstrapperPackages.empty()) {
        installPackages(bootstrapperPackages);
    }
    Log::Line(Log::debug) << "installPrep: Perform PREP actions";
    if (!Bootstrapper::performActions(*componentManager, "prep")) {
        throw error(error::classSystem, error::unset, error::stateUnsure, error::supportMaybe)
            << Messages::getMessage("err_prep_actions_failed");
    }
    return true;
}

bool Installer::installPost()
{
    Log::Line(Log::debug) << "installPost: Perform POST actions";
    if (!Bootstrapper::performActions(*componentManager, "post")) {
        throw error(error::classSystem, error::unset, error::stateUnsure, error::supportMaybe)
            << Messages::getMessage("err_post_actions_failed");
    }
    return true;
}

void Installer::downloadPackages()
{
    repository->downloadPackages(packageList);
}

void Installer::commitConfiguration()
{
    configurator->setCommitChanges();
}

// Mirrors a successful rpm step in the repository records. Installed packages that the group
// obsoletes, and older installed ones of the same name, become TYPE_REMOVED; after that the group
// itself becomes TYPE_SYSTEM.
void Installer::updateSystemRepository(const cpkgs_t& group)
{
    Log::Line(Log::debug) << "DEBUG: Installer::updateSystemRepository() entry:";
    for (Package* package : group) {
        // A copy: the cache may be rebuilt while the types change.
        const std::vector<Package*> obsoleted = repository->getObsoleted(package);
        for (Package* replaced : obsoleted) {
            if (replaced->getType() == Package::TYPE_SYSTEM) {
                Log::Line(Log::debug)
                    << "DEBUG: The package " << *replaced
                    << " was removed from the system because it was replaced (obsoleted) with package " << *package;
                replaced->setType(Package::TYPE_REMOVED);
            }
        }
    }
    for (Package* package : group) {
        std::vector<Package*> sameName;
        for (Package* other : repository->findByName(package->getName())) {
            sameName.push_back(other);
        }
        for (Package* older : sameName) {
            // The comparison is strict, so an installed record of the same version stays, for
            // example the twin of another architecture.
            if (older->getType() == Package::TYPE_SYSTEM && older->version() < package->version()) {
                Log::Line(Log::debug) << "DEBUG: The package " << *older
                                      << " was removed from the system because it was replaced with the newer package "
                                      << *package;
                older->setType(Package::TYPE_REMOVED);
            }
        }
    }
    // Comes after both replacement passes, which look for TYPE_SYSTEM records. Marked earlier, a
    // member of this group could be taken for an old package that another member replaces.
    for (Package* package : group) {
        package->setType(Package::TYPE_SYSTEM);
        Log::Line(Log::debug) << "DEBUG: The package " << *package << " is now installed in the system";
    }
    // Runs once the whole group is processed, when all replacements of this step carry
    // TYPE_REMOVED.
    repository->purgeRemoved();
}

bool Installer::isNonSystemPackage(const Package* package)
{
    return package->getType() != Package::TYPE_SYSTEM;
}

bool Installer::hasNonSystemPackage(const cpkgs_t& list)
{
    for (const Package* package : list) {
        if (isNonSystemPackage(package)) {
            return true;
        }
    }
    return false;
}

// One remover is enough to keep performInstallStep from using rpm -U for the group.
bool Installer::hasRemover(const cpkgs_t& list)
{
    for (const Package* package : list) {
        if (isDummyRemover(package)) {
            return true;
        }
    }
    return false;
}

bool Installer::removesOnly(const cpkgs_t& list)
{
    // The check for an empty list is needed because all_of is true for an empty range, and an
    // empty plan would then be announced as a removal.
    return !list.empty() && std::all_of(list.begin(), list.end(), isDummyRemover);
}

std::string Installer::failedPackagesText(const cpkgs_t& list, const char* installKey)
{
    // A failed removal installed nothing and tried to install nothing.
    return Messages::getMessage(removesOnly(list) ? "install_error" : installKey);
}

// The remover test must come first, since it is what makes reading the first obsoletes entry
// meaningful.
bool Installer::dependencyNameEquals(const std::string& name, const Package* package)
{
    if (!isDummyRemover(package)) {
        return false;
    }
    return package->getObsolete(0)->name() == name;
}

void Installer::reportFailedInstallation(const std::string& tool, const error& e, const std::string& commandLine,
                                         std::optional<int> exitCode, const std::string& output)
{
    ReportError::Stream report = ReportError::reportStream(ReportError::reportOnly);
    report << tool << " failed to install packages:" << std::endl
           << "Error: " << e.text() << std::endl
           << "Command line: " << commandLine << std::endl;
    // Tests whether a code was given, not its value: 0 is still printed, and only std::nullopt
    // leaves the line out.
    if (exitCode) {
        report << "Return code: " << std::to_string(*exitCode) << std::endl;
    }
    report << "Output:\n" << shownCommandOutput(output) << std::endl;
}
