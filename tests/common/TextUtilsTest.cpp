/*
 * Checks a set of free text helpers, a tag set and a few system helpers by comparing results with
 * fixed expectations. Splitting, quoting and conversion are driven by tables of input and wanted
 * output, so a new case is usually one more row. The environment, terminal and sleep tests touch
 * state of the whole process: variables, file descriptor 1 and a second thread. The terminal test
 * therefore has to put standard output back before it reports its last results.
 */
#include "common/TextUtils.h"

#include "common/error.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using testsupport::LogCapture;

namespace {

typedef std::vector<std::string> Texts;

TEST(SplitCommaList, FieldsAreTrimmedAndOuterEmptiesDropped)
{
    // Only the empty fields at the two ends go: ",alpha,,beta," keeps the one between the two
    // words, while ",,," is nothing but ends and gives no field at all. Quotes and backslashes
    // protect a comma from splitting.
    const struct {
        std::string text;
        Texts fields;
    } cases[] = {
        {"", {}},
        {" alpha , beta ", {"alpha", "beta"}},
        {",alpha,,beta,", {"alpha", "", "beta"}},
        {",,,", {}},
        {"\"a,b\",c", {"a,b", "c"}},
        {"a\\,b", {"a,b"}},
        {"a\\nb", {"a\nb"}},
        {"say \\\"hi\\\"", {"say \"hi\""}},
        {"back\\\\slash", {"back\\slash"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitCommaList(c.text), c.fields) << "text: " << c.text;
    }
}

TEST(SplitCommaList, BadEscapesRaiseTheTokenizerError)
{
    // The escape character needs a follower, and the table above shows the accepted ones: comma,
    // n, quote and backslash. A text that ends in the backslash and an escaped q both raise.
    EXPECT_THROW(splitCommaList("abc\\"), std::runtime_error);
    EXPECT_THROW(splitCommaList("a\\qb"), std::runtime_error);
}

TEST(SplitAt, EveryPieceKeptAsItIs)
{
    // Unlike splitCommaList, n separators give n + 1 pieces: "a,,b," has three commas and four
    // pieces, and the empty text is one empty piece. Quotes mean nothing here, so "x,y" in quotes
    // is cut inside them.
    const struct {
        std::string text;
        Texts pieces;
    } cases[] = {
        {"", {""}},
        {"one", {"one"}},
        {"a,,b,", {"a", "", "b", ""}},
        {",", {"", ""}},
        {" a , b", {" a ", " b"}},
        {"\"x,y\"", {"\"x", "y\""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitAt(c.text, ','), c.pieces) << "text: " << c.text;
    }
    EXPECT_EQ(splitAt("7.9.2009", '.'), (Texts{"7", "9", "2009"}));
}

TEST(ParseSpaceSeparatedValues, QuotedAndPlainValues)
{
    // A quote opens a quoted value only at the start of a value, so it stays a plain character in
    // "it's". Backslash escapes work in double quotes but not in single ones. A quote that is
    // never closed runs to the end of the line, and a backslash left hanging there is dropped.
    const struct {
        std::string line;
        Texts values;
    } cases[] = {
        {"", {}},
        {"  one\ttwo  ", {"one", "two"}},
        {"a 'b c' d", {"a", "b c", "d"}},
        {"'no \\escape'", {"no \\escape"}},
        {"\"say \\\"hi\\\"\" x", {"say \"hi\"", "x"}},
        {"plain\"quote it's", {"plain\"quote", "it's"}},
        {"'' \"\"", {"", ""}},
        {"a \"rest of line", {"a", "rest of line"}},
        {"a \"", {"a", ""}},
        {"a \"ends with\\", {"a", "ends with"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseSpaceSeparatedValues(c.line), c.values) << "line: " << c.line;
    }
}

TEST(ParseSpaceSeparatedValues, ClosingQuoteMustEndTheValue)
{
    // EXPECT_THROW cannot look into the error, so it is caught by hand to compare its four
    // numbers.
    try {
        parseSpaceSeparatedValues("x \"quoted\"tail");
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.e_class, 0);
        EXPECT_EQ(e.repeat, 1);
        EXPECT_EQ(e.sysState, 1);
        EXPECT_EQ(e.support, 2);
    }
    EXPECT_THROW(parseSpaceSeparatedValues("'a'b"), error);
}

TEST(ReleaseTags, EmptySetMeansStable)
{
    ReleaseTags tags;
    // The word asked for is trimmed and lowered before the lookup. A set without tags answers as
    // if it held just "stable", both in contains and in join.
    EXPECT_TRUE(tags.contains(" STABLE "));
    EXPECT_FALSE(tags.contains("release"));
    EXPECT_EQ(tags.join(), "stable");

    tags.assign("Release, CURRENT");
    EXPECT_TRUE(tags.contains("release"));
    EXPECT_TRUE(tags.contains("current"));
    EXPECT_FALSE(tags.contains("stable"));
    const std::string joined = tags.join();
    // Either order is accepted, so join promises no order to its callers.
    EXPECT_TRUE(joined == "release,current" || joined == "current,release") << joined;

    // A release without tags is stable, whether the attribute is empty or blank.
    for (const char* text : {"", "  "}) {
        tags.assign(text);
        EXPECT_TRUE(tags.contains("stable")) << "'" << text << "'";
        EXPECT_EQ(tags.join(), "stable");
    }

    // The empty field between the commas counts as a tag of its own. The set is then not empty,
    // and "stable" is no longer implied.
    tags.assign("beta,,beta");
    EXPECT_TRUE(tags.contains("beta"));
    EXPECT_TRUE(tags.contains(""));
    EXPECT_FALSE(tags.contains("stable"));
}

TEST(ToBool, TrueWordsAndTheLogLineForUnknownOnes)
{
    // The comparison is case-sensitive: "YES" and "On" are unknown words and become false with a
    // log line. The known false words and the empty text give false silently.
    const struct {
        const char* text;
        bool value;
        bool logged;
    } cases[] = {
        {"true", true, false}, {"1", true, false},    {"yes", true, false},  {"on", true, false},
        {"", false, false},    {"false", false, false}, {"0", false, false}, {"no", false, false},
        {"off", false, false}, {"2", false, true},     {"YES", false, true}, {"On", false, true},
    };
    for (const auto& c : cases) {
        // A fresh capture for each row keeps the log line of one word from being found while
        // checking the next.
        LogCapture log(2);
        EXPECT_EQ(toBool(std::string(c.text)), c.value) << c.text;
        EXPECT_EQ(toBool(c.text), c.value) << c.text;
        if (c.logged) {
            EXPECT_NE(log.text().find(std::string("Converting to boolean: '") + c.text +
                                      "' has been converted to 'false'"),
                      std::string::npos)
                << log.text();
        } else {
            EXPECT_EQ(log.text(), "") << c.text;
        }
    }
    // The cast picks the const char* overload, which must read a null pointer as false.
    EXPECT_FALSE(toBool(static_cast<const char*>(nullptr)));
}

TEST(ParseNumber, LeadingNumberOrInvalidFormat)
{
    // Parsing does not simply stop at the first odd character: "12-5" gives 12, but "1.5" and
    // "0x10" raise. An empty text is 0, and a number too large for the type raises instead of
    // wrapping.
    EXPECT_EQ(parseNumber("-42"), -42);
    EXPECT_EQ(parseNumber("+7"), 7);
    EXPECT_EQ(parseNumber(""), 0);
    EXPECT_EQ(parseNumber("12-5"), 12);
    for (const char* bad : {"1.5", " 1", "0x10", "99999999999999999999999"}) {
        try {
            parseNumber(bad);
            FAIL() << bad;
        } catch (const error& e) {
            EXPECT_EQ(e.e_class + e.repeat + e.sysState + e.support, 0) << bad;
        }
    }
}

TEST(Escaping, QuoteStringForLogs)
{
    // Bytes outside printable ASCII are written one by one as two hex digits, so a two-byte UTF-8
    // letter becomes two escapes. The surrounding quotes are part of the result.
    EXPECT_EQ(quoteString("a\tb"), "\"a\\x09b\"");
    EXPECT_EQ(quoteString("say \"x\" \\ ok"), "\"say \\\"x\\\" \\\\ ok\"");
    EXPECT_EQ(quoteString("\xc3\xbc\x7f"), "\"\\xc3\\xbc\\x7f\"");
    EXPECT_EQ(quoteString(""), "\"\"");
}

TEST(Escaping, HtmlEscapeJs)
{
    // A line feed becomes both a br element and an escaped line feed, while the carriage return
    // and the 0x01 byte vanish.
    EXPECT_EQ(htmlEscapeJs("a\tb\nc\fd\re\x01"), "\"a\\tb<br>\\nc\\fde\"");
    EXPECT_EQ(htmlEscapeJs("\"&'/<>\\"), "\"&quot;&amp;&apos;\\/&lt;&gt;\\\\\"");
    EXPECT_EQ(htmlEscapeJs("\xc3\xbc"), "\"\xc3\xbc\"");
}

TEST(Escaping, JavaScriptStringsAndQueryValues)
{
    // Neither quote can end the literal, no line break splits it, and no
    // "</script>" inside it can end the script element around it.
    EXPECT_EQ(jsStringEscape("it's \"x\" \\ a\r\nb"), "it\\'s \\\"x\\\" \\\\ a\\r\\nb");
    // Only a slash right after "<" is escaped; the next check shows that a lone "<" or "/" stays.
    EXPECT_EQ(jsStringEscape("</script><script>alert(2)</script>"), "<\\/script><script>alert(2)<\\/script>");
    EXPECT_EQ(jsStringEscape("a < b / c <"), "a < b / c <");
    // JSON strings: only the quote, the backslash and control characters change.
    EXPECT_EQ(jsonString("q\"\\</x>\n\t\x01\x7f \xc3\xbc'"), "\"q\\\"\\\\</x>\\u000a\\u0009\\u0001\\u007f \xc3\xbc'\"");
    EXPECT_EQ(jsonString(""), "\"\"");
    EXPECT_EQ(percentEncode("../../etc/passwd"), "..%2F..%2Fetc%2Fpasswd");
    EXPECT_EQ(percentEncode("a b&c=\"<\xc3\xbc-_.~"), "a%20b%26c%3D%22%3C%C3%BC-_.~");
}

TEST(Escaping, NewlinesAndRegularExpressions)
{
    // The carriage return is dropped and the line feed stays behind the tag, so the text keeps its
    // lines.
    EXPECT_EQ(newlinesToBr("a\r\nb\n"), "a<br />\nb<br />\n");
    EXPECT_EQ(regexEscape("a.b^c$d|e(f)g[h]i{j}k*l+m?n\\o"),
              "a\\.b\\^c\\$d\\|e\\(f\\)g\\[h\\]i\\{j\\}k\\*l\\+m\\?n\\\\o");
    EXPECT_EQ(regexEscape("plain-text"), "plain-text");
}

TEST(Trimming, TextsAndCStrings)
{
    EXPECT_EQ(trim(" \f\n\r\t\vx y\v "), "x y");
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(trimRight("  x  \n"), "  x");
    EXPECT_EQ(trimRight("\t"), "");

    // An array and not a literal, because trimCString writes into the buffer it is given.
    char buffer[] = "  \t mid dle \r\n";
    trimCString(buffer);
    EXPECT_STREQ(buffer, "mid dle");
    char blank[] = " \t ";
    trimCString(blank);
    EXPECT_STREQ(blank, "");
    trimCString(nullptr);
}

TEST(SmallTextHelpers, CaseDotsAndSuffixes)
{
    // Only ASCII letters are lowered; the two bytes of a UTF-8 capital must come through
    // unchanged.
    std::string text = "MiXeD-42\xc3\x9c";
    toLowerInPlace(text);
    EXPECT_EQ(text, "mixed-42\xc3\x9c");
    EXPECT_EQ(upToFirstDot("7.4.1708"), "7");
    EXPECT_EQ(upToFirstDot("12"), "12");
    // The suffix is longer than the text, where an unchecked difference of the lengths would wrap
    // around.
    EXPECT_FALSE(endsWith("abc", "xabc"));
    EXPECT_TRUE(endsWith("abc", "bc"));
    EXPECT_TRUE(endsWith("abc", ""));
    EXPECT_FALSE(endsWith("abc", "ab"));
}

TEST(Environment, UnsetAndEmptyLookTheSame)
{
    ::unsetenv("MORVANE_TEXTUTILS_TEST");
    EXPECT_EQ(getEnv("MORVANE_TEXTUTILS_TEST"), "");
    setEnv("MORVANE_TEXTUTILS_TEST", "one");
    setEnv("MORVANE_TEXTUTILS_TEST", "two");
    EXPECT_EQ(getEnv("MORVANE_TEXTUTILS_TEST"), "two");
    setEnv("MORVANE_TEXTUTILS_TEST", "");
    EXPECT_EQ(getEnv("MORVANE_TEXTUTILS_TEST"), "");
}

TEST(Sleeping, AnInterruptedThreadLeavesBeforeSleeping)
{
    // The request is made before the thread reaches the sleep, so only the
    // interruption point in front of the sleep can end it quickly.
    std::atomic<bool> requested(false);
    // A plain bool is enough: the worker writes it, and it is read only after join, which orders
    // the two.
    bool interrupted = false;
    boost::thread worker([&] {
        // The standard yield is no Boost interruption point, so the request stays pending until
        // sleepMs is entered.
        while (!requested) {
            std::this_thread::yield();
        }
        try {
            sleepMs(60000);
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    // Must come before the flag is set, or the worker could already be asleep when the request
    // arrives.
    worker.interrupt();
    requested = true;
    worker.join();
    EXPECT_TRUE(interrupted);
}

TEST(Terminal, ColumnsOfStandardOutput)
{
    // Descriptor 1 is replaced twice below, so a copy is kept to restore it.
    const int savedStdout = ::dup(1);
    ASSERT_GE(savedStdout, 0);

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::dup2(pipeEnds[1], 1);
    ::unsetenv("COLUMNS");
    // With COLUMNS unset and a pipe as output there is no width to be found, which reads as 0.
    EXPECT_EQ(terminalColumns(), 0);
    // COLUMNS says the width wherever output goes; what is no column count is passed over.
    std::vector<std::pair<const char*, int>> columnsCases = {
        {"60", 60}, {"65535", 65535}, {"1", 1}, {"0", 0}, {"", 0}, {"abc", 0}, {"-5", 0}, {"+60", 0},
        {" 60", 0}, {"60x", 0}, {"060", 0}, {"65536", 0}, {"99999999999999999999", 0}};
    for (const auto& c : columnsCases) {
        ::setenv("COLUMNS", c.first, 1);
        EXPECT_EQ(terminalColumns(), c.second) << "COLUMNS=" << c.first;
    }

    // A pseudo-terminal gives the test a terminal of known size. O_NOCTTY keeps it from becoming
    // the controlling terminal of the process, and the slave side can be opened only after the
    // grant and unlock calls.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct winsize size = {};
    size.ws_col = 123;
    size.ws_row = 40;
    ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &size), 0);
    ::dup2(slave, 1);
    ::setenv("COLUMNS", "60", 1);
    // The terminal says 123, yet a valid COLUMNS wins. With "wide" below, the value is passed over
    // and the terminal is asked.
    const int chosen = terminalColumns();
    ::setenv("COLUMNS", "wide", 1);
    const int columns = terminalColumns();
    ::unsetenv("COLUMNS");

    ::dup2(savedStdout, 1);
    ::close(savedStdout);
    ::close(slave);
    ::close(master);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    // Compared only now, with standard output restored, so that a failure message reaches the real
    // output.
    EXPECT_EQ(columns, 123);
    EXPECT_EQ(chosen, 60);
}

TEST(Stopwatch, CountsWholeSeconds)
{
    Stopwatch watch;
    watch.start();
    EXPECT_GE(watch.elapsed(), 0.0);
    EXPECT_LT(watch.elapsed(), 5.0);
}

}  // namespace

TEST(ShellWord, PlainTextsStayAndOthersAreOneQuotedWord)
{
    // A single quote cannot be escaped inside single quotes, so "it's" closes the quoted part,
    // adds \' and opens a new one. The NUL row passes its length, 3, because the plain constructor
    // would stop after the first letter.
    struct Case {
        std::string text;
        std::string word;
    } cases[] = {
        {"foo=1.0-2", "foo=1.0-2"},
        {"libfoo:amd64", "libfoo:amd64"},
        {"bar-", "bar-"},
        {"", "''"},
        {"1:2.0~rc1-1", "'1:2.0~rc1-1'"},
        {"a;b", "'a;b'"},
        {"$(touch x)", "'$(touch x)'"},
        {"it's", "'it'\\''s'"},
        {std::string("a\0b", 3), "'" + std::string("a\0b", 3) + "'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shellWord(c.text), c.word);
    }
    // What the shell makes of the word is the text itself.
    for (const char* text : {"a;b", "$(touch x)", "it's", "x y"}) {
        // A real shell reads the word back, and printf %s adds no line end, so the output must
        // equal the text exactly.
        EXPECT_EQ(testsupport::sh("printf %s " + shellWord(text)).out, text);
    }
}
