// How a page asks the back end and follows its answer: redirects, error and
// warning boxes, a back end that is gone, and the answer file of "unit";
// then the text helpers the pages share.

#include "webpages/BackendPages.h"
#include "webpages/FrontendTestSupport.h"

#include "messages/Messages.h"
#include "support/EnglishCatalog.h"
#include "support/HttpClient.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using webtest::contains;
using webtest::FakeBackend;
using webtest::Frontend;
using webtest::Reply;
using webtest::request;

using webtest::testSecret;

// Starts a fake back end and a front-end server for each test and logs in once, keeping the
// session cookie for later requests. A test first sets the fake's canned answer for a command,
// then asks for a page and checks the status, headers or body that come back. An answer stays in
// force until the same command is given another, so steps within a test build on each other. The
// PageText tests use no server and call the shared text helpers directly.
class PageFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend.reset(new FakeBackend);
        server.reset(new Frontend(false, {std::string("WEB_SECRET=") + testSecret, "MORVANE_TEST_LOG_LEVEL=1"}));
        Reply login = request(*server, "GET", std::string("/?secret=") + testSecret);
        // A fatal failure here keeps the test body from running, so no test goes on with an empty
        // cookie.
        ASSERT_EQ(login.status(), "HTTP/1.1 303 See Other") << login.text;
        id = login.cookie();
    }
    // Sends the session cookie. A request that must look like a stranger's has to call request()
    // itself without it.
    Reply page(const std::string& path = "/test/page") { return request(*server, "GET", path, id); }

    // Members are destroyed in reverse order, so the server goes before the back end it talks to.
    std::unique_ptr<FakeBackend> backend;
    std::unique_ptr<Frontend> server;
    std::string id;
};

TEST_F(PageFlow, RedirectsFollowTheBackEndsPage)
{
    // Only an "ok" answer with a known page id picks its page. An unknown or absent id, an error
    // status, a wrong root element or text that is no XML all lead to the summary. The "params" id
    // in the error case is a known one (it gives /cp.html elsewhere), so there it is the status
    // that decides.
    struct Case {
        const char* currentPage;
        const char* location;
    } cases[] = {
        {"<morvane status=\"ok\"><page id=\"examine\"/></morvane>", "/examine.html"},
        {"<morvane status=\"ok\"><page id=\"update_components\"/></morvane>", "/update_components.html"},
        {"<morvane status=\"ok\"><page id=\"nowhere\"/></morvane>", "/summary.html"},
        {"<morvane status=\"ok\"><page/></morvane>", "/summary.html"},
        {"<morvane status=\"error\"><page id=\"params\"/></morvane>", "/summary.html"},
        {"<x/>", "/summary.html"},
        {"not xml at all", "/summary.html"},
    };
    // The status "bad_page" makes the page redirect, but its own page id is not used: with
    // "examine" as the current page the target is /examine.html, not the /cp.html that "params"
    // stands for.
    backend->answer("get_test_page", "<morvane status=\"bad_page\"><page id=\"params\"/></morvane>");
    for (const Case& c : cases) {
        backend->answer("get_current_page", c.currentPage);
        Reply root = page("/");
        EXPECT_EQ(root.status(), "HTTP/1.1 303 See Other") << c.currentPage;
        EXPECT_EQ(root.header("Location"), c.location) << c.currentPage;
        EXPECT_EQ(page().header("Location"), c.location) << c.currentPage;
    }
}

TEST_F(PageFlow, AnswersBecomeStatusesAndMessageBoxes)
{
    // Attribute and text values are XML-decoded first and made into HTML afterwards. The error
    // "disk &lt;full&gt;" becomes "disk <full>" and is escaped again for the box, while a warning
    // that decodes to "<b>bold</b>" counts as markup and stays so. An error drops the warnings,
    // and "start_self_upgrade" leaves the first element empty although the answer has one.
    struct Case {
        const char* answer;
        std::vector<const char*> shown;
        std::vector<const char*> absent;
    } cases[] = {
        {"<morvane status=\"ok\"><products/><other/></morvane>", {"status=ok\nfirst=products\n"}, {"<div"}},
        {"<morvane status=\"warning\"><products/><warning>a &amp; b https://example.com/x?a=1</warning>"
         "<warning>&lt;b&gt;bold&lt;/b&gt;</warning></morvane>",
         {"status=warning\nfirst=products\n",
          "\t<div class=\"msg-warning\">a &amp; b <a href=\"https://example.com/x?a=1\" target=\"_blank\">"
          "https://example.com/x?a=1</a>\t</div>\n",
          "\t<div class=\"msg-warning\"><b>bold</b>\t</div>\n"},
         {}},
        {"<morvane status=\"error\" error_message=\"disk &lt;full&gt; &amp; gone\"><warning>hidden</warning>"
         "</morvane>",
         {"status=error\nfirst=\n\t<div class=\"msg-error\">disk &lt;full&gt; &amp; gone"},
         {"hidden", "msg-warning"}},
        {"<morvane status=\"error\"/>", {"Unknown error occured in backend."}, {}},
        {"<morvane/>", {"Bad response from backend: status is missing."}, {}},
        {"<other status=\"ok\"/>", {"Bad response from backend: wrong root element."}, {}},
        {"", {"Bad response from backend: no root element."}, {}},
        {"<morvane status=\"start_self_upgrade\"><products/></morvane>", {"status=start_self_upgrade\nfirst=\n"}, {}},
    };
    for (const Case& c : cases) {
        backend->answer("get_test_page", c.answer);
        Reply reply = page();
        // Even a back-end error or an unreadable answer is served as a normal page; only the body
        // tells of the failure.
        EXPECT_EQ(reply.status(), "HTTP/1.1 200 OK") << c.answer;
        for (const char* text : c.shown) {
            EXPECT_TRUE(contains(reply.body(), text)) << c.answer << "\n---\n" << reply.body();
        }
        for (const char* text : c.absent) {
            EXPECT_FALSE(contains(reply.body(), text)) << c.answer << "\n---\n" << reply.body();
        }
    }
    // A form answered with bad values shows the page from that answer, the
    // bad-values text first.
    backend->answer("set_test_page", "<morvane status=\"bad_values\"><settings/><warning>w</warning></morvane>");
    // The POST needs a token belonging to this session, so it is fetched with the same cookie
    // first.
    const std::string token = page("/test/csrf").body();
    // The last answer set for "get_test_page" has the status "start_self_upgrade", so finding
    // "bad_values" and "settings" below proves that the page was drawn from the POST's answer and
    // not asked for anew.
    Reply posted = request(*server, "POST", "/test/page", id, "csrf_token=" + token);
    EXPECT_TRUE(contains(posted.body(), "status=bad_values\nfirst=settings\n\t<div class=\"msg-warning\">Some fields"))
        << posted.body();
    EXPECT_TRUE(contains(posted.body(), "<div class=\"msg-warning\">w\t</div>"));
}

TEST_F(PageFlow, ABackEndThatIsGoneOrSilentGivesTheErrorPageAndServingGoesOn)
{
    // A page shows the failure in its error box; "/" answers the error page.
    backend->closeOn("get_test_page");
    Reply silent = page();
    EXPECT_TRUE(contains(silent.body(), "<div class=\"msg-error\">An internal error occured")) << silent.text;
    backend->closeOn("get_current_page");
    // The streamed page("/") is a second request, made only if the check fails.
    EXPECT_TRUE(contains(page("/").body(), "Internal error occured:")) << page("/").text;
    // A new answer replaces the closed connection for this command, and the same server process
    // must then redirect as usual.
    backend->answer("get_current_page", "<morvane status=\"ok\"><page id=\"params\"/></morvane>");
    EXPECT_EQ(page("/").header("Location"), "/cp.html");
    // With the socket file gone, connecting fails with "No such file or directory"; a file left
    // behind without a listener would give "Connection refused" instead. The result of the unlink
    // is ignored because the file may already be gone.
    backend->stop();
    ::unlink("/tmp/morvane_webui_socket");
    for (const char* path : {"/", "/test/page"}) {
        Reply gone = page(path);
        // The text is matched from after the apostrophe, so the check holds however the apostrophe
        // is escaped.
        EXPECT_TRUE(contains(gone.body(), "t connect to backend: No such file or directory")) << gone.text;
    }
    EXPECT_TRUE(server->running());
}

TEST_F(PageFlow, AnAnswerFileIsReadOnlyForALoginOnThisHostAndOnlyFromRootsOwnDiskFiles)
{
    // A directory of root's alone, on the box's overlay of /root.
    char made[] = "/root/morvane-unit.XXXXXX";
    // mkdtemp() writes the final name into the array and creates the directory with mode 0700, so
    // the path may be copied only after this call.
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string dir = made;
    // The first element's name tells the two sources apart: "from_file" here, "from_backend" in
    // the fake's answer.
    const std::string xml = "<morvane status=\"ok\"><from_file/></morvane>";
    const std::string answer = dir + "/answer.xml";
    testsupport::writeFile(answer, xml);
    // Set explicitly so that the umask has no say in the mode under test.
    ASSERT_EQ(::chmod(answer.c_str(), 0644), 0);
    // An ordinary open of a FIFO for reading waits for a writer, and none ever comes here, so a
    // server that did so would hang on the request.
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    backend->answer("get_test_page", "<morvane status=\"ok\"><from_backend/></morvane>");
    // The accepted case comes first: the later refusals mean something only because this same file
    // is used when nothing is wrong with it.
    EXPECT_TRUE(contains(page("/test/page?unit=" + answer).body(), "first=from_file"));

    // A local user chooses the text of root-owned read-only files in /proc:
    // the command line of a program he starts (set-user-ID ones run as root).
    testsupport::Background named({"bash", "-c", "exec -a '" + xml + "' sleep 600"});
    const std::string cmdline = "/proc/" + std::to_string(named.pid()) + "/cmdline";
    // Until the exec has happened, the command line is still that of bash, with the document
    // further in. The document must stand at the very start, and the arguments of sleep follow it,
    // so this compares a prefix and not the whole text.
    ASSERT_TRUE(testsupport::waitUntil("the command line to be the document", 20,
                                       [&] { return testsupport::readFile(cmdline).find(xml) == 0; }));
    testsupport::TempDir tmp;
    testsupport::writeFile(tmp / "answer.xml", xml);
    ASSERT_EQ(::chmod((tmp / "answer.xml").c_str(), 0644), 0);
    // The link itself lies in root's directory, but its target in /proc is what counts, so it is
    // refused for the same reason as the direct path.
    ASSERT_EQ(::symlink(cmdline.c_str(), (dir + "/to-proc").c_str()), 0);
    const std::string elsewhere = dir + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    testsupport::writeFile(elsewhere + "/answer.xml", xml);
    // The file inside stays as it was. Changing only the directory's owner shows that the
    // directories on the way are checked too, since their owner could swap the file.
    ASSERT_EQ(::chown(elsewhere.c_str(), 65534, 65534), 0);
    // The reply looks the same for each refusal, so the reason is looked up in the log at the end.
    // An empty reason, as for /dev/stdin, accepts whatever follows "is ignored: ".
    struct Refused {
        std::string unit;
        std::string why;
    } refused[] = {
        {cmdline, "it does not lie on a disk file system"},
        {dir + "/to-proc", "it does not lie on a disk file system"},
        {tmp / "answer.xml", "the directory \"/tmp\" is not owned and writable only by root"},
        {elsewhere + "/answer.xml", "the directory \"" + elsewhere + "\" is not owned and writable only by root"},
        {dir + "/fifo", "it is not a regular file"},
        {"/dev/stdin", ""},
        {dir + "/missing", "No such file or directory"},
        {"/", "it is not a regular file"},
    };
    for (const Refused& r : refused) {
        EXPECT_TRUE(contains(page("/test/page?unit=" + r.unit).body(), "first=from_backend")) << r.unit;
    }
    // A file that anybody but root may have written is never the back end's word.
    struct Change {
        const char* what;
        mode_t mode;
        uid_t owner;
    } changes[] = {{"group-writable", 0664, 0}, {"world-writable", 0646, 0}, {"another user's", 0644, 65534}};
    // Each round sets both mode and owner, so nothing carries over from the round before. In the
    // last one the mode is back to 0644 and the owner alone is to blame.
    for (const Change& change : changes) {
        ASSERT_EQ(::chmod(answer.c_str(), change.mode), 0);
        ASSERT_EQ(::chown(answer.c_str(), change.owner, 0), 0);
        EXPECT_TRUE(contains(page("/test/page?unit=" + answer).body(), "first=from_backend")) << change.what;
    }
    // Makes the file acceptable again, so that the next two requests can be refused only for the
    // missing login and for the remote address.
    ASSERT_EQ(::chmod(answer.c_str(), 0644), 0);
    ASSERT_EQ(::chown(answer.c_str(), 0, 0), 0);
    // Without a login the gate answers before any page looks at the query.
    Reply stranger = request(*server, "GET", "/test/page?unit=" + answer);
    EXPECT_FALSE(contains(stranger.body(), "from_file"));
    // A logged-in browser on another host (a second address of this one,
    // not loopback) cannot be pointed at the file by a link either.
    testsupport::RunResult added = testsupport::sh("ip addr add 10.200.0.1/24 dev lo");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    Reply remote{testsupport::exchange("10.200.0.1", server->port(),
                                       "GET /test/page?unit=" + answer + " HTTP/1.1\r\nHost: x\r\nCookie: sessionID=" +
                                           id + "\r\n\r\n")};
    EXPECT_TRUE(contains(remote.body(), "first=from_backend")) << remote.text;
    EXPECT_TRUE(server->running());
    // The server is stopped before its log is read, so that the log is complete.
    EXPECT_EQ(server->stop(), 0);
    testsupport::sh("rm -rf '" + dir + "'");
    const std::string log = server->err();
    for (const Refused& r : refused) {
        EXPECT_TRUE(contains(log, "The unit file \"" + r.unit + "\" is ignored: " + r.why)) << r.unit << "\n" << log;
    }
    EXPECT_TRUE(contains(log, "The unit file \"" + answer + "\" is ignored: it is not owned and writable only by root"))
        << log;
    EXPECT_TRUE(contains(log, "The unit file \"" + answer + "\" is ignored: the request comes from 10.200.0.1"));
}

TEST(PageText, TheEscaperLetNothingPassAsMarkup)
{
    // Whatever looks like a character reference, whole or broken, shows as
    // the text it is: a hostile one cannot end an attribute or open a tag.
    struct Case {
        const char* text;
        const char* html;
    } cases[] = {
        {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&#39;"},
        {"&#x\"><b>", "&amp;#x&quot;&gt;&lt;b&gt;"},
        {"&#x<b>;", "&amp;#x&lt;b&gt;;"},
        {"&#x41;", "&amp;#x41;"},
        {"&#x\"><script>alert(1)</script>", "&amp;#x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"&#65; &amp; &lt;", "&amp;#65; &amp;amp; &amp;lt;"},
        {"one\ntwo", "one<br/>\ntwo"},
        {"one\r\ntwo", "one<br/>\n<br/>\ntwo"},
        {"one\n\rtwo", "one<br/>\ntwo"},
        {"tab\there", "tab\there"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    // Existing references are escaped again, so "&#65;" comes out as "&amp;#65;". Line ends depend
    // on their order: "\n\r" makes one break, "\r\n" makes two.
    for (const Case& c : cases) {
        EXPECT_EQ(webpages::newlineToHtml(c.text), c.html) << c.text;
    }
    // linkify() does not escape: the "&" stays bare in both the address and the link text. The
    // comma after the address is left out of the link, and ftp addresses are not linked.
    EXPECT_EQ(webpages::linkify("see http://a.example/p?x=1&y=2, or ftp://b"),
              "see <a href=\"http://a.example/p?x=1&y=2\" target=\"_blank\">http://a.example/p?x=1&y=2</a>, or ftp://b");
    EXPECT_EQ(webpages::linkify("no address"), "no address");
    // Plain text keeps its addresses as links, escaped like the rest.
    EXPECT_EQ(webpages::textWithLinks("<see> http://a.example/p?x=1&y=\"2\nor not", webpages::newlineToHtml),
              "&lt;see&gt; <a href=\"http://a.example/p?x=1&amp;y=\" target=\"_blank\">http://a.example/p?x=1&amp;y=</a>"
              "&quot;2<br/>\nor not");
}

TEST(PageText, AnErrorHidesTheWarningsAndPlainWarningsAreEscapedWithTheirLines)
{
    webpages::PageVariables variables;
    // Five warnings give four boxes, as the empty one is skipped. Leading white space does not
    // stop the third from counting as markup, so it is kept with its line ends.
    webpages::errorMessageBlock(
        variables,
        {"one\r\ntwo", "", "\n <i>as is</i>\n", "&#x\"><script>alert(1)</script> http://x.example/?a&b",
         "Can&apos;t &lt;b&gt;lock&lt;/b&gt; &#x3c;i>"},
        "");
    EXPECT_EQ(variables["error_message"],
              "\t<div class=\"msg-warning\">one<br />\ntwo\t</div>\n"
              "\t<div class=\"msg-warning\">\n <i>as is</i>\n\t</div>\n"
              "\t<div class=\"msg-warning\">&amp;#x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt; <a "
              "href=\"http://x.example/?a&amp;b\" target=\"_blank\">http://x.example/?a&amp;b</a>\t</div>\n"
              // A catalog text's references show as their characters, still never as markup.
              "\t<div class=\"msg-warning\">Can&#39;t &lt;b&gt;lock&lt;/b&gt; &lt;i&gt;\t</div>\n");
    webpages::errorMessageBlock(variables, {"not shown"}, "it <failed>\nbadly &apos;here&apos; &#x\"><b>");
    // Compares from the error box to the end of the value, so a warning box after it would fail
    // the test.
    EXPECT_EQ(variables["error_message"].substr(variables["error_message"].find("\t<div class=\"msg-error")),
              "\t<div class=\"msg-error\">it &lt;failed&gt;<br/>\nbadly &#39;here&#39; &amp;#x&quot;&gt;&lt;b&gt;\t</div>\n");
}

TEST(PageText, MarkupWarningsThatRunScriptAreShownAsTheyAreAndLogged)
{
    // The cases mark the limits of the check: "on=" outside a tag is harmless text, tag names
    // match in any case, and a slash separates an attribute as well as a space does.
    struct Case {
        const char* warning;
        bool logged;
    } cases[] = {
        {"<b>bold</b>, turn on=off", false},
        {"<p onclick=\"go()\">click</p>", true},
        {" <SCRIPT>go()</SCRIPT>", true},
        {"<svg/onload=go()>", true},
        {"plain text <script>go()</script>", false},  // not markup: shown escaped
    };
    for (const Case& c : cases) {
        // A fresh capture for each case keeps one warning's log line from counting for the next.
        testsupport::LogCapture log(1);
        webpages::PageVariables variables;
        webpages::errorMessageBlock(variables, {c.warning}, "");
        EXPECT_EQ(contains(log.text(), "holds a script element or an event attribute"), c.logged) << c.warning;
        // Only the plain-text case starts with "p"; that one must be escaped, the others must
        // appear unchanged.
        EXPECT_EQ(contains(variables["error_message"], c.warning), c.warning[0] != 'p') << c.warning;
    }
}

TEST(PageText, TheLanguageMenuMarksTheCurrentLocale)
{
    testsupport::EnglishCatalog english;
    const std::string menu = webpages::languageSelector(true);
    EXPECT_EQ(menu.rfind("<select name=\"login_locale\" onChange=\"submit()\">\n", 0), 0u) << menu;
    EXPECT_TRUE(contains(menu, "\n<option value=\"en_US\" selected>"));
    // The first and the last match being the same place means that exactly one option is selected.
    EXPECT_EQ(menu.find(" selected"), menu.rfind(" selected"));
    EXPECT_EQ(menu.substr(menu.size() - 10), "</select>\n");
    EXPECT_FALSE(contains(webpages::languageSelector(false), "onChange"));
    // Names without a table of their own show English, and the menu must say
    // so: one with nothing selected posts its first language on a save.
    const std::pair<const char*, const char*> shown[] = {
        {"C", "en_US"}, {"POSIX", "en_US"}, {"en_US.UTF-8", "en_US"}, {"de_DE.UTF-8", "de_DE"}, {"ar", "ar"}};
    for (const auto& c : shown) {
        EXPECT_EQ(webpages::shownLocale(c.first), c.second) << c.first;
    }
    for (const char* good : {"de_DE", "de_DE.UTF-8", "ar", "pt_BR.utf8"}) {
        EXPECT_TRUE(webpages::isSupportedLocale(good)) << good;
    }
    // A language without its country is refused unless it has a table of its own, as "ar" does.
    // The quote and slash cases keep a name from breaking out of an attribute or a path.
    for (const char* bad : {"", "xx_YY", "de", "en\"/><x", "../de_DE", "de_DE/x"}) {
        EXPECT_FALSE(webpages::isSupportedLocale(bad)) << bad;
    }
}

}  // namespace
