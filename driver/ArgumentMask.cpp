/*
 * Copies a command line with the values that may be secret replaced by a mask. The loop reads the
 * arguments once and keeps in pending what an option makes of the words after it: one password,
 * one assignment, or assignments up to the next option. A value joined to its option by "=" is
 * masked at once. At the end each word also goes through redactUrlPassword. The vector overload
 * only builds an argv-like array for the first one.
 */
#include "driver/ArgumentMask.h"

#include "packages/SourceUrl.h"

#include <cstring>

namespace {

const char* const mask = "***";

bool startsWith(const std::string& s, const char* prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

/// True when word (up to any "=") is an abbreviation of option that is at
/// least minimal characters long.
bool abbreviates(const std::string& word, const char* option, std::size_t minimal)
{
    // The part from "=" on does not count for the length or the match. "--set-o=a=b" is compared
    // as "--set-o", whose 7 characters are just enough for "--set-option" with a minimum of 7;
    // "--set" is too short.
    std::string name = word.substr(0, word.find('='));
    return name.size() >= minimal && std::strncmp(option, name.c_str(), name.size()) == 0 &&
           name.size() <= std::strlen(option);
}

/// "name=value" -> "name=***"; text without "=" stays.
std::string maskAssignment(const std::string& s)
{
    // Cuts at the first "=", so a value that contains another is masked whole: "a=b=c" becomes
    // "a=***".
    std::string::size_type eq = s.find('=');
    return eq == std::string::npos ? s : s.substr(0, eq + 1) + mask;
}

}  // namespace

std::vector<std::string> maskedArguments(int argc, const char* const* argv)
{
    std::vector<std::string> out;
    // A first argument without a leading dash selects the command-word grammar, the only one in
    // which "--options" is looked for below.
    const bool commandWords = argc >= 2 && argv[1] && argv[1][0] != '-';
    enum { none, password, assignment, assignments } pending = none;

    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        // Tested before anything else, so the word after the option is masked even when it looks
        // like an option itself.
        if (pending == password) {
            out.push_back(mask);
            pending = none;
            continue;
        }
        if (pending == assignment) {
            out.push_back(maskAssignment(arg));
            pending = none;
            continue;
        }
        if (pending == assignments) {
            if (!startsWith(arg, "-")) {
                out.push_back(maskAssignment(arg));
                continue;
            }
            // The word that ends the list is not used up: it goes on to the tests below, since it
            // may be an option whose value needs masking too.
            pending = none;
        }
        if (i > 0 && startsWith(arg, "--proxy-pa")) {
            std::string::size_type eq = arg.find('=');
            if (eq == std::string::npos) {
                pending = password;
                out.push_back(arg);
            } else {
                out.push_back(arg.substr(0, eq + 1) + mask);
            }
            continue;
        }
        if (i > 0 && abbreviates(arg, "--set-option", 7)) {
            std::string::size_type eq = arg.find('=');
            if (eq == std::string::npos) {
                pending = assignment;
                out.push_back(arg);
            } else {
                // Keeps the option and the name and masks the rest: "--set-option=name=value"
                // becomes "--set-option=name=***".
                out.push_back(arg.substr(0, eq + 1) + maskAssignment(arg.substr(eq + 1)));
            }
            continue;
        }
        if (i > 0 && commandWords && abbreviates(arg, "--options", 4)) {
            std::string::size_type eq = arg.find('=');
            if (eq == std::string::npos) {
                out.push_back(arg);
            } else {
                out.push_back(arg.substr(0, eq + 1) + maskAssignment(arg.substr(eq + 1)));
            }
            // Set for both spellings, because more assignments may follow a joined one as separate
            // words.
            pending = assignments;
            continue;
        }
        out.push_back(arg);
    }
    // A source or proxy address may carry a password in any spelling.
    for (std::string& shown : out) {
        shown = redactUrlPassword(shown);
    }
    return out;
}

std::vector<std::string> maskedArguments(const std::vector<std::string>& argv)
{
    std::vector<const char*> pointers;
    for (const std::string& argument : argv) {
        pointers.push_back(argument.c_str());
    }
    // Ends the array with null as in a real argv, not counted in argc. The pointers lead into the
    // caller's strings, which outlive the call.
    pointers.push_back(nullptr);
    return maskedArguments(static_cast<int>(argv.size()), pointers.data());
}
