#ifndef TESTS_HTTPD_HTTPDTESTSUPPORT_H
#define TESTS_HTTPD_HTTPDTESTSUPPORT_H

#include "support/HttpClient.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

namespace httpdtest {

/// The test daemon httpd-testd, serving for the lifetime of the object.
class Server {
public:
    /// args: the server's arguments (without "-ports" it takes a free port);
    /// launcher: a shell command that ends in exec, run in front of the daemon
    /// (for "cd DIR && exec -a NAME" or "ulimit -n 64; exec").
    explicit Server(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {},
                    const std::string& launcher = "exec");
    int port(std::size_t index = 0) const { return ports.at(index); }
    /// "http://127.0.0.1:P" + path; an IPv6 host is bracketed.
    std::string url(const std::string& path, const std::string& host = "127.0.0.1",
                    const std::string& scheme = "http") const;
    int stop() { return process->stop(); }
    std::string err() const { return process->err(); }
    testsupport::Background& background() { return *process; }

private:
    testsupport::TempDir dir;
    std::unique_ptr<testsupport::Background> process;
    std::vector<int> ports;
};

/// A fixture whose tests share one daemon with the default options.
class SharedServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new Server(); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    static Server* server;
};

/// Makes a throwaway key and self-signed certificate for localhost in dir;
/// answers the file that holds both, key first, as "ssl_cert" wants them.
std::string makeServerPem(const testsupport::TempDir& dir);

/// Raises this process's descriptor limit, which the daemon inherits.
void raiseDescriptorLimit(rlim_t wanted);

/// Sends bytes on every one of fds (non-blocking sockets, one after another
/// as each takes more) for up to seconds, then waits a second; answers the
/// most resident memory (KiB) process pid had meanwhile.
long peakResidentWhileSending(int pid, const std::vector<int>& fds, const std::string& bytes, int seconds);

/// Runs the daemon until it ends by itself (a configuration error, say).
testsupport::RunResult runDaemon(const std::vector<std::string>& args, const std::string& launcher = "exec");

// The loopback client helpers, under the names the server's tests use.
using testsupport::bodyOf;
using testsupport::closedWithin;
using testsupport::connectTo;
using testsupport::curl;
using testsupport::errorReply;
using testsupport::exchange;
using testsupport::readReply;
using testsupport::readUntilClosed;
using testsupport::sendAll;

}  // namespace httpdtest

#endif
