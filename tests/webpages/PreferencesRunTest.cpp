// The preferences page against the real web run mode: the source, the
// proxy with its stored password and the language changed from the browser,
// and a source given on the command line that the page cannot change.

#include "webpages/FrontendTestSupport.h"

#include "support/LoopbackServer.h"
#include "support/SampleCatalog.h"
#include "support/TestSupport.h"
#include "support/WebRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using webtest::contains;

// The log is read back to check the order of the commands and that passwords stay out of it.
const char* const backEndLog = "/var/log/quarn/install/morvane3.log";
// No test here passes a port to the web run, so this address has to agree with the one the run
// chooses by itself.
const std::string base = "https://127.0.0.1:8447";

// Runs a browser walk described as a JSON array of steps, which are carried out in order. The
// checks are not fatal: after a failed walk the test goes on to the log and the back end, whose
// state may then differ from what the later checks assume.
void expectWalk(const std::string& steps)
{
    testsupport::RunResult r = webtest::webWalk({"--steps", steps});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The output has to be exactly this line, so additional output on the standard stream fails
    // the check even with exit code 0.
    EXPECT_EQ(r.out, "walk: ok\n") << r.err;
}

/// The stored proxy user and password as the back end answers them.
std::pair<std::string, std::string> storedProxyAuthentication(webrun::WebRun& web)
{
    // The answer owns the parsed document, and the attribute pointers below point into it. They
    // are copied into strings by the return statement, while the answer still exists.
    webrun::Answer answer = web.ask(webrun::command("get_preferences"));
    // Each step down the tree guards against a missing element, so an answer without a proxy or
    // auth element leads to two empty strings and not to a null dereference. A missing attribute
    // and an empty one therefore look alike to the caller.
    TiXmlElement* preferences = answer.child("preferences");
    TiXmlElement* proxy = preferences != nullptr ? preferences->FirstChildElement("proxy") : nullptr;
    TiXmlElement* auth = proxy != nullptr ? proxy->FirstChildElement("auth") : nullptr;
    const char* user = auth != nullptr ? auth->Attribute("user") : nullptr;
    const char* password = auth != nullptr ? auth->Attribute("password") : nullptr;
    return {user != nullptr ? user : "", password != nullptr ? password : ""};
}

/// The lines of the proxy's answer log for the catalog's first file.
int catalogAnswers(const testsupport::LoopbackServer& proxy, const std::string& status)
{
    // Counts the places where the file name is followed by the given status. With "200" the
    // searched text is "products.inf3 200", so a request for the same file that got another status
    // is not counted.
    int count = 0;
    const std::string targets = proxy.requestTargets();
    // The search resumes one character after the last match. Without that step it would find the
    // same place forever.
    for (std::size_t at = 0; (at = targets.find("products.inf3 " + status, at)) != std::string::npos; ++at) {
        ++count;
    }
    return count;
}

/// A check that the summary lists the served sample product.
const char* const sampleListed =
    R"J({"expect": {"path": "/summary.html", "eval": [
        ["document.querySelectorAll('table.product_summary tbody tr').length > 0", "true"],
        ["document.querySelector('.msg-error') === null", "true"]]}})J";

// One long walk, because each save builds on the one before: the mirror source, a refused proxy
// port, a working proxy with a password, another target path with the password field left empty,
// the language, a save that keeps the language, and finally another proxy user. The checks after
// the walk read the proxy's record, the log and the stored settings this sequence leaves behind.
TEST(PreferencesRun, TheSourceTheProxyAndTheLanguageChangeFromTheBrowser)
{
    // Fatal on purpose: the test starts servers and uses fixed system paths, so it must end here
    // when it runs outside the sandbox.
    ASSERT_TRUE(testsupport::insideSandbox());
    testsupport::SampleCatalog sample;
    // The proxy demands this user and password, so a catalog answered with 200 shows that both
    // arrived correctly.
    testsupport::LoopbackServer proxy({"--proxy", "--proxy-auth", "pxuser:pr0xy-S3cret"});
    // The port is known once the server is running, so it is read from the object and not written
    // into the steps.
    const std::string port = std::to_string(proxy.port);
    // Without a source the built-in update server is asked, which the sandbox
    // cannot reach.
    webrun::WebRun web({"--web-interface", "--disable-browser", "--debug", "--download-retry-count", "1"},
                       {std::string("WEB_SECRET=") + webtest::testSecret});
    // A mirror address with credentials: they must not reach the log.
    const std::string catalog = "http://mirroruser:m1rror-Pw@" + sample.url().substr(7) + "products.inf3";
    const std::string prefs = base + "/preferences.html";
    // The raw strings are closed and reopened wherever a C++ value has to go into the JSON.
    // Setting a select's value from a script fires no change event, so the step that picks
    // "mirror" dispatches one itself to make the page show the field. The blanks around the
    // catalog address must be gone when the page is opened again. After the port "31x" is refused,
    // the proxy box is unticked again, because the page then shows the stored settings.
    expectWalk("[{\"open\": \"" + base + "/?secret=" + webtest::testSecret + R"J("},
        {"expect": {"path": "/summary.html", "eval": [
            ["document.querySelector('.msg-error').textContent.includes('updates.nordavine.example')", "true"]]}},
        {"open": ")J" + prefs + R"J("},
        {"expect": {"path": "/preferences.html", "eval": [
            ["document.getElementById('srctype').value", "official"],
            ["document.querySelector('select[name=login_locale]').value", "en_US"],
            ["document.getElementById('srctype').disabled", "false"],
            ["document.getElementById('mirror_url').style.display", "none"],
            ["document.getElementById('target_dir').style.display", "block"],
            ["document.querySelector('input[name=target_path]').value.length > 1", "true"],
            ["document.getElementById('use_proxy').checked", "false"],
            ["document.getElementById('proxyBlock').style.display", "none"],
            ["(function (s) { s.value = 'mirror'; s.dispatchEvent(new Event('change')); return document.getElementById('mirror_url').style.display; })(document.getElementById('srctype'))", "block"]]}},
        {"fill": {"input[name=mirror_url]": "  )J" + catalog + R"J(  "}},
        {"click": "#save_preferences"},
        )J" + sampleListed + R"J(,
        {"open": ")J" + prefs + R"J("},
        {"expect": {"path": "/preferences.html", "eval": [
            ["document.getElementById('srctype').value", "mirror"],
            ["document.querySelector('input[name=mirror_url]').value", ")J" + catalog + R"J("],
            ["document.getElementById('use_proxy').click(), document.getElementById('proxyBlock').style.display", "block"]]}},
        {"fill": {"input[name=proxy_host]": "127.0.0.1", "input[name=proxy_port]": "31x"}},
        {"click": "#save_preferences"},
        {"expect": {"path": "/preferences.html", "has": ["<div class=\"msg-error\">Invalid number format."],
                    "eval": [["document.querySelector('input[name=mirror_url]').value", ")J" + catalog + R"J("],
                             ["document.getElementById('use_proxy').checked", "false"],
                             ["document.getElementById('save_preferences').disabled", "false"]]}},
        {"open": ")J" + prefs + R"J("},
        {"expect": {"eval": [
            ["document.getElementById('use_proxy').click(), document.getElementById('proxy_auth_ctl').click(), document.getElementById('proxy-auth').style.display", "block"]]}},
        {"fill": {"input[name=proxy_host]": " 127.0.0.1 ", "input[name=proxy_port]": ")J" + port + R"J(",
                  "input[name=proxy_user]": "pxuser", "input[name=proxy_pwd]": "pr0xy-S3cret"}},
        {"click": "#save_preferences"},
        )J" + sampleListed + R"J(,
        {"open": ")J" + prefs + R"J("},
        {"expect": {"path": "/preferences.html", "lacks": ["pr0xy-S3cret"], "eval": [
            ["document.getElementById('use_proxy').checked", "true"],
            ["document.querySelector('input[name=proxy_host]').value", "127.0.0.1"],
            ["document.getElementById('proxy_auth_ctl').checked", "true"],
            ["document.getElementById('proxy-auth').style.display", "block"],
            ["document.querySelector('input[name=proxy_user]').value", "pxuser"],
            ["document.querySelector('input[name=proxy_pwd]').type", "password"],
            ["document.querySelector('input[name=proxy_pwd]').value", ""]]}},
        {"fill": {"input[name=target_path]": "/var/cache/morvane-other"}},
        {"click": "#save_preferences"},
        )J" + sampleListed + R"J(,
        {"open": ")J" + prefs + R"J("},
        {"expect": {"eval": [["document.querySelector('select[name=login_locale]').value = 'fr_FR'", "fr_FR"]]}},
        {"click": "#save_preferences"},
        {"expect": {"path": "/summary.html", "eval": [
            ["document.querySelector('li.install_upgrade_product').textContent.includes('Install or Upgrade Product')", "false"]]}},
        {"open": ")J" + prefs + R"J("},
        {"expect": {"eval": [["document.querySelector('select[name=login_locale]').value", "fr_FR"]]}},
        {"click": "#save_preferences"},
        {"expect": {"path": "/summary.html"}},
        {"open": ")J" + prefs + R"J("},
        {"fill": {"input[name=proxy_user]": "someone"}},
        {"click": "#save_preferences"}
    ])J");
    // The catalog came through the proxy, the second time with the password
    // the page never showed.
    EXPECT_GE(catalogAnswers(proxy, "200"), 2) << proxy.requestTargets();

    // The language: sent once, when it changed, before the settings.
    const std::string log = testsupport::readFile(backEndLog);
    // Saves before it kept the language and sent none.
    const std::size_t locale = log.find("<command value=\"set_locale\"");
    // The searches below start from this position. With npos the "+ 1" would wrap round to 0 and
    // search the log from its beginning, so the test stops here instead.
    ASSERT_NE(locale, std::string::npos) << log.substr(0, 3000);
    // Searching backwards from the switch finds a save made before it, one that went without a
    // language change.
    EXPECT_NE(log.rfind("<command value=\"set_preferences\"", locale), std::string::npos);
    // The walk ends with two saves made in French, and neither may send the language again. The
    // search starts one character on so that it does not find the first switch itself.
    EXPECT_EQ(log.find("<command value=\"set_locale\"", locale + 1), std::string::npos) << "a second language switch";
    // This is the save that belongs to the language switch: the first settings command after it in
    // the log.
    const std::size_t settings = log.find("<command value=\"set_preferences\"", locale);
    // Fatal for the same reason as above, since the next search starts just behind this position.
    ASSERT_NE(settings, std::string::npos);
    // The save after the switch kept the language and sent none.
    EXPECT_NE(log.find("<command value=\"set_preferences\"", settings + 1), std::string::npos);
    // Another user with an empty field gets an empty password.
    EXPECT_EQ(storedProxyAuthentication(web), std::make_pair(std::string("someone"), std::string()));
    // The run was started with --debug, and the walk sent this password to the back end with
    // several saves. The log was read after the last of them.
    EXPECT_FALSE(contains(log, "pr0xy-S3cret"));
    EXPECT_FALSE(contains(log, "m1rror-Pw"));
    // The run ends on this command, so no answer is expected to come back.
    EXPECT_FALSE(web.ask(webrun::command("exit")).received);
}

// Follows one proxy through three states, a working one, one with a dead port, and none, and takes
// the summary as the sign of whether the catalog could be read.
TEST(PreferencesRun, AnUntickedProxyIsSwitchedOffForLaterDownloads)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    testsupport::SampleCatalog sample;
    // The proxy insists on the same user and password as in the test above, so the catalog cannot
    // pass through it with settings that are incomplete.
    testsupport::LoopbackServer proxy({"--proxy", "--proxy-auth", "pxuser:pr0xy-S3cret"});
    // The source is an address here, so downloads go through the proxy set on the page. The retry
    // count of 1 keeps the step with the dead proxy short.
    webrun::WebRun web({"--web-interface", "--disable-browser", "--download-retry-count", "1", "--source",
                        sample.url() + "products.inf3"},
                       {std::string("WEB_SECRET=") + webtest::testSecret});
    // In the walk, clicking the proxy box and then the authentication box reveals the blocks the
    // fill step needs. The later save changes the port alone and leaves the password field empty.
    // After the box is unticked, the page opened again must show empty host and user fields as
    // well as two unticked boxes, so the old values are not kept for later.
    const std::string prefs = base + "/preferences.html";
    // Through the proxy, then through one that answers nobody: the catalog
    // cannot be read. Unticked, the proxy is gone and the catalog comes direct.
    expectWalk("[{\"open\": \"" + base + "/?secret=" + webtest::testSecret + R"J("},
        )J" + sampleListed + R"J(,
        {"open": ")J" + prefs + R"J("},
        {"expect": {"eval": [
            ["document.getElementById('use_proxy').click(), document.getElementById('proxy_auth_ctl').click(), document.getElementById('proxy-auth').style.display", "block"]]}},
        {"fill": {"input[name=proxy_host]": "127.0.0.1", "input[name=proxy_port]": ")J" +
               std::to_string(proxy.port) + R"J(",
                  "input[name=proxy_user]": "pxuser", "input[name=proxy_pwd]": "pr0xy-S3cret"}},
        {"click": "#save_preferences"},
        )J" + sampleListed + R"J(,
        {"open": ")J" + prefs + R"J("},
        {"fill": {"input[name=proxy_port]": "9"}},
        {"click": "#save_preferences"},
        {"expect": {"path": "/summary.html", "eval": [["document.querySelector('.msg-error') !== null", "true"]]}},
        {"open": ")J" + prefs + R"J("},
        {"expect": {"eval": [["document.getElementById('use_proxy').click(), document.getElementById('use_proxy').checked", "false"]]}},
        {"click": "#save_preferences"},
        )J" + sampleListed + R"J(,
        {"open": ")J" + prefs + R"J("},
        {"expect": {"path": "/preferences.html", "eval": [
            ["document.getElementById('use_proxy').checked", "false"],
            ["document.getElementById('proxy_auth_ctl').checked", "false"],
            ["document.querySelector('input[name=proxy_host]').value", ""],
            ["document.querySelector('input[name=proxy_user]').value", ""]]}}
    ])J");
    // One is enough here: the first summary was read before a proxy was set, the second came
    // through this proxy, the third tried port 9, and the last went direct.
    EXPECT_GE(catalogAnswers(proxy, "200"), 1) << proxy.requestTargets();
    // The helper gives empty strings both for a missing auth element and for empty attributes, and
    // either is acceptable once the proxy is off.
    EXPECT_EQ(storedProxyAuthentication(web), std::make_pair(std::string(), std::string()));
    // The settings are asked for again because the helper returns just the user and password, and
    // the switch itself is to be checked too.
    webrun::Answer answer = web.ask(webrun::command("get_preferences"));
    TiXmlElement* preferences = answer.child("preferences");
    // Fatal, as the pointer is used on the next line; the same holds for the proxy element.
    ASSERT_NE(preferences, nullptr) << answer.text;
    TiXmlElement* proxyElement = preferences->FirstChildElement("proxy");
    ASSERT_NE(proxyElement, nullptr) << answer.text;
    // The element has to be there and say "false" outright. A missing attribute would fail the
    // comparison.
    EXPECT_STREQ(proxyElement->Attribute("use"), "false") << answer.text;
    EXPECT_FALSE(web.ask(webrun::command("exit")).received);
}

// The page disables the fields of a fixed source, but a browser can undo that. The walk does so
// and posts another source, which shows that the protection does not rest on the page's markup.
TEST(PreferencesRun, ASourceFromTheCommandLineCannotBeChanged)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    testsupport::SampleCatalog sample;
    // A path in the file system and not an address, which is why the page is expected to show the
    // type "local" and to hide the target directory and the proxy.
    const std::string local = sample.served() + "/products.inf3";
    webrun::WebRun web({"--web-interface", "--disable-browser", "--source", local},
                       {std::string("WEB_SECRET=") + webtest::testSecret});
    const std::string prefs = base + "/preferences.html";
    // Browsers leave disabled fields out of a form post, so the walk enables the type list and the
    // mirror field first; otherwise the new values would not be sent at all. What the save itself
    // answers is not checked. The page is opened afresh afterwards and must still show the local
    // type and path.
    expectWalk("[{\"open\": \"" + base + "/?secret=" + webtest::testSecret + R"J("},
        {"open": ")J" + prefs + R"J("},
        {"expect": {"path": "/preferences.html", "has": ["locked by your product vendor"], "eval": [
            ["document.getElementById('srctype').value", "local"],
            ["document.getElementById('srctype').disabled", "true"],
            ["document.querySelector('input[name=source_path]').value", ")J" + local + R"J("],
            ["document.querySelector('input[name=source_path]').disabled", "true"],
            ["document.getElementById('source_path').style.display", "block"],
            ["document.getElementById('target_dir').style.display", "none"],
            ["document.getElementById('proxy_use').style.display", "none"],
            ["document.getElementById('srctype').disabled = false, document.getElementById('srctype').value = 'mirror'", "mirror"],
            ["(function (f) { f.disabled = false; f.value = 'http://127.0.0.1:9/products.inf3'; return f.value; })(document.querySelector('input[name=mirror_url]'))",
             "http://127.0.0.1:9/products.inf3"]]}},
        {"click": "#save_preferences"},
        {"open": ")J" + prefs + R"J("},
        {"expect": {"eval": [
            ["document.getElementById('srctype').value", "local"],
            ["document.querySelector('input[name=source_path]').value", ")J" + local + R"J("]]}}
    ])J");
    EXPECT_FALSE(web.ask(webrun::command("exit")).received);
}

}  // namespace
