// The web wizard's back end: its entry point with the loop of one request per turn, and the
// steps that drop the loaded state and keep a failure for the requests that need it.

#include "driver/WebUi.h"

#include "common/Log.h"
#include "common/SystemPaths.h"
#include "common/Termination.h"
#include "common/error.h"
#include "driver/WebUiInternal.h"
#include "packages/SourceUrl.h"
#include "report/ReportError.h"
#include "webui/SecretRedaction.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace driver {

namespace webMode {

bool isDefaultUpdateServer(const std::string& source)
{
    return source.compare(0, std::strlen(paths::defaultUpdateServer), paths::defaultUpdateServer) == 0;
}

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
    s.session.installer.reset();
    s.session.configurator.reset(nullptr);
    s.session.microUpdateManager.reset();
    s.session.examine.reset();
    s.session.paramManager.reset();
    s.session.loadedBuilds.clear();
    s.session.sourceManager.reset();
    s.session.componentManager.reset();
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
    s.session.buildManager.reset();
    s.session.fetcher.reset();
    if (withRepository) {
        dropSystemPackagesSource();
        s.session.repository.reset();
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

void endOnStopSignal(WebSessionState& s)
{
    const int signal = stopSignal();
    if (signal == 0) {
        return;
    }
    // The threads take the interrupt themselves: their running command gets
    // SIGTERM or is left to reach its safe point, the download is aborted,
    // the next check raises. Raising it here first would leave their
    // commands running to their end. Until the installation has ended, the
    // mode serves on, so that the browser shows what it waits for.
    if (s.installationThread && !s.installationThread->finished) {
        if (!s.stopNoted) {
            s.stopNoted = true;
            Log::Line(Log::warning) << "web_ui: signal " << signal
                                    << " asks the installer to end; the web wizard ends once the installation has";
        }
        return;
    }
    Log::Line(Log::warning) << "web_ui: signal " << signal << " asks the installer to end; the web wizard ends";
    if (s.installationThread && s.installationThread->thread && s.installationThread->thread->joinable()) {
        s.installationThread->thread->join();
    }
    if (s.selfUpgradeTask) {
        s.selfUpgradeTask->wait();
    }
    for (const std::shared_ptr<SelfUpgrade::SelfUpgradeTask>& task : s.replacedTasks) {
        task->wait();
    }
    // Logs the end, unless a check raised it already.
    checkTermination();
    throw userCancelError();
}

}  // namespace webMode

using webMode::WebSessionState;
using webMode::dispatch;
using webMode::endOnStopSignal;
using webMode::runStages;
using webMode::waitForRequest;

namespace {

/// The mark the web mode's end leaves in the progress record: the failure
/// of its last installation, else finished. No installation runs by then.
void markEnd(WebSessionState& s)
{
    const InstallationThread* installation = s.installationThread.get();
    if (installation != nullptr && installation->finished && !installation->succeeded) {
        s.progress.fail(installation->failure);
    } else {
        s.progress.finish();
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
    throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded) << text;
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
        // The answer goes out first: after a stop signal, it may be the one
        // that shows the browser how the installation ended.
        if (!firstTurn) {
            s.transport.sendAnswer(s.protocol.document());
        }
        endOnStopSignal(s);
        firstTurn = false;
        s.protocol.reset();
        try {
            waitForRequest(s);
        } catch (WebUiTransport::timeout&) {
            markEnd(s);
            throw;
        }
        const std::string request = s.transport.getCommand();
        Log::Line(Log::debug) << "DEBUG: web_ui: command arrives:\n" << redactForLog(request);
        Log::Line(Log::debug) << "  =======";
        dispatch(s, request);
        if (s.exitRequested) {
            ::sleep(1);
            markEnd(s);
            return;
        }
    }
}

}  // namespace driver
