#include "driver/InstallSteps.h"

#include "catalog/Build.h"
#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/Progress.h"
#include "common/SystemPaths.h"
#include "common/Termination.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/NeedSelfUpgrade.h"
#include "components/BuildLoader.h"
#include "components/ComponentManager.h"
#include "components/ComponentsExamine.h"
#include "components/RepositoryProcessor.h"
#include "components/ZuComponent.h"
#include "components/ZuRadioGroup.h"
#include "driver/AutoConfigurator.h"
#include "driver/Options.h"
#include "install/DebianAPTConfigurator.h"
#include "install/InstallRPM.h"
#include "install/InterruptedDpkg.h"
#include "install/Installer.h"
#include "install/SystemSpecificConfigurator.h"
#include "install/YumConfigurator.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/FileFetcher.h"
#include "packages/http_error.h"
#include "packages/Package.h"
#include "packages/Version.h"
#include "packages/Repository.h"
#include "packages/SourceManager.h"
#include "packages/SourceSysStd.h"
#include "packages/SourceUrl.h"
#include "params/ParamManager.h"
#include "patches/MicroUpdateManager.h"
#include "report/TimeReport.h"
#include "report/ReportError.h"

#include <boost/optional.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace driver {

namespace {

std::unique_ptr<Source> systemSource;

/// Where the run stands with its work on packages. The web wizard's
/// installation thread moves it while the main thread waits for requests.
enum PackageWork { noPackageWork, installingPackages, removingPackages };
std::atomic<int> packageWork{noPackageWork};

/// The configuration check's text, once run.
boost::optional<std::string> cachedCheck;
/// "1" when the base component last seen had Debian packages, "0" when it
/// had others, empty before the first configurator.
std::string basePackageKind;

// Without yum the run must stop before any repository file or the
// installation script is written, so the check comes right after the
// configurator is made (its constructor writes nothing).
std::unique_ptr<SystemSpecificConfigurator> makeYumConfigurator(const std::string& source, SourceManager& sources,
                                                                Repository& repository)
{
    auto yum = std::make_unique<YumConfigurator>(source, &sources, &repository);
    yum->checkYumPresent();
    return yum;
}

/// Product packages that dpkg left unfinished give the same advice whatever
/// run meets them, whether it stops before apt or apt fails on them again:
/// the software might be inoperable, and the error names the ways out, which
/// are the administrator's to take before asking for support.
error& adviseOnUnfinishedPackages(error& e)
{
    e.sysState = error::stateBroken;
    e.repeat = error::repeatNoAdvice;
    e.support = error::supportMaybe;
    return e;
}

}  // namespace

void notInThisBuild(const std::string& what)
{
    throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportNone)
        << "This build of " << Messages::getMessage("Morvane") << " cannot " << what << ".";
}

void beginPackageWork()
{
    packageWork = installingPackages;
}

void planPackageWork(const cpkgs_t& plan)
{
    const bool onlyRemovals =
        !plan.empty() && std::all_of(plan.begin(), plan.end(), [](const Package* package) {
            return package != nullptr && package->getType() == Package::TYPE_DUMMY;
        });
    packageWork = onlyRemovals ? removingPackages : installingPackages;
}

void endPackageWork()
{
    packageWork = noPackageWork;
}

void settleAdvice(error& e)
{
    switch (packageWork.load()) {
    case installingPackages: return;
    case removingPackages:
        // "Not all packages were installed" is false of a removal; a state
        // that may not be sound still is what the administrator must hear.
        e.sysState = e.sysState == error::stateUnsure || e.sysState == error::stateBroken ? int(error::stateBroken)
                                                                                           : int(error::unset);
        break;
    default: e.sysState = error::unset; break;
    }
    // Each text of trying again speaks of installing packages.
    e.repeat = error::unset;
    if (e.support != error::supportNeeded) {
        e.support = error::unset;
    }
}

void needSupportForFileMissingOnUpdateServer(error& e)
{
    if (http_error* he = dynamic_cast<http_error*>(&e)) {
        if (he->code == 404 && he->url.compare(0, std::strlen(paths::defaultUpdateServer),
                                               paths::defaultUpdateServer) == 0) {
            he->support = error::supportNeeded;
        }
    }
}

void refuseWhileDpkgInterrupted()
{
    if (Opsys::get().isDebianFamily()) {
        DpkgInterruption::refuseWhileInterrupted();
    }
}

std::vector<std::string> unfinishedPackagesAmong(const std::set<std::string>& names)
{
    std::vector<std::string> unfinished;
    if (!Opsys::get().isDebianFamily()) {
        return unfinished;
    }
    for (const DpkgInterruption::Unfinished& package : DpkgInterruption::unfinishedPackages()) {
        if (!package.configured && names.count(package.name) != 0) {
            unfinished.push_back(package.name + " (" + package.state + ")");
        }
    }
    return unfinished;
}

std::map<std::string, const ZuComponent*> componentsByPackage(ComponentManager& components)
{
    struct Owners : ComponentManager::Visitor {
        void visit(ZuComponent* component) override
        {
            for (const Package* package : component->packages) {
                owners.emplace(package->getName(), component);
            }
        }
        std::map<std::string, const ZuComponent*> owners;
    } owners;
    components.accept(owners);
    return owners.owners;
}

namespace {

/// The release of the product whose packages dpkg holds now, by number: the
/// version of an unfinished key package (an upgrade that broke off leaves
/// the new one unpacked), else the installed version found at the start of
/// the run. Empty when no loaded release of the product has that number, so
/// that the advice never names a command that cannot run.
std::string releaseDpkgHolds(ComponentManager& components, const std::string& productId,
                             const std::vector<DpkgInterruption::Unfinished>& unfinished)
{
    const ZuComponent* base = components.getBaseComponent(productId);
    if (base == nullptr || !base->getBuild() || !base->getBuild()->getParent()) {
        return std::string();
    }
    const Release& release = *base->getBuild()->getParent();
    std::string version = release.getInstalledVersion();
    bool found = false;
    for (const auto& names : release.getProduct()->getKeypackages()) {
        for (const std::string& name : names) {
            for (const DpkgInterruption::Unfinished& package : unfinished) {
                if (!found && package.name == name && !package.version.empty()) {
                    try {
                        const DebVersion held(package.version);
                        version = held.toString();
                        if (held.hasEpoch() && held.epoch() == 0) {
                            version.erase(0, version.find(':') + 1);
                        }
                        found = true;
                    } catch (const error&) {
                        // Not a version: the advice does without the number.
                    }
                }
            }
        }
    }
    struct Releases : ComponentManager::Visitor {
        void visit(ZuComponent* component) override
        {
            if (component->getProductId() == productId && component->getBuild() && component->getBuild()->getParent()) {
                versions.insert(component->getBuild()->getParent()->getVersionText());
            }
        }
        std::string productId;
        std::set<std::string> versions;
    } loaded;
    loaded.productId = productId;
    components.accept(loaded);
    return loaded.versions.count(version) != 0 ? version : std::string();
}

}  // namespace

std::string unfinishedProductPackages(ComponentManager& components, const cpkgs_t& plan)
{
    if (!Opsys::get().isDebianFamily()) {
        return std::string();
    }
    const std::vector<DpkgInterruption::Unfinished> unfinished = DpkgInterruption::unfinishedPackages();
    if (unfinished.empty()) {
        return std::string();
    }
    std::map<std::string, const ZuComponent*> owners = componentsByPackage(components);
    // apt adds packages that no component names (a library of the product).
    for (const Package* package : plan) {
        if (package->getType() != Package::TYPE_DUMMY) {
            owners.emplace(package->getName(), nullptr);
        }
    }
    std::string listed;
    // The components to remove, by product.
    std::map<std::string, std::set<std::string>> removable;
    // The products with unfinished packages of their own, and those of them
    // whose base component has one: removing components cannot mend those.
    std::set<std::string> products, baseUnfinished;
    for (const DpkgInterruption::Unfinished& package : unfinished) {
        const auto owner = owners.find(package.name);
        if (owner == owners.end()) {
            continue;
        }
        listed += listed.empty() ? "" : ", ";
        if (owner->second == nullptr) {
            listed += package.name + " (" + package.state + ")";
        } else {
            const std::string productId = owner->second->getProductId();
            listed += formatMessage("err_dpkg_package_component", {package.name, package.state, owner->second->name});
            products.insert(productId);
            if (owner->second == components.getBaseComponent(productId)) {
                baseUnfinished.insert(productId);
            } else {
                removable[productId].insert(owner->second->name);
            }
        }
    }
    if (listed.empty()) {
        return std::string();
    }
    std::string installs;
    for (const std::string& productId : products) {
        const std::string version = releaseDpkgHolds(components, productId, unfinished);
        if (!version.empty()) {
            installs += std::string(installs.empty() ? "" : ", ") + "'install " + productId + " " + version + "'";
        }
    }
    std::string removals;
    for (const auto& product : removable) {
        if (baseUnfinished.count(product.first) != 0) {
            continue;
        }
        std::string names;
        for (const std::string& name : product.second) {
            names += (names.empty() ? "" : ",") + name;
        }
        removals += std::string(removals.empty() ? "" : ", ") + "'remove " + product.first + " --components " + names +
                    "'";
    }
    // Installing the same release again is advised only by its command:
    // no page of the wizards offers the installed release again, and
    // without a loaded release of that number no command can name it.
    std::string text = formatMessage("err_dpkg_product_unfinished", {listed}) + " " +
                       (installs.empty() ? formatMessage("err_dpkg_way_out")
                                         : formatMessage("err_dpkg_way_out_release", {installs}));
    if (!removals.empty()) {
        text += " " + formatMessage("err_dpkg_way_out_remove", {removals});
    }
    return text;
}

std::string unfinishedPackagesOfSelection(BuildManager& catalog, Repository& repository, FileFetcher& fetcher)
{
    if (!Opsys::get().isDebianFamily() || catalog.getSelectedReleaseIds().empty() ||
        DpkgInterruption::unfinishedPackages().empty()) {
        return std::string();
    }
    std::string text;
    try {
        ComponentManager components;
        SourceManager sources(repository);
        BuildLoader::guards_t guards;
        BuildLoader loader(repository, components, fetcher, sources, nullptr, nullptr, guards);
        catalog.accept(loader);
        loader.commit();
        text = unfinishedProductPackages(components, cpkgs_t());
    } catch (const error& e) {
        Log::Line(Log::warning) << "Warning: the unfinished packages of the selected releases are not known: "
                                << e.text();
    } catch (const SelfUpgrade::NeedSelfUpgrade&) {
        Log::Line(Log::info) << "The unfinished packages of the selected releases wait for the required installer";
    }
    repository.keepSystemPackagesOnly();
    return text;
}

void removeUnfinishedPackagesOf(ComponentManager& components, Repository& repository, const std::string& productId,
                                const std::vector<std::string>& names, bool everything)
{
    if ((names.empty() && !everything) || !Opsys::get().isDebianFamily()) {
        return;
    }
    const std::vector<DpkgInterruption::Unfinished> unfinished = DpkgInterruption::unfinishedPackages();
    if (unfinished.empty()) {
        return;
    }
    const std::set<std::string> named(names.begin(), names.end());
    for (const auto& owner : componentsByPackage(components)) {
        const ZuComponent& component = *owner.second;
        const bool removed = everything || named.count(component.name) != 0 ||
                             (component.radioGroup != nullptr && named.count(component.radioGroup->name) != 0);
        if (!removed || component.getProductId() != productId) {
            continue;
        }
        for (const DpkgInterruption::Unfinished& package : unfinished) {
            if (package.name == owner.first) {
                Log::Line(Log::warning) << "The unfinished package " << package.name << " (" << package.state
                                        << ") of the component " << component.name << " is removed";
                components.extraRemovers.push_back(repository.addRemoverFor(package.name));
            }
        }
    }
}

void refuseUnfinishedProductPackages(ComponentManager& components, const cpkgs_t& plan)
{
    const std::string unfinished = unfinishedProductPackages(components, plan);
    if (!unfinished.empty()) {
        error refused(error::classPackages, error::repeatNoAdvice, error::unset, error::unset);
        throw adviseOnUnfinishedPackages(refused) << unfinished;
    }
}

void createSystemPackagesSource(Repository& repository, bool warn)
{
    if (warn && systemSource) {
        Log::Line(Log::notice) << "Warning: system reader Source is already allocated";
        return;
    }
    systemSource.reset();
    systemSource = createSystemSource(repository, Opsys::get());
}

Source* systemPackagesSource()
{
    return systemSource.get();
}

void dropSystemPackagesSource()
{
    systemSource.reset();
}

}  // namespace driver

namespace driver {

std::unique_ptr<SystemSpecificConfigurator> createSystemConfigurator(Repository& repository, FileFetcher&,
                                                                     const std::string& source,
                                                                     ComponentManager& components,
                                                                     SourceManager& sources)
{
    const Opsys system = Opsys::get();
    const bool debianBase = components.getBaseComponent(std::string())->isDeb();
    const std::string kind = debianBase ? "1" : "0";
    if (kind != basePackageKind) {
        cachedCheck.reset();
        basePackageKind = kind;
    }
    if (system.isRedHatFamily()) {
        return makeYumConfigurator(source, sources, repository);
    }
    if (debianBase) {
        return std::make_unique<DebianAPTConfigurator>(source, &components, &sources, &repository);
    }
    return nullptr;
}

std::string cachedConfigurationCheck(SystemSpecificConfigurator& configurator)
{
    if (!cachedCheck) {
        cachedCheck = configurator.checkConfiguration();
    }
    return *cachedCheck;
}

std::unique_ptr<Installer> makeInstaller(Repository& repository, ComponentManager& components,
                                         SystemSpecificConfigurator* configurator, SourceManager&)
{
    if (configurator != nullptr) {
        if (std::unique_ptr<Installer> own = configurator->createInstaller(&components)) {
            return own;
        }
    }
    if (components.getBaseComponent(std::string())->isRpm()) {
        return std::make_unique<InstallRPM>(&repository, &components, configurator);
    }
    return nullptr;
}

void loadCatalog(const std::string& source, const std::string& target, std::unique_ptr<Repository>& repository,
                 std::unique_ptr<FileFetcher>& fetcher, std::unique_ptr<BuildManager>& catalog)
{
    if (!repository) {
        repository.reset(new Repository);
        createSystemPackagesSource(*repository, false);
        repository->getBriefInfo();
    }
    fetcher.reset(new FileFetcher(dirNameOf(source), target));
    catalog.reset();
    catalog.reset(new BuildManager(fetcher.get(), baseNameOf(source)));
    catalog->checkInstallation(*repository);
    const Options& options = *Options::instance();
    const std::vector<std::string> tiers = options.tierFilter;
    catalog->collectCautions(tiers);
    catalog->removeNotActualReleases();
    catalog->removeHiddenProducts();
    catalog->cropByTags(tiers, options.releaseIds);
}

void switchAddonRepositories(ComponentManager& components, FileFetcher& fetcher, SourceManager& sources,
                             SystemSpecificConfigurator* configurator)
{
    RepositoryProcessor addons(&fetcher, &sources, configurator);
    components.accept(addons);
}

double carryOutPlan(BuildManager& catalog, ComponentManager& components, Installer& installer,
                    MicroUpdateManager& microUpdates, Repository& repository)
{
    ReportError::prepare();
    const std::string unfinished = unfinishedProductPackages(components, installer.packages());
    if (!unfinished.empty()) {
        // The installation may finish them: apt configures what dpkg left
        // unconfigured whatever it installs.
        Log::Line(Log::notice) << "Warning: " << unfinished;
    }
    Stopwatch stopwatch;
    stopwatch.start();
    TimeReport installation;
    try {
        installer.install();
    } catch (error& e) {
        installation.report(&catalog, &components, false);
        if (!wasTerminated()) {
            // dpkg's error names the package whose script failed; what it
            // left behind, and the ways out, come last.
            const std::string left = unfinishedProductPackages(components, installer.packages());
            if (!left.empty()) {
                e.addTrailer(error::unset, error::unset, error::unset, error::unset);
                e.lines.front() = left;
                adviseOnUnfinishedPackages(e);
            }
        }
        throw;
    } catch (...) {
        installation.report(&catalog, &components, false);
        throw;
    }
    installation.report(&catalog, &components, true);
    // apt ends well when nothing it was asked for needed the unfinished
    // packages it could not finish: the patches are not applied over them.
    refuseUnfinishedProductPackages(components, installer.packages());
    // The patches follow what is installed now, not what was before.
    catalog.checkInstallation(repository);
    microUpdates.cleanInstalledMUDB(&catalog);
    TimeReport patching;
    if (microUpdates.processPatches(&installer, &repository)) {
        patching.report(&catalog, nullptr, true);
    }
    return stopwatch.elapsed();
}

bool applyPatchesOnly(BuildManager& catalog, ComponentManager& components, Installer& installer,
                      MicroUpdateManager& microUpdates, Repository& repository)
{
    // Nothing in this run would finish them.
    refuseUnfinishedProductPackages(components, installer.packages());
    TimeReport patching;
    if (!microUpdates.processPatches(&installer, &repository)) {
        return false;
    }
    patching.report(&catalog, nullptr, true);
    return true;
}

void logInstallationTime(double seconds, Log::level_t level)
{
    Log::Line(level) << Messages::getMessage("Morvane") << ": installation time " << seconds << " sec.";
}

void sendErrorReport(const std::string& text, const std::string& message)
{
    ReportError::reportStream(ReportError::reportOnly) << text;
    ReportError::send(message);
}

FailureReport describeFailure(error& e)
{
    // Settled once, where the error is first caught: what the run did is
    // known there, and a later road (after the package work ended, say)
    // would settle it otherwise.
    if (!e.settled) {
        needSupportForFileMissingOnUpdateServer(e);
        settleAdvice(e);
        e.settled = true;
    }
    FailureReport report;
    report.text = describeError(e);
    report.errorClass = errorClassName(e);
    report.progress = progressFailureText(e);
    return report;
}

void reportFailure(error& e)
{
    const std::string text = describeFailure(e).text;
    if (!wasTerminated() && !e.hasFlag(error::noReport)) {
        sendErrorReport("ERROR: \n" + text + "\n", e.text());
    }
}

void installSelected(BuildManager& catalog, ComponentManager& components, ComponentsExamine& examine,
                     FileFetcher& fetcher, Installer& installer, MicroUpdateManager& microUpdates,
                     ParamManager& params, Repository& repository, SourceManager& sources,
                     auto_configurator& configurator)
{
    params.exportParams();
    switchAddonRepositories(components, fetcher, sources, configurator.get());
    const double seconds = carryOutPlan(catalog, components, installer, microUpdates, repository);
    finishInstallation(installer, examine);
    logInstallationTime(seconds, Log::info);
    Log::Line(Log::notice) << "\n" << Messages::getMessage("install_ok");
}

namespace {

/// The components that the command line asks to remove and that are not
/// installed, each as "description (name)"; empty when there are none.
std::vector<std::string> absentRemovals(const ComponentManager& components)
{
    struct Absent : ComponentManager::Visitor {
        void visit(ZuComponent* component) override
        {
            for (const auto& request : Options::instance()->productRequests) {
                const std::vector<std::string>& names = request.second.removeComponents;
                if ((request.first.empty() || request.first == component->getProductId()) &&
                    std::find(names.begin(), names.end(), component->name) != names.end() &&
                    !component->isInstalled()) {
                    found.push_back(describeComponents({component}));
                }
            }
        }
        std::vector<std::string> found;
    } absent;
    components.accept(absent);
    return absent.found;
}

}  // namespace

void installPatchesOnly(BuildManager& catalog, ComponentManager& components, ComponentsExamine& examine,
                        FileFetcher& fetcher, Installer& installer, MicroUpdateManager& microUpdates,
                        Repository& repository, SourceManager& sources, auto_configurator& configurator)
{
    switchAddonRepositories(components, fetcher, sources, configurator.get());
    Stopwatch stopwatch;
    stopwatch.start();
    const std::vector<std::string> absent = absentRemovals(components);
    if (applyPatchesOnly(catalog, components, installer, microUpdates, repository)) {
        Log::Line(Log::notice) << "\n" << Messages::getMessage("install_ok");
    } else if (!absent.empty()) {
        // Asked to remove what is not there: saying that everything is
        // installed and up to date would answer another question.
        for (const std::string& component : absent) {
            Log::Line(Log::notice) << component << ": " << Messages::getMessage("web_product_not_installed");
        }
    } else {
        Log::Line(Log::notice) << Messages::getMessage("components_allready_installed");
    }
    finishInstallation(installer, examine);
    logInstallationTime(stopwatch.elapsed(), Log::info);
}

void finishInstallation(Installer& installer, ComponentsExamine& examine)
{
    installer.commitConfiguration();
    const Options& options = *Options::instance();
    if (!options.skipComponentsCheck && !examine.doPostExamine()) {
        const ComponentsExamine::results_t& results = examine.getPostResults();
        const std::string text = formatExamineResults(ExamineResultFormatter(), results);
        if (hasCriticalResult(results)) {
            throw error(error::classPackages, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << Messages::getMessage("examine_unpassed") << "\n"
                << text;
        }
        Log::Line(Log::notice) << Messages::getMessage("examine_post_results") << "\n" << text;
    }
    if (!options.skipCleanup) {
        fileops::remove(paths::systemPackagesCache);
    }
}

}  // namespace driver
