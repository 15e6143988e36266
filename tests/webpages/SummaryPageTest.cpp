// The summary page and the product icons against a back end that answers
// with canned documents: rows, offered versions, the operation tiles, the
// self-upgrade notice, failures, and icons that always answer an image.

#include "webpages/FrontendTestSupport.h"
#include "webpages/ProductIcons.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using webtest::contains;
using webtest::Reply;

// The products go in as they are, so callers pass well-formed XML with its special characters
// already escaped.
std::string releasesAnswer(const std::string& products, const std::string& status = "ok")
{
    return "<morvane status=\"" + status + "\"><products>" + products + "</products></morvane>";
}

// Id and codename are derived from the version: "12.0" gives id "r_12.0" and codename "C12.0",
// which is why the pages are searched for texts such as "Quarn C12.0". The extra text lands inside
// the tag, so it must consist of whole attributes.
std::string release(const std::string& version, const std::string& action, const std::string& extra = "")
{
    return "<release id=\"r_" + version + "\" version=\"" + version + "\" codename=\"C" + version + "\" action=\"" +
           action + "\" " + extra + "/>";
}

/// Whether a tile of the class is rendered enabled (a link, no " disabled").
bool tileEnabled(const std::string& page, const std::string& tile)
{
    // A tile that is missing altogether also counts as not enabled, so a false result does not
    // prove that a disabled tile was drawn.
    return contains(page, "<li class=\"" + tile + "\"><a href=") && !contains(page, tile + " disabled");
}

class SummaryPage : public webtest::LoggedInSuite {
protected:
    static std::string show(const std::string& answer)
    {
        // The base class must be named, because this overload hides the inherited show() and the
        // call would not find it otherwise.
        return LoggedInSuite::show("/summary.html", "get_releases_list", answer);
    }
};

TEST_F(SummaryPage, RowsOfferTheNewestVersionsAndEnableTheTiles)
{
    // In the first case 11.0 is installed and 12.0.18 and 17.0.17 are offered, so just 17.0.17 may
    // appear. It is listed twice, and the word "second" from the repeated entry's details_url must
    // not reach the page. In the third case the installed 12.0 has the action "update" and is
    // reported as component updates, while 12.1 is named as a candidate.
    struct Case {
        const char* what;
        std::string products;
        std::vector<std::string> shown;
        std::vector<std::string> absent;
        bool install, addRemove, update;
    } cases[] = {
        {"installed, two upgrades: the newer one only",
         "<product name=\"Quarn\" id=\"quarn\" current_version=\"11.0\"><releases>" + release("11.0", "up2date") +
             release("12.0.18", "upgrade") + release("17.0.17", "upgrade") + release("17.0.17", "upgrade", "details_url=\"https://x.example/second\"") + "</releases></product>",
         {"Quarn C11.0<span>Version 11.0</span>", "Upgrade is available", "Quarn C17.0.17 17.0.17</span>",
          "/get_enabled_product_icon?prod_id=quarn"},
         {"12.0.18</span>", "second"},
         true, false, false},
        {"not installed: the install tile without any upgrade",
         "<product name=\"Mail\" id=\"mail\"><product_site src=\"https://mail.example/\"/><releases>" +
             release("2.0", "install") + "</releases></product>",
         {"class=\"product disabled\"", "/get_disabled_product_icon?prod_id=mail", "Not installed",
          "<a href=\"https://mail.example/\" target=\"_blank\">Product details</a>"},
         {"Upgrade is available"},
         true, false, false},
        {"the installed release has updates; another release is an update candidate",
         "<product name=\"Quarn\" id=\"quarn\" current_version=\"12.0\"><releases>" + release("12.0", "update") +
             release("12.1", "update") + "</releases></product>",
         {"Component updates are available", "Quarn C12.1 12.1</span><br/><span class=\"note\">"},
         {"Quarn C12.0 12.0</span>"},
         false, false, true},
        {"missing components: add only",
         "<product name=\"Quarn\" id=\"quarn\" current_version=\"12.0\"><releases>" +
             release("12.0", "up2date", "num_of_not_installed_components=\"3\"") + "</releases></product>",
         {"Add Components"}, {"Add or Remove Components"},
         false, true, false},
        {"removal supported: add or remove",
         "<product name=\"Quarn\" id=\"quarn\" current_version=\"12.0\"><releases>" +
             release("12.0", "up2date", "num_of_not_installed_components=\"0\" uninstall_support=\"true\"") +
             "</releases></product>",
         {"Add or Remove Components"}, {},
         false, true, false},
        {"nothing to add or remove",
         "<product name=\"Quarn\" id=\"quarn\" current_version=\"12.0\"><releases>" +
             release("12.0", "up2date", "num_of_not_installed_components=\"0\"") + "</releases></product>",
         {"Add Components"}, {},
         false, false, false},
        {"a malformed release drops its product's row, not the others",
         "<product name=\"Broken\" id=\"b\"><releases><release id=\"x\" action=\"upgrade\" version=\"1\"/>"
         "</releases></product><product name=\"Quarn\" id=\"quarn\" current_version=\"12.0\"><releases>" +
             release("12.0", "up2date") + "</releases></product>",
         {"Quarn C12.0"}, {"Broken"},
         false, false, false},
    };
    for (const Case& c : cases) {
        const std::string page = show(releasesAnswer(c.products));
        for (const std::string& text : c.shown) {
            EXPECT_TRUE(contains(page, text)) << c.what << ": " << text << "\n" << page;
        }
        for (const std::string& text : c.absent) {
            EXPECT_FALSE(contains(page, text)) << c.what << ": " << text;
        }
        EXPECT_TRUE(contains(page, "<caption>Installed products</caption>")) << c.what;
        // The malformed release has no codename. Its action is "upgrade", yet the tile must stay
        // disabled, so a dropped product does not count towards the tiles either.
        EXPECT_EQ(tileEnabled(page, "install_upgrade_product"), c.install) << c.what;
        // Three missing components enable the tile, and so does uninstall_support with none
        // missing. With a count of 0 and no such support the label "Add Components" is still
        // shown, but the tile is disabled.
        EXPECT_EQ(tileEnabled(page, "add_remove_components"), c.addRemove) << c.what;
        EXPECT_EQ(tileEnabled(page, "update_components"), c.update) << c.what;
    }
}

TEST_F(SummaryPage, CatalogTextsAreShownAsText)
{
    // The entities here belong to the XML: parsing turns "&lt;img" back into "<img", so the page
    // has to escape the text again for HTML. Both the product site and the details link carry a
    // javascript: address.
    const std::string page = show(releasesAnswer(
        "<product name=\"&lt;img src=x onerror=alert(1)&gt;\" id=\"a'b&quot;&lt;/x\"><product_site src=\"javascript:alert(3)\"/>"
        "<releases><release id=\"r\" version=\"1&lt;b&gt;\" codename=\"it's\" action=\"upgrade\" "
        "details_url=\"javascript:alert(3)\"/></releases></product>"));
    EXPECT_TRUE(contains(page, "&lt;img src=x onerror=alert(1)&gt;")) << page;
    EXPECT_FALSE(contains(page, "<img src=x")) << page;
    EXPECT_TRUE(contains(page, "it&#39;s 1&lt;b&gt;"));
    // Searched in the whole page, so this covers both links at once.
    EXPECT_FALSE(contains(page, "javascript:")) << page;
    // The id a'b"</x must arrive percent-encoded. The closing quote and bracket in the expected
    // text show that the address stands inside a quoted argument, which a bare apostrophe would
    // end early.
    EXPECT_TRUE(contains(page, "/get_disabled_product_icon?prod_id=a%27b%22%3C%2Fx')")) << page;
}

TEST_F(SummaryPage, FailuresAndTheSelfUpgradeLeaveNoTableAndNoTiles)
{
    // The error text comes with an escaped "<b>" and must still be escaped on the page. While the
    // new build is downloading, the page must also carry a refresh tag that loads the summary
    // again after 5 seconds.
    struct Case {
        const char* what;
        std::string answer;
        std::vector<std::string> shown;
    } cases[] = {
        {"the source cannot be reached",
         "<morvane status=\"error\" error_message=\"Unable to download https://x/products.inf3 &lt;b&gt;\"/>",
         {"<div class=\"msg-error\">Unable to download https://x/products.inf3 &lt;b&gt;"}},
        {"no products", releasesAnswer(""), {"There are no products for your operating system<br>( &#39;"}},
        {"the installer downloads a new build of itself", "<morvane status=\"prepare_self_upgrade\"/>",
         {"Downloading a new version of Quarn Installer...",
          "<meta http-equiv=\"refresh\" content=\"5; url='/summary.html?locale=en_US'\">"}},
        {"the new build is ready", "<morvane status=\"start_self_upgrade\"/>", {"Quarn Installer was updated."}},
    };
    for (const Case& c : cases) {
        const std::string page = show(c.answer);
        for (const std::string& text : c.shown) {
            EXPECT_TRUE(contains(page, text)) << c.what << ": " << text << "\n" << page;
        }
        // The tag is left open in the search text, so a table with attributes is found as well.
        EXPECT_FALSE(contains(page, "<table")) << c.what;
        EXPECT_FALSE(tileEnabled(page, "install_upgrade_product")) << c.what;
        EXPECT_FALSE(tileEnabled(page, "add_remove_components")) << c.what;
        EXPECT_FALSE(tileEnabled(page, "update_components")) << c.what;
    }
}

TEST_F(SummaryPage, APostIsServedAsAGetAndTheRequestNamesTheSession)
{
    site->backend.answer("get_releases_list", releasesAnswer(""));
    EXPECT_EQ(site->post("/summary.html", "x=1").status(), "HTTP/1.1 200 OK");
    const std::vector<std::string> requests = site->backend.requests();
    // Stops the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(contains(requests.back(), "<command value=\"get_releases_list\" session_id=\"" + site->session() + "\""))
        << requests.back();
}

// ---------------------------------------------------------------- icons

TEST(ProductIcons, Base64DecodingIgnoresLineBreaksAndStopsAtPadding)
{
    // Four characters carry three bytes. In "TWFuT" the lone fifth character holds only 6 bits,
    // too few for a byte, and is dropped; in "TWFuTW" the last two hold 12 bits and yield one more
    // byte, "M". Decoding ends at the first "=", so the second group of "TWE=TWFu" is ignored.
    // Blanks and "*" are skipped just like line breaks.
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"TWFu", "Man"},
        {"TW\r\nFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TWFuT", "Man"},
        {"TWFuTW", "ManM"},
        {"TWE=TWFu", "Ma"},
        {"T W*F u", "Man"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> out;
        const std::string text = c.text;
        // The end pointer is one past the last character, so the empty text gives an empty range
        // and no bytes.
        webpages::decodeBase64(text.data(), text.data() + text.size(), out);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
    }
}

// Gives the icon page tests a suite name of their own on the same fixture. They cannot join
// ProductIcons, because googletest does not allow TEST and TEST_F under one suite name.
class ProductIconPages : public SummaryPage {};

TEST_F(ProductIconPages, TheBackEndsIconOrElseTheDefault)
{
    // 300 bytes in lines of 76 characters, as the back end writes them.
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        // The cast keeps the low 8 bits, so i = 37 gives 259 and is stored as 3. As 7 is odd, the
        // first 256 steps produce each byte value once, zero included, which would expose code
        // that treats the image as a C string.
        bytes += static_cast<char>(i * 7);
    }
    const std::string encoded = testsupport::run({"base64", "-w", "76"}, {}, bytes).out;
    std::string lines;
    for (char c : encoded) {
        // The base64 tool ends its lines with a bare newline; each becomes a carriage return and
        // newline, so the decoder has to skip both.
        lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    site->backend.answer("get_product_icon", "<morvane status=\"ok\"><data encoding=\"base64\">" + lines +
                                                 "</data></morvane>");
    // The word "enabled" in the path decides the enabled attribute of the back-end request checked
    // below.
    Reply icon = site->get("/get_enabled_product_icon?prod_id=quarn");
    EXPECT_EQ(icon.header("Content-Type"), "image/png");
    EXPECT_EQ(icon.body(), bytes);
    EXPECT_TRUE(contains(site->backend.requests().back(),
                         "<command value=\"get_product_icon\" prod_id=\"quarn\" enabled=\"true\" />"))
        << site->backend.requests().back();

    // Defaults: no id (no back-end request), an error, another status, an
    // image the reply cannot hold, and hostile ids.
    const std::size_t asked = site->backend.requests().size();
    // The two paths have defaults of different sizes, 1555 bytes for disabled and 1533 for
    // enabled, so the length alone tells which image was sent.
    EXPECT_EQ(site->get("/get_disabled_product_icon").header("Content-length"), "1555");
    EXPECT_EQ(site->get("/get_enabled_product_icon?prod_id=").header("Content-length"), "1533");
    // An unchanged count proves that neither a missing nor an empty id reached the back end.
    EXPECT_EQ(site->backend.requests().size(), asked);

    site->backend.answer("get_product_icon",
                         "<morvane status=\"error\" error_message=\"A URL for a product icon is not defined.\"/>");
    // Percent-encoded, so the ids arrive as a path with "../" steps, as 300 characters, and as
    // markup with both kinds of quotes.
    for (const std::string& id : {std::string("..%2F..%2Fetc%2Fpasswd"), std::string(300, 'x'),
                                  std::string("%3Cscript%3E%22%27")}) {
        Reply reply = site->get("/get_disabled_product_icon?prod_id=" + id);
        EXPECT_EQ(reply.status(), "HTTP/1.1 200 OK") << id;
        EXPECT_EQ(reply.header("Content-length"), "1555") << id;
    }
    // The data would decode to "Man", but with a status other than "ok" it must not be used.
    site->backend.answer("get_product_icon", "<morvane status=\"warning\"><data>TWFu</data></morvane>");
    EXPECT_EQ(site->get("/get_enabled_product_icon?prod_id=quarn").header("Content-length"), "1533");
    site->backend.closeOn("get_product_icon");
    EXPECT_EQ(site->get("/get_enabled_product_icon?prod_id=quarn").header("Content-length"), "1533");

    // 1.5 MiB does not fit the 1 MiB reply space: the default, whole.
    const std::string big = testsupport::run({"bash", "-c", "head -c 1572864 /dev/zero | base64 -w 76"}).out;
    site->backend.answer("get_product_icon", "<morvane status=\"ok\"><data>" + big + "</data></morvane>");
    Reply tooBig = site->get("/get_enabled_product_icon?prod_id=quarn");
    EXPECT_EQ(tooBig.header("Content-length"), "1533");
    // The header alone would not show a body that was cut short or had part of the large image in
    // it, so the received bytes are counted too.
    EXPECT_EQ(tooBig.body().size(), 1533u);
}

}  // namespace
