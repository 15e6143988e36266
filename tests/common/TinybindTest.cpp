#include "common/tinybind.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using testsupport::TempDir;
using testsupport::writeFile;

namespace {

tinybind::err caughtErr(const std::function<void()>& action)
{
    try {
        action();
    } catch (const tinybind::err& e) {
        return e;
    }
    ADD_FAILURE() << "no tinybind::err was raised";
    return tinybind::err(-100, "");
}

/// A document parsed from a file written for the test.
class XmlFile {
public:
    explicit XmlFile(const std::string& content) : path(dir / "test.xml")
    {
        writeFile(path, content);
        document.reset(new tinybind::Document(path));
    }
    tinybind::Document& doc() { return *document; }

    TempDir dir;
    std::string path;
    std::unique_ptr<tinybind::Document> document;
};

}  // namespace

TEST(Tinybind, LoadRefusesMissingFilesAndDirectories)
{
    TempDir t;
    tinybind::err e = caughtErr([&] { tinybind::Document d(t / "missing.xml"); });
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.message, "File " + (t / "missing.xml") + " not exists");

    e = caughtErr([&] { tinybind::Document d("http://host/catalog.xml"); });
    EXPECT_EQ(e.message, "File http://host/catalog.xml not exists");

    e = caughtErr([&] { tinybind::Document d(t.path()); });
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.message, t.path() + " is directory, xml file expected.");
}

TEST(Tinybind, SyntaxErrorsReportTheirPositionFromOne)
{
    const struct {
        std::string content;
        int row, col;
        std::string message;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<root>\n  <a x=\"1\" <b/>\n</root>\n", 3, 12, "Error reading Attributes."},
        {"<root>\n<a>\n<b></c>\n</a></root>\n", 3, 4, "Error reading end tag."},
        {"", 0, 0, "Error document empty."},
    };
    for (const auto& c : cases) {
        TempDir t;
        writeFile(t / "bad.xml", c.content);
        try {
            tinybind::Document d(t / "bad.xml");
            ADD_FAILURE() << "parsed: " << c.content;
        } catch (const tinybind::parse_err& e) {
            EXPECT_EQ(e.row, c.row) << c.content;
            EXPECT_EQ(e.col, c.col) << c.content;
            EXPECT_EQ(e.message, c.message);
            EXPECT_GT(e.code, 1);
        }
    }
}

TEST(Tinybind, RootElement)
{
    XmlFile xml("<?xml version=\"1.0\"?>\n<!-- head -->\n<catalog version=\"3\"/>\n");
    EXPECT_EQ(tinybind::root(xml.doc(), "catalog")->ValueStr(), "catalog");
    EXPECT_EQ(tinybind::root(xml.doc(), "")->ValueStr(), "catalog");
    const tinybind::err e = caughtErr([&] { tinybind::root(xml.doc(), "product"); });
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.message, "Root element name not match");

    XmlFile onlyComment("<!-- nothing else -->\n");
    const tinybind::err none = caughtErr([&] { tinybind::root(onlyComment.doc(), ""); });
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.message, "");
}

TEST(Tinybind, Attributes)
{
    XmlFile xml("<root>\n  <item id=\"a\" empty=\"\"/>\n</root>\n");
    const tinybind::Element item = tinybind::child(tinybind::root(xml.doc(), "root"), "item");
    EXPECT_EQ(tinybind::attribute(item, "id"), "a");
    EXPECT_EQ(tinybind::attribute(item, "empty"), "");
    EXPECT_EQ(tinybind::attribute(item, "absent"), "");
    EXPECT_EQ(tinybind::requiredAttribute(item, "id"), "a");
    EXPECT_EQ(tinybind::requiredAttribute(item, "empty"), "");

    const tinybind::err e = caughtErr([&] { tinybind::requiredAttribute(item, "name"); });
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.message, "There is no attribute 'name' in element item (row:2 col:3)");
}

TEST(Tinybind, RequiredChild)
{
    XmlFile xml("<root><first/><item n=\"1\"/><item n=\"2\"/></root>");
    const tinybind::Element root = tinybind::root(xml.doc(), "root");
    EXPECT_EQ(tinybind::attribute(tinybind::child(root, "item"), "n"), "1");
    try {
        tinybind::child(root, "missing");
        ADD_FAILURE() << "no error";
    } catch (const tinybind::notfound& e) {
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.message, "There is no child element 'missing' in tag 'root'");
    }
}

TEST(Tinybind, ChildCursorVisitsNamedOrAllChildren)
{
    XmlFile xml("<root><a n=\"1\"/><b n=\"2\"/><!-- c -->text<a n=\"3\"/></root>");
    const tinybind::Element root = tinybind::root(xml.doc(), "root");
    auto visit = [&](const std::string& name) {
        std::vector<std::string> seen;
        for (tinybind::Children c = tinybind::findChild(root, name); c; c.next()) {
            seen.push_back(tinybind::attribute(*c, "n"));
        }
        return seen;
    };
    EXPECT_EQ(visit("a"), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(visit(""), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(visit("none"), std::vector<std::string>{});
}

TEST(Tinybind, TextOfAnElement)
{
    XmlFile xml("<root>\n"
                "<plain>hello</plain>\n"
                "<commented><!-- note -->value</commented>\n"
                "<mixed>one<b/>two</mixed>\n"
                "<empty/>\n"
                "<nested><b>inner</b></nested>\n"
                "<cdata><![CDATA[a < b]]></cdata>\n"
                "</root>\n");
    const tinybind::Element root = tinybind::root(xml.doc(), "root");
    EXPECT_EQ(tinybind::text(tinybind::child(root, "plain"), false), "hello");
    EXPECT_EQ(tinybind::text(tinybind::child(root, "commented"), false), "value");
    EXPECT_EQ(tinybind::text(tinybind::child(root, "cdata"), false), "a < b");
    EXPECT_EQ(tinybind::text(tinybind::child(root, "empty"), true), "");
    EXPECT_EQ(tinybind::text(tinybind::child(root, "nested"), true), "");

    tinybind::err e = caughtErr([&] { tinybind::text(tinybind::child(root, "mixed"), false); });
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.message, "There is not only text node in element 'mixed' (row:4 col:1)");

    e = caughtErr([&] { tinybind::text(tinybind::child(root, "empty"), false); });
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.message, "Text node not found in element 'empty' (row:5 col:1)");
}

TEST(Tinybind, LookupsOnAnEmptyHandle)
{
    const tinybind::Element none;
    const std::vector<std::function<void()>> lookups = {
        [&] { tinybind::attribute(none, "a"); },
        [&] { tinybind::requiredAttribute(none, "a"); },
        [&] { tinybind::child(none, "a"); },
        [&] { tinybind::findChild(none, "a"); },
        [&] { tinybind::text(none, true); },
    };
    for (const auto& lookup : lookups) {
        const tinybind::err e = caughtErr(lookup);
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.message, "no element pointer");
    }
}
