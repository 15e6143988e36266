// Hostile and careless clients: many connections, oversized and broken
// requests, random bytes. The server stays up and keeps serving others.

#include "httpd/HttpdTestSupport.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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
    using clock = std::chrono::steady_clock;
    std::string answer;
    for (clock::time_point end = clock::now() + std::chrono::seconds(60); clock::now() < end && answer != "hello\n";) {
        answer = curl({"--max-time", "5", server.url("/hello")}).out;
    }
    EXPECT_EQ(answer, "hello\n");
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
