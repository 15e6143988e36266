// The preferences page against a back end that answers with canned
// documents: the form as each answer fills it, what a post sends, the
// language switch, refused values, and the stored proxy password that never
// reaches the browser.

#include "webpages/FrontendTestSupport.h"

#include "common/TextUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using webtest::contains;
using webtest::Reply;

// The inner text goes in as markup, not as text, so a caller has to write entities such as "&amp;"
// itself. The default status is that of an answer without any complaint.
std::string preferencesAnswer(const std::string& inner, const std::string& status = "ok")
{
    return "<morvane status=\"" + status + "\"><preferences>" + inner + "</preferences></morvane>";
}

/// A form post of the page: the fields given, with their values encoded.
std::string form(const std::vector<std::pair<std::string, std::string>>& fields)
{
    // Fields keep the order given, and the separator depends on whether the body is still empty:
    // {a, 1} and {b, 2} become "a=1&b=2", and no fields become "". Only the values are encoded, so
    // a name must not contain "&", "=" or other reserved characters.
    std::string body;
    for (const auto& field : fields) {
        body += (body.empty() ? "" : "&") + field.first + "=" + percentEncode(field.second);
    }
    return body;
}

// Gives the tests a logged-in site whose back end already has an answer for the three commands the
// page depends on. A test replaces just the answer it is about; a second answer for the same
// command takes the place of the first.
class PreferencesPage : public webtest::LoggedInSuite {
protected:
    void SetUp() override
    {
        // Both commands that change something succeed by default, so a post ends in a redirect
        // unless a test sets another answer.
        site->backend.answer("set_preferences", "<morvane status=\"ok\"/>");
        site->backend.answer("set_locale", "<morvane status=\"ok\"/>");
        // These are the settings in force for tests that set no others. The target "/t" is what
        // the page has to show again after a failed post, so changing it here breaks that check as
        // well.
        site->backend.answer("get_preferences", preferencesAnswer("<source type=\"quarn\"><target path=\"/t\"/>"
                                                                  "</source><proxy use=\"false\"/>"));
    }
    // Narrows the inherited helper to one page and one command, so a test passes nothing but the
    // answer under test.
    static std::string show(const std::string& answer)
    {
        return LoggedInSuite::show("/preferences.html", "get_preferences", answer);
    }
    /// Posts the form and answers the requests the back end received meanwhile.
    std::vector<std::string> post(const std::string& body, Reply* reply = nullptr)
    {
        // The back end's list keeps growing over the whole test. Remembering its length before the
        // post lets the slice below leave out what earlier posts and page views caused.
        const std::size_t before = site->backend.requests().size();
        Reply answer = site->post("/preferences.html", body);
        // Tests that look just at the requests may leave the reply out.
        if (reply != nullptr) {
            *reply = answer;
        }
        // The begin and end iterators must belong to the same vector, so the list is fetched once
        // and held here. With two requests before the post and five after it, the slice holds the
        // last three.
        const std::vector<std::string> all = site->backend.requests();
        return std::vector<std::string>(all.begin() + before, all.end());
    }
    /// The set_preferences request among requests; "" when none.
    static std::string sentPreferences(const std::vector<std::string>& requests)
    {
        for (const std::string& line : requests) {
            // The 16 characters are the 15 of the command name and the tab that ends it in a
            // recorded line. With the tab included, a longer command name with the same beginning
            // does not match. The first match is returned.
            if (line.compare(0, 16, "set_preferences\t") == 0) {
                return line;
            }
        }
        return std::string();
    }
};

TEST_F(PreferencesPage, TheFormShowsTheStoredSettings)
{
    // The texts are compared as literal pieces of the page, spaces included. An enabled save
    // button reads 'id="save_preferences" >', with a space where "disabled" would stand, and an
    // unticked box has two spaces where "checked" would stand. Reformatting the template therefore
    // changes the expected texts too.
    const struct {
        const char* what;
        // In the first case the auth element has no "use" attribute and the box is still ticked;
        // in the third, use="false" unticks it although a user is stored. The lock of the second
        // case disables the source fields but leaves the target path open.
        std::string answer;
        std::vector<std::string> shown;
        // Pieces that must not occur anywhere on the page. The stored proxy password is one of
        // them: its field is rendered with an empty value instead.
        std::vector<std::string> absent;
    } cases[] = {
        {"a mirror with a proxy and a stored user (authentication in use)",
         preferencesAnswer("<source type=\"mirror\"><mirror src=\"http://m.example/q &amp; &lt;b&gt;\"/>"
                           "<target path=\"/var/t\"/></source><proxy use=\"true\" host=\"px\" port=\"3128\">"
                           "<auth user=\"pxuser\" password=\"px-s3cret\"/></proxy>"),
         {"<option value=\"mirror\" selected>", "name=\"mirror_url\" value=\"http://m.example/q &amp; &lt;b&gt;\"",
          "name=\"target_path\" value=\"/var/t\"", "name=\"proxy_host\" value=\"px\"",
          "name=\"proxy_port\" value=\"3128\"", "name=\"use_proxy\" id=\"use_proxy\" value=\"true\" checked",
          "id=\"proxy_auth_ctl\" value=\"true\" checked", "name=\"proxy_user\" value=\"pxuser\"",
          "<input type=\"password\" name=\"proxy_pwd\" value=\"\"", "id=\"save_preferences\" >"},
         {"px-s3cret", "msg-warning", "form-error"}},
        {"a locked local source",
         preferencesAnswer("<source type=\"local\" locked=\"true\"><source path=\"/srv/cat\"/>"
                           "<target path=\"/t\"/></source><proxy use=\"false\"/>"),
         {"<option value=\"local\" selected>", "id=\"srctype\" onchange=\"doSrcType(this)\" disabled>",
          "name=\"source_path\" value=\"/srv/cat\" disabled>", "name=\"mirror_url\" value=\"\" disabled>",
          "This field is locked by your product vendor.", "name=\"target_path\" value=\"/t\">"},
         {"checked"}},
        {"authentication said to be off",
         preferencesAnswer("<source type=\"quarn\"><target path=\"/t\"/></source><proxy use=\"true\" host=\"px\" "
                           "port=\"8080\"><auth use=\"false\" user=\"u\"/></proxy>"),
         {"<option value=\"official\" selected>", "id=\"use_proxy\" value=\"true\" checked",
          "id=\"proxy_auth_ctl\" value=\"true\"  onclick"},
         {"locked by your product vendor"}},
        {"an answer without settings: nothing can be saved", "<morvane status=\"ok\"><other/></morvane>",
         {"<option value=\"official\" selected>", "id=\"save_preferences\" disabled>"},
         {"msg-error"}},
        {"a failure: its text, nothing can be saved", "<morvane status=\"error\" error_message=\"gone &lt;away&gt;\"/>",
         {"<div class=\"msg-error\">gone &lt;away&gt;", "<option value=\"official\" selected>",
          "id=\"save_preferences\" disabled>"},
         {"<away>"}},
    };
    // The cases share one site. Each sets its own answer before the page is fetched, so their
    // order does not matter.
    for (const auto& c : cases) {
        const std::string page = show(c.answer);
        for (const std::string& text : c.shown) {
            EXPECT_TRUE(contains(page, text)) << c.what << ": " << text << "\n" << page;
        }
        for (const std::string& text : c.absent) {
            EXPECT_FALSE(contains(page, text)) << c.what << ": " << text;
        }
    }
}

TEST_F(PreferencesPage, APostSendsTheTrimmedFormAndLeadsToTheCurrentPage)
{
    // Filled through the pointer by the first post below; the later posts of this test leave it
    // alone.
    Reply reply;
    std::vector<std::string> requests =
        post(form({{"srctype", "mirror"}, {"mirror_url", "  http://m.example/ \t"}, {"source_path", " /s "},
                   {"target_path", "\t/t "}, {"use_proxy", "true"}, {"proxy_host", " px "}, {"proxy_port", " 31 "},
                   {"proxy_auth", "true"}, {"proxy_user", " u "}, {"proxy_pwd", " p w "}, {"login_locale", "en_US"}}),
             &reply);
    // A 303 makes the browser fetch the next page with a GET, so reloading that page does not send
    // the form again.
    EXPECT_EQ(reply.status(), "HTTP/1.1 303 See Other") << reply.text;
    EXPECT_EQ(reply.header("Location"), "/summary.html");
    std::string sent = sentPreferences(requests);
    // The mirror address, source path and target path lose the blanks and tabs around them. Both
    // the mirror and the source element are sent, although the type is "mirror".
    EXPECT_TRUE(contains(sent, "<source type=\"mirror\"><mirror src=\"http://m.example/\" /><source path=\"/s\" />"
                               "<target path=\"/t\" /></source>"))
        << sent;
    // Of the proxy fields just the host is trimmed. Port, user and password go out as typed, so "
    // 31 " keeps its blanks and " p w " keeps the outer ones as well as the inner one.
    EXPECT_TRUE(contains(sent, "<proxy use=\"true\" host=\"px\" port=\" 31 \"><auth use=\"true\" user=\" u \" "
                               "password=\" p w \" /></proxy>"))
        << sent;

    // A locked list is not posted: the official type with the target as typed;
    // a box counts only with the value "true".
    requests = post(form({{"target_path", "/t2"}, {"use_proxy", "on"}, {"proxy_auth", "yes"},
                          {"login_locale", "en_US"}}));
    sent = sentPreferences(requests);
    // Fields missing from the form still produce their elements, with empty attributes.
    EXPECT_TRUE(contains(sent, "<source type=\"quarn\"><mirror src=\"\" /><source path=\"\" /><target path=\"/t2\" />"))
        << sent;
    // The box was posted as "on" and the authentication box as "yes"; neither is the word "true",
    // so both come out as "false".
    EXPECT_TRUE(contains(sent, "<proxy use=\"false\"")) << sent;
    EXPECT_TRUE(contains(sent, "<auth use=\"false\"")) << sent;

    // Fields longer than the form takes are cut, markup and line breaks
    // travel as text.
    requests = post(form({{"srctype", "local"}, {"source_path", "/a\r\n<b>&" + std::string(3000, 'x')},
                          {"proxy_port", "8080x"}, {"login_locale", "en_US"}}));
    sent = sentPreferences(requests);
    // The cut is made at 1023 characters of the decoded value, before escaping. The part before
    // the x's, "/a", CR, LF, "<b>" and "&", has 8 characters, which leaves 1015 of the 3000 x's.
    // The longer references such as "&#x0D;" do not count, and the closing quote in the expected
    // text proves where the value ends.
    EXPECT_TRUE(contains(sent, "<source path=\"/a&#x0D;&#x0A;&lt;b&gt;&amp;" + std::string(1023 - 8, 'x') + "\" />"))
        << sent.substr(0, 300);
}

TEST_F(PreferencesPage, ALanguageChangeGoesFirstAndOnlyWhenItChanged)
{
    // The order of the cases matters, because they post in one session and each is compared with
    // the language the one before left behind. "en_US" sends nothing in the first case, but in the
    // fourth it is a change, since the third case switched to "fr_FR".
    const struct {
        const char* what;
        std::string locale;
        // Whether set_locale is expected before set_preferences; the settings themselves are sent
        // in either case.
        bool switched;
    } cases[] = {
        {"the same language", "en_US", false},
        {"the same language with a code set", "en_US.UTF-8", false},
        {"another language", "fr_FR", true},
        {"back again", "en_US", true},
        {"an unsupported name", "xx_XX\"/><x", false},
        {"no language field", "", false},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> fields = {{"target_path", "/t"}};
        // An empty locale leaves the field out of the form altogether, which is not the same as
        // posting it with an empty value.
        if (!c.locale.empty()) {
            fields.push_back({"login_locale", c.locale});
        }
        const std::vector<std::string> requests = post(form(fields));
        std::vector<std::string> names;
        for (const std::string& line : requests) {
            // A recorded line starts with the command name up to a tab. Names other than the two
            // compared here are dropped, so additional requests of the page do not disturb the
            // check.
            const std::string name = line.substr(0, line.find('\t'));
            if (name == "set_locale" || name == "set_preferences") {
                names.push_back(name);
            }
        }
        // The comparison covers order and number: settings sent before the language, or either
        // command sent twice, would fail.
        const std::vector<std::string> expected =
            c.switched ? std::vector<std::string>{"set_locale", "set_preferences"}
                       : std::vector<std::string>{"set_preferences"};
        EXPECT_EQ(names, expected) << c.what;
        if (c.switched) {
            // Looking at the very first request shows that the language goes out ahead of anything
            // else the post causes.
            EXPECT_TRUE(contains(requests.front(), "<locale name=\"" + c.locale + "\"")) << requests.front();
        }
    }
}

TEST_F(PreferencesPage, RefusedValuesAreShownAgainWithTheirNotesAsText)
{
    // With the status "bad_values" the form is filled from this answer. Notes sit inside the
    // element they belong to: one in the mirror, one in the auth element, and one directly in the
    // source element, which belongs to no single field.
    site->backend.answer(
        "set_preferences",
        "<morvane status=\"bad_values\"><preferences><source type=\"mirror\"><error>outer note</error>"
        "<mirror src=\"ftp://m\"><error>bad &lt;script&gt;alert(1)&lt;/script&gt;</error></mirror>"
        "<target path=\"/t\"/></source><proxy use=\"true\" host=\"px\" port=\"1\"><auth use=\"true\" user=\"u\" "
        "password=\"typed\"><error>auth note</error></auth></proxy></preferences></morvane>");
    Reply reply;
    post(form({{"srctype", "mirror"}, {"mirror_url", "ftp://m"}, {"login_locale", "en_US"}}), &reply);
    const std::string page = reply.body();
    // Refused values are answered with the page itself, not with a redirect, because the notes
    // exist in this one answer.
    EXPECT_EQ(reply.status(), "HTTP/1.1 200 OK") << reply.text;
    EXPECT_TRUE(contains(page, "Some fields contain incorrect values.")) << page;
    // The class "form-error" marks the label of a refused field. The download directory and the
    // proxy address below carry no note, so their labels must stay without it.
    EXPECT_TRUE(contains(page, "<span class=\"label form-error\">URL of the directory")) << page;
    EXPECT_TRUE(contains(page, "<div class=\"form-error-description\">bad &lt;script&gt;alert(1)&lt;/script&gt;</div>"));
    EXPECT_FALSE(contains(page, "<script>alert(1)"));
    EXPECT_TRUE(contains(page, "<span class=\"label\">Directory for downloaded files"));
    EXPECT_TRUE(contains(page, "<span class=\"label\">Proxy address and port"));
    EXPECT_TRUE(contains(page, "<span class=\"label form-error\">Login name"));
    EXPECT_TRUE(contains(page, "<div class=\"form-error-description\">auth note</div>"));
    // The note placed on the source element as a whole has no field to stand under and is left
    // out.
    EXPECT_FALSE(contains(page, "outer note"));
    // The back end returned the password in its answer, yet the page must not echo it.
    EXPECT_FALSE(contains(page, "typed"));
    EXPECT_TRUE(contains(page, "<option value=\"mirror\" selected>"));

    // A failed post (a port that is no number) changed nothing: the failure
    // shows above the settings still in force, which may be saved again.
    site->backend.answer("set_preferences",
                         "<morvane status=\"error\" error_message=\"Invalid number format.\" error_class=\"user\"/>");
    post(form({{"use_proxy", "true"}, {"proxy_host", "px"}, {"proxy_port", "80a"}, {"login_locale", "en_US"}}),
         &reply);
    EXPECT_TRUE(contains(reply.body(), "<div class=\"msg-error\">Invalid number format.")) << reply.text;
    // The path comes from the get_preferences answer of SetUp. The form just posted had no target
    // path at all, so this value shows that the page asked for the stored settings again.
    EXPECT_TRUE(contains(reply.body(), "<input type=\"text\" name=\"target_path\" value=\"/t\">")) << reply.text;
    EXPECT_FALSE(contains(reply.body(), "value=\"80a\""));
    EXPECT_TRUE(contains(reply.body(), "id=\"save_preferences\" >"));
}

TEST_F(PreferencesPage, AnUntouchedPasswordKeepsTheStoredOneForTheSameUser)
{
    // The stored password contains an ampersand, written here as an entity. The page has to decode
    // it when reading and escape it again when sending, which is why the expected text below is
    // "st&amp;red" too.
    site->backend.answer("get_preferences",
                         preferencesAnswer("<source type=\"quarn\"><target path=\"/t\"/></source><proxy use=\"true\" "
                                           "host=\"px\" port=\"3128\"><auth user=\"pxuser\" password=\"st&amp;red\"/>"
                                           "</proxy>"));
    const struct {
        const char* what;
        std::string user;
        std::string password;
        // Whether the post has to look up the stored settings. An empty password field triggers
        // the lookup even for another user, since the stored user name must be known before the
        // two can be compared; a typed password makes it needless.
        bool asks;
        // The password as it stands in the request, in escaped form. For another user it is empty,
        // so a stored password does not end up under a different name.
        std::string sent;
    } cases[] = {
        {"same user, empty field: the stored password", "pxuser", "", true, "st&amp;red"},
        {"same user, a new password: the new one", "pxuser", "n3w", false, "n3w"},
        {"another user, empty field: empty", "other", "", true, ""},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> requests =
            post(form({{"use_proxy", "true"}, {"proxy_host", "px"}, {"proxy_port", "3128"}, {"proxy_auth", "true"},
                       {"proxy_user", c.user}, {"proxy_pwd", c.password}, {"login_locale", "en_US"}}));
        int asked = 0;
        for (const std::string& line : requests) {
            // The comparison yields 0 or 1, so the sum counts the matching lines. The redirect
            // after the post is not followed, so a page view adds nothing to the count.
            asked += line.compare(0, 16, "get_preferences\t") == 0;
        }
        EXPECT_EQ(asked, c.asks ? 1 : 0) << c.what;
        EXPECT_TRUE(contains(sentPreferences(requests), "user=\"" + c.user + "\" password=\"" + c.sent + "\""))
            << c.what << "\n" << sentPreferences(requests);
    }
}

}  // namespace
