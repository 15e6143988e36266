#ifndef DRIVER_INSTALLSTEPS_H
#define DRIVER_INSTALLSTEPS_H

#include "common/Log.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class BuildManager;
class ComponentManager;
class ComponentsExamine;
class error;
class FileFetcher;
class Installer;
class MicroUpdateManager;
class ParamManager;
class Repository;
class Source;
class SourceManager;
class SystemSpecificConfigurator;
class Package;
class ZuComponent;

using cpkgs_t = std::vector<Package*>;

namespace driver {

class auto_configurator;

/// Ends the run with an error saying that this build cannot do what; never
/// with a success that did nothing.
[[noreturn]] void notInThisBuild(const std::string& what);

/// Stops a run that may change packages while dpkg's journal holds the
/// work of an interrupted dpkg run (Debian and Ubuntu only): the error names
/// the unfinished packages and the way out. Called right after the run took
/// its lock, before anything reads the installed state or touches apt.
void refuseWhileDpkgInterrupted();

/// The packages among names whose state's way out is to run the same
/// command again (those of hostpackages::table() with WayOut::runAgain;
/// none off Debian and Ubuntu), each with its state's words: what an
/// interrupted installation of them left behind.
std::vector<std::string> unfinishedPackagesAmong(const std::set<std::string>& names);

/// Each package that the components of the tree name, with the first
/// component that names it.
std::map<std::string, const ZuComponent*> componentsByPackage(ComponentManager& components);

/// What dpkg holds in a state other than at rest (hostpackages::State),
/// a mere hold left out, among the packages of the loaded products and of
/// the plan (Debian and Ubuntu only): each package with its state's words
/// and component, and the ways out, all from hostpackages. Empty when
/// nothing is.
std::string unfinishedProductPackages(ComponentManager& components, const cpkgs_t& plan);

/// unfinishedProductPackages for the products of the catalog's selected
/// releases, before their tree is loaded for good: the release choice is
/// where the administrator must first learn of them. Loads the builds into
/// a tree of its own only when dpkg shows unfinished packages, and leaves
/// the repository with the system's packages only; empty when nothing is
/// unfinished or the builds cannot be read (the real loading says why).
std::string unfinishedPackagesOfSelection(BuildManager& catalog, Repository& repository, FileFetcher& fetcher);

/// Stops a run that finds the product not installed while its key package
/// is selected for installation and never unpacked (its first installation
/// broke off): the error names what dpkg holds of the release whose number
/// its packages carry and the way out, installing that release again.
/// Nothing happens otherwise.
void refuseUnfinishedFreshInstallation(BuildManager& catalog, Repository& repository, FileFetcher& fetcher,
                                       const std::string& productId);

/// Asks the installer to remove by name the packages that dpkg left
/// unfinished of the named components (or radio groups) of a product, or of
/// all its components with everything: such a component does not count as
/// installed, so its removal would remove nothing, yet it is the way out.
void removeUnfinishedPackagesOf(ComponentManager& components, Repository& repository, const std::string& productId,
                                const std::vector<std::string>& names, bool everything);

/// Brings the product packages that dpkg holds unfinished, reinstall-required
/// or with broken dependencies to the version dpkg holds, with one apt run
/// (apt only), leaving out those the plan removes.
void finishProductPackages(ComponentManager& components, Installer& installer);

/// Ends the run before any package changes when a product package is held,
/// or (unless heldOnly) selected for removal while the plan does not remove
/// it: apt would leave it as it is and the product at two releases. With
/// heldOnly it runs before the plan is made, whose dry run apt would fail
/// on a held package with words of its own.
void refuseHeldProductPackages(ComponentManager& components, const cpkgs_t& plan, bool heldOnly);

/// What a dry run shows of the product's unfinished packages before its
/// plan: unfinishedProductPackages's words, then the finishing the real run
/// would do first, one package a line ("  name version", "  name-" for a
/// purge). Empty when nothing is unfinished.
std::string describeFinishing(ComponentManager& components, const cpkgs_t& plan);

/// Ends the run with an error naming the packages unfinishedProductPackages
/// finds: a run that did not finish or remove them must not end as a success.
void refuseUnfinishedProductPackages(ComponentManager& components, const cpkgs_t& plan);

/// Marks the start of the run's work on packages: the resolution of the plan,
/// its installation and the patches. An error raised from then on may speak
/// of packages not installed and of installing them again.
void beginPackageWork();

/// The resolved plan: one that only removes packages makes the work a
/// removal, of which nothing was to be installed.
void planPackageWork(const cpkgs_t& plan);

/// The work on packages is over and its failure, if any, reported: what fails
/// afterwards (the web wizard's server, the console wizard starting over) is
/// about no package.
void endPackageWork();

/// Keeps of an error's advice only what is true of what the run did. Before
/// the work on packages began, or after it ended, a failure (the catalog, a
/// download, apt's index, a listing, the examinations, the web server)
/// changed no package: the advice about packages not installed, about
/// installing them again (also later) is dropped, and only a need of support
/// stays. A removal that failed keeps a warning that the software might be
/// inoperable and the need of support, but nothing about installing. Applying
/// it twice changes nothing.
void settleAdvice(error& e);

/// A file that the official update server lacks (HTTP 404) is no fault of the
/// host: the error then asks for technical support, whatever it said before.
void needSupportForFileMissingOnUpdateServer(error& e);

/// Creates the reader of installed packages for this system (dpkg on Debian
/// and Ubuntu, rpm elsewhere, none on "Apple") on the repository and makes it
/// the process-wide one. With warn, an existing reader is kept and a warning
/// logged; without, it is replaced.
void createSystemPackagesSource(Repository& repository, bool warn);

/// The process-wide reader of installed packages, or null.
Source* systemPackagesSource();

/// Destroys the process-wide reader; its repository must still exist.
void dropSystemPackagesSource();

/// The configurator of the system's package manager for the loaded tree:
/// yum on the Red Hat family, apt where the base component has Debian
/// packages, none otherwise. A base component of the other package kind
/// than the last call saw forgets the cached configuration check.
std::unique_ptr<SystemSpecificConfigurator> createSystemConfigurator(Repository& repository, FileFetcher& fetcher,
                                                                     const std::string& source,
                                                                     ComponentManager& components,
                                                                     SourceManager& sources);

/// The configuration check of the configurator, run once and remembered
/// until the base component's package kind changes. A non-empty text is a
/// warning about the system's configuration.
std::string cachedConfigurationCheck(SystemSpecificConfigurator& configurator);

/// The installer of the run: the configurator's own, else the rpm installer
/// for a base component of RPM packages, else none.
std::unique_ptr<Installer> makeInstaller(Repository& repository, ComponentManager& components,
                                         SystemSpecificConfigurator* configurator, SourceManager& sources);

/// Reads the catalog at source into catalog for the wizards, with target as
/// the download directory: a repository with the installed packages when
/// there is none yet, a new fetcher and catalog, the releases classified,
/// their cautions collected, and the releases cropped to those that apply to
/// this system, are not hidden and pass the tier filter.
void loadCatalog(const std::string& source, const std::string& target, std::unique_ptr<Repository>& repository,
                 std::unique_ptr<FileFetcher>& fetcher, std::unique_ptr<BuildManager>& catalog);

/// Keeps the product releases the catalog offers now: the advice after a
/// failure names only a release its command can select.
void rememberOfferedReleases(const BuildManager& catalog);

/// Switches the add-on repositories on or off to match the selection.
void switchAddonRepositories(ComponentManager& components, FileFetcher& fetcher, SourceManager& sources,
                             SystemSpecificConfigurator* configurator);

/// Carries out the resolved plan with the installer: the error report made
/// ready, the installation with its time report (a failed one too), the
/// installed state classified again, then the patches the installed products
/// need. Packages of the products that dpkg holds unfinished are warned
/// about before; when the installation fails they are named in its error,
/// and when it succeeds without finishing them the run fails before the
/// patches. Returns the seconds the installation took.
double carryOutPlan(BuildManager& catalog, ComponentManager& components, Installer& installer,
                    MicroUpdateManager& microUpdates, Repository& repository);

/// Applies the pending patches when the plan is empty; true when any was,
/// with their time report. With packages of the products that dpkg holds
/// unfinished, which nothing in this run finishes, it fails before them.
bool applyPatchesOnly(BuildManager& catalog, ComponentManager& components, Installer& installer,
                      MicroUpdateManager& microUpdates, Repository& repository);

/// The line "<product>: installation time N sec." at level.
void logInstallationTime(double seconds, Log::level_t level);

/// Adds text to the error report and sends the report with message as its
/// reason, as a failed installation does.
void sendErrorReport(const std::string& text, const std::string& message);

/// How a failure is told, the same on every road out of a run or an
/// installation: the console, the XML status, the log and the error report
/// show text, and the progress record keeps progress.
struct FailureReport {
    std::string text;        ///< the description, advice settled to what the run did
    std::string errorClass;  ///< the class name of the XML status
    std::string progress;    ///< the text, or the cancel's own text for an interrupted run
};

/// Settles the error (a file missing on the update server asks for support;
/// settleAdvice) the first time it is told, where it is caught, and tells how
/// it is reported. Calling it again, on any later road, gives the same.
FailureReport describeFailure(error& e);

/// Sends the error report of a failure that ends a run or an installation,
/// unless the administrator caused it (an interrupt, or an error marked as
/// not to be reported).
void reportFailure(error& e);

/// Installs the resolved plan: the settings are exported for the packages'
/// scripts, add-on repositories follow the selection, the installer carries
/// out the plan and its time is reported (also when it fails), the releases
/// are classified again, the patches the installed products need are
/// applied and reported, then finishInstallation; ends with the success line.
void installSelected(BuildManager& catalog, ComponentManager& components, ComponentsExamine& examine,
                     FileFetcher& fetcher, Installer& installer, MicroUpdateManager& microUpdates,
                     ParamManager& params, Repository& repository, SourceManager& sources,
                     auto_configurator& configurator);

/// The run for an empty plan: only patches may be applied, and their time
/// reported; without any, the line that everything is installed already.
/// Then finishInstallation.
void installPatchesOnly(BuildManager& catalog, ComponentManager& components, ComponentsExamine& examine,
                        FileFetcher& fetcher, Installer& installer, MicroUpdateManager& microUpdates,
                        Repository& repository, SourceManager& sources, auto_configurator& configurator);

/// After a successful installation: the repository configuration is kept,
/// the post-installation examinations run (unless --skip-components-check;
/// a critical result raises, others are logged) and the cache of the
/// system's packages goes (unless --skip-cleanup).
void finishInstallation(Installer& installer, ComponentsExamine& examine);

}  // namespace driver

#endif
