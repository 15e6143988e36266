// The preferences, log, locale and icon documents: what needs no catalog.

#include "webui/BackendProtocol.h"
#include "webui/DocTestSupport.h"

#include "common/SystemPaths.h"
#include "common/tinybind.h"
#include "support/EnglishCatalog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>
#include <string>

using webuitest::answerRoot;

namespace {

// Wraps the body in a request with a dummy command, so a test spells out only the element it is
// about. The returned request element belongs to the document, which has to outlive every use of
// the pointer.
TiXmlElement* parsed(TiXmlDocument& document, const std::string& body)
{
    return BackendProtocol::parseRequest("<request><command value=\"x\"/>" + body + "</request>", document);
}

}  // namespace

// Sends the preferences for three sources and compares the whole answer. The source string alone
// decides the type: the default update server becomes "quarn" with no address, the path
// /srv/mirror becomes "local", and the http address becomes "mirror". The locked attribute is
// written only for the locked case, not as "false" for the others.
TEST(PreferencesDocuments, AnswerNamesTheSourceKindAndTheProxy)
{
    struct Case {
        std::string source;
        bool locked;
        Downloader::Proxy proxy;
        const char* expected;
    };
    // A default-constructed proxy stands for no proxy: the answer then says use="false" and leaves
    // out host and port.
    Downloader::Proxy none;
    // With an empty user the proxy element has no auth child at all.
    Downloader::Proxy plain{"proxy.lan", 8080, "", ""};
    // The ampersand in the password shows that attribute values are escaped: p&w must arrive as
    // p&amp;w.
    Downloader::Proxy withUser{"proxy.lan", 3128, "ann", "p&w"};
    const Case cases[] = {
        {paths::defaultUpdateServer, false, none,
         "<preferences><source type=\"quarn\"><target path=\"/dl\" /></source><proxy use=\"false\" /></preferences>"},
        {"/srv/mirror", true, plain,
         "<preferences><source type=\"local\" locked=\"true\"><source path=\"/srv/mirror\" /><target path=\"/dl\" />"
         "</source><proxy use=\"true\" host=\"proxy.lan\" port=\"8080\" /></preferences>"},
        {"http://mirror.lan/x/", false, withUser,
         "<preferences><source type=\"mirror\"><mirror src=\"http://mirror.lan/x/\" /><target path=\"/dl\" />"
         "</source><proxy use=\"true\" host=\"proxy.lan\" port=\"3128\"><auth user=\"ann\" password=\"p&amp;w\" />"
         "</proxy></preferences>"},
    };
    for (const Case& c : cases) {
        BackendProtocol protocol;
        protocol.reset();
        protocol.sendPreferences(c.source, c.locked, "/dl", c.proxy);
        EXPECT_EQ(answerRoot(protocol), std::string("<morvane status=\"ok\">") + c.expected + "</morvane>");
    }
}

// Applies one request body per case to the same old settings, then checks both the settings and
// the answer. Refused sources do not throw: parsePreferences returns false and the answer carries
// a copy of the preferences with an error element inside the source.
TEST(PreferencesDocuments, RequestUpdatesTheSettingsOrMarksWhatIsWrong)
{
    struct Case {
        const char* name;
        const char* body;
        const char* source;  // the settings afterwards
        const char* target;
        const char* host;
        int port;
        const char* user;
        const char* marked;  // the copied element of a bad_values answer; "" when accepted
    };
    // A refused request is not always without effect. A mirror without an address leaves the
    // target at /old, yet an empty or unknown type still takes over /new while the source stays as
    // it was. A proxy that is switched off loses host and user but keeps port 1, not the 9 sent
    // with it. A missing auth element keeps olduser, whereas auth with use="false" clears it.
    const Case cases[] = {
        {"mirror", "<source type=\"mirror\"><mirror src=\"http://m/\"/><target path=\"/new\"/></source>", "http://m/",
         "/new", "old.lan", 1, "olduser", ""},
        {"official", "<source type=\"quarn\"><target path=\"/new\"/></source>", paths::defaultUpdateServer, "/new",
         "old.lan", 1, "olduser", ""},
        {"local", "<source type=\"local\"><source path=\"/srv\"/><target path=\"/new\"/></source>", "/srv", "/new",
         "old.lan", 1, "olduser", ""},
        {"mirror without address", "<source type=\"mirror\"><target path=\"/new\"/></source>", "http://old/", "/old",
         "old.lan", 1, "olduser",
         "<preferences><source type=\"mirror\"><target path=\"/new\" /><error>XML error: There is no child element "
         "&apos;mirror&apos; in tag &apos;source&apos;</error></source></preferences>"},
        {"empty type", "<source type=\"\"><target path=\"/new\"/></source>", "http://old/", "/new", "old.lan", 1,
         "olduser",
         "<preferences><source type=\"\"><target path=\"/new\" /><error>Attribute &apos;type&apos; is empty</error></source>"
         "</preferences>"},
        {"unknown type", "<source type=\"ftp\"><target path=\"/new\"/></source>", "http://old/", "/new", "old.lan", 1,
         "olduser",
         "<preferences><source type=\"ftp\"><target path=\"/new\" /><error>Invalid source type: ftp</error></source>"
         "</preferences>"},
        // An unticked proxy is switched off with its login; an unticked login alone goes too.
        {"proxy off", "<proxy use=\"false\" host=\"new.lan\" port=\"9\"/>", "http://old/", "/old", "", 1, "", ""},
        {"proxy without login", "<proxy use=\"true\" host=\"new.lan\" port=\"9\"><auth use=\"false\" user=\"u\"/></proxy>",
         "http://old/", "/old", "new.lan", 9, "", ""},
        {"proxy without auth", "<proxy use=\"true\" host=\"new.lan\" port=\"9\"/>", "http://old/", "/old", "new.lan",
         9, "olduser", ""},
        {"proxy with auth", "<proxy use=\"true\" host=\"new.lan\" port=\"9\"><auth use=\"true\" user=\"u\"/></proxy>",
         "http://old/", "/old", "new.lan", 9, "u", ""},
    };
    for (const Case& c : cases) {
        BackendProtocol protocol;
        protocol.reset();
        // The old values differ from the new ones in the table, so a field that was wrongly
        // changed or wrongly kept shows up in the comparisons below.
        BackendProtocol::Preferences settings{"http://old/", "/old", "old.lan", 1, "olduser", "oldpw"};
        // Declared before the element pointer and kept until the end of the case, because the
        // preferences element lives inside this document.
        TiXmlDocument request;
        TiXmlElement* preferences = parsed(request, std::string("<preferences>") + c.body + "</preferences>")
                                        ->FirstChildElement("preferences");
        const bool accepted = protocol.parsePreferences(settings, preferences);
        // An empty marked column means the request is accepted, so the expected return value
        // follows from the table.
        EXPECT_EQ(accepted, *c.marked == '\0') << c.name;
        EXPECT_EQ(settings.source, c.source) << c.name;
        EXPECT_EQ(settings.target, c.target) << c.name;
        EXPECT_EQ(settings.proxyHost, c.host) << c.name;
        EXPECT_EQ(settings.proxyPort, c.port) << c.name;
        EXPECT_EQ(settings.proxyUser, c.user) << c.name;
        // An accepted request leaves a bare ok answer; a refused one changes the status to
        // bad_values and holds the marked copy.
        EXPECT_EQ(answerRoot(protocol), accepted ? std::string("<morvane status=\"ok\" />")
                                                 : std::string("<morvane status=\"bad_values\">") + c.marked +
                                                       "</morvane>")
            << c.name;
    }
}

// A malformed port is treated differently from a bad source: the parse throws instead of returning
// false with a marked answer.
TEST(PreferencesDocuments, PortThatIsNoNumberFailsTheRequest)
{
    // Declared first so that it lives through the whole test, including the comparison of the
    // message text.
    testsupport::EnglishCatalog english;
    BackendProtocol protocol;
    protocol.reset();
    BackendProtocol::Preferences settings;
    TiXmlDocument request;
    TiXmlElement* preferences =
        parsed(request, "<preferences><proxy use=\"true\" host=\"h\" port=\"80a\"/></preferences>")
            ->FirstChildElement("preferences");
    // Leading digits are not enough: "80a" is refused as a whole and not read as 80.
    EXPECT_EQ(testsupport::errorOf([&] { protocol.parsePreferences(settings, preferences); }),
              "0000 Invalid number format.\n");
}

// Covers the small parsers that take the request element and return one value. Each request gets
// its own document, since the elements handed to the parsers belong to it.
TEST(SmallRequests, LogSizeLocaleAndIcon)
{
    TiXmlDocument sized;
    EXPECT_EQ(BackendProtocol::parseCommandSize(BackendProtocol::parseRequest(
                  "<request><command value=\"get_log\" size=\"1000000\"/></request>", sized)),
              1000000);
    TiXmlDocument unsized;
    TiXmlElement* noSize = BackendProtocol::parseRequest("<request><command value=\"get_log\"/></request>", unsized);
    // Only the error number is compared, the first five characters with the blank, so the wording
    // may change freely.
    EXPECT_EQ(testsupport::errorOf([&] { BackendProtocol::parseCommandSize(noSize); }).substr(0, 5), "3113 ");

    TiXmlDocument locale;
    EXPECT_EQ(BackendProtocol::parseLocale(parsed(locale, "<locale name=\"de_DE\"/>")), "de_DE");
    TiXmlDocument nameless;
    // A locale element without a name gives an empty string; only a missing locale element, as
    // below, is an error.
    EXPECT_EQ(BackendProtocol::parseLocale(parsed(nameless, "<locale/>")), "");
    TiXmlDocument without;
    TiXmlElement* noLocale = parsed(without, "<other/>");
    EXPECT_EQ(testsupport::errorOf([&] { BackendProtocol::parseLocale(noLocale); }),
              "3113 Invalid 'set_locale' request: not found child element locale in element request\n");

    struct Icon {
        const char* command;
        const char* expected;  // "id enabled" or the tinybind error
    };
    // A missing prod_id is accepted as an empty id, which is why the second result starts with a
    // blank. The enabled attribute is required, and "no" counts as false although the message for
    // "1" mentions only true and false. Column 10 in the messages is where the command starts,
    // after the nine characters of the opening request tag.
    const Icon icons[] = {
        {"<command value=\"get_product_icon\" prod_id=\"quarn\" enabled=\"true\"/>", "quarn 1"},
        {"<command value=\"get_product_icon\" enabled=\"no\"/>", " 0"},
        {"<command value=\"get_product_icon\" prod_id=\"q\"/>",
         "There is no attribute 'enabled' in element command (row:1 col:10)"},
        {"<command value=\"get_product_icon\" prod_id=\"q\" enabled=\"1\"/>",
         "There is incorrect boolean attribute 'enabled' in element command (row:1 col:10). Must be 'true' or "
         "'false'."},
    };
    for (const Icon& icon : icons) {
        TiXmlDocument document;
        TiXmlElement* root = BackendProtocol::parseRequest(std::string("<request>") + icon.command + "</request>",
                                                           document);
        // Takes either the parsed values or the error message, so that one comparison serves both
        // kinds of case.
        std::string got;
        try {
            const BackendProtocol::ProductIconRequest request = BackendProtocol::parseProductIcon(root);
            got = request.productId + " " + (request.enabled ? "1" : "0");
        } catch (const tinybind::err& e) {
            got = e.message;
        }
        EXPECT_EQ(got, icon.expected) << icon.command;
    }
}

// The second argument picks the form. Markup characters are escaped in both, so installer output
// cannot bring in tags of its own.
TEST(ProgressConsole, InstallerOutputIsEscapedInBothForms)
{
    // Plain form: each line end becomes a br tag followed by a real newline, and the carriage
    // return before it is dropped.
    EXPECT_EQ(progressConsoleText("<b>bold</b> & co\r\nnext\n", false),
              "&lt;b&gt;bold&lt;/b&gt; &amp; co<br />\nnext<br />\n");
    // Quoted form: the text is wrapped in double quotes and the line end becomes a br tag followed
    // by a backslash and the letter n, two characters instead of a real newline.
    EXPECT_EQ(progressConsoleText("<b> & co\n", true), "\"&lt;b&gt; &amp; co<br>\\n\"");
}
