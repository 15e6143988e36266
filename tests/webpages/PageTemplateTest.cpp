// The page template engine, rendered into a reply space of its own.

#include "webpages/PageTemplate.h"

#include "httpd/zuhttpd.h"
#include "messages/Messages.h"

#include "support/EnglishCatalog.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using webpages::PageVariables;

/// A reply space of size bytes, prefilled with "prefix".
struct ReplySpace {
    explicit ReplySpace(std::size_t size, const std::string& prefix = std::string()) : space(size, '\0')
    {
        arg.reply.data = &space[0];
        arg.reply.size = size;
        // Nothing checks the length here: the prefix must fit into size bytes.
        prefix.copy(&space[0], prefix.size());
        arg.reply.used = prefix.size();
    }
    // Takes the length from the used count and not from a terminator, as the space is filled with
    // zero bytes.
    std::string text() const { return std::string(arg.reply.data, arg.reply.used); }
    // The reply's data pointer refers to this string's buffer, so a copied ReplySpace would still
    // write into the original's.
    std::string space;
    zuhttpd::HandlerArg arg = {};
};

struct Rendered {
    std::string text;
    std::vector<std::string> log;
};

// Takes the variables by value because rendering adds unknown names to the map; one case would
// otherwise change the next.
Rendered render(const std::string& page, PageVariables variables, std::size_t size = 65536)
{
    ReplySpace reply(size);
    testsupport::LogCapture capture(3);
    std::size_t n = webpages::send_html_chunk(&reply.arg, page.data(), page.size(), variables);
    // The space starts empty, so the returned count of bytes added must equal the whole used
    // length.
    EXPECT_EQ(n, reply.arg.reply.used);
    EXPECT_EQ(reply.arg.flags & zuhttpd::REPLY_DONE, 0);
    return {reply.text(), capture.lines()};
}

class PageTemplate : public ::testing::Test {
protected:
    // Tags without a sign, such as {web_caption}, are looked up in the message catalog, so it has
    // to be in place before a page is rendered.
    testsupport::EnglishCatalog english;
};

TEST_F(PageTemplate, RendersTagsAsTheirValues)
{
    // 128 characters is the longest name taken as a tag; with one more, the braces and name are
    // left as text.
    const std::string name128(128, 'n'), name129(129, 'n');
    // The explicit length 7 keeps the zero byte inside the value, which is written only up to it,
    // as "be".
    const PageVariables vars = {{"a", "A"},      {"b", "<b>&B</b>"}, {"one", "1"},    {"zero", "0"},
                                {"no", "no"},    {"false", "false"}, {"empty", ""},   {"yes", "yes"},
                                {name128, "LONG"}, {name129, "TOO"}, {"nul", std::string("be\0fore", 7)}};
    // "0", "no", "false", an empty value and an unset name count as false: {#name} hides its
    // content then and {^name} shows it. A hidden outer section hides whatever is inside. A
    // comment runs to the next "!}", so "c{!}d!}e" gives "ce"; left open, it swallows the rest,
    // whereas an unclosed tag is kept as text.
    struct Case {
        std::string page;
        std::string expected;
    } cases[] = {
        {"x{@a}{@b}y", "xA<b>&B</b>y"},
        {"<title>{web_caption}</title>", "<title>Quarn Installer</title>"},
        {"{#one}{@a}{/one}", "A"},
        {"{#zero}hidden{/zero}|{#no}hidden{/no}|{#false}hidden{/false}|{#empty}hidden{/empty}|{#unset}h{/unset}",
         "||||"},
        {"{^zero}0{/zero}{^no}n{/no}{^false}f{/false}{^empty}e{/empty}{^unset}u{/unset}{^one}hidden{/one}",
         "0nfeu"},
        {"{#yes}[{#zero}in{/zero}{^one}in{/one}{#one}shown{/one}]{/yes}", "[shown]"},
        {"{#zero}{#one}hidden{/one}{^one}hidden{/one}{/zero}after", "after"},
        {"{" + name128 + "}", Messages::getMessage(name128)},
        {"{@" + name128 + "}", "LONG"},
        {"{@" + name129 + "}", "{@" + name129 + "}"},
        {"{}{@}{#}{@a b}{ @a}", "{}{@}{#}{@a b}{ @a}"},
        {"a{!!}b{! any {@a} text !}c{!}d!}e", "abce"},
        {"a{! never closed {@a}", "a"},
        {"open {@a", "open {@a"},
        {"{@nul}", "be"},
        // The second brace is the first byte of a catalog key.
        {"{{@a}}", Messages::getMessage("{@a") + "}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render(c.page, vars).text, c.expected) << c.page.substr(0, 60);
    }
}

TEST_F(PageTemplate, LogsWhatItCannotUnderstand)
{
    // {@missing} is reported once though used twice, because the first lookup adds it to the map.
    // A closing tag that does not match leaves the section open, which brings a second warning at
    // the end of the page.
    struct Case {
        std::string page;
        std::string expected;
        std::vector<std::string> log;
    } cases[] = {
        {"{@a b}", "{@a b}",
         {"Warning: send_html_chunk() skipped what looks like a tag, but does not conform to constraints: 'a'"}},
        {"[{@missing}][{@missing}]", "[][]",
         {"Notice: send_html_chunk() encountered unresolved tag reference: '@missing'"}},
        {"{#one}x{/other}y", "xy",
         {"Notice: send_html_chunk() encountered unresolved tag reference: '/other'",
          "Warning: send_html_chunk() encountered invalid bracket sequence: expecting 'one', got 'other'",
          "Warning: send_html_chunk() has conditions stack in invalid state upon completion"}},
        {"{/one}z", "z", {"Warning: send_html_chunk() encountered invalid bracket sequence: expecting '', got 'one'"}},
        {"{#one}{/one}{@x}", "", {"Notice: send_html_chunk() encountered unresolved tag reference: '@x'"}},
    };
    for (const Case& c : cases) {
        Rendered r = render(c.page, {{"one", "1"}});
        EXPECT_EQ(r.text, c.expected) << c.page;
        std::vector<std::string> lines;
        for (const std::string& line : r.log) {
            // Lines that other code may have logged are left out, since the count is compared
            // exactly.
            if (line.find("send_html_chunk") != std::string::npos) {
                lines.push_back(line);
            }
        }
        ASSERT_EQ(lines.size(), c.log.size()) << c.page;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NE(lines[i].find(c.log[i]), std::string::npos) << lines[i];
        }
    }
}

TEST_F(PageTemplate, AnUnknownVariableIsAddedEmpty)
{
    PageVariables vars;
    ReplySpace reply(64);
    webpages::send_html_chunk(&reply.arg, "{#shown}x{/shown}", 17, vars);
    // Counted before the operator[] below, which would itself add a missing name.
    ASSERT_EQ(vars.count("shown"), 1u);
    EXPECT_EQ(vars["shown"], "");
}

TEST_F(PageTemplate, StopsAtTheEndOfTheReplySpace)
{
    PageVariables vars = {{"v", std::string(100, 'v')}};
    ReplySpace reply(64, "HEAD:");
    const std::string page = "0123456789{@v}tail";
    std::size_t n = webpages::send_html_chunk(&reply.arg, page.data(), page.size(), vars);
    // Of 64 bytes "HEAD:" takes 5, which leaves 59: ten digits and 49 of the 100 letters. The
    // value is cut in the middle and the tail is dropped.
    EXPECT_EQ(n, 59u);
    EXPECT_EQ(reply.text(), "HEAD:0123456789" + std::string(49, 'v'));
    // A full reply takes nothing more.
    EXPECT_EQ(webpages::send_html_chunk(&reply.arg, page.data(), page.size(), vars), 0u);
    EXPECT_EQ(reply.arg.reply.used, 64u);
}

TEST_F(PageTemplate, TheVersionVariableIsTheInstallersVersion)
{
    PageVariables vars;
    // Without this call the tag below would render as nothing, like any unknown variable.
    webpages::setVersionVariable(vars);
    EXPECT_EQ(render("css/style.css?{@zu_version}", vars).text, "css/style.css?3.20.18");
    EXPECT_STREQ(webpages::makerSiteAddress, "#");
    EXPECT_STREQ(webpages::makerTermsAddress, "#");
}

}  // namespace
