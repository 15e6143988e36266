/*
 * Drives the installer's web mode from a test: starts it in the background, sends it XML requests
 * over a Unix socket and reads the parsed answers. WebRun::ask() carries each step of the
 * installation helpers, retrying exchange() until a connection is made. The socket path is fixed,
 * so a request reaches whichever back end listens there. Copies that run detached from the test
 * are found through /proc, asked to exit over the same socket and killed if they stay.
 */
#include "support/WebRun.h"

#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace webrun {

const std::string frameClient = std::string(MORVANE_TEST_DIR) + "/webui/frame_client.py";
const char* const socketPath = "/tmp/morvane_webui_socket";

// Empty for a missing root, a missing attribute and an empty one alike; a null pointer must not
// reach the std::string.
std::string Answer::attribute(const char* name)
{
    const char* value = root() != nullptr ? root()->Attribute(name) : nullptr;
    return value != nullptr ? value : "";
}

std::string Answer::page()
{
    TiXmlElement* element = child("page");
    const char* id = element != nullptr ? element->Attribute("id") : nullptr;
    return id != nullptr ? id : "";
}

// The element belongs to the parsed document, so the pointer must not be used after that is gone.
TiXmlElement* Answer::child(const char* name)
{
    return root() != nullptr ? root()->FirstChildElement(name) : nullptr;
}

// Nothing is escaped: body and attributes must be well-formed XML, and attributes brings its own
// leading blank. The body stands beside the command element, not inside it.
std::string command(const std::string& name, const std::string& body, const std::string& attributes)
{
    return "<request><command value=\"" + name + "\"" + attributes + "/>" + body + "</request>";
}

std::vector<int> childrenOf(int pid)
{
    std::vector<int> children;
    for (int candidate : testsupport::processIds()) {
        const std::string stat = testsupport::readProcessFile(candidate, "stat");
        // The program's name stands in parentheses and may hold blanks and parentheses itself, so
        // the fields are counted from the last one: "42 (a) b) S 7" leaves "S 7", state and
        // parent.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 > stat.size()) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        int parent = 0;
        fields >> state >> parent;
        if (parent == pid) {
            children.push_back(candidate);
        }
    }
    return children;
}

WebRun::WebRun(std::vector<std::string> args, const std::vector<std::string>& env, const std::string& binary)
{
    args.insert(args.begin(), binary);
    process.reset(new testsupport::Background(args, env));
}

WebRun::~WebRun()
{
    // The children go first: once their parent has ended they get another one, and childrenOf()
    // would no longer find them.
    if (process->wait(0) < 0) {
        for (int child : childrenOf(process->pid())) {
            ::kill(child, SIGKILL);
        }
    }
    process->stop();
}

namespace {

/// One request over the socket: -1 when no connection could be made, 0
/// when the back end closed it without an answer, 1 with the answer in reply.
int exchange(const std::string& request, double seconds, std::string& reply)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{};
    // The fraction is dropped, and zero would mean no timeout at all, so seconds must be at least
    // 1. It bounds each recv, not the whole answer.
    limit.tv_sec = static_cast<long>(seconds);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The length in bytes goes ahead on a line of its own: "abc" is sent as "3\nabc".
    const std::string frame = std::to_string(request.size()) + "\n" + request;
    for (std::size_t sent = 0; sent < frame.size();) {
        // May take only part of the frame, hence the loop; MSG_NOSIGNAL makes a closed connection
        // an error here instead of a SIGPIPE that ends the test process.
        const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return 0;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
        // The answer is framed like the request and may come in pieces: "5\nhello" is complete
        // when 8 - 1 - 1 equals the 5 ahead of the newline.
        const std::size_t newline = received.find('\n');
        if (newline != std::string::npos &&
            received.size() - newline - 1 == std::strtoul(received.substr(0, newline).c_str(), nullptr, 10)) {
            break;
        }
    }
    ::close(fd);
    const std::size_t newline = received.find('\n');
    if (newline == std::string::npos) {
        return 0;
    }
    reply = received.substr(newline + 1);
    return 1;
}

}  // namespace

namespace {

std::string linkTarget(const std::string& path)
{
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

// A copy counts only in the test's own network namespace; one that runs in another namespace is
// left out.
std::vector<int> DetachedCopies::running()
{
    const std::string ownNetwork = linkTarget("/proc/self/ns/net");
    std::vector<int> copies;
    for (int pid : testsupport::processIds()) {
        const std::string proc = "/proc/" + std::to_string(pid);
        // A process that has ended has no program any more.
        if (pid != ::getpid() && linkTarget(proc + "/exe") == MORVANE_BINARY &&
            linkTarget(proc + "/ns/net") == ownNetwork) {
            copies.push_back(pid);
        }
    }
    return copies;
}

// True when no copy ran or all of them went without being killed.
bool DetachedCopies::end()
{
    const std::vector<int> copies = running();
    if (copies.empty()) {
        return true;
    }
    // A copy still starting has no socket yet.
    testsupport::waitForFile(socketPath, 30);
    std::string reply;
    exchange(command("exit"), testsupport::scaled(10), reply);
    for (int pid : copies) {
        testsupport::waitForEnd(pid, 30, "the detached installer copy " + std::to_string(pid) + " to exit");
    }
    // Looked up anew, so that only processes that still run the installer are killed, not a pid
    // from the first list that has ended since.
    const std::vector<int> left = running();
    for (int pid : left) {
        ::kill(pid, SIGKILL);
    }
    for (int pid : left) {
        testsupport::waitForEnd(pid, 10, "the killed installer copy " + std::to_string(pid) + " to end");
    }
    return left.empty();
}

Answer WebRun::ask(const std::string& request, double seconds)
{
    const std::string what = "the web mode's answer to " + request.substr(0, 120);
    const testsupport::Limit limit(seconds, what);
    const testsupport::Waiting waiting(what);
    std::string reply;
    int got = -1;
    for (;;) {
        // The extra second keeps the timeout from being cut to zero: with 0.4 s left, 1.4 becomes
        // 1. Only a failed connection is tried again; a request that got through is not sent
        // twice.
        got = exchange(request, std::chrono::duration<double>(limit.left()).count() + 1, reply);
        // No connection yet while the mode starts: its socket comes first.
        if (got >= 0 || limit.over() || process->wait(0) >= 0) {
            break;
        }
        // Without the file this call has already waited; with it, the socket refused the
        // connection, and the pause below keeps the loop from spinning.
        if (!testsupport::waitForFile(socketPath, 0.1)) {
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (got < 0 && limit.over()) {
        testsupport::reportOverrun(limit);
    }
    Answer answer;
    // Tells an answer with an empty body from none at all, since text is empty in both cases.
    answer.received = got == 1;
    answer.text = reply;
    answer.document.Parse(answer.text.c_str());
    return answer;
}

std::string WebRun::currentPage()
{
    return ask(command("get_current_page")).page();
}

// Goes down level by level with a list of processes still to look into; pid itself is not in the
// result.
std::vector<int> descendantsOf(int pid)
{
    std::vector<int> found;
    std::vector<int> pending{pid};
    while (!pending.empty()) {
        const int parent = pending.back();
        pending.pop_back();
        for (int child : childrenOf(parent)) {
            found.push_back(child);
            pending.push_back(child);
        }
    }
    return found;
}

bool commandLineHas(int pid, const std::string& word)
{
    return testsupport::readProcessFile(pid, "cmdline").find(word) != std::string::npos;
}

// Left open on purpose: callers add further attributes and then close both elements with
// "/></products>".
const std::string quarn1260 = "<products><product id=\"quarn\" release_id=\"quarn_12_6_0\"";

// Returns once the installation page is reached, without waiting for the end;
// waitForInstallation() does that. A failed ASSERT leaves only this function, so the caller has to
// check for a fatal failure before going on.
void startRecommendedInstallation(WebRun& web, const std::string& adminPassword)
{
    ASSERT_EQ(web.ask(command("get_releases_list")).status(), "ok");
    ASSERT_EQ(web.ask(command("product_selection", quarn1260 + "/></products>")).status(), "ok");
    Answer type = web.ask(command("installation_type_selection",
                                  quarn1260 + " installation_type=\"Recommended\"/></products>"));
    ASSERT_EQ(type.status(), "ok") << type.text;
    // Without customising, the same turn went on past the components.
    ASSERT_EQ(web.currentPage(), "params") << testsupport::readFile("/var/log/quarn/install/morvane3.log");
    // The password goes into the attribute as it is, so it must not hold a quote, "<" or "&".
    Answer params = web.ask(command("set_component_params",
                                    "<products><product id=\"quarn\"><settings>"
                                    "<setting id=\"admin_password\" value=\"" +
                                        adminPassword + "\"/></settings></product></products>"));
    ASSERT_EQ(params.status(), "ok") << params.text;
    ASSERT_EQ(web.currentPage(), "installation");
}

// Looks at the first product only; empty when any element on the way is missing.
std::string progressStatus(Answer& answer)
{
    TiXmlElement* products = answer.child("products");
    TiXmlElement* product = products != nullptr ? products->FirstChildElement("product") : nullptr;
    TiXmlElement* progress = product != nullptr ? product->FirstChildElement("progress") : nullptr;
    const char* status = progress != nullptr ? progress->Attribute("status") : nullptr;
    return status != nullptr ? status : "";
}

// Gives "completed" or "failed", or else, when an answer is not ok or the limit is over, the last
// status seen. Without a status the whole answer is returned, so that a failing comparison shows
// what came back.
std::string waitForInstallation(WebRun& web, double seconds)
{
    const testsupport::Limit limit(seconds, "the installation's end in its progress");
    const testsupport::Waiting waiting("the installation's end in its progress");
    for (;;) {
        // The progress is only known when asked for.
        Answer answer = web.ask(command("get_progress_delta"));
        const std::string status = progressStatus(answer);
        if (status == "completed" || status == "failed" || answer.status() != "ok" || limit.over()) {
            if (limit.over()) {
                testsupport::reportOverrun(limit);
            }
            return status.empty() ? answer.text : status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

}  // namespace webrun
