#include "common/ConsoleLayout.h"

#include "common/ConsoleText.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// Standard output and error writing to one terminal, laid out to 20 columns.
class Terminal20 : public ::testing::Test {
protected:
    std::stringbuf screen;
    std::ostream out{&screen};
    std::ostream err{&screen};
};

TEST_F(Terminal20, LongLinesBreakBetweenWordsUnderTheirIndent)
{
    {
        ConsoleLayout layout(out, err, 20);
        out << "  alpha beta gamma delta epsilon\n";
        // A word wider than the terminal stands whole; the terminal breaks it.
        out << "12345678901234567890X and more\n";
        // Japanese breaks between characters, at the row's last column.
        err << "\u30d5\u30a1\u30a4\u30eb\u3092\u30c0\u30a6\u30f3\u30ed\u30fc\u30c9\u3057\u307e\u3059\n";
    }
    EXPECT_EQ(screen.str(), "  alpha beta gamma \n  delta epsilon\n12345678901234567890X\nand more\n"
                            "\u30d5\u30a1\u30a4\u30eb\u3092\u30c0\u30a6\u30f3\u30ed\u30fc\n"
                            "\u30c9\u3057\u307e\u3059\n");
    // The streams have their own buffers again.
    out << "after";
    EXPECT_EQ(screen.str().substr(screen.str().size() - 5), "after");
}

TEST_F(Terminal20, PromptsAnswersAndRedrawnLinesKeepTheColumn)
{
    {
        ConsoleLayout layout(out, err, 20);
        // A prompt shows at once; what follows it on the row moves on whole.
        out << "Select a number" << std::flush;
        EXPECT_EQ(screen.str(), "Select a number");
        out << " [1-12]: " << std::flush;
        EXPECT_EQ(screen.str(), "Select a number\n[1-12]: ");
        // The answer's Enter began a row.
        ConsoleLayout::rowStarted();
        out << "12345678901234567890\n";
        // A line drawn again in place goes back over itself.
        err << "Downloading" << std::flush << "\b\b\b\b\b\b\b\b\b\b\bxy" << "345678901234567890" << std::flush;
        err << "\n";
        // Output held by one stream goes out before the other writes.
        out << "held ";
        err << "warning\n";
    }
    EXPECT_EQ(screen.str(), "Select a number\n[1-12]: 12345678901234567890\nDownloading\b\b\b\b\b\b\b\b\b\b\bxy"
                            "345678901234567890\nheld warning\n");
}

// Catalog texts carry line breaks for 80 columns. Where the layout had to
// break such a line, the text's own break would leave a short row alone: in
// prose, the next line carries on the paragraph instead, unless it is a list
// item, stands at another indent or follows the end of a sentence. A list
// item's further rows begin under its text.
TEST_F(Terminal20, ListItemsAndParagraphsOfATextKeepTheirShape)
{
    const struct {
        std::vector<std::string> writes;
        const char* shown;
    } cases[] = {
        {{"* alpha beta gamma delta\n"}, "* alpha beta gamma \n  delta\n"},
        {{"  - alpha beta gamma delta\n"}, "  - alpha beta gamma\n    delta\n"},
        {{"Would you like to help with\nthe work, if any?\n"}, "Would you like to \nhelp with the work, \nif any?\n"},
        {{"* alpha beta gamma delta\n  epsilon zeta\n  eta\n"}, "* alpha beta gamma \n  delta epsilon zeta\n  eta\n"},
        {{"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3067\u3059\u65e5\u672c\u8a9e\u306e\u30c6\n"
          "\u30ad\u30b9\u30c8\n"},
         "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3067\u3059\n"
         "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\n"},
        // Lines that stay as the text has them.
        {{"A line that wraps here.\nNext sentence.\n"}, "A line that wraps \nhere.\nNext sentence.\n"},
        {{"* alpha beta gamma delta\n* next item\n"}, "* alpha beta gamma \n  delta\n* next item\n"},
        {{"alpha beta gamma delta\n  indented\n"}, "alpha beta gamma \ndelta\n  indented\n"},
        {{"alpha beta gamma delta\n", "written apart\n"}, "alpha beta gamma \ndelta\nwritten apart\n"},
        {{"alpha beta gamma delta\n\nafter a gap\n"}, "alpha beta gamma \ndelta\n\nafter a gap\n"},
        {{"alpha beta gamma\nshort lines\n"}, "alpha beta gamma\nshort lines\n"},
    };
    for (const auto& c : cases) {
        std::stringbuf shown;
        std::ostream stream(&shown);
        {
            ConsoleLayout layout(stream, err, 20);
            for (const std::string& text : c.writes) {
                ConsoleLayout::writeParagraphs(stream, text);
            }
        }
        EXPECT_EQ(shown.str(), c.shown) << c.writes.front();
    }

    // Other text, an error's lines for one, keeps every line break.
    {
        ConsoleLayout layout(out, err, 20);
        out << "Would you like to help with\nthe work, if any?\n";
    }
    EXPECT_EQ(screen.str(), "Would you like to \nhelp with\nthe work, if any?\n");
    // Without a layout the text goes out as it is.
    std::ostringstream plain;
    ConsoleLayout::writeParagraphs(plain, "alpha beta gamma delta\nepsilon\n");
    EXPECT_EQ(plain.str(), "alpha beta gamma delta\nepsilon\n");
}

// The stop notices come after the terminal echoed "^C" in the middle of a
// row: they begin a row of their own and fit a narrow terminal in the
// scripts whose texts run long, with every word whole.
TEST(InterruptNotice, BeginsItsOwnRowAndFitsTheTerminal)
{
    for (const char* locale : {"en_US", "de_DE", "he_IL", "ar_SA", "th_TH", "ja_JP"}) {
        Messages::setLocale(std::string(locale) + ".UTF-8");
        for (const char* key : {"package_stop_wait", "rpm_stop_wait"}) {
            SCOPED_TRACE(std::string(locale) + " " + key);
            const std::string text = formatMessage(key, {"120"});
            EXPECT_EQ(std::string(locale) == "en_US", text.compare(0, 11, "Waiting for") == 0) << text;
            const std::string notice = ConsoleLayout::interruptNotice(text, 60);
            ASSERT_FALSE(notice.empty());
            EXPECT_EQ(notice[0], '\n');
            std::istringstream rows(notice.substr(1));
            std::string joined;
            std::size_t count = 0;
            for (std::string row; std::getline(rows, row); ++count) {
                EXPECT_LE(displayWidth(row), 60u) << row;
                EXPECT_FALSE(row.empty() || row.front() == ' ' || row.back() == ' ') << "[" << row << "]";
                joined += row;
            }
            EXPECT_GE(count, 2u);
            // Every character is there, in its order: only blanks were
            // dropped where a row ended.
            std::string letters = text;
            letters.erase(std::remove(letters.begin(), letters.end(), ' '), letters.end());
            joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
            EXPECT_EQ(joined, letters);
            // Wide rows show that the notice follows the terminal's width.
            EXPECT_EQ(ConsoleLayout::interruptNotice(text, 1000), "\n" + text);
        }
    }
    Messages::setLocale("en_US.UTF-8");
    EXPECT_EQ(ConsoleLayout::interruptNotice("Waiting.", 0), "Waiting.");
}

}  // namespace
