// Every page of the wizard as the browser draws it, against a back end that
// answers with canned documents: the operation's emblem once at the left of
// the title, and the maker's logo at its size. Each page is kept as a
// screenshot in the build tree.

#include "webpages/FrontendTestSupport.h"

#include "common/TextUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* const releases =
    "<morvane status=\"ok\"><products><product id=\"quarn\" name=\"Quarn\"><releases>"
    "<release id=\"quarn_12_6_0\" version=\"12.6.0\" codename=\"Lighthouse\" name=\"Quarn 12.6.0\" action=\"install\">"
    "<installation_types><type name=\"Recommended\" description=\"Web hosting with mail and databases.\"/>"
    "<type name=\"Custom\" description=\"Choose yourself.\"/></installation_types></release>"
    "</releases></product></products></morvane>";

const char* const progress =
    "<morvane status=\"ok\"><products><product id=\"quarn\" name=\"Quarn\" action=\"install\" version=\"12.6.0\" "
    "codename=\"Lighthouse\"><progress status=\"completed\" percentage=\"100\"/></product>"
    "<product id=\"backup\" name=\"Backup\" action=\"upgrade\" version=\"2.1\" codename=\"Vault\">"
    "<progress status=\"failed\" percentage=\"100\"/></product></products>"
    "<console>Done&lt;br /&gt;&#x0A;</console></morvane>";

/// What the header of a page shows: the wrapper's own picture (none), how
/// the title's emblem repeats, and the emblem's file.
const char* const headerLook =
    "(function () { const wrapper = document.querySelector('.page-header-wrapper'); "
    "const header = wrapper.querySelector('.page-header'); const w = getComputedStyle(wrapper); "
    "const h = getComputedStyle(header); return [w.backgroundImage, h.backgroundRepeat, "
    "h.backgroundImage.replace(/^.*\\/images\\//, '').replace(/[\")]+$/, '')].join(' '); })()";

/// The size every picture of the maker's logo has on the page (spread, not
/// Array.from, which Prototype replaces by one that knows no sets).
const char* const logoSize =
    "[...new Set([...document.querySelectorAll('img[src$=\"company_logo.png\"]')].map((i) => "
    "i.naturalWidth + 'x' + i.naturalHeight))].join(' ')";

TEST(PageLookWalk, EveryPageShowsOneEmblemLeftOfItsTitleAndTheLogo)
{
    webtest::FakeBackend backend;
    const std::string tree = testsupport::readFile(WEBPAGES_DATA "/components-tree.xml");
    backend.answer("get_current_page", "<morvane status=\"ok\"><page id=\"summary\"/></morvane>");
    backend.answer("get_releases_list", releases);
    backend.answer("get_product_icon", "<morvane status=\"error\" error_message=\"no icon\"/>");
    backend.answer("get_components_list", tree);
    backend.answer("get_components_for_update", tree);
    backend.answer("get_pre_examine",
                   "<morvane status=\"ok\"><examine><warnings><warning name=\"Free disk space\">"
                   "<error>Less than 1 GiB is free.</error></warning></warnings></examine></morvane>");
    backend.answer("get_components_settings", testsupport::readFile(WEBPAGES_DATA "/params.xml"));
    backend.answer("get_progress", progress);
    backend.answer("get_progress_delta", progress);
    backend.answer("get_preferences", "<morvane status=\"ok\"><preferences><source type=\"quarn\">"
                                      "<target path=\"/t\"/></source><proxy use=\"false\"/></preferences></morvane>");
    webtest::Frontend server(true, {std::string("WEB_SECRET=") + webtest::testSecret});
    testsupport::sh("mkdir -p " WEBWALK_SHOTS);

    const struct {
        const char* path;
        const char* emblem;
    } pages[] = {
        {"/summary.html", "header_main_bg.png"},
        {"/iup.html", "header_install_upgrade_product_bg.png"},
        {"/installation_types.html", "header_install_upgrade_product_bg.png"},
        {"/select_components.html", "header_install_upgrade_product_bg.png"},
        {"/examine.html", "header_install_upgrade_product_bg.png"},
        {"/cp.html", "header_install_upgrade_product_bg.png"},
        {"/install_progress.html", "header_install_upgrade_product_bg.png"},
        {"/update_components.html", "header_update_components_bg.png"},
        {"/add_components.html", "header_add_remove_components_bg.png"},
        {"/preferences.html", "header_main_bg.png"},
    };
    std::string steps = "[{\"open\": \"" + server.url(std::string("/?secret=") + webtest::testSecret) + "\"}";
    for (const auto& page : pages) {
        const std::string name = std::string(page.path).substr(1, std::string(page.path).find('.') - 1);
        steps += ",\n{\"open\": \"" + server.url(page.path) + "\"},\n{\"expect\": {\"path\": \"" + page.path +
                 "\", \"eval\": [[" + jsonString(headerLook) + ", \"none no-repeat " + page.emblem +
                 "\"], [" + jsonString(logoSize) + ", \"86x35\"]]}},\n{\"screenshot\": \"" WEBWALK_SHOTS
                 "/look-" + name + ".png\"}";
    }
    // The login page, as a browser without a session sees it.
    steps += ",\n{\"clearCookies\": true}, {\"open\": \"" + server.url("/summary.html") +
             "\"}, {\"expect\": {\"eval\": [[" + jsonString(logoSize) +
             ", \"86x35\"]]}}, {\"screenshot\": \"" WEBWALK_SHOTS "/look-login.png\"}]";
    testsupport::RunResult r = webtest::webWalk({"--steps", steps});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "walk: ok\n") << r.err;
}

}  // namespace
