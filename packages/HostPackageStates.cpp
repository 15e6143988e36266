/*
 * Turns what dpkg and apt report about installed packages into states, and those states into
 * advice for the user. Text from dpkg-query and "apt-get check" goes through Snapshot::parse into
 * entries; stateOf maps an entry to one state, and the row of that state gives its word and its
 * way out, from which describe builds the message. One snapshot is shared by the callers of
 * current() until forget() drops it, so code that changes packages has to call forget() before it
 * looks again. What apt knows beyond the installed packages is asked for by name when needed and
 * kept with the snapshot under a mutex of its own.
 */
#include "packages/HostPackageStates.h"

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "packages/Version.h"

#include <unistd.h>

#include <mutex>
#include <sstream>

namespace hostpackages {

// Built once, on the first call, so references to its rows stay valid for the rest of the run. The
// empty word key of atRest is what makes word() answer an empty text.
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
        {State::removalUnfinished, "dpkg_state_removal_unfinished", false, true, WayOut::removeAgain},
    };
    return rows;
}

const Row& rowOf(State state)
{
    // The search goes by the state and not by position, so the order of the rows is free.
    for (const Row& row : table()) {
        if (row.state == state) {
            return row;
        }
    }
    // Reached when a state has no row: a new state needs a row in table() as well, or word() and
    // describe() raise here.
    throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
        << "No row of the package states for state " << static_cast<int>(state);
}

// The target is written only when the letter is known; on false the caller's value stays as it
// was.
bool decodeWant(char letter, Want& want)
{
    switch (letter) {
    case 'u': want = Want::unknown; return true;
    case 'i': want = Want::install; return true;
    case 'h': want = Want::hold; return true;
    case 'r': want = Want::deinstall; return true;
    case 'p': want = Want::purge; return true;
    default: return false;
    }
}

// Case matters: 'U' is unpacked here, while 'u' is the unknown selection in decodeWant. The same
// letter can also mean different things in the two places: in "ii" the first is the selection
// install, the second the status installed.
bool decodeStatus(char letter, Status& status)
{
    switch (letter) {
    case 'n': status = Status::notInstalled; return true;
    case 'c': status = Status::configFiles; return true;
    case 'H': status = Status::halfInstalled; return true;
    case 'U': status = Status::unpacked; return true;
    case 'F': status = Status::halfConfigured; return true;
    case 'W': status = Status::triggersAwaited; return true;
    case 't': status = Status::triggersPending; return true;
    case 'i': status = Status::installed; return true;
    default: return false;
    }
}

// Words are translated to letters first, so both spellings share the one mapping in the letter
// overload. "hold" becomes 'h' and then Want::hold.
bool decodeWant(const std::string& word, Want& want)
{
    static const std::pair<const char*, char> words[] = {
        {"unknown", 'u'}, {"install", 'i'}, {"hold", 'h'}, {"deinstall", 'r'}, {"purge", 'p'},
    };
    for (const auto& known : words) {
        if (word == known.first) {
            return decodeWant(known.second, want);
        }
    }
    return false;
}

// Goes through the letter overload as the selection words do. The match is exact: a word in other
// case or with blanks around it is refused.
bool decodeStatus(const std::string& word, Status& status)
{
    static const std::pair<const char*, char> words[] = {
        {"not-installed", 'n'},   {"config-files", 'c'},     {"half-installed", 'H'},   {"unpacked", 'U'},
        {"half-configured", 'F'}, {"triggers-awaited", 'W'}, {"triggers-pending", 't'}, {"installed", 'i'},
    };
    for (const auto& known : words) {
        if (word == known.first) {
            return decodeStatus(known.second, status);
        }
    }
    return false;
}

// The order of the tests decides when several conditions hold: the reinstall flag beats a
// broken-off removal, which beats the plain status. Examples: install with half-configured gives
// halfConfigured, install with config-files gives removalUnfinished.
State stateOf(const Entry& entry)
{
    if (entry.reinstallRequired) {
        // Whatever the status: a package dpkg could not unpack or remove
        // whole stays so until it is unpacked again.
        return State::reinstallRequired;
    }
    // Deinstall and purge count alike here; the difference between them plays no part in the
    // state.
    const bool removing = entry.want == Want::deinstall || entry.want == Want::purge;
    if (removing && entry.unpackedSome()) {
        // A removal broke off: only removing it again finishes it.
        return State::deselected;
    }
    // held() is asked only for an installed package. A package on hold that is half configured is
    // reported as halfConfigured, and its hold has to be carried separately, as notAtRest does.
    switch (entry.status) {
    case Status::unpacked: return State::unpacked;
    case Status::halfInstalled: return State::halfInstalled;
    case Status::halfConfigured: return State::halfConfigured;
    case Status::triggersAwaited: return State::triggersAwaited;
    case Status::triggersPending: return State::triggersPending;
    case Status::installed: return entry.held() ? State::held : State::atRest;
    case Status::notInstalled:
        // Selected for installation with nothing in place: an installation
        // broke off before dpkg unpacked it.
        return entry.want == Want::install ? State::installUnfinished : State::atRest;
    case Status::configFiles:
        // Only the configuration files left, yet selected for installation:
        // a removal took the files and broke off before the purge, and apt
        // set the selection back. Installing it would undo the removal.
        return entry.want == Want::install ? State::removalUnfinished : State::atRest;
    }
    // Reached when the status matches none of the cases above.
    return State::atRest;
}

// Takes the three words of a dpkg status, such as "install", "reinstreq", "half-installed". A
// selection or status word that is not known gives atRest, so unreadable input raises no alarm.
State classify(const std::string& want, const std::string& flag, const std::string& status)
{
    Entry entry;
    if (!decodeWant(want, entry.want) || !decodeStatus(status, entry.status)) {
        return State::atRest;
    }
    // Any flag other than exactly "reinstreq", the usual "ok" included, means no reinstallation is
    // needed.
    entry.reinstallRequired = flag == "reinstreq";
    return stateOf(entry);
}

namespace {

/// An entry from dpkg-query's three-letter abbreviation; false when its
/// letters are not dpkg's.
bool decodeAbbreviation(const std::string& abbreviation, Entry& entry)
{
    // The selection and the status take one letter each; the third, for the error flag, may be
    // absent.
    if (abbreviation.size() < 2) {
        return false;
    }
    // An unknown selection letter is tolerated, because the status alone still says whether the
    // package is whole. The word form in classify is stricter and gives up on it.
    if (!decodeWant(abbreviation[0], entry.want)) {
        entry.want = Want::unknown;
    }
    if (!decodeStatus(abbreviation[1], entry.status)) {
        return false;
    }
    // "iHR" is half installed and marked for reinstallation; the size is tested first, since "iH"
    // has no third letter to look at.
    entry.reinstallRequired = abbreviation.size() > 2 && abbreviation[2] == 'R';
    return true;
}

}  // namespace

State classifyAbbreviation(const std::string& abbreviation)
{
    // "iF" gives halfConfigured; letters that cannot be decoded give atRest, as in classify.
    Entry entry;
    return decodeAbbreviation(abbreviation, entry) ? stateOf(entry) : State::atRest;
}

std::string word(State state)
{
    // The key is tested before formatting, because the state at rest has no message to look up.
    const Row& row = rowOf(state);
    return row.wordKey[0] == '\0' ? std::string() : formatMessage(row.wordKey);
}

// Reads the list of unmet dependencies that apt prints. From " foo : Depends: bar" the separator
// is found at position 4, and the 3 characters from position 1 give "foo". A package listed
// several times counts once.
std::set<std::string> parseBrokenDependencies(const std::string& checkOutput)
{
    std::set<std::string> names;
    std::istringstream lines(checkOutput);
    for (std::string line; std::getline(lines, line);) {
        // " name : Depends: ...": a blank, the package, " : ".
        if (line.size() < 4 || line[0] != ' ' || line[1] == ' ') {
            // A second blank marks an indented line that continues the dependencies of the package
            // above, so it names no package of its own.
            continue;
        }
        // The separator needs its blanks on both sides: in " foo:i386 : Depends: bar" the colon of
        // the architecture is passed over and stays part of the name.
        const std::string::size_type colon = line.find(" : ");
        if (colon == std::string::npos || colon < 2) {
            // A separator at the very start would make the length below wrap around and take the
            // whole rest of the line as a name.
            continue;
        }
        const std::string name = line.substr(1, colon - 1);
        // A blank inside the name means the line was ordinary prose that happened to contain the
        // separator.
        if (name.find(' ') == std::string::npos) {
            names.insert(name);
        }
    }
    return names;
}

// Reads records as "apt-cache show" prints them. Records of the same package, one for each version
// apt knows, are merged into one set, so the result says what some version depends on, not what a
// particular one does. A package without dependencies gets no entry.
std::map<std::string, std::set<std::string>> parseDependencies(const std::string& records)
{
    std::map<std::string, std::set<std::string>> dependencies;
    std::istringstream lines(records);
    std::string package;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            // A blank line ends the record.
            package.clear();
            // With the name cleared, a dependency line that comes before the next "Package: " line
            // is not credited to the previous package.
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
            // Other fields, continuation lines of a description and the weaker relations such as
            // Recommends are passed over.
            continue;
        }
        // Alternatives count alike; a version or an architecture ends the name.
        while (!package.empty() && from <= line.size()) {
            // "libc6 (>= 2.34), a | b:any" yields libc6, a and b. The last piece has no separator
            // after it and runs to the end of the line; the position then lies one past the end
            // and stops the loop.
            std::string::size_type to = line.find_first_of(",|", from);
            if (to == std::string::npos) {
                to = line.size();
            }
            const std::string trimmed = trim(line.substr(from, to - from));
            from = to + 1;
            // When no delimiter is found the search answers npos, and the whole piece is the name.
            const std::string depended = trimmed.substr(0, trimmed.find_first_of(" (:"));
            if (!depended.empty()) {
                dependencies[package].insert(depended);
            }
        }
    }
    return dependencies;
}

// Reads the table "apt-cache madison" prints: "foo | 1.2-1 | source" adds 1.2-1 to the versions of
// foo. The same version offered by several sources is kept once.
std::map<std::string, std::set<std::string>> parseAvailableVersions(const std::string& listing)
{
    std::map<std::string, std::set<std::string>> versions;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const std::string::size_type first = line.find('|');
        // A line without the first bar passes its npos on, so the single test below refuses lines
        // with no bar and lines with only one.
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

namespace {

std::string quoted(const std::string& command)
{
    return "'" + command + "'";
}

}  // namespace

// One pass over the packages collects what is wrong and which ways out apply; the text is then put
// together in a fixed order: the list of packages, releasing holds, running again, removing again.
// Several ways out can appear in one message.
std::string describe(const ProductAdvice& product)
{
    std::string listed;
    bool unfinished = false;
    bool runAgain = false;
    // Starts true and is cleared for good by the first unsuitable package. It is read only when
    // runAgain is set, so at least one package has been judged by then.
    bool removableByComponents = true;
    // Sets, so that two packages of one component or a name noted twice appear once in the
    // suggested command, in sorted order.
    std::set<std::string> removable, deselectedComponents, heldNames;
    bool deselectedWhole = false;
    bool removalLeft = false;
    for (const ProductAdvice::Package& package : product.packages) {
        listed += listed.empty() ? "" : ", ";
        listed += package.component.empty()
                      ? package.name + " (" + package.words + ")"
                      : formatMessage("err_dpkg_package_component", {package.name, package.words, package.component});
        const Row& row = rowOf(package.state);
        const bool component = package.removableComponent;
        // Looked at apart from the state, because an unfinished package can be on hold too, and
        // its state then does not show it.
        if (package.held) {
            heldNames.insert(package.name);
        }
        switch (row.wayOut) {
        case WayOut::runAgain:
            runAgain = true;
            // Broken dependencies alone leave the product inconsistent, not unfinished; this picks
            // the opening message further down.
            unfinished = unfinished || package.state != State::brokenDependencies;
            // Removing components mends only packages of their own left
            // unfinished at the installed release.
            // A package never unpacked has nothing to remove: dpkg keeps
            // only its selection, which running the command again settles.
            removableByComponents = removableByComponents && component &&
                                    package.state != State::brokenDependencies &&
                                    package.state != State::installUnfinished &&
                                    package.atInstalledRelease;
            if (component) {
                removable.insert(package.component);
            }
            break;
        case WayOut::releaseHold: heldNames.insert(package.name); break;
        case WayOut::removeAgain:
            if (package.state == State::removalUnfinished) {
                // Any run that finishes the product's packages purges it:
                // the removal run again finishes what it began.
                removalLeft = true;
                unfinished = true;
            } else if (component) {
                deselectedComponents.insert(package.component);
            } else {
                // A deselected package that is not a removable component can only go with the
                // whole product.
                deselectedWhole = true;
            }
            break;
        case WayOut::none: break;
        }
    }
    const auto joined = [](const std::set<std::string>& names, const char* separator) {
        std::string text;
        for (const std::string& name : names) {
            text += (text.empty() ? "" : separator) + name;
        }
        return text;
    };
    std::string text = formatMessage(unfinished ? "err_dpkg_product_unfinished" : "err_dpkg_product_inconsistent",
                                     {listed});
    // Every run stops while a product package is held: releasing the hold
    // comes before any other way out.
    if (!heldNames.empty()) {
        text += " " + formatMessage("err_dpkg_way_out_unhold", {joined(heldNames, " ")});
    }
    if (runAgain) {
        // After a removal that broke off, installing the release again would
        // bring back what the removal took.
        if (product.release.empty() || removalLeft) {
            text += " " + formatMessage("err_dpkg_way_out_again");
        } else {
            // The release dpkg holds is installed again, or reached by an
            // upgrade when the key package still names an older one.
            const bool upgrade = !product.installed.empty() && product.installed != product.release &&
                                 Version(product.installed) < Version(product.release);
            // With release 2.0, an installed 1.0 suggests "upgrade ... 2.0"; an installed 2.0, a
            // newer one or none at all suggests "install ... 2.0".
            text += " " + formatMessage("err_dpkg_way_out_again_release",
                                        {quoted(std::string(upgrade ? "upgrade " : "install ") + product.productId +
                                                " " + product.release)});
        }
        // Offered in addition to running again, and only if each package that needs another run
        // belongs to a removable component. A single one with broken dependencies withdraws the
        // suggestion.
        if (removableByComponents && !removable.empty()) {
            text += " " + formatMessage("err_dpkg_way_out_remove",
                                        {quoted("remove " + product.productId + " --components " +
                                                joined(removable, ","))});
        }
    } else if (removalLeft) {
        // Not reached when runAgain is set, since that branch has already given the same advice
        // for a removal left over; the sentence therefore appears once.
        text += " " + formatMessage("err_dpkg_way_out_again");
    }
    // Removing the whole product covers its components, so the component list is dropped from the
    // command when both were found.
    if (deselectedWhole || !deselectedComponents.empty()) {
        text += " " + formatMessage("err_dpkg_way_out_remove_again",
                                    {quoted(deselectedWhole ? "remove " + product.productId
                                                            : "remove " + product.productId + " --components " +
                                                                  joined(deselectedComponents, ","))});
    }
    return text;
}


// The doubled backslashes leave "\t" and "\n" for dpkg-query itself to expand. Snapshot::parse
// relies on this order of fields. Both kinds of dependencies share the fourth field; when both are
// empty only ", " remains, which dependencyNames reads as no names.
const char snapshotFormat[] = "${db:Status-Abbrev}\\t${binary:Package}\\t${Version}\\t${Depends}, ${Pre-Depends}\\n";

// Answers from apt, gathered name by name. The snapshot reaches it through a pointer, which lets
// its const methods fill it in while the list of packages itself stays unchanged.
struct Snapshot::Available {
    // Guards the three members below.
    std::mutex mutex;
    // Names already put to apt, with or without an answer; this keeps a name apt does not know
    // from being asked about again on each call.
    std::set<std::string> asked;
    std::map<std::string, std::set<std::string>> dependencies;
    std::map<std::string, std::set<std::string>> versions;
};

namespace {

// Guards the pointer below, not the snapshot it points to.
std::mutex snapshotMutex;
// Null means that the next current() reads the host afresh. A caller that still holds an older
// snapshot keeps it alive and unchanged after the pointer is dropped.
std::shared_ptr<const Snapshot> snapshotOfStep;

/// The dependency names of "a (>= 1), b | c:any, , " (dpkg prints empty
/// fields as nothing between the commas).
std::set<std::string> dependencyNames(const std::string& field)
{
    std::set<std::string> names;
    std::string::size_type from = 0;
    // The example above gives a, b and c: the bar separates like the comma, the blank ends "a",
    // the colon ends "c", and the empty pieces are skipped. An empty field takes one pass and
    // yields nothing.
    while (from <= field.size()) {
        std::string::size_type to = field.find_first_of(",|", from);
        if (to == std::string::npos) {
            to = field.size();
        }
        const std::string word = trim(field.substr(from, to - from));
        const std::string name = word.substr(0, word.find_first_of(" (:"));
        if (!name.empty()) {
            names.insert(name);
        }
        from = to + 1;
    }
    return names;
}

std::string quotedWords(const std::set<std::string>& names)
{
    std::string words;
    for (const std::string& name : names) {
        // Each word brings its own leading blank, so the result can be appended directly to a
        // command. Quoting keeps a name one word for the shell whatever characters it has.
        words += " " + shellQuote(name);
    }
    return words;
}

}  // namespace

// Lines that do not fit the format are skipped one by one, so a damaged line costs only its own
// package. Empty input gives a snapshot without packages.
Snapshot Snapshot::parse(const std::string& listing, const std::string& checkOutput)
{
    Snapshot snapshot;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // "abbreviation TAB name TAB version TAB depends"
        std::vector<std::string> fields;
        std::string::size_type from = 0;
        // Splits at no more than three tabs; whatever follows the third belongs to the
        // dependencies as a whole.
        for (std::string::size_type tab; fields.size() < 3 && (tab = line.find('\t', from)) != std::string::npos;
             from = tab + 1) {
            fields.push_back(line.substr(from, tab - from));
        }
        fields.push_back(line.substr(std::min(from, line.size())));
        Entry entry;
        // The count is tested first, because the tests after it index the fields. Three fields are
        // enough: the entry then simply has no dependencies.
        if (fields.size() < 3 || !decodeAbbreviation(fields[0], entry) || fields[1].empty() ||
            fields[1].find(' ') != std::string::npos) {
            continue;
        }
        entry.name = fields[1];
        entry.version = fields[2];
        if (fields.size() > 3) {
            entry.depends = dependencyNames(fields[3]);
        }
        // The name may carry an architecture, as in "libc6:i386", so the same package of two
        // architectures makes two entries. A later line with the same name replaces the earlier
        // one.
        snapshot.packages[entry.name] = entry;
    }
    snapshot.broken = parseBrokenDependencies(checkOutput);
    // Has to be set before the snapshot is handed out: askApt and forgetAvailable use it without
    // testing it.
    snapshot.available = std::make_shared<Available>();
    return snapshot;
}

std::shared_ptr<const Snapshot> Snapshot::current()
{
    // Held while the commands run, so callers arriving at the same time wait and share one result
    // instead of each starting dpkg and apt.
    std::lock_guard<std::mutex> lock(snapshotMutex);
    if (snapshotOfStep) {
        return snapshotOfStep;
    }
    // If the command fails, whatever text was collected is still parsed, and the result is kept
    // like any other until forget() is called.
    std::ostringstream listing;
    try {
        // The pattern lists the packages selected for installation and never
        // unpacked too, which a listing without one leaves out.
        runCommand(std::string("dpkg-query -W -f='") + snapshotFormat + "' '*'", false, false, &listing);
    } catch (const error& e) {
        // The states only make the advice more precise.
        Log::Line(Log::info) << "Warning: dpkg-query did not list the packages: " << e.text();
    }
    // apt's own check of its dependency cache: dpkg may hold every package
    // installed while one of them lacks what it depends on.
    std::ostringstream check;
    // Without apt-get no package is reported as having broken dependencies; the states from dpkg
    // are still complete.
    if (::access("/usr/bin/apt-get", X_OK) == 0) {
        try {
            // LANG=C asks for untranslated messages, the error stream is captured together with
            // the normal output, and the option keeps apt from taking its lock, which another
            // process may hold.
            runCommand("LANG=C apt-get check -o Debug::NoLocking=1 2>&1", false, false, &check);
        } catch (const error& e) {
            Log::Line(Log::info) << "Warning: apt-get check did not run: " << e.text();
        }
    }
    snapshotOfStep = std::make_shared<const Snapshot>(parse(listing.str(), check.str()));
    return snapshotOfStep;
}

void Snapshot::forget()
{
    // Waits for a current() that is still reading, so a snapshot begun before this call does not
    // survive it.
    std::lock_guard<std::mutex> lock(snapshotMutex);
    snapshotOfStep.reset();
}

// Drops only what apt answered, for use after its package lists have changed; the installed
// packages are not read again. Without a snapshot there is nothing to do, and none is made.
void Snapshot::forgetAvailable()
{
    std::shared_ptr<const Snapshot> snapshot;
    {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        // The copied pointer keeps the snapshot alive once the first lock is released. The two
        // locks are taken one after the other and not nested, so a slow question to apt does not
        // block current() through this method.
        snapshot = snapshotOfStep;
    }
    if (snapshot) {
        std::lock_guard<std::mutex> lock(snapshot->available->mutex);
        // Clearing the asked names is what makes askApt turn to apt again; emptying the two maps
        // alone would leave those names without an answer.
        snapshot->available->asked.clear();
        snapshot->available->dependencies.clear();
        snapshot->available->versions.clear();
    }
}

// The pointer leads into the snapshot itself: the caller has to keep the snapshot for as long as
// it uses the entry.
const Entry* Snapshot::find(const std::string& name) const
{
    const auto found = packages.find(name);
    return found == packages.end() ? nullptr : &found->second;
}

// Joins the two sources: the state dpkg records and the broken dependencies apt found.
std::vector<HostPackage> Snapshot::notAtRest() const
{
    std::vector<HostPackage> found;
    for (const auto& package : packages) {
        const Entry& entry = package.second;
        HostPackage host;
        host.name = entry.name;
        host.version = entry.version;
        host.state = stateOf(entry);
        host.held = entry.held();
        // Broken dependencies are reported only for a package otherwise at rest. One that is half
        // configured keeps that state, which says more about what happened to it.
        if (host.state == State::atRest && broken.count(entry.name) != 0) {
            host.state = State::brokenDependencies;
        }
        if (host.state != State::atRest) {
            found.push_back(host);
        }
    }
    // Names apt complained about that the listing does not hold, for instance because dpkg-query
    // failed. They are reported without a version, since none is known.
    for (const std::string& name : broken) {
        if (packages.count(name) == 0) {
            HostPackage host;
            host.name = name;
            host.state = State::brokenDependencies;
            found.push_back(host);
        }
    }
    return found;
}

// The caller must hold the mutex of available, as aptDependencies and availableVersions do; it is
// not taken here.
void Snapshot::askApt(const std::set<std::string>& names) const
{
    std::set<std::string> missing;
    for (const std::string& name : names) {
        if (available->asked.count(name) == 0) {
            missing.insert(name);
        }
    }
    // Besides saving time, this avoids running apt-cache without a package name.
    if (missing.empty()) {
        return;
    }
    // Noted before the commands run, so a failed question is not repeated for these names until
    // forgetAvailable() or a new snapshot.
    available->asked.insert(missing.begin(), missing.end());
    const std::string words = quotedWords(missing);
    std::ostringstream records, versions;
    try {
        // The closing "true" makes the shell line succeed even when apt-cache reports a name it
        // does not know; the records found for the other names are still used.
        runCommand("LANG=C apt-cache show" + words + " 2>/dev/null; true", false, false, &records);
        runCommand("LANG=C apt-cache madison" + words + " 2>/dev/null; true", false, false, &versions);
    } catch (const error& e) {
        Log::Line(Log::info) << "Warning: apt did not list the versions it knows: " << e.text();
    }
    // Outside the try block, so the dependencies already read are kept if the second command
    // fails.
    for (const auto& package : parseDependencies(records.str())) {
        available->dependencies[package.first].insert(package.second.begin(), package.second.end());
    }
    for (const auto& package : parseAvailableVersions(versions.str())) {
        available->versions[package.first].insert(package.second.begin(), package.second.end());
    }
}

namespace {

/// The entries of names that table holds.
std::map<std::string, std::set<std::string>> entriesOf(const std::map<std::string, std::set<std::string>>& table,
                                                       const std::set<std::string>& names)
{
    // A name without data is left out of the result, not given an empty set.
    std::map<std::string, std::set<std::string>> found;
    for (const std::string& name : names) {
        const auto known = table.find(name);
        if (known != table.end()) {
            found.insert(*known);
        }
    }
    return found;
}

}  // namespace

std::map<std::string, std::set<std::string>> Snapshot::aptDependencies(const std::set<std::string>& names) const
{
    // Held over both the question and the copying; the result is a copy, so the caller can use it
    // after the lock is gone.
    std::lock_guard<std::mutex> lock(available->mutex);
    askApt(names);
    return entriesOf(available->dependencies, names);
}

std::map<std::string, std::set<std::string>> Snapshot::availableVersions(const std::set<std::string>& names) const
{
    std::lock_guard<std::mutex> lock(available->mutex);
    // One question fills dependencies and versions together, so names already passed to
    // aptDependencies cost no further command here.
    askApt(names);
    return entriesOf(available->versions, names);
}

}  // namespace hostpackages
