#ifndef TESTS_SUPPORT_HTTPCLIENT_H
#define TESTS_SUPPORT_HTTPCLIENT_H

#include "support/TestSupport.h"

#include <string>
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
