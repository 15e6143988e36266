#include "report/StatusServer.h"

#include "common/ChildProcess.h"
#include "common/Lock.h"
#include "common/Log.h"
#include "common/Progress.h"
#include "common/ProgressSegment.h"
#include "common/SystemPaths.h"
#include "common/error.h"
#include "messages/Messages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <tinyxml.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>

volatile std::sig_atomic_t statusServerStop = 0;
volatile std::sig_atomic_t statusServerTicks = 0;
std::string statusServerCgroupRoot = paths::cgroupRoot;

namespace {

const char* const parseErrorAnswer = "<error text=\"error parse request\" />";
const char* const noCookieAnswer = "<error text=\"not specified secure cookie in request\" />";
const char* const wrongCookieAnswer = "<error text=\"secure cookie don't match\" />";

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
    throw error(4, 1, 1, 2) << what << std::strerror(code);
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
    return listener;
}

/// Answers one connection; a client that has gone only loses its own answer.
void serveConnection(int connection)
{
    std::string answer = buildStatusResponse(readSocketRequest(connection), true);
    ssize_t written;
    do {
        written = ::write(connection, answer.data(), answer.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        int code = errno;
        ::close(connection);
        if (code == EPIPE || code == ECONNRESET) {
            std::cerr << "ERROR writing to socket: " << std::strerror(code) << std::endl;
            return;
        }
        errno = code;
        raiseSystem("ERROR writing to socket: ");
    }
    ::close(connection);
}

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
    document.Parse(request.c_str());
    const TiXmlElement* root = document.RootElement();
    // A document without any element is not well-formed either.
    if (document.Error() || !root) {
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
    if (record.finished) {
        statusServerStop = 1;
    }
    std::ostringstream answer;
    answer << *buildProgressElement(record);
    return answer.str();
}

void stopStatusServer()
{
    int holder = Lock::test(1);
    if (holder != 0) {
        ::kill(holder, SIGTERM);
    }
}

void runStatusServer()
{
    if (::daemon(0, 0) != 0) {
        raiseSystem("daemon: ");
    }
    detachFromCgroups(statusServerCgroupRoot);
    Lock serverSlot(1, false);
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

    for (;;) {
        if (statusServerStop) {
            {
                ProgressSegment segment;
                segment.markForRemoval();
            }
            ::_exit(0);
        }
        int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0) {
            if (errno == EINTR) {
                continue;
            }
            raiseSystem("ERROR on accept: ");
        }
        serveConnection(connection);
    }
}

void startStatusServer(const std::string& cookie)
{
    Progress().setProgressCookie(cookie);
    int running = Lock::test(1);
    if (running != 0) {
        Log::Line(2) << "Server for reporting status is already running: pid=" << running;
        return;
    }
    pid_t child = ::fork();
    if (child < 0) {
        int code = errno;
        Log::Line(2) << "Can't run server for reporting status: fork fails: " << std::strerror(code);
        throw error(4, 1, 1, 2) << Messages::getMessage("err_start_remote_monitor_server");
    }
    if (child > 0) {
        Log::Line(2) << "Server for reporting status run OK: pid=" << child;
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
