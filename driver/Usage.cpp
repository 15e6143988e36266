// The help texts of both command-line grammars and the completion data of
// the command words.

#include "driver/Usage.h"

#include "driver/CommandOptions.h"
#include "driver/Options.h"
#include "messages/Messages.h"

#include <iostream>
#include <string>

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
        out << Messages::getMessage(key);
    }
    out.flush();
}

void printCommandList()
{
    printCommandList(std::cout);
}

void printCommandList(std::ostream& out)
{
    out << Messages::getMessage("usage_commands");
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

    out << Messages::getMessage("usage_cmd_prefix") << word << " " << description.syntax << "\n\n"
        << description.usage << "\n"
        << description.options << "\n"
        << description.verboseHint << std::endl;
}
