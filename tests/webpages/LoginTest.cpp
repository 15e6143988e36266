// Logging in to the web server process, by the one-time secret and by the
// system password through PAM, and what a login session then may do: the
// request gate, the CSRF token, the language switch and the session table
// under load. The back end is fake_backend.py; the system password login is
// also walked in a browser.

#include "webpages/FrontendTestSupport.h"

#include "support/HttpClient.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"
#include "httpd/zuhttpd.h"
#include "webpages/Login.h"
#include "webpages/LoginPolicy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using webtest::contains;
using webtest::FakeBackend;
using webtest::Frontend;
using webtest::Reply;
using webtest::request;

using webtest::testSecret;

bool isLoginPage(const Reply& reply)
{
    return reply.status() == "HTTP/1.1 200 OK" && reply.body().find("name=\"password\"") != std::string::npos;
}

/// Logs in with the secret; the session id.
std::string secretLogin(const Frontend& server, const std::string& preLogin = std::string())
{
    Reply reply = request(server, "GET", std::string("/?secret=") + testSecret, preLogin);
    EXPECT_EQ(reply.status(), "HTTP/1.1 303 See Other") << reply.text;
    return reply.cookie();
}

TEST(SecretLogin, LogsInOnceUnderAFreshIdWithAStrictCookie)
{
    for (bool tls : {true, false}) {
        FakeBackend backend;
        backend.answer("get_current_page", "<morvane status=\"ok\"><page id=\"components\"/></morvane>");
        Frontend server(tls, {std::string("WEB_SECRET=") + testSecret});
        Reply first = request(server, "GET", "/");
        EXPECT_TRUE(isLoginPage(first)) << first.text;
        const std::string preLogin = first.cookie();
        ASSERT_FALSE(preLogin.empty()) << first.text;

        Reply login = request(server, "GET", std::string("/?secret=") + testSecret, preLogin);
        EXPECT_EQ(login.status(), "HTTP/1.1 303 See Other") << login.text;
        EXPECT_EQ(login.header("Location"), "/select_components.html");
        const std::string id = login.cookie();
        EXPECT_NE(id, preLogin);
        EXPECT_EQ(login.header("Set-Cookie"),
                  "sessionID=" + id + (tls ? "; secure" : "") + "; HttpOnly; SameSite=Lax");

        EXPECT_EQ(request(server, "GET", "/", id).header("Location"), "/select_components.html");
        // The id known before the login opens nothing, and the secret works once.
        EXPECT_TRUE(isLoginPage(request(server, "GET", "/", preLogin)));
        EXPECT_TRUE(isLoginPage(request(server, "GET", std::string("/?secret=") + testSecret)));
        EXPECT_TRUE(isLoginPage(request(server, "GET", "/?secret=abcdefghijklmnopqrsx")));
        EXPECT_EQ(server.stop(), 0) << server.err();
    }
}

TEST(SecretLogin, WithoutTheVariableNoSecretLogsIn)
{
    FakeBackend backend;
    Frontend server(false, {"WEB_SECRET="});
    for (const char* query : {"/?secret=", "/?secret=abcdefghijklmnopqrst", "/?secret=x&secret=y"}) {
        EXPECT_TRUE(isLoginPage(request(server, "GET", query))) << query;
    }
    // Pages without a login handler of their own answer the login too.
    EXPECT_TRUE(isLoginPage(request(server, "GET", "/test/csrf")));
}

TEST(SessionGate, FormPostsNeedTheirSessionsTokenAndLocalesAreChecked)
{
    const std::string handedOver(24, 'k');
    FakeBackend backend;
    backend.answer("set_test_page", "<morvane status=\"ok\"/>");
    backend.answer("set_locale", "<morvane status=\"ok\"/>");
    Frontend server(false, {std::string("WEB_SECRET=") + testSecret, "ZU_WEB_UI_SESSION_ID=" + handedOver,
                            "MORVANE_TEST_LOG_LEVEL=3"});
    const std::string first = secretLogin(server);
    const std::string firstToken = request(server, "GET", "/test/csrf", first).body();
    ASSERT_EQ(firstToken.size(), 36u) << firstToken;

    // The handed-over id logs a second browser in, once.
    Reply adopted = request(server, "GET", "/test/page", handedOver);
    EXPECT_EQ(adopted.status(), "HTTP/1.1 303 See Other") << adopted.text;
    EXPECT_EQ(adopted.cookie(), handedOver);
    const std::string token = request(server, "GET", "/test/csrf", handedOver).body();
    ASSERT_EQ(token.size(), 36u) << token;
    EXPECT_NE(token, firstToken);
    EXPECT_TRUE(isLoginPage(request(server, "GET", "/", first)));

    EXPECT_EQ(request(server, "POST", "/test/page", handedOver, "value=1").text.substr(0, 14), "HTTP/1.1 403\r\n");
    EXPECT_EQ(request(server, "POST", "/test/page", handedOver, "csrf_token=" + firstToken).status(), "HTTP/1.1 403");
    EXPECT_EQ(request(server, "POST", "/test/page", handedOver, "csrf_token=" + token.substr(0, 35)).status(),
              "HTTP/1.1 403");
    Reply posted = request(server, "POST", "/test/page", handedOver, "value=1&csrf_token=" + token);
    EXPECT_EQ(posted.status(), "HTTP/1.1 303 See Other") << posted.text;
    EXPECT_EQ(posted.header("Location"), "/summary.html");

    // A supported locale switches the language; anything else sends nothing.
    request(server, "GET", "/test/csrf?locale=de_DE.UTF-8", handedOver);
    request(server, "GET", "/test/csrf?locale=en%22%2F%3E%3Cx%20y%3D%22", handedOver);
    request(server, "GET", "/test/csrf?locale=xx_YY", handedOver);
    std::vector<std::string> locales;
    for (const std::string& line : backend.requests()) {
        if (line.compare(0, 11, "set_locale\t") == 0) {
            locales.push_back(line);
        }
    }
    ASSERT_EQ(locales.size(), 1u);
    EXPECT_TRUE(contains(locales[0], "<locale name=\"de_DE.UTF-8\" />")) << locales[0];

    // The log names no session id and no token.
    EXPECT_EQ(server.stop(), 0);
    const std::string log = server.err();
    EXPECT_TRUE(contains(log, "csrf_token")) << "the debug lines are on";
    for (const std::string& secretText : {first, handedOver, firstToken, token}) {
        EXPECT_FALSE(contains(log, secretText)) << secretText;
    }
}

TEST(SessionGate, StrangersAndBrokenCookiesDoNotLogTheAdministratorOut)
{
    FakeBackend backend;
    Frontend server(false, {std::string("WEB_SECRET=") + testSecret});
    const std::string id = secretLogin(server);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(isLoginPage(request(server, "GET", "/")));
        ASSERT_TRUE(isLoginPage(request(server, "GET", "/", std::string(24, 'a' + i % 26))));
    }
    const std::vector<std::string> broken = {
        "sessionID=" + id + ";",
        "sessionID=" + std::string(5002, 'v'),
        std::string(5002, 'n') + "=v; sessionID=" + id,
        std::string("a\xff=\xc3\xa9; sessionID=x"),
    };
    for (const std::string& cookie : broken) {
        Reply reply{server.exchange("GET / HTTP/1.1\r\nHost: x\r\nCookie: " + cookie + "\r\n\r\n")};
        EXPECT_TRUE(isLoginPage(reply)) << reply.text.substr(0, 200);
        EXPECT_FALSE(reply.cookie().empty());
        EXPECT_NE(reply.cookie(), id);
    }
    // 33 clients at once, none with a cookie.
    std::vector<std::unique_ptr<testsupport::Background>> clients;
    for (int i = 0; i < 33; ++i) {
        clients.emplace_back(new testsupport::Background({"curl", "-s", "-o", "/dev/null", server.url("/")}));
    }
    for (auto& client : clients) {
        EXPECT_EQ(client->wait(120), 0);
    }
    EXPECT_EQ(request(server, "GET", "/", id).status(), "HTTP/1.1 303 See Other");
    EXPECT_TRUE(server.running());
}

TEST(SessionGate, SlowCutAndOversizedFormPostsNeverStopTheServer)
{
    FakeBackend backend;
    Frontend server;
    const std::string cookie = request(server, "GET", "/").cookie();
    const std::string form = "login_locale=en_US&login=nobody&password=x";
    const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nCookie: sessionID=" + cookie +
                             "\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n";
    // The form arrives in two parts a second apart: it is read whole.
    int slow = testsupport::connectTo("127.0.0.1", server.port());
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(testsupport::sendAll(slow, head + form.substr(0, 20)));
    // Meanwhile another client is served, and one that never finishes goes away.
    int cut = testsupport::connectTo("127.0.0.1", server.port());
    ASSERT_TRUE(testsupport::sendAll(cut, head + "login=ro"));
    ::close(cut);
    EXPECT_TRUE(isLoginPage(request(server, "GET", "/")));
    // Waiting for the rest of a form costs the server nothing.
    const double before = testsupport::cpuSeconds(server.pid());
    ::sleep(2);
    EXPECT_LT(testsupport::cpuSeconds(server.pid()) - before, 0.2);
    ASSERT_TRUE(testsupport::sendAll(slow, form.substr(20)));
    Reply slowReply{testsupport::readUntilClosed(slow, 30)};
    ::close(slow);
    EXPECT_TRUE(contains(slowReply.body(), "Unable to log you in")) << slowReply.text;
    EXPECT_TRUE(contains(slowReply.body(), "value=\"nobody\""));
    // A body larger than the server's buffer neither hangs the server nor ends it.
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "big", "login=nobody&password=" + std::string(3 * 1024 * 1024, 'p'));
    server.curl({"-b", "sessionID=" + cookie, "--data-binary", "@" + (dir / "big"), server.url("/")});
    EXPECT_TRUE(isLoginPage(request(server, "GET", "/")));
    EXPECT_TRUE(server.running());
}

TEST(LoginPage, AHostileLoginPostedFromAnotherSiteShowsAsTextAndRunsNoScript)
{
    FakeBackend backend;
    Frontend server;
    // A page elsewhere posts the login form to the wizard, with a login that
    // would close the field's attribute and start a script were it not escaped.
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "other-site.html",
                           "<html><body><form method=\"post\" action=\"" + server.url("/") + "\">"
                           "<input type=\"hidden\" name=\"login\" "
                           "value=\"&amp;#x&quot;&gt;&lt;script&gt;alert(document.cookie)&lt;/script&gt;&amp;#x&lt;b&gt;;\">"
                           "<input type=\"hidden\" name=\"password\" value=\"x\">"
                           "<input type=\"hidden\" name=\"login_locale\" value=\"en_US\">"
                           "<button id=\"go\" type=\"submit\">go</button></form></body></html>\n");
    const std::string steps = "[{\"open\": \"file://" + (dir / "other-site.html") + R"J("},
        {"click": "#go"},
        {"expect": {"path": "/", "trail": ["200 /"], "lacks": ["<script>alert", "<b>;"], "eval": [
            ["document.getElementById('login').value", "&#x\"><script>alert(document.cookie)</script>&#x<b>;"],
            ["document.querySelectorAll('.msg-error').length", "1"],
            ["document.querySelectorAll('b').length", "0"]]}}
    ])J";
    testsupport::RunResult r = webtest::webWalk({"--steps", steps});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "walk: ok\n") << r.err;
}

/// A shell loop that posts a wrong password for root again and again, each
/// time from a new network, in turn from 30 /16s of the attacker's own
/// (10.<10 + 30 attacker + n % 30>.<n>.1, remote), so that no prefix of them sees
/// the failures of several networks within a test.
std::string attackLoop(const Frontend& server, int attacker)
{
    return "for i in $(seq 1 250); do curl -s -o /dev/null --max-time " + std::to_string(testsupport::scaled(60)) +
           " --interface 10.$((" + std::to_string(10 + 30 * attacker) +
           " + i % 30)).$i.1 --data 'login=root&password=wrong-pass' " + server.url("/") + "; done";
}

/// A login post from the source address to the server's address host; the reply.
std::string postFrom(const Frontend& server, const std::string& source, const std::string& host,
                     const std::string& password)
{
    const std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/";
    return testsupport::curl({"-i", "--interface", source, "--data",
                              "login_locale=en_US&login=root&password=" + password, url})
        .out;
}

bool loggedIn(const std::string& reply)
{
    return reply.find("url=/summary.html") != std::string::npos;
}

const char* const uncheckedText = "Your login could not be checked now because other logins";
const char* const networkRefusedText = "Logins from your network are refused for a while";
const char* const networkWaitingText = "because another login from your network is waiting to be checked";

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t found = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) {
        ++found;
    }
    return found;
}

/// One request from the source address to the server's address host, with
/// the cookies given ("a=1; b=2") and a form body for a POST.
Reply requestFrom(const Frontend& server, const std::string& host, const std::string& source,
                  const std::string& method, const std::string& cookies, const std::string& form = std::string())
{
    std::string text = method + " / HTTP/1.1\r\nHost: x\r\n";
    if (!cookies.empty()) {
        text += "Cookie: " + cookies + "\r\n";
    }
    if (method == "POST") {
        text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
                "\r\n";
    }
    const int fd = testsupport::connectTo(host, server.port(), true, source);
    EXPECT_GE(fd, 0) << source;
    if (fd < 0) {
        return Reply{};
    }
    testsupport::sendAll(fd, text + "\r\n" + form);
    Reply reply{testsupport::readUntilClosed(fd, 60)};
    ::close(fd);
    return reply;
}

/// "name=value" of every cookie a reply sets, as a Cookie header joins them.
std::string cookiesSet(const Reply& reply)
{
    std::string cookies;
    const std::string head = reply.text.substr(0, reply.text.find("\r\n\r\n"));
    for (std::size_t at = 0; (at = head.find("\r\nSet-Cookie: ", at)) != std::string::npos;) {
        at += 14;
        const std::size_t end = head.find_first_of(";\r", at);
        cookies += (cookies.empty() ? "" : "; ") + head.substr(at, end - at);
    }
    return cookies;
}

/// Gives this process descriptors for a flood's sockets.
bool raiseOwnDescriptorLimit()
{
    rlimit own;
    ::getrlimit(RLIMIT_NOFILE, &own);
    own.rlim_max = std::max<rlim_t>(own.rlim_max, 8192);
    own.rlim_cur = 8192;
    return ::setrlimit(RLIMIT_NOFILE, &own) == 0;
}

/// Login posts of a wrong password for root that never let up, each
/// connection posting again the moment its answer came, all driven by one
/// thread. Connection i posts from sources i, i + connections, i + 2 *
/// connections ... in turn (one connection per source by default).
class LoginFlood {
public:
    LoginFlood(const std::string& host, int port, const std::vector<std::string>& sources, const std::string& cookies,
               std::size_t connections = 0)
        : worker([this, host, port, sources, cookies, connections] {
              run(host, port, sources, cookies, connections == 0 ? sources.size() : connections);
          })
    {
    }
    ~LoginFlood()
    {
        stopping = true;
        worker.join();
    }
    LoginFlood(const LoginFlood&) = delete;
    LoginFlood& operator=(const LoginFlood&) = delete;

    /// The posts answered so far.
    std::size_t answered() const { return done; }

private:
    void run(const std::string& host, int port, const std::vector<std::string>& sources, const std::string& cookies,
             std::size_t connections)
    {
        const std::string form = "login_locale=en_US&login=root&password=wrong-pass";
        const std::string post = "POST / HTTP/1.1\r\nHost: x\r\n" +
                                 (cookies.empty() ? std::string() : "Cookie: " + cookies + "\r\n") +
                                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                 std::to_string(form.size()) + "\r\n\r\n" + form;
        std::vector<int> fds(connections, -1);
        std::vector<bool> sent(connections, false);
        std::vector<std::size_t> turn(connections, 0);
        while (!stopping) {
            std::vector<pollfd> polled;
            for (std::size_t i = 0; i < connections; ++i) {
                if (fds[i] < 0) {
                    const std::size_t rounds = (sources.size() - i + connections - 1) / connections;
                    fds[i] = testsupport::connectTo(host, port, false, sources[i + connections * (turn[i]++ % rounds)]);
                    sent[i] = false;
                }
                if (fds[i] >= 0) {
                    polled.push_back(pollfd{fds[i], static_cast<short>(sent[i] ? POLLIN : POLLOUT), 0});
                }
            }
            ::poll(polled.data(), polled.size(), 50);
            for (std::size_t i = 0, p = 0; i < connections; ++i) {
                if (fds[i] < 0 || polled[p++].revents == 0) {
                    continue;
                }
                bool over = false;
                if (!sent[i]) {
                    const ssize_t n = ::send(fds[i], post.data(), post.size(), MSG_NOSIGNAL);
                    sent[i] = n == static_cast<ssize_t>(post.size());
                    over = !sent[i];
                } else {
                    char chunk[16384];
                    ssize_t n;
                    while ((n = ::recv(fds[i], chunk, sizeof chunk, 0)) > 0) {
                    }
                    over = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
                    done += n == 0 ? 1 : 0;
                }
                if (over) {
                    ::close(fds[i]);
                    fds[i] = -1;
                }
            }
        }
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> done{0};
    std::thread worker;
};

/// Root gets a password inside the sandbox (its /etc is a throwaway
/// overlay), and so does an ordinary account.
class PamLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::sh("useradd -M tester 2>/dev/null || true");
        testsupport::RunResult r =
            testsupport::run({"chpasswd"}, {}, "root:Root-pass-123\ntester:Tester-pass-123\n");
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    Reply post(const Frontend& server, const std::string& session, const std::string& form)
    {
        return request(server, "POST", "/", session, form);
    }
};

TEST_F(PamLogin, OnlyTheProcessOwnerWithItsPasswordAndNotAfterFiveFailures)
{
    FakeBackend backend;
    backend.answer("set_locale", "<morvane status=\"ok\"/>");
    Frontend server;
    Reply page = request(server, "GET", "/");
    ASSERT_TRUE(isLoginPage(page)) << page.text;
    EXPECT_TRUE(contains(page.body(), "name=\"login\" id=\"login\" value=\"root\""));
    EXPECT_TRUE(contains(page.body(), "<option value=\"en_US\" selected>"));
    const std::string preLogin = page.cookie();

    Reply ok = post(server, preLogin, "login_locale=en_US&login=root&password=Root-pass-123");
    EXPECT_EQ(ok.status(), "HTTP/1.1 200 OK") << ok.text;
    EXPECT_TRUE(contains(ok.body(), "url=/summary.html")) << ok.body();
    const std::string id = ok.cookie();
    EXPECT_FALSE(id.empty());
    EXPECT_NE(id, preLogin);
    // The browser of a successful login is marked, for its later logins, by
    // a cookie no script reads and no other site sends.
    const std::size_t device = ok.text.find("Set-Cookie: loginDevice=");
    ASSERT_NE(device, std::string::npos) << ok.text;
    const std::string deviceLine = ok.text.substr(device, ok.text.find("\r\n", device) - device);
    EXPECT_TRUE(contains(deviceLine, "; HttpOnly; SameSite=Strict")) << deviceLine;
    EXPECT_FALSE(contains(page.text, "loginDevice=")) << "set before a login";
    EXPECT_EQ(request(server, "GET", "/", id).status(), "HTTP/1.1 303 See Other");

    // A wrong password keeps the login and never the password.
    const std::string stranger = request(server, "GET", "/").cookie();
    Reply wrong = post(server, stranger, "login_locale=en_US&login=root&password=Wrong-pass-1");
    EXPECT_TRUE(contains(wrong.body(), "Unable to log you in")) << wrong.body();
    EXPECT_TRUE(contains(wrong.body(), "value=\"root\""));
    EXPECT_FALSE(contains(wrong.body(), "Wrong-pass-1"));
    // Another account, even with its right password, never logs in.
    Reply tester = post(server, stranger, "login_locale=en_US&login=tester&password=Tester-pass-123");
    EXPECT_TRUE(contains(tester.body(), "Unable to log you in"));
    EXPECT_TRUE(contains(tester.body(), "value=\"tester\""));

    // The language menu re-renders the form translated, without the password.
    Reply german = post(server, stranger, "login_locale=de_DE&login=root&password=Wrong-pass-2");
    EXPECT_FALSE(contains(german.body(), "Unable to log you in"));
    EXPECT_TRUE(contains(german.body(), "<option value=\"de_DE\" selected>")) << german.body();
    EXPECT_FALSE(contains(german.body(), "Wrong-pass-2"));
    Reply hostile = post(server, stranger, "login_locale=en%22%2F%3E%3Cx%20y%3D%22&login=&password=");
    EXPECT_TRUE(contains(hostile.body(), "<option value=\"de_DE\" selected>"));
    int setLocale = 0;
    for (const std::string& command : backend.commands()) {
        setLocale += command == "set_locale" ? 1 : 0;
    }
    EXPECT_EQ(setLocale, 2) << "the successful login and the language switch";
    post(server, stranger, "login_locale=de_DE&login=root&password=Wrong-pass-3");
    post(server, stranger, "login_locale=de_DE&login=root&password=Wrong-pass-4");

    // Five failures: the right password no longer helps for a while, and
    // the page says to wait rather than that the password is wrong.
    Reply locked = post(server, stranger, "login_locale=de_DE&login=root&password=Root-pass-123");
    EXPECT_EQ(locked.status(), "HTTP/1.1 200 OK");
    EXPECT_TRUE(locked.cookie() == stranger) << locked.text;
    EXPECT_FALSE(contains(locked.body(), "url=/summary.html"));
    EXPECT_TRUE(contains(locked.body(), "Anmeldungen von Ihrer Adresse werden")) << locked.body();
    EXPECT_FALSE(contains(locked.body(), "Die Anmeldung ist fehlgeschlagen")) << locked.body();
    EXPECT_FALSE(contains(locked.body(), "Root-pass-123"));
    EXPECT_EQ(request(server, "GET", "/", stranger).status(), "HTTP/1.1 200 OK");
    // Oversized fields are cut, never overflow (a whole form larger than a
    // login's is refused unread).
    Reply big = post(server, stranger,
                     "login_locale=" + std::string(100, 'l') + "&login=" + std::string(2000, 'r') +
                         "&password=" + std::string(1500, 'p'));
    EXPECT_EQ(big.status(), "HTTP/1.1 200 OK");
    EXPECT_TRUE(server.running());
}

TEST_F(PamLogin, FailingAttackersHoldUpNoPageAndAnAccountWithoutPasswordNeverLogsIn)
{
    // Remote networks: all of a local user's addresses are one network.
    ASSERT_TRUE(testsupport::addRemoteRanges());
    FakeBackend backend;
    Frontend server(false, {std::string("WEB_SECRET=") + testSecret, "MORVANE_TEST_LOG_LEVEL=2"});
    const std::string id = secretLogin(server);
    // Eight attackers post wrong passwords for root without pause, each from
    // ever new networks so that none is ever locked out; every refusal of
    // PAM makes its conversation wait about two seconds.
    std::vector<std::unique_ptr<testsupport::Background>> attackers;
    for (int a = 0; a < 8; ++a) {
        attackers.emplace_back(new testsupport::Background({"bash", "-c", attackLoop(server, a)}));
    }
    ::sleep(2);
    // A page that waited behind the checks would wait for at least one of
    // PAM's delays (about 2 s), most of them behind several: however loaded
    // the machine, the typical request stays below half a delay, the slowest
    // only below one, since on a loaded machine one request may lose its turn
    // on a processor to the attackers.
    std::vector<double> took;
    for (int i = 0; i < 10; ++i) {
        const auto start = std::chrono::steady_clock::now();
        Reply reply = request(server, "GET", "/test/csrf", id);
        took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        EXPECT_EQ(reply.body().size(), 36u) << reply.text;
        ::usleep(300000);
    }
    std::string tookText;
    for (double seconds : took) {
        tookText += " " + std::to_string(seconds);
    }
    std::sort(took.begin(), took.end());
    EXPECT_LE(took[took.size() / 2], testsupport::scaledBelow(0.5, 2.0)) << "seconds the requests took:" << tookText;
    EXPECT_LE(took.back(), testsupport::scaledBelow(1.0, 4.0)) << "seconds the requests took:" << tookText;
    attackers.clear();
    // What the last attackers sent is checked to its end: their loops are
    // gone, the logins they had sent may still wait for a check.
    const std::string target = server.url("/");
    EXPECT_TRUE(testsupport::waitUntil("the attackers' last logins to be answered", 60, [&] {
        for (int pid : testsupport::processIds()) {
            const std::string cmdline = testsupport::readProcessFile(pid, "cmdline");
            if (cmdline.find("wrong-pass") != std::string::npos && cmdline.find(target) != std::string::npos) {
                return false;
            }
        }
        return true;
    }));
    // The attacks reached PAM, and no more of them at once than allowed.
    const std::string log = server.err();
    EXPECT_TRUE(contains(log, "DEBUG: pam_authenticate failed.")) << log.substr(0, 2000);
    EXPECT_TRUE(contains(log, "4 logins are being checked already; the login from 10.")) << log.substr(0, 2000);
    EXPECT_TRUE(contains(log, " waits for its turn")) << log.substr(0, 2000);
    EXPECT_FALSE(contains(log, "Too many failed logins"));

    // PAM services commonly accept an empty password of an account that has
    // none; the wizard does not.
    auto refusals = [&server] {
        const std::string text = server.err();
        std::size_t count = 0;
        for (std::size_t at = 0; (at = text.find("DEBUG: pam_authenticate failed.", at)) != std::string::npos; ++at) {
            ++count;
        }
        return count;
    };
    ASSERT_EQ(testsupport::sh("passwd -d root").exitCode, 0);
    const std::size_t before = refusals();
    Reply empty = request(server, "POST", "/", "", "login_locale=en_US&login=root&password=");
    EXPECT_TRUE(contains(empty.body(), "Unable to log you in")) << empty.text;
    EXPECT_FALSE(contains(empty.body(), "url=/summary.html"));
    EXPECT_EQ(refusals(), before + 1) << "PAM refused it";
    EXPECT_TRUE(server.running());
}

TEST_F(PamLogin, WhileStalledChecksHoldEveryCheckTheAdministratorWaitsFirstAndHisNeighbourIsTurnedAway)
{
    // A PAM module ahead of the password's own stalls every check of a
    // password that begins with "hold-" until this test lets go of a lock
    // (or ends the stalled process, whose id the module writes down).
    testsupport::TempDir dir;
    const std::string gate = dir / "gate";
    testsupport::writeFile(gate, "");
    testsupport::writeFile(dir / "hold.sh", "#!/bin/sh\n"
                                            "case \"$(head -c 5)\" in hold-) echo $$ >>\"" + (dir / "held") +
                                                "\"; exec flock -s \"" + gate + "\" true;; esac\n");
    ASSERT_EQ(::chmod((dir / "hold.sh").c_str(), 0755), 0);
    const std::string service = "/etc/pam.d/" + webpages::pamServiceName();
    testsupport::RunResult added = testsupport::sh("sed -i '1i auth optional pam_exec.so expose_authtok quiet " +
                                                   (dir / "hold.sh") + "' " + service);
    ASSERT_EQ(added.exitCode, 0) << added.err;
    const int held = ::open(gate.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto stalled = [&dir] {
        std::vector<int> pids;
        if (testsupport::exists(dir / "held")) {
            std::istringstream lines(testsupport::readFile(dir / "held"));
            for (int pid; lines >> pid;) {
                pids.push_back(pid);
            }
        }
        return pids;
    };

    // Remote networks: all of a local user's addresses are one network.
    ASSERT_TRUE(testsupport::addRemoteRanges());
    FakeBackend backend;
    backend.answer("set_locale", "<morvane status=\"ok\"/>");
    Frontend server(false, {"MORVANE_TEST_LOG_LEVEL=1"});
    auto post = [&server](const std::string& source, const std::string& password, const std::string& cookies) {
        return std::unique_ptr<testsupport::Background>(new testsupport::Background(
            {"curl", "-s", "-i", "--max-time", std::to_string(testsupport::scaled(60)), "--interface", source, "-b",
             cookies, "--data", "login_locale=en_US&login=root&password=" + password, server.url("/")}));
    };
    auto waiting = [&server] { return occurrences(server.err(), " waits for its turn"); };
    // Four attackers, each from a network of its own, take every check, and
    // three more wait.
    std::vector<std::unique_ptr<testsupport::Background>> attackers;
    for (int a = 0; a < 4; ++a) {
        attackers.push_back(post("10." + std::to_string(20 + a) + ".0.1", "hold-" + std::to_string(a), "x=y"));
    }
    ASSERT_TRUE(testsupport::waitUntil("four checks to stall", 30, [&] { return stalled().size() == 4; }));
    for (int a = 4; a < 7; ++a) {
        attackers.push_back(post("10." + std::to_string(20 + a) + ".0.1", "hold-" + std::to_string(a), "x=y"));
    }
    ASSERT_TRUE(testsupport::waitUntil("three logins to wait", 30, [&] { return waiting() == 3; })) << server.err();
    // The administrator, who opened the login page before, is not turned
    // away: his login waits, before the others.
    const std::string visited = cookiesSet(requestFrom(server, "127.0.0.1", "10.0.0.1", "GET", ""));
    auto administrator = post("10.0.0.1", "Root-pass-123", visited);
    EXPECT_TRUE(testsupport::waitUntil("the administrator's login to wait", 30, [&] { return waiting() == 4; }))
        << server.err();
    EXPECT_TRUE(contains(server.err(), "the login from 10.0.0.1 waits for its turn, before those without a visit"))
        << server.err();
    EXPECT_LT(administrator->wait(0), 0) << administrator->out();
    // A network waits with one login at a time: a neighbour's is answered
    // at once, and not as a wrong password. The administrator's proof of his
    // visit, which the neighbour copied, served its one post already.
    const Reply neighbour = requestFrom(server, "127.0.0.1", "10.0.0.2", "POST", visited,
                                        "login_locale=en_US&login=root&password=Root-pass-123");
    EXPECT_TRUE(contains(neighbour.body(), networkWaitingText)) << neighbour.text;
    EXPECT_FALSE(contains(neighbour.body(), "Unable to log you in"));
    EXPECT_TRUE(contains(server.err(), "The login from 10.0.0.2 shows a proof of a visit that was used already"))
        << server.err();
    // Copied to another network, the proof lets the post wait only behind him.
    attackers.push_back(post("10.28.0.1", "hold-copy", visited));
    EXPECT_TRUE(testsupport::waitUntil("the copy's login to wait", 30, [&] { return waiting() == 5; }))
        << server.err();
    EXPECT_FALSE(contains(server.err(), "the login from 10.28.0.1 waits for its turn, before")) << server.err();
    // One check comes free: it is the administrator's, while the others
    // still stall.
    ASSERT_EQ(::kill(stalled().front(), SIGKILL), 0);
    EXPECT_EQ(administrator->wait(30), 0);
    EXPECT_TRUE(loggedIn(administrator->out())) << administrator->out();
    ::close(held);
    for (auto& attacker : attackers) {
        EXPECT_EQ(attacker->wait(60), 0);
        EXPECT_TRUE(contains(attacker->out(), "Unable to log you in")) << attacker->out();
    }
    EXPECT_TRUE(server.running());
}

TEST_F(PamLogin, FailuresCountForTheWholeNetworkOfTheirAddress)
{
    FakeBackend backend;
    backend.answer("set_locale", "<morvane status=\"ok\"/>");
    Frontend server(false, {"MORVANE_TEST_LOG_LEVEL=1"});
    // Remote networks: all of a local user's addresses are one network.
    ASSERT_TRUE(testsupport::addRemoteRanges());
    struct Network {
        const char* host;  ///< where the server is reached
        std::vector<std::string> failing;
        const char* sameNetwork;
        const char* otherNetwork;
        const char* logged;
    } networks[] = {
        {"127.0.0.1", {"10.30.0.1", "10.30.0.2", "10.30.0.3", "10.30.0.4", "10.30.0.5"}, "10.30.0.77",
         "10.30.1.1", "Too many failed logins from 10.30.0.0/24"},
        {"[::1]", {"fd85:30::1", "fd85:30::2", "fd85:30::3", "fd85:30::4", "fd85:30::5"}, "fd85:30::77",
         "fd85:30:0:1::1", "Too many failed logins from fd85:30::/64"},
    };
    // Five wrong passwords from five addresses of each network, all at once.
    std::vector<std::unique_ptr<testsupport::Background>> failures;
    for (const Network& n : networks) {
        for (const std::string& source : n.failing) {
            failures.emplace_back(new testsupport::Background(
                {"curl", "-s", "-o", "/dev/null", "--max-time", std::to_string(testsupport::scaled(60)), "--interface",
                 source, "--data", "login=root&password=wrong-pass",
                 "http://" + std::string(n.host) + ":" + std::to_string(server.port()) + "/"}));
        }
    }
    for (auto& failure : failures) {
        EXPECT_EQ(failure->wait(60), 0);
    }
    for (const Network& n : networks) {
        SCOPED_TRACE(n.host);
        // Another address of the network no longer logs in, even with the
        // right password, and is told why: not for a wrong password.
        const std::string same = postFrom(server, n.sameNetwork, n.host, "Root-pass-123");
        EXPECT_FALSE(loggedIn(same)) << same;
        EXPECT_TRUE(contains(same, networkRefusedText)) << same;
        EXPECT_FALSE(contains(same, "Unable to log you in")) << same;
        EXPECT_TRUE(loggedIn(postFrom(server, n.otherNetwork, n.host, "Root-pass-123")));
        EXPECT_TRUE(contains(server.err(), n.logged)) << server.err();
    }
}

TEST_F(PamLogin, TheAdministratorGetsInFirstWhileEightyPostsFromThirtyNetworksFlood)
{
    // 80 attackers at once in 30 remote networks: /24s of one IPv4 /16,
    // /64s of one IPv6 /48. The administrator comes from elsewhere.
    ASSERT_TRUE(testsupport::addRemoteRanges());
    struct Flood {
        const char* family;
        std::string host;
        std::string administrator;
        std::vector<std::string> sources;
        const char* logged;
        const char* quietNetwork;  ///< of the same prefix, never used by the flood
    } floods[] = {{"IPv4", "127.0.0.1", "198.18.200.1", {}, "Too many failed logins from 10.50.0.0/16", "10.50.200.1"},
                  {"IPv6", "::1", "fd85:1000::1", {}, "Too many failed logins from fd85::/48", "fd85:0:0:c8::1"}};
    for (int i = 0; i < 80; ++i) {
        const int network = i % 30 + 1;
        const int host = i / 30 + 1;
        char v6[64];
        std::snprintf(v6, sizeof v6, "fd85:0:0:%x::%d", network, host);
        floods[0].sources.push_back("10.50." + std::to_string(network) + "." + std::to_string(host));
        floods[1].sources.push_back(v6);
    }
    // A login that waits behind the flood's queue takes as long as PAM needs
    // to refuse the queue's wrong passwords, 2 s each, four at a time: the
    // bound stays below half of that, whatever the machine's load.
    const double queueSeconds = 2.0 * webpages::maxWaitingLogins / webpages::maxConcurrentLogins;
    const double bound = testsupport::scaledBelow(5, queueSeconds);
    for (const Flood& f : floods) {
        SCOPED_TRACE(f.family);
        FakeBackend backend;
        backend.answer("set_locale", "<morvane status=\"ok\"/>");
        Frontend server(false, {"MORVANE_TEST_LOG_LEVEL=2"});
        // The attackers opened the login page too, so their posts carry
        // whatever it gives a visitor.
        const std::string visited = cookiesSet(requestFrom(server, f.host, f.sources[0], "GET", ""));
        LoginFlood flood(f.host, server.port(), f.sources, visited);
        ASSERT_TRUE(testsupport::waitUntil("the flood to keep every check busy", 30, [&] {
            return occurrences(server.err(), "DEBUG: pam_authenticate failed.") >= 4;
        }));
        std::string took;
        for (int i = 0; i < 3; ++i) {
            const std::string cookies = cookiesSet(requestFrom(server, f.host, f.administrator, "GET", ""));
            const auto start = std::chrono::steady_clock::now();
            Reply reply = requestFrom(server, f.host, f.administrator, "POST", cookies,
                                      "login_locale=en_US&login=root&password=Root-pass-123");
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            took += " " + std::to_string(seconds);
            EXPECT_TRUE(loggedIn(reply.text)) << i << "\n" << reply.text;
            EXPECT_LE(seconds, bound) << "login " << i;
        }
        std::cerr << f.family << ": the administrator's logins took" << took << " s; the flood had "
                  << flood.answered() << " answers\n";
        EXPECT_GE(flood.answered(), 80u);
        // The prefix of the 30 networks counts as one: its other networks wait too.
        EXPECT_TRUE(contains(server.err(), f.logged)) << server.err().substr(0, 3000);
        Reply quiet = requestFrom(server, f.host, f.quietNetwork, "POST", "",
                                  "login_locale=en_US&login=root&password=Root-pass-123");
        EXPECT_TRUE(contains(quiet.body(), networkRefusedText)) << quiet.text;
        EXPECT_TRUE(server.running());
    }
}

TEST_F(PamLogin, TheAdministratorGetsInWhileOneVisitProofIsReplayedFromHundredsOfPrefixes)
{
    // The flood's sockets are this process's descriptors.
    ASSERT_TRUE(raiseOwnDescriptorLimit());
    ASSERT_TRUE(testsupport::addRemoteRanges());
    // Attackers fetch the login page once and post its proof of a visit
    // from 250 remote IPv4 /16s or 300 IPv6 /48s, each a connection that
    // moves on through four /24s (/64s) of its prefix, so that its failures
    // take a while to make the prefix count as one network. The
    // administrator comes from another remote network.
    struct Flood {
        const char* family;
        std::string host;
        std::size_t prefixes;
        std::vector<std::string> sources;
        std::string administrator;
    } floods[] = {{"IPv4", "127.0.0.1", 250, {}, "198.18.200.1"}, {"IPv6", "::1", 300, {}, "fd85:1000::1"}};
    for (int network = 0; network < 4; ++network) {
        for (std::size_t prefix = 0; prefix < floods[0].prefixes; ++prefix) {
            floods[0].sources.push_back("10." + std::to_string(prefix + 2) + "." + std::to_string(network) + ".1");
        }
        for (std::size_t prefix = 0; prefix < floods[1].prefixes; ++prefix) {
            char v6[64];
            std::snprintf(v6, sizeof v6, "fd85:0:%zx:%x::1", prefix + 1, network);
            floods[1].sources.push_back(v6);
        }
    }
    for (const Flood& f : floods) {
        SCOPED_TRACE(f.family);
        FakeBackend backend;
        backend.answer("set_locale", "<morvane status=\"ok\"/>");
        Frontend server(false, {"MORVANE_TEST_LOG_LEVEL=2"});
        ASSERT_TRUE(server.holdToUsualDescriptors());
        const std::string visited = cookiesSet(requestFrom(server, f.host, f.sources[0], "GET", ""));
        ASSERT_TRUE(contains(visited, "loginVisit=")) << visited;
        LoginFlood flood(f.host, server.port(), f.sources, visited, f.prefixes);
        ASSERT_TRUE(testsupport::waitUntil("the flood to keep every check busy", 30, [&] {
            return occurrences(server.err(), "DEBUG: pam_authenticate failed.") >= 8;
        }));
        // The administrator logs in every few seconds, each time after
        // opening the login page; a login that waited its 20 s is refused.
        std::string took;
        int inTime = 0;
        for (int i = 0; i < 10; ++i) {
            const std::string& administrator = f.administrator;
            const std::string cookies = cookiesSet(requestFrom(server, f.host, administrator, "GET", ""));
            const auto start = std::chrono::steady_clock::now();
            Reply reply = requestFrom(server, f.host, administrator, "POST", cookies,
                                      "login_locale=en_US&login=root&password=Root-pass-123");
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // A login that found no check in time is answered unchecked; one
            // that did takes its wait and its own check, which a loaded
            // machine stretches.
            const bool in = loggedIn(reply.text) && seconds <= testsupport::scaled(webpages::loginWaitSeconds);
            inTime += in ? 1 : 0;
            took += " " + std::to_string(seconds) + (in ? "" : " (not in)");
            ::sleep(2);
        }
        std::cerr << f.family << ": the administrator's logins took" << took << " s; the flood had "
                  << flood.answered() << " answers\n";
        EXPECT_GE(inTime, 8) << "seconds the logins took:" << took;
        EXPECT_GE(flood.answered(), 250u);
        EXPECT_TRUE(server.running());
    }
}

/// The password of a login post, read from bodies that hold it in several
/// forms: afterwards the body holds nothing but zeros, and a wiped or moved
/// password leaves no byte of it behind.
TEST(LoginPost, ThePasswordLeavesNoCopyInTheBodyAndIsWipedWithItsHolder)
{
    const std::string longPassword(900, 'q');
    struct Case {
        std::string body;
        std::string password;
    } cases[] = {
        {"login_locale=en_US&login=root&password=Short-1", "Short-1"},
        {"password=%20Spaced%2F%40%3A%25%20&login=%20root%20", "Spaced/@:%"},
        {"login=root&password=" + longPassword + "&login_locale=de_DE", longPassword},
        {"login=root", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60));
        std::vector<char> body(c.body.begin(), c.body.end());
        zuhttpd::HandlerArg arg{};
        arg.body.data = body.data();
        arg.body.size = body.size();
        webpages::LoginPost post = webpages::readLoginPost(&arg);
        EXPECT_EQ(std::string(post.password.c_str()), c.password);
        EXPECT_EQ(post.login, "root");
        EXPECT_EQ(std::count(body.begin(), body.end(), '\0'), static_cast<long>(body.size()));
        webpages::LoginPassword moved = std::move(post.password);
        EXPECT_EQ(std::string(moved.c_str()), c.password);
        EXPECT_TRUE(post.password.empty());
        const char* bytes = moved.buffer();
        moved.wipe();
        EXPECT_EQ(std::count(bytes, bytes + webpages::LoginPassword::capacity, '\0'),
                  static_cast<long>(webpages::LoginPassword::capacity));
    }
}

TEST_F(PamLogin, LoginsThatFindNoCheckInTimeAreToldToTryAgainAndNotCounted)
{
    ASSERT_TRUE(raiseOwnDescriptorLimit());
    ASSERT_TRUE(testsupport::addRemoteRanges());
    FakeBackend backend;
    backend.answer("set_locale", "<morvane status=\"ok\"/>");
    Frontend server(false, {"MORVANE_TEST_LOG_LEVEL=1"});
    auto count = [&server](const std::string& what) { return occurrences(server.err(), what); };
    // Logins of 200 networks that never let up, each posted again the
    // moment it is answered: four are checked, the places fill with those
    // that wait their turn and stay full, and those turned away as they
    // fill are not checked at all. A burst that ends leaves a newcomer
    // behind the few that wait, whom the checks get through in time.
    std::vector<std::string> sources;
    for (int i = 0; i < 200; ++i) {
        sources.push_back("10." + std::to_string(100 + i % 150) + "." + std::to_string(i / 150) + ".1");
    }
    auto flood = std::make_unique<LoginFlood>("127.0.0.1", server.port(), sources, "", 100);
    // Once the places are all but full, more wait ahead of a newcomer than
    // the checks get through in the time a login waits.
    ASSERT_TRUE(testsupport::waitUntil("the places to fill", 60, [&] {
        const std::string err = server.err();
        const std::string said = " logins wait for a check already";
        for (std::size_t at = 0; (at = err.find(said, at)) != std::string::npos; ++at) {
            const std::size_t number = err.find_last_not_of("0123456789", at - 1) + 1;
            if (std::atoi(err.c_str() + number) >= static_cast<int>(webpages::maxWaitingLogins) - 8) {
                return true;
            }
        }
        return false;
    })) << server.err().substr(0, 3000);
    // Five logins of five other networks come last. Those that find no room
    // to wait in, are drawn to give way or wait longer than allowed are told
    // so, unchecked; one that still reaches a check (the flood's networks
    // are refused at the door as their failures add up, and the places thin
    // out) is answered as any checked login. The server's log below shows
    // that waits in vain happen and are not counted as wrong passwords.
    std::vector<std::unique_ptr<testsupport::Background>> late;
    for (int i = 0; i < 5; ++i) {
        late.emplace_back(new testsupport::Background(
            {"curl", "-s", "-i", "--max-time", std::to_string(testsupport::scaled(90)), "--interface",
             "10." + std::to_string(60 + i) + ".0.1", "--data", "login_locale=en_US&login=root&password=wrong-pass",
             server.url("/")}));
    }
    int unchecked = 0;
    for (auto& one : late) {
        EXPECT_EQ(one->wait(90), 0);
        const bool told = contains(one->out(), uncheckedText);
        unchecked += told ? 1 : 0;
        EXPECT_NE(told, contains(one->out(), "Unable to log you in")) << one->out();
        EXPECT_FALSE(contains(one->out(), "wrong-pass"));
    }
    RecordProperty("late_logins_unchecked", unchecked);
    EXPECT_GE(count("logins wait for a check already; the login from 10.1"), 1u) << server.err();
    // Those at the end of the places wait in vain.
    EXPECT_TRUE(testsupport::waitUntil("a waiting login to find no check in time", 60, [&] {
        return count("found no free check within 20 s; it counts against its network") >= 1;
    })) << server.err().substr(0, 3000);
    flood.reset();
    // A place held in vain counts against its network, but no wrong
    // password was counted: an address of the five logs in once the
    // places the flood left are given up.
    std::string reply;
    EXPECT_TRUE(testsupport::waitUntil("the administrator to log in", 60, [&] {
        reply = postFrom(server, "10.60.0.1", "127.0.0.1", "Root-pass-123");
        return !contains(reply, uncheckedText);
    }));
    EXPECT_TRUE(loggedIn(reply)) << reply;
    EXPECT_FALSE(contains(server.err(), "Too many failed logins from 10.6"));
}

TEST_F(PamLogin, ALocalUsersWrongPasswordsLockOutNeitherTheAdministratorOnThisHostNorOthers)
{
    // Beside loopback the host has addresses of its own, each with remote
    // neighbours in its network.
    ASSERT_TRUE(testsupport::addRemoteRanges());
    ASSERT_TRUE(testsupport::addHostAddress("198.19.200.10"));
    ASSERT_TRUE(testsupport::addHostAddress("fd85:ffff::10"));
    FakeBackend backend;
    backend.answer("set_locale", "<morvane status=\"ok\"/>");
    Frontend server(false, {"MORVANE_TEST_LOG_LEVEL=1"});
    /// A client's address, and the server's address it reaches.
    struct Door {
        const char* source;
        const char* host;
    };
    // Another account of the host posts a wrong password from each of five
    // /16s of loopback, then six through each way into the server from the
    // host: the host's own address and another of its network on loopback,
    // ::1, the host's own addresses.
    auto wrongPost = [&server](const Door& d) {
        const std::string url = "http://" + std::string(d.host) + ":" + std::to_string(server.port()) + "/";
        return testsupport::run(testsupport::asNobody({"curl", "-s", "-i", "--max-time",
                                                       std::to_string(testsupport::scaled(60)), "--interface",
                                                       d.source, "--data",
                                                       "login_locale=en_US&login=root&password=wrong-pass", url}))
            .out;
    };
    for (const char* source : {"127.1.0.1", "127.2.0.1", "127.3.0.1", "127.4.0.1", "127.5.0.1"}) {
        wrongPost({source, "127.0.0.1"});
    }
    const Door attacker[] = {{"127.0.0.1", "127.0.0.1"},
                             {"127.0.0.2", "127.0.0.1"},
                             {"::1", "[::1]"},
                             {"198.19.200.10", "198.19.200.10"},
                             {"fd85:ffff::10", "[fd85:ffff::10]"}};
    for (const Door& d : attacker) {
        for (int i = 0; i < 6; ++i) {
            // All his addresses are one network: he locked himself out
            // with his first five failures, wherever he posts from.
            const std::string reply = wrongPost(d);
            EXPECT_TRUE(contains(reply, networkRefusedText)) << d.source << " " << i << "\n" << reply;
        }
    }
    EXPECT_TRUE(contains(server.err(), "from local user 65534")) << server.err();
    // The administrator, on this host or through a tunnel (his own login's
    // socket), gets in through each of these ways, and so does one of a
    // remote host in a network of the host's own addresses.
    const Door administrator[] = {{"127.0.0.1", "127.0.0.1"},         {"127.0.0.2", "127.0.0.1"},
                                  {"127.0.0.3", "127.0.0.1"},         {"::1", "[::1]"},
                                  {"198.19.200.10", "198.19.200.10"}, {"198.19.200.20", "198.19.200.10"},
                                  {"fd85:ffff::10", "[fd85:ffff::10]"}, {"fd85:ffff::20", "[fd85:ffff::10]"}};
    for (const Door& d : administrator) {
        const std::string reply = postFrom(server, d.source, d.host, "Root-pass-123");
        EXPECT_TRUE(loggedIn(reply)) << d.source << "\n" << reply;
    }
    EXPECT_TRUE(server.running());
}

/// Login posts of wrong passwords from a farm of networks in prefixes, as a
/// patient attacker sends them: each post from a network of its own, after
/// fetching the login page from there (a fresh proof of a visit), and a
/// network only while it and its prefix are clean (fewer than two of the
/// prefix's networks failed within a minute). threads posts at once.
class ProofFarm {
public:
    /// source(prefix, network): the address of a network of a prefix.
    ProofFarm(const std::string& host, int port, int prefixes, int threads,
              std::function<std::string(int, int)> source)
        : host(host), port(port), source(std::move(source)), failures(prefixes), nextNetwork(prefixes, 0)
    {
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([this, t] { run(t); });
        }
    }
    ~ProofFarm()
    {
        stopping = true;
        for (std::thread& worker : workers) {
            worker.join();
        }
    }
    ProofFarm(const ProofFarm&) = delete;
    ProofFarm& operator=(const ProofFarm&) = delete;

    std::size_t answered() const { return done; }

private:
    /// One request; the reply ("" when there was none).
    std::string exchange(const std::string& from, const std::string& text)
    {
        const int fd = testsupport::connectTo(host, port, true, from);
        if (fd < 0) {
            return std::string();
        }
        testsupport::sendAll(fd, text);
        const std::string reply = testsupport::readUntilClosed(fd, 60);
        ::close(fd);
        return reply;
    }

    /// A clean network of a clean prefix, taken for the caller; false when none.
    bool take(int& prefix, int& network, int start)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        const int count = static_cast<int>(failures.size());
        for (int k = 0; k < count; ++k) {
            const int p = (start + k) % count;
            auto& times = failures[p];
            while (!times.empty() && now - times.front() > std::chrono::seconds(60)) {
                times.pop_front();
            }
            if (times.size() < 2) {
                prefix = p;
                network = nextNetwork[p]++;
                return true;
            }
        }
        return false;
    }

    void run(int thread)
    {
        int prefix = -1, network = -1;
        for (int round = 0; !stopping; ++round) {
            if (prefix < 0 && !take(prefix, network, thread + round)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            const std::string from = source(prefix, network);
            const Reply page{exchange(from, "GET / HTTP/1.1\r\nHost: x\r\n\r\n")};
            const std::string form = "login_locale=en_US&login=root&password=wrong-pass";
            const std::string reply =
                exchange(from, "POST / HTTP/1.1\r\nHost: x\r\nCookie: " + cookiesSet(page) +
                                   "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                   std::to_string(form.size()) + "\r\n\r\n" + form);
            ++done;
            // A post answered unchecked leaves the network as clean as it
            // looks; any other answer spent it.
            if (!contains(reply, uncheckedText)) {
                std::lock_guard<std::mutex> lock(mutex);
                failures[prefix].push_back(std::chrono::steady_clock::now());
                prefix = -1;
            }
        }
    }

    std::string host;
    int port;
    std::function<std::string(int, int)> source;
    std::mutex mutex;
    std::vector<std::deque<std::chrono::steady_clock::time_point>> failures;
    std::vector<int> nextNetwork;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> done{0};
    std::vector<std::thread> workers;
};

TEST_F(PamLogin, TheAdministratorWhoRetriesGetsInWhileAFarmOfCleanNetworksPostsWithFreshProofs)
{
    ASSERT_TRUE(raiseOwnDescriptorLimit());
    ASSERT_TRUE(testsupport::addRemoteRanges());
    // 100 remote IPv4 /16s of 10.0.0.0/8, or 100 IPv6 /48s of one /41; the
    // administrator comes from another remote network. Never loopback
    // addresses: those are all one local user, not 100 networks.
    struct Farm {
        const char* family;
        std::string host;
        std::function<std::string(int, int)> source;
        std::string administrator;
    } farms[] = {
        {"IPv4", "127.0.0.1",
         [](int prefix, int network) {
             return "10." + std::to_string(prefix) + "." + std::to_string(network % 256) + ".1";
         },
         "198.18.200.1"},
        {"IPv6", "::1",
         [](int prefix, int network) {
             char text[64];
             std::snprintf(text, sizeof text, "fd85:0:%x:%x::1", prefix, network % 65536);
             return std::string(text);
         },
         "fd85:1000::1"},
    };
    for (const Farm& f : farms) {
        SCOPED_TRACE(f.family);
        FakeBackend backend;
        backend.answer("set_locale", "<morvane status=\"ok\"/>");
        Frontend server(false, {"MORVANE_TEST_LOG_LEVEL=2"});
        ASSERT_TRUE(server.holdToUsualDescriptors());
        ProofFarm farm(f.host, server.port(), 100, 80, f.source);
        ASSERT_TRUE(testsupport::waitUntil("the farm to keep every check busy", 30, [&] {
            return occurrences(server.err(), "DEBUG: pam_authenticate failed.") >= 8;
        }));
        // The administrator opens the login page and posts his password,
        // and once more a second after each answer that did not let him in.
        std::string took;
        int inTime = 0;
        for (int i = 0; i < 10; ++i) {
            const auto start = std::chrono::steady_clock::now();
            auto elapsed = [&start] {
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            };
            bool in = false;
            int posts = 0;
            while (!in && elapsed() < webpages::loginWaitSeconds) {
                if (posts++ > 0) {
                    ::sleep(1);
                }
                const std::string cookies = cookiesSet(requestFrom(server, f.host, f.administrator, "GET", ""));
                in = loggedIn(requestFrom(server, f.host, f.administrator, "POST", cookies,
                                          "login_locale=en_US&login=root&password=Root-pass-123")
                                  .text);
            }
            in = in && elapsed() <= webpages::loginWaitSeconds;
            inTime += in ? 1 : 0;
            took += " " + std::to_string(elapsed()).substr(0, 5) + "/" + std::to_string(posts) + (in ? "" : "!");
            ::sleep(1);
        }
        std::cerr << f.family << ": the administrator's logins took (seconds/posts)" << took << "; the farm had "
                  << farm.answered() << " answers\n";
        EXPECT_GE(inTime, 8) << "seconds the logins took:" << took;
        EXPECT_TRUE(server.running());
    }
}

/// The same checks in a browser: the form is filled and submitted as a person
/// would, the refresh is followed, and the cookies are the browser's own.
TEST(FailedLoginTable, AFullTableForgetsNoCountUnderWayAndCountsByPrefix)
{
    using namespace webpages;
    resetFailedLogins();
    // Four failures of one network, then more networks fail once each than
    // the table holds: the first network's fifth failure still locks it.
    const LoginClient attacker = loginClient("198.51.100.7", "");
    for (int i = 0; i < maxFailedLogins - 1; ++i) {
        countFailure(attacker, false);
    }
    for (int i = 0; i < 1500; ++i) {
        countFailure(loginClient("10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1", ""), false);
    }
    EXPECT_EQ(lockout(attacker), notLockedOut);
    countFailure(attacker, false);
    EXPECT_EQ(lockout(attacker), networkLockedOut);
    // A network the full table has no room for counts with its prefix.
    const LoginClient newcomer = loginClient("203.0.113.9", "");
    for (int i = 0; i < maxFailedLogins; ++i) {
        countFailure(loginClient("203.0." + std::to_string(100 + i) + ".9", ""), false);
    }
    EXPECT_EQ(lockout(newcomer), networkLockedOut);
    resetFailedLogins();
}

TEST(LoginAdmission, PostsAreDrawnOutOnlyWhilePlacesFillAndAFirstPostNever)
{
    // Seeded: the same draws every run, so each share is exact for this
    // generator and a rule put back wrong shows at once.
    std::minstd_rand random(20261218);
    struct Case {
        std::size_t waiting;
        double least, most;  // the share of 10,000 posts drawn out
    };
    const Case cases[] = {
        {0, 0, 0}, {15, 0, 0}, {16, 0.28, 0.32}, {40, 0.62, 0.68}, {63, 0.97, 1}, {64, 1, 1}, {200, 1, 1},
    };
    for (const Case& c : cases) {
        int drawn = 0;
        for (int i = 0; i < 10000; ++i) {
            drawn += webpages::drawnOut(c.waiting, random);
        }
        EXPECT_GE(drawn / 10000.0, c.least) << c.waiting << " waiting";
        EXPECT_LE(drawn / 10000.0, c.most) << c.waiting << " waiting";
    }

    using webpages::LoginAdmission;
    // known: from a browser that logged in before; stranger: a waiting
    // post not from such a browser could give way.
    struct Facts {
        bool first, drawnOut, queueFull, canDisplace, known, stranger, unitWaits;
        LoginAdmission admission;
    };
    const Facts table[] = {
        {false, false, false, false, false, false, false, LoginAdmission::wait},
        {false, true, false, false, false, false, false, LoginAdmission::refuseBusy},
        {true, true, false, false, false, false, false, LoginAdmission::wait},
        {true, true, true, true, false, true, false, LoginAdmission::displaceAndWait},
        {true, false, true, false, false, true, false, LoginAdmission::refuseBusy},
        {false, false, true, true, false, true, false, LoginAdmission::refuseBusy},
        {false, false, false, false, false, false, true, LoginAdmission::refuseWaiting},
        // A browser that logged in before is neither drawn out nor turned
        // away for a stranger of its network, and a stranger gives way to it.
        {false, true, false, false, true, false, true, LoginAdmission::wait},
        {false, false, true, false, true, true, false, LoginAdmission::displaceAndWait},
        {false, false, true, false, true, false, false, LoginAdmission::refuseBusy},
    };
    for (const Facts& f : table) {
        webpages::LoginFacts facts;
        facts.ownerLogin = true;
        facts.first = f.first;
        facts.drawnOut = f.drawnOut;
        facts.queueFull = f.queueFull;
        facts.canDisplace = f.canDisplace;
        facts.knownDevice = f.known;
        facts.strangerWaits = f.stranger;
        facts.unitWaits = f.unitWaits;
        EXPECT_EQ(static_cast<int>(webpages::admit(facts, "192.0.2.1")), static_cast<int>(f.admission))
            << "first " << f.first << " drawn " << f.drawnOut << " full " << f.queueFull << " displace "
            << f.canDisplace << " known " << f.known << " stranger " << f.stranger << " unit " << f.unitWaits;
    }
}

TEST_F(PamLogin, ABrowserWalksTheLoginForm)
{
    FakeBackend backend;
    backend.answer("set_locale", "<morvane status=\"ok\"/>");
    Frontend server(true);
    const std::string open = "{\"open\": \"" + server.url("/") + "\"}";
    const std::string submit = R"({"click": "#submitter"})";
    // A failed page: the error box, the login as typed, an empty password
    // field, and the session the browser had before.
    auto failed = [](const std::string& login, const std::string& password) {
        return R"({"expect": {"trail": ["200 /"], "lacks": [")" + password +
               R"(", "url=/summary.html"], "cookie": {"name": "sessionID", "same": "stranger"}, "eval": [
                   ["document.querySelectorAll('.msg-error').length", "1"],
                   ["document.getElementById('login').value", ")" +
               login + R"("],
                   ["document.getElementById('password').value", ""]]}})";
    };
    auto typePassword = [&](const std::string& password) {
        return R"({"fill": {"#password": ")" + password + "\"}}," + submit;
    };
    const std::string steps = "[" + open + R"(,
        {"expect": {"trail": ["200 /"], "cookie": {"name": "sessionID", "save": "before"}, "eval": [
            ["document.getElementById('login').value", "root"],
            ["document.getElementById('password').value", ""]]}},)" +
                              typePassword("Root-pass-123") + R"(,
        {"expect": {"path": "/summary.html", "trail": ["200 /", "/summary.html"],
                    "cookie": {"name": "sessionID", "differs": "before", "httpOnly": true, "secure": true,
                               "sameSite": "Lax"},
                    "eval": [["document.getElementById('password') === null", "true"]]}},
        {"clearCookies": true},)" + open +
                              R"(,
        {"expect": {"cookie": {"name": "sessionID", "save": "stranger"}}},)" +
                              typePassword("Wrong-pass-1") + "," + failed("root", "Wrong-pass-1") + R"(,
        {"fill": {"#login": "tester", "#password": "Tester-pass-123"}},)" +
                              submit + "," + failed("tester", "Tester-pass-123") + R"(,
        {"fill": {"#login": "root", "#password": "Wrong-pass-2"}},
        {"select": {"select[name=login_locale]": "de_DE"}},
        {"expect": {"trail": ["200 /"], "lacks": ["Wrong-pass-2"], "eval": [
            ["document.querySelector('label[for=login]').textContent", "Anmeldename"],
            ["document.querySelector('select[name=login_locale]').value", "de_DE"],
            ["document.querySelectorAll('.msg-error').length", "0"],
            ["document.getElementById('login').value", "root"],
            ["document.getElementById('password').value", ""]]}},)" +
                              typePassword("Wrong-pass-3") + "," + typePassword("Wrong-pass-4") + "," +
                              // Five failures so far: the right password no longer helps.
                              typePassword("Root-pass-123") + "," + failed("root", "Root-pass-123") + "]";
    testsupport::RunResult r = webtest::webWalk({"--steps", steps});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "walk: ok\n") << r.err;
    EXPECT_TRUE(server.running());
}

}  // namespace
