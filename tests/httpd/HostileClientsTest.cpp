// Hostile and careless clients: many connections, oversized and broken
// requests, random bytes. The server stays up and keeps serving others.

#include "httpd/HttpdTestSupport.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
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

/// Raises this process's descriptor limit, which the daemon inherits.
void raiseDescriptorLimit(rlim_t wanted)
{
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < wanted) {
        limit.rlim_max = wanted;
    }
    limit.rlim_cur = wanted;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
}

TEST(HostileClients, IdleConnectionsAboveDescriptor1023AreHeldWhileOthersAreServed)
{
    raiseDescriptorLimit(8192);
    Server server({}, {}, "ulimit -n 4096; exec");
    std::vector<int> idle;
    for (int i = 0; i < 1500; ++i) {
        int fd = connectTo(i % 2 ? "127.0.0.1" : "::1", server.port());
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
    // Twice as many connections as the server has descriptors, started in
    // bursts the listen queue can take; none of them ever sends a byte.
    std::vector<int> idle;
    for (int i = 0; i < 2000; ++i) {
        int fd = connectTo(i % 2 ? "127.0.0.1" : "::1", server.port(), false);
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
        EXPECT_TRUE(testsupport::tookAtMost(1.0, asked, "request " + std::to_string(i)));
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

TEST(HostileClients, RunningOutOfDescriptorsNeverEndsAClientSendingItsBody)
{
    raiseDescriptorLimit(8192);
    Server server({}, {}, "ulimit -n 64; exec");
    // The oldest client of all is in the middle of its request body.
    const int poster = connectTo("127.0.0.1", server.port());
    ASSERT_TRUE(sendAll(poster, "POST /echo-body?hold HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
    expectHealthy(server);
    // Far more idle clients than descriptors: room is made among them.
    std::vector<int> idle;
    for (int i = 0; i < 150; ++i) {
        const int fd = connectTo("127.0.0.1", server.port(), false);
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    EXPECT_TRUE(testsupport::waitUntil("idle connections to be closed", 30, [&] {
        return server.err().find("idle connections to make room for new clients") != std::string::npos;
    }));
    ASSERT_TRUE(sendAll(poster, "defghij"));
    EXPECT_EQ(bodyOf(readReply(poster, 30)), "10 last\ntotal 10\nhead abcdefghij\n");
    close(poster);
    for (int fd : idle) {
        close(fd);
    }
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
    std::string lines;
    for (int i = 0; i < 100000; ++i) {
        lines += "X: y\r\n";
    }
    EXPECT_EQ(bodyOf(exchange("127.0.0.1", server.port(), "GET /hello HTTP/1.1\r\n" + lines + "\r\n")), "hello\n");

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
