#ifndef TESTS_SUPPORT_WEBRUN_H
#define TESTS_SUPPORT_WEBRUN_H

#include "support/TestSupport.h"

#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

/// The installer in web mode, asked over its socket: by the frame client of
/// the transport tests (tests/webui/frame_client.py) for misbehaving
/// clients, and directly for the wizard's road, whose requests must follow
/// each other faster than a script starts under load.
namespace webrun {

/// The client script and the back end's socket.
extern const std::string frameClient;
extern const char* const socketPath;

/// One answer of the back end, taken apart.
struct Answer {
    /// False when the back end closed the connection without an answer.
    bool received = false;
    std::string text;
    TiXmlDocument document;

    TiXmlElement* root() { return document.RootElement(); }
    /// An attribute of the root; "" when absent.
    std::string attribute(const char* name);
    std::string status() { return attribute("status"); }
    std::string errorMessage() { return attribute("error_message"); }
    std::string errorClass() { return attribute("error_class"); }
    /// The id of the answer's page element; "" without one.
    std::string page();
    /// The root's first child of that name, or null.
    TiXmlElement* child(const char* name);
};

/// A request document with the command, its attributes (" name=\"value\""...)
/// and body elements.
std::string command(const std::string& name, const std::string& body = std::string(),
                    const std::string& attributes = std::string());

/// The ids of the processes whose parent is pid.
std::vector<int> childrenOf(int pid);

/// The processes below pid, at any depth.
std::vector<int> descendantsOf(int pid);
/// Whether the command line of the process holds word.
bool commandLineHas(int pid, const std::string& word);

/// The selection of the sample's release 12.6.0, open for more attributes:
/// quarn1260 + "/></products>".
extern const std::string quarn1260;

class WebRun;
/// Drives the wizard over the socket from the release list to the start of
/// the installation of 12.6.0 with its recommended components, the panel's
/// administrator password set to adminPassword.
void startRecommendedInstallation(WebRun& web, const std::string& adminPassword = "s3cret-pass");

/// The status of the first product's progress in a progress answer.
std::string progressStatus(Answer& answer);
/// Polls the installation's progress until it has ended (at most seconds,
/// stretched by the time scale); its last status, or the answer's text when
/// there was none.
std::string waitForInstallation(WebRun& web, double seconds);

/// The installer copies the service mode starts detached in this sandbox
/// (the back end and its web server process): ended when the object goes,
/// even after a failed assertion, by exit over the socket and then by
/// SIGKILL for whatever is left. The copies are told by their network
/// namespace: this sandbox's, not a box's nested in it.
class DetachedCopies {
public:
    DetachedCopies() = default;
    ~DetachedCopies() { end(); }
    DetachedCopies(const DetachedCopies&) = delete;
    DetachedCopies& operator=(const DetachedCopies&) = delete;

    /// The running copies' process ids.
    static std::vector<int> running();
    /// Asks the copy to exit and waits until none is left; gives false when
    /// some had to be killed.
    bool end();
};

/// The installer binary started with args (and env entries "NAME=value"),
/// stopped when the object goes; a back end that must be killed takes its
/// web server process with it.
class WebRun {
public:
    explicit WebRun(std::vector<std::string> args, const std::vector<std::string>& env = {},
                    const std::string& binary = MORVANE_BINARY);
    ~WebRun();
    WebRun(const WebRun&) = delete;
    WebRun& operator=(const WebRun&) = delete;

    /// Sends one request and reads its answer, waiting for the socket while
    /// the mode starts (at most seconds, stretched by the time scale).
    Answer ask(const std::string& request, double seconds = 120);
    /// The current page the back end answers.
    std::string currentPage();
    testsupport::Background& background() { return *process; }

private:
    std::unique_ptr<testsupport::Background> process;
};

}  // namespace webrun

#endif
