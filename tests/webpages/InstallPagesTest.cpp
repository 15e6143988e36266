// The examination, parameters and progress pages and the progress feed
// against a back end that answers with canned documents: what they render,
// what their posts send, tampered posts, and the feed's format.

#include "webpages/FrontendTestSupport.h"
#include "webpages/ParamsPage.h"

#include "common/TextUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using webtest::contains;
using webtest::Reply;

// The tests share one logged-in site and its fake back end, so an answer set by one test stays in
// force for the next. Each test must therefore set the answers its own pages need; only the
// current page is put back by SetUp.
class InstallPages : public webtest::LoggedInSuite {
protected:
    void SetUp() override
    {
        // Needed before each test because TheExaminationGoesOnOnlyWhenTicked moves the wizard to
        // "components" and leaves it there.
        site->backend.answer("get_current_page", "<morvane status=\"ok\"><page id=\"params\"/></morvane>");
    }
    // Counts from the start of the shared site, not of the test, so a test has to compare the
    // number before and after its own posts.
    static std::vector<std::string> requestsOf(const std::string& command)
    {
        return site->backend.requests(command);
    }
};

// Three shapes of a warning: a name with text that holds a line break and a link, text without a
// name, and a name without text. It has no root element, so each test can wrap it in the status it
// wants to try.
const char* const examineWarnings =
    "<examine><warnings>"
    "<warning name=\"Free &lt;disk&gt; space\"><error>Less than 1 GiB is free.&#x0A;See http://help.example/disk</error>"
    "</warning>"
    "<warning><error>&lt;b&gt;nameless&lt;/b&gt;</error></warning>"
    "<warning name=\"Empty\"><error/></warning>"
    "</warnings></examine>";

// Feeds the same warnings to the page under status "ok" and then "warning", and last an error
// without any warnings, to tell what depends on the status from what is on the page regardless.
TEST_F(InstallPages, TheExaminationPageShowsTheIssuesAndAsksForTheTick)
{
    const std::string page = show("/examine.html", "get_pre_examine",
                                  std::string("<morvane status=\"ok\">") + examineWarnings + "</morvane>");
    // Text is decoded from XML and escaped again for HTML, so &lt;b&gt; shows as text and not as
    // bold. The line break becomes a br tag and the URL a link. The nameless warning keeps an
    // empty name row, while the one without text has no row for it.
    EXPECT_TRUE(contains(page, "<div class=\"msg-warning\">\n<div class=\"warning-name\">Free &lt;disk&gt; space</div>\n"
                               "<div>Less than 1 GiB is free.<br/>\nSee <a href=\"http://help.example/disk\" "
                               "target=\"_blank\">http://help.example/disk</a></div>\n"
                               "<div class=\"warning-name\"></div>\n<div>&lt;b&gt;nameless&lt;/b&gt;</div>\n"
                               "<div class=\"warning-name\">Empty</div>\n</div>"))
        << page;
    // The match begins at the class attribute, so it holds only while the row is exactly "label",
    // without the form-error class the pending page gets.
    EXPECT_TRUE(contains(page, "<div class=\"label\"><label><input type=\"checkbox\" class=\"chbox\" name=\"strong_yes\""));
    EXPECT_FALSE(contains(page, "error-description"));
    // The form must carry the session's own token, since a post without it is answered with 403,
    // as the feed test shows for another page.
    EXPECT_TRUE(contains(page, "name=\"csrf_token\" value=\"" + site->token() + "\""));
    EXPECT_TRUE(contains(page, "<a href=\"clear.html\">Cancel upgrade</a>"));

    // Pending warnings of the back end show the error style at once.
    const std::string pending = show("/examine.html", "get_pre_examine",
                                     std::string("<morvane status=\"warning\">") + examineWarnings + "</morvane>");
    EXPECT_TRUE(contains(pending, "<div class=\"label form-error\">"));
    EXPECT_TRUE(contains(pending, "<div class=\"error-description\">Select the check box to continue the installation."));

    // A failed request: the error alone, an empty box, the form still there.
    const std::string failed =
        show("/examine.html", "get_pre_examine", "<morvane status=\"error\" error_message=\"Examination broke\"/>");
    EXPECT_TRUE(contains(failed, "<div class=\"msg-error\">Examination broke"));
    // The box is opened and closed with nothing between, because this answer brings no warnings.
    EXPECT_TRUE(contains(failed, "<div class=\"msg-warning\">\n</div>"));
    EXPECT_TRUE(contains(failed, "name=\"strong_yes\""));
}

// Posts the form without and with a proper tick, checks what the back end is told in each case,
// then checks where the pages lead once the wizard has moved on.
TEST_F(InstallPages, TheExaminationGoesOnOnlyWhenTicked)
{
    // While the back end answers "warning" the post gives the page again with status 200; the
    // redirect below comes only after this answer is changed to "ok".
    site->backend.answer("set_pre_examine", std::string("<morvane status=\"warning\">") + examineWarnings + "</morvane>");
    // Only the exact value "true" counts as a tick. A missing field, "yes" and the upper-case
    // "TRUE" each reach the back end as ignore="false".
    struct Case {
        std::string form;
        std::string sent;
    } refused[] = {{"", "ignore=\"false\""}, {"strong_yes=yes", "ignore=\"false\""}, {"strong_yes=TRUE", "ignore=\"false\""}};
    for (const Case& c : refused) {
        Reply reply = site->post("/examine.html", c.form);
        EXPECT_EQ(reply.status(), "HTTP/1.1 200 OK") << c.form;
        EXPECT_TRUE(contains(reply.body(), "<div class=\"label form-error\">")) << c.form;
        EXPECT_TRUE(contains(reply.body(), "Select the check box to continue the installation.")) << c.form;
        EXPECT_TRUE(contains(reply.body(), "Free &lt;disk&gt; space")) << c.form;
        // The request is sent even for a refused form, and it is the last one of this command
        // because each turn of the loop posts once before looking.
        EXPECT_TRUE(contains(lastRequest("set_pre_examine"),
                             "<command value=\"set_pre_examine\" /><examine " + c.sent + " />"))
            << lastRequest("set_pre_examine");
    }
    site->backend.answer("set_pre_examine", "<morvane status=\"ok\"/>");
    Reply taken = site->post("/examine.html", "strong_yes=true");
    EXPECT_EQ(taken.status(), "HTTP/1.1 303 See Other") << taken.text;
    // The target agrees with the "params" page that SetUp gave as the current one.
    EXPECT_EQ(taken.header("Location"), "/cp.html");
    EXPECT_EQ(taken.body(), "");
    EXPECT_TRUE(contains(lastRequest("set_pre_examine"), "<examine ignore=\"true\" />"));

    // The wizard is elsewhere: every page of this part leads there.
    site->backend.answer("get_current_page", "<morvane status=\"ok\"><page id=\"components\"/></morvane>");
    // Each page with the command it asks the back end, so that the loop can make just that command
    // answer "bad_page".
    const char* const elsewhere[][2] = {{"/examine.html", "get_pre_examine"},
                                        {"/cp.html", "get_components_settings"},
                                        {"/install_progress.html", "get_progress"},
                                        {"/percentage.html", "get_progress_delta"}};
    for (const auto& page : elsewhere) {
        // The page id here is the same as in the get_current_page answer above, so the expected
        // target does not depend on which of the two is used.
        site->backend.answer(page[1], "<morvane status=\"bad_page\"><page id=\"components\"/></morvane>");
        Reply moved = site->get(page[0]);
        EXPECT_EQ(moved.status(), "HTTP/1.1 303 See Other") << page[0] << "\n" << moved.text;
        EXPECT_EQ(moved.header("Location"), "/select_components.html") << page[0];
        EXPECT_EQ(moved.body(), "") << page[0];
    }
}

// Renders the settings in params.xml and looks for pieces of the page. Each piece is searched for
// on its own, so the order of the pieces in the list is not checked, only the order within one.
TEST_F(InstallPages, TheParametersPageRendersEveryKindOfRow)
{
    const std::string page = show("/cp.html", "get_components_settings",
                                  testsupport::readFile(WEBPAGES_DATA "/params.xml"));
    // A field is named by product id, underscore and setting id, so setting port of quarn becomes
    // quarn_port. Ids on the page keep a dash, but function names cannot: quarn_spam-filter is
    // handled by handleClick_quarn_spam_2dfilter. The hidden quarn_parameters field lists setting
    // ids without the product prefix, each followed by a space, and it names odd and broken
    // although no field is drawn for them.
    const std::vector<std::string> expected = {
        "      <h3>Quarn &lt;Panel&gt;</h3>\n      <fieldset class=\"no-legend\">\n        <div class=\"label\">\n"
        "          <span class=\"field-name\">Shared</span>\n          <span class=\"field-value\"><input "
        "class=\"input-text\" type=\"text\" name=\"quarn_shared\" id=\"quarn_shared\" value=\"all\" /></span>\n"
        "        </div>\n      </fieldset>\n      <fieldset>\n        <legend>Panel core</legend>\n",
        "name=\"quarn_port\" id=\"quarn_port\" value=\"8443\" />",
        // The stored password never reaches the page.
        "<span class=\"field-name\">Administrator&#39;s password</span>\n          <span class=\"field-value\"><input "
        "class=\"input-text\" type=\"password\" name=\"quarn_admin_password\" id=\"quarn_admin_password\" value=\"\"",
        "<span class=\"field-name\">Note</span>\n          <span class=\"field-value\"><span class=\"param\">Read &amp; "
        "weep</span></span>",
        "        <input type=\"hidden\" name=\"quarn_token\" value=\"h1\" />\n",
        "name=\"quarn_grouped\" id=\"quarn_grouped\" value=\"/srv\"",
        // A component without a description shows its id.
        "      <fieldset>\n        <legend>mail</legend>\n",
        "<input class=\"chbox\" type=\"checkbox\" name=\"quarn_tls\" id=\"quarn_tls\" value=\"true\" checked=\"\" "
        "onclick=\"handleClick_quarn_tls(this)\" />",
        "<input class=\"chbox\" type=\"checkbox\" name=\"quarn_plain\" id=\"quarn_plain\" value=\"true\" />",
        "<select name=\"quarn_spam-filter\" id=\"quarn_spam-filter\" onclick=\"handleClick_quarn_spam_2dfilter()\" "
        "onchange=\"handleClick_quarn_spam_2dfilter()\">\n              <option value=\"none\">No filtering</option>\n"
        "              <option value=\"basic\">Known spam sources only</option>\n"
        "              <option value=\"strict\" selected=\"true\">Known sources &amp; content rules</option>\n"
        "            </select>",
        "        <div style=\"display: none\" id=\"quarn_spam-filter_basic\">\n        <div class=\"label\">",
        "value=\"a&quot;b&lt;c&amp;d&lt;/script&gt;e\"",
        "<span class=\"field-name\">Motto &lt;i&gt;</span>",
        "<input type=\"hidden\" name=\"product_list\" id=\"product_list\" value=\"quarn backup \">",
        "        <input type=\"hidden\" name=\"quarn_parameters\" value=\"shared port admin_password token odd grouped "
        "tls certificate tls-hidden spam-filter basic_list strict_level motto plain broken \" />\n"
        "        <input type=\"hidden\" name=\"backup_parameters\" value=\"dir \" />\n",
        "function handleClick_quarn_tls(ctl)\n{\n\tif(ctl.checked) { dstatus = false; } else { dstatus = true }\n\n"
        "\tsetDisabled('quarn_certificate', dstatus);\n\tsetDisabled('quarn_tls_note', dstatus);\n"
        "\tsetDisabled('quarn_tls-hidden', dstatus);\n}\n",
        "function handleClick_quarn_spam_2dfilter()\n{\n\tvar ctlval = document.getElementById('quarn_spam-filter').value;\n"
        "\tdocument.getElementById('quarn_spam-filter_basic').style.display='none';\n"
        "\tdocument.getElementById('quarn_spam-filter_strict').style.display='none';\n",
        "\thandleClick_quarn_tls(document.getElementById('quarn_tls'));\n\thandleClick_quarn_spam_2dfilter();\n",
        "<p>Specify the settings of the components selected for installation.</p>",
        "<span class=\"all-required\">All fields are required</span>",
    };
    for (const std::string& part : expected) {
        EXPECT_TRUE(contains(page, part)) << part << "\n----\n" << page;
    }
    // Things that would show a mistake: the stored password, fields for the settings that get no
    // row, click handlers for fields that control nothing, and pieces of a value in raw form. A
    // raw closing script tag inside a script would end it early.
    for (const char* absent : {"stored-secret-1", "quarn_odd", "Broken", "quarn_broken", "Nothing to set",
                               "handleClick_quarn_plain", "handleClick_quarn_port", "a\"b<c", "</script>e"}) {
        EXPECT_FALSE(contains(page, absent)) << absent;
    }
    // The counterpart of the next test, where the same button carries the disabled attribute.
    EXPECT_FALSE(contains(page, "continue_button\" disabled"));
}

// Two ways an answer can be unusable: the back end reports an error itself, or it says "ok" but
// leaves out something the page needs. Both must still give a page with status 200, which show
// checks.
TEST_F(InstallPages, TheParametersPageSurvivesABrokenAnswer)
{
    const std::string down = show("/cp.html", "get_components_settings",
                                  "<morvane status=\"error\" error_message=\"No components selected\"/>");
    EXPECT_TRUE(contains(down, "<div class=\"msg-error\">No components selected"));
    EXPECT_TRUE(contains(down, "id=\"continue_button\" disabled>"));
    EXPECT_FALSE(contains(down, "All fields are required"));

    // The status is "ok" and only the name attribute of the product is missing. The page reports
    // that and leaves out the whole parameter list.
    const std::string nameless =
        show("/cp.html", "get_components_settings",
             "<morvane status=\"ok\"><products><product id=\"q\"><settings/></product></products></morvane>");
    EXPECT_TRUE(contains(nameless, "Bad response from backend: product name is missing.")) << nameless;
    EXPECT_FALSE(contains(nameless, "components_parameters_list"));
}

// A post is read in three steps: product_list names the products, each product's _parameters field
// names its settings, and each value is looked up as product_setting. A setting that is listed but
// has no value is still sent.
TEST_F(InstallPages, ParameterPostsSendEveryListedValue)
{
    // The source of the stored password. The page never shows it, so a post with an empty password
    // has to get it from this answer.
    site->backend.answer("get_components_settings", testsupport::readFile(WEBPAGES_DATA "/params.xml"));
    site->backend.answer("set_component_params", "<morvane status=\"ok\"/>");
    // Holds the characters that are special to XML and HTML, so a step that forgets to escape or
    // escapes twice changes the result.
    const std::string tricky = "a\"b<c&d</script>e";
    // The second case, traced: "quarn+backup" decodes to two products; quarn lists no settings and
    // gets an empty settings element, while backup lists dir, whose value %2Fb arrives as "/b".
    // The motto case expects CR and LF as character references, since an XML reader turns raw line
    // breaks in an attribute into spaces. In the last two cases 3000 characters are cut to 2045,
    // once in a setting id and once in a value.
    struct Case {
        std::string form;
        std::string sent;
    } cases[] = {
        {"", "<command value=\"set_component_params\" /><products />"},
        {"product_list=quarn+backup&quarn_parameters=&backup_parameters=dir&backup_dir=%2Fb",
         "<products><product id=\"quarn\"><settings /></product><product id=\"backup\"><settings>"
         "<setting id=\"dir\" value=\"/b\" /></settings></product></products>"},
        // An untouched or missing password keeps the stored one; an unticked box is "false".
        {"product_list=quarn&quarn_parameters=port+admin_password+tls&quarn_port=81&quarn_admin_password=",
         "<setting id=\"port\" value=\"81\" /><setting id=\"admin_password\" value=\"stored-secret-1\" />"
         "<setting id=\"tls\" value=\"false\" />"},
        {"product_list=quarn&quarn_parameters=admin_password", "<setting id=\"admin_password\" value=\"stored-secret-1\" />"},
        {"product_list=quarn&quarn_parameters=admin_password&quarn_admin_password=n3w+secret",
         "<setting id=\"admin_password\" value=\"n3w secret\" />"},
        // Values go as text, line breaks and markup included; unknown ids are the back end's to refuse.
        {"product_list=quarn&quarn_parameters=motto+nope&quarn_motto=" + percentEncode(tricky + "\r\n") +
             "&quarn_nope=" + percentEncode("<x/>"),
         "<setting id=\"motto\" value='a&quot;b&lt;c&amp;d&lt;/script&gt;e&#x0D;&#x0A;' /><setting id=\"nope\" "
         "value=\"&lt;x/&gt;\" />"},
        {"product_list=quarn&quarn_parameters=" + std::string(3000, 'p'),
         "<setting id=\"" + std::string(2045, 'p') + "\" value=\"\" />"},
        {"product_list=quarn&quarn_parameters=port&quarn_port=" + std::string(3000, '9'),
         "<setting id=\"port\" value=\"" + std::string(2045, '9') + "\" />"},
    };
    for (const Case& c : cases) {
        Reply reply = site->post("/cp.html", c.form);
        // A redirect is expected even for the empty form and the unknown id, because the back end
        // is set to answer "ok" whatever it is sent.
        EXPECT_EQ(reply.status(), "HTTP/1.1 303 See Other") << c.form.substr(0, 200) << "\n" << reply.text;
        EXPECT_TRUE(contains(lastRequest("set_component_params"), c.sent))
            << c.form.substr(0, 200) << "\n" << lastRequest("set_component_params").substr(0, 600);
    }
    // The stored value is asked for once per post, and only when a value is empty.
    const std::size_t asked = requestsOf("get_components_settings").size();
    // All three values are filled in, so nothing has to be looked up and the count stays as it
    // was.
    site->post("/cp.html", "product_list=quarn&quarn_parameters=port+admin_password+tls&quarn_port=1&"
                           "quarn_admin_password=x&quarn_tls=true");
    EXPECT_EQ(requestsOf("get_components_settings").size(), asked);
    // Three values are missing, yet the count rises by one and not by three: one answer serves the
    // whole post.
    site->post("/cp.html", "product_list=quarn&quarn_parameters=port+admin_password+tls");
    EXPECT_EQ(requestsOf("get_components_settings").size(), asked + 1);

    // A list the splitter refuses: the page shows the error, Continue disabled.
    Reply refused = site->post("/cp.html", "product_list=" + percentEncode("\"a\"b"));
    // The text "a"b has a letter right after the closing quote. Status 200 instead of the redirect
    // means the page itself came back with the message.
    EXPECT_EQ(refused.status(), "HTTP/1.1 200 OK");
    EXPECT_TRUE(contains(refused.body(), "<div class=\"msg-error\">There is a syntax error in the line"))
        << refused.body();
    EXPECT_TRUE(contains(refused.body(), "id=\"continue_button\" disabled>"));
}

// The back end refuses a post with "bad_values" and sends the settings back with their errors. The
// page has to mark each refused field, give a reason under it and keep the accepted ones unmarked.
TEST_F(InstallPages, RefusedParameterValuesComeBackMarked)
{
    // Five settings carry an error element and motto carries none. Three of the five are empty, so
    // for those the page must find words of its own from the type, name and value.
    site->backend.answer("set_component_params",
                         "<morvane status=\"bad_values\"><products><product id=\"quarn\" name=\"Quarn\"><components>"
                         "<component id=\"base\" description=\"Panel core\"><settings>"
                         "<setting id=\"port\" type=\"integer\" value=\"8x&lt;b&gt;\"><name>Panel port</name>"
                         "<error>The value &lt;8x&gt; is not a number.</error></setting>"
                         "<setting id=\"motto\" type=\"string\" value=\"a&quot;b&lt;c&amp;d&lt;/script&gt;e\">"
                         "<name>Motto</name></setting>"
                         // Definitions without a message of their own.
                         "<setting id=\"level\" type=\"integer\" value=\"high\"><name>Level</name><error/></setting>"
                         "<setting id=\"contact\" type=\"email\" value=\"me\"><name>Contact</name><error/></setting>"
                         "<setting id=\"greeting\" type=\"string\" value=\"&lt;hi&gt;\"><name>Greeting</name>"
                         "<error></error></setting>"
                         "<setting id=\"admin_password\" type=\"password\" value=\"\"><name>Password</name>"
                         "<error> - The specified password is too short.</error></setting>"
                         "</settings></component></components></product></products></morvane>");
    // The form posts only port, as "8x", and motto without a value. The page shows "8x<b>" for
    // port and also fields that were not posted, so it is drawn from the answer and not from the
    // form.
    Reply reply = site->post("/cp.html", "product_list=quarn&quarn_parameters=port+motto&quarn_port=8x");
    EXPECT_EQ(reply.status(), "HTTP/1.1 200 OK") << reply.text;
    const std::string page = reply.body();
    EXPECT_TRUE(contains(page, "        <div class=\"label form-error\">\n          <span class=\"field-name\">Panel "
                               "port</span>\n          <span class=\"field-value\"><input class=\"input-text\" "
                               "type=\"text\" name=\"quarn_port\" id=\"quarn_port\" value=\"8x&lt;b&gt;\" /></span>\n"
                               "        </div>\n        <div class=\"form-error-description\">The value &lt;8x&gt; is "
                               "not a number.</div>\n"))
        << page;
    EXPECT_TRUE(contains(page, "Some fields contain incorrect values. Please specify correct values.")) << page;
    // The motto was not refused, and its value must come back unchanged, escaped for the
    // attribute.
    EXPECT_TRUE(contains(page, "value=\"a&quot;b&lt;c&amp;d&lt;/script&gt;e\""));
    // Every refused value says why under its field, in the order of the fields.
    const std::string open = "<div class=\"form-error-description\">";
    std::vector<std::string> reasons;
    // Searching again from at + 1 finds the next opening tag and not the same one. A reason runs
    // to the next closing div, which works while the reasons hold no div themselves.
    for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
        const std::size_t start = at + open.size();
        reasons.push_back(page.substr(start, page.find("</div>", start) - start));
    }
    // One entry for each reason, as pieces that must all occur in it. A message of the back end is
    // shown as it is; an empty one is replaced by a text for the integer and email types, and for
    // a plain string by a general text with the setting's name and value.
    const std::vector<std::vector<std::string>> expected = {
        {"The value &lt;8x&gt; is not a number."},
        {"Invalid number format."},
        {"Please specify an email address in the format name@example.com"},
        {"Unable to apply the setting ", "Greeting", "because of incorrect value (", "&lt;hi&gt;"},
        {"The specified password is too short."},
    };
    // An ASSERT, because the loop below indexes reasons by the size of expected and would read
    // past the end of a shorter list.
    ASSERT_EQ(reasons.size(), expected.size()) << page;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        for (const std::string& part : expected[i]) {
            EXPECT_TRUE(contains(reasons[i], part)) << reasons[i] << " lacks " << part;
        }
    }
    // The loop would also accept the message with its leading " - " still in front; only this
    // comparison shows that it was removed.
    EXPECT_EQ(reasons.back(), "The specified password is too short.");
}

// One product element for a get_progress answer. The parts are put together without escaping, so
// callers must pass text that is already valid in an attribute. Name, version and codename are the
// same for each product, which leaves the id to tell rows apart.
std::string progressProduct(const std::string& id, const std::string& status, const std::string& percentage = "0",
                            const std::string& action = "install")
{
    return "<product id=\"" + id + "\" name=\"Quarn\" action=\"" + action +
           "\" version=\"12.6.0\" codename=\"Lighthouse\">"
           "<progress status=\"" + status + "\" percentage=\"" + percentage + "\"/></product>";
}

TEST_F(InstallPages, TheProgressPageShowsARowPerProductAndTheOutput)
{
    // The console text is HTML inside XML: &amp;lt;tag&amp;gt; decodes once to &lt;tag&gt;, and
    // the page takes that over without escaping it again, which is why the br tag works as a line
    // break. The last two products lack a version and a progress element, and neither may get a
    // row.
    const std::string page =
        show("/install_progress.html", "get_progress",
             "<morvane status=\"ok\"><products>" + progressProduct("quarn", "in_progress", "40") +
                 progressProduct("backup", "completed", "100") +
                 "<product id=\"nover\" name=\"N\" action=\"install\" codename=\"c\"><progress status=\"waiting\"/></product>"
                 "<product id=\"noprog\" name=\"N\" action=\"install\" version=\"1\" codename=\"c\"/>"
                 "</products><console>Unpacking &amp;lt;tag&amp;gt; &amp;amp;amp;&lt;br /&gt;&#x0A;</console></morvane>");
    EXPECT_TRUE(contains(page, "<caption>Processed products:</caption>")) << page;
    // Every gauge starts empty, whatever the answer's percentage.
    for (const std::string& part :
         {std::string("<span class=\"note-wait\" id=\"quarn_waiting\" style=\"display: none\">Waiting...</span>"),
          std::string("<table width=\"100%\" cellspacing=\"0\" class=\"gauge\" id=\"quarn_progress\"><tr><td>"
                      "<img src=\"images/gauge/begin-empty.gif\" id=\"quarn_start_image_empty\" alt=\"\">"),
          std::string("<td width=\"0%\" class=\"bar-filled\" id=\"quarn_filled_part\"><img src=\"images/gauge/empty.gif\" "
                      "id=\"quarn_empty_half1\" alt=\"0% completed\">"),
          // A finished product's note says what was done, a running one's too for when it ends.
          std::string("<span class=\"note-ok\" id=\"backup_ok\">Installed</span>"),
          std::string("<span class=\"note-ok\" id=\"quarn_ok\" style=\"display: none\">Installed</span>"),
          std::string("id=\"backup_progress\" style=\"display: none\">"),
          std::string("style=\"background-image: url('/get_enabled_product_icon?prod_id=quarn');\">Quarn Lighthouse "
                      "<span>Version 12.6.0</span></div>"),
          std::string("<div id=\"console_content\">Unpacking &lt;tag&gt; &amp;amp;<br />\n</div>"),
          std::string("<div class=\"button-container simple\" id=\"successor\" style=\"display:none\">")}) {
        // A note that does not apply is still in the page, hidden by a style, so that a row can
        // change without a reload; the pieces therefore include the style where it matters.
        EXPECT_TRUE(contains(page, part)) << part << "\n----\n" << page;
    }
    // Element ids of a row start with the product id and an underscore, as in quarn_waiting, so
    // finding none of them means the row is missing altogether.
    EXPECT_FALSE(contains(page, "nover_"));
    EXPECT_FALSE(contains(page, "noprog_"));

    // Only a waiting or running product hides the OK button.
    const std::string started = show("/install_progress.html", "get_progress",
                                     "<morvane status=\"ok\"><products>" + progressProduct("quarn", "started") +
                                         "</products><console></console></morvane>");
    // Status "started" has the same wording as a running product but does not count as running for
    // the OK button, which is checked on this page further down.
    EXPECT_TRUE(contains(started, "<span class=\"note-wait\" id=\"quarn_inprogress\">In progress...</span>"));

    // The wording for a completed product follows its action: install gives "Installed" above,
    // upgrade gives "Upgraded", and update and up2date both give "Completed".
    const std::string done = show("/install_progress.html", "get_progress",
                                  "<morvane status=\"ok\"><products>" +
                                      progressProduct("quarn", "completed", "100", "upgrade") +
                                      progressProduct("backup", "completed", "100", "update") +
                                      progressProduct("mail", "completed", "100", "up2date") +
                                      "</products><console></console></morvane>");
    // The > straight after the id matters: a hidden note has a style attribute there, so these
    // match only notes that are visible.
    for (const std::string& note : {std::string("id=\"quarn_ok\">Upgraded</span>"),
                                    std::string("id=\"backup_ok\">Completed</span>"),
                                    std::string("id=\"mail_ok\">Completed</span>")}) {
        EXPECT_TRUE(contains(done, note)) << note << "\n----\n" << done;
    }
    // A failed run's products say so in words, the one it installed in full too.
    const std::string ended = show("/install_progress.html", "get_progress",
                                   "<morvane status=\"ok\"><products>" +
                                       progressProduct("quarn", "failed", "100", "install") +
                                       progressProduct("backup", "failed", "40", "upgrade") +
                                       "</products><console></console></morvane>");
    for (const char* id : {"quarn", "backup"}) {
        const std::string note = std::string("id=\"") + id + "_error\">Ended with errors</span>";
        EXPECT_TRUE(contains(ended, note)) << note << "\n----\n" << ended;
    }
    // Looks at the page fetched earlier for the "started" product. The container has no
    // display:none here, unlike on the page with a running product.
    EXPECT_TRUE(contains(started, "id=\"successor\" >"));

    const std::string failed = show("/install_progress.html", "get_progress",
                                    "<morvane status=\"error\" error_message=\"Installation &lt;broke&gt;\"/>");
    // The message is decoded from the XML and escaped again, so its angle brackets stay text.
    EXPECT_TRUE(contains(failed, "<div class=\"msg-error\">Installation &lt;broke&gt;"));
    // Without products the caption of the table is empty instead of announcing processed products.
    EXPECT_TRUE(contains(failed, "<caption></caption>"));
}

// Sends more output than the page keeps and checks both ends of what is left: the oldest lines go,
// the newest stay, and the rest of the page after the output is still complete.
TEST_F(InstallPages, ALongOutputKeepsItsNewestLinesAndTheButtons)
{
    // Each line ends in an escaped br tag and line feed, 18 bytes in the answer, so the 120000
    // lines add up to 3,368,890 bytes.
    std::string console;
    for (int line = 0; line < 120000; ++line) {
        console += "line " + std::to_string(line) + "&lt;br /&gt;&#x0A;";
    }
    const std::string page = show("/install_progress.html", "get_progress",
                                  "<morvane status=\"ok\"><products>" + progressProduct("quarn", "completed") +
                                      "</products><console>" + console + "</console></morvane>");
    // Guards the test itself: if the lines were made shorter or fewer, the output might fit and
    // nothing would have to be dropped.
    EXPECT_GT(console.size(), 2u * 1024 * 1024);
    EXPECT_TRUE(contains(page, "line 119999<br />\n</div></div>"));
    EXPECT_FALSE(contains(page, ">line 0<br />"));
    EXPECT_TRUE(contains(page, "id=\"successor\""));
    EXPECT_TRUE(contains(page, "</html>"));
    // Whole lines only.
    const std::size_t start = page.find("<div id=\"console_content\">") + 26;
    // The opening tag is 26 characters long, so start is the first character of the output. A cut
    // in the middle of a line would leave something like "e 4711" there.
    EXPECT_EQ(page.compare(start, 5, "line "), 0) << page.substr(start, 40);
}

// The feed is an array of two arrays, the products and then the output. Answers that hold neither,
// including one that is not XML, give "[]", so the reader always has JSON to parse.
TEST_F(InstallPages, TheFeedIsJsonWhateverTheAnswer)
{
    // The console text brings its own quotes and escapes and is copied after XML decoding, whereas
    // ids, statuses and percentages are escaped by the feed: q"\</x> comes out as q\"\\</x>. In
    // the second case b, c and e have no status and are dropped, d has no percentage and loses
    // that key, and without a console the output array is left out.
    struct Case {
        std::string answer;
        std::string feed;
    } cases[] = {
        {"<morvane status=\"ok\"><products>" + progressProduct("quarn", "in_progress", "40") +
             "</products><console>\"Unpacking &amp;lt;tag&amp;gt;&lt;br&gt;\\n\"</console></morvane>",
         "[[{ \"prodId\": \"quarn\", \"status\": \"in_progress\" , \"percentage\": \"40\"}], "
         "[{ \"output\": \"Unpacking &lt;tag&gt;<br>\\n\"}]]"},
        // A product without progress, or without status, leaves no comma behind.
        {"<morvane status=\"ok\"><products>" + progressProduct("a", "completed", "100") +
             "<product id=\"b\" name=\"B\"/><product id=\"c\"><progress percentage=\"3\"/></product>"
             "<product id=\"d\"><progress status=\"waiting\"/></product><product id=\"e\"/></products></morvane>",
         "[[{ \"prodId\": \"a\", \"status\": \"completed\" , \"percentage\": \"100\"}, "
         "{ \"prodId\": \"d\", \"status\": \"waiting\" }]]"},
        {"<morvane status=\"ok\"><products><product id='q\"\\&lt;/x&gt;'><progress status='in\"progress' "
         "percentage='4\\0'/></product></products></morvane>",
         "[[{ \"prodId\": \"q\\\"\\\\</x>\", \"status\": \"in\\\"progress\" , \"percentage\": \"4\\\\0\"}]]"},
        {"<morvane status=\"error\" error_message=\"gone\"/>", "[]"},
        {"<morvane status=\"ok\"/>", "[]"},
        {"not a document", "[]"},
    };
    testsupport::TempDir dir;
    std::vector<std::string> bodies;
    for (const Case& c : cases) {
        site->backend.answer("get_progress_delta", c.answer);
        Reply reply = site->get("/percentage.html");
        EXPECT_EQ(reply.status(), "HTTP/1.1 200 OK") << reply.text;
        EXPECT_EQ(reply.header("Content-Type"), "text/plain");
        // The page asks for the feed again and again under the same address, so a cached reply
        // would show old progress.
        EXPECT_EQ(reply.header("Pragma"), "No-cache");
        // Compared whole, so spacing counts too, such as the blank before the comma that follows
        // the status.
        EXPECT_EQ(reply.body(), c.feed) << c.answer;
        bodies.push_back(reply.body());
    }
    // Every body is JSON to another reader too.
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // The body goes through a file, which keeps its quotes and backslashes out of the command
        // line. Python ends with a non-zero code when json.loads raises an error.
        testsupport::writeFile(dir / ("feed" + std::to_string(i)), bodies[i]);
        testsupport::RunResult r = testsupport::run(
            {testsupport::python3(), "-c", "import json, sys; json.loads(open(sys.argv[1], 'rb').read())", dir / ("feed" + std::to_string(i))});
        EXPECT_EQ(r.exitCode, 0) << bodies[i] << "\n" << r.err;
    }

    // The feed is read without a token, but a post needs one; and without a
    // login it shows the login page, never progress.
    site->backend.answer("get_progress_delta", cases[0].answer);
    // Sent through webtest::request because site->post would add the token. The session is valid,
    // so the 403 comes from the missing token alone.
    Reply post = webtest::request(site->server, "POST", "/percentage.html", site->session(), "x=1");
    EXPECT_EQ(post.status(), "HTTP/1.1 403");
    Reply stranger = webtest::request(site->server, "GET", "/percentage.html");
    // The back end was set back to the first case, which has a product to show. With the loop's
    // last answer the feed would be "[]" and this check would pass without proving anything.
    EXPECT_FALSE(contains(stranger.text, "prodId"));
    EXPECT_TRUE(contains(stranger.body(), "name=\"password\"")) << stranger.text;
}

// A field name may hold characters that a JavaScript function name cannot. In these cases letters,
// digits and underscores stay, and any other byte becomes an underscore and its two hex digits in
// lower case: "-" is 2d, "." is 2e, a space is 20. The conversion goes byte by byte, so the two
// UTF-8 bytes of one accented letter give _c3_a9.
TEST(ParamsScriptNames, FieldsBecomeFunctionNames)
{
    const char* const cases[][2] = {
        {"quarn_port", "quarn_port"}, {"q_spam-filter", "q_spam_2dfilter"}, {"p.1_a b", "p_2e1_a_20b"},
        {"x_'y'", "x__27y_27"},       {"\xc3\xa9", "_c3_a9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(webpages::scriptNameOf(c[0]), c[1]);
    }
}

}  // namespace
