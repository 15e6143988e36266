// Clients that hold connections by sending their requests slowly, from many
// hosts, against the web wizard's web server at the usual 1,024 descriptors:
// the logged-in administrator's pages keep their answers.

#include "webpages/FrontendTestSupport.h"
#include "support/TestSupport.h"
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
    ASSERT_TRUE(server.holdToUsualDescriptors());

    // More slow bodies than the server has descriptors, from seven remote
    // networks, each a login-sized form sent a byte a second.
    ASSERT_TRUE(testsupport::addRemoteRanges());
    std::vector<std::string> sources;
    for (int i = 0; i < 1100; ++i) {
        sources.push_back(testsupport::remoteSource(i));
    }
    testsupport::SlowBodies flood("::1", server.port(), sources,
                                  "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 2000\r\n\r\nl");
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
        held = std::max(held, testsupport::openDescriptorCount(server.pid()));
        if (::testing::Test::HasFailure()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // The flood held nearly every descriptor all along.
    EXPECT_GT(held, 800u);
    // The flood comes from crowded networks and comes back as fast as it is
    // cut: newcomers never wait in the listen queue behind it. A count, not a
    // time, so that no load lets a wait pass.
    EXPECT_FALSE(contains(server.err(), "new clients wait")) << server.err();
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
