// The sample product installed from the browser against the real web run
// mode, end to end: once logged in with the service mode's one-time secret
// and a custom choice of components, once logged in with root's password
// through an examination that fails. Each page is kept as a screenshot in
// the build tree.

#include "webpages/FrontendTestSupport.h"

#include "messages/Messages.h"
#include "support/DebBuilder.h"
#include "support/EnglishCatalog.h"
#include "support/HttpClient.h"
#include "support/SampleCatalog.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"
#include "support/WebRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using webtest::contains;

// Has no trailing slash: steps append their own path, such as "/?secret=" or "/preferences.html".
const char* const base = "https://127.0.0.1:8447";

/// A screenshot step into the build tree's folder of walk pictures.
std::string shot(const std::string& name)
{
    // WEBWALK_SHOTS is a string literal joined to its neighbours at compile time, so
    // shot("pam-3-examine") gives one JSON step ending in "/pam-3-examine.png". It carries no
    // comma on either side; the caller places them.
    return "{\"screenshot\": \"" WEBWALK_SHOTS "/" + name + ".png\"}";
}

// Takes the complete JSON list of steps, brackets included. The checks are EXPECTs, so after a
// failed walk the test still goes on to look at the packages and files, which helps to tell how
// far the installation came.
void expectWalk(const std::string& steps)
{
    // The folder has to be there before the first screenshot step; -p accepts one left by an
    // earlier walk.
    testsupport::sh("mkdir -p " WEBWALK_SHOTS);
    // The 840 seconds cover the whole list of steps, an installation included; webWalk stretches
    // them by the time scale.
    testsupport::RunResult r = webtest::webWalk({"--steps", steps}, 840);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "walk: ok\n") << r.err;
}

/// Clicks the component's install item (drop-down menu) or check box.
std::string installComponent(const std::string& component)
{
    // The page gives a component either a drop-down menu or a check box, and the caller need not
    // know which: the script tries the menu item first and falls back to the check box.
    const std::string box = "#component_quarn_" + component;
    // The result is one entry for an "eval" list: an expression and the text it must give. The
    // comma operator clicks first and then yields the hidden field, so for "dns" the field
    // quarn_dns must read "install" right after the click. A click toggles a check box, so the
    // component must not be chosen yet when it has one.
    return "[\"(document.querySelector('" + box + " li[data-action=install]') || document.querySelector('" + box +
           " input.chbox')).click(), document.querySelector('input[name=quarn_" + component + "]').value\", \"install\"]";
}

/// From the summary to the installation type page with release 12.6.0.
std::string chooseRelease(const std::string& prefix)
{
    // The piece starts with a step and ends with a comma, so the step before it must bring its own
    // comma and another step must follow. Checking the product and setting its release happen in
    // one expression, whose value is the release field read back. The prefix keeps the pictures of
    // the different tests apart.
    return shot(prefix + "-1-summary") + R"J(,
        {"click": "li.install_upgrade_product a"},
        {"expect": {"path": "/iup.html", "eval": [
            ["document.getElementById('checker_quarn').click(), document.getElementById('rels_quarn').value = 'quarn_12_6_0'",
             "quarn_12_6_0"]]}},)J" +
           shot(prefix + "-2-releases") + R"J(,
        {"click": "#submitProds"},
        {"expect": {"path": "/installation_types.html"}},)J";
}

/// The progress page until its OK button shows: the gauge filled on the way
/// (when the installation is slow enough to be seen), the output grew, the
/// success note; then OK leads to the summary, which shows the installed
/// version.
std::string watchProgress(const std::string& prefix, const std::string& outputLine, bool slow,
                          const std::string& beforeOk = std::string())
{
    // The trail shows that the posted parameters were answered with a redirect. The script then
    // polls every 100 ms until the OK block is displayed and joins four words: gauge seen above
    // zero, output longer than at the start, success note, error note. With slow false, "moved ||
    // !false" is true whatever the gauge did, because a quick installation may end between two
    // polls; with slow true the gauge must really have moved. beforeOk has to start with a comma
    // and leave the browser on the progress page, where OK is clicked next. No comma follows the
    // last step.
    return R"J(
        {"expect": {"path": "/install_progress.html", "trail": ["303 /cp.html", "200 /install_progress.html"]}},)J" +
           shot(prefix + "-5-progress") + R"J(,
        {"expect": {"eval": [
            ["new Promise((done) => { const box = document.getElementById('console_content'); const start = box.textContent.length; let moved = false; const timer = setInterval(() => { const bar = document.getElementById('quarn_filled_part'); if (bar !== null && parseInt(bar.width, 10) > 0) { moved = true; } if (document.getElementById('successor').style.display === 'block') { clearInterval(timer); done([moved || !)J" + std::string(slow ? "true" : "false") + R"J(, box.textContent.length > start, document.getElementById('msg_success').style.display, document.getElementById('error_note').style.display].join(' ')); } }, 100); })",
             "true true block none"],
            ["document.getElementById('console_content').textContent.includes(')J" +
           outputLine + R"J(')", "true"]]}},)J" +
           shot(prefix + "-6-done") + beforeOk + R"J(,
        {"click": "#successor input[type=submit]"},
        {"expect": {"path": "/summary.html", "eval": [
            ["Array.from(document.querySelectorAll('table.product_summary th')).some((th) => th.textContent.startsWith('Quarn Lighthouse') && th.textContent.includes('Version 12.6.0'))",
             "true"]]}},)J" +
           shot(prefix + "-7-summary");
}

/// Clicks the component's do-not-install item (drop-down menu) or clears its check box.
std::string leaveComponent(const std::string& component)
{
    // Same choice between menu and check box as in installComponent.
    const std::string box = "#component_quarn_" + component;
    // The click toggles a check box, so here the component must be chosen beforehand; either way
    // the hidden field has to end up as "leave".
    return "[\"(document.querySelector('" + box + " li[data-action=doNotInstall]') || document.querySelector('" +
           box + " input.chbox')).click(), document.querySelector('input[name=quarn_" + component +
           "]').value\", \"leave\"]";
}

/// Picks the installation type on the installation type page and goes on.
std::string chooseType(const std::string& type)
{
    // Setting a value by script fires no event in a browser, so the change event is dispatched by
    // hand for the page's own handlers to run. The function returns the value read back, which
    // must equal the type. The piece ends with a comma and expects one before it.
    return R"J(
        {"expect": {"path": "/installation_types.html", "eval": [
            ["(function (s) { s.value = ')J" + type + R"J('; s.dispatchEvent(new Event('change')); return s.value; })(document.getElementById('itypes_quarn'))", ")J" + type + R"J("]]}},
        {"click": "#submitProds"},)J";
}

/// On the installation type page again: it offers the type chosen before; go on with it.
std::string keepType(const std::string& type)
{
    // Only reads the field and sets nothing, so a page that had forgotten the earlier choice fails
    // here and is not quietly put right.
    return R"J(
        {"expect": {"path": "/installation_types.html", "eval": [
            ["document.getElementById('itypes_quarn').value", ")J" + type + R"J("]]}},
        {"click": "#submitProds"},)J";
}

/// Presses the page's Back, which must open address afresh: one page
/// answered, reached by following a link, not by going through the
/// browser's history (which would post the page's form again).
std::string pressBack(const std::string& address)
{
    // The link's target is compared before the click, then the trail must hold exactly one answer,
    // such as "200 /installation_types.html"; a redirect would add an entry. The browser reports
    // "navigate" for a followed link and "back_forward" for a step through its history, which
    // tells the two apart. The piece starts and ends with a comma, so it goes between two steps.
    return R"J(,
        {"expect": {"eval": [["document.getElementById('back_button').getAttribute('href')", ")J" + address +
           R"J("]]}},
        {"click": "#back_button"},
        {"expect": {"path": ")J" + address + R"J(", "trail": ["200 )J" + address + R"J("], "eval": [
            ["performance.getEntriesByType('navigation')[0].type", "navigate"]]}},)J";
}

// One line for each package, such as "quarn-core 12.6.0-1 ii", where "ii" means wanted and fully
// installed.
std::string installedSample()
{
    // The doubled backslash hands \n on to dpkg-query, which makes the line break itself. When no
    // package matches, its complaint is dropped and the result is empty.
    return testsupport::sh("dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\\n' 'quarn-*' 2>/dev/null").out;
}

// The tests install packages into the running system and one sets root's password, so none may run
// on a developer's own machine.
class BrowserInstall : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps googletest from running the test's body, so nothing is
    // changed outside the sandbox.
    void SetUp() override { ASSERT_TRUE(testsupport::insideSandbox()); }
};

// Follows the secret from the installer's printed output through the login address into the
// browser, then compares what the walk typed and chose with the installed packages and the saved
// options.
TEST_F(BrowserInstall, TheOneTimeSecretAndACustomChoice)
{
    // Declared before the detached copies, so it is destroyed after them: the catalog is still
    // served while the installer is being stopped.
    testsupport::SampleCatalog sample;
    // The web server's package prints many short lines and takes a few
    // seconds, so that the page sees the installation run.
    testsupport::TempDir debs;
    testsupport::deb::Recipe chatty;
    chatty.name = "quarn-nginx";
    chatty.version = "12.6.0-1";
    chatty.architecture = "amd64";
    chatty.files = {{"/opt/quarn/nginx/VERSION", "12.6.0-1\n"}};
    chatty.scripts["preinst"] = "i=0\nwhile [ $i -lt 3000 ]; do echo \"chatty line $i <tag> &amp;\"; i=$((i+1)); "
                                "done\nsleep 4\n";
    // Published before the installer is started, so that its run finds this package in the
    // release.
    sample.publishFile("12.6.0", "main", testsupport::deb::build(chatty, debs.path()));
    // Whatever the sandbox's free space, the examinations pass.
    testsupport::writeFile(sample.served() + "/quarn/12.6.0/checks/free-space.sh", "#!/bin/sh\nexit 0\n");

    // Stands before the start, so that a failed assertion further down still ends the copy when
    // the test is left.
    webrun::DetachedCopies copies;
    // This command returns by itself while the copy it detached goes on serving; its output is the
    // source of the secret.
    const testsupport::RunResult started =
        testsupport::runMorvane({"--service-mode", "--source", sample.url() + "products.inf3"});
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    // Searches from the end, so the last "Secret: " counts if the text occurs more than once.
    const std::size_t at = started.out.rfind("Secret: ");
    ASSERT_NE(at, std::string::npos) << started.out;
    // Skips the 8 characters of "Secret: " and takes the 20 that follow.
    const std::string secret = started.out.substr(at + 8, 20);
    // The detached copy serves once its start check is over; the secret is
    // spent only by the browser.
    ASSERT_TRUE(testsupport::waitUntil("the detached copy to serve", 120, [] {
        // The style sheet is answered without a login, so the probe leaves the secret unused. -k
        // accepts a certificate curl cannot verify, and with the body sent to /dev/null the output
        // is just the status code.
        return testsupport::curl({"-k", "-o", "/dev/null", "-w", "%{http_code}", std::string(base) + "/css/style.css"})
                   .out == "200";
    }, std::chrono::milliseconds(500)));

    // Mail is expected to be chosen already and dns is added by hand. On the parameter page the
    // click on quarn_tls must disable the certificate field. The values entered here, port 8444,
    // filter "strict" and tls switched off, are the ones looked for in options.ini below. slow is
    // true because the chatty package keeps the installation running long enough for the gauge to
    // be seen.
    expectWalk("[{\"open\": \"" + std::string(base) + "/?secret=" + secret + R"J("},
        {"expect": {"path": "/summary.html"}},)J" +
               chooseRelease("secret") + R"J(
        {"expect": {"eval": [
            ["(function (s) { s.value = 'Custom'; s.dispatchEvent(new Event('change')); return s.value; })(document.getElementById('itypes_quarn'))", "Custom"]]}},
        {"click": "#submitProds"},
        {"expect": {"path": "/select_components.html", "eval": [
            ["document.querySelector('input[name=quarn_mail]').value", "install"],
            )J" + installComponent("dns") + R"J(]}},)J" + shot("secret-3-components") + R"J(,
        {"click": "#continue_button"},
        {"expect": {"path": "/cp.html", "lacks": ["Adm1n-pass-49"], "eval": [
            ["document.getElementById('quarn_tls').click(), document.getElementById('quarn_certificate').disabled", "true"],
            ["(function (s) { s.value = 'strict'; s.dispatchEvent(new Event('change')); return s.value; })(document.getElementById('quarn_spam_filter'))", "strict"],
            ["document.getElementById('quarn_admin_password').value", ""]]}},
        {"fill": {"#quarn_port": "8444", "#quarn_admin_password": "Adm1n-pass-49"}},)J" +
               shot("secret-4-params") + R"J(,
        {"click": "#continue_button"},)J" +
               watchProgress("secret", "chatty line 2999 <tag> &amp;", true) + "]");

    const std::string installed = installedSample();
    // Version and status are part of the text searched for, so a package left half configured
    // fails. quarn-dns is there only through the click in the walk.
    for (const char* package : {"quarn-core 12.6.0-1 ii", "quarn-nginx 12.6.0-1 ii", "quarn-mail 12.6.0-1 ii",
                                "quarn-dns 12.6.0-1 ii"}) {
        EXPECT_TRUE(contains(installed, package)) << package << "\n" << installed;
    }
    // The file in which the run keeps the chosen parameters.
    const std::string options = testsupport::readFile("/root/.morvane/options.ini");
    EXPECT_TRUE(contains(options, "port=\"8444\"")) << options;
    EXPECT_TRUE(contains(options, "spam_filter=\"strict\"")) << options;
    EXPECT_TRUE(contains(options, "tls=\"false\"")) << options;
    // The administrator's password was typed in the same form as the port, but must not turn up in
    // the options file.
    EXPECT_FALSE(contains(options, "Adm1n-pass-49")) << options;
    // Gives false when a copy had to be killed, so this also checks that the installer exits when
    // asked. The destructor calls end() once more, for tests that are left early.
    EXPECT_TRUE(copies.end());
}

// Covers the other way in, by user name and password, and an examination whose failure has to be
// confirmed by the user before the installation may go on.
TEST_F(BrowserInstall, RootsPasswordThroughAFailingExamination)
{
    // An existing user is no problem. The account has a valid password but is not root, so the
    // walk can check that a correct password alone does not let a user in.
    testsupport::sh("useradd -M tester 2>/dev/null || true");
    // chpasswd reads one name:password pair per line from its input. Without these passwords the
    // walk could not log in, hence the assertion.
    ASSERT_EQ(testsupport::run({"chpasswd"}, {}, "root:Root-pass-49\ntester:Tester-pass-49\n").exitCode, 0);
    testsupport::SampleCatalog sample;
    // The text has characters that are special in HTML and an address. The walk expects them on
    // the page as "&lt;full&gt; &amp;" and as a link. The exit status 1 makes the examination
    // fail.
    testsupport::writeFile(sample.served() + "/quarn/12.6.0/checks/free-space.sh",
                           "#!/bin/sh\necho 'The disk is <full> & needs care:' >&2\n"
                           "echo 'see http://help.example/disk' >&2\nexit 1\n");
    // Declared after the sample, so the installer is stopped before the catalog goes.
    webrun::WebRun web({"--web-interface", "--disable-browser", "--source", sample.url() + "products.inf3"});
    // The request waits for the back end's socket, so the browser is not started before the
    // installer is up.
    ASSERT_EQ(web.currentPage(), "summary");

    // The login as tester must stay on "/" with one error, then root gets in. The first Continue
    // on the examination page is made without the check box and must be refused on that same page;
    // after ticking strong_yes the same button redirects to the parameters. slow is false, since
    // nothing here holds the installation up long enough to rely on seeing the gauge.
    expectWalk("[{\"open\": \"" + std::string(base) + R"J(/"},
        {"expect": {"trail": ["200 /"], "eval": [["document.getElementById('login').value", "root"]]}},
        {"fill": {"#login": "tester", "#password": "Tester-pass-49"}},
        {"click": "#submitter"},
        {"expect": {"trail": ["200 /"], "eval": [["document.querySelectorAll('.msg-error').length", "1"]]}},
        {"fill": {"#login": "root", "#password": "Root-pass-49"}},
        {"click": "#submitter"},
        {"expect": {"path": "/summary.html"}},)J" +
               chooseRelease("pam") + R"J(
        {"expect": {"eval": [["document.getElementById('itypes_quarn').value", "Recommended"]]}},
        {"click": "#submitProds"},
        {"expect": {"path": "/examine.html", "has": ["<div class=\"warning-name\">Free disk space</div>",
                    "The disk is &lt;full&gt; &amp; needs care:<br/>"], "eval": [
            ["document.querySelector('.msg-warning a').href", "http://help.example/disk"]]}},)J" +
               shot("pam-3-examine") + R"J(,
        {"click": "#continue_button"},
        {"expect": {"path": "/examine.html", "has": ["<div class=\"label form-error\">",
                    "Select the check box to continue the installation."]}},
        {"expect": {"eval": [["document.getElementById('strong_yes').click(), document.getElementById('strong_yes').checked", "true"]]}},
        {"click": "#continue_button"},
        {"expect": {"path": "/cp.html", "trail": ["303 /examine.html", "200 /cp.html"],
                    "eval": [["document.getElementById('quarn_spam_filter') !== null", "true"]]}},
        {"fill": {"#quarn_admin_password": "Adm1n-pass-49"}},)J" +
               shot("pam-4-params") + R"J(,
        {"click": "#continue_button"},)J" +
               watchProgress("pam", "Installation started in background", false) + "]");

    const std::string installed = installedSample();
    // Nothing was picked by hand in this walk, so these packages come from the type "Recommended".
    for (const char* package : {"quarn-core 12.6.0-1 ii", "quarn-mail 12.6.0-1 ii", "quarn-mariadb 12.6.0-1 ii"}) {
        EXPECT_TRUE(contains(installed, package)) << package << "\n" << installed;
    }
}

/// Whatever the sandbox's free space, the examinations of release 12.6.0 pass.
void passExaminations(const testsupport::SampleCatalog& sample)
{
    // Replaces the served script, so it has to be called before the installer is started.
    testsupport::writeFile(sample.served() + "/quarn/12.6.0/checks/free-space.sh", "#!/bin/sh\nexit 0\n");
}

// Runs into three refusals, a conflict, a missing dependency and invalid parameters, and leaves
// each one by Back. The browser's trail and, at the end, the installer's log show that nothing was
// posted a second time.
TEST_F(BrowserInstall, BackOpensThePreviousPageWithoutPostingAgain)
{
    testsupport::SampleCatalog sample;
    passExaminations(sample);
    // The log shows the requests.
    webrun::WebRun web({"--web-interface", "--disable-browser", "--debug", "--source", sample.url() + "products.inf3"},
                       {std::string("WEB_SECRET=") + webtest::testSecret});
    ASSERT_EQ(web.currentPage(), "summary");
    // Adding ftp brings the conflict and leaving mail the dependency warning. "eighty" and "short"
    // break one rule each, hence exactly two error descriptions. keepType checks after each return
    // that the type "Custom" was remembered.
    expectWalk("[{\"open\": \"" + std::string(base) + "/?secret=" + webtest::testSecret + R"J("},
        {"expect": {"path": "/summary.html"}},)J" +
               chooseRelease("back") + chooseType("Custom") + R"J(
        {"expect": {"path": "/select_components.html", "eval": [)J" + installComponent("ftp") + R"J(]}},
        {"click": "#continue_button"},
        {"expect": {"path": "/select_components.html", "has": ["The following components conflict with each other:"]}},)J" +
               shot("back-3-conflict") + pressBack("/installation_types.html") + keepType("Custom") + R"J(
        {"expect": {"path": "/select_components.html", "eval": [)J" + leaveComponent("mail") + R"J(]}},
        {"click": "#continue_button"},
        {"expect": {"path": "/select_components.html", "has": ["<div class=\"msg-warning dependencies\">"]}},)J" +
               shot("back-4-dependencies") + pressBack("/installation_types.html") + keepType("Custom") + R"J(
        {"expect": {"path": "/select_components.html"}},
        {"click": "#continue_button"},
        {"expect": {"path": "/cp.html"}},
        {"fill": {"#quarn_port": "eighty", "#quarn_admin_password": "short"}},
        {"click": "#continue_button"},
        {"expect": {"path": "/cp.html", "trail": ["200 /cp.html"], "has": [
            "<div class=\"form-error-description\">Invalid number format.</div>",
            "The specified password is too short."], "eval": [
            ["document.querySelectorAll('.form-error-description').length", "2"]]}},)J" +
               shot("back-5-refused") + pressBack("/select_components.html") + R"J(
        {"expect": {"eval": [["document.querySelectorAll('#products-container li.component').length > 3", "true"]]}}
    ])J");
    // Each page was posted once: Back never sent a form again.
    const std::string log = testsupport::readFile("/var/log/quarn/install/morvane3.log");
    std::size_t parameterPosts = 0;
    // Searching on from at + 1 steps past the match just counted; the loop ends when find gives
    // npos.
    for (std::size_t at = log.find("<command value=\"set_component_params\""); at != std::string::npos;
         at = log.find("<command value=\"set_component_params\"", at + 1)) {
        ++parameterPosts;
    }
    // The one post is the refused form with "eighty". A count of 2 would mean that Back had sent
    // it again, and 0 that the log does not show the requests.
    EXPECT_EQ(parameterPosts, 1u);
}

/// Between the end of an installation and its OK, the preferences page
/// refuses a change of the language and of the settings: the pages stay in
/// their language, say so in it with what to do, and show the settings in
/// force. Then back to the progress page, still in that language.
std::string refusedPreferences(const std::string& prefix)
{
    // Filled in the block below, so that the English catalog is in place just for the lookup. The
    // text is pasted into JSON as it is, so the message must hold no double quote or backslash.
    std::string refusal;
    {
        testsupport::EnglishCatalog english;
        refusal = Messages::getMessage("web_finish_installation_first");
    }
    // Used after both refusals. It starts without a comma, as it fills an "eval" list by itself.
    // The source fields must show the running installation's mirror, while the save button stays
    // usable.
    const std::string settingsInForce = R"J(
            ["document.getElementById('srctype').value + ' ' + document.getElementById('srctype').disabled", "mirror true"],
            ["document.querySelector('input[name=mirror_url]').value.startsWith('http://127.0.0.1:')", "true"],
            ["document.querySelector('input[name=target_path]').value !== ''", "true"],
            ["document.getElementById('save_preferences').disabled", "false"])J";
    // Made to be passed as beforeOk: it starts with a comma and has none at the end. The first
    // save tries German, so the page must still have its English heading and lack the German one;
    // the second tries another target path, which must not appear on the page. Opening the
    // progress page afresh means waiting for its OK block again, because watchProgress clicks it
    // next.
    return R"J(,
        {"open": ")J" + std::string(base) + R"J(/preferences.html"},
        {"expect": {"path": "/preferences.html", "eval": [
            ["(function (s) { s.value = 'de_DE'; return s.value; })(document.querySelector('select[name=login_locale]'))", "de_DE"]]}},
        {"click": "#save_preferences"},
        {"expect": {"path": "/preferences.html", "has": [")J" + refusal + R"J(", "Source of Quarn and updates"],
                    "lacks": ["Quelle von Quarn"], "eval": [)J" + settingsInForce + R"J(]}},)J" +
           shot(prefix + "-6-refused") + R"J(,
        {"fill": {"input[name=target_path]": "/root/elsewhere"}},
        {"click": "#save_preferences"},
        {"expect": {"path": "/preferences.html", "has": [")J" + refusal + R"J("], "lacks": ["/root/elsewhere"],
                    "eval": [)J" + settingsInForce + R"J(]}},
        {"open": ")J" + std::string(base) + R"J(/install_progress.html"},
        {"expect": {"path": "/install_progress.html", "has": ["Processed products:"], "eval": [
            ["new Promise((done) => { const timer = setInterval(() => { if (document.getElementById('successor').style.display === 'block') { clearInterval(timer); done('shown'); } }, 100); })", "shown"]]}})J";
}

// A choice that fails for lack of a package must not be a dead end: Back leads to the selection,
// where the component can be left out and the installation carried through.
TEST_F(BrowserInstall, AChoiceWhosePackageIsMissingIsChangedAfterBack)
{
    testsupport::SampleCatalog sample;
    passExaminations(sample);
    // Only the package goes, so the page still offers dns and the failure comes after Continue.
    sample.withdraw("12.6.0", "main", "quarn-dns");
    webrun::WebRun web({"--web-interface", "--disable-browser", "--source", sample.url() + "products.inf3"},
                       {std::string("WEB_SECRET=") + webtest::testSecret});
    ASSERT_EQ(web.currentPage(), "summary");
    // After the failure Continue is disabled and Back is the way on. The page it opens has no
    // error any more but still has dns marked "install", which is what leaveComponent needs in
    // order to take it back. The refused preferences are tried between the end of the installation
    // and its OK.
    expectWalk("[{\"open\": \"" + std::string(base) + "/?secret=" + webtest::testSecret + R"J("},
        {"expect": {"path": "/summary.html"}},)J" +
               chooseRelease("missing") + chooseType("Custom") + R"J(
        {"expect": {"path": "/select_components.html", "eval": [)J" + installComponent("dns") + R"J(]}},)J" +
               shot("missing-3-components") + R"J(,
        {"click": "#continue_button"},
        {"expect": {"path": "/select_components.html", "eval": [
            ["document.querySelectorAll('.msg-error').length", "1"],
            ["document.getElementById('continue_button').disabled", "true"],
            ["document.getElementById('back_button').style.display", "inline"]]}},)J" +
               shot("missing-4-failed") + pressBack("/select_components.html") + R"J(
        {"expect": {"eval": [
            ["document.querySelectorAll('.msg-error').length", "0"],
            ["document.querySelector('input[name=quarn_dns]').value", "install"],
            )J" + leaveComponent("dns") + R"J(]}},
        {"click": "#continue_button"},
        {"expect": {"path": "/cp.html"}},
        {"fill": {"#quarn_admin_password": "Adm1n-pass-49"}},
        {"click": "#continue_button"},)J" +
               watchProgress("missing", "Installation started in background", false,
                             refusedPreferences("missing")) + "]");
    const std::string installed = installedSample();
    EXPECT_TRUE(contains(installed, "quarn-core 12.6.0-1 ii")) << installed;
    // The component was marked for installation at first, so its absence shows that the changed
    // choice was the one carried out.
    EXPECT_FALSE(contains(installed, "quarn-dns")) << installed;
}

}  // namespace
