// The server core: handlers, their replies and bodies, the end of a
// connection and the client's address, against the test daemon.

#include "httpd/HttpdTestSupport.h"
#include "httpd/core.h"
#include "httpd/probe/BigBody.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

using namespace httpdtest;

namespace {

class ServerCore : public SharedServer {
protected:
    /// The share of one processor the server used while action ran.
    static double serverLoadDuring(const std::function<void()>& action)
    {
        const int pid = server->background().pid();
        const double before = testsupport::cpuSeconds(pid);
        const auto start = std::chrono::steady_clock::now();
        action();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return (testsupport::cpuSeconds(pid) - before) / wall;
    }
};

TEST_F(ServerCore, HandlerReplyClosesTheConnectionEvenWithKeepAlive)
{
    // The client is told, so that it sends no next request on it.
    testsupport::RunResult r = curl({"-D-", server->url("/hello")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\n\r\nhello\n");
    // A reply that says so itself keeps its own line.
    EXPECT_EQ(curl({"-D-", server->url("/closing-reply")}).out, "HTTP/1.1 200 OK\r\nconnection: Close\r\n\r\nbye\n");

    int fd = connectTo("127.0.0.1", server->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n"));
    // Kept for a next request, the connection would be closed only when that is overdue.
    EXPECT_TRUE(closedWithin(fd, testsupport::nominalBelow(5, zuhttpd::REQUEST_SECONDS)));
    close(fd);

    r = curl({"-g", server->url("/hello", "::1")});
    EXPECT_EQ(r.out, "hello\n");
}

TEST_F(ServerCore, ClientAddressIsItsOwnForBothFamilies)
{
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        std::string body = curl({"-g", server->url("/echo-env?x=1%26&y", host)}).out;
        std::string expected = std::string("REQUEST_METHOD=GET\nREQUEST_URI=/echo-env\nQUERY_STRING=x=1%26&y\n") +
                               "REMOTE_USER=(null)\nREMOTE_ADDR=" + host + "\nHTTPS=(null)\nOTHER=(null)\n";
        EXPECT_EQ(body, expected);
    }
}

TEST_F(ServerCore, BodyArrivingInPartsIsExpectedUntilItsLastByte)
{
    int fd = connectTo("127.0.0.1", server->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "POST /echo-body HTTP/1.1\r\nContent-Length: 15\r\n\r\n"));
    for (const char* part : {"aaaaa", "bbbbb", "ccccc"}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(sendAll(fd, part));
    }
    std::string body = bodyOf(readReply(fd));
    close(fd);
    // Every call before the last byte sees more body expected; the last does not.
    std::istringstream lines(body);
    std::string line, previous;
    unsigned long total = 0;
    std::vector<std::string> calls;
    while (std::getline(lines, line) && line.compare(0, 5, "total") != 0) {
        calls.push_back(line);
        total += std::stoul(line);
    }
    ASSERT_FALSE(calls.empty());
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
        EXPECT_NE(calls[i].find(" more"), std::string::npos) << calls[i];
    }
    EXPECT_NE(calls.back().find(" last"), std::string::npos) << body;
    EXPECT_EQ(total, 15u);
    EXPECT_NE(body.find("total 15\nhead aaaaabbbbbccccc\n"), std::string::npos) << body;
}

TEST_F(ServerCore, BodyLargerThanTheBufferReachesAHandlerThatWaitsForAFullBuffer)
{
    const std::size_t size = 3 * 1048576 + 12345;
    int fd = connectTo("127.0.0.1", server->port());
    ASSERT_GE(fd, 0);
    std::thread writer([fd, size] {
        sendAll(fd, "POST /echo-body?hold HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                        std::string(size, 'b'));
    });
    std::string body = bodyOf(readReply(fd, 120));
    writer.join();
    close(fd);
    EXPECT_NE(body.find("1048576 more full\n"), std::string::npos) << body.substr(0, 300);
    EXPECT_NE(body.find("total " + std::to_string(size) + "\n"), std::string::npos) << body.substr(0, 300);
}

TEST_F(ServerCore, LongReplyArrivesWhole)
{
    testsupport::TempDir dir;
    testsupport::RunResult r = curl({"-o", dir / "big", server->url("/big")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(testsupport::readFile(dir / "big") == httpdprobe::bigBody());
}

TEST_F(ServerCore, HandlerThatIsNotDoneIsCalledAgainAndItsBytesFlow)
{
    EXPECT_EQ(curl({server->url("/slow?5")}).out, "call 1\ncall 2\ncall 3\ncall 4\ncall 5\n");
}

TEST_F(ServerCore, WaitingHandlersAreNotCalledUntilWhatTheyWaitForComes)
{
    // One waits for its pipe, one for a form of 100 bytes of which two came.
    testsupport::Background piped({"curl", "-s", "--max-time", std::to_string(testsupport::scaled(120)), server->url("/wait-pipe?2000")});
    int form = connectTo("127.0.0.1", server->port());
    ASSERT_GE(form, 0);
    ASSERT_TRUE(sendAll(form, "POST /echo-body?hold HTTP/1.1\r\nContent-Length: 100\r\n\r\nab"));
    const double load = serverLoadDuring([&] {
        // Others are served meanwhile.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(curl({server->url("/hello")}).out, "hello\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    });
    EXPECT_LT(load, 0.1) << "the server spins while its handlers wait";
    EXPECT_EQ(piped.wait(120), 0);
    EXPECT_EQ(piped.out(), "calls 2\n");
    // The rest of the form wakes its handler.
    ASSERT_TRUE(sendAll(form, std::string(98, 'c')));
    EXPECT_NE(bodyOf(readReply(form)).find("100 last\ntotal 100\nhead abcc"), std::string::npos);
    close(form);
}

TEST_F(ServerCore, ErrorRepliesKeepAnHttp11ConnectionAndPipelinedRequestsAreAnswered)
{
    int fd = connectTo("127.0.0.1", server->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\nGET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(readUntilClosed(fd),
              errorReply(404, "Not Found") + "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\n\r\nhello\n");
    close(fd);

    // A request after a handler's reply, which closes the connection, gets
    // no answer; its client was told.
    fd = connectTo("127.0.0.1", server->port());
    ASSERT_TRUE(sendAll(fd, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(readUntilClosed(fd), "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\n\r\nhello\n");
    close(fd);

    // HTTP/1.0 and "Connection: close" end the connection after the error reply.
    for (const char* request : {"GET /nothing HTTP/1.0\r\n\r\n", "GET /nothing HTTP/1.1\r\nConnection: close\r\n\r\n"}) {
        fd = connectTo("127.0.0.1", server->port());
        ASSERT_TRUE(sendAll(fd, request));
        EXPECT_EQ(readReply(fd), errorReply(404, "Not Found"));
        EXPECT_TRUE(closedWithin(fd, testsupport::nominalBelow(5, zuhttpd::REQUEST_SECONDS))) << request;
        close(fd);
    }
}

}  // namespace
