// The log download and the cancel and clear pages against a back end that
// answers with canned documents: what the browser is sent for each answer,
// and who may cancel or clear without a login.

#include "webpages/FrontendTestSupport.h"
#include "webpages/LogCancelPages.h"

#include "support/HttpClient.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using webtest::contains;
using webtest::Reply;

using webtest::loginForm;
using webtest::refreshToSummary;

// Gives the tests a logged-in site whose back end reports a running installation. site->get() is
// used for the logged-in requests and anonymous() for the same paths without a cookie, so a test
// can compare the two.
class LogCancelPages : public webtest::LoggedInSuite {
protected:
    void SetUp() override
    {
        // A redirect to the current page leads to /install_progress.html because of this answer;
        // the tests below that expect this Location depend on it.
        site->backend.answer("get_current_page", "<morvane status=\"ok\"><page id=\"installation\"/></morvane>");
    }
    /// A request without a session cookie.
    static Reply anonymous(const std::string& path) { return webtest::request(site->server, "GET", path); }
};

// Checks the address test on its own, without a server, because it decides who may cancel or clear
// without a login.
TEST(LoopbackAddress, OnlyThisHostsOwnAddressesCount)
{
    const struct {
        const char* address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},      {"127.254.3.9", true},   {"::1", true},      {"::ffff:127.0.0.1", true},
        {"10.200.0.1", false},    {"128.0.0.1", false},    {"0.0.0.0", false}, {"::ffff:10.0.0.1", false},
        {"fe80::1", false},       {"::", false},           {"", false},        {"127.0.0.1 ", false},
        {"localhost", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(webpages::isLoopbackAddress(c.address), c.loopback) << c.address;
    }
}

TEST_F(LogCancelPages, TheLogDownloadsAsAFileWithItsWhiteSpace)
{
    // The double space, the line break and the indentation must survive the reading of the XML.
    // The entities are decoded once and not escaped again, since the reply is plain text:
    // &lt;b&gt; arrives as <b>.
    site->backend.answer("get_log",
                         "<morvane status=\"ok\"><log>[t] first  line&#x0A;    indented &lt;b&gt; &amp;&#x0A;</log>"
                         "</morvane>");
    Reply reply = site->get("/log.html");
    EXPECT_EQ(reply.status(), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.header("Content-Type"), "text/plain");
    EXPECT_EQ(reply.header("Content-Disposition"), "attachment; filename=nordavine-installation-log.txt");
    EXPECT_EQ(reply.body(), "[t] first  line\n    indented <b> &\n");
    const std::vector<std::string> requests = site->backend.requests();
    // Calling back() on an empty vector is undefined, so the test has to stop here if no request
    // was recorded.
    ASSERT_FALSE(requests.empty());
    // The text searched for stops after the size, so more attributes may follow in the command.
    EXPECT_TRUE(contains(requests.back(), "<command value=\"get_log\" size=\"1000000\"")) << requests.back();

    // The most the back end sends fits the reply with its headers.
    site->backend.answer("get_log", "<morvane status=\"ok\"><log>" + std::string(1000000, 'x') + "</log></morvane>");
    reply = site->get("/log.html");
    EXPECT_EQ(reply.body().size(), 1000000u);
    EXPECT_EQ(reply.header("Content-Disposition"), "attachment; filename=nordavine-installation-log.txt");
}

// A log is sent as a download only when there is one to send; each other answer must come without
// the attachment header.
TEST_F(LogCancelPages, WithoutALogTheBrowserGetsTheLoginAPageOrTheReason)
{
    // The failure row also pins the layout: Content-Type is the last header, and the message
    // follows the blank line with a newline added. In the last two rows the expected status is
    // empty, meaning that the reply has no status line at all; their empty shown text asks for
    // nothing further.
    const struct {
        const char* what;
        std::string answer;
        std::string status;
        std::string shown;
    } cases[] = {
        {"no installation: the current page", "<morvane status=\"bad_page\"/>", "HTTP/1.1 303 See Other",
         "Location: /install_progress.html"},
        {"a failure as text", "<morvane status=\"error\" error_message=\"no <log> here\"/>", "HTTP/1.1 200 OK",
         "Content-Type: text/plain\r\n\r\nno <log> here\n"},
        {"an answer without a log: an empty answer", "<morvane status=\"ok\"><other/></morvane>", "", ""},
        {"an empty log: an empty answer", "<morvane status=\"ok\"><log/></morvane>", "", ""},
    };
    for (const auto& c : cases) {
        site->backend.answer("get_log", c.answer);
        Reply reply = site->get("/log.html");
        EXPECT_EQ(reply.status(), c.status) << c.what << "\n" << reply.text;
        EXPECT_TRUE(contains(reply.text, c.shown)) << c.what << "\n" << reply.text;
        EXPECT_FALSE(contains(reply.text, "Content-Disposition")) << c.what;
    }
    // The back end would now hand out a log, so the missing text in the stranger's reply is due to
    // the missing session and not to a missing log.
    site->backend.answer("get_log", "<morvane status=\"ok\"><log>secret log</log></morvane>");
    const Reply stranger = anonymous("/log.html");
    EXPECT_TRUE(contains(stranger.text, loginForm)) << stranger.text;
    EXPECT_FALSE(contains(stranger.text, "secret log"));
}

// Runs each answer through both GET and POST, which must behave alike, and checks what the browser
// is sent as well as what reaches the back end.
TEST_F(LogCancelPages, CancelAndClearFromThisHostNeedNoLogin)
{
    // The two pages agree on ok and bad_page but differ on failure. A cancel that is refused or
    // unanswered sends the browser back to the current page, while a clear in the same position
    // still refreshes to the summary.
    const struct {
        const char* what;
        const char* page;
        const char* command;
        std::string answer;
        bool refresh;  // else a 303 to the current page
    } cases[] = {
        {"cancel taken", "/cancel.html", "cancel", "<morvane status=\"ok\"/>", true},
        {"nothing to cancel", "/cancel.html", "cancel", "<morvane status=\"bad_page\"/>", false},
        {"cancel refused", "/cancel.html", "cancel",
         "<morvane status=\"error\" error_message=\"Unable to stop the process in the background.\"/>", false},
        {"cancel unanswered", "/cancel.html", "cancel", "", false},
        {"clear taken", "/clear.html", "clear", "<morvane status=\"ok\"/>", true},
        {"clear during an installation", "/clear.html", "clear", "<morvane status=\"bad_page\"/>", false},
        {"clear refused", "/clear.html", "clear", "<morvane status=\"error\" error_message=\"x\"/>", true},
        {"clear unanswered", "/clear.html", "clear", "", true},
    };
    for (const auto& c : cases) {
        // An empty answer in the table stands for a back end that closes the connection instead of
        // replying.
        if (c.answer.empty()) {
            site->backend.closeOn(c.command);
        } else {
            site->backend.answer(c.command, c.answer);
        }
        // The back end's record goes on growing from row to row, so each row counts only from this
        // position.
        const std::size_t before = site->backend.commands().size();
        for (const char* method : {"GET", "POST"}) {
            Reply reply = webtest::request(site->server, method, c.page);
            if (c.refresh) {
                EXPECT_EQ(reply.status(), "HTTP/1.1 200 OK") << c.what << "\n" << reply.text;
                EXPECT_TRUE(contains(reply.body(), refreshToSummary)) << c.what << "\n" << reply.text;
            } else {
                EXPECT_EQ(reply.status(), "HTTP/1.1 303 See Other") << c.what << "\n" << reply.text;
                EXPECT_EQ(reply.header("Location"), "/install_progress.html") << c.what;
            }
            EXPECT_TRUE(reply.cookie().empty()) << c.what << ": no session is made";
        }
        const std::vector<std::string> names = site->backend.commands();
        // Two means one command for the GET and one for the POST, so an unanswered command must
        // not be sent again. Counting by name leaves out other commands, such as the question for
        // the current page.
        EXPECT_EQ(std::count(names.begin() + before, names.end(), c.command), 2) << c.what;
    }
    // A query naming an answer file is not read without a login.
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "answer.xml", "<morvane status=\"ok\"/>");
    // The file and the back end disagree on purpose. Reading the file's ok would give a 200 with
    // the refresh, so the 303 shows that the back end's bad_page was the answer used. In the
    // request below, / binds tighter than +, so the file's path is complete before it is appended
    // to the query.
    site->backend.answer("cancel", "<morvane status=\"bad_page\"/>");
    Reply reply = webtest::request(site->server, "GET", "/cancel.html?unit=" + dir / "answer.xml");
    EXPECT_EQ(reply.status(), "HTTP/1.1 303 See Other") << reply.text;
}

TEST_F(LogCancelPages, ClientsElsewhereMustLogInToCancelOrClear)
{
    // A second address of this host that is not loopback: the server sees it
    // as the client's address.
    testsupport::RunResult added = testsupport::sh("ip addr add 10.200.0.1/24 dev lo");
    // The command fails without the right to change the network, and also when the address is
    // already there; without the address the requests below could not be made.
    ASSERT_EQ(added.exitCode, 0) << added.err;
    const int port = site->server.port();
    // Writes the request by hand so that it can go to the second address. The cookie line is left
    // out when the session is empty, and the blank line that ends the headers is added only when
    // the text is sent.
    auto from = [port](const std::string& path, const std::string& session) {
        std::string text = "GET " + path + " HTTP/1.1\r\nHost: 10.200.0.1\r\n";
        if (!session.empty()) {
            text += "Cookie: sessionID=" + session + "\r\n";
        }
        return Reply{testsupport::exchange("10.200.0.1", port, text + "\r\n")};
    };
    // The back end would accept both commands, so only the login check can keep them from being
    // carried out.
    site->backend.answer("cancel", "<morvane status=\"ok\"/>");
    site->backend.answer("clear", "<morvane status=\"ok\"/>");
    const std::size_t before = site->backend.commands().size();
    for (const char* page : {"/cancel.html", "/clear.html"}) {
        Reply reply = from(page, "");
        EXPECT_EQ(reply.status(), "HTTP/1.1 200 OK") << page;
        EXPECT_TRUE(contains(reply.text, loginForm)) << page << "\n" << reply.text;
        EXPECT_FALSE(contains(reply.text, refreshToSummary)) << page;
    }
    // The login form alone would not prove that nothing happened, so the back end's record must
    // also show that neither command arrived.
    std::vector<std::string> names = site->backend.commands();
    EXPECT_EQ(std::count(names.begin() + before, names.end(), "cancel"), 0);
    EXPECT_EQ(std::count(names.begin() + before, names.end(), "clear"), 0);

    // The address stays the same and only the session is added, so the login is what makes the
    // difference.
    for (const char* page : {"/cancel.html", "/clear.html"}) {
        Reply reply = from(page, site->session());
        EXPECT_TRUE(contains(reply.body(), refreshToSummary)) << page << "\n" << reply.text;
    }
    names = site->backend.commands();
    // Still counted from before the first loop, so one of each means that the requests with a
    // session, and no others, got through.
    EXPECT_EQ(std::count(names.begin() + before, names.end(), "cancel"), 1);
    EXPECT_EQ(std::count(names.begin() + before, names.end(), "clear"), 1);
}

// Uses no fixture, so no canned back end is set up here. The socket's path is removed first so
// that nothing left there can be connected to.
TEST(CancelAndClear, WithoutABackEndTheBrowserStillMovesOn)
{
    ::unlink("/tmp/morvane_webui_socket");
    webtest::Frontend server;
    Reply cancel = webtest::request(server, "GET", "/cancel.html");
    EXPECT_EQ(cancel.status(), "HTTP/1.1 303 See Other") << cancel.text;
    // With no back end to name the current page, the redirect falls back to the summary, where the
    // tests above expect /install_progress.html.
    EXPECT_EQ(cancel.header("Location"), "/summary.html");
    Reply clear = webtest::request(server, "GET", "/clear.html");
    // The same result as for a clear that the back end leaves unanswered: the browser goes to the
    // summary either way.
    EXPECT_TRUE(contains(clear.body(), refreshToSummary)) << clear.text;
    // Failing to reach the back end must not end the server process itself.
    EXPECT_TRUE(server.running());
}

}  // namespace
