#include "driver/CommandLineMode.h"

#include "catalog/BuildManager.h"
#include "catalog/InstTypes.h"
#include "catalog/ReleasesCompatibilityChecker.h"
#include "common/HostInfo.h"
#include "common/Log.h"
#include "common/NeedSelfUpgrade.h"
#include "common/OutputMode.h"
#include "common/Progress.h"
#include "common/ChildProcess.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "components/BuildLoader.h"
#include "components/ComponentManager.h"
#include "components/ComponentsExamine.h"
#include "components/MicroUpdateHooks.h"
#include "components/ZuComponent.h"
#include "common/checked_pointer.h"
#include "components/RepositoryProcessor.h"
#include "driver/AutoConfigurator.h"
#include "driver/InstallSession.h"
#include "driver/InstallSteps.h"
#include "driver/Options.h"
#include "driver/ReleaseSelection.h"
#include "driver/Run.h"
#include "driver/SelfUpgrade.h"
#include "driver/SharedSettings.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/FileFetcher.h"
#include "packages/Package.h"
#include "install/Installer.h"
#include "install/SystemSpecificConfigurator.h"
#include "packages/Repository.h"
#include "packages/SourceManager.h"
#include "packages/SourceUrl.h"
#include "params/ParamManager.h"
#include "patches/MicroUpdateManager.h"
#include "report/ComponentsReporter.h"
#include "report/InstallationTypesReporter.h"
#include "report/FeedbackConsent.h"
#include "report/OSListReporter.h"
#include "report/PackagesReporter.h"
#include "report/ProductsReporter.h"
#include "report/ReleasesReporter.h"
#include "report/Reporter.h"
#include "report/ReportError.h"
#include "report/StatusServer.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace driver {

namespace {

/// A change of packages re-applies the applied patch afterwards. When the
/// source offers only patches older than the applied one, that would put an
/// older patch in place or leave none: the run stops before any package work
/// unless --reinstall-patch or --skip-patch says what to do. The stop is
/// marked in the progress record, so that the status tells why the run ended.
void guardAppliedPatch(MicroUpdateManager& microUpdates, const Options& options, Progress& progress)
{
    microUpdates.setForceReinstall(false);
    if (microUpdates.needsPatch(std::string()) || !microUpdates.isPatchUnsafe() || options.reinstallPatch ||
        options.skipPatch) {
        return;
    }
    const std::string option = options.commandWord.empty() ? "--reinstall-patch" : "--repatch";
    const std::string text = Messages::getMessage("warning_old_patch_is_not_reinstalled") + "\n" +
                             formatMessage("warning_old_patch_is_not_reinstalled_non_interactive", {option});
    progress.fail(text);
    endWithFailure(std::string(), text);
}

/// Prints a listing and ends the run: as a success, unless the listing
/// printed a failure in its place, which then ends the run as one.
[[noreturn]] void printAndSucceed(const Reporter& report)
{
    report.put(std::cout);
    if (report.reportsFailure()) {
        Progress().fail(report.message().empty() ? Messages::getMessage("releases_reporter_list_empty")
                                                 : report.message());
        exitWithError();
    }
    exitWithSuccess();
}

/// Uninstalling a product leaves its components whose key packages dpkg
/// marks essential (a component standing for the shell, say): apt refuses
/// to remove such a package, and the whole removal would fail for it. Each
/// one kept is named.
void keepEssentialComponents(ComponentManager& components, const std::string& productId)
{
    if (!fileops::exists("/usr/bin/dpkg-query")) {
        return;
    }
    struct Removed : ComponentManager::Visitor {
        explicit Removed(const std::string& productId) : productId(productId) {}
        void visit(ZuComponent* component) override
        {
            if (component->selection != ComponentsChangeset::REQ_REMOVE ||
                (!productId.empty() && component->getProductId() != productId)) {
                return;
            }
            for (const BuildInfFile::keypackages_t& record : component->keypackages) {
                for (const std::string& name : record.keypackages) {
                    owners.emplace(name, component);
                }
            }
        }
        const std::string& productId;
        std::multimap<std::string, ZuComponent*> owners;
    } removed(productId);
    components.accept(removed);
    if (removed.owners.empty()) {
        return;
    }
    std::string command = "dpkg-query --show '--showformat=${Package} ${Essential}\\n'";
    for (auto owner = removed.owners.begin(); owner != removed.owners.end();
         owner = removed.owners.upper_bound(owner->first)) {
        command += " " + shellQuote(owner->first);
    }
    std::ostringstream listing;
    // Names dpkg does not know make it exit with 1 after listing the others.
    runCommand(command + " 2>/dev/null", false, false, &listing);
    std::istringstream lines(listing.str());
    std::set<ZuComponent*> kept;
    for (std::string name, essential; lines >> name >> essential;) {
        if (essential != "yes") {
            continue;
        }
        const auto range = removed.owners.equal_range(name);
        for (auto owner = range.first; owner != range.second; ++owner) {
            if (kept.insert(owner->second).second) {
                owner->second->selection = ComponentsChangeset::REQ_LEAVE;
                Log::Line(Log::notice) << formatMessage("remove_everything_keeps_essential",
                                                        {describeComponents({owner->second}), name});
            }
        }
    }
}

/// The consent actions write the error-report consent files and end the run.
void runConsentAction(const Options& options)
{
    switch (options.action) {
    case Options::actionEnableFeedback: setFeedbackEnabled(true); break;
    case Options::actionDisableFeedback: setFeedbackEnabled(false); break;
    case Options::actionSetFeedbackProduct: writeFeedbackProduct(options.feedbackProduct); break;
    case Options::actionSetFeedbackGroupId: writeFeedbackGroupId(options.feedbackGroupId); break;
    default: return;
    }
    exitWithSuccess();
}

/// The host-name check only warns: an installation may still work behind NAT.
void checkHostName()
{
    try {
        checkHostname();
    } catch (error& e) {
        Log::Line(Log::notice) << formatMessage("ignored_hostname_chk", {e.text()});
        ::setenv("QUARN_DISABLE_HOSTNAME_CHECKING", "1", 1);
    }
}

/// A catalog that requires another installer build makes the program fetch
/// that build and become it.
[[noreturn]] void becomeRequiredInstaller(const Options& options)
{
    SelfUpgrade::downloadNewInstaller(options.source);
    SelfUpgrade::reexecInstaller(SelfUpgrade::savedArgumentVector());
}

std::unique_ptr<BuildManager> readCatalog(FileFetcher& fetcher, const Options& options)
{
    try {
        return std::unique_ptr<BuildManager>(new BuildManager(&fetcher, baseNameOf(options.source.str())));
    } catch (SelfUpgrade::NeedSelfUpgrade&) {
        becomeRequiredInstaller(options);
    }
}

/// The command words' commands that this mode checks against the installed product.
const int commandInstall = 1;
const int commandUpgrade = 3;

std::string quotedNames(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += " '" + name + "'";
    }
    return text;
}

/// What the mode owns, under the names of the wizards' InstallSession, whose
/// install steps it shares. The members are declared so that they go in the
/// order the mode leaves them: first the configurator holder, which cleans
/// up, commits or rolls back the repository configuration, then the
/// compatibility checker, the patch manager, the installer, the
/// examinations, the description guards, the parameters, the sources, the
/// component tree, the catalog, the fetcher and, last, the repository with
/// its reader of installed packages.
struct CommandLineRun {
    explicit CommandLineRun(bool cleanup) : configurator(cleanup) {}

    std::unique_ptr<Repository> repository;
    SystemSourceGuard systemSourceGuard;
    std::unique_ptr<FileFetcher> fetcher;
    std::unique_ptr<BuildManager> buildManager;
    std::unique_ptr<ComponentManager> componentManager;
    std::unique_ptr<SourceManager> sourceManager;
    std::unique_ptr<ParamManager> paramManager;
    BuildLoader::guards_t loadedBuilds;
    std::unique_ptr<ComponentsExamine> examine;
    std::unique_ptr<Installer> installer;
    /// Writes the database of applied patches when it goes.
    std::unique_ptr<MicroUpdateManager> microUpdateManager;
    std::unique_ptr<ReleasesCompatibilityChecker> checker;
    auto_configurator configurator;
};

void checkCompatibility(CommandLineRun& run)
{
    run.checker.reset(new ReleasesCompatibilityChecker(*run.buildManager, *run.repository));
    run.buildManager->accept(*run.checker);
    if (run.checker->isWarning()) {
        Log::Line(Log::notice) << "Warning: " << run.checker->getWarnings();
    }
    if (run.checker->isError()) {
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone)
            << run.checker->getErrors();
    }
}

/// Runs the examinations of the selection before anything changes, unless
/// --skip-components-check; a critical result ends the run. The
/// examinations stay with the run for the checks after the installation.
void runPreInstallationExaminations(CommandLineRun& run, const Options& options)
{
    run.examine.reset(new ComponentsExamine(*run.componentManager, *run.fetcher));
    if (options.skipComponentsCheck || run.examine->doPreExamineAndCheckForCriticalIssues()) {
        return;
    }
    throw error(error::classPackages, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
        << Messages::getMessage("examine_unpassed") << "\n"
        << formatExamineResults(ExamineResultFormatter(), run.examine->getPreResults());
}

/// Loads the selected releases' builds into the component tree.
void loadBuilds(CommandLineRun& run, const Options& options)
{
    run.componentManager.reset(new ComponentManager);
    run.sourceManager.reset(new SourceManager(*run.repository));
    run.paramManager.reset(new ParamManager);
    run.microUpdateManager.reset(new MicroUpdateManager(run.fetcher.get(), run.componentManager.get()));
    BuildLoader loader(*run.repository, *run.componentManager, *run.fetcher, *run.sourceManager, run.paramManager.get(),
                       run.microUpdateManager.get(), run.loadedBuilds);
    loader.folimarSelected = run.buildManager->isProductSelected("folimar");
    try {
        run.buildManager->accept(loader);
    } catch (SelfUpgrade::NeedSelfUpgrade&) {
        becomeRequiredInstaller(options);
    }
    loader.commit();
}

/// The names of the packages that the components of a product name.
std::set<std::string> packageNamesOf(ComponentManager& components, const std::string& productId)
{
    struct Names : ComponentManager::Visitor {
        explicit Names(const std::string& productId) : productId(productId) {}
        void visit(ZuComponent* component) override
        {
            if (component->getProductId() == productId) {
                for (const Package* package : component->packages) {
                    names.insert(package->getName());
                }
            }
        }
        const std::string& productId;
        std::set<std::string> names;
    } names(productId);
    components.accept(names);
    return names.names;
}

/// Turns one product's request of the command line into a selection.
void selectForProduct(CommandLineRun& run, const Options& options, const std::string& productId,
                      const ProductRequest& request)
{
    std::string installed = run.buildManager->getInstalledVersion(productId);
    const std::string selected = run.buildManager->getSelectedReleaseVersion(productId);
    if (options.command == commandInstall && !installed.empty()) {
        // An installation of this very release that dpkg never finished (a
        // package of it left half-installed by an interrupt) is finished by
        // the same command, which installs what is missing.
        const std::vector<std::string> unfinished =
            installed == selected ? unfinishedPackagesAmong(packageNamesOf(*run.componentManager, productId))
                                  : std::vector<std::string>();
        if (unfinished.empty()) {
            throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone)
                << formatMessage("err_prod_ver_already_installed", {installed, productId});
        }
        Log::Line(Log::warning) << "Version " << installed << " of the product '" << productId
                                << "' is installed with unfinished packages:" << quotedNames(unfinished)
                                << "; the installation goes on to finish it";
        installed.clear();
        // The installed release was loaded without its installation types;
        // the request is read as it was for the installation that broke off.
        InstTypes& types = run.componentManager->installationTypes;
        if (types.findProduct(productId) == types.end()) {
            const ZuComponent* base = run.componentManager->getBaseComponent(productId);
            if (base != nullptr && base->getBuild()) {
                BuildLoader::addInstallationTypes(types, *base->getBuild());
            }
        }
    }
    if (options.command == commandUpgrade) {
        if (installed.empty()) {
            throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone)
                << formatMessage("err_prod_nocurrent", {productId});
        }
        // An upgrade that broke off after the key package was installed
        // leaves that release the installed one: the same command goes on
        // to finish what dpkg left of it.
        if (selected == installed && unfinishedPackagesAmong(packageNamesOf(*run.componentManager, productId)).empty()) {
            refuseUnfinishedProductPackages(*run.componentManager, cpkgs_t());
            throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone)
                << formatMessage("err_prod_ver_already_installed", {installed, productId});
        }
    }
    Log::Line(Log::debug) << "Determining components selection from command line options for product '" + productId +
                                 "'";
    ComponentManager& components = *run.componentManager;
    switch (request.operation) {
    case ProductRequest::opInstallEverything:
        Log::Line(Log::debug) << "All components selected to install";
        ComponentManager::setSelectionForAll(components.rootNodes.begin(), components.rootNodes.end(),
                                             ComponentsChangeset::REQ_INSTALL, std::string(), false);
        break;
    case ProductRequest::opRemoveEverything:
        Log::Line(Log::debug) << "All components selected to remove";
        ComponentManager::setSelectionForAll(components.rootNodes.begin(), components.rootNodes.end(),
                                             ComponentsChangeset::REQ_REMOVE, std::string(), false);
        keepEssentialComponents(components, std::string());
        break;
    case ProductRequest::opUpgradeInstalled: {
        Log::Line(Log::debug) << "The following components selected for upgrade: " +
                                     quotedNames(request.componentClasses);
        ComponentManager::MarkComponentsForUpgrade upgrade(request.componentClasses);
        components.accept(upgrade);
        upgrade.apply(&components);
        break;
    }
    case ProductRequest::opInstallationType: {
        if (!installed.empty()) {
            throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone)
                << Messages::getMessage("err_no_inst_types");
        }
        Log::Line(Log::debug) << "Components from preset '" + request.installationType + "' are selected";
        const InstTypes::product_t& product = components.installationTypes.getProduct(productId);
        if (InstTypes::getType(product, request.installationType).kind == InstTypes::kindCustom &&
            options.commandWord.empty()) {
            throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone)
                << Messages::getMessage("err_custom_installation_in_non_interactive_mode");
        }
        components.selectComponentsByInstallationType(request.installationType, productId);
        if (!request.installComponents.empty() || !request.removeComponents.empty()) {
            components.selectComponentsByName(productId, request.installComponents, request.removeComponents);
        }
        break;
    }
    case ProductRequest::opComponentLists:
        Log::Line(Log::debug) << "Components selected for installation: " + quotedNames(request.installComponents);
        Log::Line(Log::debug) << "Components selected for remove: " + quotedNames(request.removeComponents);
        components.selectComponentsByName(productId, request.installComponents, request.removeComponents);
        break;
    default:
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_no_command");
    }
}

/// The components the plan installs or removes besides the selected ones,
/// because of the packages' own dependencies.
void reportComponentsTheDependenciesChange(const CommandLineRun& run, const cpkgs_t& plan)
{
    const std::vector<const Package*> packages(plan.begin(), plan.end());
    const std::vector<std::string> added = run.componentManager->needAlsoInstall(packages);
    if (!added.empty()) {
        Log::Line(Log::notice) << Messages::getMessage("added_comps_by_deps") << quotedNames(added);
    }
    const std::vector<ZuComponent*> removed =
        run.componentManager->needAlsoRemove(packages, run.repository.get(), nullptr);
    if (!removed.empty()) {
        Log::Line(Log::notice) << Messages::getMessage("removed_comps_by_deps") << describeComponents(removed);
    }
}

}  // namespace

void work_non_interactive()
{
    Options& options = *Options::instance();
    // The run's writer of the shared progress record; the installation steps
    // report their stages through it.
    Progress progress;

    // 1-3: status server and error-report consent.
    startStatusServer(options.statusCookie);
    runConsentAction(options);
    setFeedbackDefaultOn();
    // Before anything reads the installed state or touches apt; "upgrade"
    // learns its action only from the catalog.
    if (options.action == Options::actionInstall || options.action == Options::actionShowPackages ||
        options.command == commandUpgrade) {
        refuseWhileDpkgInterrupted();
    }

    // 4-7: host name, installed packages, catalog source and fetcher.
    checkHostName();
    CommandLineRun run(!options.skipCleanup);
    run.repository.reset(new Repository);
    createSystemPackagesSource(*run.repository, true);
    ReportError::setSourceUrl(options.source.str());
    run.fetcher.reset(new FileFetcher(dirNameOf(options.source.str()), options.target));

    // 8-9: the catalog, classified against the installed system.
    run.buildManager = readCatalog(*run.fetcher, options);
    BuildManager& catalog = *run.buildManager;
    run.repository->getBriefInfo();
    catalog.checkInstallation(*run.repository);
    options.interpretSelectors(catalog);
    publishSettings(options);

    // 10: release filtering, and the listings that need no selection.
    switch (options.action) {
    case Options::actionShowAllReleases:
        catalog.cropByTags({}, {});
        printAndSucceed(ReleasesReporter(&catalog, nullptr, ReleasesReporter::modeAll));
    case Options::actionListProducts:
        catalog.removeNotActualReleases();
        printAndSucceed(ProductsReporter(&catalog));
    case Options::actionShowOsList: break;
    default:
        catalog.removeNotActualReleases();
        catalog.cropByTags(options.tierFilter, options.releaseIds);
        rememberOfferedReleases(catalog);
        break;
    }

    // 11-13: the releases the selectors name.
    if (options.selectors.empty()) {
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("releases_no_selected");
    }
    try {
        selectReleasesFromOptions(&catalog);
        for (const OptionsSelector& selector : options.selectors) {
            ReportError::set_product_version(selector.productId,
                                             catalog.getSelectedReleaseVersion(selector.productId));
        }
    } catch (error&) {
        if (options.action == Options::actionShowReleases) {
            printAndSucceed(ReleasesReporter(&catalog, nullptr, ReleasesReporter::modeAll));
        }
        // A product whose first installation broke off is not "not installed yet".
        for (const OptionsSelector& selector : options.selectors) {
            refuseUnfinishedFreshInstallation(catalog, *run.repository, *run.fetcher, selector.productId);
        }
        throw;
    }

    // 14: the operating systems of the selected releases' builds.
    if (options.action == Options::actionShowOsList) {
        printAndSucceed(OSListReporter(&catalog));
    }

    // 15: the selected releases must fit together.
    checkCompatibility(run);

    // 16-18: the component tree of the selected builds, with their package
    // sources, parameters and installation types.
    loadBuilds(run, options);
    ComponentManager& components = *run.componentManager;
    if (options.action == Options::actionShowInstallationTypes) {
        printAndSucceed(InstallationTypesReporter(&components.installationTypes));
    }

    // 19-21: installed extensions, the system's package manager, and the
    // installed state of every component.
    run.sourceManager->addExtCatalogSource(&components);
    run.configurator.reset(
        createSystemConfigurator(*run.repository, *run.fetcher, options.source.str(), components, *run.sourceManager)
            .release());
    run.configurator->configureSystem();
    run.repository->getBriefInfo();
    components.prepare(*run.repository, run.configurator.get(), run.microUpdateManager.get());

    // 22: the listings of the loaded tree.
    switch (options.action) {
    case Options::actionShowComponents:
        if (options.showOptions) {
            run.paramManager->loadFromOptions();
        }
        printAndSucceed(ComponentsReporter(run.repository.get(), &catalog, &components, run.paramManager.get()));
    case Options::actionShowReleases:
        printAndSucceed(ReleasesReporter(&catalog, run.microUpdateManager.get(), ReleasesReporter::modeAll));
    case Options::actionCheckUpdates:
        printAndSucceed(ReleasesReporter(&catalog, run.microUpdateManager.get(), ReleasesReporter::modeUpdates));
    default: break;
    }

    // 23-24: the selection the product requests ask for, and the packages
    // to remove by name.
    for (const auto& request : options.productRequests) {
        selectForProduct(run, options, request.first, request.second);
        removeUnfinishedPackagesOf(components, *run.repository, request.first, request.second.removeComponents,
                                   request.second.operation == ProductRequest::opRemoveEverything);
    }
    for (const std::string& name : options.removePackages) {
        components.extraRemovers.push_back(run.repository->addRemoverFor(name));
    }

    // 25-29: add-on repositories for the selection, the examinations before
    // the installation, the settings' values, and the resolution's stage.
    switchAddonRepositories(components, *run.fetcher, *run.sourceManager, run.configurator.get());
    runPreInstallationExaminations(run, options);
    run.paramManager->loadFromOptions();
    ReportError::listSelection(&catalog, &components);
    progress.stage(2, 3);

    // 30-34: the plan and the installation.
    beginPackageWork();
    run.installer = makeInstaller(*run.repository, components, run.configurator.get(), *run.sourceManager);
    Installer& installer = *checked_pointer<Installer>(run.installer.get());
    refuseHeldProductPackages(components, cpkgs_t(), true);
    cpkgs_t& plan = installer.resolvePackages();
    planPackageWork(plan);
    ReportError::listPackages(&plan, run.repository.get());
    if (!plan.empty()) {
        guardAppliedPatch(*run.microUpdateManager, options, progress);
    }
    if (options.action == Options::actionShowPackages) {
        // What dpkg left, and its finishing, in the real run's words.
        const std::string finishing = xmlOutput ? std::string() : describeFinishing(components, plan);
        if (!finishing.empty()) {
            std::cout << finishing << "\n\n";
        }
        printAndSucceed(PackagesReporter(&plan, run.repository.get(), xmlOutput));
    }
    if (plan.empty()) {
        installPatchesOnly(catalog, components, *run.examine, *run.fetcher, installer, *run.microUpdateManager,
                           *run.repository, *run.sourceManager, run.configurator);
        return;
    }
    installer.checkPackageSet();
    reportComponentsTheDependenciesChange(run, plan);
    installSelected(catalog, components, *run.examine, *run.fetcher, installer, *run.microUpdateManager,
                    *run.paramManager, *run.repository, *run.sourceManager, run.configurator);
}

}  // namespace driver
