/*
 * Pins down how Regexp matches, what it raises on misuse and what its copies share. The second
 * constructor argument decides whether an object keeps sub-matches: with it, matchSub fills them
 * and getMatch reads them, while without it those calls are refused. Sub-matches belong to one
 * object and to its last successful matchSub. Errors are caught under the English catalog, so
 * their texts can be compared literally.
 */
#include "common/Regexp.h"

#include "common/error.h"
#include "support/EnglishCatalog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using testsupport::expectAttributes;

namespace {

/// Runs f, which must throw an error, with the English texts; answers the error.
template <class F>
error caught(F f)
{
    testsupport::EnglishCatalog english;
    return testsupport::caughtError(f);
}

}  // namespace

// A match is a search and need not cover the whole text: "(ab|cd)+e" is found in "xxcdabe" as
// "cdabe". Patterns that must cover a line carry their own anchors.
TEST(Regexp, MatchesNewlineSensitiveExtendedSyntax)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"^good$", "x\ngood\ny", true},  // anchors match at line ends inside the text
        {"^good$", "goods", false},
        {"a.b", "a\nb", false},  // a period does not match a newline
        {"a.b", "a-b", true},
        {"", "", true},  // the empty text answers whether the pattern matches it
        {"x", "", false},
        {"^$", "", true},
        {"\\d+", "abc123", true},  // escapes and classes the validators rely on
        {"^\\d+$", "12a", false},
        {"^[[:alnum:]_-]+$", "pkg_name-1", true},
        {"^[[:alnum:]_-]+$", "pkg name", false},
        {"\\w+://.+/.*", "http://host/path", true},
        {"(ab|cd)+e", "xxcdabe", true},
    };
    for (const Case& c : cases) {
        // The pointer and the std::string overloads have to agree, so each case goes through both,
        // with a newly compiled object each time.
        EXPECT_EQ(Regexp(c.pattern).match(c.text), c.matches) << c.pattern << " on " << c.text;
        EXPECT_EQ(Regexp(c.pattern).match(std::string(c.text)), c.matches) << c.pattern << " on " << c.text;
    }
}

TEST(Regexp, UncompilablePatternNamesPatternAndReason)
{
    error e = caught([] { Regexp("("); });
    const std::string prefix = "Unable to compile the regular expression '(': ";
    ASSERT_EQ(e.lines.size(), 1u);
    EXPECT_EQ(e.lines.back().compare(0, prefix.size(), prefix), 0) << e.lines.back();
    // The reason itself comes after the prefix and is not compared; the test only asks that there
    // is one.
    EXPECT_GT(e.lines.back().size(), prefix.size());
    expectAttributes(e, 0, 1, 1, 2);

    // Compiling with sub-matches takes the same path to the error, with the pattern quoted in it.
    error e2 = caught([] { Regexp("a[b", true); });
    EXPECT_NE(e2.lines.back().find("'a[b'"), std::string::npos) << e2.lines.back();
}

TEST(Regexp, NullTextIsAnInternalError)
{
    Regexp plain("a");
    error e = caught([&] { plain.match(static_cast<const char*>(nullptr)); });
    EXPECT_EQ(e.lines.back(),
              "Internal installer error: the NULL argument is specified instead of text string "
              "(Regexp:match(), line 31).");
    expectAttributes(e, 3, 1, 1, 3);

    // This pattern has to be compiled with sub-matches. On a plain one matchSub raises an error of
    // the same class 3 for that reason, and the check for null would go untested.
    Regexp sub("(a)", true);
    EXPECT_EQ(caught([&] { sub.matchSub(static_cast<const char*>(nullptr)); }).e_class, 3);
}

TEST(Regexp, AnyMatchTriesTheListInOrder)
{
    std::vector<Regexp> none;
    EXPECT_FALSE(anyMatch(none, "anything"));
    // With no pattern in the list nothing looks at the text, so even a null pointer gives false
    // instead of the internal error.
    EXPECT_FALSE(anyMatch(none, static_cast<const char*>(nullptr)));

    // The first text fits only the first pattern and the second only the last, so a search that
    // stopped after one entry would fail here.
    std::vector<Regexp> ignore{Regexp("^kernel-"), Regexp("-debuginfo$")};
    EXPECT_TRUE(anyMatch(ignore, "kernel-headers"));
    EXPECT_TRUE(anyMatch(ignore, std::string("glibc-debuginfo")));
    EXPECT_FALSE(anyMatch(ignore, "glibc"));
}

TEST(Regexp, MatchSubKeepsWholeMatchAndSubexpressions)
{
    Regexp r("(a)(b)?", true);
    // The whole match counts too: two groups plus one make 3, and the valid indexes are 0 to 2.
    // Index 3 raises std::out_of_range, not the installer's own error.
    EXPECT_EQ(r.getNumSubexpr(), 3);
    ASSERT_TRUE(r.matchSub("xa"));
    EXPECT_EQ(r.getMatch(0), "a");
    EXPECT_EQ(r.getMatch(1), "a");
    EXPECT_EQ(r.getMatch(2), "");  // took no part in the match
    EXPECT_THROW(r.getMatch(3), std::out_of_range);

    // A new match replaces the earlier results, so group 2, empty a moment ago, now holds "b".
    ASSERT_TRUE(r.matchSub("ab"));
    EXPECT_EQ(r.getMatch(0), "ab");
    EXPECT_EQ(r.getMatch(2), "b");

    Regexp version("^([0-9]+)\\.([0-9]+)$", true);
    ASSERT_TRUE(version.matchSub(std::string("12.11")));
    EXPECT_EQ(version.getMatch(1), "12");
    EXPECT_EQ(version.getMatch(2), "11");

    // A failed match leaves no sub-matches behind.
    EXPECT_FALSE(version.matchSub("12.x"));
    // Index 0 would be valid after a match, so the error comes from the missing sub-matches and
    // not from the range.
    error e = caught([&] { version.getMatch(0); });
    EXPECT_EQ(e.lines.back(),
              "Failed to call the getMatch function: This function does not support subexpressions. "
              "Subexpressions require using the matchSub function.");
    expectAttributes(e, 3, 1, 1, 3);
}

TEST(Regexp, SubmatchFunctionsRefusePatternsWithoutSubexpressions)
{
    // The pattern has a group, but the object was made without the second argument, and that alone
    // decides.
    Regexp plain("(a)");
    struct Case {
        error e;
        const char* text;
    } cases[] = {
        {caught([&] { plain.getNumSubexpr(); }),
         "Failed to call the function getNumSubexpr: This function accepts only regular expressions containing "
         "subexpressions."},
        {caught([&] { plain.matchSub("a"); }),
         "Failed to call the function matchSub: This function accepts only regular expressions containing "
         "subexpressions."},
        {caught([&] { plain.getMatch(0); }),
         "Failed to call the getMatch function: This function accepts only regular expressions that support "
         "submatches."},
    };
    // The errors were already collected while the table was built; the loop only compares them.
    for (const Case& c : cases) {
        EXPECT_EQ(c.e.lines.back(), c.text);
        expectAttributes(c.e, 3, 1, 1, 3);
    }
    // The refused calls leave the object usable for plain matching.
    EXPECT_TRUE(plain.match("xa"));
}

TEST(Regexp, CopiesShareThePatternButNotTheSubmatches)
{
    std::vector<Regexp> copies;
    {
        Regexp original("(x+)", true);
        ASSERT_TRUE(original.matchSub("axxb"));
        copies.push_back(original);
        // Copies an element of the vector into the vector itself, which may reallocate meanwhile;
        // it also makes a copy of a copy.
        copies.push_back(copies.front());
        Regexp assigned("y");
        // Assignment has to replace a pattern that is already compiled: if "y" stayed, the
        // matchSub("x") below would fail.
        assigned = original;
        // Self-assignment must not release the pattern the object still needs.
        assigned = assigned;
        copies.push_back(assigned);
        // Being copied does not cost the original its own sub-matches.
        EXPECT_EQ(original.getMatch(1), "xx");
    }
    // The original is gone; the copies still own the compiled pattern.
    for (Regexp& copy : copies) {
        // A copy starts without sub-matches although its source had them, so reading raises an
        // error until the copy has matched for itself.
        EXPECT_THROW(copy.getMatch(0), error);
        ASSERT_TRUE(copy.matchSub("x"));
        EXPECT_EQ(copy.getMatch(1), "x");
    }
}
