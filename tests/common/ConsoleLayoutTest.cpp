#include "common/ConsoleLayout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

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

}  // namespace
