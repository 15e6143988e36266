// The web server process as the back end sees it: started, announced with its address, and
// stopped.

#include "driver/WebInterface.h"

#include "common/ChildProcess.h"
#include "common/HostInfo.h"
#include "common/Log.h"
#include "common/OutputMode.h"
#include "common/Termination.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "driver/Options.h"
#include "messages/MessageFormat.h"
#include "report/StatusReporter.h"
#include "webpages/WebServer.h"
#include "webui/WebUiTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace driver {

namespace {

/// The web server process's life: it serves until it is stopped. It never
/// returns into the installer's code, whatever the server does.
[[noreturn]] void serveInChild(const Options& options, pid_t parent, int readyFd)
{
    // The web server lives no longer than the back end, however that ends:
    // an orphan would keep the port, and the next wizard could not start.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
        ::_exit(0);
    }
    // Ctrl-C on the terminal reaches this process too: it serves on while
    // the back end lets a package step end, so that the browser is told.
    // The back end stops it with SIGTERM (its own handler only records an
    // interrupt), and its death does too.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_DFL);
    // The back end's socket belongs to the parent.
    WebUiTransport::forgetAfterFork();
    try {
        webpages::runWebServer(WebInterface::port, options.sslCert, options.sslProtocols, options.sslCiphers, nullptr,
                               readyFd);
    } catch (...) {
        std::cout.flush();
        ::_exit(1);
    }
    std::cout.flush();
    ::_exit(0);
}

std::string howItEnded(int status)
{
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

/// How long a web server may take to listen. It needs milliseconds; one
/// that takes longer hangs, and the wizard would wait for it for ever.
constexpr std::chrono::seconds readyLimit(60);

}  // namespace

std::string webInterfaceAddress(const std::string& certificate)
{
    return std::string(certificate.empty() ? "http://" : "https://") + hostAddressForBrowsers() + ":" +
           std::to_string(WebInterface::port) + "/";
}

WebInterface::WebInterface()
{
    switch (startWebServerProcess()) {
    case Start::ended:
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
            << "Can't start build-in web-server";
    case Start::stopped:
        // The web mode ends at its next look at the signal, and stops the process.
        return;
    case Start::ready: break;
    }
    try {
        announceWebInterface();
    } catch (...) {
        stopWebServerProcess();
        throw;
    }
}

WebInterface::~WebInterface()
{
    stopWebServerProcess();
}

WebInterface::Start WebInterface::startWebServerProcess()
{
    const Options& options = *Options::instance();
    // The login secret leaves the environment before anything is started:
    // the web server process gets it with its copy of the memory.
    webpages::loadWebSecret();
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
            << "can't make a pipe for the web server: " << std::strerror(errno);
    }
    std::cout.flush();
    std::cerr.flush();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        throw error() << "can't fork";
    }
    if (pid == 0) {
        ::close(ready[0]);
        serveInChild(options, parent, ready[1]);
    }
    ::close(ready[1]);
    child = pid;
    ended = false;
    // The secret is for one login, which only the server can tell: a server
    // started again after this one must not accept it anew.
    std::string& secret = webpages::webSecret();
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
    Log::Line(Log::info) << "DEBUG: web server PID: " << child;

    const Start outcome = awaitReady(ready[0]);
    ::close(ready[0]);
    return outcome;
}

WebInterface::Start WebInterface::awaitReady(int readyFd)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + readyLimit;
    for (;;) {
        if (stopSignal() != 0) {
            return Start::stopped;
        }
        const long leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (leftMs <= 0) {
            Log::Line(Log::warning) << "WARNING: web server PID=" << child << " did not start to serve within "
                                    << readyLimit.count() << " seconds";
            stopWebServerProcess();
            return Start::ended;
        }
        // Looks at the signal at least once a second.
        pollfd watched{readyFd, POLLIN, 0};
        const int polled = ::poll(&watched, 1, static_cast<int>(std::min(leftMs, 1000L)));
        if (polled < 0 && errno != EINTR) {
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << "poll: " << std::strerror(errno);
        }
        if (polled <= 0) {
            continue;
        }
        char byte = 0;
        const ssize_t got = ::read(readyFd, &byte, 1);
        if (got == 1) {
            return Start::ready;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // The pipe closed without a word: the process ended before it served.
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
        Log::Line(Log::warning) << "WARNING: web server PID=" << child << " ended while it started ("
                                << (reaped == child ? howItEnded(status) : std::string("reaped elsewhere")) << ")";
        child = -1;
        return Start::ended;
    }
}

void WebInterface::announceWebInterface()
{
    const Options& options = *Options::instance();
    const std::string address = webInterfaceAddress(options.sslCert);
    if (options.launchBrowser && std::getenv("DISPLAY") != nullptr) {
        // A browser launcher may stay in the foreground until the browser
        // closes; the wizard must be served meanwhile.
        runDetached("xdg-open " + shellQuote(address));
    }
    if (xmlOutput) {
        StatusReporter(Reporter::ok, "").put(std::cout);
        std::cout.flush();
    } else {
        Log::Line(Log::notice) << formatMessage("goto_webinterface_url", {address});
    }
    Log::consoleLevel = -1;
}

bool WebInterface::serving()
{
    if (ended) {
        return false;
    }
    if (child <= 0) {
        return true;
    }
    int status = 0;
    const pid_t reaped = ::waitpid(child, &status, WNOHANG);
    if (reaped == 0 || (reaped < 0 && errno == EINTR)) {
        return true;
    }
    Log::Line(Log::warning) << "WARNING: web server PID=" << child << " ended ("
                            << (reaped == child ? howItEnded(status) : std::string("reaped elsewhere")) << ")";
    child = -1;
    ended = true;
    return false;
}

void WebInterface::restart()
{
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        while (!restarts.empty() && now - restarts.front() >= std::chrono::minutes(1)) {
            restarts.pop_front();
        }
        if (restarts.size() >= static_cast<std::size_t>(maxRestarts)) {
            // Said with the failure itself, not only in the log: "can't
            // start" alone sends the administrator after a port or a
            // certificate, where the server that kept ending needs its log.
            const std::string ends = "the web server ended " + std::to_string(restarts.size() + 1) +
                                     " times within a minute";
            Log::Line(Log::warning) << "ERROR: " << ends << "; the web wizard ends";
            throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
                << "Can't start build-in web-server: " << ends << ".";
        }
        restarts.push_back(now);
        Log::Line(Log::warning) << "WARNING: starting the web server again";
        // A server that ends before it serves is one of the restarts too;
        // the next one may find what this one lacked (a port given back).
        if (startWebServerProcess() != Start::ended) {
            return;
        }
    }
}

bool WebInterface::stopWebServerProcess()
{
    if (child <= 0) {
        return true;
    }
    ::kill(child, SIGTERM);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    Log::Line(Log::info) << "DEBUG: web server PID=" << child << " was stopped.";
    child = -1;
    return true;
}

}  // namespace driver
