#include "driver/WebUi.h"

#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "catalog/ReleasesCompatibilityChecker.h"
#include "common/Log.h"
#include "common/NeedSelfUpgrade.h"
#include "common/Progress.h"
#include "common/SystemPaths.h"
#include "common/Termination.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "components/BuildLoader.h"
#include "components/ComponentManager.h"
#include "components/ComponentsChangeset.h"
#include "components/ComponentsExamine.h"
#include "components/MarkComponentsByName.h"
#include "driver/AutoConfigurator.h"
#include "driver/InstallSteps.h"
#include "driver/InstallationThread.h"
#include "driver/Options.h"
#include "driver/ReleaseSelection.h"
#include "driver/Run.h"
#include "driver/SelfUpgrade.h"
#include "driver/WebInterface.h"
#include "install/Installer.h"
#include "install/SystemSpecificConfigurator.h"
#include "messages/Messages.h"
#include "packages/DownloadUrl.h"
#include "packages/Downloader.h"
#include "packages/FileFetcher.h"
#include "packages/Repository.h"
#include "packages/SourceManager.h"
#include "packages/SourceUrl.h"
#include "params/ParamManager.h"
#include "patches/MicroUpdateManager.h"
#include "report/ReportError.h"
#include "webui/BackendProtocol.h"
#include "webui/SecretRedaction.h"
#include "webui/WebUiPages.h"
#include "webui/WebUiTransport.h"

#include <tinyxml.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace driver {

namespace {

/// The answer names the current page instead of doing what was asked.
struct BadPage {};

/// One release the administrator asked for.
struct ReleaseRequest {
    std::string productId;
    std::string releaseId;
    std::string installationType;
    bool customize = false;
};

/// The reader of installed packages lives no longer than its repository.
struct SystemSourceGuard {
    ~SystemSourceGuard() { dropSystemPackagesSource(); }
};

bool isDefaultUpdateServer(const std::string& source)
{
    return source.compare(0, std::strlen(paths::defaultUpdateServer), paths::defaultUpdateServer) == 0;
}

std::string quotedIds(const std::vector<std::string>& ids)
{
    std::string text;
    for (const std::string& id : ids) {
        text += " '" + id + "'";
    }
    return text;
}

/// Every selected release's caution, in catalog order.
class CautionCollector : public BuildManager::Visitor {
public:
    void visitRelease(std::shared_ptr<Release> release) override
    {
        if (release->isSelected()) {
            const std::string caution = release->getCaution();
            if (!caution.empty()) {
                cautions.push_back(caution);
            }
        }
    }
    void visitAddon(Addon&) override {}
    void visitBuild(Build&) override {}

    std::vector<std::string> cautions;
};

/// The configuration check's text last shown as a warning.
std::string lastConfigurationWarning;

/// Everything the web mode keeps from turn to turn. The members are declared
/// so that they go in the reverse order of the mode's teardown: the requests
/// and pages first, then the web server process and the socket, the
/// background tasks (waiting for their threads), and last the objects the
/// installation worked on, the catalog and the repository.
struct WebSessionState {
    explicit WebSessionState(const Options& options)
        : options(options), configurator(!options.skipCleanup), transport(WebUiTransport::backEnd)
    {
        configurator.reset(nullptr);
        protocol.reset();
    }

    const Options& options;
    Progress progress;

    std::unique_ptr<Repository> repository;
    SystemSourceGuard systemSourceGuard;
    std::unique_ptr<FileFetcher> fetcher;
    std::unique_ptr<BuildManager> buildManager;
    std::unique_ptr<ComponentManager> componentManager;
    std::unique_ptr<SourceManager> sourceManager;
    std::unique_ptr<ParamManager> paramManager;
    auto_configurator configurator;
    BuildLoader::guards_t loadedBuilds;
    std::unique_ptr<ComponentsExamine> examine;
    std::unique_ptr<Installer> installer;
    /// Writes the database of applied patches when it goes.
    std::unique_ptr<MicroUpdateManager> microUpdateManager;
    std::unique_ptr<InstallationThread> installationThread;
    std::shared_ptr<SelfUpgrade::SelfUpgradeTask> selfUpgradeTask;
    /// Tasks replaced while their download ran; their outcome is not read.
    std::vector<std::shared_ptr<SelfUpgrade::SelfUpgradeTask>> replacedTasks;
    BackendProtocol protocol;
    WebUiTransport transport;
    std::unique_ptr<WebInterface> webInterface;

    DeferredError deferredError;
    WebUiPages pages;
    std::string source;
    std::string target;
    std::string defaultPage;
    std::vector<ReleaseRequest> releaseRequests;
    std::vector<BackendProtocol::ProductComponentsRequest> componentRequests;
    BackendProtocol::ParamValues paramValues;
    std::set<std::string> show_prod_ids;

    bool cliSelectorsApplied = false;
    bool productSelectionPending = false;
    bool applyPresets = false;
    bool sendReleaseList = false;
    bool sendComponentList = false;
    bool exitRequested = false;
    bool selectionAccepted = false;
    bool preExaminePassed = false;
    bool readyToInstall = false;
    bool oldPatchConfirmed = false;
    bool oldPatchAnswered = false;
};

bool hasDeferredError(const WebSessionState& s)
{
    return !s.deferredError.text.empty();
}

/// Whether the kept error arose on or after the component page. The next
/// component choice clears such an error, so the component tree is still
/// answered: the administrator goes back to the previous choice and changes
/// it instead of meeting the error on every page.
bool componentChoiceClearsError(const WebSessionState& s)
{
    const std::vector<std::string>& reached = s.deferredError.pages;
    return hasDeferredError(s) && std::find(reached.begin(), reached.end(), "components") != reached.end();
}

/// Raises the kept error again, unless the component tree may still be shown.
void rethrowUnlessComponentChoiceClears(const WebSessionState& s)
{
    if (!componentChoiceClearsError(s)) {
        rethrowDeferredError(s.deferredError);
    }
}

void deferError(WebSessionState& s, const std::string& text)
{
    storeDeferredError(s.deferredError, s.pages.list(), text);
}

void answerError(WebSessionState& s, const error& e)
{
    s.protocol.sendError(e.text(), errorClassName(e));
}

/// Frees what the loaded builds made, the configurator first: it works on
/// the component tree and the sources.
void freeLoadedObjects(WebSessionState& s)
{
    s.installer.reset();
    s.configurator.reset(nullptr);
    s.microUpdateManager.reset();
    s.examine.reset();
    s.paramManager.reset();
    s.loadedBuilds.clear();
    s.sourceManager.reset();
    s.componentManager.reset();
}

void dropLoadedState(WebSessionState& s)
{
    freeLoadedObjects(s);
    s.preExaminePassed = false;
    s.oldPatchConfirmed = false;
    s.oldPatchAnswered = false;
}

/// Drops the loaded state and the catalog, so that the next turn reads the
/// catalog anew; the repository goes too.
void dropCatalog(WebSessionState& s, bool withRepository)
{
    dropLoadedState(s);
    s.buildManager.reset();
    s.fetcher.reset();
    if (withRepository) {
        dropSystemPackagesSource();
        s.repository.reset();
    }
}

/// Starts downloading the build the catalog requires, unless a download
/// already runs or has ended: a new one for every request would restart
/// the download again and again and write the same cache file from several
/// threads at once.
void startSelfUpgradeTask(WebSessionState& s, bool replace)
{
    if (s.selfUpgradeTask && !replace) {
        return;
    }
    if (s.selfUpgradeTask) {
        s.replacedTasks.push_back(s.selfUpgradeTask);
    }
    s.selfUpgradeTask = SelfUpgrade::SelfUpgradeTask::start(SourceUrl(s.source));
}

// --- The stages ---------------------------------------------------------------

void stageCatalog(WebSessionState& s)
{
    if (s.repository && s.fetcher && s.buildManager) {
        return;
    }
    s.deferredError.pages = {"summary"};
    s.deferredError.text.clear();
    s.componentRequests.clear();
    s.paramValues.clear();
    s.releaseRequests.clear();
    s.show_prod_ids.clear();
    s.pages.reset();
    s.progress.stage(0, 0);
    if (!s.defaultPage.empty()) {
        s.pages.setCurrent(s.defaultPage);
        s.defaultPage.clear();
    }
    freeLoadedObjects(s);

    try {
        Log::Line(3) << "DEBUG: web_ui: create Repository and FileFetcher, source=" << redactUrlPassword(s.source);
        loadCatalog(s.source, s.target, s.repository, s.fetcher, s.buildManager);
        BuildManager& catalog = *s.buildManager;
        Log::Line(3) << "DEBUG: web_ui: select current releases";
        const BuildManager::releases_t releases = catalog.getReleases();
        for (const std::shared_ptr<Release>& release : releases) {
            if (release->isCurrent()) {
                catalog.selectRelease(release->getProduct()->getId(), release->getId());
            }
        }
        const std::string& page = s.options.defaultWebPage;
        if (!s.options.selectors.empty() && !s.cliSelectorsApplied &&
            (page == "installation-types" || page == "releases")) {
            Log::Line(3) << "DEBUG: web_ui: select releases based on command line options";
            std::map<std::string, ReleaseRequest> byProduct;
            for (const OptionsSelector& selector : s.options.selectors) {
                const std::string releaseId = resolveReleaseSelector(selector, catalog);
                std::string productId = selector.productId;
                if (productId.empty()) {
                    const std::shared_ptr<Release> release = catalog.findRelease(releaseId);
                    if (!release) {
                        Log::Line(1) << "Error: Unable to get information about release " << releaseId;
                        continue;
                    }
                    productId = release->getProduct()->getId();
                } else if (!catalog.findRelease(releaseId)) {
                    Log::Line(1) << "Error: Unable to get information about release " << releaseId;
                    continue;
                }
                ReleaseRequest request;
                request.productId = productId;
                request.releaseId = releaseId;
                byProduct[productId] = request;
            }
            s.releaseRequests.clear();
            for (const auto& entry : byProduct) {
                s.releaseRequests.push_back(entry.second);
            }
            s.cliSelectorsApplied = true;
        }
    } catch (SelfUpgrade::NeedSelfUpgrade&) {
        startSelfUpgradeTask(s, false);
    } catch (error& e) {
        Log::Line(0) << "Error: " << e.text();
        deferError(s, e.text());
    }
}

void answerReleaseList(WebSessionState& s)
{
    s.protocol.sendReleases(*s.buildManager, nullptr);
}

/// True when the stages start again from the first.
bool stageReleaseRequests(WebSessionState& s)
{
    if (hasDeferredError(s) || !s.buildManager || s.releaseRequests.empty()) {
        return false;
    }
    try {
        BuildManager& catalog = *s.buildManager;
        Log::Line(3) << "DEBUG: web_ui: select requested releases";
        const std::vector<std::string> before = catalog.getSelectedReleaseIds();
        catalog.unselectAllReleases();
        bool someNotInstalled = false;
        for (const ReleaseRequest& request : s.releaseRequests) {
            catalog.selectRelease(request.productId, request.releaseId);
            if (catalog.getInstalledVersion(request.productId).empty()) {
                someNotInstalled = true;
            }
        }
        if (s.productSelectionPending) {
            s.productSelectionPending = false;
            if (someNotInstalled) {
                s.pages.setCurrent("installation-types");
            } else {
                s.pages.setCurrent("releases");
                s.applyPresets = true;
            }
        } else if (!someNotInstalled) {
            s.applyPresets = true;
        }

        const std::vector<std::string> after = catalog.getSelectedReleaseIds();
        if (after == before) {
            Log::Line(3) << "DEBUG: web_ui:  builds selection not changed";
            return false;
        }
        Log::Line(3) << "DEBUG: web_ui: builds selection changed: new selection is " << quotedIds(after)
                     << ", re-create objects";
        dropLoadedState(s);
        s.repository->keepSystemPackagesOnly();
        ReleasesCompatibilityChecker checker(catalog, *s.repository);
        catalog.accept(checker);
        if (!checker.getBestWith().empty()) {
            answerReleaseList(s);
            s.protocol.sendBestWith(checker.getBestWith());
            s.releaseRequests.clear();
            return true;
        }
        if (checker.isError()) {
            s.releaseRequests.clear();
            catalog.unselectAllReleases();
            answerReleaseList(s);
            s.protocol.addWarning(checker.getErrors());
            return true;
        }
        CautionCollector collector;
        catalog.accept(collector);
        if (!collector.cautions.empty()) {
            answerReleaseList(s);
            for (const std::string& caution : collector.cautions) {
                s.protocol.addWarning(caution);
            }
            s.releaseRequests.clear();
            return true;
        }
    } catch (error& e) {
        answerError(s, e);
        s.releaseRequests.clear();
    }
    return false;
}

void stageBuildLoading(WebSessionState& s)
{
    if (hasDeferredError(s) || !s.buildManager || s.componentManager ||
        s.buildManager->getSelectedReleaseIds().empty()) {
        return;
    }
    BuildManager& catalog = *s.buildManager;
    try {
        const std::vector<std::string> selected = catalog.getSelectedReleaseIds();
        Log::Line(3) << "DEBUG: web_ui: load builds from selected releases: " << quotedIds(selected);
        for (const std::string& id : selected) {
            if (const std::shared_ptr<Release> release = catalog.findRelease(id)) {
                ReportError::set_product_version(release->getProduct()->getId(), release->getVersionText());
            }
        }
        if (!s.fetcher) {
            throw internalError("main", __LINE__);
        }
        s.componentManager.reset(new ComponentManager);
        s.sourceManager.reset(new SourceManager(*s.repository));
        s.paramManager.reset(new ParamManager);
        s.microUpdateManager.reset(new MicroUpdateManager(s.fetcher.get(), s.componentManager.get()));
        ComponentManager& components = *s.componentManager;
        {
            BuildLoader loader(*s.repository, components, *s.fetcher, *s.sourceManager, s.paramManager.get(),
                               s.microUpdateManager.get(), s.loadedBuilds);
            loader.folimarSelected = catalog.isProductSelected("folimar");
            catalog.accept(loader);
            loader.commit();
        }
        s.sourceManager->addExtCatalogSource(&components);
        s.configurator.reset(
            createSystemConfigurator(*s.repository, *s.fetcher, s.source, components, *s.sourceManager).release());
        s.configurator->configureSystem();
        const std::string check = cachedConfigurationCheck(*s.configurator.get());
        if (!check.empty() && check != lastConfigurationWarning) {
            s.protocol.addWarningText(check);
            lastConfigurationWarning = check;
        }
        s.repository->getBriefInfo();
        components.prepare(*s.repository, s.configurator.get(), s.microUpdateManager.get());
        components.selectBaseComponent();
        ComponentManager::MarkComponentsForUpgrade upgrade((std::vector<std::string>()));
        components.accept(upgrade);
        upgrade.apply(&components);
        ComponentManager::MarkNeedForRequired required(&components);
        components.accept(required);
        ReportError::listSelection(s.buildManager.get(), s.componentManager.get());
    } catch (BuildLoader::ErrLoadRelease& e) {
        const std::shared_ptr<Release> release = e.release.lock();
        if (release && release->isCurrent() && !isDefaultUpdateServer(s.source)) {
            Log::Line(2) << "Info: Recover on error during working without current release in repository.\n"
                         << "(Error was: " << e.text() << ")";
            catalog.removeRelease(e.release);
            return;
        }
        Log::Line(0) << "Error: " << e.text();
        deferError(s, e.text());
        answerError(s, e);
    } catch (SelfUpgrade::NeedSelfUpgrade&) {
        s.releaseRequests.clear();
        const std::string page = s.pages.current();
        ::setenv("ZU_WEB_UI_DEFAULT_PAGE_OVERRIDE", page.c_str(), 1);
        Log::Line(3) << "DEBUG: web_ui: caught NeedSelfUpgrade - set ZU_WEB_UI_DEFAULT_PAGE_OVERRIDE to " << page;
        startSelfUpgradeTask(s, true);
    } catch (error& e) {
        Log::Line(0) << "Error: " << e.text();
        if (!wasTerminated() && !e.hasFlag(error::noReport)) {
            sendErrorReport("ERROR: \n" + describeError(e) + "\n", e.text());
        }
        deferError(s, e.text());
        answerError(s, e);
    }
}

void stagePresets(WebSessionState& s)
{
    if (hasDeferredError(s) || !s.componentManager || s.releaseRequests.empty() || !s.applyPresets) {
        return;
    }
    try {
        Log::Line(3) << "DEBUG: web_ui: select components by product install types preset";
        ComponentManager& components = *s.componentManager;
        s.show_prod_ids.clear();
        bool customised = false;
        for (const ReleaseRequest& request : s.releaseRequests) {
            if (!request.installationType.empty()) {
                ComponentManager::setSelectionForAll(components.rootNodes.begin(), components.rootNodes.end(), 1,
                                                     request.productId, false);
                components.selectComponentsByInstallationType(request.installationType, request.productId);
            }
            if (request.customize || request.installationType == "Custom") {
                customised = true;
            } else {
                s.show_prod_ids.insert(request.productId);
            }
        }
        s.pages.setCurrent("components");
        if (!customised) {
            switchAddonRepositories(components, *s.fetcher, *s.sourceManager, s.configurator.get());
            s.selectionAccepted = true;
        }
        ReportError::listSelection(s.buildManager.get(), s.componentManager.get());
        s.releaseRequests.clear();
        s.applyPresets = false;
    } catch (error& e) {
        deferError(s, e.text());
        answerError(s, e);
    }
}

void stageReleaseList(WebSessionState& s)
{
    if (hasDeferredError(s) || !s.sendReleaseList) {
        return;
    }
    try {
        Log::Line(3) << "DEBUG: web_ui: cmd_get_releases, send release list.";
        if (!s.buildManager) {
            throw internalError("main", __LINE__);
        }
        s.protocol.sendReleases(*s.buildManager,
                                s.componentManager ? &s.componentManager->installationTypes : nullptr);
        for (const std::string& caution : s.buildManager->getCautions()) {
            s.protocol.addWarning(caution);
        }
    } catch (SelfUpgrade::NeedSelfUpgrade&) {
        startSelfUpgradeTask(s, false);
        s.protocol.sendPrepareSelfUpgrade();
    } catch (error& e) {
        deferError(s, e.text());
        answerError(s, e);
    }
    s.sendReleaseList = false;
}

void stageComponentList(WebSessionState& s)
{
    if (!s.sendComponentList) {
        return;
    }
    try {
        rethrowUnlessComponentChoiceClears(s);
        if (!s.componentManager) {
            throw error(3, 1, 1, 3) << "releases not selected yet";
        }
        s.protocol.sendComponents(s.componentManager.get(), s.show_prod_ids, nullptr);
        if (!s.installationThread) {
            s.pages.reset();
            s.pages.setCurrent("components");
        }
    } catch (error& e) {
        deferError(s, e.text());
        answerError(s, e);
    }
    s.sendComponentList = false;
}

/// Resolves the changeset; when the rules add to or contradict what was
/// asked, answers the tree with the consequences and gives false.
bool resolvedAsAsked(WebSessionState& s, ComponentsChangeset& changeset)
{
    const bool consistent = s.componentManager->resolveComponents(&changeset);
    if (consistent && !changeset.hasImplicitChanges()) {
        return true;
    }
    s.protocol.sendComponents(s.componentManager.get(), s.show_prod_ids, &changeset);
    s.protocol.sendComponentsDependenciesInfo(s.componentManager.get(), changeset);
    return false;
}

/// The packages a temporary installer resolves for the current selection.
std::vector<const Package*> resolvePlan(WebSessionState& s)
{
    std::unique_ptr<Installer> planner =
        makeInstaller(*s.repository, *s.componentManager, s.configurator.get(), *s.sourceManager);
    const cpkgs_t& packages = checked_pointer<Installer>(planner.get())->resolvePackages();
    return std::vector<const Package*>(packages.begin(), packages.end());
}

void stageComponentRequests(WebSessionState& s)
{
    if (!s.componentManager || s.componentRequests.empty()) {
        return;
    }
    if (hasDeferredError(s)) {
        if (!componentChoiceClearsError(s)) {
            return;
        }
        s.deferredError.text.clear();
    }
    try {
        Log::Line(3) << "DEBUG: web_ui: select specified components";
        ComponentManager& components = *s.componentManager;
        ComponentsChangeset changeset;
        for (const BackendProtocol::ProductComponentsRequest& request : s.componentRequests) {
            ComponentManager::setSelectionForAll(components.rootNodes.begin(), components.rootNodes.end(), 1,
                                                 request.productId, true);
            ComponentsChangeset::MarkComponentsByName install(&changeset, request.productId, request.install,
                                                              ComponentsChangeset::REQ_INSTALL, true);
            components.accept(install);
            ComponentsChangeset::MarkComponentsByName remove(&changeset, request.productId, request.remove,
                                                             ComponentsChangeset::REQ_REMOVE, true);
            components.accept(remove);
        }
        s.componentRequests.clear();

        if (!resolvedAsAsked(s, changeset)) {
            return;
        }
        components.applyChangeset(&changeset);
        switchAddonRepositories(components, *s.fetcher, *s.sourceManager, s.configurator.get());
        std::vector<const Package*> plan = resolvePlan(s);
        const std::vector<ZuComponent*> alsoRemoved = components.needAlsoRemove(plan, s.repository.get(), nullptr);
        if (!alsoRemoved.empty()) {
            for (ZuComponent* component : alsoRemoved) {
                changeset.requests[component] = ComponentsChangeset::REQ_REMOVE;
            }
            if (!resolvedAsAsked(s, changeset)) {
                return;
            }
            components.applyChangeset(&changeset);
            ComponentsChangeset current;
            components.getCurrentChanges(&current);
            if (!resolvedAsAsked(s, current)) {
                return;
            }
            components.applyChangeset(&current);
        }

        if (!s.oldPatchAnswered) {
            // The plan above still holds unless the removals changed the selection.
            if (!alsoRemoved.empty()) {
                Log::Line(3) << "DEBUG: web_ui: pre-resolve packages to check for conflicts and whether patch is needed";
                plan = resolvePlan(s);
            }
            if (!plan.empty()) {
                s.microUpdateManager->setForceReinstall(false);
                if (!s.microUpdateManager->needsPatch(std::string()) && s.microUpdateManager->isPatchUnsafe()) {
                    s.protocol.sendConfirmReinstallOldPatch(true);
                    return;
                }
            }
        }
        s.selectionAccepted = true;
    } catch (error& e) {
        Log::Line(0) << "Error: " << e.text();
        deferError(s, e.text());
        answerError(s, e);
    }
}

void stageExamination(WebSessionState& s)
{
    if (hasDeferredError(s) || !s.componentManager || !s.selectionAccepted) {
        return;
    }
    s.selectionAccepted = false;
    try {
        if (!s.componentManager->isAnySelected()) {
            error e(2, 1, 1, 1);
            e << Messages::getMessage("components_allready_installed");
            e.setFlag(error::noReport);
            throw e;
        }
        s.examine.reset(new ComponentsExamine(*s.componentManager, *s.fetcher));
        s.pages.setCurrent("examine");
        if (s.options.skipComponentsCheck || s.examine->doPreExamine()) {
            s.preExaminePassed = true;
        } else {
            const std::string text = Messages::getMessage("examine_unpassed");
            sendErrorReport(
                text + "\n" + formatExamineResults(ExamineResultFormatter(), s.examine->getPreResults()) + "\n",
                text + "\n");
        }
    } catch (error& e) {
        Log::Line(0) << "Error: " << e.text();
        deferError(s, e.text());
        answerError(s, e);
    }
}

void stageParameters(WebSessionState& s)
{
    if (hasDeferredError(s) || !s.componentManager || !s.preExaminePassed) {
        return;
    }
    s.preExaminePassed = false;
    try {
        Log::Line(3) << "DEBUG: web_ui: pre examine passed, go to params page.";
        s.paramManager->prepare();
        s.paramManager->loadFromOptions();
        if (s.paramManager->countComponentsWithParams() < 1) {
            Log::Line(3) << "DEBUG: web_ui: all comp params have answer, jump to installation.";
            s.readyToInstall = true;
        } else {
            s.pages.setCurrent("params");
        }
    } catch (error& e) {
        Log::Line(0) << "Error: " << e.text();
        deferError(s, e.text());
        answerError(s, e);
    }
}

void stageParameterValues(WebSessionState& s)
{
    if (hasDeferredError(s) || !s.componentManager || s.paramValues.empty()) {
        return;
    }
    try {
        Log::Line(3) << "DEBUG: web_ui: apply 'component_params' values from user.";
        const BackendProtocol::ParamValues values = std::move(s.paramValues);
        s.paramValues.clear();
        ParamManager::ParamLoader loader(values);
        s.paramManager->accept(loader, nullptr, true);
        if (loader.getErrors().empty()) {
            s.readyToInstall = true;
        } else {
            Log::Line(3) << "DEBUG: web_ui: error while processing component_params, stay on params page.";
            s.protocol.sendComponentParams(s.paramManager.get());
        }
    } catch (error& e) {
        Log::Line(0) << "Error: " << e.text();
        deferError(s, e.text());
        answerError(s, e);
    }
}

void stageStart(WebSessionState& s)
{
    if (s.installationThread || !s.readyToInstall) {
        return;
    }
    s.readyToInstall = false;
    try {
        Log::Line(3) << "DEBUG: web_ui: start background installation job here.";
        ReportError::listSelection(s.buildManager.get(), s.componentManager.get());
        s.progress.stage(2, 3);
        if (s.oldPatchConfirmed) {
            s.microUpdateManager->setForceReinstall(true);
        }
        switchAddonRepositories(*s.componentManager, *s.fetcher, *s.sourceManager, s.configurator.get());
        // One installer at a time: each keeps the progress registry of its installation.
        s.installer.reset();
        s.installer = makeInstaller(*s.repository, *s.componentManager, s.configurator.get(), *s.sourceManager);
        s.installationThread.reset(new InstallationThread(&*checked_pointer<Installer>(s.installer.get()), s.componentManager.get(),
                                                          s.microUpdateManager.get(), s.buildManager.get(),
                                                          s.repository.get()));
    } catch (error& e) {
        Log::Line(0) << "Error: " << e.text();
        deferError(s, e.text());
        return;
    }
    // A thread that cannot start is no failure of the wizard: it ends the mode.
    s.installationThread->start();
    Log::Line(0) << "Installation started in background";
    s.pages.setCurrent("installation");
}

void runStages(WebSessionState& s)
{
    for (;;) {
        stageCatalog(s);
        if (stageReleaseRequests(s)) {
            continue;
        }
        break;
    }
    stageBuildLoading(s);
    stagePresets(s);
    stageReleaseList(s);
    stageComponentList(s);
    stageComponentRequests(s);
    stageExamination(s);
    stageParameters(s);
    stageParameterValues(s);
    stageStart(s);
}

// --- The commands ---------------------------------------------------------------

void refuseWhileInstalling(const WebSessionState& s)
{
    if (s.installationThread) {
        throw error(3, 1, 1, 3) << "background installation task in progress";
    }
}

void requireSelection(const WebSessionState& s)
{
    if (!s.componentManager) {
        throw error(3, 1, 1, 3) << "releases not selected yet";
    }
}

void requirePage(const WebSessionState& s, const char* page)
{
    if (!s.pages.contains(page)) {
        throw BadPage();
    }
}

void requireThread(const WebSessionState& s)
{
    if (!s.installationThread) {
        throw BadPage();
    }
}

bool sourceLocked(const WebSessionState& s)
{
    return s.source == s.options.source.str() && !isDefaultUpdateServer(s.source);
}

/// After the installation: everything goes, and the next stages read the
/// catalog again, so the release list shows what is installed now.
void cleanUpAfterInstallation(WebSessionState& s)
{
    Log::Line(3) << "DEBUG: web_ui: clean-up bg_installation_job and all objects.";
    s.pages.reset();
    s.show_prod_ids.clear();
    resetInstallationThread(s.installationThread, nullptr);
    // A cancel's interrupt was meant for the installation only.
    resetTermination();
    dropCatalog(s, true);
}

void commandGetReleasesList(WebSessionState& s)
{
    Log::Line(3) << "DEBUG: web_ui: get_releases_list command arrives.";
    if (!s.installationThread) {
        // The release list is never sent while an error is deferred: asked
        // after a build failed to load, the pages would show an empty
        // catalog instead of the failure. (A finished installation's
        // clean-up below forgets the error with everything else.)
        rethrowDeferredError(s.deferredError);
        s.sendReleaseList = true;
        return;
    }
    if (!s.installationThread->finished) {
        throw BadPage();
    }
    if (!s.installationThread->final_status_asked) {
        s.installationThread->final_status_asked = true;
        throw BadPage();
    }
    cleanUpAfterInstallation(s);
    s.sendReleaseList = true;
}

void commandSetPreferences(WebSessionState& s, TiXmlElement* root)
{
    refuseWhileInstalling(s);
    TiXmlElement* element = tinybind::child(root, "preferences").get();
    BackendProtocol::Preferences preferences;
    preferences.source = s.source;
    preferences.target = s.target;
    preferences.proxyHost = Downloader::proxy.host;
    preferences.proxyPort = Downloader::proxy.port;
    preferences.proxyUser = Downloader::proxy.user;
    preferences.proxyPassword = Downloader::proxy.password;
    if (!s.protocol.parsePreferences(preferences, element)) {
        return;
    }
    bool changed = false;
    if (!preferences.source.empty() && !sourceLocked(s)) {
        const std::string normal = SourceUrl(preferences.source).str();
        if (normal != s.source) {
            s.source = normal;
            ReportError::setSourceUrl(s.source);
            changed = true;
        }
    }
    if (!preferences.target.empty() && preferences.target != s.target) {
        s.target = preferences.target;
        changed = true;
    }
    const Downloader::Proxy& current = Downloader::proxy;
    if (changed || preferences.proxyHost != current.host || preferences.proxyPort != current.port ||
        preferences.proxyUser != current.user || preferences.proxyPassword != current.password) {
        dropCatalog(s, false);
    }
    Downloader::Proxy proxy;
    proxy.host = preferences.proxyHost;
    proxy.port = preferences.proxyPort;
    proxy.user = preferences.proxyUser;
    proxy.password = preferences.proxyPassword;
    exportProxyEnvironment(proxy);
    s.pages.reset();
}

void commandSelection(WebSessionState& s, TiXmlElement* root, bool presets)
{
    refuseWhileInstalling(s);
    rethrowDeferredError(s.deferredError);
    s.releaseRequests.clear();
    for (const BackendProtocol::ProductSelection& selection : s.protocol.parseProductSelection(root)) {
        ReleaseRequest request;
        request.productId = selection.productId;
        request.releaseId = selection.releaseId;
        request.installationType = selection.installationType;
        request.customize = selection.customize;
        s.releaseRequests.push_back(request);
    }
    if (presets) {
        s.applyPresets = true;
    } else {
        s.productSelectionPending = true;
    }
    s.pages.reset();
}

void commandGetComponentsForUpdate(WebSessionState& s)
{
    rethrowUnlessComponentChoiceClears(s);
    if (s.installationThread) {
        throw BadPage();
    }
    BuildManager& catalog = *checked_pointer<BuildManager>(s.buildManager.get());
    const std::vector<std::string> before = catalog.getSelectedReleaseIds();
    catalog.unselectAllReleases();
    const BuildManager::releases_t releases = catalog.getReleases();
    for (const std::shared_ptr<Release>& release : releases) {
        if (release->isCurrent()) {
            catalog.selectRelease(release->getProduct()->getId(), release->getId());
        }
    }
    if (catalog.getSelectedReleaseIds() != before) {
        dropLoadedState(s);
    }
    s.sendComponentList = true;
}

void commandComponentSelection(WebSessionState& s, TiXmlElement* root)
{
    refuseWhileInstalling(s);
    if (!s.pages.contains("components") && !s.pages.contains("params")) {
        throw BadPage();
    }
    Log::Line(3) << "DEBUG: web_ui: component_select = wur.parseComponentSelection(root)  - before";
    s.componentRequests = s.protocol.parseComponentSelection(root);
    Log::Line(3) << "DEBUG: web_ui: component_select = wur.parseComponentSelection(root)  - after";
    bool confirm = false;
    if (s.protocol.parseReinstallOldPatch(root, confirm)) {
        s.oldPatchConfirmed = confirm;
        s.oldPatchAnswered = true;
    }
    if (s.pages.contains("params")) {
        s.pages.reset();
        s.pages.setCurrent("components");
    }
}

void commandProgress(WebSessionState& s, bool delta)
{
    requireThread(s);
    InstallationThread& job = *s.installationThread;
    Log::Line(3) << "DEBUG: web_ui: begin of 'get_progress' command processing.";
    // Read before the capture: output written after a finished installation
    // is then still part of this answer.
    const bool finished = job.finished;
    const std::string output = delta ? job.consoleCapture.getNew() : job.consoleCapture.getAll();
    const std::string text = progressConsoleText(output, delta);
    const bool completed = finished && text.size() <= 2;
    s.protocol.sendProgress(text, completed, job.succeeded, s.buildManager.get());
    Log::Line(3) << "DEBUG: web_ui: bg_installation_job: finished = " << (finished ? "true" : "false");
    if (finished) {
        resetTermination();
        job.final_status_asked = true;
        Log::Line(3) << "DEBUG: web_ui: bg_installation_job->final_status_asked = true in get_progress.";
    }
    Log::Line(3) << "DEBUG: web_ui: end of 'get_progress' command processing.";
}

void commandGetProductIcon(WebSessionState& s, TiXmlElement* root)
{
    if (!s.buildManager) {
        throw internalError("main", __LINE__);
    }
    const BackendProtocol::ProductIconRequest request = BackendProtocol::parseProductIcon(root);
    // A product the catalog does not know has no icon either.
    std::string address;
    if (const std::shared_ptr<Product> product = s.buildManager->findProduct(request.productId)) {
        address = request.enabled ? product->getActiveIcon() : product->getDisabledIcon();
    }
    if (address.empty()) {
        throw error(3, 1, 1, 1) << "A URL for a product icon is not defined.";
    }
    const std::vector<unsigned char> data = downloadUrlToMemory(address);
    s.protocol.sendBinary(std::string(data.begin(), data.end()));
}

void commandCancel(WebSessionState& s)
{
    requireThread(s);
    // An installation that is over already needs no interrupt; one left
    // pending would stop whatever the wizard does next.
    if (s.installationThread->finished) {
        return;
    }
    requestTermination(0);
    for (int look = 0; look < 20; ++look) {
        if (look > 0) {
            ::sleep(1);
        }
        if (s.installationThread->finished) {
            return;
        }
    }
    throw error(2, 1, 1, 1) << Messages::getMessage("not_canceled_yet");
}

void commandClear(WebSessionState& s)
{
    if (s.installationThread) {
        throw BadPage();
    }
    dropCatalog(s, true);
    s.pages.reset();
    s.show_prod_ids.clear();
}

void commandExit(WebSessionState& s)
{
    // Leaving now would stop the web server while the installation goes on
    // and wait for it without a page to watch it on.
    if (s.installationThread && !s.installationThread->finished) {
        throw error(2, 1, 1, 1) << "Unable to exit now. Background job is active";
    }
    s.exitRequested = true;
}

void runCommand(WebSessionState& s, TiXmlElement* root, const std::string& name)
{
    BackendProtocol& protocol = s.protocol;
    if (name == "ping") {
        protocol.sendOk();
    } else if (name == "get_current_page") {
        protocol.sendCurrentPage(s.pages.current());
    } else if (name == "set_locale") {
        refuseWhileInstalling(s);
        const std::string locale = BackendProtocol::parseLocale(root);
        Log::Line(3) << "DEBUG: web_ui: set locale command. Try to set new locale: " << locale;
        Messages::setLocale(locale);
    } else if (name == "get_releases_list") {
        commandGetReleasesList(s);
    } else if (name == "get_preferences") {
        protocol.sendPreferences(s.source, sourceLocked(s), s.target, Downloader::proxy);
    } else if (name == "set_preferences") {
        commandSetPreferences(s, root);
    } else if (name == "product_selection") {
        commandSelection(s, root, false);
    } else if (name == "installation_type_selection") {
        commandSelection(s, root, true);
    } else if (name == "get_components_list") {
        rethrowUnlessComponentChoiceClears(s);
        requireSelection(s);
        protocol.sendComponents(s.componentManager.get(), s.show_prod_ids, nullptr);
        if (!s.installationThread) {
            s.pages.reset();
            s.pages.setCurrent("components");
        }
    } else if (name == "get_components_for_update") {
        commandGetComponentsForUpdate(s);
    } else if (name == "component_selection") {
        commandComponentSelection(s, root);
    } else if (name == "get_pre_examine") {
        rethrowDeferredError(s.deferredError);
        requireSelection(s);
        requirePage(s, "examine");
        protocol.sendExamine(checked_pointer<ComponentsExamine>(s.examine.get())->getPreResults());
    } else if (name == "set_pre_examine") {
        rethrowDeferredError(s.deferredError);
        requireSelection(s);
        requirePage(s, "examine");
        s.preExaminePassed =
            protocol.parseExamine(root, checked_pointer<ComponentsExamine>(s.examine.get())->getPreResults());
    } else if (name == "get_components_settings") {
        rethrowDeferredError(s.deferredError);
        requireSelection(s);
        if (!s.installationThread) {
            s.pages.reset();
            s.pages.setCurrent("components");
            s.pages.setCurrent("params");
        }
        protocol.sendComponentParams(s.paramManager.get());
    } else if (name == "set_component_params") {
        refuseWhileInstalling(s);
        requirePage(s, "params");
        s.paramValues = protocol.parseComponentParams(root);
    } else if (name == "get_progress") {
        commandProgress(s, false);
    } else if (name == "get_progress_delta") {
        commandProgress(s, true);
    } else if (name == "get_log") {
        requireThread(s);
        protocol.sendLog(s.installationThread->consoleCapture.get_log(BackendProtocol::parseCommandSize(root)));
    } else if (name == "get_product_icon") {
        commandGetProductIcon(s, root);
    } else if (name == "cancel") {
        commandCancel(s);
    } else if (name == "clear") {
        commandClear(s);
    } else if (name == "exit") {
        commandExit(s);
    } else if (name == "another_command") {
        throw error(3, 1, 1, 3) << "not implemented yet";
    } else {
        throw error(3, 1, 1, 3) << "Unknown command '" << name << "'";
    }
}

/// Restarts the program as the build the catalog requires, where the
/// administrator was. Does not return.
[[noreturn]] void restartAsRequiredBuild(WebSessionState& s)
{
    s.protocol.sendStartSelfUpgrade();
    s.transport.sendAnswer(s.protocol.document());
    ::sleep(2);
    Log::Line(3) << "DEBUG: web_ui: attempting to shut down WebInterface";
    if (s.webInterface) {
        s.webInterface->stopWebServerProcess();
        s.webInterface.reset();
    }
    // The catalog goes with the process, which the new build replaces.
    checked_autoclean_pointer<BuildManager> catalog(s.buildManager.release());
    char** arguments = SelfUpgrade::get_arguments_with_state("webUI", SourceUrl(s.source), s.target,
                                                             Downloader::proxy, catalog);
    SelfUpgrade::reexecInstaller(arguments);
}

/// While the required build is fetched, the requests are answered from the
/// download's state; only the language can still be changed, and the mode
/// can be left. After a failed download, clear (the wizard's way to start
/// anew) starts the download again rather than leaving the administrator
/// with the failure until the mode times out.
void answerFromSelfUpgrade(WebSessionState& s, TiXmlElement* root, const std::string& name)
{
    if (name == "set_locale") {
        const std::string locale = BackendProtocol::parseLocale(root);
        Log::Line(3) << "DEBUG: web_ui: set locale command (during bg_prepareselfupgrade_job). Try to set new locale: "
                     << locale;
        Messages::setLocale(locale);
        return;
    }
    if (name == "exit") {
        commandExit(s);
        return;
    }
    if (name == "clear" && s.selfUpgradeTask->getState() == SelfUpgrade::SelfUpgradeTask::failed) {
        Log::Line(3) << "DEBUG: web_ui: the download of the required build is tried again";
        // The failed download's thread has ended, so the record goes at once.
        s.selfUpgradeTask = SelfUpgrade::SelfUpgradeTask::start(SourceUrl(s.source));
    }
    switch (s.selfUpgradeTask->getState()) {
    case SelfUpgrade::SelfUpgradeTask::running: s.protocol.sendPrepareSelfUpgrade(); break;
    case SelfUpgrade::SelfUpgradeTask::failed:
        s.protocol.sendError(Messages::getMessage("err_self_upgrade_failed") + s.selfUpgradeTask->errorText,
                             s.selfUpgradeTask->errorClass);
        break;
    default: restartAsRequiredBuild(s);
    }
}

void dispatch(WebSessionState& s, const std::string& text)
{
    try {
        TiXmlDocument document;
        TiXmlElement* root = BackendProtocol::parseRequest(text, document);
        const std::string name = BackendProtocol::commandName(root);
        if (name == "get_releases_list") {
            const char* session = root->FirstChildElement("command")->Attribute("session_id");
            ::setenv("ZU_WEB_UI_SESSION_ID", session != nullptr ? session : "", 1);
        }
        if (s.selfUpgradeTask) {
            answerFromSelfUpgrade(s, root, name);
        } else {
            runCommand(s, root, name);
        }
    } catch (BadPage&) {
        s.protocol.sendBadPage(s.pages.current());
    } catch (tinybind::err& e) {
        s.protocol.sendError(e.message, "user");
    } catch (error& e) {
        answerError(s, e);
    }
}

/// Waits for the next request. The inactivity limit ends the mode only when
/// no installation is running.
void waitForRequest(WebSessionState& s)
{
    for (;;) {
        try {
            s.transport.waitCommand();
            return;
        } catch (WebUiTransport::timeout&) {
            if (s.installationThread && !s.installationThread->finished) {
                continue;
            }
            throw;
        }
    }
}

}  // namespace

void storeDeferredError(DeferredError& record, const std::vector<std::string>& pages, const std::string& text)
{
    record.pages = pages;
    record.text = text;
}

void rethrowDeferredError(const DeferredError& record)
{
    if (record.text.empty()) {
        return;
    }
    // The kept text already ends its last line.
    std::string text = record.text;
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    throw error(3, 1, 1, 3) << text;
}

void web_ui()
{
    const Options& options = *Options::instance();
    WebSessionState s(options);
    s.webInterface.reset(new WebInterface);
    s.source = options.source.str();
    ReportError::setSourceUrl(s.source);
    s.target = options.target;
    s.defaultPage = options.defaultWebPage;

    bool firstTurn = true;
    for (;;) {
        runStages(s);
        if (!firstTurn) {
            s.transport.sendAnswer(s.protocol.document());
        }
        firstTurn = false;
        s.protocol.reset();
        waitForRequest(s);
        const std::string request = s.transport.getCommand();
        Log::Line(3) << "DEBUG: web_ui: command arrives:\n" << redactForLog(request);
        Log::Line(3) << "  =======";
        dispatch(s, request);
        if (s.exitRequested) {
            ::sleep(1);
            return;
        }
    }
}

}  // namespace driver
