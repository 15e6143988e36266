/*
 * Pins down the exact wording that error objects produce and the rules by which their attributes
 * and flags change. An error gathers lines through insertion, wrap() and addTrailer(); text()
 * joins them, and describeError() appends advice chosen from the attributes. Expected strings are
 * compared whole in most tests, so a changed line break or sentence fails here. The last test
 * turns to the pointer wrappers, which report a null access through the same error type.
 */
#include "common/checked_pointer.h"
#include "common/error.h"

#include <gtest/gtest.h>

TEST(Error, FreshErrorHasOneEmptyLine)
{
    error e;
    EXPECT_EQ(e.lines.size(), 1u);
    EXPECT_EQ(e.text(), "\n");
    EXPECT_STREQ(errorClassName(e), "e_class broken");
    EXPECT_EQ(describeError(e), "\n");
}

TEST(Error, WrapAddsNewestLineAndFillsOnlyUnsetAttributes)
{
    error e(error::classSystem, error::repeatNoAdvice, error::unset, error::supportMaybe);
    e << "A";
    // Class 4 and repeat 1 are already set and survive the values passed here; only the unset
    // state takes its new value, 1.
    e.wrap(error::classUser, error::repeatLater, error::stateStable, error::supportMaybe) << "B";
    EXPECT_EQ(e.e_class, 4);
    EXPECT_EQ(e.repeat, 1);
    EXPECT_EQ(e.sysState, 1);
    EXPECT_EQ(e.support, 2);
    EXPECT_EQ(e.text(), "B\nA\n");
    EXPECT_EQ(describeError(e),
              "B\nA\nNot all packages were installed.\nPlease resolve this issue and try to install the packages "
              "again.\nIf you cannot resolve the issue on your own, contact product technical support for assistance.");
    EXPECT_STREQ(errorClassName(e), "system");
}

TEST(Error, TrailerPrintsLastWhileInsertionsStayOnNewestLine)
{
    error e(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded);
    e << "first";
    // The trailer adds an empty last line, yet " more" still lands on "first". After the wrap()
    // below, insertions go to the new front line instead.
    e.addTrailer(error::unset, error::unset, error::unset, error::unset) << " more";
    EXPECT_EQ(e.text(), "first more\n\n");
    e.wrap(error::unset, error::unset, error::unset, error::unset) << "outer " << 42 << ' ' << std::string("x");
    EXPECT_EQ(e.text(), "outer 42 x\nfirst more\n\n");
}

TEST(Error, DescriptionAdviceBlockByAttributes)
{
    // Class, repeat, state and support, in constructor order. Advice comes out as state, repeat,
    // support: support 1 asks to resolve the issue, 3 to contact support, 2 gives both. With state
    // 0 its sentence is missing but its line break stays, hence the blank line in the last case.
    struct Case {
        int c, r, s, p;
        const char* expected;
    } cases[] = {
        // A user error is described by its lines alone.
        {2, 2, 3, 3, "L\n"},
        {0, 0, 0, 0, "L\n"},
        {3, 1, 1, 3, "L\nNot all packages were installed.\nPlease contact product technical support."},
        {4, 2, 3, 2,
         "L\nAttention! Your software might be inoperable.\nPlease try to install packages again later.\nPlease "
         "resolve this issue and try to install the packages again.\nIf you cannot resolve the issue on your own, "
         "contact product technical support for assistance."},
        {6, 1, 2, 1,
         "L\nWarning! Not all packages were installed.\nPlease check if your system services are operable.\nPlease "
         "resolve this issue and try to install the packages again."},
        {1, 2, 0, 0, "L\n\nPlease try to install packages again later."},
    };
    for (const Case& c : cases) {
        error e(c.c, c.r, c.s, c.p);
        e << "L";
        EXPECT_EQ(describeError(e), c.expected) << c.c << c.r << c.s << c.p;
    }
}

TEST(Error, ClassNames)
{
    const char* names[] = {"e_class broken", "repository", "user", "internal", "system", "dependencies", "packages",
                           "e_class broken"};
    // 0 and 7 lie just outside the named classes 1 to 6 and share the fallback name.
    for (int c = 0; c <= 7; ++c) {
        EXPECT_STREQ(errorClassName(error(c, 0, 0, 0)), names[c]);
    }
}

TEST(Error, FlagsAreASetAndCopiesKeepEverything)
{
    error e(error::classDependencies, error::repeatNoAdvice, error::stateStable, error::supportMaybe);
    e << "x";
    e.setFlag(error::noReport).setFlag(error::noReport);
    EXPECT_EQ(e.flags.size(), 1u);
    error copy(e);
    EXPECT_TRUE(copy.hasFlag(error::noReport));
    EXPECT_FALSE(copy.hasFlag(error::noLog));
    EXPECT_EQ(copy.text(), "x\n");
    EXPECT_EQ(copy.e_class, 5);
}

TEST(Error, InternalErrorNamesUnitAndLine)
{
    error e = internalError("Options", 115);
    EXPECT_EQ(e.text(), "An internal error occured in mor-vane, rev.03ca0f11741a+ Options, line 115.\n");
    EXPECT_EQ(e.e_class, 3);
    EXPECT_EQ(e.support, 3);
    error here = MORVANE_INTERNAL_ERROR();
    // The line number is left open so that edits above do not break the test.
    EXPECT_NE(here.text().find(" ErrorTest, line "), std::string::npos) << here.text();
}

TEST(Error, NullCheckedPointerThrowsInternalErrorWithUnsetState)
{
    struct Thing {
        int v = 1;
    };
    checked_pointer<Thing> empty;
    try {
        (void)empty->v;
        FAIL() << "no throw";
    } catch (error& e) {
        EXPECT_EQ(e.e_class, 3);
        EXPECT_EQ(e.sysState, 0);
        // rfind() from position 0 matches only a prefix, leaving the line number after the colon
        // open.
        EXPECT_EQ(e.text().rfind("Try of use NULL pointer: common/checked_pointer.h:", 0), 0u) << e.text();
    }

    // Static because a local class cannot use its function's automatic variables.
    static int deleted = 0;
    struct Counted {
        ~Counted() { ++deleted; }
    };
    {
        checked_autoclean_pointer<Counted> owner(new Counted);
        Counted* same = owner.get();
        owner = same;  // the same pointer again: nothing happens
        EXPECT_EQ(deleted, 0);
        // A different pointer deletes the first object at once; the second goes when the scope
        // ends, making two.
        owner = new Counted;
        EXPECT_EQ(deleted, 1);
    }
    EXPECT_EQ(deleted, 2);
}
