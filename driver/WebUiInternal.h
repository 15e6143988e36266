#ifndef DRIVER_WEBUIINTERNAL_H
#define DRIVER_WEBUIINTERNAL_H

// What the web mode's sources share, and nothing else includes: the state
// it keeps from turn to turn, the steps on that state, the stages and the
// answer to one request.

#include "catalog/BuildManager.h"
#include "common/Progress.h"
#include "common/error.h"
#include "components/BuildLoader.h"
#include "components/ComponentManager.h"
#include "components/ComponentsExamine.h"
#include "driver/AutoConfigurator.h"
#include "driver/InstallSession.h"
#include "driver/InstallSteps.h"
#include "driver/InstallationThread.h"
#include "driver/Options.h"
#include "driver/SelfUpgrade.h"
#include "driver/WebInterface.h"
#include "driver/WebUi.h"
#include "install/Installer.h"
#include "packages/FileFetcher.h"
#include "packages/Repository.h"
#include "packages/SourceManager.h"
#include "params/ParamManager.h"
#include "patches/MicroUpdateManager.h"
#include "webui/BackendProtocol.h"
#include "webui/WebUiPages.h"
#include "webui/WebUiTransport.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace driver {

namespace webMode {

/// One release the administrator asked for.
struct ReleaseRequest {
    std::string productId;
    std::string releaseId;
    std::string installationType;
    bool customize = false;
};

/// Everything the web mode keeps from turn to turn. The members are declared
/// so that they go in the reverse order of the mode's teardown: the requests
/// and pages first, then the web server process and the socket, the
/// background tasks (waiting for their threads), and last the objects the
/// installation worked on, the catalog and the repository.
struct WebSessionState {
    explicit WebSessionState(const Options& options)
        : options(options), session(!options.skipCleanup), transport(WebUiTransport::backEnd)
    {
        session.configurator.reset(nullptr);
        protocol.reset();
    }

    const Options& options;
    Progress progress;

    InstallSession session;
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
    /// The installation type last chosen for each product, by product id:
    /// the installation-type page offers it again when it is shown again.
    std::map<std::string, std::string> chosenTypes;
    std::vector<BackendProtocol::ProductComponentsRequest> componentRequests;
    BackendProtocol::ParamValues paramValues;
    std::set<std::string> show_prod_ids;

    bool cliSelectorsApplied = false;
    bool productSelectionPending = false;
    bool applyPresets = false;
    bool sendReleaseList = false;
    bool sendComponentList = false;
    bool exitRequested = false;
    /// A stop signal came while an installation ran: said once in the log.
    bool stopNoted = false;
    bool selectionAccepted = false;
    bool preExaminePassed = false;
    bool readyToInstall = false;
    bool oldPatchConfirmed = false;
    bool oldPatchAnswered = false;
};

bool isDefaultUpdateServer(const std::string& source);

// The kept error and the loaded state.
bool hasDeferredError(const WebSessionState& s);
bool componentChoiceClearsError(const WebSessionState& s);
void rethrowUnlessComponentChoiceClears(const WebSessionState& s);
void deferError(WebSessionState& s, const std::string& text);
void answerError(WebSessionState& s, const error& e);
void freeLoadedObjects(WebSessionState& s);
void dropLoadedState(WebSessionState& s);
void dropCatalog(WebSessionState& s, bool withRepository);
void startSelfUpgradeTask(WebSessionState& s, bool replace);

/// Takes the wizard's state as far as the requests so far allow, adding
/// to the answer under way what the stages have to say.
void runStages(WebSessionState& s);
/// Answers one request.
void dispatch(WebSessionState& s, const std::string& text);
void waitForRequest(WebSessionState& s);
/// After SIGINT, SIGHUP or SIGTERM: waits for the background work, which
/// stops on the interrupt, then ends the mode with the cancellation error,
/// as the command line ends on a signal. Returns while no signal came.
void endOnStopSignal(WebSessionState& s);

}  // namespace webMode

}  // namespace driver

#endif
