#include "packages/HostPackageStates.h"

#include "common/TextUtils.h"
#include "messages/MessageFormat.h"

#include <sstream>

namespace hostpackages {

const std::vector<Row>& table()
{
    // Unfinished work, the reinstall flag and broken dependencies are mended
    // by running again: the run finishes the product's own packages before
    // its own work. "dpkg --configure -a" is no way out that holds for all
    // of them: it cannot unpack, and after an upgrade that broke off it
    // configures new packages beside an old one they cannot work with.
    static const std::vector<Row> rows = {
        {State::atRest, "", false, true, WayOut::none},
        {State::unpacked, "dpkg_state_unpacked", false, false, WayOut::runAgain},
        {State::halfInstalled, "dpkg_state_half_installed", false, false, WayOut::runAgain},
        {State::halfConfigured, "dpkg_state_half_configured", false, false, WayOut::runAgain},
        {State::triggersAwaited, "dpkg_state_triggers_awaited", true, true, WayOut::runAgain},
        {State::triggersPending, "dpkg_state_triggers_pending", true, true, WayOut::runAgain},
        {State::reinstallRequired, "dpkg_state_reinstall_required", false, false, WayOut::runAgain},
        {State::installUnfinished, "dpkg_state_install_unfinished", false, false, WayOut::runAgain},
        {State::held, "dpkg_state_held", true, true, WayOut::releaseHold},
        {State::deselected, "dpkg_state_deselected", false, true, WayOut::removeAgain},
        {State::brokenDependencies, "dpkg_state_broken_dependencies", true, true, WayOut::runAgain},
    };
    return rows;
}

const Row& rowOf(State state)
{
    return table().at(static_cast<std::size_t>(state));
}

State classify(const std::string& want, const std::string& flag, const std::string& status)
{
    if (flag == "reinstreq") {
        // Whatever the status: a package dpkg could not unpack or remove
        // whole stays so until it is unpacked again.
        return State::reinstallRequired;
    }
    const bool removing = want == "deinstall" || want == "purge";
    if (removing && status != "not-installed" && status != "config-files") {
        // A removal broke off: only removing it again finishes it.
        return State::deselected;
    }
    if (status == "unpacked") {
        return State::unpacked;
    }
    if (status == "half-installed") {
        return State::halfInstalled;
    }
    if (status == "half-configured") {
        return State::halfConfigured;
    }
    if (status == "triggers-awaited") {
        return State::triggersAwaited;
    }
    if (status == "triggers-pending") {
        return State::triggersPending;
    }
    if (status == "installed") {
        if (want == "hold") {
            return State::held;
        }
        return State::atRest;
    }
    // Selected for installation with nothing or only the configuration
    // files in place: an installation broke off before dpkg unpacked it.
    if ((status == "not-installed" || status == "config-files") && want == "install") {
        return State::installUnfinished;
    }
    return State::atRest;
}

State classifyAbbreviation(const std::string& abbreviation)
{
    if (abbreviation.size() < 2) {
        return State::atRest;
    }
    std::string want;
    switch (abbreviation[0]) {
    case 'i': want = "install"; break;
    case 'h': want = "hold"; break;
    case 'r': want = "deinstall"; break;
    case 'p': want = "purge"; break;
    default: want = "unknown"; break;
    }
    std::string status;
    switch (abbreviation[1]) {
    case 'n': status = "not-installed"; break;
    case 'c': status = "config-files"; break;
    case 'H': status = "half-installed"; break;
    case 'U': status = "unpacked"; break;
    case 'F': status = "half-configured"; break;
    case 'W': status = "triggers-awaited"; break;
    case 't': status = "triggers-pending"; break;
    case 'i': status = "installed"; break;
    default: return State::atRest;
    }
    const std::string flag = abbreviation.size() > 2 && abbreviation[2] == 'R' ? "reinstreq" : "ok";
    return classify(want, flag, status);
}

std::string word(State state)
{
    const Row& row = rowOf(state);
    return row.wordKey[0] == '\0' ? std::string() : formatMessage(row.wordKey);
}

const char listingFormat[] = "${db:Status-Abbrev} ${binary:Package} ${Version}\\n";

std::vector<HostPackage> parseListing(const std::string& listing)
{
    std::vector<HostPackage> packages;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // The abbreviation is three characters wide, its third a blank
        // when no flag is set; then the name and the version.
        if (line.size() < 5 || line[3] != ' ') {
            continue;
        }
        HostPackage package;
        package.state = classifyAbbreviation(line.substr(0, 3));
        if (package.state == State::atRest) {
            continue;
        }
        const std::string::size_type blank = line.find(' ', 4);
        package.name = line.substr(4, blank == std::string::npos ? std::string::npos : blank - 4);
        if (blank != std::string::npos) {
            package.version = line.substr(blank + 1);
        }
        if (!package.name.empty() && package.name.find(' ') == std::string::npos) {
            packages.push_back(package);
        }
    }
    return packages;
}

std::set<std::string> parseBrokenDependencies(const std::string& checkOutput)
{
    std::set<std::string> names;
    std::istringstream lines(checkOutput);
    for (std::string line; std::getline(lines, line);) {
        // " name : Depends: ...": a blank, the package, " : ".
        if (line.size() < 4 || line[0] != ' ' || line[1] == ' ') {
            continue;
        }
        const std::string::size_type colon = line.find(" : ");
        if (colon == std::string::npos || colon < 2) {
            continue;
        }
        const std::string name = line.substr(1, colon - 1);
        if (name.find(' ') == std::string::npos) {
            names.insert(name);
        }
    }
    return names;
}

std::map<std::string, std::set<std::string>> parseDependencies(const std::string& records)
{
    std::map<std::string, std::set<std::string>> dependencies;
    std::istringstream lines(records);
    std::string package;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            // A blank line ends the record.
            package.clear();
            continue;
        }
        if (line.compare(0, 9, "Package: ") == 0) {
            package = trim(line.substr(9));
            continue;
        }
        std::string::size_type from;
        if (line.compare(0, 9, "Depends: ") == 0) {
            from = 9;
        } else if (line.compare(0, 13, "Pre-Depends: ") == 0) {
            from = 13;
        } else {
            continue;
        }
        // Alternatives count alike; a version or an architecture ends the name.
        while (!package.empty() && from <= line.size()) {
            std::string::size_type to = line.find_first_of(",|", from);
            if (to == std::string::npos) {
                to = line.size();
            }
            const std::string trimmed = trim(line.substr(from, to - from));
            from = to + 1;
            const std::string depended = trimmed.substr(0, trimmed.find_first_of(" (:"));
            if (!depended.empty()) {
                dependencies[package].insert(depended);
            }
        }
    }
    return dependencies;
}

std::map<std::string, std::set<std::string>> parseAvailableVersions(const std::string& listing)
{
    std::map<std::string, std::set<std::string>> versions;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const std::string::size_type first = line.find('|');
        const std::string::size_type second = first == std::string::npos ? first : line.find('|', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string name = trim(line.substr(0, first));
        const std::string version = trim(line.substr(first + 1, second - first - 1));
        if (!name.empty() && !version.empty()) {
            versions[name].insert(version);
        }
    }
    return versions;
}

}  // namespace hostpackages
