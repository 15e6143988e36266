// A browser loads a page of the web server with its style sheet, scripts and
// images: nothing fails to load and no script fails.

#include "webpages/FrontendTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(WebWalk, ChromiumLoadsTheStaticFilesWithoutErrors)
{
    webtest::Frontend server(true);
    // After the address come pairs of a script expression and the text it must give.
    // "functionfunction" is two typeof results joined, so both functions have to exist. The click
    // on the box has to turn the hidden element's display to "block", which proves that the
    // scripts work and were not merely loaded.
    testsupport::RunResult r = webtest::webWalk(
        {server.url("/test-walk.html"), "Prototype.Version", "1.7.3",
         "typeof doOnOff + typeof doRevOnOff", "functionfunction",
         "document.getElementById('box').click(); getComputedStyle($('shown')).display", "block",
         "document.images.length", "8",
         "Array.from(document.styleSheets).length", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The output must match exactly, so any additional line from the walk fails the test even when
    // the exit code is 0.
    EXPECT_EQ(r.out, "walk: ok\n") << r.err;
}

TEST(WebWalk, HostileTextsOfTheBackEndShowAsTextOnEveryPage)
{
    // A text that closes an attribute and starts a script where an escaper
    // lets a character reference pass, and one that opens a tag behind one.
    const std::string hostile = "&#x\\\"><script>alert(1)</script>&#x<b>;";
    // This is the same text escaped for XML: "&amp;#x" is read back as "&#x" and "&quot;" as a
    // quote. In the text above, the backslash before the quote is there for JSON and does not
    // reach the page.
    const std::string xml = "&amp;#x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;#x&lt;b&gt;;";
    webtest::FakeBackend backend;
    // The page named here decides where the login leads, so the first step ends on /examine.html.
    backend.answer("get_current_page", "<morvane status=\"ok\"><page id=\"examine\"/></morvane>");
    // The text is placed in an attribute, in an element and in the overall warning, and each place
    // has its own check below.
    backend.answer("get_pre_examine", "<morvane status=\"warning\"><examine><warnings><warning name=\"" + xml +
                                          "\"><error>" + xml + "</error></warning></warnings></examine>"
                                          "<warning>" + xml + "</warning></morvane>");
    backend.answer("get_preferences",
                   "<morvane status=\"ok\"><preferences><source type=\"mirror\" locked=\"false\"><mirror src=\"" + xml +
                       "\"><error>" + xml + "</error></mirror><source path=\"" + xml + "\"/><target path=\"" + xml +
                       "\"/></source><proxy use=\"true\" host=\"" + xml + "\" port=\"" + xml + "\"><auth user=\"" + xml +
                       "\"/></proxy></preferences></morvane>");
    // The error message stands in for the product list and is what the summary has to show in the
    // last step.
    backend.answer("get_releases_list", "<morvane status=\"error\" error_message=\"" + xml + "\"/>");
    webtest::Frontend server(true, {std::string("WEB_SECRET=") + webtest::testSecret});
    const std::string lacks = R"J("lacks": ["<script>alert", "<b>;"])J";
    auto value = [&](const std::string& selector) {
        // A form field must hold the whole text and nothing else, so the comparison is for
        // equality.
        return "[\"document.querySelector('" + selector + "').value\", \"" + hostile + "\"]";
    };
    auto text = [&](const std::string& selector) {
        // Elements may have other words around the text, so only its tail is searched for. The
        // tail contains no quotes and can stand in a script string as it is.
        return "[\"document.querySelector('" + selector + "').textContent.includes('<script>alert(1)</script>&#x<b>;')\", "
               "\"true\"]";
    };
    // The steps run in one browser session. Only the first address carries the secret, and the
    // later pages rely on the login it made.
    const std::string steps = "[{\"open\": \"" + server.url(std::string("/?secret=") + webtest::testSecret) + "\"},"
        "{\"expect\": {\"path\": \"/examine.html\", " + lacks + ", \"eval\": [" + text(".warning-name") + ", " +
        text(".warning-name + div") + ", " + text(".msg-warning") + "]}},"
        "{\"open\": \"" + server.url("/preferences.html") + "\"},"
        "{\"expect\": {\"path\": \"/preferences.html\", " + lacks + ", \"eval\": [" + value("input[name=mirror_url]") +
        ", " + value("input[name=source_path]") + ", " + value("input[name=target_path]") + ", " +
        value("input[name=proxy_host]") + ", " + value("input[name=proxy_user]") + ", " +
        text(".form-error-description") + "]}},"
        "{\"open\": \"" + server.url("/summary.html") + "\"},"
        "{\"expect\": {\"path\": \"/summary.html\", " + lacks + ", \"eval\": [" + text(".msg-error") + "]}}]";
    testsupport::RunResult r = webtest::webWalk({"--steps", steps});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "walk: ok\n") << r.err;
}

}  // namespace
