// Clients that hold connections by sending their requests slowly, from many
// hosts, against the web wizard's web server at the usual 1,024 descriptors:
// the logged-in administrator's pages keep their answers.

#include "webpages/FrontendTestSupport.h"
#include "support/TimeScale.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

using namespace webtest;

namespace {

/// Clients that each post a login-sized form to "/" and then send one byte
/// of it every second, from an address of their own, 50 addresses to a
/// network 127.<first>.N.0/24; a client the server closes comes back. Until
/// the object ends.
class SlowBodies {
public:
    SlowBodies(int port, int count, int first) : port(port)
    {
        for (int i = 0; i < count; ++i) {
            sources.push_back("127." + std::to_string(first) + "." + std::to_string(i / 50) + "." +
                              std::to_string(i % 50 + 1));
            fds.push_back(testsupport::connectTo("127.0.0.1", port, false, sources.back()));
        }
        sender = std::thread([this] { send(); });
    }
    ~SlowBodies()
    {
        stop = true;
        sender.join();
        for (int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    SlowBodies(const SlowBodies&) = delete;
    SlowBodies& operator=(const SlowBodies&) = delete;

private:
    static bool closedByServer(int fd)
    {
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

    void send()
    {
        const std::string header = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 2000\r\n\r\nl";
        std::vector<bool> started(fds.size(), false);
        for (int round = 0; !stop; ++round) {
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (started[i] && closedByServer(fds[i])) {
                    close(fds[i]);
                    fds[i] = testsupport::connectTo("127.0.0.1", port, false, sources[i]);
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
                        started[i] = ::send(fds[i], header.data(), header.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
                    }
                } else if (round % 4 == 0) {
                    ::send(fds[i], "o", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }

    int port;
    std::vector<std::string> sources;
    std::vector<int> fds;
    std::atomic<bool> stop{false};
    std::thread sender;
};

std::size_t openDescriptors(int pid)
{
    std::error_code ignored;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
        ++n;
    }
    return n;
}

TEST(SlowClients, TheAdministratorLogsInAndFollowsTheProgressWhileSlowBodiesFloodTheServer)
{
    // The flood's sockets are this process's descriptors.
    rlimit own;
    getrlimit(RLIMIT_NOFILE, &own);
    own.rlim_max = std::max<rlim_t>(own.rlim_max, 8192);
    own.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
    testsupport::RunResult password = testsupport::run({"chpasswd"}, {}, "root:Root-pass-123\n");
    ASSERT_EQ(password.exitCode, 0) << password.err;

    FakeBackend backend;
    backend.answer("set_locale", "<morvane status=\"ok\"/>");
    backend.answer("get_progress_delta",
                   "<morvane status=\"ok\"><products><product id=\"quarn\" name=\"Quarn\"><progress "
                   "status=\"in_progress\" percentage=\"40\"/></product></products></morvane>");
    const std::string feed = "[[{ \"prodId\": \"quarn\", \"status\": \"in_progress\" , \"percentage\": \"40\"}]]";
    Frontend server;
    // The usual limit of a process, which the server cannot raise.
    const rlimit usual = {1024, 1024};
    ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &usual, nullptr), 0);

    // More slow bodies than the server has descriptors, from 22 networks.
    SlowBodies flood(server.port(), 1100, 70);
    EXPECT_TRUE(testsupport::waitUntil("the flood to fill the server", 30, [&] {
        return contains(server.err(), "to make room for new clients");
    })) << server.err();

    auto ask = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--max-time", std::to_string(testsupport::scaled(10))});
        const testsupport::RunResult r = server.curl(args);
        return Reply{r.out};
    };
    // The login page, and the login with the system password, whose check
    // takes descriptors of its own.
    const std::string preLogin = ask({server.url("/")}).cookie();
    ASSERT_FALSE(preLogin.empty()) << server.err();
    const auto asked = std::chrono::steady_clock::now();
    const Reply login = ask({"-b", "sessionID=" + preLogin, "--data", "login_locale=en_US&login=root&password=Root-pass-123",
                             server.url("/")});
    EXPECT_TRUE(testsupport::tookAtMost(10, asked, "the login"));
    ASSERT_TRUE(contains(login.body(), "url=/summary.html")) << login.text << server.err();
    const std::string session = login.cookie();

    std::size_t held = 0;
    for (int i = 0; i < 10; ++i) {
        const auto polled = std::chrono::steady_clock::now();
        const Reply reply = ask({"-b", "sessionID=" + session, server.url("/percentage.html")});
        EXPECT_EQ(reply.status(), "HTTP/1.1 200 OK") << i << "\n" << reply.text;
        EXPECT_EQ(reply.body(), feed) << i;
        EXPECT_TRUE(testsupport::tookAtMost(2, polled, "answer " + std::to_string(i)));
        held = std::max(held, openDescriptors(server.pid()));
        if (::testing::Test::HasFailure()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // The flood held nearly every descriptor all along.
    EXPECT_GT(held, 800u);
}

TEST(SlowClients, BeforeALoginOnlyASmallFormMayBePosted)
{
    LoggedIn site;
    const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    auto announcing = [](std::size_t length) { return "Content-Length: " + std::to_string(length) + "\r\n\r\n"; };
    const std::string large = "login=nobody&password=" + std::string(5000, 'p');
    // A larger body is refused before any of it is read; one of a login's
    // size, and any from the logged-in session, is read and answered.
    struct Case {
        std::string request;
        std::string status;
    } cases[] = {
        {head + announcing(1000000), "HTTP/1.1 413 Request Entity Too Large"},
        {head + "Cookie: sessionID=no-such-session\r\n" + announcing(4097), "HTTP/1.1 413 Request Entity Too Large"},
        {head + announcing(4096) + "login=nobody&password=" + std::string(4096 - 22, 'p'), "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases) {
        const Reply reply{site.server.exchange(c.request)};
        EXPECT_EQ(reply.status(), c.status) << c.request.substr(0, 100) << "\n" << reply.text.substr(0, 300);
    }
    EXPECT_EQ(request(site.server, "POST", "/", "", large).status(), "HTTP/1.1 413 Request Entity Too Large");
    EXPECT_EQ(site.post("/", large).status(), "HTTP/1.1 303 See Other");
}

}  // namespace
