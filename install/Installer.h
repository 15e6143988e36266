#ifndef INSTALL_INSTALLER_H
#define INSTALL_INSTALLER_H

#include "common/checked_pointer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ComponentManager;
class Package;
class error;
class ProductsProgress;
class Repository;
class SystemSpecificConfigurator;

/// A package plan: records that the repository owns, in order.
using cpkgs_t = std::vector<Package*>;

/// The installation engine: owns the plan of one run (the packages to
/// install and the dummy removers of the packages to remove) and carries it
/// out in a fixed order around the system's package tool: download, removal
/// of extensions, the bootstrapper packages and the "prep" actions, the
/// packages (with the "pkgs" rollback actions when they fail), the "post"
/// actions, installation of extensions. Concrete installers resolve the plan
/// and install packages their way.
///
/// While an installer lives, its progress registry is the process's one.
class Installer {
public:
    /// Borrows the three objects; the configurator may be null where no
    /// step needs it. Creates the progress registry.
    Installer(Repository* repository, ComponentManager* componentManager, SystemSpecificConfigurator* configurator);
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;
    virtual ~Installer();

    /// Fills the bootstrapper packages and the plan; returns the plan.
    virtual cpkgs_t& resolvePackages() = 0;
    /// Refuses a plan that would replace an installed package by an older
    /// one, unless the package manager judges versions itself.
    virtual void checkPackageSet();
    /// Carries out the plan.
    virtual void install();
    /// Installs one group of packages: one rpm command, or one RPM
    /// transaction for a group of removals and installations. The caller
    /// records the group as installed (updateSystemRepository).
    virtual void performInstallStep(cpkgs_t& group);
    /// Installs the bootstrapper packages, then runs the "prep" actions.
    virtual bool installPrep();
    /// Installs a list of packages group by group with rpm, each group
    /// closed under the dependencies among the packages still to install.
    virtual void installPackages(cpkgs_t& list);
    /// Runs the "post" actions.
    virtual bool installPost();
    /// Fetches the package files of the plan.
    virtual void downloadPackages();

    /// The plan.
    cpkgs_t& packages() { return packageList; }
    /// Keeps the persistent repository configuration at the end of the run.
    void commitConfiguration();
    /// Brings the repository in line with the system after a group was
    /// installed: what the group obsoletes and older installed records of
    /// its names are removed, and the group's records become installed ones.
    void updateSystemRepository(const cpkgs_t& group);

    /// Makes group the next group of installList to install: the first
    /// package of the growing dependency closure of the list's first package
    /// that needs nothing else still to be installed (with its twin of
    /// another architecture), or the whole closure when packages need each
    /// other. The resolver works over tiny, the plan and the installed packages.
    void prepareInstallStep(cpkgs_t& group, cpkgs_t& installList, Repository& tiny);
    /// Removes and installs the group as one RPM transaction in a child
    /// process whose output goes to the log and the error report.
    void runRpmTransaction(cpkgs_t& group);
    /// The first other package of list with the same name and an equal
    /// version (typically the same package for another architecture); null when none.
    static Package* findSamePackage(const cpkgs_t& list, const Package* package);

    /// The package is not an installed one.
    static bool isNonSystemPackage(const Package* package);
    static bool hasNonSystemPackage(const cpkgs_t& list);
    /// Some package of the list is a dummy remover.
    static bool hasRemover(const cpkgs_t& list);
    /// Every package of a non-empty list is a dummy remover: the list only removes.
    static bool removesOnly(const cpkgs_t& list);
    /// The first line of the error of a package command that failed on list:
    /// the catalog text of installKey, or, when the list only removes, one
    /// that does not speak of installing.
    static std::string failedPackagesText(const cpkgs_t& list, const char* installKey);
    /// rpm's lines of the scripts that failed, without their "warning: " or
    /// "error: " ("%post(p-1.0-1.noarch) scriptlet failed, exit status 1"):
    /// they name the script and the package; empty when none failed. rpm goes
    /// on after a failed %post and may end with 0.
    static std::vector<std::string> failedScripts(const std::string& output);
    /// The package is a dummy remover whose first obsoletes entry names exactly name.
    static bool dependencyNameEquals(const std::string& name, const Package* package);

    /// Writes to the error report only the block of a package command that
    /// failed: "<tool> failed to install packages:", the error, the command
    /// line, the exit status when the tool's block carries one, and the
    /// command's output.
    static void reportFailedInstallation(const std::string& tool, const error& e, const std::string& commandLine,
                                         std::optional<int> exitCode, const std::string& output);

protected:
    checked_pointer<Repository> repository;
    checked_pointer<ComponentManager> componentManager;
    checked_pointer<SystemSpecificConfigurator> configurator;
    /// Installed before the "prep" actions.
    cpkgs_t bootstrapperPackages;
    cpkgs_t packageList;
    /// The plan's size in kilobytes, as the rpm resolution computes it.
    std::uint64_t plannedSizeKb;
    std::unique_ptr<ProductsProgress> productsProgress;

private:
    /// Refuses, before anything changes, a plan that installs or removes
    /// extensions when no extension steps are registered.
    void checkExtensionSupport();
};

#endif
