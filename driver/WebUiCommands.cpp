// The back end's commands: the checks a command needs, one handler per command, and the
// dispatch of a request read from the socket.

#include "driver/WebUiInternal.h"

#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/Termination.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "driver/Run.h"
#include "messages/Messages.h"
#include "packages/DownloadUrl.h"
#include "packages/Downloader.h"
#include "packages/SourceUrl.h"
#include "report/ReportError.h"
#include "webui/BackendErrors.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace driver {

namespace webMode {

namespace {

// --- The commands ---------------------------------------------------------------

/// The answer names the current page instead of doing what was asked.
struct BadPage {};

void refuseWhileInstalling(const WebSessionState& s)
{
    if (s.installationThread) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << installationOpenRefusal;
    }
}

void requireSelection(const WebSessionState& s)
{
    if (!s.session.componentManager) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "releases not selected yet";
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
    Log::Line(Log::debug) << "DEBUG: web_ui: clean-up bg_installation_job and all objects.";
    s.pages.reset();
    s.show_prod_ids.clear();
    s.chosenTypes.clear();
    resetInstallationThread(s.installationThread, nullptr);
    // A cancel's interrupt was meant for the installation only.
    resetTermination();
    dropCatalog(s, true);
}

void commandGetReleasesList(WebSessionState& s)
{
    Log::Line(Log::debug) << "DEBUG: web_ui: get_releases_list command arrives.";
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
    if (!presets) {
        // Other releases may offer other types: the page starts afresh.
        s.chosenTypes.clear();
    }
    for (const BackendProtocol::ProductSelection& selection : s.protocol.parseProductSelection(root)) {
        if (presets && !selection.installationType.empty()) {
            s.chosenTypes[selection.productId] = selection.installationType;
        }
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
    BuildManager& catalog = *checked_pointer<BuildManager>(s.session.buildManager.get());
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
    Log::Line(Log::debug) << "DEBUG: web_ui: component_select = wur.parseComponentSelection(root)  - before";
    s.componentRequests = s.protocol.parseComponentSelection(root);
    Log::Line(Log::debug) << "DEBUG: web_ui: component_select = wur.parseComponentSelection(root)  - after";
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
    Log::Line(Log::debug) << "DEBUG: web_ui: begin of 'get_progress' command processing.";
    // Read before the capture: output written after a finished installation
    // is then still part of this answer.
    const bool finished = job.finished;
    const std::string output = delta ? job.consoleCapture.getNew() : job.consoleCapture.getAll();
    const std::string text = progressConsoleText(output, delta);
    const bool completed = finished && text.size() <= 2;
    s.protocol.sendProgress(text, completed, job.succeeded, s.session.buildManager.get());
    Log::Line(Log::debug) << "DEBUG: web_ui: bg_installation_job: finished = " << (finished ? "true" : "false");
    if (finished) {
        resetTermination();
        job.final_status_asked = true;
        Log::Line(Log::debug) << "DEBUG: web_ui: bg_installation_job->final_status_asked = true in get_progress.";
    }
    Log::Line(Log::debug) << "DEBUG: web_ui: end of 'get_progress' command processing.";
}

void commandGetProductIcon(WebSessionState& s, TiXmlElement* root)
{
    if (!s.session.buildManager) {
        throw internalError("main", __LINE__);
    }
    const BackendProtocol::ProductIconRequest request = BackendProtocol::parseProductIcon(root);
    // A product the catalog does not know has no icon either.
    std::string address;
    if (const std::shared_ptr<Product> product = s.session.buildManager->findProduct(request.productId)) {
        address = request.enabled ? product->getActiveIcon() : product->getDisabledIcon();
    }
    if (address.empty()) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNone)
            << "A URL for a product icon is not defined.";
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
        // A signal ends the whole mode, which waits for the installation itself.
        if (s.installationThread->finished || stopSignal() != 0) {
            return;
        }
    }
    throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone)
        << Messages::getMessage("not_canceled_yet");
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
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone)
            << "Unable to exit now. Background job is active";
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
        Log::Line(Log::debug) << "DEBUG: web_ui: set locale command. Try to set new locale: " << locale;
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
        protocol.sendComponents(s.session.componentManager.get(), s.show_prod_ids, nullptr);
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
        protocol.sendExamine(checked_pointer<ComponentsExamine>(s.session.examine.get())->getPreResults());
    } else if (name == "set_pre_examine") {
        rethrowDeferredError(s.deferredError);
        requireSelection(s);
        requirePage(s, "examine");
        s.preExaminePassed =
            protocol.parseExamine(root, checked_pointer<ComponentsExamine>(s.session.examine.get())->getPreResults());
    } else if (name == "get_components_settings") {
        rethrowDeferredError(s.deferredError);
        requireSelection(s);
        if (!s.installationThread) {
            s.pages.reset();
            s.pages.setCurrent("components");
            s.pages.setCurrent("params");
        }
        protocol.sendComponentParams(s.session.paramManager.get());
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
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "not implemented yet";
    } else {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "Unknown command '" << name << "'";
    }
}

/// Restarts the program as the build the catalog requires, where the
/// administrator was. Does not return.
[[noreturn]] void restartAsRequiredBuild(WebSessionState& s)
{
    s.protocol.sendStartSelfUpgrade();
    s.transport.sendAnswer(s.protocol.document());
    ::sleep(2);
    Log::Line(Log::debug) << "DEBUG: web_ui: attempting to shut down WebInterface";
    if (s.webInterface) {
        s.webInterface->stopWebServerProcess();
        s.webInterface.reset();
    }
    // The catalog goes with the process, which the new build replaces.
    checked_autoclean_pointer<BuildManager> catalog(s.session.buildManager.release());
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
        Log::Line(Log::debug)
            << "DEBUG: web_ui: set locale command (during bg_prepareselfupgrade_job). Try to set new locale: "
            << locale;
        Messages::setLocale(locale);
        return;
    }
    if (name == "exit") {
        commandExit(s);
        return;
    }
    if (name == "clear" && s.selfUpgradeTask->getState() == SelfUpgrade::SelfUpgradeTask::failed) {
        Log::Line(Log::debug) << "DEBUG: web_ui: the download of the required build is tried again";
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

}  // namespace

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

namespace {

/// Whether a thread of the mode works: the installation or a download of
/// the build the catalog requires.
bool backgroundWorkRuns(const WebSessionState& s)
{
    auto downloading = [](const std::shared_ptr<SelfUpgrade::SelfUpgradeTask>& task) {
        return task && task->getState() == SelfUpgrade::SelfUpgradeTask::running;
    };
    return (s.installationThread && !s.installationThread->finished) || downloading(s.selfUpgradeTask) ||
           std::any_of(s.replacedTasks.begin(), s.replacedTasks.end(), downloading);
}

/// Whether the wait for a request may go on: not when the web server has
/// ended and can be started again. The web server is a fork of this
/// process, which is safe only while no other thread runs: while one does,
/// the restart waits for it.
bool webServerAwaited(WebSessionState& s)
{
    // While an installation lets its package step end after a stop signal,
    // the browser is answered on: it shows the wait, then how it ended.
    if (stopSignal() != 0) {
        return s.installationThread && !s.installationThread->finished;
    }
    return !s.webInterface || s.webInterface->serving() || backgroundWorkRuns(s);
}

}  // namespace

/// Waits for the next request. The inactivity limit ends the mode only when
/// no installation is running. A web server that ended is started again:
/// without it no request would come, and the mode would hold the
/// installer's lock until the inactivity limit.
void waitForRequest(WebSessionState& s)
{
    for (;;) {
        try {
            if (s.transport.waitCommand(WebUiTransport::waitTimeoutSeconds, [&s] { return webServerAwaited(s); })) {
                return;
            }
            endOnStopSignal(s);
            if (stopSignal() == 0) {
                s.webInterface->restart();
            }
        } catch (WebUiTransport::timeout&) {
            if (s.installationThread && !s.installationThread->finished) {
                continue;
            }
            throw;
        }
    }
}

}  // namespace webMode

}  // namespace driver
