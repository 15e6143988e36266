#ifndef TESTS_SUPPORT_LOOPBACKSERVER_H
#define TESTS_SUPPORT_LOOPBACKSERVER_H

#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

/// The loopback HTTP server of tests/support/loopback_http.py, running for
/// the lifetime of the object, with its request log.
class LoopbackServer {
public:
    /// extra: further arguments of the server (--root, --script, --tls ...).
    explicit LoopbackServer(const std::vector<std::string>& extra)
    {
        logPath = dir / "requests.log";
        targetLogPath = dir / "targets.log";
        credentialLogPath = dir / "credentials.log";
        sentLogPath = dir / "sent.log";
        const std::string portFile = dir / "port";
        std::vector<std::string> args = {python3(),      std::string(MORVANE_TEST_DIR) + "/support/loopback_http.py",
                                         "--log",        logPath,
                                         "--target-log", targetLogPath,
                                         "--credential-log", credentialLogPath,
                                         "--sent-log",   sentLogPath,
                                         "--port-file",  portFile};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start the loopback server");
        }
        // A loaded machine may take long to start python. The port file is
        // renamed into place whole once the server listens.
        const Limit limit(60, "the loopback server to write its port");
        while (!waitForFile(portFile, 0.5)) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                throw std::runtime_error("the loopback server ended before it listened");
            }
            if (limit.over()) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                throw std::runtime_error("the loopback server did not start: " + limit.waited());
            }
        }
        std::ifstream in(portFile);
        if (!(in >> port)) {
            throw std::runtime_error("the loopback server wrote no port");
        }
    }
    ~LoopbackServer()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string url(const std::string& scheme = "http") const
    {
        return scheme + "://127.0.0.1:" + std::to_string(port) + "/";
    }

    /// The logged requests, one "<time> <method> <path>" line each.
    std::vector<std::string> requests() const
    {
        std::vector<std::string> lines;
        std::ifstream in(logPath);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    /// One "METHOD TARGET STATUS" line per answer, the target with its query.
    std::string requestTargets() const
    {
        std::ifstream in(targetLogPath);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    /// The "user:password" of every Basic login the server (or proxy) was
    /// given, as it received them, in order.
    std::vector<std::string> credentials() const
    {
        std::vector<std::string> given;
        std::ifstream in(credentialLogPath);
        for (std::string line; std::getline(in, line);) {
            std::string text;
            for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
                text += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
            }
            given.push_back(text);
        }
        return given;
    }

    /// The times of the logged requests of path, in seconds.
    std::vector<double> requestTimes(const std::string& path) const
    {
        std::vector<double> times;
        for (const std::string& line : requests()) {
            std::istringstream in(line);
            double time = 0;
            std::string method, logged;
            in >> time >> method >> logged;
            if (logged == path) {
                times.push_back(time);
            }
        }
        return times;
    }

    /// The body bytes of each scripted answer to path that has ended, in
    /// the order they ended: what the client's side took before it closed.
    std::vector<long long> sentBytes(const std::string& path) const
    {
        std::vector<long long> sent;
        std::ifstream in(sentLogPath);
        std::string answered;
        for (long long bytes = 0; in >> answered >> bytes;) {
            if (answered == path) {
                sent.push_back(bytes);
            }
        }
        return sent;
    }

    int port = 0;

private:
    TempDir dir;
    std::string logPath;
    std::string targetLogPath;
    std::string credentialLogPath;
    std::string sentLogPath;
    pid_t pid = 0;
};

}  // namespace testsupport

#endif
