/*
 * Gives tests raw-socket clients for exact bytes, and command lines for clients that run as
 * separate processes. connectTo opens the sockets that exchange, waitForListener and SlowBodies
 * use; the reading functions share one loop, readWhile, and differ only in the condition that ends
 * it. SlowBodies drives its sockets from a thread of its own, so its descriptors belong to that
 * thread until it is joined. The routes from addRemoteRanges have to be in place before a client
 * can bind to an address that remoteSource returns, unless the host owns that address already.
 */
#include "support/HttpClient.h"

#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace testsupport {

namespace {

// Goes negative once end has passed, so callers test for <= 0. The steady clock keeps a change of
// the system time from stretching or cutting a wait.
double secondsLeft(std::chrono::steady_clock::time_point end)
{
    return std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
}

}  // namespace

// The commands are chained with &&, so the first failure ends the rest and gives false, with the
// earlier settings left in place. "replace" instead of "add" lets a second call succeed.
bool addRemoteRanges()
{
    // IPv6 binds only to configured addresses unless told otherwise; the
    // local route then brings the replies home.
    return sh("sysctl -qw net.ipv6.ip_nonlocal_bind=1 && ip -6 route replace local fd85::/16 dev lo && "
              "ip route replace local 198.18.0.0/15 dev lo && ip route replace local 10.0.0.0/8 dev lo")
               .exitCode == 0;
}

bool addHostAddress(const std::string& address)
{
    // A colon occurs only in IPv6 addresses, so it picks both the -6 option and the single-address
    // prefix: fd85::1 becomes "ip -6 addr replace fd85::1/128 dev lo".
    const bool ipv6 = address.find(':') != std::string::npos;
    return sh(std::string("ip ") + (ipv6 ? "-6 " : "") + "addr replace " + address + (ipv6 ? "/128" : "/32") +
              " dev lo")
               .exitCode == 0;
}

std::string remoteSource(int i, bool ipv6)
{
    char text[64];
    if (ipv6) {
        std::snprintf(text, sizeof text, "fd85:%x:0:%x00::%x", i / 160 + 1, i % 160 / 20, i % 20 + 1);
    } else {
        std::snprintf(text, sizeof text, "198.%d.%d.%d", 18 + i / 160, i % 160 / 20, i % 20 + 1);
    }
    return text;
}

SlowBodies::SlowBodies(const std::string& host, int port, std::vector<std::string> sources, std::string head)
    : host(host), port(port), sources(std::move(sources)), head(std::move(head))
{
    // this-> is needed: the plain name means the parameter, which has been moved from and no
    // longer holds the list. fds gets one entry per source in the same order, which send() relies
    // on when it reconnects client i from sources[i].
    for (const std::string& source : this->sources) {
        fds.push_back(connectTo(host, port, false, source));
    }
    // Started last, because the thread works on fds without a lock.
    sender = std::thread([this] { send(); });
}

SlowBodies::~SlowBodies()
{
    // The thread must have ended before the descriptors are closed, since it closes and replaces
    // entries of fds itself. It notices stop after its current round, so the join can take about
    // the 250 ms of one sleep.
    stop = true;
    sender.join();
    for (int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void SlowBodies::send()
{
    // Reads without blocking and drops what arrives. Zero bytes is an orderly close and a reset
    // shows as another error; "nothing to read yet" and an interrupted call leave the client
    // counted as open.
    auto closedByServer = [](int fd) {
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    };
    std::vector<bool> started(fds.size(), false);
    // A round comes about every 250 ms, so the body byte sent on each fourth round makes one per
    // second, while closings are noticed on each round.
    for (int round = 0; !stop; ++round) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (started[i] && closedByServer(fds[i])) {
                close(fds[i]);
                ++closed;
                fds[i] = connectTo(host, port, false, sources[i]);
                // The new connection has to send head again before it may trickle body bytes.
                started[i] = false;
            }
            if (fds[i] < 0) {
                continue;
            }
            if (!started[i]) {
                // Sent once the connection is there; a server that takes
                // no more clients leaves it waiting.
                pollfd p = {fds[i], POLLOUT, 0};
                if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) {
                    started[i] = ::send(fds[i], head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
                }
            } else if (round % 4 == 0) {
                ::send(fds[i], "o", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

int connectTo(const std::string& host, int port, bool wait, const std::string& source)
{
    sockaddr_storage address;
    std::memset(&address, 0, sizeof address);
    socklen_t length;
    int family;
    if (host.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
        length = sizeof *a;
        family = AF_INET6;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &a->sin_addr);
        length = sizeof *a;
        family = AF_INET;
    }
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) {
        return -1;
    }
    int one = 1;
    // Lets small writes, such as a single body byte, leave at once instead of being held back to
    // be joined with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!source.empty()) {
        sockaddr_storage from;
        std::memset(&from, 0, sizeof from);
        auto* from6 = reinterpret_cast<sockaddr_in6*>(&from);
        auto* from4 = reinterpret_cast<sockaddr_in*>(&from);
        // The family sits at the same place in all the sockaddr types, so one assignment serves
        // both. The port stays 0 from the memset, which makes the kernel pick a free one.
        from.ss_family = static_cast<sa_family_t>(family);
        const bool parsed = family == AF_INET6 ? inet_pton(AF_INET6, source.c_str(), &from6->sin6_addr) == 1
                                               : inet_pton(AF_INET, source.c_str(), &from4->sin_addr) == 1;
        // Binding must come before connect, which would otherwise choose the source address
        // itself. A source of the other family does not parse and ends here with -1.
        if (!parsed || bind(fd, reinterpret_cast<sockaddr*>(&from), length) != 0) {
            close(fd);
            return -1;
        }
    }
    // A non-blocking connect normally reports EINPROGRESS, which counts as success only without
    // wait; the caller then polls for POLLOUT before sending.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 && (wait || errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send may take only part of the data, so the loop goes on from what was sent.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test process.
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

/// Reads from fd into a text until done(text) holds, the peer closes or fails,
/// or seconds pass; answers whether the peer closed (or failed).
template <typename Done>
bool readWhile(int fd, double seconds, std::string& text, Done done)
{
    using clock = std::chrono::steady_clock;
    clock::time_point end = clock::now() + std::chrono::milliseconds(static_cast<long>(scaled(seconds) * 1000));
    while (!done(text)) {
        double left = secondsLeft(end);
        if (left <= 0) {
            return false;
        }
        pollfd p = {fd, POLLIN, 0};
        // The added millisecond makes up for the cast rounding down: with 0.4 ms left the timeout
        // would be 0 and the loop would spin. A timeout or an interrupted poll goes back to the
        // deadline check above.
        if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) {
            continue;
        }
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return true;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
}

/// Whether text holds a whole reply with a Content-Length.
bool wholeReply(const std::string& text)
{
    std::size_t headerEnd = text.find("\r\n\r\n");
    if (headerEnd == std::string::npos) {
        return false;
    }
    std::string head = text.substr(0, headerEnd);
    std::size_t at = head.find("\r\nContent-Length: ");
    // 18 is the length of the searched text including its leading line break, and 4 that of the
    // blank line's bytes. With headerEnd at 60 and a length of 12, the reply is whole from 76
    // bytes on. Without the header this stays false, so readReply goes on until the close or the
    // deadline.
    return at != std::string::npos && text.size() >= headerEnd + 4 + std::stoul(head.substr(at + 18));
}

}  // namespace

std::string readReply(int fd, double seconds)
{
    std::string reply;
    readWhile(fd, seconds, reply, wholeReply);
    return reply;
}

std::string readUntilClosed(int fd, double seconds)
{
    std::string all;
    readWhile(fd, seconds, all, [](const std::string&) { return false; });
    return all;
}

bool closedWithin(int fd, double seconds)
{
    std::string dropped;
    // Emptying the text before each read keeps a peer that sends a lot from filling memory;
    // returning false leaves only the close or the deadline to end the loop.
    return readWhile(fd, seconds, dropped, [](std::string& text) {
        text.clear();
        return false;
    });
}

std::string exchange(const std::string& host, int port, const std::string& request, double seconds)
{
    int fd = connectTo(host, port);
    if (fd < 0) {
        return "(no connection)";
    }
    // The result is not checked, because a server may answer and stop reading before it has taken
    // the whole request; the reply is read either way.
    sendAll(fd, request);
    std::string reply = readReply(fd, seconds);
    close(fd);
    return reply;
}

std::vector<std::string> asNobody(std::vector<std::string> command)
{
    // The prefix goes in front, so setpriv drops the user, group and supplementary groups and then
    // executes the original command with its arguments unchanged.
    command.insert(command.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return command;
}

std::vector<std::string> reconnectFlood(const std::string& host, int port, int count, const std::string& request,
                                        const std::vector<std::string>& sources)
{
    std::vector<std::string> command = {python3(), std::string(MORVANE_TEST_DIR) + "/support/reconnect_flood.py", host,
                                        std::to_string(port), std::to_string(count)};
    if (!request.empty()) {
        command.push_back(request);
    }
    if (!sources.empty()) {
        std::string list;
        for (const std::string& source : sources) {
            list += (list.empty() ? "" : ",") + source;
        }
        command.push_back("--sources=" + list);
    }
    return command;
}

std::vector<std::string> localUserFlood(const std::string& host, int port, int count, const std::string& request)
{
    return asNobody(reconnectFlood(host, port, count, request));
}

testsupport::RunResult curl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"curl", "-s", "--max-time", std::to_string(scaled(60))};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv);
}

std::string bodyOf(const std::string& reply)
{
    std::size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

std::string errorReply(int status, const std::string& reason)
{
    // The body is "Error: " (7 bytes), three digits and a line break (2), which makes the fixed
    // Content-Length of 12. It holds for statuses of up to three digits.
    char code[8];
    std::snprintf(code, sizeof code, "%03d", status);
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nError: " + code + "\r\n";
}

testing::AssertionResult waitForListener(int port, double seconds)
{
    // Nothing announces a listening socket: a connection is tried again and again.
    return waitUntil("a listener on port " + std::to_string(port), seconds, [port] {
        // A successful probe is a real connection, closed without sending a byte, so the server
        // under test may see one extra client.
        const int fd = connectTo("127.0.0.1", port);
        if (fd >= 0) {
            close(fd);
        }
        return fd >= 0;
    }, std::chrono::milliseconds(50));
}

}  // namespace testsupport
