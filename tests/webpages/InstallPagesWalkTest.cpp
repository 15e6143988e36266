// The parameters and progress pages' scripts in the browser, against a back
// end that answers with canned documents: dependents switched by their
// boolean, enumeration blocks by mouse and keyboard, values that survive the
// round trip, and a progress page that polls its feed to the end.

#include "webpages/FrontendTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using webtest::contains;

/// The display style of the element with the id.
std::string display(const std::string& id, const std::string& value)
{
    // Builds one ["script", "expected"] pair for a step's "eval" list: display("console", "none")
    // gives ["document.getElementById('console').style.display", "none"]. The id lands inside
    // single quotes within a JSON string and nothing is escaped, so neither argument may contain a
    // quote or a backslash.
    return "[\"document.getElementById('" + id + "').style.display\", \"" + value + "\"]";
}

// One walk through a single page, in which each step starts from the state the step before it
// left. The values posted at the end are therefore the sum of all the clicks, key presses and
// fills, and reordering the steps changes what the back end must receive.
TEST(InstallPagesWalk, TheParameterScriptSwitchesDependentsAndBlocks)
{
    webtest::FakeBackend backend;
    backend.answer("get_current_page", "<morvane status=\"ok\"><page id=\"params\"/></morvane>");
    // The stored values come from this file. The walk checks that stored-secret-1 does not appear
    // in the page and that the password field starts out empty.
    backend.answer("get_components_settings", testsupport::readFile(WEBPAGES_DATA "/params.xml"));
    backend.answer("set_component_params", "<morvane status=\"ok\"/>");
    webtest::Frontend server(true, {std::string("WEB_SECRET=") + webtest::testSecret});
    // The raw strings use J as their delimiter, so )J" leaves the literal where a display() pair
    // is spliced in. Backslashes inside them reach the JSON untouched: a\"b there is the value
    // a"b. The box starts checked and is clicked three times, so the certificate field goes
    // disabled, enabled, disabled and tls ends up false. The list is set to none by script, moved
    // to basic by ArrowDown and back to none by ArrowUp. After the submit the walk lands on
    // /cp.html again, because get_current_page still answers params.
    const std::string steps = "[{\"open\": \"" + server.url(std::string("/?secret=") + webtest::testSecret) +
                              R"J("},
        {"expect": {"path": "/cp.html", "lacks": ["stored-secret-1"], "eval": [
            ["document.getElementById('quarn_tls').checked", "true"],
            ["document.getElementById('quarn_certificate').disabled", "false"],
            ["document.getElementById('quarn_tls').click(), document.getElementById('quarn_certificate').disabled", "true"],
            ["document.getElementById('quarn_tls').click(), document.getElementById('quarn_certificate').disabled", "false"],
            ["document.getElementById('quarn_tls').click(), document.getElementById('quarn_certificate').disabled", "true"],
            )J" + display("quarn_spam-filter_strict", "block") + "," + display("quarn_spam-filter_basic", "none") +
                              R"J(,
            ["document.getElementById('quarn_admin_password').value", ""],
            ["document.getElementById('quarn_motto').value", "a\"b<c&d</script>e"],
            ["(function (s) { s.value = 'none'; s.dispatchEvent(new MouseEvent('click')); return s.value; })(document.getElementById('quarn_spam-filter'))", "none"],
            )J" + display("quarn_spam-filter_strict", "none") + "," + display("quarn_spam-filter_basic", "none") +
                              R"J(]}},
        {"press": {"#quarn_spam-filter": "ArrowDown"}},
        {"expect": {"eval": [["document.getElementById('quarn_spam-filter').value", "basic"],
            )J" + display("quarn_spam-filter_basic", "block") + "," + display("quarn_spam-filter_strict", "none") +
                              R"J(]}},
        {"press": {"#quarn_spam-filter": "ArrowUp"}},
        {"expect": {"eval": [["document.getElementById('quarn_spam-filter').value", "none"],
            )J" + display("quarn_spam-filter_basic", "none") + "," + display("quarn_spam-filter_strict", "none") +
                              R"J(]}},
        {"fill": {"#quarn_admin_password": "typed-secret", "#quarn_port": "8444"}},
        {"click": "#continue_button"},
        {"expect": {"path": "/cp.html", "trail": ["303 /cp.html", "200 /cp.html"]}}
    ])J";
    testsupport::RunResult r = webtest::webWalk({"--steps", steps});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "walk: ok\n") << r.err;
    const std::string posted = backend.lastRequest("set_component_params");
    // Each part is searched for separately, so the order of the settings is free. The certificate
    // must arrive as an empty value although browsers do not submit disabled controls. The motto
    // must come back with its markup characters escaped, and token, which no step touches, must
    // still carry h1.
    for (const char* part : {"<setting id=\"port\" value=\"8444\" />",
                             "<setting id=\"admin_password\" value=\"typed-secret\" />",
                             "<setting id=\"token\" value=\"h1\" />", "<setting id=\"tls\" value=\"false\" />",
                             "<setting id=\"certificate\" value=\"\" />", "<setting id=\"spam-filter\" value=\"none\" />",
                             "<setting id=\"motto\" value='a&quot;b&lt;c&amp;d&lt;/script&gt;e' />",
                             "<setting id=\"broken\" value=\"\" />", "<setting id=\"odd\" value=\"\" />"}) {
        EXPECT_TRUE(contains(posted, part)) << part << "\n" << posted;
    }
}

// get_progress supplies the first state and the first console line, get_progress_delta the
// completed state and the second line. The success message can only be reached by polling, since
// the first answer still says in_progress.
TEST(InstallPagesWalk, TheProgressPagePollsItsFeedToTheEnd)
{
    webtest::FakeBackend backend;
    backend.answer("get_current_page", "<morvane status=\"ok\"><page id=\"installation\"/></morvane>");
    const std::string product = "<product id=\"quarn\" name=\"Quarn\" action=\"install\" version=\"12.6.0\" "
                                "codename=\"Lighthouse\"><progress status=\"%\" percentage=\"100\"/></product>";
    // The single % in the template marks the place of the status. Both copies say 100 percent, so
    // only the status tells a running installation from a finished one.
    std::string running = product;
    running.replace(running.find('%'), 1, "in_progress");
    std::string done = product;
    done.replace(done.find('%'), 1, "completed");
    // The console text is escaped twice. Reading the XML turns &amp;lt;first&amp;gt; into
    // &lt;first&gt;, which as HTML shows <first>. The br adds nothing to textContent, so the
    // newline expected there comes from &#x0A;.
    backend.answer("get_progress", "<morvane status=\"ok\"><products>" + running +
                                       "</products><console>Unpacking &amp;lt;first&amp;gt;&lt;br /&gt;&#x0A;"
                                       "</console></morvane>");
    // The last product has no progress: the feed must still be JSON.
    backend.answer("get_progress_delta", "<morvane status=\"ok\"><products>" + done +
                                             "<product id=\"later\" name=\"L\"/></products>"
                                             "<console>\"Set up &amp;lt;tag&amp;gt; &amp;amp;amp;&lt;br&gt;\\n\"</console></morvane>");
    webtest::Frontend server(true, {std::string("WEB_SECRET=") + webtest::testSecret});
    // Leaves a parenthesis open that the eval entry closes after its own expression. The
    // expression is read only once the three seconds are over, which gives the page time to poll.
    const std::string wait = "new Promise((done) => setTimeout(done, 3000)).then(() => ";
    // Only the first eval entry waits; the ones after it rely on that pause and must stay behind
    // it. In the expected console text &amp; is literal: the delta's &amp;amp;amp; loses one level
    // as XML and one as HTML. The fetch at the end reads the feed directly: the delta names two
    // products, but only quarn has a progress, so the first array must hold one entry.
    const std::string steps = "[{\"open\": \"" + server.url(std::string("/?secret=") + webtest::testSecret) +
                              R"J("},
        {"expect": {"path": "/install_progress.html", "eval": [
            [")J" + wait + R"J(document.getElementById('successor').style.display)", "block"],
            )J" + display("msg_success", "block") + "," + display("console", "none") + "," +
                              display("progress_indicator", "none") + "," + display("quarn_ok", "block") + "," +
                              display("quarn_progress", "none") + "," + display("error_note", "none") + R"J(,
            ["document.getElementById('console_content').textContent", "Unpacking <first>\nSet up <tag> &amp;\n"],
            ["Array.from(document.images).every((i) => i.complete && i.naturalWidth > 0)", "true"],
            ["fetch('/percentage.html').then((r) => r.text()).then((t) => JSON.parse(t)[0].length)", "1"]]}}
    ])J";
    testsupport::RunResult r = webtest::webWalk({"--steps", steps});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "walk: ok\n") << r.err;
}

}  // namespace
