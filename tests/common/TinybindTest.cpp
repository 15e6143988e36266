/*
 * Tests the XML layer over TinyXML in two parts. The first loads small files and checks the
 * lookups for roots, children, attributes and text, together with the code, message and position
 * of their errors. The second feeds it documents beyond its limits on depth, attributes, nodes,
 * size and encoding. There a text runs through prepare, which refuses or passes it on, and through
 * parse, and the resulting tree is measured to show that the checks on the text alone hold the
 * bound.
 */
#include "common/tinybind.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Runs the action and returns a copy of the error, so a derived type such as parse_err is cut down
// to its err part. Tests that need the exact type or the position catch by hand instead. Other
// exceptions pass through.
tinybind::err caughtErr(const std::function<void()>& action)
{
    try {
        action();
    } catch (const tinybind::err& e) {
        return e;
    }
    ADD_FAILURE() << "no tinybind::err was raised";
    // The failure above does not stop the test, so a value must still be returned; no test here
    // expects the code -100.
    return tinybind::err(-100, "");
}

/// A document parsed from a file written for the test.
class XmlFile {
public:
    explicit XmlFile(const std::string& content) : path(dir / "test.xml")
    {
        writeFile(path, content);
        // Document reads the file in its constructor, so it can be made only after the content is
        // written.
        document.reset(new tinybind::Document(path));
    }
    tinybind::Document& doc() { return *document; }

    // The order of the members matters: the path is built from dir, and dir must come first to
    // exist by then. It is also destroyed last, after the document.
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

    // An address is taken as a plain file name, and nothing is fetched for it.
    e = caughtErr([&] { tinybind::Document d("http://host/catalog.xml"); });
    EXPECT_EQ(e.message, "File http://host/catalog.xml not exists");

    e = caughtErr([&] { tinybind::Document d(t.path()); });
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.message, t.path() + " is directory, xml file expected.");
}

TEST(Tinybind, SyntaxErrorsReportTheirPositionFromOne)
{
    // Columns count from one: in the third row, two blanks and the a tag with its attribute fill
    // columns 1 to 11, and the stray "<" stands in column 12. An empty document has no place to
    // point at and reports 0 and 0.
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
            // The codes -1, 0 and 1 appear in this file for errors raised outside parsing, so a
            // syntax error must lie above them.
            EXPECT_GT(e.code, 1);
        }
    }
}

TEST(Tinybind, RootElement)
{
    XmlFile xml("<?xml version=\"1.0\"?>\n<!-- head -->\n<catalog version=\"3\"/>\n");
    // The declaration and the comment before the root are passed over. An empty name, as in the
    // next check, accepts whatever root there is.
    EXPECT_EQ(tinybind::root(xml.doc(), "catalog")->ValueStr(), "catalog");
    EXPECT_EQ(tinybind::root(xml.doc(), "")->ValueStr(), "catalog");
    const tinybind::err e = caughtErr([&] { tinybind::root(xml.doc(), "product"); });
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.message, "Root element name not match");

    // This parses, but there is no root element at all. That case has code 0 and no message, which
    // tells it from a root with the wrong name.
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
    // An absent attribute and an empty one look the same through attribute; requiredAttribute is
    // the one that raises, and only for the absent one.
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
    // caughtErr would return a plain err, so the more special type notfound has to be caught here.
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
    // The cursor turns false after the last match. An empty name matches each child element, while
    // comments and texts are skipped. A name without a match gives an empty walk, not the error
    // child would raise.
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
    // Each element stands on a line of its own so that the rows in the messages can be read off:
    // mixed is in row 4, empty in row 5.
    XmlFile xml("<root>\n"
                "<plain>hello</plain>\n"
                "<commented><!-- note -->value</commented>\n"
                "<mixed>one<b/>two</mixed>\n"
                "<empty/>\n"
                "<nested><b>inner</b></nested>\n"
                "<cdata><![CDATA[a < b]]></cdata>\n"
                "</root>\n");
    const tinybind::Element root = tinybind::root(xml.doc(), "root");
    // The flag decides what happens when there is no text: true gives "", false raises. A comment
    // beside the text does no harm, but another element does, as in mixed.
    EXPECT_EQ(tinybind::text(tinybind::child(root, "plain"), false), "hello");
    EXPECT_EQ(tinybind::text(tinybind::child(root, "commented"), false), "value");
    EXPECT_EQ(tinybind::text(tinybind::child(root, "cdata"), false), "a < b");
    EXPECT_EQ(tinybind::text(tinybind::child(root, "empty"), true), "");
    // The text of an inner element does not count as text of the outer one.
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
    // A handle that points to no element must give an error in each lookup and not a null access.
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

namespace {

// With a tag of one letter, an opening tag takes 3 bytes and a closing one 4. The callers rely on
// this when they cut: the first 600 bytes of 200 levels are the opening tags alone.
std::string nested(const std::string& tag, int levels)
{
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
        open += "<" + tag + ">";
        close += "</" + tag + ">";
    }
    return open + close;
}

/// How deep the parsed tree goes, walked without recursion.
int depthOf(const TiXmlNode& document)
{
    int deepest = 0;
    // The document itself has depth 0 and the root element depth 1. The pending nodes are kept on
    // the heap, so a very deep tree cannot exhaust the call stack of the test.
    std::vector<std::pair<const TiXmlNode*, int>> pending = {{&document, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
            pending.push_back({c, depth + 1});
        }
    }
    return deepest;
}

std::string repeated(const std::string& unit, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

/// The message parse gives text; "" when it parses. What the checks let
/// through also goes to TinyXML as it is, without the depth check after
/// parsing: the checks alone must keep TinyXML within the bound.
std::string refusal(const std::string& text)
{
    std::string prepared;
    try {
        prepared = tinybind::prepare(text);
    } catch (const tinybind::parse_err& e) {
        return e.message;
    }
    TiXmlDocument raw;
    // The raw parse uses the prepared text, as prepare may return something other than what it was
    // given.
    raw.Parse(prepared.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    // One level more than the limit is allowed, because an element at the deepest level may still
    // hold a text or comment, which depthOf counts as a node below it.
    EXPECT_LE(depthOf(raw), tinybind::maxDepth + 1) << text.substr(0, 200);
    TiXmlDocument document;
    try {
        // The whole route gets the text as it came, in a document of its own, so the raw parse
        // above cannot influence it.
        tinybind::parse(document, text);
    } catch (const tinybind::parse_err& e) {
        return e.message;
    }
    return "";
}

}  // namespace

TEST(TinybindBounds, HostileDocumentsAreRefusedBeforeTinyXmlSeesThem)
{
    std::string manyAttributes = "<a";
    // The loop runs up to and including the limit and so makes one attribute too many; the nodes
    // below are built the same way.
    for (int i = 0; i <= tinybind::maxAttributes; ++i) {
        manyAttributes += " a" + std::to_string(i) + "=''";
    }
    manyAttributes += "/>";
    std::string manyNodes = "<r>";
    for (std::size_t i = 0; i <= tinybind::maxNodes; ++i) {
        manyNodes += "<a/>";
    }
    manyNodes += "</r>";
    // Opening tags take 3 bytes each, so the first one beyond 256 levels begins at column 256 * 3
    // + 1 = 769, the position expected below.
    const std::string deep = nested("a", 100000);
    // A declaration whose quoted value TinyXML reads differently must not hide deeper levels.
    const std::string hiddenBehindDeclaration =
        "<r>" + nested("a", 200).substr(0, 600) + "<?xml encoding=\"x>\"?>" + nested("b", 200) + "</r>";
    // The expected text is compared as a prefix, so a row may leave out the position or cut it
    // after the row number. For the attribute references, one unit is 21 bytes long, and 256 * 21
    // + 1 gives column 5377.
    const struct {
        const char* name;
        std::string text;
        std::string refused;  // start of the message; "" when the text parses
    } cases[] = {
        {"100,000 levels", deep, "Elements nested deeper than 256 levels (row:1 col:769)"},
        {"257 levels", nested("a", 257), "Elements nested deeper than 256 levels"},
        {"256 levels", nested("a", 256), ""},
        {"levels after a comment that ends early", "<r>\n<!-- <a><a> -->" + nested("b", 300) + "</r>",
         "Elements nested deeper than 256 levels (row:2 col:"},
        {"levels inside a comment, CDATA and an attribute", "<r><!--" + nested("a", 300) + "--><![CDATA[" +
                                                                  nested("a", 300) + "]]><q v=\"" +
                                                                  nested("a", 300) + "\"/></r>",
         ""},
        {"closing tags in an attribute value", nested("a", 200).substr(0, 600) + "<q v='" + nested("a", 200).substr(600) +
                                                   "'>" + nested("c", 100),
         "Elements nested deeper than 256 levels"},
        {"declaration hiding a '>'", hiddenBehindDeclaration, "Error parsing Declaration."},
        {"declaration of any other shape", "<?xml-stylesheet href='a.xsl'?><r/>", "Error parsing Declaration."},
        {"usual declaration", "<?xml version=\"1.0\" encoding='UTF-8' standalone=\"yes\" ?>\n<r/>", ""},
        {"more attributes than allowed", manyAttributes, "Element with more than 100 attributes"},
        {"more nodes than allowed", manyNodes, "Document holds more than 500000 nodes"},
        {"larger than allowed", "<r>" + std::string(tinybind::maxDocumentBytes, ' ') + "</r>",
         "Document larger than 16 MiB"},
        {"invalid byte", "<r>\n caf\xE9 </r>", "Invalid UTF-8 text (row:2 col:5)"},
        {"overlong encoding", "<r a='\xC0\xBC'/>", "Invalid UTF-8 text"},
        {"surrogate", "<r>\xED\xA0\x80</r>", "Invalid UTF-8 text"},
        {"cut-off sequence", "<r>\xE6\x97", "Invalid UTF-8 text"},
        {"NUL byte", std::string("<r/>\0<a><a>", 11), "NUL character in document (row:1 col:5)"},
        {"byte order mark inside", "<r \xEF\xBB\xBF a='1'/>", "Invalid UTF-8 text"},
        // A numeric reference reaches to the next ";" and swallows what lies before its digits, end tags included.
        {"hex reference hiding end tags in attribute values", repeated("<a x=\"&#x\"></a>x41;\">", 300),
         "Elements nested deeper than 256 levels (row:1 col:5377)"},
        {"hex reference hiding end tags in text", repeated("<a>&#x</a>x41;", 300),
         "Elements nested deeper than 256 levels"},
        {"decimal reference hiding end tags in text", repeated("<a>&#</a>#65;", 300),
         "Elements nested deeper than 256 levels"},
        {"references read as characters", "<r a=\"&#x41;&#65;&amp;&#;\">&#x42; &lt; &#; & </r>", ""},
        {"reference TinyXML cannot read", "<r>&#x</r>" + nested("a", 300) + ";</r>", "Error reading Element value."},
        {"end tag longer than the name", "<a>" + nested("b", 200) + "</ab>" + nested("c", 100) + "</a>",
         "Error reading end tag."},
        {"start tag after a blank", "<r>" + repeated("< a>", 300) + "</r>", ""},
        {"line ends as TinyXML reads them", "<r>\r" + nested("a", 257) + "</r>",
         "Elements nested deeper than 256 levels (row:2 col:"},
        {"byte order mark first, multi-byte names and texts", "\xEF\xBB\xBF<r\xC3\xA9 n='\xE6\x97\xA5'>\xF0\x9F\x93\xA6</r\xC3\xA9>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = refusal(c.text);
        // An empty expectation needs its own branch: as a prefix it would match any message, and a
        // refusal would go unnoticed.
        if (c.refused.empty()) {
            EXPECT_EQ(message, "") << c.name;
        } else {
            EXPECT_EQ(message.substr(0, c.refused.size()), c.refused) << c.name << ": " << message;
        }
    }
}

TEST(TinybindBounds, FileAndMessageGetTheSameRefusal)
{
    TempDir t;
    // The declaration takes the first row, so the same excess level is now reported in row 2 with
    // the column unchanged.
    writeFile(t / "deep.xml", "<?xml version=\"1.0\"?>\n" + nested("a", 100000));
    try {
        tinybind::Document d(t / "deep.xml");
        ADD_FAILURE() << "a 100,000 levels deep file was read";
    } catch (const tinybind::parse_err& e) {
        EXPECT_EQ(e.message, "Elements nested deeper than 256 levels (row:2 col:769)");
        EXPECT_EQ(e.row, 2);
    }
    // CR LF line ends read as in a file, and a well-formed request parses.
    TiXmlDocument request;
    tinybind::parse(request, "<q\r\n cookie=\"c\"\r\n/>");
    EXPECT_EQ(tinybind::attribute(tinybind::root(request, "q"), "cookie"), "c");
    // The row is where the element starts, although its attributes continue on later lines.
    EXPECT_EQ(request.RootElement()->Row(), 1);
}

TEST(TinybindBounds, SixteenMebibytesAreReadOrRefusedInBoundedTime)
{
    // The 64 bytes leave room for the tags and comment marks wrapped around the fillers, so these
    // cases stay just inside the size limit.
    const std::size_t size = tinybind::maxDocumentBytes - 64;
    std::string manyAttributes;
    for (int i = 0; i < tinybind::maxAttributes; ++i) {
        manyAttributes += " a" + std::to_string(i) + "=''";
    }
    // Each element is budgeted as itself plus its attributes: 500000 / 101 is 4950, less one for
    // the element around them.
    const int wideElements = static_cast<int>(tinybind::maxNodes / (tinybind::maxAttributes + 1)) - 1;
    // Repeat counts are the size divided by the length of the unit, such as 6 for "&#x41;" and 14
    // for the reference unit. The deepest case leaves out 300 nodes to make room for its 255
    // levels, 499955 in total.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"references read as characters", "<r>" + repeated("&#x41;", static_cast<int>(size / 6)) + "</r>"},
        {"references without an end", "<r>" + repeated("&#x", static_cast<int>(size / 3)) + "</r>"},
        {"references that reach the end", "<r>" + repeated("&#1", static_cast<int>(size / 3)) + ";</r>"},
        {"reference units", repeated("<a>&#x</a>x41;", static_cast<int>(size / 14))},
        {"elements with every attribute allowed",
         "<r>" + repeated("<a" + manyAttributes + "/>", wideElements) + "</r>"},
        {"the most nodes at the deepest level",
         nested("d", 255).substr(0, 255 * 3) + repeated("<b/>", static_cast<int>(tinybind::maxNodes) - 300) +
             nested("d", 255).substr(255 * 3)},
        {"one long text", "<r>" + std::string(size, 'x') + "</r>"},
        {"one long comment", "<r><!--" + std::string(size, '<') + "--></r>"},
        {"unknown nodes", "<r>" + repeated("<!x>", static_cast<int>(size / 4)) + "</r>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case above the limit could be refused for its size alone and would then measure
        // nothing.
        ASSERT_LE(c.text.size(), tinybind::maxDocumentBytes);
        const auto began = std::chrono::steady_clock::now();
        TiXmlDocument document;
        // Parsing and refusing are both fine here; only the time counts. An exception of another
        // type still fails the test.
        try {
            tinybind::parse(document, c.text);
        } catch (const tinybind::parse_err&) {
        }
        // Freeing the tree falls inside the measured time, since giving back half a million nodes
        // is part of the cost.
        document.Clear();
        // Well under a second each in a release build; generous for the sanitizers on a loaded machine.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), testsupport::scaled(30.0));
    }
}
