#ifndef PACKAGES_HOSTPACKAGESTATES_H
#define PACKAGES_HOSTPACKAGESTATES_H

#include <map>
#include <set>
#include <string>
#include <vector>

/// The states in which dpkg can hold a package, and for each the words the
/// administrator reads and the way out of it. Every run and both wizards
/// take their words and advice from this one table, so that one host state
/// gets one answer whoever meets it.
namespace hostpackages {

enum class State {
    /// Installed and configured, or not installed at all: nothing to mend.
    atRest,
    unpacked,
    halfInstalled,
    halfConfigured,
    triggersAwaited,
    triggersPending,
    /// dpkg's reinstall-required flag: only unpacking the package again mends it.
    reinstallRequired,
    /// Selected for installation and not installed (nothing, or only its
    /// configuration files, in place): an installation broke off before
    /// dpkg unpacked it.
    installUnfinished,
    /// Installed, and held at its version ("hold" selection).
    held,
    /// In place while selected for removal or purge: a removal broke off.
    deselected,
    /// Installed, but apt's dependency check fails on it.
    brokenDependencies,
};

enum class WayOut {
    none,
    /// The same installer command run again finishes it (configures it, or
    /// unpacks it again at the version dpkg holds), or the installation of
    /// the release dpkg holds.
    runAgain,
    /// The administrator releases the hold; nothing the installer does may.
    releaseHold,
    /// The removal run again.
    removeAgain,
};

struct Row {
    State state;
    /// The message key of the state's words ("unpacked, not configured").
    const char* wordKey;
    /// The installed-system source lists the package as installed (its
    /// status is installed or only triggers are left).
    bool countsInstalled;
    /// Configured: only triggers or a selection are left.
    bool configured;
    WayOut wayOut;
};

/// The whole table, one row per state, in the order of State.
const std::vector<Row>& table();
const Row& rowOf(State state);

/// The state of dpkg's status words "want flag status" ("install reinstreq
/// half-installed", "hold ok installed", "purge ok installed" ...). Words
/// dpkg does not write give atRest.
State classify(const std::string& want, const std::string& flag, const std::string& status);
/// The same from dpkg-query's three-letter abbreviation ("iHR", "hi ", "pi ").
State classifyAbbreviation(const std::string& abbreviation);
/// The state's words in the run's language.
std::string word(State state);
/// Whether no run may end well while a product package is in this state.
inline bool blocksSuccess(State state)
{
    return state != State::atRest;
}

/// A package dpkg holds in a state other than at rest.
struct HostPackage {
    std::string name;
    /// As dpkg prints it ("1:2.0-3"); empty when dpkg keeps none.
    std::string version;
    State state = State::atRest;
};

/// The dpkg-query format that parseListing reads.
extern const char listingFormat[];
/// The packages not at rest among lines of listingFormat
/// ("iHR quarn-core 12.6.1-1"); malformed lines are skipped.
std::vector<HostPackage> parseListing(const std::string& listing);
/// The packages with unmet dependencies that "apt-get check" names
/// (" quarn-core : Depends: quarn-common (= 12.6.0-1) but ...").
std::set<std::string> parseBrokenDependencies(const std::string& checkOutput);

/// The names each control record depends on ("Package: a" followed by
/// "Depends: b (= 1), c | d" or "Pre-Depends: ..."; dpkg-query's and
/// apt-cache's records alike), by package.
std::map<std::string, std::set<std::string>> parseDependencies(const std::string& records);
/// The versions of each package that "apt-cache madison" lists
/// (" quarn-core |   12.6.1-1 | http://... Packages").
std::map<std::string, std::set<std::string>> parseAvailableVersions(const std::string& listing);

}  // namespace hostpackages

#endif
