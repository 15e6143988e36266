// The component selection pages' script in the browser, against a back end
// that answers with a fixture tree: the tree, the marks in the hidden
// fields, groups, radio groups, the three page modes and the posted choice.

#include "webpages/FrontendTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using webtest::contains;

/// An expectation of the walk: the value of the hidden field of a component.
std::string mark(const std::string& field, const std::string& value)
{
    // An entry for an "eval" list, without a comma. An empty value is a real expectation too:
    // mark("quarn_tools", "") requires the field to exist and be empty.
    return "[\"document.querySelector('input[name=" + field + "]').value\", \"" + value + "\"]";
}

/// Clicks what selector names and answers the field's value afterwards.
std::string clickThenMark(const std::string& selector, const std::string& field, const std::string& value)
{
    // The comma operator clicks first and yields the field's value after the page's handlers have
    // run. The selector is pasted between single quotes inside a JSON string, so it must hold no
    // quotes itself, as in li[data-action=install]. The field need not change: a click on
    // cannotRemove has to leave quarn_base at "leave".
    return "[\"document.querySelector('" + selector + "').click(), document.querySelector('input[name=" + field +
           "]').value\", \"" + value + "\"]";
}

// The expectations run in order on one page and build on each other: the group's hint reads "(2 of
// 3 selected)" until mail is left out, then "(1 of 3 selected)". Keep the order when adding a
// click.
TEST(ComponentsWalk, TheScriptBuildsTheTreeAndPostsTheMarks)
{
    webtest::FakeBackend backend;
    // The names in the tree hold markup such as an img and a script element, which the page must
    // show as plain text.
    const std::string tree = testsupport::readFile(WEBPAGES_DATA "/components-tree.xml");
    backend.answer("get_components_list", tree);
    // The same tree as for the selection, so differences between the pages come from the front
    // end's handling of the mode and not from the data.
    backend.answer("get_components_for_update", tree);
    backend.answer("component_selection", "<morvane status=\"ok\"/>");
    // The back end keeps naming the components page as the current one, so after Continue the
    // browser is back on /select_components.html and the walk can open the other two modes.
    backend.answer("get_current_page", "<morvane status=\"ok\"><page id=\"components\"/></morvane>");
    webtest::Frontend server(true, {std::string("WEB_SECRET=") + webtest::testSecret});
    // Clicking apache must also turn nginx to "remove", as the two exclude each other. The box for
    // showing installed components is clicked twice, to see backup_core appear and vanish again.
    // On the add page php starts as "leave" where the selection page had "install", and on the
    // update page just "mail php" of the eight components remain and the web group is gone.
    const std::string steps = "[{\"open\": \"" + server.url(std::string("/?secret=") + webtest::testSecret) +
                              R"J("},
        {"expect": {"path": "/select_components.html", "has": ["<p><b>IMAP &lt;b&gt;</b></p>", "<p><b>FTP, Mail</b></p>"],
         "eval": [
            ["document.querySelector('#product_quarn h3').textContent", "Quarn <img src=x onerror=alert(1)>"],
            ["document.querySelector('#product_backup h3').textContent", "Backup's \"tool\""],
            ["document.querySelector('#component_quarn_ftp .component-name').textContent",
             "</script><script>alert(2)</script>"],
            ["document.getElementById('product_list').value", "quarn backup"],
            ["document.querySelector('input[name=quarn_components]').value", "base mail dns ftp nginx apache php tools"],
            )J" + mark("quarn_base", "leave") + "," + mark("quarn_mail", "install") + "," +
                              mark("quarn_php", "install") + "," + mark("quarn_tools", "") + "," +
                              mark("quarn_nginx", "leave") + R"J(,
            ["document.querySelector('#group_quarn_services .component-group-hint').textContent", "(2 of 3 selected)"],
            ["document.querySelector('#group_quarn_services .dropdown-state').className",
             "dropdown-state partly-installed"],
            ["document.querySelector('#component_quarn_base .dropdown-box').className", "dropdown-box inactive"],
            ["document.getElementById('page').classList.contains('l-dropdowns')", "true"],
            ["document.getElementById('component_backup_core').style.display", "none"],
            ["document.getElementById('component_backup_extra').style.display", ""],
            )J" + clickThenMark("#component_quarn_mail li[data-action=doNotInstall]", "quarn_mail", "leave") + R"J(,
            ["document.querySelector('#group_quarn_services .component-group-hint').textContent", "(1 of 3 selected)"],
            )J" + clickThenMark("#component_quarn_ftp li[data-action=install]", "quarn_ftp", "install") + R"J(,
            ["document.querySelector('#component_quarn_ftp .component-state').textContent", "(install)"],
            )J" + clickThenMark("#component_quarn_dns li[data-action=remove]", "quarn_dns", "remove") + R"J(,
            ["document.querySelector('#component_quarn_dns .component-state').className",
             "component-state to-be-deleted"],
            )J" + clickThenMark("#quarn_apache", "quarn_apache", "install") + "," + mark("quarn_nginx", "remove") +
                              "," + clickThenMark("#component_quarn_base li[data-action=cannotRemove]", "quarn_base",
                                                  "leave") +
                              R"J(,
            ["document.querySelector('#product_backup .show-installed input').click(), document.getElementById('component_backup_core').style.display", ""],
            ["document.querySelector('#product_backup .show-installed input').click(), document.getElementById('component_backup_core').style.display", "none"],
            )J" + clickThenMark("#component_backup_extra input.chbox", "backup_extra", "install") + R"J(]}},
        {"click": "#continue_button"},
        {"expect": {"path": "/select_components.html"}},
        {"open": ")J" + server.url("/add_components.html") +
                              R"J("},
        {"expect": {"eval": [)J" + mark("quarn_php", "leave") + "," + mark("quarn_mail", "install") + R"J(,
            ["document.getElementById('back_button').style.display", "none"]]}},
        {"open": ")J" + server.url("/update_components.html") +
                              R"J("},
        {"expect": {"eval": [
            ["document.querySelector('input[name=quarn_components]').value", "mail php"],
            ["document.querySelector('input[name=backup_components]').value", ""],
            ["document.getElementById('group_quarn_web') === null", "true"],
            ["document.querySelector('#group_quarn_services .component-group-hint').textContent", "(1 of 1 selected)"],
            )J" + mark("quarn_php", "install") +
                              R"J(]}}
    ])J";
    testsupport::RunResult r = webtest::webWalk({"--steps", steps});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The whole output is compared, so any additional line fails the test as well.
    EXPECT_EQ(r.out, "walk: ok\n") << r.err;

    // Stays empty when no selection was posted, and the comparison below then fails.
    std::string posted;
    for (const std::string& line : backend.requests()) {
        // 19 is the length of "component_selection", with which the line of such a request starts.
        // The last match is kept.
        if (line.compare(0, 19, "component_selection") == 0) {
            posted = line;
        }
    }
    // The final marks in the order of the hidden lists: mail is "leave" after the click on
    // doNotInstall, and nginx is "remove" without having been clicked itself. The component tools
    // has an empty mark and is therefore left out of the request altogether.
    EXPECT_TRUE(contains(posted,
                         "<products><product id=\"quarn\"><components><component id=\"base\" state=\"leave\" />"
                         "<component id=\"mail\" state=\"leave\" /><component id=\"dns\" state=\"remove\" />"
                         "<component id=\"ftp\" state=\"install\" /><component id=\"nginx\" state=\"remove\" />"
                         "<component id=\"apache\" state=\"install\" /><component id=\"php\" state=\"install\" />"
                         "</components></product><product id=\"backup\"><components>"
                         "<component id=\"core\" state=\"leave\" /><component id=\"extra\" state=\"install\" />"
                         "</components></product></products>"))
        << posted;
}

}  // namespace
