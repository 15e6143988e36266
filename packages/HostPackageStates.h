#ifndef PACKAGES_HOSTPACKAGESTATES_H
#define PACKAGES_HOSTPACKAGESTATES_H

#include <map>
#include <memory>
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
    /// Selected for installation and nothing in place: an installation
    /// broke off before dpkg unpacked it.
    installUnfinished,
    /// Installed, and held at its version ("hold" selection).
    held,
    /// In place while selected for removal or purge: a removal broke off.
    deselected,
    /// Installed, but apt's dependency check fails on it.
    brokenDependencies,
    /// Selected for installation with only its configuration files left:
    /// a removal took its files and broke off before it was purged (apt
    /// sets the selection back when dpkg fails).
    removalUnfinished,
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
    /// The message key of the state's words ("unpacked but not configured").
    const char* wordKey;
    /// The installed-system source lists the package as installed (its
    /// status is installed or only triggers are left).
    bool countsInstalled;
    /// Configured: only triggers or a selection are left.
    bool configured;
    WayOut wayOut;
};

/// The whole table, one row per state.
const std::vector<Row>& table();
/// The row whose state is state, found by that key.
const Row& rowOf(State state);

/// dpkg's three dimensions of a package, kept apart: what the administrator
/// or apt selected, whether dpkg marked it for a reinstall, and how far
/// its files and scripts got.
enum class Want { unknown, install, hold, deinstall, purge };
enum class Status {
    notInstalled,
    configFiles,
    halfInstalled,
    unpacked,
    halfConfigured,
    triggersAwaited,
    triggersPending,
    installed,
};
/// Every letter and word of dpkg's status, decoded here only. A letter or
/// word dpkg does not write gives false.
bool decodeWant(char letter, Want& want);
bool decodeStatus(char letter, Status& status);
bool decodeWant(const std::string& word, Want& want);
bool decodeStatus(const std::string& word, Status& status);

/// One package as dpkg keeps it.
struct Entry {
    std::string name;
    /// As dpkg prints it; empty when dpkg keeps none.
    std::string version;
    Want want = Want::unknown;
    bool reinstallRequired = false;
    Status status = Status::notInstalled;
    /// What its Depends and Pre-Depends name.
    std::set<std::string> depends;

    bool held() const { return want == Want::hold; }
    /// dpkg keeps a version of its files in place (any status but none or
    /// only the configuration files).
    bool unpackedSome() const { return status != Status::notInstalled && status != Status::configFiles; }
};

/// The state of dpkg's status words "want flag status" ("install reinstreq
/// half-installed", "hold ok installed", "purge ok installed" ...). Words
/// dpkg does not write give atRest.
State classify(const std::string& want, const std::string& flag, const std::string& status);
/// The same from dpkg-query's three-letter abbreviation ("iHR", "hi ", "pi ").
State classifyAbbreviation(const std::string& abbreviation);
/// The state's words in the run's language.
std::string word(State state);
/// The state of an entry: the row whose words and way out it gets.
State stateOf(const Entry& entry);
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
    /// Held as well as in another state (a hold on a half-configured
    /// package): no run may change it, whatever else it needs.
    bool held = false;
};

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

/// What dpkg holds of one product's packages, for its words and ways out.
struct ProductAdvice {
    struct Package {
        std::string name;
        std::string version;
        State state = State::atRest;
        /// The state's words (with "held back" for a held package).
        std::string words;
        bool held = false;
        /// Its component; empty for a package apt added to the plan.
        std::string component;
        /// Its component is one the administrator may remove (not the base).
        bool removableComponent = false;
        /// Its version is of the installed release (or dpkg keeps none).
        bool atInstalledRelease = true;
    };
    std::string productId;
    /// The release dpkg holds, when the catalog offers it; the installed one.
    std::string release;
    std::string installed;
    std::vector<Package> packages;
};

/// The words and every way out of a product's state, in the run's language:
/// one host state, one advice, whichever run meets it.
std::string describe(const ProductAdvice& product);

/// What dpkg and apt hold of every package, read once per step: before
/// the plan, and again only after dpkg ran (forget() then). Whoever needs
/// a package's state asks the snapshot, never dpkg or apt again.
class Snapshot {
public:
    /// The snapshot of this step; read when there is none.
    static std::shared_ptr<const Snapshot> current();
    /// dpkg ran: the next current() reads again.
    static void forget();
    /// apt's sources changed: what apt knows of versions is read again.
    static void forgetAvailable();
    /// The snapshot of dpkg's listing (lines of snapshotFormat) and the
    /// output of "apt-get check".
    static Snapshot parse(const std::string& listing, const std::string& checkOutput);

    const Entry* find(const std::string& name) const;
    const std::map<std::string, Entry>& entries() const { return packages; }
    /// The packages not at rest, and those with dependencies apt finds broken.
    std::vector<HostPackage> notAtRest() const;
    /// What apt's records of every version it knows say: the dependencies
    /// and the versions of those names (asked of apt once per snapshot and
    /// name, and never again for a name asked before).
    std::map<std::string, std::set<std::string>> aptDependencies(const std::set<std::string>& names) const;
    std::map<std::string, std::set<std::string>> availableVersions(const std::set<std::string>& names) const;

private:
    void askApt(const std::set<std::string>& names) const;

    std::map<std::string, Entry> packages;
    std::set<std::string> broken;
    struct Available;
    std::shared_ptr<Available> available;
};

/// The dpkg-query format that Snapshot::parse reads.
extern const char snapshotFormat[];

}  // namespace hostpackages

#endif
