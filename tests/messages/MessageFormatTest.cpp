/*
 * Checks that turning a text and its values into a message yields a string even when their numbers
 * differ: surplus values are dropped, missing ones leave an empty place, and an unparsable text is
 * returned unchanged. The same rules are then checked for texts looked up by key in the English
 * catalog.
 */
#include "messages/MessageFormat.h"

#include "support/EnglishCatalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MessageFormat, PlaceholderMismatchesNeverThrow)
{
    const struct {
        const char* text;
        std::vector<std::string> values;
        const char* expected;
    } cases[] = {
        {"(%s of %s) ", {"1", "2"}, "(1 of 2) "},
        {"(%s of %s) ", {"1", "2", "3"}, "(1 of 2) "},
        {"(%s of %s) ", {"1"}, "(1 of ) "},
        {"(%s of %s) ", {}, "( of ) "},
        {"%2% then %1%", {"a", "b"}, "b then a"},
        {"no places", {"unused"}, "no places"},
        {"100%% done", {}, "100% done"},
        // Texts the formatter cannot parse come back as they are.
        {"50%", {"x"}, "50%"},
        {"%1% and %s", {"x", "y"}, "%1% and %s"},
    };
    // With two places and only "1" given, the second place becomes empty: "(1 of ) ".
    for (const auto& c : cases) {
        EXPECT_EQ(formatText(c.text, c.values), c.expected) << c.text;
    }
    EXPECT_EQ(formatText("%s-%s", {"a", "b"}), "a-b");
}

TEST(MessageFormat, CatalogTextsByKey)
{
    testsupport::EnglishCatalog english;
    EXPECT_EQ(formatMessage("download_total_progress", {"3", "7"}), "(3 of 7) ");
    EXPECT_EQ(formatMessage("download_total_progress", std::vector<std::string>{"3"}), "(3 of ) ");
    EXPECT_EQ(formatMessage("download_done"), "was finished.");
    // An unknown key comes back with the marker appended; having no places, that text ignores the
    // value.
    EXPECT_EQ(formatMessage("no_such_key_at_all", {"x"}), "no_such_key_at_all_(non_localized)");
}

}  // namespace
