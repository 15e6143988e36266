// Hostile and careless clients: many connections, oversized and broken
// requests, random bytes. The server stays up and keeps serving others.

#include "httpd/HttpdTestSupport.h"
#include "httpd/core.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

using namespace httpdtest;

namespace {

void expectHealthy(Server& server)
{
    EXPECT_EQ(curl({server.url("/hello")}).out, "hello\n");
}

void expectCleanExit(Server& server)
{
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(server.err().find("ERROR: AddressSanitizer"), std::string::npos) << server.err();
    EXPECT_EQ(server.err().find("runtime error:"), std::string::npos) << server.err();
}

/// Client i of a flood from many hosts: each network 127.<first>.N.0/24
/// holds 50 of them, one an address.
std::string floodAddress(int first, int i)
{
    return "127." + std::to_string(first) + "." + std::to_string(i / 50) + "." + std::to_string(i % 50 + 1);
}

/// A client of host source that has sent request, when its connection was
/// taken within a second (a server that takes none leaves it waiting).
int clientFrom(const std::string& source, int port, const std::string& request)
{
    const int fd = connectTo("127.0.0.1", port, false, source);
    pollfd p = {fd, POLLOUT, 0};
    if (fd >= 0 && poll(&p, 1, 1000) == 1 && (p.revents & POLLOUT)) {
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    return fd;
}

/// How many of the connections the server has closed (what it sent is dropped).
int closedCount(const std::vector<int>& fds)
{
    int closed = 0;
    for (int fd : fds) {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        }
        closed += n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
    return closed;
}

/// The last number a flood wrote (it writes how many of its connections
/// were ended, once a second); 0 before the first.
long lastCount(const std::string& out)
{
    std::istringstream lines(out);
    long last = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            last = std::atol(line.c_str());
        }
    }
    return last;
}

void closeAll(const std::vector<int>& fds)
{
    for (int fd : fds) {
        close(fd);
    }
}

TEST(HostileClients, IdleConnectionsAboveDescriptor1023AreHeldWhileOthersAreServed)
{
    raiseDescriptorLimit(8192);
    Server server({}, {}, "ulimit -n 4096; exec");
    std::vector<int> idle;
    for (int i = 0; i < 1500; ++i) {
        int fd = connectTo("127.0.0.1", server.port(), true, floodAddress(21, i));
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    // Half of them start a request and stop in the middle of a line.
    for (std::size_t i = 0; i < idle.size(); i += 2) {
        sendAll(idle[i], "GET /hel");
    }
    expectHealthy(server);
    for (int fd : idle) {
        close(fd);
    }
    expectHealthy(server);
    expectCleanExit(server);
}

TEST(HostileClients, MoreConnectionsThanDescriptorsThenServingAgain)
{
    raiseDescriptorLimit(8192);
    Server server({}, {}, "ulimit -n 64; exec");
    // About 55 descriptors are left for clients; the rest of them wait in the
    // listen queue (128), so no connect blocks.
    std::vector<int> clients;
    for (int i = 0; i < 150; ++i) {
        int fd = connectTo("127.0.0.1", server.port());
        if (fd >= 0) {
            clients.push_back(fd);
        }
    }
    for (int fd : clients) {
        close(fd);
    }
    // The server accepts again once the descriptors are back.
    std::string answer;
    EXPECT_TRUE(testsupport::waitUntil("the server to answer again", 60, [&] {
        answer = curl({"--max-time", std::to_string(testsupport::scaled(5)), server.url("/hello")}).out;
        return answer == "hello\n";
    }));
    expectCleanExit(server);
}

TEST(HostileClients, AFloodOfIdleConnectionsMakesRoomForOthersWithoutSpinning)
{
    raiseDescriptorLimit(8192);
    Server server({}, {}, "ulimit -n 1024; exec");
    const int pid = server.background().pid();
    // Twice as many connections as the server has descriptors, from many
    // hosts, started in bursts the listen queue can take; none of them ever
    // sends a byte.
    std::vector<int> idle;
    for (int i = 0; i < 2000; ++i) {
        int fd = connectTo("127.0.0.1", server.port(), false, floodAddress(20, i));
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
        if (i % 100 == 99) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double before = testsupport::cpuSeconds(pid);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(curl({"--max-time", std::to_string(testsupport::scaled(30)), server.url("/hello")}).out, "hello\n");
        // Without room made, a request would wait for the oldest idle
        // connections to reach their time-out, more than 20 s from now.
        EXPECT_TRUE(testsupport::tookAtMost(testsupport::nominalBelow(1.0, 20), asked, "request " + std::to_string(i)));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A server that spins keeps a core busy (a share near 1); what it does
    // for three requests and the evictions they need is a small part of a
    // second, but on a loaded machine each of its system calls costs more.
    EXPECT_LT((testsupport::cpuSeconds(pid) - before) / wall, 0.5) << "the server spins";
    // The oldest were closed to make room, and the server said so.
    EXPECT_NE(server.err().find("idle connections to make room for new clients"), std::string::npos);
    for (int fd : idle) {
        close(fd);
    }
    expectHealthy(server);
    expectCleanExit(server);
}

TEST(HostileClients, RunningOutOfDescriptorsEndsNoBodyButThoseOfCrowdedNetworks)
{
    raiseDescriptorLimit(8192);
    ASSERT_TRUE(testsupport::addRemoteRanges());
    Server server({}, {}, "ulimit -n 64; exec");
    // The oldest client of all is in the middle of a request body that comes
    // at a fair rate.
    const int poster = connectTo("127.0.0.1", server.port());
    ASSERT_TRUE(sendAll(poster, "POST /echo-body?hold HTTP/1.1\r\nContent-Length: 60000\r\n\r\n" +
                                    std::string(50000, 'a')));
    expectHealthy(server);
    // Far more clients than descriptors from a few remote networks: half of
    // them send nothing, then the others, one by one, begin a request body
    // they never finish.
    std::vector<int> flood;
    for (int i = 0; i < 150; ++i) {
        const bool body = i >= 75;
        const int fd = clientFrom(testsupport::remoteSource(i % 3 * 20 + i / 3 % 20, false), server.port(),
                                  body ? "POST /echo-body?hold HTTP/1.1\r\nContent-Length: 1000\r\n\r\nx" : "");
        ASSERT_GE(fd, 0) << i;
        flood.push_back(fd);
        if (body) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Room was made among the idle ones, and then among the bodies of those
    // networks, while the body from a quiet network stayed.
    EXPECT_TRUE(testsupport::waitUntil("idle connections and crowded bodies to be closed", 30, [&] {
        return server.err().find("idle connections to make room for new clients") != std::string::npos &&
               server.err().find("request bodies of crowded networks to make room for new clients") != std::string::npos;
    })) << server.err();
    expectHealthy(server);
    ASSERT_TRUE(sendAll(poster, std::string(10000, 'b')));
    EXPECT_EQ(bodyOf(readReply(poster, 30)), "60000 last\ntotal 60000\nhead " + std::string(64, 'a') + "\n");
    close(poster);
    closeAll(flood);
    expectHealthy(server);
    expectCleanExit(server);
}

/// How many of ten administrators, one every two seconds, each from
/// source ("" for this host), get their page within 20 s.
int administratorsServed(Server& server, const std::string& host, const std::string& source)
{
    int served = 0;
    std::string times;
    for (int i = 0; i < 10; ++i) {
        std::vector<std::string> args = {"--max-time", "20"};
        if (!source.empty()) {
            args.insert(args.end(), {"--interface", source});
        }
        args.push_back(server.url("/hello", host));
        const auto asked = std::chrono::steady_clock::now();
        const bool ok = curl(args).out == "hello\n";
        served += ok;
        char took[32];
        std::snprintf(took, sizeof took, " %.2f%s", std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(),
                      ok ? "" : "!");
        times += took;
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    // The times go to the log of the run, for the record of each attack.
    std::printf("administrator from %s: %d of 10 served, seconds:%s\n", source.empty() ? "this host" : source.c_str(),
                served, times.c_str());
    return served;
}

TEST(HostileClients, SlowBodiesFromManyUncrowdedNetworksLeaveRoomForTheAdministrator)
{
    raiseDescriptorLimit(8192);
    ASSERT_TRUE(testsupport::addRemoteRanges());
    Server server({}, {}, "ulimit -n 1024; exec");
    // Eight connections from each of 130 /64s of one /56 (a home's
    // allocation), then as many from networks that hold no more than a
    // browser or two each: every one begins a login-sized body and sends a
    // byte of it a second.
    std::vector<std::string> home, spread;
    for (int i = 0; i < 1040; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "fd85:77:0:%x::%x", i / 8, i % 8 + 1);
        home.push_back(text);
        std::snprintf(text, sizeof text, "fd85:%x:0:%x00::%x", 100 + i / 32, i % 32 / 8, i % 8 + 1);
        spread.push_back(text);
    }
    const std::string head = "POST /echo-body?hold HTTP/1.1\r\nContent-Length: 2000\r\n\r\nl";
    {
        // The home's /56 holds no more than its share.
        testsupport::SlowBodies flood("::1", server.port(), home, head);
        EXPECT_TRUE(testsupport::waitUntil("the home network to be refused", 30, [&] {
            return server.err().find("its /56 holds 128 connections") != std::string::npos;
        })) << server.err();
        EXPECT_GE(administratorsServed(server, "127.0.0.1", "198.18.200.1"), 8) << server.err();
    }
    {
        // The spread-out crowd fills every descriptor, and its bodies give
        // way once they fall behind.
        testsupport::SlowBodies flood("::1", server.port(), spread, head);
        EXPECT_TRUE(testsupport::waitUntil("the flood to fill the server", 30, [&] {
            return testsupport::openDescriptorCount(server.background().pid()) > 800;
        }));
        EXPECT_GE(administratorsServed(server, "127.0.0.1", "198.18.200.1"), 8) << server.err();
        EXPECT_NE(server.err().find("request bodies sent too slowly to make room"), std::string::npos);
    }
    expectHealthy(server);
    expectCleanExit(server);
}

TEST(HostileClients, ALocalUserCannotShutTheAdministratorsOut)
{
    raiseDescriptorLimit(8192);
    ASSERT_TRUE(testsupport::addRemoteRanges());
    Server server({}, {}, "ulimit -n 1024; exec");
    // Another account of the host keeps a thousand slow bodies going, and
    // opens a new one whenever one ends: from the host's own address, then
    // from as many addresses of 127.0.0.0/8 as there are.
    std::vector<std::string> many;
    for (int i = 0; i < 1000; ++i) {
        many.push_back("127." + std::to_string(100 + i / 50) + "." + std::to_string(i % 50) + ".1");
    }
    const std::string head = "POST /echo-body?hold HTTP/1.1\r\nContent-Length: 2000\r\n\r\nl";
    for (const auto& sources : {std::vector<std::string>{"127.0.0.1"}, many}) {
        SCOPED_TRACE(sources.size());
        testsupport::Background flood(testsupport::asNobody(
            testsupport::reconnectFlood("127.0.0.1", server.port(), 1000, head, sources)));
        EXPECT_TRUE(testsupport::waitUntil("the flood to fill its share", 30, [&] {
            return testsupport::openDescriptorCount(server.background().pid()) > 400;
        }));
        // The administrator's own bodies, begun and fallen behind: each of
        // his requests below makes room among the host's clients, and it
        // must be made among the flood's connections, never his.
        std::vector<int> own;
        for (int i = 0; i < 6; ++i) {
            own.push_back(clientFrom("127.0.0.1", server.port(), head));
        }
        std::this_thread::sleep_for(std::chrono::seconds(zuhttpd::ADMISSION_GRACE_SECONDS + 2));
        const long floodEnded = lastCount(flood.out());
        int served = 0;
        for (int i = 0; i < 5; ++i) {
            served += curl({"--max-time", "20", server.url("/hello")}).out == "hello\n";
        }
        EXPECT_EQ(served, 5);
        EXPECT_EQ(closedCount(own), 0) << "of the administrator's 6 connections";
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        EXPECT_GT(lastCount(flood.out()), floodEnded) << "connections of the flood ended";
        closeAll(own);
        // The administrator through a tunnel, and the one from afar.
        EXPECT_GE(administratorsServed(server, "127.0.0.1", ""), 8) << server.err();
        EXPECT_GE(administratorsServed(server, "127.0.0.1", "198.18.200.1"), 8) << server.err();
        flood.stop();
    }
    expectHealthy(server);
    expectCleanExit(server);
}

/// How many of ten administrators, one a second, from this host, get their
/// page within 20 s when each sends his request only late seconds after
/// connecting (a tunnel whose TLS handshake comes late).
int lateAdministratorsServed(Server& server, const std::string& host, double late)
{
    int served = 0;
    std::string times;
    for (int i = 0; i < 10; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        bool ok = false;
        const int fd = connectTo(host, server.port());
        if (fd >= 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(late));
            sendAll(fd, "GET /hello HTTP/1.0\r\n\r\n");
            const double left =
                20 - std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
            ok = left > 0 && bodyOf(readUntilClosed(fd, left / testsupport::timeScale())) == "hello\n";
            close(fd);
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        ok = ok && took <= 20;
        served += ok;
        char text[32];
        std::snprintf(text, sizeof text, " %.2f%s", took, ok ? "" : "!");
        times += text;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::printf("administrator on %s, request %.1f s after connecting: %d of 10 served, seconds:%s\n", host.c_str(),
                late, served, times.c_str());
    return served;
}

TEST(HostileClients, ALocalUserWhoReconnectsAsFastAsEndedLeavesTheAdministratorsRoom)
{
    raiseDescriptorLimit(8192);
    ASSERT_TRUE(testsupport::addRemoteRanges());
    Server server({}, {}, "ulimit -n 1024; exec");
    // Another account of the host keeps a thousand connections going, and
    // opens a new one whenever one ends.
    testsupport::Background flood(testsupport::localUserFlood("127.0.0.1", server.port(), 1000));
    EXPECT_TRUE(testsupport::waitUntil("the local user to fill his share", 30, [&] {
        return testsupport::openDescriptorCount(server.background().pid()) > 400;
    }));
    struct Case {
        const char* host;
        double late;
    } cases[] = {{"127.0.0.1", 0}, {"127.0.0.1", 0.5}, {"::1", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " late " + std::to_string(c.late));
        EXPECT_GE(lateAdministratorsServed(server, c.host, c.late), 8) << server.err().substr(0, 3000);
    }
    EXPECT_GE(administratorsServed(server, "127.0.0.1", "198.18.200.1"), 8) << server.err().substr(0, 3000);
    expectHealthy(server);
    flood.stop();
    expectCleanExit(server);
}

TEST(HostileClients, UncrowdedNetworksThatReconnectWithinTheirGraceNeverStopTheServerTakingNewcomers)
{
    raiseDescriptorLimit(8192);
    ASSERT_TRUE(testsupport::addRemoteRanges());
    Server server({}, {}, "ulimit -n 1024; exec");
    // One process keeps a thousand connections going, more than the server
    // has places, from 32 remote /16s, eight to a /24: no network crowds.
    // Each sends the start of a request and is opened again the moment it
    // ends, so that every place is held by a connection in its grace.
    std::vector<std::string> sources;
    for (int i = 0; i < 1000; ++i) {
        sources.push_back("10." + std::to_string(i / 32) + "." + std::to_string(i % 32 / 8) + "." +
                          std::to_string(i % 8 + 1));
    }
    testsupport::Background flood(
        testsupport::reconnectFlood("127.0.0.1", server.port(), 1000, "GET /hello HTTP/1.1\r\n", sources));
    EXPECT_TRUE(testsupport::waitUntil("the flood to fill the server", 30, [&] {
        return testsupport::openDescriptorCount(server.background().pid()) > 800;
    }));
    // Were a grace absolute, newcomers would wait in the listen queue for
    // one to end; were the flood's accepts endless, a newcomer taken would
    // wait unread until drawn to give way.
    EXPECT_GE(administratorsServed(server, "127.0.0.1", "198.18.200.1"), 8) << server.err().substr(0, 3000);
    EXPECT_EQ(server.err().find("every client connection is busy"), std::string::npos) << server.err().substr(0, 3000);
    expectHealthy(server);
    flood.stop();
    expectCleanExit(server);
}

TEST(HostileClients, HeaderBlocksThatNeverEndHoldBoundedMemory)
{
    raiseDescriptorLimit(8192);
    ASSERT_TRUE(testsupport::addRemoteRanges());
    Server server({}, {}, "ulimit -n 1024; exec");
    const int pid = server.background().pid();
    expectHealthy(server);
    const long before = testsupport::residentKib(pid);
    // 700 clients from many networks, each sending a megabyte of header
    // lines without the block's end.
    std::string lines;
    while (lines.size() < 1000000) {
        lines += "X-Filler: " + std::string(88, 'f') + "\r\n";
    }
    std::vector<int> fds;
    for (int i = 0; i < 700; ++i) {
        fds.push_back(connectTo("::1", server.port(), true, testsupport::remoteSource(i)));
        ASSERT_GE(fds.back(), 0) << i;
    }
    const long peak = peakResidentWhileSending(pid, fds, lines, 60);
    // Each megabyte held would be 700 MB; a refused block and the
    // connection's own record are some 60 KiB.
    std::printf("header flood: the server grew by %ld KiB at its peak\n", peak - before);
    EXPECT_LT(peak - before, 96 * 1024) << "KiB";
    expectHealthy(server);
    closeAll(fds);
    expectCleanExit(server);
}

TEST(HostileClients, ConnectionsPerAddressAndPerNetworkAreCapped)
{
    raiseDescriptorLimit(8192);
    ASSERT_TRUE(testsupport::addRemoteRanges());
    Server server;
    struct Case {
        const char* host;
        const char* first;  ///< three addresses of one network
        const char* second;
        const char* third;
        const char* otherNetwork;
    } cases[] = {
        {"127.0.0.1", "198.18.66.1", "198.18.66.2", "198.18.66.3", "198.18.67.1"},
        {"::1", "fd85::1", "fd85::2", "fd85::3", "fd85:0:0:1::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        auto open = [&](const char* source, int count) {
            std::vector<int> fds;
            for (int i = 0; i < count; ++i) {
                fds.push_back(connectTo(c.host, server.port(), true, source));
                EXPECT_GE(fds.back(), 0) << source << " " << i;
            }
            return fds;
        };
        auto refused = [&](const std::vector<int>& fds, int count) {
            return testsupport::waitUntil(std::to_string(count) + " connections to be refused", 10,
                                          [&] { return closedCount(fds) >= count; });
        };
        auto hello = [&](const char* source) {
            return curl({"--max-time", std::to_string(testsupport::scaled(10)), "--interface", source,
                         server.url("/hello", c.host)})
                .out;
        };
        // An address holds 32 connections, its network 64.
        const std::vector<int> first = open(c.first, 40);
        EXPECT_TRUE(refused(first, 8));
        const std::vector<int> second = open(c.second, 40);
        EXPECT_TRUE(refused(second, 8));
        const std::vector<int> third = open(c.third, 4);
        EXPECT_TRUE(refused(third, 4));
        EXPECT_EQ(hello(c.third), "");
        // The refused were the only ones closed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(closedCount(first), 8);
        EXPECT_EQ(closedCount(second), 8);
        // Another network, and this host itself, are served as ever.
        EXPECT_EQ(hello(c.otherNetwork), "hello\n");
        expectHealthy(server);
        // What counts is what is held: once some of the first address's
        // connections end, its network has room again.
        for (std::size_t i = 0; i < 4; ++i) {
            close(first[i]);
        }
        EXPECT_TRUE(testsupport::waitUntil("the network to have room again", 10,
                                           [&] { return hello(c.third) == "hello\n"; }));
        closeAll(std::vector<int>(first.begin() + 4, first.end()));
        closeAll(second);
        closeAll(third);
    }
    // The host's own address is not capped: it is where tunnels come from.
    std::vector<int> local;
    for (int i = 0; i < 80; ++i) {
        local.push_back(connectTo(i % 2 ? "::1" : "127.0.0.1", server.port()));
    }
    expectHealthy(server);
    EXPECT_EQ(closedCount(local), 0);
    closeAll(local);
    EXPECT_NE(server.err().find("connections; new ones are refused"), std::string::npos) << server.err();
    expectCleanExit(server);
}

TEST(HostileClients, TheServerRaisesItsDescriptorLimitToTheHardOne)
{
    raiseDescriptorLimit(8192);
    Server server({}, {}, "ulimit -S -n 256; exec");
    std::ifstream limits("/proc/" + std::to_string(server.background().pid()) + "/limits");
    std::string line;
    long soft = 0, hard = 0;
    while (std::getline(limits, line)) {
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream(line.substr(14)) >> soft >> hard;
        }
    }
    EXPECT_GE(hard, 8192);
    // Descriptors above 16383 are never taken, so the soft limit stops there.
    EXPECT_EQ(soft, std::min(hard, 16384L));
    expectHealthy(server);
    expectCleanExit(server);
}

TEST(HostileClients, ClientsThatDoNotSendTheirRequestAreClosedAfterHalfAMinute)
{
    Server server;
    const int pid = server.background().pid();
    const int silent = connectTo("127.0.0.1", server.port());
    const int trickling = connectTo("::1", server.port());
    const int slowBody = connectTo("127.0.0.1", server.port());
    const int steadyBody = connectTo("127.0.0.1", server.port());
    const int answered = connectTo("127.0.0.1", server.port());
    ASSERT_TRUE(sendAll(slowBody, "POST /echo-body?hold HTTP/1.1\r\nContent-Length: 100\r\n\r\nab"));
    // A body that keeps coming at a fair rate has the time it needs.
    const std::size_t steadyLength = 400000;
    ASSERT_TRUE(sendAll(steadyBody, "POST /echo-body?hold HTTP/1.1\r\nContent-Length: " +
                                        std::to_string(steadyLength) + "\r\n\r\n"));
    std::size_t steadySent = 0;
    // A reply that takes long is no idle client.
    ASSERT_TRUE(sendAll(answered, "GET /wait-pipe?40000 HTTP/1.0\r\n\r\n"));
    const double before = testsupport::cpuSeconds(pid);
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const std::string header = "GET /hello HTTP/1.1\r\nHost: x\r\n";
    std::map<int, double> closedAt;
    for (std::size_t sent = 0, slowSent = 0; elapsed() < 30 + testsupport::scaled(15) && closedAt.size() < 3;) {
        // One byte of the header block, and of the slow body, every few seconds.
        if (sent < header.size() && elapsed() > 4.0 * static_cast<double>(sent)) {
            sendAll(trickling, header.substr(sent++, 1));
        }
        if (elapsed() > 4.0 * static_cast<double>(slowSent)) {
            sendAll(slowBody, "c");
            ++slowSent;
        }
        // 2 KiB a second, until little is left.
        while (steadySent < steadyLength - 10000 && static_cast<double>(steadySent) < 2048 * elapsed()) {
            ASSERT_TRUE(sendAll(steadyBody, std::string(2048, 's')));
            steadySent += 2048;
        }
        for (int fd : {silent, trickling, slowBody}) {
            if (closedAt.count(fd) == 0 && closedWithin(fd, 0.1)) {
                closedAt[fd] = elapsed();
            }
        }
    }
    for (int fd : {silent, trickling, slowBody}) {
        ASSERT_EQ(closedAt.count(fd), 1u) << "connection " << fd << " is still open";
        EXPECT_GT(closedAt[fd], 25.0);
    }
    // Waiting costs the server nothing.
    EXPECT_LT((testsupport::cpuSeconds(pid) - before) / elapsed(), 0.1);
    EXPECT_EQ(bodyOf(readReply(answered, 60)), "calls 2\n");
    ASSERT_TRUE(sendAll(steadyBody, std::string(steadyLength - steadySent, 's')));
    EXPECT_NE(bodyOf(readReply(steadyBody, 30)).find("total " + std::to_string(steadyLength)), std::string::npos);
    for (int fd : {silent, trickling, slowBody, steadyBody, answered}) {
        close(fd);
    }
    expectHealthy(server);
    expectCleanExit(server);
}

TEST(HostileClients, OversizedBrokenAndUnfinishedRequestsLeaveTheServerServing)
{
    Server server;
    // A header block as large as a browser's with many cookies is served;
    // one past 33 KiB is refused, whether its end comes or not.
    auto lines = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += "X: " + std::string(95, 'y') + "\r\n";
        }
        return text;
    };
    const struct {
        std::string request;
        std::string reply;
    } blocks[] = {
        {"GET /hello HTTP/1.1\r\n" + lines(330) + "\r\n", "hello\n"},
        {"GET /hello HTTP/1.1\r\n" + lines(340) + "\r\n", "Error: 400\r\n"},
        {"GET /hello HTTP/1.1\r\n" + lines(100000) + "\r\n", "Error: 400\r\n"},
        {"GET /hello HTTP/1.1\r\n" + lines(400), "Error: 400\r\n"},
    };
    for (const auto& b : blocks) {
        const std::string reply = exchange("127.0.0.1", server.port(), b.request);
        EXPECT_EQ(bodyOf(reply), b.reply) << b.request.size();
        if (b.reply != "hello\n") {
            EXPECT_EQ(reply, errorReply(400, "Request is too big"));
        }
    }

    // A body announced but never sent keeps its handler waiting, not the others.
    int stalled = connectTo("127.0.0.1", server.port());
    ASSERT_TRUE(sendAll(stalled, "POST /echo-body HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\nsome"));
    expectHealthy(server);

    for (const char* partial : {"GET /hel", "GET /hello HTTP/1.1\r\nHost: x\r\n", "POST /echo-body HTTP/1.1\r\n",
                                "\r\n\r\n", "GET", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"}) {
        int fd = connectTo("127.0.0.1", server.port());
        sendAll(fd, partial);
        close(fd);
    }
    expectHealthy(server);
    close(stalled);
    expectHealthy(server);
    expectCleanExit(server);
}

TEST(HostileClients, RandomBytesNeverStopTheServer)
{
    Server server;
    std::mt19937 random(20240611);
    using clock = std::chrono::steady_clock;
    clock::time_point end = clock::now() + std::chrono::seconds(3);
    int rounds = 0;
    for (; clock::now() < end && rounds < 400; ++rounds) {
        std::string bytes(1 + random() % 3000, '\0');
        for (char& b : bytes) {
            b = static_cast<char>(random());
        }
        // Sometimes a plausible beginning, so the parser goes further in.
        if (rounds % 3 == 0) {
            bytes = "GET /" + bytes.substr(0, bytes.size() / 2) + " HTTP/1.1\r\n" + bytes;
        }
        if (rounds % 5 == 0) {
            bytes += "\r\n\r\n";
        }
        int fd = connectTo("127.0.0.1", server.port());
        ASSERT_GE(fd, 0);
        sendAll(fd, bytes);
        if (rounds % 2 == 0) {
            readReply(fd, 0.05);
        }
        close(fd);
        if (rounds % 50 == 0) {
            expectHealthy(server);
        }
    }
    expectHealthy(server);
    expectCleanExit(server);
}

}  // namespace
