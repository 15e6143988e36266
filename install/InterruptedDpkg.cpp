#include "install/InterruptedDpkg.h"

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/error.h"

#include <dirent.h>

#include <cctype>
#include <sstream>

namespace {

/// dpkg names its journal entries with digits only; anything else in the
/// directory (its temporary file) is no sign of an unfinished run.
bool hasJournalEntries(const std::string& directory)
{
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        bool digits = !name.empty();
        for (char c : name) {
            digits = digits && std::isdigit(static_cast<unsigned char>(c)) != 0;
        }
        found = found || digits;
    }
    ::closedir(dir);
    return found;
}

/// What a dpkg status abbreviation ("iHR", "iU ") says of a package that a
/// run left unfinished; empty for a package at rest.
std::string unfinishedState(const std::string& abbreviation)
{
    if (abbreviation.size() < 3) {
        return std::string();
    }
    switch (abbreviation[1]) {
    case 'H': return "half-installed";
    case 'U': return "unpacked, not configured";
    case 'F': return "half-configured";
    case 'W': return "awaiting triggers";
    case 't': return "triggers pending";
    default: break;
    }
    return abbreviation[2] == 'R' ? "to be reinstalled" : std::string();
}

}  // namespace

DpkgInterruption DpkgInterruption::find(const std::string& journalDirectory)
{
    DpkgInterruption found;
    found.interrupted = hasJournalEntries(journalDirectory);
    if (!found.interrupted) {
        return found;
    }
    Log::Line(1) << "dpkg's journal in " << journalDirectory << " holds the work of an interrupted run";
    std::ostringstream listing;
    try {
        runCommand("dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\\n'", false, false, &listing);
    } catch (const error& e) {
        // The packages only make the advice more precise.
        Log::Line(2) << "Warning: dpkg-query did not list the packages: " << e.text();
    }
    std::istringstream lines(listing.str());
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 5) {
            continue;
        }
        const std::string state = unfinishedState(line.substr(0, 3));
        if (!state.empty()) {
            found.packages.push_back(line.substr(4) + " (" + state + ")");
        }
    }
    return found;
}

std::string DpkgInterruption::advice(const std::string& lead) const
{
    std::string text = lead;
    if (!packages.empty()) {
        text += "; left unfinished:";
        for (std::size_t i = 0; i < packages.size(); ++i) {
            text += (i == 0 ? " " : ", ") + packages[i];
        }
    }
    return text + ".\nRun 'dpkg --configure -a' to let dpkg finish that work, then run the installer again.";
}
