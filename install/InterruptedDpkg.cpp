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
DpkgInterruption::Unfinished unfinishedState(const std::string& abbreviation)
{
    DpkgInterruption::Unfinished unfinished;
    if (abbreviation.size() < 3) {
        return unfinished;
    }
    switch (abbreviation[1]) {
    case 'H': unfinished.state = "half-installed"; break;
    case 'U': unfinished.state = "unpacked, not configured"; break;
    case 'F': unfinished.state = "half-configured"; break;
    case 'W': unfinished.state = "awaiting triggers"; unfinished.configured = true; break;
    case 't': unfinished.state = "triggers pending"; unfinished.configured = true; break;
    default:
        if (abbreviation[2] == 'R') {
            unfinished.state = "to be reinstalled";
        }
        break;
    }
    return unfinished;
}

}  // namespace

std::vector<DpkgInterruption::Unfinished> DpkgInterruption::unfinishedPackages()
{
    std::ostringstream listing;
    try {
        runCommand("dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\\n'", false, false, &listing);
    } catch (const error& e) {
        // The packages only make the advice more precise.
        Log::Line(2) << "Warning: dpkg-query did not list the packages: " << e.text();
    }
    std::vector<Unfinished> packages;
    std::istringstream lines(listing.str());
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 5) {
            continue;
        }
        Unfinished unfinished = unfinishedState(line.substr(0, 3));
        if (!unfinished.state.empty()) {
            unfinished.name = line.substr(4);
            packages.push_back(unfinished);
        }
    }
    return packages;
}

DpkgInterruption DpkgInterruption::find(const std::string& journalDirectory)
{
    DpkgInterruption found;
    found.interrupted = hasJournalEntries(journalDirectory);
    if (found.interrupted) {
        Log::Line(1) << "dpkg's journal in " << journalDirectory << " holds the work of an interrupted run";
        found.packages = unfinishedPackages();
    }
    return found;
}

void DpkgInterruption::refuseWhileInterrupted(const std::string& journalDirectory)
{
    const DpkgInterruption dpkg = find(journalDirectory);
    if (dpkg.interrupted) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateUnsure, error::supportNone)
            << dpkg.advice("dpkg was interrupted while it was changing packages");
    }
}

std::string DpkgInterruption::advice(const std::string& lead) const
{
    std::string text = lead;
    if (!packages.empty()) {
        text += "; left unfinished:";
        for (std::size_t i = 0; i < packages.size(); ++i) {
            text += (i == 0 ? " " : ", ") + packages[i].name + " (" + packages[i].state + ")";
        }
    }
    return text + ".\nRun 'dpkg --configure -a' to let dpkg finish that work, then run the installer again.";
}
