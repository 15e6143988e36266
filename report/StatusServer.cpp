#include "report/StatusServer.h"

#include "common/ChildProcess.h"
#include "common/Lock.h"
#include "common/Log.h"
#include "common/ProcessTitle.h"
#include "common/Progress.h"
#include "common/ProgressSegment.h"
#include "common/SystemPaths.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "messages/Messages.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>
#include <vector>

volatile std::sig_atomic_t statusServerStop = 0;
volatile std::sig_atomic_t statusServerTicks = 0;
std::string statusServerCgroupRoot = paths::cgroupRoot;

namespace {

const char* const parseErrorAnswer = "<error text=\"error parse request\" />";
const char* const noCookieAnswer = "<error text=\"not specified secure cookie in request\" />";
const char* const wrongCookieAnswer = "<error text=\"secure cookie don't match\" />";

/// settleAbandonedRun for the server, which must go on answering when the
/// installer's lock cannot be asked: the record is then taken as it is.
bool settleIfLockFree(ProgressSegment& segment)
{
    try {
        return segment.settleAbandonedRun();
    } catch (const error&) {
        return false;
    }
}

/// The text of a fixed-size record field, which need not be terminated.
std::string fieldText(const char* field, std::size_t size)
{
    return std::string(field, ::strnlen(field, size));
}

template <std::size_t N>
std::string fieldText(const char (&field)[N])
{
    return fieldText(field, N);
}

[[noreturn]] void raiseSystem(const char* what)
{
    int code = errno;
    throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
        << what << std::strerror(code);
}

void setHandler(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a signal must interrupt accept
    ::sigaction(signal, &action, nullptr);
}

int openListener()
{
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) {
        raiseSystem("ERROR opening socket: ");
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(paths::statusServerPort);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
        raiseSystem("ERROR on binding: ");
    }
    if (::listen(listener, 5) < 0) {
        raiseSystem("ERROR listen on socket: ");
    }
    // Connections are taken as they come, never waited for one by one.
    ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
    return listener;
}

using Clock = std::chrono::steady_clock;

/// One connection of the server: reading its request until the client ends
/// its sending side, then writing the answer. Every connection has its own
/// deadline, so a client that sends slowly or never holds only its own slot.
struct Client {
    int fd = -1;
    std::string request;
    std::string answer;
    std::size_t written = 0;
    bool answering = false;
    Clock::time_point deadline;
    Clock::time_point lastActivity;
};

/// The connections served at once; when all are taken, a new client
/// replaces the one that has been quiet longest.
class Clients {
public:
    ~Clients()
    {
        for (Client& c : clients) {
            ::close(c.fd);
        }
    }

    void add(int fd)
    {
        if (clients.size() >= maxStatusClients) {
            auto quietest = std::min_element(clients.begin(), clients.end(), [](const Client& a, const Client& b) {
                return a.lastActivity < b.lastActivity;
            });
            ::close(quietest->fd);
            clients.erase(quietest);
        }
        Client c;
        c.fd = fd;
        c.lastActivity = Clock::now();
        c.deadline = c.lastActivity + std::chrono::milliseconds(statusRequestTimeoutMs);
        clients.push_back(std::move(c));
    }

    /// Waits for the listener and the clients, at most a second, so that the
    /// stop flag is looked at often whatever the clients do.
    void wait(int listener)
    {
        std::vector<pollfd> watched;
        watched.push_back({listener, POLLIN, 0});
        int timeout = 1000;
        const Clock::time_point now = Clock::now();
        for (const Client& c : clients) {
            watched.push_back({c.fd, static_cast<short>(c.answering ? POLLOUT : POLLIN), 0});
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
            timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(timeout, left)));
        }
        if (::poll(watched.data(), watched.size(), timeout) < 0) {
            if (errno != EINTR) {
                raiseSystem("ERROR on poll: ");
            }
            return;
        }
        for (std::size_t i = 1; i < watched.size(); ++i) {
            if (watched[i].revents != 0) {
                serve(clients[i - 1]);
            }
        }
        expire();
        if (watched[0].revents & POLLIN) {
            acceptAll(listener);
        }
    }

private:
    void serve(Client& c)
    {
        if (c.answering) {
            write(c);
            return;
        }
        char piece[4096];
        const ssize_t got = ::read(c.fd, piece, sizeof piece);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (got < 0) {
            std::cerr << "ERROR reading from socket: " << std::strerror(errno) << std::endl;
        } else if (got > 0) {
            c.request.append(piece, static_cast<std::size_t>(got));
            c.lastActivity = Clock::now();
            if (c.request.size() <= maxStatusRequest) {
                return;
            }
        }
        // End of the request (or past its size limit): the answer goes back.
        startAnswer(c);
    }

    /// The client has as long again to take its answer.
    void startAnswer(Client& c)
    {
        c.answer = buildStatusResponse(c.request, true);
        c.request.clear();
        c.answering = true;
        c.deadline = Clock::now() + std::chrono::milliseconds(statusRequestTimeoutMs);
        write(c);
    }

    void write(Client& c)
    {
        const ssize_t put =
            ::send(c.fd, c.answer.data() + c.written, c.answer.size() - c.written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (put < 0) {
            // A client that has gone only loses its own answer.
            std::cerr << "ERROR writing to socket: " << std::strerror(errno) << std::endl;
            c.written = c.answer.size();
        } else {
            c.written += static_cast<std::size_t>(put);
            c.lastActivity = Clock::now();
        }
    }

    /// Closes the answered connections; a request that is not complete by its
    /// deadline is answered as it stands, an answer not taken by then is dropped.
    void expire()
    {
        const Clock::time_point now = Clock::now();
        for (Client& c : clients) {
            if (!c.answering && now >= c.deadline) {
                std::cerr << "ERROR reading from socket: " << std::strerror(ETIMEDOUT) << std::endl;
                startAnswer(c);
            }
        }
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->answering && (it->written == it->answer.size() || now >= it->deadline)) {
                ::close(it->fd);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    }

    void acceptAll(int listener)
    {
        while (!statusServerStop) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                add(fd);
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            }
            raiseSystem("ERROR on accept: ");
        }
    }

    std::vector<Client> clients;
};

}  // namespace

void statusServerOnTerm(int)
{
    statusServerStop = 1;
}

void statusServerOnAlarm(int)
{
    int taken = statusServerTicks;
    statusServerTicks = taken + 1;
    if (taken <= 20) {
        ::alarm(60);
    } else {
        statusServerStop = 1;
    }
}

std::unique_ptr<TiXmlElement> buildProgressElement(const ProgressRecord& record)
{
    std::unique_ptr<TiXmlElement> progress(new TiXmlElement("progress"));
    if (record.finished) {
        progress->SetAttribute("finished", "true");
    }
    if (record.failed) {
        progress->SetAttribute("failed", "true");
        TiXmlElement* failure = new TiXmlElement("error");
        failure->LinkEndChild(new TiXmlText(fieldText(record.error_text)));
        progress->LinkEndChild(failure);
    }
    TiXmlElement* stage = new TiXmlElement("stage");
    stage->SetAttribute("stage", static_cast<int>(record.stage));
    stage->SetAttribute("stage_n", static_cast<int>(record.stage_n));
    stage->SetAttribute("id", fieldText(record.stage_id));
    stage->SetAttribute("title", fieldText(record.stage_title));
    progress->LinkEndChild(stage);
    TiXmlElement* step = new TiXmlElement("step");
    step->SetAttribute("step", static_cast<int>(record.step));
    step->SetAttribute("step_n", static_cast<int>(record.step_n));
    step->SetAttribute("id", fieldText(record.step_id));
    step->SetAttribute("title", fieldText(record.step_title));
    progress->LinkEndChild(step);
    return progress;
}

std::string readSocketRequest(int socket, int timeoutMs)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string request;
    char piece[32];
    while (request.size() <= maxStatusRequest) {
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        pollfd ready = {socket, POLLIN, 0};
        int polled = left > 0 ? ::poll(&ready, 1, static_cast<int>(left)) : 0;
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled == 0) {
            std::cerr << "ERROR reading from socket: " << std::strerror(ETIMEDOUT) << std::endl;
            break;
        }
        ssize_t got = polled < 0 ? -1 : ::read(socket, piece, sizeof(piece));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            std::cerr << "ERROR reading from socket: " << std::strerror(errno) << std::endl;
            break;
        }
        if (got == 0) {
            break;
        }
        request.append(piece, static_cast<std::size_t>(got));
    }
    return request;
}

std::string buildStatusResponse(const std::string& request, bool checkCookie)
{
    if (request.size() > maxStatusRequest) {
        return parseErrorAnswer;
    }
    TiXmlDocument document;
    try {
        tinybind::parse(document, request);
    } catch (const tinybind::err&) {
        return parseErrorAnswer;
    }
    const TiXmlElement* root = document.RootElement();
    // A document without any element is not well-formed either.
    if (!root) {
        return parseErrorAnswer;
    }

    ProgressSegment segment;
    const ProgressRecord& record = segment.record();
    std::string cookie = fieldText(record.cookie);
    if (checkCookie && !cookie.empty()) {
        const char* quoted = root->Attribute("cookie");
        if (!quoted) {
            return noCookieAnswer;
        }
        if (cookie != quoted) {
            return wrongCookieAnswer;
        }
    }
    // A run killed under its server is told as the status query tells it.
    settleIfLockFree(segment);
    if (record.finished) {
        statusServerStop = 1;
    }
    std::ostringstream answer;
    answer << *buildProgressElement(record);
    return answer.str();
}

void stopStatusServer()
{
    int holder = Lock::test(Lock::statusServerSlot);
    if (holder != 0) {
        ::kill(holder, SIGTERM);
    }
}

void runStatusServer()
{
    // The server outlives the run by many minutes: the run's command line, source passwords and all, must not
    // stay readable in its process entry.
    processTitle::replace("morvane status server");
    if (::daemon(0, 0) != 0) {
        raiseSystem("daemon: ");
    }
    detachFromCgroups(statusServerCgroupRoot);
    Lock serverSlot(Lock::statusServerSlot, false);
    int listener = openListener();

    setHandler(SIGALRM, statusServerOnAlarm);
    setHandler(SIGTERM, statusServerOnTerm);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    // A client that leaves before its answer must not kill the server.
    ::signal(SIGPIPE, SIG_IGN);
    statusServerStop = 0;
    statusServerTicks = 0;
    ::alarm(3);

    {
        Clients clients;
        while (!statusServerStop) {
            clients.wait(listener);
        }
    }
    {
        ProgressSegment segment;
        // A failure's verdict, whether the run marked its end or was killed
        // before it could, stays until a new run begins: the administrator
        // who asks a second time must not be told that all is well. Only a
        // record that tells of no failure goes.
        settleIfLockFree(segment);
        if (!segment.record().failed) {
            segment.markForRemoval();
        }
    }
    ::_exit(0);
}

void startStatusServer(const std::string& cookie)
{
    Progress().setProgressCookie(cookie);
    int running = Lock::test(Lock::statusServerSlot);
    if (running != 0) {
        Log::Line(Log::info) << "Server for reporting status is already running: pid=" << running;
        return;
    }
    pid_t child = ::fork();
    if (child < 0) {
        int code = errno;
        Log::Line(Log::info) << "Can't run server for reporting status: fork fails: " << std::strerror(code);
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_start_remote_monitor_server");
    }
    if (child > 0) {
        Log::Line(Log::info) << "Server for reporting status run OK: pid=" << child;
        return;
    }
    try {
        runStatusServer();
    } catch (const error& e) {
        std::cerr << "Error in Status reporting server: " << describeError(e) << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Error in Status reporting server: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Unknown error in Status reporting server" << std::endl;
    }
    ::_exit(1);
}
