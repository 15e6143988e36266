// The answer envelope, its statuses and warnings, the strict readers of the
// requests, the page list, and what the debug lines show of the documents.

#include "webui/BackendProtocol.h"
#include "webui/SecretRedaction.h"
#include "webui/WebUiPages.h"

#include "common/error.h"
#include "common/tinybind.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>
#include <sstream>
#include <string>

namespace {

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

std::string printed(BackendProtocol& protocol)
{
    std::ostringstream os;
    os << protocol.document();
    return os.str();
}

/// The tinybind::err message of action; "no error" when none is raised.
std::string xmlErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const tinybind::err& e) {
        return e.message;
    }
    return "no error";
}

}  // namespace

TEST(BackendEnvelope, FreshAnswerIsAnEmptyOk)
{
    BackendProtocol protocol;
    EXPECT_EQ(testsupport::errorOf([&] { protocol.document(); }).substr(0, 5), "3113 ");
    EXPECT_EQ(testsupport::errorOf([&] { protocol.addWarning("early"); }).substr(0, 5), "3113 ");
    protocol.reset();
    protocol.sendOk();
    EXPECT_EQ(printed(protocol), declaration + "<morvane status=\"ok\" />");
}

TEST(BackendEnvelope, WarningsRideOnlyOnAnswersWithAPayloadOfTheirOwn)
{
    struct Case {
        const char* name;
        std::function<void(BackendProtocol&)> build;
        const char* expected;  // the root as printed after the declaration
    };
    const Case cases[] = {
        {"products",
         [](BackendProtocol& p) { p.root().LinkEndChild(new TiXmlElement("products")); },
         "<morvane status=\"warning\"><products /><warning>one &amp; a</warning><warning>two</warning></morvane>"},
        {"no payload", [](BackendProtocol&) {}, "<morvane status=\"ok\" />"},
        {"page", [](BackendProtocol& p) { p.sendCurrentPage("examine"); },
         "<morvane status=\"ok\"><page id=\"examine\" /></morvane>"},
        {"bad page", [](BackendProtocol& p) { p.sendBadPage("summary"); },
         "<morvane status=\"bad_page\"><page id=\"summary\" /></morvane>"},
        {"data", [](BackendProtocol& p) { p.sendBinary("x"); },
         "<morvane status=\"ok\"><data encoding=\"base64\">eA==</data></morvane>"},
        {"log", [](BackendProtocol& p) { p.sendLog("line"); }, "<morvane status=\"ok\"><log>line</log></morvane>"},
        {"error",
         [](BackendProtocol& p) {
             p.root().LinkEndChild(new TiXmlElement("products"));
             p.sendError("it <failed>", "user");
         },
         "<morvane status=\"error\" error_message=\"it &lt;failed&gt;\" error_class=\"user\"><products /></morvane>"},
    };
    for (const Case& c : cases) {
        BackendProtocol protocol;
        protocol.reset();
        protocol.addWarning("one & a");
        protocol.addWarningText("two");
        c.build(protocol);
        EXPECT_EQ(printed(protocol), declaration + c.expected) << c.name;
        const bool delivered = std::string(c.expected).find("<warning>") != std::string::npos;
        EXPECT_EQ(protocol.pendingWarnings().size(), delivered ? 0u : 2u) << c.name;
        // What stayed pending arrives with the next answer that takes it.
        protocol.reset();
        protocol.root().LinkEndChild(new TiXmlElement("products"));
        const std::string next = printed(protocol);
        EXPECT_EQ(next.find("<warning>one &amp; a</warning>") != std::string::npos, !delivered) << c.name;
    }
}

TEST(BackendEnvelope, StatusesAreWrittenByTheirOperations)
{
    BackendProtocol protocol;
    protocol.reset();
    protocol.sendPrepareSelfUpgrade();
    EXPECT_EQ(printed(protocol), declaration + "<morvane status=\"prepare_self_upgrade\" />");
    protocol.sendStartSelfUpgrade();
    EXPECT_EQ(printed(protocol), declaration + "<morvane status=\"start_self_upgrade\" />");
    testsupport::LogCapture log(3);
    protocol.sendError("broken", "internal");
    EXPECT_NE(log.text().find("BackendProtocol::sendError: broken"), std::string::npos);
}

TEST(BackendEnvelope, BinaryDataIsBase64InLinesOf76)
{
    EXPECT_EQ(base64Lines("M"), "TQ==");
    EXPECT_EQ(base64Lines("Ma"), "TWE=");
    EXPECT_EQ(base64Lines("Man"), "TWFu");
    const std::string line76(76, 'A');
    EXPECT_EQ(base64Lines(std::string(57, '\0')), line76 + "\r\n");
    EXPECT_EQ(base64Lines(std::string(58, '\0')), line76 + "\r\nAA==");
    EXPECT_EQ(base64Lines(std::string(114, '\0')), line76 + "\r\n" + line76 + "\r\n");
    EXPECT_EQ(base64Lines(std::string("\xff\xfe\xfd", 3)), "//79");

    BackendProtocol protocol;
    protocol.reset();
    EXPECT_EQ(testsupport::errorOf([&] { protocol.sendBinary(""); }).substr(0, 5), "3113 ");
}

TEST(BackendRequests, StrictBooleansAndTheRequestEnvelope)
{
    TiXmlDocument document;
    TiXmlElement* root = BackendProtocol::parseRequest(
        "<request>\n  <command value=\"set_pre_examine\"/>\n  <examine a=\"true\" b=\"yes\" c=\"false\" d=\"no\" "
        "e=\"Yes\" f=\"TRUE\" g=\"1\" h=\"\"/>\n</request>",
        document);
    EXPECT_EQ(BackendProtocol::commandName(root), "set_pre_examine");
    TiXmlElement* examine = root->FirstChildElement("examine");
    EXPECT_TRUE(strictBool(examine, "a"));
    EXPECT_TRUE(strictBool(examine, "b"));
    EXPECT_FALSE(strictBool(examine, "c"));
    EXPECT_FALSE(strictBool(examine, "d"));
    for (const char* bad : {"e", "f", "g", "h"}) {
        EXPECT_EQ(xmlErrorOf([&] { strictBool(examine, bad); }),
                  std::string("There is incorrect boolean attribute '") + bad +
                      "' in element examine (row:3 col:3). Must be 'true' or 'false'.");
    }
    EXPECT_EQ(xmlErrorOf([&] { strictBool(examine, "missing"); }),
              "There is no attribute 'missing' in element examine (row:3 col:3)");

    struct Case {
        const char* text;
        const char* expected;
    };
    const Case broken[] = {
        {"", "3113 no XML root node in request package\n"},
        {"not xml", "3113 no XML root node in request package\n"},
        {"<request><command", "3113 no XML root node in request package\n"},
        {"<morvane><command value=\"ping\"/></morvane>", "3113 XML root node in request must have named 'request'.\n"},
    };
    for (const Case& c : broken) {
        TiXmlDocument d;
        EXPECT_EQ(testsupport::errorOf([&] { BackendProtocol::parseRequest(c.text, d); }), c.expected) << c.text;
    }
    TiXmlDocument without;
    EXPECT_EQ(xmlErrorOf([&] { BackendProtocol::parseRequest("<request><other/></request>", without); }),
              "There is no child element 'command' in tag 'request'");
    TiXmlDocument unnamed;
    EXPECT_EQ(BackendProtocol::commandName(BackendProtocol::parseRequest("<request><command/></request>", unnamed)),
              "");
}

TEST(WebUiPageList, ResetSetCurrentAndSkippedPages)
{
    WebUiPages pages;
    EXPECT_EQ(pages.current(), "");
    testsupport::LogCapture log(3);
    pages.reset();
    EXPECT_EQ(pages.current(), "summary");
    EXPECT_TRUE(pages.contains("summary"));
    for (const char* page : {"installation-types", "components", "examine"}) {
        pages.setCurrent(page);
    }
    pages.setCurrent("components");
    EXPECT_EQ(pages.current(), "examine");
    EXPECT_EQ(pages.list(), (std::vector<std::string>{"summary", "installation-types", "components", "examine"}));
    pages.setCurrent("update_components");
    EXPECT_EQ(pages.current(), "update_components");
    EXPECT_FALSE(pages.contains("Components"));
    pages.reset();
    EXPECT_EQ(pages.list(), std::vector<std::string>{"summary"});
    const std::string text = log.text();
    EXPECT_NE(text.find("web_ui: pages: reset"), std::string::npos);
    EXPECT_NE(text.find("web_ui: pages: set current: components( 'summary' 'installation-types' 'components' "
                        "'examine')"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("web_ui: pages: set current: components skipped ( 'summary' 'installation-types' "
                        "'components' 'examine')"),
              std::string::npos)
        << text;
}

TEST(BackendDebugLines, SecretsAreWrittenAsStars)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"<request><command value=\"get_releases_list\" session_id=\"abcdef\"/></request>",
         "<request><command value=\"get_releases_list\" session_id=\"***\" /></request>"},
        {"<request><command value=\"set_component_params\"/><products><product id=\"p\"><settings>"
         "<setting id=\"port\" value=\"8080\"/><setting id=\"pw\" value=\"s3cret\"/></settings></product>"
         "</products></request>",
         "<request><command value=\"set_component_params\" /><products><product id=\"p\"><settings>"
         "<setting id=\"port\" value=\"***\" /><setting id=\"pw\" value=\"***\" /></settings></product>"
         "</products></request>"},
        {"<request><command value=\"set_preferences\"/><preferences><proxy use=\"true\" host=\"h\" port=\"3128\">"
         "<auth use=\"true\" user=\"u\" password=\"pass\"/></proxy></preferences></request>",
         "<request><command value=\"set_preferences\" /><preferences><proxy use=\"true\" host=\"h\" port=\"3128\">"
         "<auth use=\"true\" user=\"u\" password=\"***\" /></proxy></preferences></request>"},
        {"<morvane status=\"ok\"><products><product id=\"p\"><settings><setting id=\"pw\" type=\"password\" "
         "value=\"v\" default=\"d\"/><setting id=\"n\" type=\"integer\" value=\"5\"/></settings></product>"
         "</products></morvane>",
         "<morvane status=\"ok\"><products><product id=\"p\"><settings><setting id=\"pw\" type=\"password\" "
         "value=\"***\" default=\"***\" /><setting id=\"n\" type=\"integer\" value=\"5\" /></settings></product>"
         "</products></morvane>"},
        // A source address may carry a user and password, in a request and in
        // the answer that shows it back.
        {"<request><command value=\"set_preferences\"/><preferences><source type=\"mirror\">"
         "<mirror src=\"http://mu:m1rror-Pw@mirror.example/products.inf3\"/></source></preferences></request>",
         "<request><command value=\"set_preferences\" /><preferences><source type=\"mirror\">"
         "<mirror src=\"http://mu:***@mirror.example/products.inf3\" /></source></preferences></request>"},
        {"<morvane status=\"error\" error_message=\"Cannot get http://mu:pw@m/products.inf3 now\"/>",
         "<morvane status=\"error\" error_message=\"Cannot get http://mu:***@m/products.inf3 now\" />"},
        // Text that does not parse keeps only what cannot be a secret.
        {"<request session_id=\"abc\" x='1' password='p\"q' value=\"unterminated",
         "<request session_id=\"***\" x='1' password=\"***\" value=\"***\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(redactForLog(c.text), c.expected);
    }
}
