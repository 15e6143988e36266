// The stages that re-derive the web wizard's state after every request: catalog, releases,
// build loading, presets, components, examination, parameters and the start of the
// installation.

#include "driver/WebUiInternal.h"

#include "catalog/Product.h"
#include "catalog/Release.h"
#include "catalog/ReleasesCompatibilityChecker.h"
#include "common/Log.h"
#include "common/NeedSelfUpgrade.h"
#include "common/Termination.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "components/ComponentsChangeset.h"
#include "components/MarkComponentsByName.h"
#include "driver/ReleaseSelection.h"
#include "install/SystemSpecificConfigurator.h"
#include "messages/Messages.h"
#include "report/ReportError.h"
#include "webui/SecretRedaction.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace driver {

namespace webMode {

namespace {

// Puts a space before each id and quotes it, so {"a", "b"} gives " 'a' 'b'" and an empty list
// gives an empty string. Used here for log lines only.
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
    // Cautions are collected from releases alone, so the visits to addons and builds have nothing
    // to add.
    void visitAddon(Addon&) override {}
    void visitBuild(Build&) override {}

    std::vector<std::string> cautions;
};

/// The configuration check's text last shown as a warning.
std::string lastConfigurationWarning;

// --- The stages ---------------------------------------------------------------

void stageCatalog(WebSessionState& s)
{
    // The catalog stage works only when one of the three objects is missing, so a loaded catalog
    // costs later requests nothing. A load that leaves any of them null is tried again on the next
    // run, after the kept error text has been cleared below.
    if (s.session.repository && s.session.fetcher && s.session.buildManager) {
        return;
    }
    s.deferredError.pages = {"summary"};
    s.deferredError.text.clear();
    // Requests made against the former catalog name releases and components the new one may not
    // have, so they are dropped before the load. The types in chosenTypes stay.
    s.componentRequests.clear();
    s.paramValues.clear();
    s.releaseRequests.clear();
    s.show_prod_ids.clear();
    s.pages.reset();
    s.progress.stage(0, 0);
    // The starting page is used once. It is set after the reset above, which would otherwise wipe
    // it, and then forgotten, so a later reload of the catalog does not send the administrator
    // back to it.
    if (!s.defaultPage.empty()) {
        s.pages.setCurrent(s.defaultPage);
        s.defaultPage.clear();
    }
    // The loaded objects were built on the former repository and fetcher, so they go before
    // loadCatalog replaces those.
    freeLoadedObjects(s);

    try {
        Log::Line(Log::debug) << "DEBUG: web_ui: create Repository and FileFetcher, source="
                              << redactUrlPassword(s.source);
        loadCatalog(s.source, s.target, s.session.repository, s.session.fetcher, s.session.buildManager);
        BuildManager& catalog = *s.session.buildManager;
        Log::Line(Log::debug) << "DEBUG: web_ui: select current releases";
        const BuildManager::releases_t releases = catalog.getReleases();
        // The current releases form the starting selection. Without it stageBuildLoading would
        // find no selected release and load nothing for what is already installed.
        for (const std::shared_ptr<Release>& release : releases) {
            if (release->isCurrent()) {
                catalog.selectRelease(release->getProduct()->getId(), release->getId());
            }
        }
        const std::string& page = s.options.defaultWebPage;
        // The command line's selectors count only when the mode opens on one of these two pages,
        // and only until cliSelectorsApplied is set, so a reload does not override what was chosen
        // in the wizard since. If resolving a selector throws, the flag stays false and the next
        // load tries again.
        if (!s.options.selectors.empty() && !s.cliSelectorsApplied &&
            (page == "installation-types" || page == "releases")) {
            Log::Line(Log::debug) << "DEBUG: web_ui: select releases based on command line options";
            // Keyed by product, so the last selector for a product wins: selectors giving p1
            // release r1 and then p1 release r2 leave a single request for r2.
            std::map<std::string, ReleaseRequest> byProduct;
            for (const OptionsSelector& selector : s.options.selectors) {
                const std::string releaseId = resolveReleaseSelector(selector, catalog);
                std::string productId = selector.productId;
                // A selector without a product takes it from the release found. In either branch
                // an unknown release is logged and skipped, and the remaining selectors are still
                // handled.
                if (productId.empty()) {
                    const std::shared_ptr<Release> release = catalog.findRelease(releaseId);
                    if (!release) {
                        Log::Line(Log::warning) << "Error: Unable to get information about release " << releaseId;
                        continue;
                    }
                    productId = release->getProduct()->getId();
                } else if (!catalog.findRelease(releaseId)) {
                    Log::Line(Log::warning) << "Error: Unable to get information about release " << releaseId;
                    continue;
                }
                // The installation type stays empty, so stagePresets does not apply any type's
                // components for this request.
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
        // Needing another build is not kept as an error. Once selfUpgradeTask is set, dispatch
        // answers the requests from the state of that download instead of running commands.
        startSelfUpgradeTask(s, false);
    } catch (error& e) {
        Log::Line(Log::notice) << "Error: " << e.text();
        // The error is only kept here, not answered: the commands that need the catalog raise it
        // through rethrowDeferredError.
        deferError(s, e.text());
    }
}

// Used right after the selection changed, before the builds for it are loaded, so there are no
// installation types to pass yet. stageReleaseList passes them once a component manager exists.
void answerReleaseList(WebSessionState& s)
{
    s.protocol.sendReleases(*s.session.buildManager, nullptr);
}

/// True when the stages start again from the first.
bool stageReleaseRequests(WebSessionState& s)
{
    // Turns the release requests into the catalog's selection, then checks the new selection for
    // compatibility and cautions. Each path that returns true must empty releaseRequests first:
    // runStages loops on true, and the empty list is what makes the second pass stop at this test.
    if (hasDeferredError(s) || !s.session.buildManager || s.releaseRequests.empty()) {
        return false;
    }
    try {
        BuildManager& catalog = *s.session.buildManager;
        Log::Line(Log::debug) << "DEBUG: web_ui: select requested releases";
        // Remembered before everything is unselected, so that rebuilding the selection from the
        // requests can be told from a real change. A product that is selected but not requested
        // drops out of the selection.
        const std::vector<std::string> before = catalog.getSelectedReleaseIds();
        catalog.unselectAllReleases();
        bool someNotInstalled = false;
        for (const ReleaseRequest& request : s.releaseRequests) {
            catalog.selectRelease(request.productId, request.releaseId);
            if (catalog.getInstalledVersion(request.productId).empty()) {
                someNotInstalled = true;
            }
        }
        // After a product selection, one product that is not installed yet is enough to show the
        // installation types page and wait for a type. If all are installed there is no type to
        // ask for, so the presets are applied in this same run. Requests from the command line set
        // neither flag and take the other branch; those from the types page arrive with
        // applyPresets already set.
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
        // The loaded builds still fit, so they are kept. This is also how a caution or a better
        // combination is accepted: both leave the new selection in the catalog, so the same choice
        // sent again counts as unchanged and passes without a second notice.
        if (after == before) {
            Log::Line(Log::debug) << "DEBUG: web_ui:  builds selection not changed";
            return false;
        }
        Log::Line(Log::debug) << "DEBUG: web_ui: builds selection changed: new selection is " << quotedIds(after)
                              << ", re-create objects";
        // Whatever was loaded belongs to the old selection. stageBuildLoading runs again only once
        // the component manager is gone.
        dropLoadedState(s);
        s.session.repository->keepSystemPackagesOnly();
        ReleasesCompatibilityChecker checker(catalog, *s.session.repository);
        catalog.accept(checker);
        // Tested before the errors, so when the checker reports both, only the better combination
        // is shown.
        if (!checker.getBestWith().empty()) {
            answerReleaseList(s);
            s.protocol.sendBestWith(checker.getBestWith());
            s.releaseRequests.clear();
            return true;
        }
        if (checker.isError()) {
            s.releaseRequests.clear();
            // Unlike the other two early exits, an incompatible selection is taken back. Sending
            // it again therefore counts as a change and is checked afresh.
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
        // The requests are dropped so that the next request does not run into the same failure.
        // The result is false, so the later stages go on with whatever selection is left.
        answerError(s, e);
        s.releaseRequests.clear();
    }
    return false;
}

void stageBuildLoading(WebSessionState& s)
{
    // An existing component manager means the builds of the current selection were already dealt
    // with, so the loading happens once per selection and not on every request.
    if (hasDeferredError(s) || !s.session.buildManager || s.session.componentManager ||
        s.session.buildManager->getSelectedReleaseIds().empty()) {
        return;
    }
    BuildManager& catalog = *s.session.buildManager;
    try {
        const std::vector<std::string> selected = catalog.getSelectedReleaseIds();
        Log::Line(Log::debug) << "DEBUG: web_ui: load builds from selected releases: " << quotedIds(selected);
        // The versions are given to the error reporting before the load starts, so that a failure
        // during it can be reported with them.
        for (const std::string& id : selected) {
            if (const std::shared_ptr<Release> release = catalog.findRelease(id)) {
                ReportError::set_product_version(release->getProduct()->getId(), release->getVersionText());
            }
        }
        if (!s.session.fetcher) {
            throw internalError("main", __LINE__);
        }
        // The component manager comes first because the micro update manager is given a plain
        // pointer to it. The session owns these objects and has to keep them for as long as the
        // others point to them.
        s.session.componentManager.reset(new ComponentManager);
        s.session.sourceManager.reset(new SourceManager(*s.session.repository));
        s.session.paramManager.reset(new ParamManager);
        s.session.microUpdateManager.reset(
            new MicroUpdateManager(s.session.fetcher.get(), s.session.componentManager.get()));
        ComponentManager& components = *s.session.componentManager;
        {
            BuildLoader loader(*s.session.repository, components, *s.session.fetcher, *s.session.sourceManager,
                               s.session.paramManager.get(), s.session.microUpdateManager.get(),
                               s.session.loadedBuilds);
            // Set before the visit, so the value is in place while the releases are being loaded.
            loader.folimarSelected = catalog.isProductSelected("folimar");
            catalog.accept(loader);
            // Reached only when the whole visit succeeded: an exception from a release skips the
            // commit. The block ends the loader's life before the components are used.
            loader.commit();
        }
        s.session.sourceManager->addExtCatalogSource(&components);
        // Ownership moves from the returned pointer to the session's own pointer.
        s.session.configurator.reset(createSystemConfigurator(*s.session.repository, *s.session.fetcher, s.source,
                                                              components, *s.session.sourceManager)
                                         .release());
        s.session.configurator->configureSystem();
        const std::string check = cachedConfigurationCheck(*s.session.configurator.get());
        // The same text is shown once, even when other builds are loaded later. An empty result
        // does not clear the remembered text, so a problem that goes away and returns in the same
        // words is not repeated.
        if (!check.empty() && check != lastConfigurationWarning) {
            s.protocol.addWarningText(check);
            lastConfigurationWarning = check;
        }
        // Comes after the system is configured and before prepare(), which is given the repository
        // and the configurator.
        s.session.repository->getBriefInfo();
        components.prepare(*s.session.repository, s.session.configurator.get(), s.session.microUpdateManager.get());
        components.selectBaseComponent();
        // The extra parentheses keep this from being read as the declaration of a function. The
        // list of names passed is empty.
        ComponentManager::MarkComponentsForUpgrade upgrade((std::vector<std::string>()));
        components.accept(upgrade);
        upgrade.apply(&components);
        // Visits the tree after the upgrade marks were applied, so it works on the selection that
        // includes them.
        ComponentManager::MarkNeedForRequired required(&components);
        components.accept(required);
        ReportError::listSelection(s.session.buildManager.get(), s.session.componentManager.get());
    } catch (BuildLoader::ErrLoadRelease& e) {
        // The exception holds only a weak reference, so the release may be gone and the pointer
        // null. A source other than the default server need not carry the installed release: that
        // release is then taken out of the catalog and no error is kept. On the default server, or
        // for a release that is not current, the failure is kept and answered.
        const std::shared_ptr<Release> release = e.release.lock();
        if (release && release->isCurrent() && !isDefaultUpdateServer(s.source)) {
            Log::Line(Log::info) << "Info: Recover on error during working without current release in repository.\n"
                                 << "(Error was: " << e.text() << ")";
            catalog.removeRelease(e.release);
            return;
        }
        Log::Line(Log::notice) << "Error: " << e.text();
        deferError(s, e.text());
        answerError(s, e);
    } catch (SelfUpgrade::NeedSelfUpgrade&) {
        s.releaseRequests.clear();
        // The session's pages do not survive the restart as the required build, so the page name
        // is put into the environment.
        const std::string page = s.pages.current();
        ::setenv("ZU_WEB_UI_DEFAULT_PAGE_OVERRIDE", page.c_str(), 1);
        Log::Line(Log::debug) << "DEBUG: web_ui: caught NeedSelfUpgrade - set ZU_WEB_UI_DEFAULT_PAGE_OVERRIDE to "
                              << page;
        startSelfUpgradeTask(s, true);
    } catch (error& e) {
        Log::Line(Log::notice) << "Error: " << e.text();
        reportFailure(e);
        deferError(s, e.text());
        answerError(s, e);
    }
}

void stagePresets(WebSessionState& s)
{
    // The presets wait for both the loaded components and applyPresets, which stays unset while
    // the administrator still has to pick an installation type.
    if (hasDeferredError(s) || !s.session.componentManager || s.releaseRequests.empty() || !s.applyPresets) {
        return;
    }
    try {
        Log::Line(Log::debug) << "DEBUG: web_ui: select components by product install types preset";
        ComponentManager& components = *s.session.componentManager;
        s.show_prod_ids.clear();
        bool customised = false;
        for (const ReleaseRequest& request : s.releaseRequests) {
            if (!request.installationType.empty()) {
                // Done before the type is applied, so its components are chosen from the same
                // starting point whatever was selected for the product earlier.
                ComponentManager::setSelectionForAll(components.rootNodes.begin(), components.rootNodes.end(), 1,
                                                     request.productId, false);
                components.selectComponentsByInstallationType(request.installationType, request.productId);
            }
            // One customised product holds back the whole selection. With p1 as a plain type and
            // p2 as "Custom", show_prod_ids holds p1 only, selectionAccepted stays false and the
            // wizard waits on the components page. With no customised product, the selection is
            // accepted and stageExamination goes on in the same run.
            if (request.customize || request.installationType == "Custom") {
                customised = true;
            } else {
                s.show_prod_ids.insert(request.productId);
            }
        }
        s.pages.setCurrent("components");
        if (!customised) {
            switchAddonRepositories(components, *s.session.fetcher, *s.session.sourceManager,
                                    s.session.configurator.get());
            s.selectionAccepted = true;
        }
        ReportError::listSelection(s.session.buildManager.get(), s.session.componentManager.get());
        // Cleared on success only, and together, so that a preset is applied once and does not
        // overwrite later changes to the components.
        s.releaseRequests.clear();
        s.applyPresets = false;
    } catch (error& e) {
        deferError(s, e.text());
        answerError(s, e);
    }
}

void stageReleaseList(WebSessionState& s)
{
    // While an error is kept the flag stays set, so the list is still owed once the error is gone.
    if (hasDeferredError(s) || !s.sendReleaseList) {
        return;
    }
    try {
        Log::Line(Log::debug) << "DEBUG: web_ui: cmd_get_releases, send release list.";
        if (!s.session.buildManager) {
            throw internalError("main", __LINE__);
        }
        // The installation types come from the loaded builds, which is why this stage runs after
        // stageBuildLoading. Without a component manager the list goes out without them.
        s.protocol.sendReleases(*s.session.buildManager,
                                s.session.componentManager ? &s.session.componentManager->installationTypes : nullptr,
                                s.chosenTypes);
        for (const std::string& caution : s.session.buildManager->getCautions()) {
            s.protocol.addWarning(caution);
        }
        // Every installation fails over a package that dpkg left unfinished
        // until it is finished or its component removed: the administrator
        // learns it, and the way out, before choosing anything. The builds
        // of the installed releases are loaded by now.
        if (s.session.componentManager) {
            const std::string unfinished = unfinishedProductPackages(*s.session.componentManager, cpkgs_t());
            if (!unfinished.empty()) {
                s.protocol.addWarning(unfinished);
            }
        }
    } catch (SelfUpgrade::NeedSelfUpgrade&) {
        startSelfUpgradeTask(s, false);
        // The request under way gets the answer that answerFromSelfUpgrade gives to the following
        // ones while the download runs.
        s.protocol.sendPrepareSelfUpgrade();
    } catch (error& e) {
        deferError(s, e.text());
        answerError(s, e);
    }
    // Cleared after a failure too, so a later request that did not ask for the list does not get
    // it.
    s.sendReleaseList = false;
}

void stageComponentList(WebSessionState& s)
{
    // A kept error is not tested here, as the other stages do: it is thrown inside the block
    // below, so that the request that asked for the list is answered with it.
    if (!s.sendComponentList) {
        return;
    }
    try {
        rethrowUnlessComponentChoiceClears(s);
        if (!s.session.componentManager) {
            throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                << "releases not selected yet";
        }
        s.protocol.sendComponents(s.session.componentManager.get(), s.show_prod_ids, nullptr);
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
    // Nothing is applied here; the callers apply the changeset after a true result. If installing
    // A also pulls in B, the changeset has an implicit change, so the tree is sent and the result
    // is false. When the administrator then asks for both A and B, nothing implicit is left and
    // the result is true.
    const bool consistent = s.session.componentManager->resolveComponents(&changeset);
    if (consistent && !changeset.hasImplicitChanges()) {
        return true;
    }
    s.protocol.sendComponents(s.session.componentManager.get(), s.show_prod_ids, &changeset);
    s.protocol.sendComponentsDependenciesInfo(s.session.componentManager.get(), changeset);
    return false;
}

/// The packages a temporary installer resolves for the current selection.
std::vector<const Package*> resolvePlan(WebSessionState& s)
{
    std::unique_ptr<Installer> planner = makeInstaller(*s.session.repository, *s.session.componentManager,
                                                       s.session.configurator.get(), *s.session.sourceManager);
    refuseHeldProductPackages(*s.session.componentManager, cpkgs_t(), true);
    const cpkgs_t& packages = checked_pointer<Installer>(planner.get())->resolvePackages();
    // The set belongs to the planner, which ends with this function, so the pointers are copied
    // out. The packages themselves must live longer than the planner, since the callers go on
    // using them.
    return std::vector<const Package*>(packages.begin(), packages.end());
}

void stageComponentRequests(WebSessionState& s)
{
    if (!s.session.componentManager || s.componentRequests.empty()) {
        return;
    }
    // Some kept errors can be cured by another choice of components. For those the text is cleared
    // and the choice is tried; for others the requests stay untouched.
    if (hasDeferredError(s)) {
        if (!componentChoiceClearsError(s)) {
            return;
        }
        s.deferredError.text.clear();
    }
    try {
        Log::Line(Log::debug) << "DEBUG: web_ui: select specified components";
        ComponentManager& components = *s.session.componentManager;
        ComponentsChangeset changeset;
        for (const BackendProtocol::ProductComponentsRequest& request : s.componentRequests) {
            ComponentManager::setSelectionForAll(components.rootNodes.begin(), components.rootNodes.end(), 1,
                                                 request.productId, true);
            // The two visitors only record requests in the changeset; the tree takes them over in
            // applyChangeset, after they have been resolved.
            ComponentsChangeset::MarkComponentsByName install(&changeset, request.productId, request.install,
                                                              ComponentsChangeset::REQ_INSTALL, true);
            components.accept(install);
            ComponentsChangeset::MarkComponentsByName remove(&changeset, request.productId, request.remove,
                                                             ComponentsChangeset::REQ_REMOVE, true);
            components.accept(remove);
        }
        // From here the changeset holds the requests. They are dropped even if it is not accepted
        // below, so the administrator has to send a new choice to go on.
        s.componentRequests.clear();

        if (!resolvedAsAsked(s, changeset)) {
            return;
        }
        components.applyChangeset(&changeset);
        switchAddonRepositories(components, *s.session.fetcher, *s.session.sourceManager, s.session.configurator.get());
        // Resolved after the changes are applied, because the packages planned for the new
        // selection decide which further components have to go.
        std::vector<const Package*> plan = resolvePlan(s);
        const std::vector<ZuComponent*> alsoRemoved =
            components.needAlsoRemove(plan, s.session.repository.get(), nullptr);
        if (!alsoRemoved.empty()) {
            for (ZuComponent* component : alsoRemoved) {
                changeset.requests[component] = ComponentsChangeset::REQ_REMOVE;
            }
            if (!resolvedAsAsked(s, changeset)) {
                return;
            }
            components.applyChangeset(&changeset);
            // The removals may have shifted the selection, so the changes are read back from the
            // tree into a fresh changeset and resolved once more. Only a result without further
            // consequences goes on.
            ComponentsChangeset current;
            components.getCurrentChanges(&current);
            if (!resolvedAsAsked(s, current)) {
                return;
            }
            components.applyChangeset(&current);
        }

        // commandComponentSelection sets this when a request carries an answer, yes or no, and the
        // question is then not asked again. Until it is answered the stage returns without
        // accepting the selection.
        if (!s.oldPatchAnswered) {
            // The plan above still holds unless the removals changed the selection.
            if (!alsoRemoved.empty()) {
                Log::Line(Log::debug)
                    << "DEBUG: web_ui: pre-resolve packages to check for conflicts and whether patch is needed";
                plan = resolvePlan(s);
            }
            if (!plan.empty()) {
                // Forcing is switched off first, so that needsPatch() is not influenced by it. The
                // question is asked only when no patch is needed and the present one is reported
                // as unsafe; an empty plan skips it.
                s.session.microUpdateManager->setForceReinstall(false);
                if (!s.session.microUpdateManager->needsPatch(std::string()) &&
                    s.session.microUpdateManager->isPatchUnsafe()) {
                    s.protocol.sendConfirmReinstallOldPatch(true);
                    return;
                }
            }
        }
        s.selectionAccepted = true;
    } catch (error& e) {
        Log::Line(Log::notice) << "Error: " << e.text();
        deferError(s, e.text());
        answerError(s, e);
    }
}

void stageExamination(WebSessionState& s)
{
    if (hasDeferredError(s) || !s.session.componentManager || !s.selectionAccepted) {
        return;
    }
    // Used up before the work, so an examination that fails is not run again by every later
    // request, only after another accepted selection.
    s.selectionAccepted = false;
    try {
        if (!s.session.componentManager->isAnySelected()) {
            // Nothing chosen is no "latest version" while dpkg holds a
            // product package unfinished, held or deselected.
            refuseUnfinishedProductPackages(*s.session.componentManager, cpkgs_t());
            error e(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone);
            e << Messages::getMessage("components_allready_installed");
            // Having nothing to do is an ordinary outcome for the user, so the error is marked as
            // not to be reported.
            e.setFlag(error::noReport);
            throw e;
        }
        // Kept in the session because get_pre_examine and set_pre_examine read its results in
        // later requests.
        s.session.examine.reset(new ComponentsExamine(*s.session.componentManager, *s.session.fetcher));
        s.pages.setCurrent("examine");
        // With the option set, doPreExamine() is not called at all. A pass leads on to
        // stageParameters in the same run; otherwise the wizard stays on the examine page until
        // set_pre_examine lets it through.
        if (s.options.skipComponentsCheck || s.session.examine->doPreExamine()) {
            s.preExaminePassed = true;
        } else {
            const std::string text = Messages::getMessage("examine_unpassed");
            sendErrorReport(
                text + "\n" + formatExamineResults(ExamineResultFormatter(), s.session.examine->getPreResults()) + "\n",
                text + "\n");
        }
    } catch (error& e) {
        Log::Line(Log::notice) << "Error: " << e.text();
        deferError(s, e.text());
        answerError(s, e);
    }
}

void stageParameters(WebSessionState& s)
{
    if (hasDeferredError(s) || !s.session.componentManager || !s.preExaminePassed) {
        return;
    }
    s.preExaminePassed = false;
    try {
        Log::Line(Log::debug) << "DEBUG: web_ui: pre examine passed, go to params page.";
        s.session.paramManager->prepare();
        // Values given as options are loaded before the count below, so that they are taken into
        // account when deciding whether to ask. A count of 0 leads straight to the installation;
        // with 1 or more the params page is shown and the stage waits for set_component_params.
        s.session.paramManager->loadFromOptions();
        if (s.session.paramManager->countComponentsWithParams() < 1) {
            Log::Line(Log::debug) << "DEBUG: web_ui: all comp params have answer, jump to installation.";
            s.readyToInstall = true;
        } else {
            s.pages.setCurrent("params");
        }
    } catch (error& e) {
        Log::Line(Log::notice) << "Error: " << e.text();
        deferError(s, e.text());
        answerError(s, e);
    }
}

void stageParameterValues(WebSessionState& s)
{
    if (hasDeferredError(s) || !s.session.componentManager || s.paramValues.empty()) {
        return;
    }
    try {
        Log::Line(Log::debug) << "DEBUG: web_ui: apply 'component_params' values from user.";
        // Taken out of the state before they are applied, so rejected values are not tried again
        // on the next request. The clear() is needed because a moved-from container need not be
        // empty.
        const BackendProtocol::ParamValues values = std::move(s.paramValues);
        s.paramValues.clear();
        ParamManager::ParamLoader loader(values);
        s.session.paramManager->accept(loader, nullptr, true);
        if (loader.getErrors().empty()) {
            s.readyToInstall = true;
        } else {
            Log::Line(Log::debug) << "DEBUG: web_ui: error while processing component_params, stay on params page.";
            // The form is sent back and readyToInstall stays unset, so the installation waits for
            // another set of values.
            s.protocol.sendComponentParams(s.session.paramManager.get());
        }
    } catch (error& e) {
        Log::Line(Log::notice) << "Error: " << e.text();
        deferError(s, e.text());
        answerError(s, e);
    }
}

void stageStart(WebSessionState& s)
{
    // An existing thread, even a finished one, blocks a second start until commandGetReleasesList
    // has cleaned up after it.
    if (s.installationThread || !s.readyToInstall) {
        return;
    }
    s.readyToInstall = false;
    try {
        Log::Line(Log::debug) << "DEBUG: web_ui: start background installation job here.";
        ReportError::listSelection(s.session.buildManager.get(), s.session.componentManager.get());
        s.progress.stage(2, 3);
        // Set before the thread is created, since the installation works with this micro update
        // manager.
        if (s.oldPatchConfirmed) {
            s.session.microUpdateManager->setForceReinstall(true);
        }
        switchAddonRepositories(*s.session.componentManager, *s.session.fetcher, *s.session.sourceManager,
                                s.session.configurator.get());
        // One installer at a time: each keeps the progress registry of its installation.
        s.session.installer.reset();
        s.session.installer = makeInstaller(*s.session.repository, *s.session.componentManager,
                                            s.session.configurator.get(), *s.session.sourceManager);
        // The thread works through plain pointers to the session's objects, so none of them may be
        // replaced or freed while it runs. That is why the commands that change the selection
        // refuse during an installation, and why the clean-up resets the thread before it drops
        // the catalog.
        s.installationThread.reset(new InstallationThread(
            &*checked_pointer<Installer>(s.session.installer.get()), s.session.componentManager.get(),
            s.session.microUpdateManager.get(), s.session.buildManager.get(), s.session.repository.get()));
    } catch (error& e) {
        Log::Line(Log::notice) << "Error: " << e.text();
        deferError(s, e.text());
        // Leaving here matters: the thread may not have been created, and the code below uses it
        // without a test.
        return;
    }
    // A thread that cannot start is no failure of the wizard: it ends the mode.
    s.installationThread->start();
    Log::Line(Log::notice) << "Installation started in background";
    s.pages.setCurrent("installation");
}

}  // namespace

// Each stage tests its own flags and sets those of the next, so one request can pass through
// several. An accepted component choice sets selectionAccepted, a passed examination sets
// preExaminePassed, and with no parameters to ask for readyToInstall starts the installation, all
// in one run. The order of the calls below must follow that chain.
void runStages(WebSessionState& s)
{
    // A stage that notices the interrupt keeps it as the page's error: the
    // signal is looked at before the work and before an installation starts.
    endOnStopSignal(s);
    for (;;) {
        stageCatalog(s);
        if (stageReleaseRequests(s)) {
            // The second pass finds the catalog loaded and the requests empty, so the loop ends
            // there.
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
    endOnStopSignal(s);
    stageStart(s);
}

}  // namespace webMode

}  // namespace driver
