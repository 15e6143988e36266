#ifndef TESTS_HTTPD_HTTPDTESTSUPPORT_H
#define TESTS_HTTPD_HTTPDTESTSUPPORT_H

#include "support/TestSupport.h"

#include <gtest/gtest.h>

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

/// Runs the daemon until it ends by itself (a configuration error, say).
testsupport::RunResult runDaemon(const std::vector<std::string>& args, const std::string& launcher = "exec");

/// A connected client socket to an IPv4 or IPv6 address; -1 when the connection fails.
int connectTo(const std::string& host, int port);
/// Sends all of data; false when the peer stops taking it.
bool sendAll(int fd, const std::string& data);
/// Reads a reply: until the peer closes, a whole reply with a Content-Length
/// has arrived, or seconds pass.
std::string readReply(int fd, double seconds = 20);
/// Reads everything until the peer closes (or seconds pass).
std::string readUntilClosed(int fd, double seconds = 20);
/// Whether the peer closes the connection within seconds (reading and dropping what it sends).
bool closedWithin(int fd, double seconds);
/// Connects, sends request, reads the reply and closes.
std::string exchange(const std::string& host, int port, const std::string& request, double seconds = 20);
/// Runs curl with the arguments (-s and a time limit added).
testsupport::RunResult curl(const std::vector<std::string>& args);
/// The body of a reply: what follows the first empty line.
std::string bodyOf(const std::string& reply);
/// The error reply the server writes for status and reason.
std::string errorReply(int status, const std::string& reason);

}  // namespace httpdtest

#endif
