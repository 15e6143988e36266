#ifndef TESTS_SUPPORT_HTTPCLIENT_H
#define TESTS_SUPPORT_HTTPCLIENT_H

#include "support/TestSupport.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

/// Small HTTP clients for tests of the embedded web server and its users:
/// raw sockets for exact bytes, curl for everything else. Loopback only.
/// Every limit in seconds is stretched by the time scale (TimeScale.h).
namespace testsupport {

/// A connected client socket to an IPv4 or IPv6 address; -1 when the connection fails.
/// Without wait the connection is only started (the socket is then
/// non-blocking), as a flood of clients that never looks back would. A
/// source address (of the same family) stands for a client on another host.
int connectTo(const std::string& host, int port, bool wait = true, const std::string& source = std::string());
/// Makes every address of fd85::/16, 198.18.0.0/15 and 10.0.0.0/8 this
/// (sandboxed) host's own, so that clients bound to them stand for hosts of
/// other networks (10.0.0.0/8 holds 256 /16s, more than 198.18.0.0/15's
/// two); false when the routes cannot be added.
bool addRemoteRanges();
/// Gives this (sandboxed) host address as one of its interfaces' own, as a
/// server's own address is: a client bound to it is on this host, unlike
/// one bound to another address of the remote ranges.
bool addHostAddress(const std::string& address);
/// Client i of a crowd spread over remote networks, as a network provider
/// hands them out: IPv6 (fd85::/16) 20 addresses to a /64, each /64 in a
/// /56 of its own, 160 to a /48; IPv4 (198.18.0.0/15) 20 to a /24, 160 to
/// a /16 (at most 320). No prefix holds more than its share of the
/// server's caps.
std::string remoteSource(int i, bool ipv6 = true);
/// Clients that each send head (a request line, headers and the first
/// bytes of a body) from an address of their own (sources, one client to an
/// entry; an address may repeat) and then one more byte every second; a
/// client the server closes comes back. Until the object ends.
class SlowBodies {
public:
    SlowBodies(const std::string& host, int port, std::vector<std::string> sources, std::string head);
    ~SlowBodies();
    SlowBodies(const SlowBodies&) = delete;
    SlowBodies& operator=(const SlowBodies&) = delete;
    /// How many clients the server has closed so far.
    int closings() const { return closed; }

private:
    void send();

    std::string host;
    int port;
    std::vector<std::string> sources;
    std::string head;
    std::vector<int> fds;
    std::atomic<bool> stop{false};
    std::atomic<int> closed{0};
    std::thread sender;
};

/// A client that keeps count connections to host:port going and
/// reconnects as fast as the server ends them, each sending request
/// (nothing by default); connection i from sources[i % their number] when
/// given: the command for a Background (tests/support/reconnect_flood.py).
std::vector<std::string> reconnectFlood(const std::string& host, int port, int count,
                                        const std::string& request = std::string(),
                                        const std::vector<std::string>& sources = {});
/// As an unprivileged user of this host (nobody), a client that keeps
/// count connections to host:port going and reconnects as fast as the
/// server ends them, each sending request (nothing by default): the command
/// for a Background (tests/support/reconnect_flood.py).
std::vector<std::string> localUserFlood(const std::string& host, int port, int count,
                                        const std::string& request = std::string());
/// The command that runs command as that unprivileged user.
std::vector<std::string> asNobody(std::vector<std::string> command);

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
/// Waits up to seconds until a connection to 127.0.0.1:port succeeds; a
/// failure says how long it waited.
testing::AssertionResult waitForListener(int port, double seconds);

}  // namespace testsupport

#endif
