// The release, installation-type and component selection pages against a
// back end that answers with canned documents: what the pages render from
// an answer, and what their form posts send, tampered posts included.

#include "webpages/ComponentsPage.h"
#include "webpages/FrontendTestSupport.h"
#include "webpages/PageTemplates.h"

#include "common/TextUtils.h"
#include "messages/Messages.h"
#include "support/EnglishCatalog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using webtest::contains;
using webtest::Reply;

// Adds a fixed current page to the logged-in site. The tests choose an answer for a page's
// command, then look either at the rendered page or at the request a form post produced.
class SelectionPages : public webtest::LoggedInSuite {
protected:
    void SetUp() override
    {
        // After a successful post the pages ask where to go next. The id "releases" leads to
        // "/iup.html", which is the redirect target the release posts below check.
        site->backend.answer("get_current_page", "<morvane status=\"ok\"><page id=\"releases\"/></morvane>");
    }
};

// Holds three products, two of which get a row. "quarn" is installed and has one newer release,
// "mail" is not installed and has a selected release with installation types, and "none" is
// installed in its single version. The feedback attribute on the products element makes the page
// show the feedback box.
const char* const twoProducts =
    "<morvane status=\"ok\"><products customer_feedback_required=\"true\">"
    "<product name=\"Quarn\" id=\"quarn\" current_version=\"17.0.17\"><releases>"
    "<release id=\"q12\" version=\"12.0.18\" codename=\"Old\"/>"
    "<release id=\"q17\" version=\"17.0.17\" codename=\"Now\"/>"
    "<release id=\"q175\" version=\"17.5.3\" codename=\"Next\" name=\"Quarn 17.5\" display_tag=\"beta\"/>"
    "</releases></product>"
    "<product name=\"Mail\" id=\"mail\" selected=\"true\"><releases>"
    "<release id=\"m1\" version=\"1.0\" codename=\"a\"/>"
    "<release id=\"m2\" version=\"2.0\" codename=\"b\" selected=\"true\"><installation_types>"
    "<type name=\"Typical\" description=\"The usual set\"/><type name=\"Custom\" description=\"Choose yourself\"/>"
    "</installation_types></release>"
    "<release id=\"m3\" version=\"3.0\" codename=\"c\"/>"
    "</releases></product>"
    "<product name=\"Nothing\" id=\"none\" current_version=\"5\"><releases>"
    "<release id=\"n5\" version=\"5\" codename=\"x\"/></releases></product>"
    "</products></morvane>";

// Checks the two kinds of row in one page: a list of newer releases for an installed product, and
// a fixed release with installation types for a selected one.
TEST_F(SelectionPages, ReleaseRowsOfferNewerReleasesAndFixedRowsOfferTypes)
{
    const std::string page = show("/iup.html", "get_releases_list", twoProducts);
    // The installed product: only the newer release, under "Upgrade to:".
    EXPECT_TRUE(contains(page, "<b>Quarn</b> Now<br/>Version 17.0.17")) << page;
    // Of 12.0.18, 17.0.17 and 17.5.3, just the last is newer than the installed 17.0.17. It has a
    // name of its own and a display tag, so the option reads "Quarn 17.5 (beta)" and not the
    // version number.
    EXPECT_TRUE(contains(page, "<th>Upgrade to:</th><td><select disabled name=\"rel_quarn\" id=\"rels_quarn\">"
                               "<option value=\"q175\" selected>Quarn 17.5 (beta)</option></select>"));
    // The older release and the installed one must both be missing, the second because an equal
    // version is no upgrade.
    EXPECT_FALSE(contains(page, "value=\"q12\""));
    EXPECT_FALSE(contains(page, "value=\"q17\""));
    // The product without a newer release has no row.
    EXPECT_FALSE(contains(page, "row_none"));
    // The selected release with types fixes the row: disabled, checked box,
    // the release behind a label, the type list and the preview box.
    EXPECT_TRUE(contains(page, "<input type=\"checkbox\" class=\"chbox\" checked disabled value=\"mail\" "
                               "id=\"checker_mail\" onclick=\"prodSelect('mail')\">"));
    // The release has no name, so the label falls back to the version "2.0". The list stays in the
    // page, hidden, because the scripts and the form still need its value.
    EXPECT_TRUE(contains(page, "<label>2.0</label><select disabled name=\"rel_mail\" id=\"rels_mail\" hidden>"));
    EXPECT_TRUE(contains(page, "<option value=\"m2\" selected>2.0</option>"));
    EXPECT_TRUE(contains(page, "id=\"itypes_mail\""));
    EXPECT_TRUE(contains(page, "id=\"preview_mail\""));
    // The cell starts with a text of the page's own and not with "The usual set", the description
    // the answer gives for this type.
    EXPECT_TRUE(contains(page, "id=\"mail_itypes_desc\">Install the most used components</td>"));
    // The script fills the type list by release id, so this branch must carry the id "m2", not the
    // version.
    EXPECT_TRUE(contains(page, "case 'm2':\n        instTypes.options[instTypes.options.length] = "
                               "new Option('Typical', 'Typical');"));
    // Descriptions are looked up by release id and type name joined with an underscore, which
    // keeps equal type names of different releases apart.
    EXPECT_TRUE(contains(page, "case 'm2_Custom':\n        document.getElementById(prodId + '_itypes_desc')"
                               ".innerHTML = 'Choose yourself';"));
    EXPECT_TRUE(contains(page, "setInstallationTypes('mail');"));
    EXPECT_TRUE(contains(page, "<caption>Select the products to install or upgrade:</caption>"));
    // Shown because the answer asks for it, and ticked to begin with. The shorter answer at the
    // end of this test lacks the attribute and must not show the box.
    EXPECT_TRUE(contains(page, "name=\"customer_feedback_enabled\" value=\"1\" checked"));
    // The token is the one of the current session, so the form's post can be matched with it.
    EXPECT_TRUE(contains(page, "name=\"csrf_token\" value=\"" + site->token() + "\""));

    // The same command and answer serve a second page; the caption is what differs here.
    EXPECT_TRUE(contains(show("/installation_types.html", "get_releases_list", twoProducts),
                         "<caption>Select the installation types:</caption>"));
    // Without marks the newest release is the default.
    const std::string newest = show("/iup.html", "get_releases_list",
                                    "<morvane status=\"ok\"><products><product name=\"M\" id=\"m\"><releases>"
                                    "<release id=\"m2\" version=\"2.0\" codename=\"b\"/>"
                                    "<release id=\"m3\" version=\"3.0\" codename=\"c\"/>"
                                    "<release id=\"m3b\" version=\"3.0\" codename=\"d\"/>"
                                    "</releases></product></products></morvane>");
    // Two releases share the highest version 3.0. The first of them in the answer, "m3", becomes
    // the default, and "m3b" must not be marked as well, since the list can have one preselected
    // entry.
    EXPECT_TRUE(contains(newest, "<option value=\"m3\" selected>")) << newest;
    EXPECT_FALSE(contains(newest, "<option value=\"m3b\" selected>"));
    EXPECT_FALSE(contains(newest, "customer_feedback"));
}

// When no row is left, the page has to tell the reasons apart: nothing offered, everything up to
// date, newer releases held back by their tier, or a failed request.
TEST_F(SelectionPages, ReleasePagesWithoutRowsSayWhy)
{
    // In the second and third case the product and its release are the same; the attribute
    // "newer_beyond_tiers" alone changes the message from "latest versions" to the advice about
    // tiers.
    struct Case {
        std::string answer;
        std::string shown;
    } cases[] = {
        {"<morvane status=\"ok\"><products/></morvane>", "There are no suitable product versions."},
        {"<morvane status=\"ok\"><products><product name=\"Q\" id=\"q\" current_version=\"2\"><releases>"
         "<release id=\"a\" version=\"2\" codename=\"x\"/></releases></product></products></morvane>",
         "You already have the latest versions of products installed.<br />\n Installation will not continue."},
        // The tiers hide a newer release: the latest is not installed.
        {"<morvane status=\"ok\"><products><product name=\"Q\" id=\"q\" current_version=\"2\" "
         "newer_beyond_tiers=\"true\"><releases><release id=\"a\" version=\"2\" codename=\"x\"/></releases>"
         "</product></products></morvane>",
         "Newer versions of the installed products are available only in release tiers that this wizard does not "
         "offer. Installation will not continue. To offer them, start the wizard with --tier and their tiers, or "
         "with --all-versions."},
        {"<morvane status=\"error\" error_message=\"The catalog is broken\"/>", "<div class=\"msg-error\">The catalog is broken"},
    };
    for (const Case& c : cases) {
        const std::string page = show("/iup.html", "get_releases_list", c.answer);
        EXPECT_TRUE(contains(page, c.shown)) << page;
        // Without rows there is nothing to select, so the caption is left empty and the submit
        // button is disabled, whatever the reason.
        EXPECT_TRUE(contains(page, "<caption></caption>"));
        EXPECT_TRUE(contains(page, "id=\"submitProds\" disabled"));
    }
    // The advice comes with a "warning" answer and is shown although the products element is
    // empty. The attribute "instead_of" supplies the version named as selected, 1, while "version"
    // names the better one, 2.
    const std::string advice = show(
        "/iup.html", "get_releases_list",
        "<morvane status=\"warning\"><bestwith_info><product description=\"Quarn &lt;b&gt;\" version=\"12\">"
        "<bestwith description=\"Backup\" version=\"2\" instead_of=\"1\"/></product></bestwith_info>"
        "<products/></morvane>");
    EXPECT_TRUE(contains(advice, "<li>Quarn &lt;b&gt; v.12 works better with Backup v.2.<br/>You have selected: "
                                 "Backup v.1</li>"))
        << advice;
}

// While the back end fetches or starts the installer build the catalog
// requires, it answers every request with that state: the pages send the
// browser to the summary, which shows it, instead of rendering empty.
TEST_F(SelectionPages, PagesOpenedWhileTheRequiredInstallerIsPreparedLeadToTheSummary)
{
    // Each page is paired with the command it sends to fill itself, because that command's answer
    // is what carries the state.
    const char* const pages[][2] = {{"/iup.html", "get_releases_list"},
                                    {"/installation_types.html", "get_releases_list"},
                                    {"/select_components.html", "get_components_list"},
                                    {"/cp.html", "get_components_settings"}};
    for (const char* status : {"prepare_self_upgrade", "start_self_upgrade"}) {
        for (const auto& page : pages) {
            // Replaces the answer left by the round before, so the page meets the state on its own
            // command.
            site->backend.answer(page[1], std::string("<morvane status=\"") + status + "\"/>");
            Reply moved = site->get(page[0]);
            EXPECT_EQ(moved.status(), "HTTP/1.1 303 See Other") << status << " " << page[0] << "\n" << moved.text;
            EXPECT_EQ(moved.header("Location"), "/summary.html") << status << " " << page[0];
            // The redirect has no body, so nothing of a half-filled page is sent along.
            EXPECT_EQ(moved.body(), "") << status << " " << page[0];
        }
    }
}

// Covers how form fields turn into one of two commands. A product with an "itypes_" field is sent
// as an installation type selection, otherwise as a product selection.
TEST_F(SelectionPages, ReleasePostsBecomeSelectionRequests)
{
    // Both commands succeed, so each case ends in a redirect and the interesting part is the
    // recorded request.
    site->backend.answer("product_selection", "<morvane status=\"ok\"/>");
    site->backend.answer("installation_type_selection", "<morvane status=\"ok\"/>");
    // The fields of a product are found by its id: for "b" these are "rel_b", "itypes_b" and
    // "preview_b". The preview counts only when written exactly "true", so "TRUE" gives
    // customize="false". An unticked feedback box is not posted by a browser, which is why the
    // field "customer_feedback_required" comes along: with it, a missing box is sent as "false";
    // without it, the attribute is left out.
    struct Case {
        // For a repeated field the first value counts: "rel_a=1&rel_a=2" sends release "1". Values
        // of 100 characters are cut to 63. The release id that contains a double quote is written
        // between single quotes, as TinyXML does for such attribute values.
        std::string form;
        std::string request;  ///< "" when the page answers with an error
    } cases[] = {
        // The first product has no release: only the second is sent.
        {"selected_products=a+b&rel_a=&rel_b=r2&preview_b=TRUE",
         "<command value=\"product_selection\" /><products><product id=\"b\" release_id=\"r2\" customize=\"false\" />"
         "</products>"},
        {"selected_products=a+b&rel_a=&rel_b=r2&itypes_b=Custom&preview_b=true",
         "<command value=\"installation_type_selection\" /><products><product id=\"b\" release_id=\"r2\" "
         "installation_type=\"Custom\" customize=\"true\" /></products>"},
        {"customer_feedback_required=1&selected_products=",
         "<command value=\"product_selection\" /><products customer_feedback_enabled=\"false\" />"},
        {"customer_feedback_required=1&customer_feedback_enabled=1",
         "<products customer_feedback_enabled=\"true\" />"},
        // Missing, repeated and hostile fields are sent as text, cut to their buffers.
        {"", "<command value=\"product_selection\" /><products />"},
        {"selected_products=a&rel_a=1&rel_a=2", "<product id=\"a\" release_id=\"1\" customize=\"false\" />"},
        {"selected_products=" + percentEncode("<x>&") + "&rel_" + percentEncode("<x>&") + "=" +
             percentEncode("r<'\">\r\n") + "&itypes_" + percentEncode("<x>&") + "=" + std::string(100, 't'),
         "<product id=\"&lt;x&gt;&amp;\" release_id='r&lt;&apos;&quot;&gt;&#x0D;&#x0A;' "
         "installation_type=\"" + std::string(63, 't') + "\""},
        {"selected_products=a&rel_a=" + std::string(100, 'r'), "release_id=\"" + std::string(63, 'r') + "\""},
    };
    for (const Case& c : cases) {
        Reply reply = site->post("/iup.html", c.form);
        EXPECT_EQ(reply.status(), "HTTP/1.1 303 See Other") << c.form << "\n" << reply.text;
        EXPECT_EQ(reply.header("Location"), "/iup.html");
        // The list holds the requests of the earlier cases too. The loop does not stop at the
        // first match, so the line kept is the latest one, that of this case's post.
        const std::vector<std::string> requests = site->backend.requests();
        std::string sent;
        for (const std::string& line : requests) {
            // The numbers are the lengths of the two command names, 17 and 27 characters.
            if (line.compare(0, 17, "product_selection") == 0 || line.compare(0, 27, "installation_type_selection") == 0) {
                sent = line;
            }
        }
        EXPECT_TRUE(contains(sent, c.request)) << c.form << "\n" << sent;
    }
    // A list the splitter refuses: the page shows the error.
    Reply refused = site->post("/iup.html", "selected_products=" + percentEncode("\"a\"b"));
    // The list has text directly behind a closing quote, which the splitter rejects. The page is
    // then answered directly with the message and without a redirect.
    EXPECT_EQ(refused.status(), "HTTP/1.1 200 OK");
    EXPECT_TRUE(contains(refused.body(), "<div class=\"msg-error\">There is a syntax error in the line")) << refused.body();
    // The back end's refusal of an unknown product shows in the error box.
    site->backend.answer("product_selection",
                         "<morvane status=\"error\" error_message=\"Unknown product id: nope\"/>");
    // The page does not judge the product id itself. It sends the request and shows the text of
    // the back end's error.
    Reply unknown = site->post("/iup.html", "selected_products=nope&rel_nope=x");
    EXPECT_TRUE(contains(unknown.body(), "<div class=\"msg-error\">Unknown product id: nope")) << unknown.text;
}

// ---------------------------------------------------------------- components

const char* const tree =
    "<morvane status=\"warning\"><products><product id=\"quarn\" name=\"Quarn &amp; co\" uninstall_support=\"true\">"
    "<components>"
    "<component id=\"base\" description=\"Base's core\nline\" action=\"up2date\" installed=\"true\" required=\"true\" "
    "markedForInstall=\"false\" markedForRemove=\"false\" uninstall_support=\"false\"/>"
    "<group name=\"services\" description=\"Services\">"
    "<component id=\"mail\" description=\"Mail\" action=\"install\" installed=\"false\" markedForInstall=\"yes\" "
    "markedForRemove=\"false\" uninstall_support=\"true\"/>"
    "<alternative_components name=\"web\" description=\"Web server\" selected=\"true\">"
    "<component id=\"nginx\" description=\"&lt;/script&gt;\" action=\"up2date\" installed=\"true\" "
    "markedForInstall=\"false\" markedForRemove=\"false\" uninstall_support=\"true\"/>"
    "</alternative_components><unknown/></group>"
    "</components></product></products>"
    "<dependencies_info><component description=\"Mail &lt;b&gt;\" type=\"install\"/>"
    "<component description=\"FTP\" type=\"conflict\"/><component description=\"IMAP\" type=\"conflict\"/>"
    "<component description=\"\" type=\"remove\"/><component description=\"X\" type=\"other\"/>"
    "</dependencies_info><reinstall_old_patch needs_confirm=\"true\"/></morvane>";

// Uses one tree for several pages, so differences between them come from the path or the answer's
// status and not from the data.
TEST_F(SelectionPages, ComponentPagesCarryTheTreeAndTheNotices)
{
    const std::string page = show("/select_components.html", "get_components_list", tree);
    // The values pass through several conversions on their way into the script. The apostrophe
    // becomes an entity, the line break becomes "<br>" followed by an escaped newline, and the
    // slash of "</script>" gets a backslash so that it cannot end the script block. A flag is true
    // just for the word "true": "mail" is marked with "yes" and comes out as false, and its
    // missing "required" is false too.
    EXPECT_TRUE(contains(page,
                         "var products = {\n\"quarn\": {\n name: \"Quarn &amp; co\",\n uninstall: true,\n components: [\n"
                         "    { type: 'component', id: \"base\", name: \"Base&apos;s core<br>\\nline\", action: \"up2date\", "
                         "installed: true, required: true, uninstallSupport: false, markedForInstall: false, "
                         "markedForRemove: false},\n"
                         "  { type: 'group', id: \"services\", name: \"Services\", components: [\n"
                         "    { type: 'component', id: \"mail\", name: \"Mail\", action: \"install\", installed: false, "
                         "required: false, uninstallSupport: true, markedForInstall: false, markedForRemove: false},\n"
                         "   { type: 'radiogroup', id: \"web\", name: \"Web server\", selected: true, components: [\n"
                         "    { type: 'component', id: \"nginx\", name: \"&lt;\\/script&gt;\""))
        << page;
    // Tells the page's script whether it selects components or updates them; the update page below
    // sets it to true.
    EXPECT_TRUE(contains(page, "var updateComponentsMode = false;"));
    EXPECT_TRUE(contains(page, "var updateComponentsByDefault = true;"));
    // The notices: the add list, the two conflicts joined, no other lists.
    EXPECT_TRUE(contains(page, "<p><b>Mail &lt;b&gt;</b></p>"));
    // Descriptions of the same type are joined with a comma into one notice.
    EXPECT_TRUE(contains(page, "<p><b>FTP, IMAP</b></p>"));
    // The entry to be removed has an empty description and the one of type "other" fits no list,
    // so neither brings up a heading without content.
    EXPECT_FALSE(contains(page, "will be removed as well"));
    EXPECT_FALSE(contains(page, "are required by the following components"));
    // The answer asks for a confirmation about the old patch, and the form carries this mark so
    // that the post knows the question was shown.
    EXPECT_TRUE(contains(page, "name=\"force_old_patch_mark\" value=\"true\""));
    EXPECT_TRUE(contains(page, "style=\"display: inline;\""));
    EXPECT_TRUE(contains(page, "<span class=\"updates_available\">"));
    // The space before the bracket is where "disabled" would stand, so this text means the button
    // can be used.
    EXPECT_TRUE(contains(page, "id=\"continue_button\" >"));

    // The update page: no legend, no back button, no notices from an "ok" answer.
    std::string ok = tree;
    // The first "warning" in the text is the status of the root element, and 7 is the length of
    // that word. The dependencies stay in the answer, so the missing notices below are due to the
    // status alone.
    ok.replace(ok.find("warning"), 7, "ok");
    const std::string update = show("/update_components.html", "get_components_for_update", ok);
    EXPECT_TRUE(contains(update, "style=\"display: none;\""));
    EXPECT_FALSE(contains(update, "class=\"legend\""));
    EXPECT_FALSE(contains(update, "FTP, IMAP"));
    EXPECT_TRUE(contains(update, "var updateComponentsMode = true;"));
    // The add page sends the same command as the update page. It differs in not preselecting
    // updates and in showing the legend.
    const std::string add = show("/add_components.html", "get_components_for_update", ok);
    EXPECT_TRUE(contains(add, "var updateComponentsByDefault = false;"));
    EXPECT_TRUE(contains(add, "class=\"legend\""));
    EXPECT_FALSE(contains(add, "<span class=\"updates_available\">"));
    // The command goes out without parameters, so the back end cannot tell the two pages apart;
    // the difference is made in the page.
    EXPECT_TRUE(contains(lastRequest("get_components_for_update"), "<command value=\"get_components_for_update\" />"));

    // A failed request: the error only, an empty tree, no way on.
    const std::string failed = show("/select_components.html", "get_components_list",
                                    "<morvane status=\"error\" error_message=\"No build\"/>");
    // The script variable is still defined, as an empty object, so the page's script has something
    // to work on after a failure.
    EXPECT_TRUE(contains(failed, "var products = {\n}"));
    EXPECT_TRUE(contains(failed, "id=\"continue_button\" disabled>"));
    EXPECT_TRUE(contains(failed, "<div class=\"msg-error\">No build"));
    // Without a usable answer there is no question about the old patch, and so no mark either.
    EXPECT_FALSE(contains(failed, "force_old_patch_mark"));
}

// Covers the nested form naming: "product_list" names the products, "quarn_components" the
// components of one of them, and "quarn_mail" the mark of one component.
TEST_F(SelectionPages, ComponentPostsBecomeASelectionRequest)
{
    site->backend.answer("component_selection", "<morvane status=\"ok\"/>");
    // A product without a components field, such as "extra", is still sent, with an empty list.
    // The old patch works like the feedback box: the mark says the question was asked, so a
    // missing "force_old_patch" is sent as confirm="false".
    struct Case {
        std::string form;
        // A component id of 3000 characters is cut to 2045, and its mark is then looked up under
        // the cut id. That is why the form names the field "p_" followed by 2045 characters. The
        // mark itself is cut to 63.
        std::string request;
    } cases[] = {
        {"product_list=quarn+extra&quarn_components=base+mail&quarn_base=leave&quarn_mail=install",
         "<command value=\"component_selection\" /><products><product id=\"quarn\"><components>"
         "<component id=\"base\" state=\"leave\" /><component id=\"mail\" state=\"install\" /></components>"
         "</product><product id=\"extra\"><components /></product></products>"},
        {"force_old_patch_mark=true&product_list=",
         "<command value=\"component_selection\" /><reinstall_old_patch confirm=\"false\" /><products />"},
        {"force_old_patch_mark=true&force_old_patch=true", "<reinstall_old_patch confirm=\"true\" />"},
        // An empty mark is not sent; a long one is cut to its buffer.
        {"product_list=p&p_components=a+b&p_a=&p_b=" + std::string(100, 'x'),
         "<components><component id=\"b\" state=\"" + std::string(63, 'x') + "\" /></components>"},
        {"product_list=p&p_components=" + std::string(3000, 'c') + "&p_" + std::string(2045, 'c') + "=install",
         "<component id=\"" + std::string(2045, 'c') + "\" state=\"install\" />"},
        {"product_list=" + percentEncode("<p>") + "&" + percentEncode("<p>") + "_components=c&" + percentEncode("<p>") +
             "_c=" + percentEncode("a<&"),
         "<product id=\"&lt;p&gt;\"><components><component id=\"c\" state=\"a&lt;&amp;\" />"},
    };
    for (const Case& c : cases) {
        Reply reply = site->post("/select_components.html", c.form);
        EXPECT_EQ(reply.status(), "HTTP/1.1 303 See Other") << c.form;
        const std::string sent = lastRequest("component_selection");
        // The forms and requests can be thousands of characters long, so the failure message shows
        // just their beginnings.
        EXPECT_TRUE(contains(sent, c.request)) << c.form.substr(0, 200) << "\n" << sent.substr(0, 400);
    }
    // Control characters reach the back end as character references; a back
    // end that refuses them is shown in the error box.
    for (const std::string& path : {std::string("/select_components.html"), std::string("/iup.html")}) {
        // One body carries the fields of both pages, "product_list" for the components and
        // "selected_products" with its release for the other, so the same post can be sent to
        // either path.
        Reply reply = site->post(path, "product_list=" + percentEncode("p\x01\x1f") + "&selected_products=" +
                                           percentEncode("p\x01\x1f") + "&rel_" + percentEncode("p\x01\x1f") + "=r");
        // An answer of 200 means the page was shown again; a selection that went through would
        // redirect.
        EXPECT_EQ(reply.status(), "HTTP/1.1 200 OK") << path;
        EXPECT_TRUE(contains(reply.body(), "<div class=\"msg-error\">")) << path;
    }
    // The same kind of broken list as in the release test, this time with single quotes.
    Reply refused = site->post("/select_components.html", "product_list=" + percentEncode("'a'b"));
    EXPECT_TRUE(contains(refused.body(), "<div class=\"msg-error\">There is a syntax error")) << refused.text;
}

// ---------------------------------------------------------------- templates

/// Every tag of a template names a catalog text or a variable: script code
/// in a template must never read as a tag.
TEST(PageTemplates, TagsNameOnlyTextsAndVariables)
{
    // The texts must be loaded before the lookups below, and the object has to live until the loop
    // is done.
    testsupport::EnglishCatalog english;
    // Each text is built from a pointer and a size, so its length does not depend on a terminating
    // zero byte.
    const std::pair<const char*, std::string> templates[] = {
        {"summary", std::string(webpages::summaryTemplate, webpages::summaryTemplateSize)},
        {"releases", std::string(webpages::releasesTemplate, webpages::releasesTemplateSize)},
        {"components", std::string(webpages::componentsTemplate, webpages::componentsTemplateSize)},
    };
    for (const auto& entry : templates) {
        const std::string& text = entry.second;
        int tags = 0;
        // Looks at each opening brace in turn and decides whether a tag starts there. The search
        // goes on one character later, so braces within script code are examined as well.
        for (std::size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1)) {
            EXPECT_NE(text.compare(at, 2, "{!"), 0) << entry.first << " at " << at;
            std::size_t end = at + 1;
            // A candidate runs up to a closing brace or white space. The cast is needed because
            // isspace has undefined behaviour for negative character values.
            while (end < text.size() && text[end] != '}' && !std::isspace(static_cast<unsigned char>(text[end]))) {
                ++end;
            }
            // Script code drops out here: "{ return" and "{}" have nothing directly behind the
            // brace, "{var x" meets a blank first, and an unclosed brace reaches the end of the
            // text. Something like "{name}" goes on as a tag.
            if (end == at + 1 || end >= text.size() || text[end] != '}') {
                continue;
            }
            ++tags;
            // The text between the braces: with the opening brace at 10 and the closing one at 15,
            // the four characters from 11 on. It is not empty, as the check above made sure, so
            // its first character can be read.
            const std::string name = text.substr(at + 1, end - at - 1);
            if (std::string("@#^/").find(name[0]) != std::string::npos) {
                // After one of the four marks a lower-case name must follow. For a mark on its
                // own, the second character reads as the terminating zero and the check fails.
                EXPECT_TRUE(std::islower(static_cast<unsigned char>(name[1]))) << entry.first << ": " << name;
                continue;
            }
            // A name without a mark has to be a text of the catalog. The lookup of an unknown one
            // gives a result containing this marker.
            EXPECT_FALSE(contains(Messages::getMessage(name), "_(non_localized)")) << entry.first << ": " << name;
        }
        // Guards the test itself: if the search stopped recognising tags, the checks above would
        // pass without having looked at anything.
        EXPECT_GT(tags, 10) << entry.first;
    }
}

}  // namespace
