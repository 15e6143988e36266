#include "common/ConsoleText.h"

#include "common/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

}  // namespace

TEST(ConsoleText, DisplayWidthCountsTerminalColumns)
{
    const struct {
        const char* text;
        std::size_t width;
    } cases[] = {
        {"", 0},
        {"--tries arg (=3)", 16},
        {"Установить", 10},
        {"日本語のヘルプ", 14},
        {"한국어", 6},
        {"\xef\xbc\xa1\xef\xbd\xb1", 3},  // full-width A, half-width katakana A
        {"ที่นี่", 2},                      // Thai: two bases, four combining marks
        {"Tie\xcc\x82\xcc\x81ng Vie\xcc\xa3t", 10},
        {"\xe2\x80\x8e--source\xe2\x80\x8f", 8},
        {"\xff\xfe", 2},  // bytes that start no character still take a column each
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
    }
}

TEST(ConsoleText, ParagraphsBreakBetweenWordsByColumns)
{
    const struct {
        const char* text;
        std::size_t width;
        Lines lines;
    } cases[] = {
        {"fits exactly", 12, {"fits exactly"}},
        {"no width given", 0, {"no width given"}},
        // The blank stays at the end of the line; the next line drops one.
        {"alpha beta gamma", 11, {"alpha beta ", "gamma"}},
        {"alpha   beta", 6, {"alpha ", "  beta"}},
        // A word moves to the next line wherever the line has a blank, and
        // is never cut: a longer one stands whole on a line of its own...
        {"a preposterously", 12, {"a ", "preposterously"}},
        {"see https://kb.nordavine.example/mirror-setup-tool now", 20,
         {"see ", "https://kb.nordavine.example/mirror-setup-tool", "now"}},
        {"'--presets'-valinnalla.", 10, {"'--presets'-valinnalla."}},
        // ...also in letters that take two bytes each.
        {"предварительно определенный набор", 20, {"предварительно ", "определенный набор"}},
        // Chinese and Japanese break between characters, but not before
        // closing punctuation or a small kana.
        {"日本語のテキスト", 6, {"日本語", "のテキ", "スト"}},
        {"あいう。えお", 6, {"あい", "う。え", "お"}},
        {"インストール", 8, {"インス", "トール"}},
        // Korean separates its words by blanks.
        {"미리 정의된 구성", 8, {"미리 ", "정의된 ", "구성"}},
        // Combining marks stay with their letter, a direction mark with the
        // option after it.
        {"ที่นี่ที่นี่", 3, {"ที่นี่ที่", "นี่"}},
        {"use the \xe2\x80\x8e--options flag", 12, {"use the ", "\xe2\x80\x8e--options ", "flag"}},
        {"ééééé", 3, {"ééééé"}},
        // Thai breaks at its blanks and where a Thai word ends ("และ",
        // "อื่น"); a run without either is cut between syllables, never
        // before a vowel written after its consonant ("และ" is not "แล" and
        // "ะ") nor after one written before it.
        {"และอื่น ๆ", 4, {"และ", "อื่น ๆ"}},
        {"การติดตั้งผลิตภัณฑ์", 8, {"การติดตั้ง", "ผลิตภัณฑ์"}},
        {"กและ", 2, {"ก", "และ"}},
        {"กขและ", 4, {"กข", "และ"}},
        // A loanword of the project's own list stays whole where the
        // dictionary would cut it ("คอม", "โพ", "เนนต์").
        {"ติดตั้งคอมโพเนนต์", 10, {"ติดตั้ง", "คอมโพเนนต์"}},
        {"ติดตั้งคอมโพเนนท์", 10, {"ติดตั้ง", "คอมโพเนนท์"}},
        {"อีกอินสแตนซ์หนึ่ง", 8, {"อีก", "อินสแตนซ์", "หนึ่ง"}},
    };
    for (const auto& c : cases) {
        const Lines lines = wrapParagraph(c.text, c.width);
        EXPECT_EQ(lines, c.lines) << c.text;
        for (const std::string& line : lines) {
            EXPECT_TRUE(isValidUtf8(line)) << c.text;
        }
    }
}

TEST(ConsoleText, RowsBegunElsewhereAndCutLines)
{
    // Text that follows what a row already holds moves on whole rather than
    // being cut; a blank at the break goes.
    EXPECT_EQ(wrapParagraph("install now", 10, 4), (Lines{"", "install ", "now"}));
    EXPECT_EQ(wrapParagraph(" [F/q]: ", 80, 3), (Lines{"", "[F/q]: "}));
    EXPECT_EQ(wrapParagraph("ok [F/q]: ", 80, 4), (Lines{"ok ", "[F/q]: "}));
    EXPECT_EQ(wrapParagraph("インストール", 8, 4),
              (Lines{"イン", "ストール"}));
    EXPECT_EQ(wrapParagraph("https://kb.nordavine.example/", 10, 4), (Lines{"", "https://kb.nordavine.example/"}));
    // A run of Thai letters, which may be cut anyway, fills the row first.
    EXPECT_EQ(wrapParagraph("กขคงจฉ", 4, 2), (Lines{"กข", "คงจฉ"}));

    const struct {
        const char* text;
        std::size_t width;
        const char* cut;
    } cuts[] = {
        {"Downloading file: 12%", 11, "Downloading"},
        {"ファイル", 5, "ファ"},
        {"และ", 2, ""},
        {"ที่นี่", 1, "ที่"},
        {"short", 80, "short"},
    };
    for (const auto& c : cuts) {
        EXPECT_EQ(cutToWidth(c.text, c.width), c.cut) << c.text;
    }
}

TEST(ConsoleText, ReferencesBecomeTheirCharacters)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Run it with &apos;help install -v&apos;.", "Run it with 'help install -v'."},
        {"Failed to lock the file &lt;file name&gt;", "Failed to lock the file <file name>"},
        {"&quot;Continue&quot;", "\"Continue\""},
        {"&amp;lt; is decoded once", "&lt; is decoded once"},
        {"&#x41;&#66;&#x200E;", "AB\xe2\x80\x8e"},
        // Anything else that starts with "&" is left alone.
        {"AT&T &nbsp; &#0; &#xD800; &#x110000; &#x; &#12a; &", "AT&T &nbsp; &#0; &#xD800; &#x110000; &#x; &#12a; &"},
        {"no reference", "no reference"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(consoleText(c.text), c.shown) << c.text;
    }
}

TEST(ConsoleText, DirectionMarksTrimmedOnlyAtTheEnds)
{
    EXPECT_EQ(trimDirectionMarks("\xe2\x80\x8e--source\xe2\x80\x8f"), "--source");
    EXPECT_EQ(trimDirectionMarks("\xe2\x81\xa7\xd8\x9c-v\xe2\x81\xa9"), "-v");
    EXPECT_EQ(trimDirectionMarks("\xe2\x80\x8f\xe2\x80\x8f"), "");
    EXPECT_EQ(trimDirectionMarks("a\xe2\x80\x8e" "b"), "a\xe2\x80\x8e" "b");
    EXPECT_FALSE(isDirectionMark(U'\u200B'));
    EXPECT_TRUE(isDirectionMark(U'\u202B'));
}
