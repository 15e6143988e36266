// Browser walks through the wizard's first pages: the real web run mode on
// the sample catalog from the summary to the component choice, hostile
// catalog texts, and forms that other sites submit.

#include "webpages/FrontendTestSupport.h"

#include "catalog/RequiredInstaller.h"
#include "support/LoopbackServer.h"
#include "support/RequiredBuild.h"
#include "support/SampleCatalog.h"
#include "support/TestSupport.h"
#include "support/WebRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using webtest::contains;

// The back end writes its log to this fixed place. The first walk reads it to see which choices
// really arrived, not only what the pages showed.
const char* const backEndLog = "/var/log/quarn/install/morvane3.log";

// The checks are not fatal, so a test goes on to its own checks after a failed walk and reports
// both.
void expectWalk(const std::string& steps)
{
    testsupport::RunResult r = webtest::webWalk({"--steps", steps});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "walk: ok\n") << r.err;
}

/// Clicks the component's install item (drop-down menu) or check box.
std::string installComponent(const std::string& product, const std::string& component)
{
    // For "quarn" and "imap" this gives "#component_quarn_imap", the id that both selectors below
    // start from.
    const std::string box = "#component_" + product + "_" + component;
    // The result is one JSON pair of an expression and its expected value, ready to go into an
    // "eval" list. querySelector gives null where a component has no drop-down menu, and the check
    // box is then taken. The comma makes the script click first and read the hidden field
    // afterwards, so the value must already be "install".
    return "[\"(document.querySelector('" + box + " li[data-action=install]') || document.querySelector('" + box +
           " input.chbox')).click(), document.querySelector('input[name=" + product + "_" + component +
           "]').value\", \"install\"]";
}

TEST(WizardWalk, AnAdministratorChoosesTheSampleProductATypeAndComponents)
{
    // This comes first and is fatal, so that the installer is never started outside the sandbox.
    ASSERT_TRUE(testsupport::insideSandbox());
    // The catalog is declared before the wizard run and is therefore destroyed after it, so its
    // address stays valid for as long as the run may read it.
    testsupport::SampleCatalog sample;
    webrun::WebRun web({"--web-interface", "--disable-browser", "--debug", "--source", sample.url() + "products.inf3"},
                       {std::string("WEB_SECRET=") + webtest::testSecret});
    // The walk below expects the summary first, and a run that starts on another page would only
    // fail there with a less clear message.
    ASSERT_EQ(web.currentPage(), "summary");
    const std::string base = "https://127.0.0.1:8447";
    // The walk follows one session through the pages. Setting a field's value from a script fires
    // no change event, so the step that picks "Web only" sends the event itself and then reads the
    // new description. The first click on continue comes back to the same page with the
    // dependencies to be installed as well, and the second moves on. Two pages are accepted there.
    // Reopening the component page at the end shows that it can still be reached.
    const std::string steps = "[{\"open\": \"" + base + "/?secret=" + webtest::testSecret + R"J("},
        {"expect": {"path": "/summary.html", "eval": [
            ["document.querySelectorAll('table.product_summary tbody tr').length > 0", "true"],
            ["document.querySelector('table.product_summary').textContent.includes('Not installed')", "true"],
            ["document.querySelector('li.install_upgrade_product a') !== null", "true"],
            ["document.querySelector('li.update_components').className", "update_components disabled"],
            ["fetch('/get_disabled_product_icon?prod_id=quarn').then((r) => r.headers.get('Content-length'))", "1555"]]}},
        {"click": "li.install_upgrade_product a"},
        {"expect": {"path": "/iup.html", "eval": [
            ["document.getElementById('rels_quarn').disabled", "true"],
            ["document.getElementById('submitProds').disabled", "true"],
            ["document.getElementById('checker_quarn').click(), document.getElementById('rels_quarn').disabled", "false"],
            ["document.getElementById('submitProds').disabled", "false"],
            ["document.getElementById('rels_quarn').value = 'quarn_12_6_0'", "quarn_12_6_0"]]}},
        {"click": "#submitProds"},
        {"expect": {"path": "/installation_types.html", "has": ["Install the most used components"], "eval": [
            ["document.getElementById('checker_quarn').disabled", "true"],
            ["document.getElementById('itypes_quarn').disabled", "false"],
            ["document.getElementById('quarn_itypes_desc').textContent", "Web hosting with mail and databases."],
            ["(function (s) { s.value = 'Web only'; s.dispatchEvent(new Event('change')); return document.getElementById('quarn_itypes_desc').textContent; })(document.getElementById('itypes_quarn'))",
             "Web sites without mail and DNS."],
            ["document.getElementById('preview_quarn').click(), document.getElementById('preview_quarn').checked", "true"]]}},
        {"click": "#submitProds"},
        {"expect": {"path": "/select_components.html", "eval": [
            ["document.querySelectorAll('#products-container li.component').length > 3", "true"],
            ["document.getElementById('product_list').value", "quarn"],
            ["document.querySelector('input[name=quarn_nginx]').value", "install"],
            )J" + installComponent("quarn", "imap") +
                              R"J(]}},
        {"click": "#continue_button"},
        {"expect": {"path": "/select_components.html", "has": ["to be installed as well:</p>"],
                    "eval": [["document.querySelector('.msg-warning.dependencies b').textContent.length > 0", "true"]]}},
        {"click": "#continue_button"},
        {"expect": {"eval": [["['/examine.html', '/cp.html'].includes(location.pathname)", "true"]]}},
        {"open": ")J" + base +
                              R"J(/summary.html?locale=fr_FR"},
        {"expect": {"path": "/summary.html", "eval": [["document.querySelector('li.install_upgrade_product').textContent.includes('Install or Upgrade Product')", "false"]]}},
        {"open": ")J" + base +
                              R"J(/select_components.html"},
        {"expect": {"path": "/select_components.html", "eval": [
            ["document.querySelectorAll('#products-container li.component').length > 3", "true"]]}}
    ])J";
    expectWalk(steps);
    // The log is read only after the walk, when the choices made in the browser have been passed
    // on.
    const std::string log = testsupport::readFile(backEndLog);
    EXPECT_TRUE(contains(log, "<command value=\"product_selection\"")) << log.substr(0, 4000);
    // On failure the last 8000 characters are shown, because this command comes late in the log.
    // The minimum keeps the subtraction from going below zero: a log of 5000 characters gives the
    // start 5000 - 5000 = 0.
    EXPECT_TRUE(contains(log, "<command value=\"installation_type_selection\"")) << log.substr(log.size() - std::min<std::size_t>(log.size(), 8000));
    // This is the component that installComponent clicked, so the choice made it from the page to
    // the back end.
    EXPECT_TRUE(contains(log, "<component id=\"imap\" state=\"install\""));
}

// The walk has two phases: the page shown while the build is downloaded, and the summary once the
// new build has taken over.
TEST(WizardWalk, TheSummaryWaitsForARequiredInstallerBuildAndComesBackWithoutANewLogin)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    // The download takes long enough for the browser to start meanwhile.
    testsupport::RequiredWebBuild build(SelfUpgrade::installerBinaryName(), "3.20.19", true, 20);
    webrun::WebRun web({"--web-interface", "--disable-browser", "--source", build.url()},
                       {std::string("WEB_SECRET=") + webtest::testSecret});
    const std::string base = "https://127.0.0.1:8447";
    // During the download the summary reloads itself every 5 seconds, shows no product table and
    // offers none of its three operations as a link. The walk then keeps opening the summary until
    // product rows appear. No password field may be there at that point, which shows that the
    // login outlived the change of program.
    expectWalk("[{\"open\": \"" + base + "/?secret=" + webtest::testSecret + R"J("},
        {"expect": {"path": "/summary.html",
                    "has": ["<meta http-equiv=\"refresh\" content=\"5; url='/summary.html?locale=en_US'\">"], "eval": [
            ["document.querySelector('.msg-warning h2').textContent", "Downloading a new version of Quarn Installer..."],
            ["document.querySelector('table') === null", "true"],
            ["document.querySelectorAll('li.install_upgrade_product.disabled, li.add_remove_components.disabled, li.update_components.disabled').length", "3"]]}},
        {"waitFor": "document.querySelectorAll('table.product_summary tbody tr').length > 0", "reopen": ")J" +
               base + R"J(/summary.html"},
        {"expect": {"path": "/summary.html", "eval": [
            ["document.getElementById('password') === null", "true"],
            ["document.querySelector('li.install_upgrade_product a') !== null", "true"]]}}
    ])J");
    // The wizard answering now is the required build, started in place of the first.
    const std::string cmdline = testsupport::readProcessFile(web.background().pid(), "cmdline");
    // The system separates the arguments in cmdline with zero bytes, so the option and its value
    // are searched for with one between them. Starting from a std::string is needed, because
    // adding a character to a plain literal would only move a pointer.
    EXPECT_TRUE(contains(cmdline, std::string("--set-user-interaction-mode") + '\0' + "webUI")) << cmdline;
    EXPECT_TRUE(contains(cmdline, "nordavine_installer")) << cmdline;
}

TEST(WizardWalk, AFailedDownloadOfTheRequiredBuildIsTriedAgainFromTheSummary)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    // The first download finds nothing; the second finds the build.
    testsupport::RequiredWebBuild build(SelfUpgrade::installerBinaryName(), "3.20.19", true, 2, 1);
    webrun::WebRun web({"--web-interface", "--disable-browser", "--source", build.url()},
                       {std::string("WEB_SECRET=") + webtest::testSecret});
    const std::string base = "https://127.0.0.1:8447";
    // The screenshot step below writes into this directory. The macro has to be a string literal,
    // since it is joined to the text around it at compile time.
    testsupport::sh("mkdir -p " WEBWALK_SHOTS);
    // The retry button marks the failed state. The page must then have stopped reloading itself,
    // so that the message stays readable and the button can be clicked. After the click, the walk
    // waits for the product table as in a download that succeeds, again without a new login.
    expectWalk("[{\"open\": \"" + base + "/?secret=" + webtest::testSecret + R"J("},
        {"waitFor": "document.getElementById('retry_self_upgrade') !== null", "reopen": ")J" + base +
               R"J(/summary.html"},
        {"expect": {"path": "/summary.html", "eval": [
            ["document.querySelector('.msg-error').textContent.startsWith('Unable to obtain the required version of Quarn Installer: ')", "true"],
            ["document.querySelector('meta[http-equiv=refresh]') === null", "true"]]}},
        {"screenshot": ")J" WEBWALK_SHOTS R"J(/selfupgrade-failed.png"},
        {"click": "#retry_self_upgrade"},
        {"waitFor": "document.querySelectorAll('table.product_summary tbody tr').length > 0", "reopen": ")J" +
               base + R"J(/summary.html"},
        {"expect": {"path": "/summary.html", "eval": [["document.getElementById('password') === null", "true"]]}}
    ])J");
    // As in the test before, the same process must now run the required build, this time after the
    // second attempt.
    const std::string cmdline = testsupport::readProcessFile(web.background().pid(), "cmdline");
    EXPECT_TRUE(contains(cmdline, std::string("--set-user-interaction-mode") + '\0' + "webUI")) << cmdline;
}

TEST(WizardWalk, TheSummaryOfAnInstalledProductOffersItsUpgradeAndLeadsToTheSelectionPages)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    testsupport::SampleCatalog sample;
    // The installation and the wizard use the same source, so the wizard compares the installed
    // release with the catalog it came from.
    const std::string source = sample.url() + "products.inf3";
    // The box of an installed 12.6.0, saved by the first test that installed it.
    sample.enterInstalled([&] {
        const testsupport::RunResult installed =
            testsupport::runMorvane({"install", "quarn", "12.6.0", "--source", source});
        // A fatal check inside a lambda leaves only the lambda, not the test.
        ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    });
    // For that reason the failure is asked for again here, before a wizard is started on a system
    // without the product.
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    // A wizard that knows the login secret leaves releases tagged "current"
    // out unless the tiers are given, and the newer sample release is one.
    webrun::WebRun web({"--web-interface", "--disable-browser", "--tier", "stable,release,current", "--source", source},
                       {std::string("WEB_SECRET=") + webtest::testSecret});
    ASSERT_EQ(web.currentPage(), "summary");
    const std::string base = "https://127.0.0.1:8447";
    // Texts such as "Quarn LighthouseVersion 12.6.0" have no space in the middle because
    // textContent joins neighbouring elements directly. The upgrade list must hold 12.6.1 alone,
    // so the installed 12.6.0 is not offered again. On the page for adding components, dns starts
    // as "leave" with the others, and the click at the end has to turn it into "install".
    expectWalk("[{\"open\": \"" + base + "/?secret=" + webtest::testSecret + R"J("},
        {"expect": {"path": "/summary.html", "eval": [
            ["document.querySelectorAll('table.product_summary tbody tr').length", "1"],
            ["document.querySelector('table.product_summary th div').className", "product"],
            ["document.querySelector('table.product_summary th').textContent", "Quarn LighthouseVersion 12.6.0"],
            ["document.querySelector('table.product_summary td').textContent",
             "Upgrade is availableQuarn Lighthouse 12.6.1 Details"],
            ["document.querySelector('table.product_summary td a').href", "https://docs.quarn.example/en-US/12.6.1/"],
            ["document.querySelector('li.install_upgrade_product a') !== null", "true"],
            ["document.querySelector('li.add_remove_components .operation-title').textContent", "Add Components"],
            ["document.querySelector('li.add_remove_components a') !== null", "true"],
            ["document.querySelector('li.update_components').className", "update_components disabled"]]}},
        {"click": "li.install_upgrade_product a"},
        {"expect": {"path": "/iup.html", "eval": [
            ["document.querySelector('#row_quarn th').textContent", "Upgrade to:"],
            ["Array.from(document.getElementById('rels_quarn').options).map((o) => o.value).join(' ')", "quarn_12_6_1"]]}},
        {"open": ")J" + base + R"J(/summary.html"},
        {"click": "li.add_remove_components a"},
        {"expect": {"path": "/add_components.html", "eval": [
            ["document.querySelectorAll('#products-container li.component').length > 3", "true"],
            ["['nginx', 'mail', 'dns', 'ftp'].map((c) => document.querySelector('input[name=quarn_' + c + ']').value).join(' ')",
             "leave leave leave leave"],
            )J" + installComponent("quarn", "dns") +
                              R"J(]}}
    ])J");
}

TEST(WizardWalk, HostileCatalogTextsShowAsTextAndBreakNoScript)
{
    webtest::FakeBackend backend;
    // The page id is written with a hyphen, while the address it leads to is
    // /installation_types.html.
    backend.answer("get_current_page", "<morvane status=\"ok\"><page id=\"installation-types\"/></morvane>");
    backend.answer("get_releases_list", testsupport::readFile(WEBPAGES_DATA "/hostile-releases.xml"));
    // With the icon refused, the pages have to be shown without the back end's own picture.
    backend.answer("get_product_icon", "<morvane status=\"error\" error_message=\"no icon\"/>");
    webtest::Frontend server(true, {std::string("WEB_SECRET=") + webtest::testSecret});
    // The name contains no quotes or backslashes, so it can be placed in the JSON and in a script
    // string below without escaping.
    const std::string name = "<img src=x onerror=alert(1)>";
    // Counting the images is the decisive check: if the name were taken as markup, its img element
    // would be a second one. The type names and descriptions contain a closing script tag, which
    // would cut an inline script short if written out raw. Selecting the second type and sending
    // the change event proves that the page's script still runs with these texts.
    expectWalk("[{\"open\": \"" + server.url(std::string("/?secret=") + webtest::testSecret) + R"J("},
        {"expect": {"path": "/installation_types.html", "lacks": ["javascript:"], "eval": [
            ["document.querySelector('#row_evil b').textContent", ")J" + name + R"J("],
            ["document.querySelectorAll('img').length", "1"],
            ["document.querySelectorAll('a[href^=javascript]').length", "0"],
            ["Array.from(document.getElementById('itypes_evil').options).map((o) => o.value).join('|')",
             "It's \"quoted\"|</script><script>alert(2)</script>"],
            ["document.getElementById('evil_itypes_desc').textContent", "</script><script>alert(2)</script> & 'more'"],
            ["(function (s) { s.selectedIndex = 1; s.dispatchEvent(new Event('change')); return document.getElementById('evil_itypes_desc').textContent; })(document.getElementById('itypes_evil'))",
             "<img src=x onerror=alert(1)>"]]}},
        {"open": ")J" + server.url("/summary.html") +
                              R"J("},
        {"expect": {"path": "/summary.html", "lacks": ["javascript:"], "eval": [
            ["document.querySelector('table.product_summary th').textContent.startsWith(')J" +
                              name + R"J(')", "true"],
            ["document.querySelectorAll('a[href^=javascript]').length", "0"]]}}
    ])J");
}

// The browser is logged in first and then opens a page on another server, whose form posts to the
// wizard without any click.
TEST(WizardWalk, FormsSubmittedFromOtherSitesChangeNothing)
{
    webtest::FakeBackend backend;
    backend.answer("get_releases_list", "<morvane status=\"ok\"><products/></morvane>");
    // The command gets a good answer in advance, so a form that was let through would succeed and
    // show up in the list of commands, not fail for some other reason.
    backend.answer("product_selection", "<morvane status=\"ok\"/>");
    webtest::Frontend server(true, {std::string("WEB_SECRET=") + webtest::testSecret});
    testsupport::TempDir site;
    // The form is submitted by a timer 100 ms after the page has loaded, so the walk sees the page
    // itself and the submission as two separate entries in its trail.
    testsupport::writeFile(site / "attack.html",
                           "<!DOCTYPE html><html><body><form id=\"f\" method=\"post\" action=\"" +
                               server.url("/iup.html") +
                               "\"><input name=\"selected_products\" value=\"quarn\">"
                               "<input name=\"rel_quarn\" value=\"quarn_12_6_0\"></form>"
                               "<script>window.onload = function () { setTimeout(function () { "
                               "document.getElementById('f').submit(); }, 100); };</script></body></html>\n");
    // Both servers hand out the same directory, so the two attempts differ only in where the page
    // comes from: once over TLS with the wizard's certificate, once over plain HTTP.
    testsupport::LoopbackServer https({"--root", site.path(), "--tls", server.certificate(), server.certificate()});
    testsupport::LoopbackServer http({"--root", site.path()});
    // The two cases end differently. From the https page the form is refused with 403. From the
    // http page the answer is 200, but it holds the login form, so the request was not treated as
    // part of the session.
    expectWalk("[{\"open\": \"" + server.url(std::string("/?secret=") + webtest::testSecret) + R"J("},
        {"expect": {"path": "/summary.html"}},
        {"open": ")J" + https.url("https") +
               R"J(attack.html"},
        {"expect": {"path": "/iup.html", "trail": ["200 /attack.html", "403 /iup.html"]}},
        {"open": ")J" + http.url() +
               R"J(attack.html"},
        {"expect": {"path": "/iup.html", "trail": ["200 /attack.html", "200 /iup.html"],
                    "eval": [["document.getElementById('password') !== null", "true"]]}}
    ])J");
    // The status codes alone would not prove that nothing happened, so the commands that reached
    // the back end are checked as well, after both attempts.
    for (const std::string& command : backend.commands()) {
        EXPECT_NE(command, "product_selection");
    }
}

}  // namespace
