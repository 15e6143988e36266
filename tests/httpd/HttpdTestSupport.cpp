/*
 * Starts the test daemon through bash, learns its ports from a file the daemon writes into a
 * temporary directory, and adds helpers for certificates, descriptor limits and memory readings. A
 * long-lived server and a run that ends by itself share one command builder, so a launcher prefix
 * acts alike in both. The server object can be used as soon as its constructor returns, because
 * that waits for the port file.
 */
#include "httpd/HttpdTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace httpdtest {

namespace {

std::vector<std::string> daemonCommand(const std::string& launcher, const std::string& portFile,
                                       const std::vector<std::string>& args)
{
    // After bash -c the further words become $0 and $@, so only the launcher is parsed as shell
    // text. A launcher ending in exec replaces bash, and the daemon keeps its process id.
    std::vector<std::string> argv = {"/bin/bash", "-c", launcher + " \"$0\" \"$@\"", HTTPD_TESTD, portFile};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

Server* SharedServer::server = nullptr;

Server::Server(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& launcher)
{
    const std::string portFile = dir / "ports";
    process.reset(new testsupport::Background(daemonCommand(launcher, portFile, args), env));
    const testsupport::Limit limit(60, "httpd-testd to write its ports");
    while (!testsupport::waitForFile(portFile, 0.5)) {
        // A daemon that has already ended stops the wait at once, not after the full limit.
        if (process->wait(0) >= 0 || limit.over()) {
            throw std::runtime_error("httpd-testd did not start (" + limit.waited() + "): " + process->err());
        }
    }
    std::istringstream in(testsupport::readFile(portFile));
    // The order in the file is the index port() takes; an empty file makes port() throw.
    for (int p; in >> p;) {
        ports.push_back(p);
    }
}

std::string Server::url(const std::string& path, const std::string& host, const std::string& scheme) const
{
    // Any colon counts as IPv6: "::1" becomes "[::1]", so host must not carry a port.
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return scheme + "://" + h + ":" + std::to_string(port()) + path;
}

std::string makeServerPem(const testsupport::TempDir& dir)
{
    const std::string key = dir / "key.pem", cert = dir / "cert.pem", pem = dir / "server.pem";
    testsupport::RunResult r = testsupport::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                                 key, "-out", cert, "-days", "2", "-subj", "/CN=localhost"});
    if (r.exitCode != 0) {
        throw std::runtime_error("openssl req failed: " + r.err);
    }
    testsupport::writeFile(pem, testsupport::readFile(key) + testsupport::readFile(cert));
    return pem;
}

void raiseDescriptorLimit(rlim_t wanted)
{
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit may not exceed the hard one, and raising the hard one needs privilege.
    if (limit.rlim_max < wanted) {
        limit.rlim_max = wanted;
    }
    limit.rlim_cur = wanted;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
}

long peakResidentWhileSending(int pid, const std::vector<int>& fds, const std::string& bytes, int seconds)
{
    std::vector<std::size_t> sent(fds.size(), 0);
    long peak = 0;
    const auto start = std::chrono::steady_clock::now();
    for (bool more = true; more && std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds);) {
        more = false;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (sent[i] >= bytes.size()) {
                continue;
            }
            const ssize_t n = send(fds[i], bytes.data() + sent[i], bytes.size() - sent[i], MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent[i] += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                // A broken connection counts as finished, or it would keep the loop running until
                // the time is up.
                sent[i] = bytes.size();
            }
            more = more || sent[i] < bytes.size();
        }
        peak = std::max(peak, testsupport::residentKib(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The daemon may still be working through data in the socket buffers, so sampling goes on.
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peak = std::max(peak, testsupport::residentKib(pid));
    }
    return peak;
}

testsupport::RunResult runDaemon(const std::vector<std::string>& args, const std::string& launcher)
{
    testsupport::TempDir dir;
    return testsupport::run(daemonCommand(launcher, dir / "ports", args));
}

}  // namespace httpdtest
