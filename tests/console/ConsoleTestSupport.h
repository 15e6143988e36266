#ifndef TESTS_CONSOLE_CONSOLETESTSUPPORT_H
#define TESTS_CONSOLE_CONSOLETESTSUPPORT_H

#include "support/EnglishCatalog.h"
#include "support/TestSupport.h"

#include <string>
#include <vector>

namespace consoletest {

/// Runs page_demo with the arguments, the given standard input and no
/// terminal to clear: TERM is removed and --no-clear given unless clear is set.
inline testsupport::RunResult demo(const std::vector<std::string>& args, const std::string& input,
                                   bool clear = false)
{
    std::vector<std::string> argv = {PAGE_DEMO};
    if (!clear) {
        argv.push_back("--no-clear");
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv, {"TERM", "LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"}, input);
}

/// The English text of a message key.
inline std::string text(const char* key)
{
    const testsupport::EnglishCatalog english;
    return Messages::getMessage(key);
}

/// The end of a run that ended with the end-of-input error.
inline std::string userLostEnding()
{
    return "error 4,2,1,1: " + text("err_user_lost") + "\n";
}

/// Marks packages as installed in the system's dpkg database (inside the
/// test sandbox only).
inline void installInDpkg(const std::vector<std::pair<std::string, std::string>>& packages)
{
    std::string stanzas;
    for (const auto& [name, version] : packages) {
        stanzas += "\nPackage: " + name + "\nStatus: install ok installed\nPriority: optional\nSection: misc\n"
                   "Maintainer: Tests <tests@localhost>\nArchitecture: all\nVersion: " + version +
                   "\nDescription: test package\n";
    }
    const std::string status = testsupport::readFile("/var/lib/dpkg/status");
    testsupport::writeFile("/var/lib/dpkg/status", status + stanzas);
}

/// Whether the program's output shows part.
inline bool has(const std::string& out, const std::string& part)
{
    return out.find(part) != std::string::npos;
}

inline int count(const std::string& haystack, const std::string& needle)
{
    return static_cast<int>(testsupport::howOften(haystack, needle));
}

}  // namespace consoletest

#endif
