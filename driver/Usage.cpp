// The help texts of both command-line grammars and the completion data of
// the command words.

#include "driver/Usage.h"

#include "common/ConsoleText.h"
#include "common/Utf8.h"
#include "driver/CommandOptions.h"
#include "driver/Options.h"
#include "messages/Messages.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace po = boost::program_options;

namespace {

// The option help follows the options library's own layout, but measures in
// terminal columns: its byte counts break UTF-8 characters apart and wrap
// descriptions in other scripts far too early.

/// The name column of an option: two blanks, its names, a blank and its value.
std::string optionHead(const po::option_description& option)
{
    return "  " + option.format_name() + " " + option.format_parameter();
}

/// The options library keeps a group's caption to itself; its own listing of
/// the group begins with the caption and a colon, before the first option.
std::string captionOf(const po::options_description& group)
{
    std::ostringstream listing;
    group.print(listing);
    const std::string text = listing.str();
    const std::string first = group.options().empty() ? std::string() : optionHead(*group.options().front());
    if (!first.empty() && text.compare(0, first.size(), first) == 0) {
        return std::string();
    }
    const std::size_t end = text.find(":\n");
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

/// The columns of a help line: the terminal's, or the options library's
/// line length when the terminal is not known.
std::size_t lineLength(int terminalWidth)
{
    return terminalWidth > 0 ? static_cast<std::size_t>(terminalWidth) : helpLineLength;
}

/// Writes a description from column on, each paragraph wrapped to the line.
void printDescription(std::ostream& out, const std::string& text, std::size_t column, std::size_t lineLength)
{
    // One column is left free: a terminal exactly as wide as the line would
    // otherwise break a full line itself. A terminal narrower than the name
    // column gets each paragraph on one line.
    const std::size_t width = lineLength > column + 1 ? lineLength - 1 - column : 0;
    const std::string indent(column, ' ');
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        const std::vector<std::string> lines =
            wrapParagraph(text.substr(start, end == std::string::npos ? std::string::npos : end - start), width);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            out << (i == 0 ? "" : "\n" + indent) << lines[i];
        }
        if (end == std::string::npos) {
            break;
        }
        out << "\n" << indent;
        start = end + 1;
    }
}

/// Where the further rows of a help line begin when it must be broken: under
/// the description of an option line that has its description beside it
/// ("--name <value>  Description"), under the second column of a table row
/// ("release tier,     e.g. ..."), else under the line's first character.
std::size_t hangingColumn(const std::string& line)
{
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) {
        return 0;
    }
    // An option's head, or a table row's first column, stands apart from
    // what follows by two blanks or more; a line of text may begin with an
    // option's name too.
    const std::size_t gap = line.find("  ", first);
    if (gap == std::string::npos) {
        return first;
    }
    if (line[first] != '-') {
        const std::size_t column = line.find_first_not_of(' ', gap);
        return column == std::string::npos ? first : displayWidth(line.substr(0, column));
    }
    // The option's name, then any value placeholders in angle or square
    // brackets, which may hold blanks themselves.
    std::size_t at = line.find(' ', first);
    for (;;) {
        const std::size_t next = at == std::string::npos ? at : line.find_first_not_of(' ', at);
        if (next == std::string::npos) {
            return first;
        }
        const char close = line[next] == '<' ? '>' : line[next] == '[' ? ']' : '\0';
        if (close == '\0') {
            return displayWidth(line.substr(0, next));
        }
        const std::size_t closing = line.find(close, next);
        at = closing == std::string::npos ? closing : line.find(' ', closing);
    }
}

/// Writes one line of a help text as it stands when it fits the width;
/// otherwise (tabs shown as blanks, trailing blanks dropped) broken into rows
/// of at most width columns, the further ones beginning at hang. What stands
/// before hang (an option's name beside its description) stays on the first
/// row, with the description beginning beside it.
void printHelpLine(std::ostream& out, const std::string& line, std::size_t width, std::size_t hang)
{
    std::string shown = expandTabs(line);
    if (width == 0 || displayWidth(shown) <= width) {
        out << line;
        return;
    }
    shown.erase(shown.find_last_not_of(' ') + 1);
    const std::size_t indent = shown.find_first_not_of(' ');
    if (hang > width / 2) {
        // Too little room would be left beside a column that far right: the
        // line's rows all begin at most half way, its first one too.
        hang = std::min(indent, width / 2);
        shown.erase(0, indent - hang);
    }
    std::string head;
    if (hang > indent) {
        // The head never stands alone above its description, as it would
        // where a word of the description is wider than the room beside it.
        std::size_t split = 0;
        for (std::size_t column = 0; split < shown.size() && column < hang;) {
            char32_t code = 0;
            const std::size_t length = decodeUtf8At(shown, split, code);
            column += length == 0 ? 1 : static_cast<std::size_t>(characterWidth(code));
            split += length == 0 ? 1 : length;
        }
        head = shown.substr(0, split);
        shown.erase(0, split);
    }
    const std::size_t room = width - hang;
    const std::vector<std::string> rows = wrapParagraph(shown, room, head.empty() ? width : room);
    out << head;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out << (i == 0 ? std::string() : "\n" + std::string(hang, ' ')) << rows[i];
    }
}

/// Whether the line holds a run of blanks after its indent: a row of a
/// table or an option beside its description, whose columns must stay.
bool hasColumns(const std::string& line)
{
    const std::size_t first = line.find_first_not_of(' ');
    const std::size_t end = line.find_last_not_of(' ');
    return first != std::string::npos && line.substr(first, end + 1 - first).find("  ") != std::string::npos;
}

/// Whether next carries on the paragraph of the lines before it, which
/// began with first and hang their further rows at hang: it stands at hang,
/// is no list item ("1)", "* ", "- ") nor a table row, is not a further
/// option under an option, and the line before it (ending in last) leads
/// into no list or example.
bool carriesOnHelp(const std::string& first, std::size_t hang, char32_t last, const std::string& next)
{
    const std::size_t indent = next.find_first_not_of(' ');
    if (indent == std::string::npos || indent != hang || last == ':' || last == 0xFF1A || hasColumns(next)) {
        return false;
    }
    const std::size_t firstIndent = first.find_first_not_of(' ');
    if (hasColumns(first) && hang == firstIndent) {
        return false;
    }
    const char c = next[indent];
    if (c == '-' && (next.compare(indent, 2, "- ") == 0 || (firstIndent == indent && first[firstIndent] == '-'))) {
        return false;
    }
    if (c == '*' && next.compare(indent, 2, "* ") == 0) {
        return false;
    }
    std::size_t digits = indent;
    while (digits < next.size() && next[digits] >= '0' && next[digits] <= '9') {
        ++digits;
    }
    return !(digits > indent && digits < next.size() && (next[digits] == ')' || next[digits] == '.'));
}

/// The last character of the text before its trailing blanks; 0 for none.
char32_t lastCharacterOf(const std::string& text)
{
    return lastCharacter(text.substr(0, text.find_last_not_of(' ') + 1));
}

/// A help text laid out to width columns. The texts break their lines for
/// 80 columns: a line that the width breaks takes the lines that carry on
/// its paragraph, so that no short row is left alone before the next line.
void printHelpText(std::ostream& out, const std::string& text, std::size_t width)
{
    std::vector<std::string> raw;
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        raw.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        lines.push_back(expandTabs(raw.back()));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = raw[i];
        const std::size_t hang = hangingColumn(lines[i]);
        if (width > 0 && displayWidth(lines[i]) > width) {
            line = lines[i];
            const std::string& first = lines[i];
            while (i + 1 < lines.size() && carriesOnHelp(first, hang, lastCharacterOf(line), lines[i + 1])) {
                const std::string& next = lines[++i];
                std::string joined = next.substr(next.find_first_not_of(' '));
                joined.erase(joined.find_last_not_of(' ') + 1);
                line.erase(line.find_last_not_of(' ') + 1);
                char32_t following = 0;
                decodeUtf8At(joined, 0, following);
                // Chinese and Japanese join their lines without a blank.
                line += isIdeographic(lastCharacterOf(line)) && isIdeographic(following) ? joined : " " + joined;
            }
        }
        printHelpLine(out, line, width, hang);
        if (i + 1 < lines.size()) {
            out << "\n";
        }
    }
}

/// A line of the command list that names a command: its indent, the command
/// word and its description (without the blanks and tabs around it); false
/// for any other line.
bool splitCommandRow(const std::string& line, std::size_t& indent, std::string& word, std::string& description)
{
    static const char* const words[] = {"list-all", "list", "install", "update", "add",
                                        "remove",   "upgrade", "version", "help"};
    indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) {
        return false;
    }
    for (const char* candidate : words) {
        const std::size_t length = std::char_traits<char>::length(candidate);
        const std::size_t after = indent + length;
        if (line.compare(indent, length, candidate) != 0 || after >= line.size() ||
            (line[after] != ' ' && line[after] != '\t')) {
            continue;
        }
        const std::size_t from = line.find_first_not_of(" \t", after);
        if (from == std::string::npos) {
            return false;
        }
        word = candidate;
        description = line.substr(from, line.find_last_not_of(" \t") + 1 - from);
        return true;
    }
    return false;
}

/// The command list laid out to width columns: the descriptions of the
/// commands in one column, two blanks after the longest command, their
/// further lines under them.
void printCommandTable(std::ostream& out, const std::string& text, std::size_t width)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    std::size_t indent = 0;
    std::string word;
    std::string description;
    // A table row stands among others, past the indented lines that carry
    // on their descriptions: a line of text that happens to begin with a
    // command word is none.
    std::vector<bool> named(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        named[i] = splitCommandRow(lines[i], indent, word, description);
    }
    auto carriesOn = [&](std::size_t i) {
        return !named[i] && !lines[i].empty() && lines[i][0] == ' ' &&
               lines[i].find_first_not_of(" \t") != std::string::npos;
    };
    std::vector<bool> rows(lines.size());
    std::size_t column = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::size_t before = i;
        while (before > 0 && carriesOn(before - 1)) {
            --before;
        }
        std::size_t after = i + 1;
        while (after < lines.size() && carriesOn(after)) {
            ++after;
        }
        rows[i] = named[i] && ((before > 0 && named[before - 1]) || (after < lines.size() && named[after]));
        if (rows[i] && splitCommandRow(lines[i], indent, word, description)) {
            column = std::max(column, indent + word.size() + 2);
        }
    }
    // The table's rows, and the text between them, which flows as any help text.
    struct Piece {
        std::string text;
        bool row;
    };
    std::vector<Piece> pieces;
    bool inRow = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (rows[i] && splitCommandRow(line, indent, word, description)) {
            const std::string head = std::string(indent, ' ') + word;
            pieces.push_back({head + std::string(column - head.size(), ' ') + description, true});
            inRow = true;
        } else if (inRow && !line.empty() && line[0] == ' ' && line.find_first_not_of(" \t") != std::string::npos) {
            // The rest of the description the line above began.
            const std::size_t from = line.find_first_not_of(" \t");
            pieces.push_back(
                {std::string(column, ' ') + line.substr(from, line.find_last_not_of(" \t") + 1 - from), true});
        } else if (!pieces.empty() && !pieces.back().row) {
            pieces.back().text += "\n" + line;
            inRow = false;
        } else {
            pieces.push_back({line, false});
            inRow = false;
        }
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            out << "\n";
        }
        if (pieces[i].row) {
            printHelpLine(out, pieces[i].text, width, column);
        } else {
            printHelpText(out, pieces[i].text, width);
        }
    }
}

}  // namespace

void printOptionGroups(std::ostream& out, const CommandDescription& description, int terminalWidth)
{
    // One column for every group: two columns after the widest name, but no
    // further right than leaves the descriptions their minimum width.
    std::size_t widest = 23;
    for (const po::options_description& group : description.groups) {
        for (const auto& option : group.options()) {
            widest = std::max(widest, displayWidth(optionHead(*option)));
        }
    }
    const std::size_t column = std::min<std::size_t>(widest + 2, helpLineLength - minimumDescriptionWidth);

    for (const po::options_description& group : description.groups) {
        out << "\n";
        const std::string caption = captionOf(group);
        if (!caption.empty()) {
            printHelpLine(out, consoleText(caption) + ":", lineLength(terminalWidth), 0);
            out << "\n";
        }
        for (const auto& option : group.options()) {
            const std::string head = optionHead(*option);
            out << head;
            if (!option->description().empty()) {
                const std::size_t headWidth = displayWidth(head);
                if (headWidth >= column) {
                    out << "\n" << std::string(column, ' ');
                } else {
                    out << std::string(column - headWidth, ' ');
                }
                printDescription(out, consoleText(option->description()), column, lineLength(terminalWidth));
            }
            out << "\n";
        }
    }
}

void printUsage(std::ostream& out, int terminalWidth)
{
    // The order of the page, which is not the order of the texts in the catalog.
    static const char* const pages[] = {
        "usage_header",   "usage_install",    "usage_remove",  "usage_upgrade", "usage_selectors",
        "usage_list",     "usage_feedback",   "usage_download", "usage_proxy",  "usage_override",
        "usage_no_warn",  "usage_automation", "usage_web",     "usage_console", "usage_obsolete",
        "usage_deprecated", "usage_logging",  "usage_help",    "usage_end",
    };
    for (const char* key : pages) {
        printHelpText(out, consoleText(Messages::getMessage(key)), lineLength(terminalWidth));
    }
    out.flush();
}

void printCommandList(std::ostream& out, int terminalWidth)
{
    printCommandTable(out, consoleText(Messages::getMessage("usage_commands")), lineLength(terminalWidth));
    out.flush();
}

void Options::printCommandHelp()
{
    printCommandHelp(std::cout);
}

void Options::printCommandHelp(std::ostream& out)
{
    std::string word = commandWord;
    if (word == "help" && selectorWords.size() == 1) {
        word = selectorWords[0];
    }
    const bool completion = parsedOptions && parsedOptions->count("completion") != 0 &&
                            (*parsedOptions)["completion"].as<bool>();
    // Completion data shows no defaults, so it leaves the system undetected.
    const CommandDescription description = describeCommand(word, verbose, !completion);

    if (completion) {
        // Options that take no value, or only an optional one, are flags.
        out << "{\n";
        const char* separator = "";
        for (const auto& option : description.options.options()) {
            const std::string parameter = option->format_parameter();
            const bool flag = parameter.empty() || parameter[0] == '[';
            out << separator << "  \"--" << option->long_name() << "\": {\"flag\": " << (flag ? "true" : "false")
                << "}";
            separator = ",\n";
        }
        out << "\n}\n";
        out.flush();
        return;
    }

    // The syntax goes on under itself, after the command word.
    const std::string head = consoleText(Messages::getMessage("usage_cmd_prefix")) + word + " ";
    const std::size_t width = lineLength(terminalWidth);
    printHelpLine(out, head + description.syntax, width, displayWidth(head));
    out << "\n\n";
    printHelpText(out, consoleText(description.usage), width);
    out << "\n";
    printOptionGroups(out, description, terminalWidth);
    out << "\n";
    printHelpText(out, consoleText(description.verboseHint), width);
    out << std::endl;
}
