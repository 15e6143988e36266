// The help texts of both command-line grammars and the completion data of
// the command words.

#include "driver/Usage.h"

#include "common/ConsoleText.h"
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
    const std::size_t lineLength = terminalWidth > 0 ? static_cast<std::size_t>(terminalWidth) : helpLineLength;

    for (const po::options_description& group : description.groups) {
        out << "\n";
        const std::string caption = captionOf(group);
        if (!caption.empty()) {
            out << consoleText(caption) << ":\n";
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
                printDescription(out, consoleText(option->description()), column, lineLength);
            }
            out << "\n";
        }
    }
}

void printUsage()
{
    printUsage(std::cout);
}

void printUsage(std::ostream& out)
{
    // The order of the page, which is not the order of the texts in the catalog.
    static const char* const pages[] = {
        "usage_header",   "usage_install",    "usage_remove",  "usage_upgrade", "usage_selectors",
        "usage_list",     "usage_feedback",   "usage_download", "usage_proxy",  "usage_override",
        "usage_no_warn",  "usage_automation", "usage_web",     "usage_console", "usage_obsolete",
        "usage_deprecated", "usage_logging",  "usage_help",    "usage_end",
    };
    for (const char* key : pages) {
        out << consoleText(Messages::getMessage(key));
    }
    out.flush();
}

void printCommandList()
{
    printCommandList(std::cout);
}

void printCommandList(std::ostream& out)
{
    out << consoleText(Messages::getMessage("usage_commands"));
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

    out << consoleText(Messages::getMessage("usage_cmd_prefix")) << word << " " << description.syntax << "\n\n"
        << consoleText(description.usage) << "\n";
    printOptionGroups(out, description, terminalWidth);
    out << "\n" << consoleText(description.verboseHint) << std::endl;
}
