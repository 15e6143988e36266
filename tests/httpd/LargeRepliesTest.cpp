// Large replies: files and answers kept in memory, over plain and TLS
// connections, to clients that still send while they wait, and to many
// clients at once.

#include "httpd/HttpdTestSupport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

using namespace httpdtest;

namespace {

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (char& c : s) {
        c = static_cast<char>(random());
    }
    return s;
}

/// One daemon for the suite, on a plain and a TLS port: a document root with
/// a file of a little over 3 MiB, and two answers from memory, one of a
/// little over 1 MiB and one of 40 KB.
class LargeReplies : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        top = new testsupport::TempDir();
        const std::string root = *top / "www";
        testsupport::sh("mkdir -p '" + root + "'");
        fileBytes = randomBytes(3 * 1048576 + 5, 1);
        bigBytes = randomBytes(1048576 + 7, 2);
        smallBytes = randomBytes(40000, 3);
        testsupport::writeFile(root + "/big.bin", fileBytes);
        testsupport::writeFile(*top / "memory-big", bigBytes);
        testsupport::writeFile(*top / "memory-small", smallBytes);
        accessLog = *top / "access.log";
        server = new Server({"-ports", "0,0s", "-ssl_cert", makeServerPem(*top), "-root", root, "-access_log",
                             accessLog},
                            {"HTTPD_TESTD_SERVE=/memory-big=" + (*top / "memory-big") +
                             ",/memory-small=" + (*top / "memory-small")});
    }
    static void TearDownTestSuite()
    {
        delete server;
        delete top;
        server = nullptr;
        top = nullptr;
    }

    /// The header the test daemon writes before an answer from memory.
    static std::string memoryHeader(std::size_t size)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(size) +
               "\r\nConnection: close\r\n\r\n";
    }

    static testsupport::TempDir* top;
    static Server* server;
    static std::string fileBytes, bigBytes, smallBytes, accessLog;
};

testsupport::TempDir* LargeReplies::top = nullptr;
Server* LargeReplies::server = nullptr;
std::string LargeReplies::fileBytes, LargeReplies::bigBytes, LargeReplies::smallBytes, LargeReplies::accessLog;

TEST_F(LargeReplies, ArriveWholeFromFilesAndMemoryOverPlainAndTls)
{
    struct Case {
        const char* path;
        std::vector<std::string> more;
        std::string body;
    };
    const Case cases[] = {
        {"/big.bin", {}, fileBytes},
        {"/big.bin", {"-H", "Range: bytes=1048570-2097160"}, fileBytes.substr(1048570, 1048591)},
        {"/memory-big", {}, bigBytes},
        {"/memory-small", {}, smallBytes},
    };
    for (const char* scheme : {"http", "https"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(scheme) + " " + c.path + " " + ::testing::PrintToString(c.more));
            testsupport::TempDir out;
            const int port = server->port(std::string(scheme) == "http" ? 0 : 1);
            std::vector<std::string> args = {"-k", "-o", out / "body", "-D", out / "head",
                                             std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + c.path};
            args.insert(args.end(), c.more.begin(), c.more.end());
            testsupport::RunResult r = curl(args);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(testsupport::readFile(out / "body") == c.body);
            std::string head = testsupport::readFile(out / "head");
            if (c.path == std::string("/big.bin")) {
                EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"),
                          std::string::npos)
                    << head;
            } else {
                EXPECT_EQ(head, memoryHeader(c.body.size()));
            }
        }
    }

    // A file reply keeps the connection for the next request, which gets its whole reply too.
    int fd = connectTo("127.0.0.1", server->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET /big.bin HTTP/1.1\r\n\r\nHEAD /big.bin HTTP/1.1\r\n\r\nGET /big.bin HTTP/1.1\r\n"
                            "Connection: close\r\n\r\n"));
    std::string replies = readUntilClosed(fd, 60);
    close(fd);
    std::vector<std::string> bodies;
    for (std::size_t at = 0; at < replies.size();) {
        std::size_t end = replies.find("\r\n\r\n", at);
        ASSERT_EQ(replies.compare(at, 15, "HTTP/1.1 200 OK"), 0);
        ASSERT_NE(end, std::string::npos);
        std::size_t length = bodies.size() == 1 ? 0 : fileBytes.size();
        bodies.push_back(replies.substr(end + 4, length));
        at = end + 4 + length;
    }
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_TRUE(bodies[0] == fileBytes && bodies[1].empty() && bodies[2] == fileBytes);

    // The access log counts every byte of every reply.
    std::string log = testsupport::readFile(accessLog);
    for (const std::string& counted :
         {"\"GET /big.bin HTTP/1.1\" 200 " + std::to_string(fileBytes.size()) + " ",
          std::string("\"GET /big.bin HTTP/1.1\" 206 1048591 "),
          "\"GET /memory-big HTTP/1.1\" 200 " + std::to_string(memoryHeader(bigBytes.size()).size() + bigBytes.size()) +
              " "}) {
        EXPECT_NE(log.find(counted), std::string::npos) << counted << "\n" << log;
    }
}

TEST_F(LargeReplies, ClientsThatStillSendWhatNobodyReadsGetTheWholeReply)
{
    // Each client asks for a large reply and, while that waits unread, goes
    // on sending what the server never reads: the rest of a body no handler
    // takes, or next requests after a reply that ends the connection.
    std::string pipelined;
    while (pipelined.size() < 1048576) {
        pipelined += "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    const std::string body(4194304, 'b');
    struct Case {
        const char* what;
        std::string request, rest, expected;
    };
    const Case cases[] = {
        {"a body", "POST /memory-big HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n", body,
         memoryHeader(bigBytes.size()) + bigBytes},
        {"next requests", "GET /memory-big HTTP/1.1\r\nHost: x\r\n\r\n", pipelined,
         memoryHeader(bigBytes.size()) + bigBytes},
        {"a body after a file", "GET /big.bin HTTP/1.1\r\nConnection: close\r\nContent-Length: 4194304\r\n\r\n", body,
         fileBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = connectTo("127.0.0.1", server->port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, c.request));
        std::thread sender([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            sendAll(fd, c.rest);
        });
        // The reply waits while the client still sends.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::string reply = readUntilClosed(fd, 60);
        sender.join();
        close(fd);
        if (c.expected == fileBytes) {
            EXPECT_EQ(reply.compare(0, 15, "HTTP/1.1 200 OK"), 0);
            reply = bodyOf(reply);
        }
        EXPECT_EQ(reply.size(), c.expected.size());
        EXPECT_TRUE(reply == c.expected);
    }
    EXPECT_EQ(curl({server->url("/hello")}).out, "hello\n");
}

TEST_F(LargeReplies, MemoryStaysFlatWithTheNumberOfClients)
{
    // Clients that ask for a megabyte and read nothing of it: the replies
    // wait in the kernel, and the server holds no copy of them per client.
    const int pid = server->background().pid();
    for (const char* path : {"/memory-big", "/big.bin"}) {
        SCOPED_TRACE(path);
        const long before = testsupport::residentKib(pid);
        std::vector<int> clients;
        for (int i = 0; i < 128; ++i) {
            int fd = connectTo("127.0.0.1", server->port());
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(sendAll(fd, std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
            clients.push_back(fd);
        }
        // Every client has its reply started.
        for (int fd : clients) {
            char byte;
            ASSERT_EQ(recv(fd, &byte, 1, 0), 1);
        }
        const long during = testsupport::residentKib(pid);
        for (int fd : clients) {
            close(fd);
        }
        EXPECT_LT(during - before, 24 * 1024) << "before " << before << " KiB, with 128 clients " << during << " KiB";
    }
    EXPECT_EQ(curl({server->url("/hello")}).out, "hello\n");
}

// TLS clients that each ask for the 3 MiB file, read its first bytes and stop
// reading: the server's resident memory before and with all of them
// waiting; then they close, and the script ends once the server has ended
// every one of their requests.
const char* const waitingTlsClients = R"PY(
import os, socket, ssl, sys, time
port, pid, log, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
limit = 60 * float(os.environ.get("MORVANE_TEST_TIME_SCALE") or 1)
def rss():
    for line in open("/proc/%s/status" % pid):
        if line.startswith("VmRSS"):
            return int(line.split()[1])
def ended():
    return sum(1 for line in open(log) if "GET /big.bin" in line)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
before, ended_before = rss(), ended()
clients = []
for i in range(count):
    s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=limit), server_hostname="localhost")
    s.sendall(b"GET /big.bin HTTP/1.0\r\n\r\n")
    if not s.recv(100):
        sys.exit("no reply")
    clients.append(s)
during = rss()
for s in clients:
    s.close()
deadline = time.monotonic() + limit
while ended() < ended_before + count:
    if time.monotonic() > deadline:
        sys.exit("the server did not end the requests")
    time.sleep(0.02)
print(before, during)
)PY";

TEST_F(LargeReplies, TlsClientsThatReadSlowlyHoldOneRecordOfAFileEach)
{
    // A file goes out over TLS a record at a time, so a client that reads
    // slowly holds one record's worth of it, not a buffer's. A sanitized
    // build's allocator holds freed memory back for a while: without that
    // hold its memory is what the server keeps. (What an idle server gives
    // back after its TLS clients, which the sanitized build's allocator
    // keeps for itself, the web server benchmark measures.)
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string log = *top / "tls-access.log";
    Server tls({"-ports", "0s", "-ssl_cert", makeServerPem(*top), "-root", *top / "www", "-access_log", log},
               {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":quarantine_size_mb=0"});
    const int clients = 96;
    const testsupport::RunResult r =
        testsupport::run({"timeout", std::to_string(testsupport::scaled(300)), testsupport::python3(), "-c", waitingTlsClients,
                          std::to_string(tls.port()), std::to_string(tls.background().pid()), log,
                          std::to_string(clients)});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    long before = 0, during = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%ld %ld", &before, &during), 2) << r.out;
    EXPECT_LT(during - before, 16 * 1024) << "before " << before << " KiB, with " << clients << " clients " << during
                                          << " KiB";
    EXPECT_TRUE(curl({"-k", tls.url("/big.bin", "127.0.0.1", "https")}).out == fileBytes);
    EXPECT_EQ(tls.stop(), 0);
    EXPECT_EQ(tls.err().find("AddressSanitizer"), std::string::npos) << tls.err();
}

}  // namespace
