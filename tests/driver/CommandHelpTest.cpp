// The help outputs of the installer binary: the long-option usage page, the
// command list, the help of one command and its completion data.
#include "driver/CommandOptions.h"
#include "driver/Options.h"
#include "driver/Usage.h"

#include "common/ConsoleText.h"
#include "common/Opsys.h"
#include "common/Utf8.h"
#include "messages/Messages.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <thai/thbrk.h>
#include <thai/thwbrk.h>

#include <algorithm>
#include <cctype>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using testsupport::runMorvane;

namespace {

typedef std::vector<std::string> Texts;

class CommandHelpTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::insideSandbox());
        Messages::setLocale("en_US.UTF-8");
        testsupport::sh("rm -rf /var/log/quarn /root/.morvanerc /root/.config/.morvanerc /root/.morvane");
    }

    static testsupport::RunResult run(const Texts& args) { return runMorvane(args, {"LC_ALL=C", "LANG=C"}); }

    static std::string text(const char* key) { return Messages::getMessage(key); }

    static bool contains(const std::string& haystack, const std::string& needle)
    {
        return haystack.find(needle) != std::string::npos;
    }
};

TEST_F(CommandHelpTest, CommandList)
{
    for (const Texts& args : {Texts{"--help"}, Texts{"--usage"}, Texts{"-h"}, Texts{"help"}, Texts{"help", "a", "b"},
                              Texts{"help", "--completion"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto r = run(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, text("usage_commands"));
    }
}

/// The words of a text in their order, whatever blanks and line breaks stand between them.
std::vector<std::string> wordsOf(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

const std::vector<const char*> usagePageKeys = {
    "usage_header",   "usage_install",     "usage_remove",  "usage_upgrade",  "usage_selectors",
    "usage_list",     "usage_feedback",    "usage_download", "usage_proxy",   "usage_override",
    "usage_no_warn",  "usage_automation",  "usage_web",     "usage_console",  "usage_obsolete",
    "usage_deprecated", "usage_logging",   "usage_help",    "usage_end"};

TEST_F(CommandHelpTest, LongOptionUsagePage)
{
    std::string page;
    for (const char* key : usagePageKeys) {
        ASSERT_FALSE(contains(text(key), "_(non_localized)")) << key;
        page += text(key);
    }
    // Not a terminal: laid out to 80 columns, every word of the texts in their order.
    const auto r = run({"--help-options"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(wordsOf(r.out), wordsOf(page));
    EXPECT_NE(r.out, page);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Usage: installer [OPTIONS]");
    EXPECT_TRUE(contains(r.out, "\nSee 'installer help' for information on a command-based interface.\n")) << r.out;
}

TEST_F(CommandHelpTest, CompletionDataOpensNoLog)
{
    auto r = run({"help", "update", "--completion"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "{\n"
                     "  \"--panel-only\": {\"flag\": true},\n"
                     "  \"--dry-run\": {\"flag\": true},\n"
                     "  \"--repatch\": {\"flag\": true}\n"
                     "}\n");
    EXPECT_EQ(access("/var/log/quarn", F_OK), -1);

    // Help without completion keeps the log, and so does a completion request with --debug.
    r = run({"help", "update"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(access("/var/log/quarn/install", F_OK), 0);
    testsupport::sh("rm -rf /var/log/quarn");
    r = run({"help", "update", "-c", "--debug"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(access("/var/log/quarn/install", F_OK), 0);
}

TEST_F(CommandHelpTest, CompletionDataByCommandAndLevel)
{
    EXPECT_EQ(run({"help", "list-all", "--completion"}).out, "{\n\n}\n");
    EXPECT_EQ(run({"help", "version", "-c"}).out, "{\n  \"--help\": {\"flag\": true}\n}\n");

    // A command word with --help and --completion gives the data, not the help.
    EXPECT_EQ(run({"install", "--help", "--completion"}).out,
              "{\n"
              "  \"--preset\": {\"flag\": false},\n"
              "  \"--with\": {\"flag\": false},\n"
              "  \"--without\": {\"flag\": false},\n"
              "  \"--components\": {\"flag\": false},\n"
              "  \"--options\": {\"flag\": false},\n"
              "  \"--dry-run\": {\"flag\": true}\n"
              "}\n");

    auto r = run({"help", "update", "-v", "--completion"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* member : {"\"--tries\": {\"flag\": false}", "\"--source\": {\"flag\": false}",
                               "\"--proxy-port\": {\"flag\": false}", "\"--override-os-arch\": {\"flag\": false}",
                               "\"--skip-components-check\": {\"flag\": true}", "\"--xml\": {\"flag\": true}"}) {
        EXPECT_TRUE(contains(r.out, member)) << member << "\n" << r.out;
    }
    EXPECT_FALSE(contains(r.out, "--verbose")) << r.out;
    EXPECT_FALSE(contains(r.out, "--command")) << r.out;

    r = run({"help", "list", "--verbose=2", "--completion"});
    EXPECT_TRUE(contains(r.out, "\"--verbose\": {\"flag\": true}")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"--skip-cleanup\": {\"flag\": true}")) << r.out;
    EXPECT_FALSE(contains(r.out, "--repatch")) << r.out;

    // From level 100 the positional words are listed too, last.
    r = run({"help", "list-all", "--verbose=100", "--completion"});
    EXPECT_TRUE(contains(r.out, ",\n  \"--command\": {\"flag\": false}\n}\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "--selector")) << r.out;
    r = run({"help", "install", "--verbose=100", "--completion"});
    EXPECT_TRUE(contains(r.out, "\"--command\": {\"flag\": false},\n  \"--selector\": {\"flag\": false}\n}\n"))
        << r.out;
}

TEST_F(CommandHelpTest, HelpOfOneCommand)
{
    auto r = run({"help", "version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.substr(0, 27), "Usage: installer version \n\n");

    r = run({"help", "install"});
    EXPECT_EQ(r.exitCode, 0);
    // Not a terminal: 80 columns, the syntax going on under itself.
    EXPECT_EQ(r.out.substr(0, r.out.find("\n\n")),
              "Usage: installer install [SELECTOR ...] [(--preset PRESET [--with COMPONENTS] \n"
              "                         [--without COMPONENTS] | --components COMPONENTS)]");
    EXPECT_TRUE(contains(r.out, "\n    install QUARN_12_5_30 --preset Full --without java horde\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n    install quarn 12.5.30\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nCommand options:\n  --preset arg")) << r.out;
    EXPECT_TRUE(contains(r.out, "  --with name ...")) << r.out;
    EXPECT_FALSE(contains(r.out, "--tries")) << r.out;
    const std::string ending = "\nTo see the full list of available options, add '--verbose' or '-v' to the \n"
                               "command line.\n";
    EXPECT_EQ(r.out.substr(r.out.size() - ending.size()), ending);

    // install --help is the same page.
    EXPECT_EQ(run({"install", "--help"}).out, r.out);
}

TEST_F(CommandHelpTest, VerboseHelpShowsDefaultsAndTheDetectedSystem)
{
    const auto r = run({"help", "list-all", "-v"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, "--tries arg (=3)")) << r.out;
    EXPECT_TRUE(contains(r.out, "--override-os-vendor arg (=" + Opsys::get()->vendor + ")")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nOptions to override detected operating system environment:\n")) << r.out;
    // No hint above level 0: the page ends with an empty line.
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
    EXPECT_FALSE(contains(r.out, text("usage_verbose"))) << r.out;
    // A lone -v before the command word takes no value from it.
    EXPECT_EQ(run({"help", "-v", "list-all"}).out, r.out);

    const auto level2 = run({"help", "update", "--verbose=2"});
    EXPECT_TRUE(contains(level2.out, "  -v [ --verbose ] [=arg(=1)]")) << level2.out;
    EXPECT_TRUE(contains(level2.out, "--skip-patch")) << level2.out;
}

TEST_F(CommandHelpTest, UnknownCommandInHelp)
{
    const auto r = run({"help", "frob"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\nERROR: Unknown command: frob\nUse the 'help' command without arguments to get the list of "
                     "available commands.\n\n");
}

TEST_F(CommandHelpTest, ParseErrorsNameTheCommandInTheHint)
{
    auto r = run({"install", "--preset", "Full", "--components", "a"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\nERROR: Options '--preset' and '--components' cannot be specified together\n"
                     "Run Quarn Installer with the 'help install -v' options for details on the options available "
                     "with this command.\n");
    r = run({"install", "--with", "a"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\nERROR: The option '--with' requires the option '--preset' to be specified\n"
                     "Run Quarn Installer with the 'help install -v' options for details on the options available "
                     "with this command.\n");
    r = run({"add"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "components")) << r.out;
    EXPECT_TRUE(contains(r.out, "'help add -v'")) << r.out;
    r = run({"install", "--tries", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\nERROR: Incorrect argument for the option --tries: it must be a positive integer.\n\n");
}

// The Vietnamese and Thai tables write the quotes around the hint's command
// as character references; the console shows the quotes themselves.
TEST_F(CommandHelpTest, ParseErrorHintShowsItsQuotesInEveryLocale)
{
    for (const std::string source : {"vi_VN", "th_TH"}) {
        testsupport::TempDir dir;
        const std::vector<std::string> env = testsupport::localeEnvironment(dir, source, source + ".UTF-8");
        if (env.empty()) {
            GTEST_SKIP() << "localedef and the " << source << " locale sources (Debian package locales) are needed";
        }
        const auto r = runMorvane({"install", "--bogus"}, env);
        EXPECT_EQ(r.exitCode, 1) << source;
        EXPECT_NE(r.out.find("'help install -v'"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('&'), std::string::npos) << r.out;
    }
}

/// The first character of text, or its last, as a code point.
char32_t codePointAt(const std::string& text, bool last)
{
    std::size_t i = last ? text.size() - 1 : 0;
    while (last && i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        --i;
    }
    char32_t code = 0;
    decodeUtf8At(text, i, code);
    return code;
}

bool ideographic(char32_t c)
{
    return characterWidth(c) == 2 && !(c >= 0xAC00 && c <= 0xD7AF);
}

bool thaiOrIdeographic(char32_t c)
{
    return ideographic(c) || (c >= 0x0E00 && c <= 0x0E7F);
}

/// The Thai letters at the end (or the start) of the text, up to the first
/// character that is not one.
std::string thaiRun(const std::string& text, bool atEnd)
{
    std::string letters;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = std::max<std::size_t>(decodeUtf8At(text, i, c), 1);
        const bool thai = c >= 0x0E01 && c <= 0x0E5B;
        if (!thai && !atEnd) {
            break;
        }
        letters = thai ? letters + text.substr(i, length) : std::string();
        i += length;
    }
    return letters;
}

/// Whether a Thai word may end between the two runs of Thai letters: never
/// inside a word of the project's own list (loanwords the system's
/// dictionary cuts, "คอมโพเนนต์"), always at the edge of one, elsewhere where
/// the system's Thai dictionary lets a word end.
bool thaiWordBoundary(const std::string& before, const std::string& after)
{
    const std::string both = before + after;
    bool edge = false;
    for (const std::string& word : thaiWords()) {
        for (std::size_t at = both.find(word); at != std::string::npos; at = both.find(word, at + 1)) {
            if (at < before.size() && before.size() < at + word.size()) {
                return false;
            }
            edge = edge || at == before.size() || at + word.size() == before.size();
        }
    }
    if (edge) {
        return true;
    }
    static ThBrk* const breaker = th_brk_new(nullptr);
    if (breaker == nullptr) {
        ADD_FAILURE() << "no Thai dictionary";
        return false;
    }
    std::vector<thwchar_t> run;
    std::size_t split = 0;
    for (const std::string* part : {&before, &after}) {
        for (std::size_t i = 0; i < part->size();) {
            char32_t c = 0;
            i += std::max<std::size_t>(decodeUtf8At(*part, i, c), 1);
            run.push_back(static_cast<thwchar_t>(c));
        }
        split = split == 0 ? run.size() : split;
    }
    run.push_back(0);
    std::vector<int> breaks(run.size());
    const int found = std::max(th_brk_wc_find_breaks(breaker, run.data(), breaks.data(), breaks.size()), 0);
    return std::find(breaks.begin(), breaks.begin() + found, static_cast<int>(split)) != breaks.begin() + found;
}

/// A row may run past the terminal only for a word longer than the room its
/// column leaves, which stands whole rather than cut: alone on its row, or
/// as the first word of a description beside its option's name (two blanks
/// or more before it).
bool oneWordTooLong(const std::string& row, std::size_t width)
{
    const std::string text = row.substr(0, row.find_last_not_of(' ') + 1);
    const std::size_t blank = text.rfind(' ');
    const std::string word = text.substr(blank == std::string::npos ? 0 : blank + 1);
    const std::size_t column = displayWidth(text) - displayWidth(word);
    const std::size_t before = text.find_last_not_of(' ', blank);
    const bool alone = before == std::string::npos || blank - before >= 2;
    return alone && displayWidth(word) > width - std::min(column, width);
}

/// Checks the lines that one description was laid out into: the text comes
/// back whole (a line may have dropped the blank it broke at), and no word is
/// cut but between Chinese, Japanese or Thai characters.
void checkDescriptionLines(const std::string& description, const std::vector<std::string>& lines)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        ASSERT_EQ(description.compare(at, line.size(), line), 0) << description << "\nline: " << line;
        at += line.size();
        if (i + 1 == lines.size()) {
            EXPECT_EQ(at, description.size()) << description;
            break;
        }
        if (at < description.size() && description[at] == ' ' && lines[i + 1].compare(0, 1, " ") != 0) {
            ++at;  // broken at the blank, which went
            continue;
        }
        const char32_t last = codePointAt(line, true);
        const char32_t first = codePointAt(lines[i + 1], false);
        EXPECT_TRUE(last == ' ' || first == ' ' || thaiOrIdeographic(last) || thaiOrIdeographic(first))
            << "a word is cut:\n" << line << "\n" << lines[i + 1];
    }
}

// Every table's option help, at the usual width and at a narrow and a wide
// terminal: valid UTF-8, no line past the terminal, every description whole
// and broken inside a word only where its line held no blank to break at.
TEST(CommandHelpLayout, EveryLocaleFitsTheTerminalWithoutSplittingWords)
{
    std::unique_ptr<Options> o = Options::makeDefault();
    for (const auto& locale : Messages::supportedLocales()) {
        Messages::setLocale(locale.first + ".UTF-8");
        for (const char* word : {"install", "upgrade", "update", "add", "remove", "list", "list-all", "help"}) {
            for (unsigned long level : {0ul, 2ul}) {
                for (int width : {80, 60, 132}) {
                    SCOPED_TRACE(locale.first + " help " + word + " --verbose=" + std::to_string(level) + " at " +
                                 std::to_string(width));
                    o->terminalWidth = width;
                    const CommandDescription description = o->describeCommand(word, level, true);
                    std::vector<std::pair<std::string, std::string>> entries;  // head, description
                    for (const auto& group : description.groups) {
                        for (const auto& option : group.options()) {
                            entries.emplace_back("  " + option->format_name() + " " + option->format_parameter(),
                                                 consoleText(option->description()));
                        }
                    }
                    std::ostringstream out;
                    printOptionGroups(out, description, width);
                    ASSERT_TRUE(isValidUtf8(out.str()));

                    std::istringstream in(out.str());
                    std::size_t entry = 0;
                    std::vector<std::string> lines;  // of the current entry's description
                    std::size_t column = 0;
                    auto finishEntry = [&] {
                        if (entry > 0 && !entries[entry - 1].second.empty()) {
                            checkDescriptionLines(entries[entry - 1].second, lines);
                        }
                        lines.clear();
                    };
                    for (std::string line; std::getline(in, line);) {
                        // Captions are printed as the table has them.
                        if (line.empty() || line[0] != ' ') {
                            continue;
                        }
                        EXPECT_TRUE(displayWidth(line) <= static_cast<std::size_t>(width) ||
                                    oneWordTooLong(line, static_cast<std::size_t>(width)))
                            << line;
                        if (entry < entries.size() && line.compare(0, entries[entry].first.size(),
                                                                   entries[entry].first) == 0) {
                            finishEntry();
                            ++entry;
                            // Descriptions begin with no blank: the first one shows the column.
                            const std::size_t rest = line.find_first_not_of(' ', entries[entry - 1].first.size());
                            if (rest != std::string::npos) {
                                column = rest;
                                lines.push_back(line.substr(rest));
                            }
                            continue;
                        }
                        if (column == 0) {
                            column = line.find_first_not_of(' ');
                        }
                        ASSERT_GE(line.find_first_not_of(' '), column) << line;
                        lines.push_back(line.substr(column));
                    }
                    finishEntry();
                    EXPECT_EQ(entry, entries.size());
                }
            }
        }
    }
    Messages::setLocale("en_US.UTF-8");
}

/// A locale's help texts whose lines its table lets run wider than the terminal.
std::set<std::string> widerKeys(const std::string& locale)
{
    std::set<std::string> keys;
    std::ifstream rules(std::string(MORVANE_SOURCE_DIR) + "/messages/data/rules/" + locale + ".txt");
    for (std::string line; std::getline(rules, line);) {
        if (line.compare(0, 6, "width ") == 0) {
            keys.insert(line.substr(6));
        }
    }
    return keys;
}

/// The text with its tabs and runs of blanks as one blank each, without blanks at its ends.
std::string singleBlanks(const std::string& text)
{
    std::string out;
    for (const std::string& word : wordsOf(expandTabs(text))) {
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

/// One help page as the terminal shows it against the texts it was made
/// from: every row within the width unless the locale's table lets the text
/// it comes from run wider or it holds one word longer than its room; every
/// word of the rows a word of the texts (so none was split), rows of Thai or
/// Chinese and Japanese text broken only between characters that may part;
/// and a row that carries on a line of the texts begins under the start of a
/// word of that line's first row.
void checkHelpPage(const std::string& page, const std::vector<std::string>& texts,
                   const std::vector<std::string>& widerTexts, std::size_t width)
{
    ASSERT_TRUE(isValidUtf8(page));
    std::set<std::string> sourceWords;
    std::vector<std::string> sourceLines;
    std::string joined;
    std::string flowed;
    for (const std::string& text : texts) {
        for (const std::string& word : wordsOf(text)) {
            sourceWords.insert(word);
        }
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            sourceLines.push_back(singleBlanks(line));
        }
        joined += text + "\n";
        // The texts as a paragraph that flows on over its line breaks, as
        // Chinese and Japanese do without a blank.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\n') {
                flowed += text[i];
                continue;
            }
            while (!flowed.empty() && flowed.back() == ' ') {
                flowed.pop_back();
            }
            while (i + 1 < text.size() && text[i + 1] == ' ') {
                ++i;
            }
        }
        flowed += "\n";
    }
    std::istringstream rows(page);
    std::string first;  // the row that began the line the next rows carry on
    std::string previous;  // the row before, when it held text
    bool previousCarriesOn = false;  // it carried on a line of the texts
    for (std::string row; std::getline(rows, row);) {
        const std::string shown = expandTabs(row);
        if (displayWidth(shown) > width && !oneWordTooLong(shown, width)) {
            const std::string trimmed = singleBlanks(row);
            bool excused = false;
            for (const std::string& text : widerTexts) {
                excused = excused || singleBlanks(text).find(trimmed) != std::string::npos;
            }
            EXPECT_TRUE(excused) << "row of " << displayWidth(shown) << " columns:\n" << row;
        }
        for (const std::string& word : wordsOf(row)) {
            bool thai = false;
            for (std::size_t i = 0; i < word.size();) {
                char32_t c = 0;
                const std::size_t length = decodeUtf8At(word, i, c);
                thai = thai || thaiOrIdeographic(c);
                i += length > 0 ? length : 1;
            }
            if (thai) {
                EXPECT_TRUE(joined.find(word) != std::string::npos || flowed.find(word) != std::string::npos)
                    << word << "\n" << row;
            } else if (sourceWords.count(word) == 0) {
                // Part of a word of the texts, parted from Chinese or Japanese
                // text beside it ("値: 'dedicated'、" and "'kq')").
                bool parted = false;
                for (std::size_t at = joined.find(word); at != std::string::npos && !parted;
                     at = joined.find(word, at + 1)) {
                    const std::size_t after = at + word.size();
                    parted = (at > 0 && thaiOrIdeographic(codePointAt(joined.substr(0, at), true))) ||
                             (after < joined.size() && thaiOrIdeographic(codePointAt(joined.substr(after), false)));
                }
                EXPECT_TRUE(parted) << "a split word: " << word << "\n" << row;
            }
        }
        const std::size_t indent = shown.find_first_not_of(' ');
        if (indent == std::string::npos) {
            first.clear();
            previous.clear();
            continue;
        }
        // Never a combining mark or a Thai vowel that goes with the
        // consonant before it at the start, nor one that goes with the next
        // at the end.
        const char32_t opening = codePointAt(shown.substr(indent), false);
        EXPECT_FALSE((characterWidth(opening) == 0 && !isDirectionMark(opening)) || opening == 0x0E30 ||
                     opening == 0x0E32 || opening == 0x0E33 || opening == 0x0E45)
            << row;
        const std::string end = shown.substr(0, shown.find_last_not_of(' ') + 1);
        const char32_t closing = codePointAt(end, true);
        EXPECT_FALSE(closing >= 0x0E40 && closing <= 0x0E44) << row;

        const std::string normal = singleBlanks(row);
        bool begins = false;
        for (const std::string& line : sourceLines) {
            begins = begins || line.compare(0, normal.size(), normal) == 0;
        }
        if (!previous.empty()) {
            const std::size_t previousIndent = previous.find_first_not_of(' ');
            const std::string previousText = previous.substr(0, previous.find_last_not_of(' ') + 1);
            // A row the layout made, short and alone before the next line of
            // its paragraph: the paragraph was wrapped line by line, not flowed.
            // (Not a table's row, whose columns stay, nor where the next
            // word would not have fitted.)
            const char32_t opening = codePointAt(shown.substr(indent), false);
            const std::size_t firstIndent = first.find_first_not_of(' ');
            const bool paragraphGoesOn = indent == previousIndent && shown.find("  ", indent) == std::string::npos &&
                                         first.find("  ", firstIndent) == std::string::npos &&
                                         (opening > 0x7F || std::isalpha(static_cast<int>(opening)));
            const std::size_t shortWidth = displayWidth(previousText.substr(previousIndent));
            const std::string nextWord = wordsOf(shown).empty() ? std::string() : wordsOf(shown).front();
            EXPECT_FALSE(previousCarriesOn && begins && paragraphGoesOn && codePointAt(previousText, true) != ':' &&
                         shortWidth * 3 < width - previousIndent &&
                         previousIndent + shortWidth + 1 + displayWidth(nextWord) <= width)
                << "a short row left alone:\n" << previous << "\n" << row;
            // Thai is broken only where a Thai word ends.
            const std::string before = thaiRun(previous, true);
            const std::string after = thaiRun(shown.substr(indent), false);
            if (!begins && !before.empty() && !after.empty() && joined.find(before + after) != std::string::npos) {
                EXPECT_TRUE(thaiWordBoundary(before, after)) << "a Thai word broken:\n" << previous << "\n" << row;
            }
        }
        previous = shown;
        previousCarriesOn = !begins;
        if (begins || first.empty()) {
            first = shown;
            continue;
        }
        // The column of the row's first character, in the first row.
        std::size_t at = 0;
        std::size_t column = 0;
        while (at < first.size() && column < displayWidth(shown.substr(0, indent))) {
            char32_t c = 0;
            const std::size_t length = decodeUtf8At(first, at, c);
            column += static_cast<std::size_t>(characterWidth(c));
            at += length > 0 ? length : 1;
        }
        EXPECT_TRUE(at < first.size() && (at == 0 || first[at - 1] == ' ') && first[at] != ' ')
            << "the row does not carry on under a word of\n" << first << "\n" << row;
        // A table row ("release tier,     e.g. ...") carries on under its
        // second column, where that leaves room beside it.
        const std::size_t firstIndent = first.find_first_not_of(' ');
        const std::size_t gap = first.find("  ", firstIndent);
        if (first[firstIndent] != '-' && gap != std::string::npos) {
            const std::size_t second = displayWidth(first.substr(0, first.find_first_not_of(' ', gap)));
            EXPECT_TRUE(second > width / 2 || displayWidth(shown.substr(0, indent)) == second)
                << "the row does not carry on under the second column of\n" << first << "\n" << row;
        }
    }
}

// Every help page in every locale, in a narrow terminal, the usual one and a wide one.
TEST(CommandHelpLayout, HelpPagesFitTheTerminalInEveryLocale)
{
    std::unique_ptr<Options> o = Options::makeDefault();
    o->commandWord = "help";
    o->selectorWords = {"install"};
    o->verbose = 1;
    for (const auto& locale : Messages::supportedLocales()) {
        Messages::setLocale(locale.first + ".UTF-8");
        const std::set<std::string> wider = widerKeys(locale.first);
        auto shown = [](const std::vector<std::string>& keys) {
            std::vector<std::string> texts;
            for (const std::string& key : keys) {
                texts.push_back(consoleText(Messages::getMessage(key)));
            }
            return texts;
        };
        std::vector<std::string> widerTexts;
        for (const std::string& key : wider) {
            widerTexts.push_back(consoleText(Messages::getMessage(key)));
        }
        for (int width : {60, 80, 120}) {
            SCOPED_TRACE(locale.first + " at " + std::to_string(width) + " columns");
            o->terminalWidth = width;
            std::ostringstream list;
            printCommandList(list, width);
            {
                SCOPED_TRACE("help");
                checkHelpPage(list.str(), shown({"usage_commands"}), widerTexts, width);
                // The commands' descriptions stand in one column, and so do their further rows.
                // The table: after the heading that ends with a colon, up to the empty line.
                std::istringstream rows(list.str());
                std::size_t column = 0;
                int commandRows = 0;
                bool inTable = false;
                for (std::string row; std::getline(rows, row);) {
                    const std::size_t word = row.find_first_not_of(' ');
                    if (word == std::string::npos) {
                        inTable = false;
                        continue;
                    }
                    const std::string end = row.substr(0, row.find_last_not_of(' ') + 1);
                    if (!inTable) {
                        inTable = commandRows == 0 && end.back() == ':';
                        continue;
                    }
                    const bool commandRow =
                        std::set<std::string>{"list", "list-all", "install", "update", "add", "remove", "upgrade",
                                              "version", "help"}
                            .count(row.substr(word, row.find(' ', word) - word)) == 1;
                    if (commandRow) {
                        const std::size_t text = row.find_first_not_of(' ', row.find(' ', word));
                        if (column == 0) {
                            column = displayWidth(row.substr(0, text));
                        }
                        EXPECT_EQ(displayWidth(row.substr(0, text)), column) << row;
                        ++commandRows;
                    } else if (word == 0) {
                        inTable = false;  // text again, with no empty line before it
                    } else {
                        EXPECT_EQ(word, column) << row;
                    }
                }
                EXPECT_EQ(commandRows, 9);
            }

            std::ostringstream command;
            o->printCommandHelp(command);
            {
                SCOPED_TRACE("help install -v");
                const CommandDescription description = o->describeCommand("install", Options::helpCommon, true);
                std::vector<std::string> texts = {Messages::getMessage("usage_cmd_prefix") + "install " +
                                                      description.syntax,
                                                  consoleText(description.usage)};
                for (const auto& option : description.options.options()) {
                    texts.push_back("  " + option->format_name() + " " + option->format_parameter() + " " +
                                    consoleText(option->description()));
                }
                for (const auto& group : description.groups) {
                    std::ostringstream caption;
                    group.print(caption);
                    texts.push_back(consoleText(caption.str().substr(0, caption.str().find('\n'))));
                }
                checkHelpPage(command.str(), texts, widerTexts, width);
            }

            std::ostringstream usage;
            printUsage(usage, width);
            {
                SCOPED_TRACE("--help-options");
                checkHelpPage(usage.str(),
                              shown(std::vector<std::string>(usagePageKeys.begin(), usagePageKeys.end())),
                              widerTexts, width);
            }
        }
    }
    Messages::setLocale("en_US.UTF-8");
}

// Piped help is as wide as COLUMNS says, laid out as in a terminal that wide.
TEST_F(CommandHelpTest, ColumnsSetsTheWidthOfPipedHelp)
{
    std::unique_ptr<Options> o = Options::makeDefault();
    o->terminalWidth = 60;
    o->commandWord = "help";
    o->selectorWords = {"install"};
    o->verbose = 1;
    std::ostringstream usage;
    std::ostringstream list;
    std::ostringstream command;
    printUsage(usage, 60);
    printCommandList(list, 60);
    o->printCommandHelp(command);
    const struct {
        Texts args;
        std::string page;
    } cases[] = {
        {{"--help-options"}, usage.str()},
        {{"--help"}, list.str()},
        {{"help", "install", "-v"}, command.str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto r = runMorvane(c.args, {"LC_ALL=C", "LANG=C", "COLUMNS=60"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.page);
        EXPECT_NE(r.out, run(c.args).out);
    }
}

TEST(CommandHelpNarrow, NarrowTerminalStillPrints)
{
    Messages::setLocale("en_US.UTF-8");
    std::unique_ptr<Options> o = Options::makeDefault();
    o->terminalWidth = 12;
    o->commandWord = "install";
    o->verbose = 2;
    std::ostringstream out;
    o->printCommandHelp(out);
    EXPECT_NE(out.str().find("--skip-gpg-check"), std::string::npos) << out.str();
}

}  // namespace
