// The resolver's main resolution: the requested packages and the ones they need, deferred
// dependencies, removers, architecture dependencies, the counters and the log of the list.

#include "resolver/PkgManager.h"

#include "common/Log.h"
#include "common/Termination.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "packages/Dependency.h"
#include "packages/Package.h"
#include "packages/Version.h"
#include "resolver/FunctionTracer.h"
#include "resolver/PkgManagerInternal.h"
#include "resolver/TrialMemo.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using pkgManagerInternal::text;
using pkgManagerInternal::typeOf;
using pkgManagerInternal::sameArch;
using pkgManagerInternal::sameNameVersionArch;
using pkgManagerInternal::byName;
using pkgManagerInternal::addReasonTo;

// Hashes the dependency itself, not the pointer. It has to agree with DependencyEqual: two
// dependencies that compare equal must hash alike, or a hashed container would keep both.
std::size_t PkgManager::DependencyHash::operator()(const std::shared_ptr<Dependency>& d) const
{
    return static_cast<std::size_t>(d->hash());
}

bool PkgManager::DependencyEqual::operator()(const std::shared_ptr<Dependency>& a,
                                            const std::shared_ptr<Dependency>& b) const
{
    return a->equals(b);
}

// The caller's vector is the working list and is edited in place. startList keeps a copy of its
// first content for restarts, and requestedSet remembers the same packages as the ones asked for.
PkgManager::PkgManager(Repository* repositoryArgument, std::vector<Package*>* list, const Options& optionsArgument)
    : repository(repositoryArgument),
      necessaryList(list),
      options(optionsArgument),
      startList(*list),
      resolvedDependencies(100),
      requestedSet(list->begin(), list->end())
{
    // Only the configuration every caller uses is defined.
    if (options.mode != Options::standardMode || options.versionFirst) {
        throw MORVANE_INTERNAL_ERROR();
    }
}

PkgManager::~PkgManager() = default;

// Runs a whole resolution with a resolver that lives only for this call; the result is left in
// list. The report is emptied first and filled only when the run fails with recorded lines, and
// the error is passed on in either case.
PkgManager::Statistics PkgManager::resolvePackages(Repository& repository, std::vector<Package*>& list,
                                                   const Options& options, const std::string& osArch,
                                                   std::string& report)
{
    report.clear();
    repository.resolveRequires();
    PkgManager resolver(&repository, &list, options);
    resolver.os_arch = osArch;
    try {
        // Has to come before the search, so that packages whose requirements cannot be met are
        // already rejected when candidates are chosen.
        resolver.addUnresolvedToBlackList();
        resolver.findNecessaryPackages(false);
    } catch (const error&) {
        if (!resolver.reportLines.empty()) {
            report = resolver.dependencyReport();
        }
        throw;
    }
    Statistics statistics;
    resolver.getStatistics(statistics);
    return statistics;
}

// Uses the necessary list as scratch space: each try empties it and searches anew, while the black
// list carries over and steers the next try away from earlier choices. Returns false after 100
// unhappy tries and then leaves needed untouched. Errors other than unhappy pass through to the
// caller.
bool PkgManager::planInstallStep(Package* package, const std::vector<Package*>& installList,
                                 std::vector<Package*>& needed)
{
    // A twin of the package in the install list (same name, equal version,
    // not installed) is searched with it.
    Package* twin = nullptr;
    for (Package* p : installList) {
        if (p != package && p->getName() == package->getName() && p->version() == package->version() &&
            p->getType() != Package::TYPE_SYSTEM) {
            twin = p;
            break;
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        necessaryList->clear();
        rebuildIndex();
        resolvedDependencies.clear();
        try {
            findRequiredFor(package);
            if (twin) {
                findRequiredFor(twin);
            }
            needed = *necessaryList;
            return true;
        } catch (const unhappy&) {
            // The black list keeps what this try rejected.
            if (attempt + 1 < 100) {
                Log::Line(Log::debug) << "In prepareInstallGroup: resolver failed, will try again now";
            }
        }
    }
    return false;
}

void PkgManager::addRequestedPackages(const std::vector<Package*>& packages)
{
    requested.insert(requested.end(), packages.begin(), packages.end());
    requestedSet.insert(requestedSet.end(), packages.begin(), packages.end());
    // The new entries break the sorted order that isRequested() searches in; the flag makes
    // sortedRequested() restore it at the next question.
    requestedSorted = false;
}

void PkgManager::addUnresolvedToBlackList()
{
    Log::Line(Log::info) << "Add packages with unresolved deps to blacklist";
    // A copy: black-listing may reach the repository's caches.
    const auto unresolved = repository->unresolved();
    for (const auto& [package, dependency] : unresolved) {
        addBlackPackage(const_cast<Package*>(package), std::make_shared<ReasonUnresolved>(dependency));
    }
}

// Extends the necessary list until each package in it has been examined and no deferred dependency
// is left. An unhappy exception means that a choice was rejected on the way: the list goes back to
// its start, the black list stays, and a new pass tries other choices. With fromLast only the last
// entry is examined at first, which suits a list whose other entries were resolved before.
void PkgManager::findNecessaryPackages(bool fromLast)
{
    FunctionTracer tracer("findNecessaryPackages");
    if (necessaryList->empty()) {
        throw error(error::classInternal, error::unset, error::unset, error::supportMaybe)
            << "start packages list for resolver is empty";
    }
    Log::Line(Log::info) << "PkgManager: start resolving packages";
    const std::size_t size = repository->getPackages().size();
    // At least three passes are allowed, otherwise one per package of the repository: 2 packages
    // give a limit of 3, 500 give 500. The run fails when that many passes have ended unhappy.
    const std::size_t passLimit = size > 3 ? size : 3;
    std::size_t passCount = 0;
    Package* last = nullptr;
    for (;;) {
        checkTermination();
        ++counters.attempts;
        Log::Line(Log::info) << "findNecessaryPackages(): start pass " << passCount;
        try {
            syncIndex();
            std::size_t position = 0;
            // Holds for the first pass only: in a list of 10 the walk starts at position 9. After
            // a restart the whole list is walked, because the earlier entries may need other
            // choices. The list is not empty here, so the subtraction cannot wrap.
            if (fromLast && passCount == 0) {
                position = necessaryList->size() - 1;
                last = (*necessaryList)[position];
            } else {
                noteWholeRead();
            }
            for (;;) {
                // The list grows while it is walked. The position is an index and the size is read
                // anew each time, since an append may move the vector's storage and would
                // invalidate iterators.
                while (position < necessaryList->size()) {
                    findRequiredFor((*necessaryList)[position]);
                    ++position;
                }
                // Settles at most one deferred dependency per call. Packages this adds are then
                // walked by the loop above before the next one is tried, as they may already
                // satisfy it.
                resolveDefferedDependencies();
                if (position >= necessaryList->size() && deferredList.empty()) {
                    break;
                }
            }
            break;
        } catch (const unhappy&) {
            Log::Line(Log::warning) << "Unhappy caught; try to resolve again.";
            *necessaryList = startList;
            // Needed although syncIndex() exists: the restored list may be as long as the old one,
            // and syncIndex() compares only lengths.
            rebuildIndex();
            // The candidate of a fromLast run is put back if the start list lacks it, so that the
            // next pass still resolves it.
            if (last) {
                addToNecessaryList(last);
            }
            deferredList.clear();
            resolvedDependencies.clear();
            // Once the candidate itself is rejected, further passes cannot help, so the search
            // ends here instead of using up the pass limit.
            if (last && blackState(last, false)) {
                Log::Line(Log::info) << "Can't find solution with predictionally for package " << *last
                                     << ": it was added to blacklist";
                throw error(error::classDependencies, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                    << formatMessage("err_deps_nochance");
            }
            ++passCount;
            if (passCount >= passLimit) {
                Log::Line(Log::warning) << "passCount is reached passLimit";
                throw error(error::classDependencies, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                    << formatMessage("err_bad_deps");
            }
        }
    }
    Log::Line(Log::info) << "=== Package resolving sucessfuly ends ===";
    logNecessaryList(Log::info);
}

// Examines one package: first its own requirements, then five indirect searches in a fixed order.
// Installed packages are passed over. Each step may append to the necessary list, but the appended
// packages are not examined here; that is left to the walk over the list.
void PkgManager::findRequiredFor(Package* package)
{
    FunctionTracer tracer([&] { return "findRequiredFor " + text(*package); });
    if (package->getType() == Package::TYPE_SYSTEM) {
        return;
    }
    Log::Line(Log::info) << "Find directly required packages for " << *package;
    // Read again at every step: resolving may rebuild the repository's requirement lists.
    for (std::size_t i = 0; i < repository->requiresOf(package).size(); ++i) {
        const std::shared_ptr<Dependency> dependency = repository->requiresOf(package)[i];
        try {
            if (!selectBestResolvers(dependency, level, 0)) {
                // Up to level 4 an unmet requirement is put off, to be retried by
                // resolveDefferedDependencies() at rising levels. Above that there is nothing left
                // to try, and the call below leaves by an exception.
                if (level > 4) {
                    blackListMasterAndThrowUnhappy(dependency);
                }
                Log::Line(Log::debug) << "Will try to resolve it later, put to deffered list";
                addDeferred(dependency);
            }
        } catch (const error&) {
            Log::Line(Log::warning) << "Problem occured during searching directly resolved dependencies for '"
                                    << *dependency << "' of package " << *package << " ";
            throw;
        }
    }
    // Pairs a search with the text logged when it fails, so that one loop can run them all and
    // name the one that raised the error.
    struct Search {
        void (PkgManager::*run)(Package*);
        const char* problem;
    };
    static const Search searches[] = {
        {&PkgManager::findHardwiredDependencies, "Problem occured during searching indirect dependencies for package "},
        {&PkgManager::findObsoletesDependencies,
         "Problem occured during search indirect dependencies produced by obsolete tags for package "},
        {&PkgManager::findConflicts, "Problem occured during searching conflicts for package "},
        {&PkgManager::findBackConflicts, "Problem occured during searching reverse-conflicts for package "},
        {&PkgManager::findArchDependencies, "Problem occured during searching other arch for package "},
    };
    for (const Search& search : searches) {
        try {
            (this->*search.run)(package);
        } catch (const error&) {
            Log::Line line(Log::warning);
            line << search.problem << *package;
            if (search.run == &PkgManager::findConflicts) {
                line << " ";
            }
            throw;
        }
    }
}

// Tries the whole deferred list at level 1, then at level 2, and so on up to 5, and returns at the
// first success. If A can be solved from level 3 and B from level 2, B is settled by this call and
// A by a later one. An empty list is left alone.
void PkgManager::resolveDefferedDependencies()
{
    FunctionTracer tracer("resolveDefferedDependencies");
    Log::Line(Log::debug) << "Resolve deffered dependencies.";
    for (int onLevel = 1; onLevel <= 5; ++onLevel) {
        for (auto it = deferredList.begin(); it != deferredList.end(); ++it) {
            // The entry is held here: a restart empties the list.
            const std::shared_ptr<Dependency> dependency = *it;
            if (selectBestResolvers(dependency, onLevel, 0)) {
                deferredList.erase(it);
                // The erase invalidates the iterator, so the walk cannot go on from here; the
                // caller calls again.
                return;
            }
            // Level 5 is the last chance: the first entry that fails there ends the call by an
            // exception.
            if (onLevel == 5) {
                blackListMasterAndThrowUnhappy(dependency);
            }
        }
    }
}

// Keeps a single entry per dependency name, as judged by sameName(); a later dependency of the
// same name is dropped.
void PkgManager::addDeferred(const std::shared_ptr<Dependency>& dependency)
{
    for (const auto& entry : deferredList) {
        if (entry->sameName(dependency.get())) {
            Log::Line(Log::debug) << " is already in deffered list, skip";
            return;
        }
    }
    deferredList.push_back(dependency);
}

// Adds the package unless it is already listed and tells whether it did. Before that it settles
// clashes with listed packages: of two versions of one name the lower is rejected, and of two
// conflicting packages selectBlackPackage() picks the one to reject. Rejections go through
// appendBlackPackage(), whose errors leave this method before the package is added.
bool PkgManager::appendNecessaryPackage(Package* package)
{
    FunctionTracer tracer([&] { return "appendNecessaryPackage: " + text(*package) + " ~" + typeOf(package); });
    syncIndex();
    // The walk below only acts on a listed package of the same name or one in
    // conflict with the package, in list order; the index and the conflict
    // caches name those few, and every other listed package is passed over
    // without a word.
    std::vector<const Package*> relevant;
    for (const Package* same : listedOfName(package->getName())) {
        relevant.push_back(same);
    }
    // Conflicts are looked up in both directions, since either package may be the one that
    // declares them.
    for (const Repository::packages_t* side :
         {&repository->getConflicted(package), &repository->getConflicting(package)}) {
        for (const Package* other : *side) {
            if (isListed(other)) {
                relevant.push_back(other);
            }
        }
    }
    for (std::size_t k = 0; !relevant.empty() && k < necessaryList->size(); ++k) {
        Package* listed = (*necessaryList)[k];
        if (std::find(relevant.begin(), relevant.end(), listed) == relevant.end()) {
            continue;
        }
        if (listed == package) {
            Log::Line(Log::debug) << " is already in list, skip.";
            return false;
        }
        if (listed->getName() == package->getName()) {
            // With 1.2 to add and 1.1 listed, order is positive and the listed one is rejected.
            // With 1.0 to add, order is negative and the new package is rejected itself.
            const int order = package->version().compare(listed->version());
            if (order == 0) {
                if (sameArch(listed, package)) {
                    Log::Line(Log::debug) << " skipped, same name-ver-arch is already in list.";
                    return false;
                }
                // The same version for another architecture may stand beside the listed one.
                continue;
            }
            auto reason = std::make_shared<ReasonClash>(package, listed);
            Log::Line(Log::info) << " - there is another package '" << *listed << "'"
                                 << " with same name in necessaryList";
            appendBlackPackage(order < 0 ? package : listed, reason);
            continue;
        }
        if (repository->conflicts(package, listed) || repository->conflicts(listed, package)) {
            Log::Line(Log::info) << " - conflicts with " << *listed << " which is already in necessaryList";
            try {
                auto reason = std::make_shared<ReasonClash>(listed, package);
                // 0 rejects the listed package and 1 the new one, following the order of the
                // arguments. With another value neither is preferred and both are rejected.
                const int choice = selectBlackPackage(listed, package, reason);
                if (choice == 0) {
                    Log::Line(Log::info) << "appendNecessaryPackage(): add to black list " << *listed
                                         << " by selectBlackPackage().";
                    appendBlackPackage(listed, reason);
                } else if (choice == 1) {
                    Log::Line(Log::info) << "appendNecessaryPackage(): add to black list " << *package
                                         << " by selectBlackPackage().";
                    appendBlackPackage(package, reason);
                } else {
                    Log::Line(Log::warning)
                        << "Can't select which of conflicting packages add to blacklist: " << *listed << " or "
                        << *package << ": adding them both.";
                    appendBlackPackage(listed, reason);
                    appendBlackPackage(package, reason);
                }
            } catch (const error&) {
                Log::Line(Log::warning) << "Unable to install both " << *listed << " and " << *package
                                        << " because they conflict with each other.";
                throw;
            }
        }
    }
    Log::Line(Log::debug) << " added.";
    addToNecessaryList(package);
    return true;
}

// Appends without the clash checks of appendNecessaryPackage(); only a package with the same name,
// version and architecture is kept out. The index is brought up to date first, because
// pushListed() continues from indexedSize and the two must grow together.
void PkgManager::addToNecessaryList(Package* package)
{
    syncIndex();
    for (const Package* listed : listedOfName(package->getName())) {
        if (sameNameVersionArch(listed, package)) {
            return;
        }
    }
    necessaryList->push_back(package);
    pushListed(package);
}

// Raises an error when the options forbid removals. Otherwise a remover is created for the
// package's name, except when the package was itself requested.
void PkgManager::removeModeSolution(Package* package)
{
    if (!options.allowRemovals) {
        throw error(error::classDependencies, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_deps_badpkg", {text(*package)});
    }
    if (!isRequested(package)) {
        createRemover(package->getName());
    }
}

void PkgManager::createRemover(const std::string& name)
{
    try {
        // The remover takes the same path as other packages, so it is checked against listed
        // packages of its name and against conflicts.
        appendNecessaryPackage(repository->addRemoverFor(name));
    } catch (const error&) {
        Log::Line(Log::warning) << "Could not create remover for " << name;
        throw;
    }
}

// Gives up on a dependency by rejecting the package that owns it. It never returns normally:
// either appendBlackPackage() throws, or the error at the end does.
void PkgManager::blackListMasterAndThrowUnhappy(const std::shared_ptr<Dependency>& dependency)
{
    FunctionTracer tracer("blackListMasterAndThrowUnhappy");
    Package* owner = dependency->getOwner();
    const std::string dependencyPrinted = dependencyText(dependency);
    Log::Line(Log::info) << "selectBestResolvers(): Can't find solution for '" << dependencyPrinted << "' of " << *owner
                         << ".";
    // A dummy package is not put on the black list; its unmet dependency leads straight to the
    // error below.
    if (owner->getType() != Package::TYPE_DUMMY) {
        auto reason = std::make_shared<ReasonUnresolved>(dependency);
        Log::Line(Log::info) << "Add " << *owner << " to black list";
        try {
            appendBlackPackage(owner, reason);
        } catch (const error&) {
            Log::Line(Log::warning) << "Solution for dependency '" << dependencyPrinted << "' is not available.";
            throw;
        }
    }
    throw error(error::classDependencies, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
        << "Can't find solution for '" << dependencyPrinted << "' of " << *owner << ".";
}

// Keeps the architectures of one name at one version. With 1.0 installed for i686 and x86_64 and
// 1.1 for x86_64 being examined, the set holds i686, and 1.1 for i686 is appended. Without this
// the i686 package would stay behind at 1.0.
void PkgManager::findArchDependencies(Package* package)
{
    Log::Line(Log::debug) << "  find indirect arch deps for " << *package;
    // A copy of the candidates, so appending below cannot disturb the loop.
    const std::vector<Package*> sameName = byName(repository, package->getName());
    std::set<std::string> installedArchs;
    for (const Package* p : sameName) {
        if (p->getType() == Package::TYPE_SYSTEM && p->version() < package->version() && !sameArch(p, package)) {
            installedArchs.insert(p->getArch());
        }
    }
    if (installedArchs.empty()) {
        return;
    }
    for (Package* p : sameName) {
        if (!blackState(p, false) && p->version() == package->version() && installedArchs.count(p->getArch())) {
            appendNecessaryPackage(p);
        }
    }
}

// Tells whether a package must not be chosen: it is on a black list in force here, or its type is
// TYPE_REMOVED. The quiet flag silences the lines about these two cases and does not change the
// answer.
bool PkgManager::blackState(Package* package, bool quiet) const
{
    // While a spread is under way it is told of each question together with the answer, before the
    // early returns below.
    if (spreadUnderWay) {
        spreadUnderWay->asked(package, blackReason(package) || package->getType() == Package::TYPE_REMOVED);
    }
    if (blackReason(package)) {
        if (!quiet) {
            Log::Line(Log::debug) << " [black blacklisted] " << *package;
        }
        return true;
    }
    if (package->getType() == Package::TYPE_REMOVED) {
        if (!quiet) {
            Log::Line(Log::debug) << " [black REMOVED] " << *package;
        }
        return true;
    }
    // A debug line only: the question is asked only when it can be written.
    if (FunctionTracer::traced() && repository->getUnresolved(package)) {
        Log::Line(Log::debug) << " [error: non black but unresolved] " << *package;
    }
    return false;
}

// Returns the highest version above the given one that is not rejected, or null. For 1.0 with 1.1,
// a rejected 1.3 and 1.2 available, the result is 1.2. Of equal versions the first found is kept.
Package* PkgManager::findNewerNonBlackPackage(Package* package)
{
    Log::Line(Log::debug) << "findNewerNonBlackPackage: for " << *package;
    Package* newest = nullptr;
    for (Package* p : byName(repository, package->getName())) {
        if (blackState(p, false)) {
            continue;
        }
        if (p->version() > (newest ? newest->version() : package->version())) {
            newest = p;
        }
    }
    return newest;
}

// Compares addresses: another record with the same name and version does not count as requested.
bool PkgManager::isRequested(const Package* package) const
{
    // A trial's requested packages are the list it was handed and its candidate.
    noteNameRead(package->getName());
    const std::vector<const Package*>& requested = sortedRequested();
    return std::binary_search(requested.begin(), requested.end(), package);
}

// Sorts on demand, so several additions in a row cost one sort. The order is by address and serves
// the binary search only.
const std::vector<const Package*>& PkgManager::sortedRequested() const
{
    if (!requestedSorted) {
        std::sort(requestedSet.begin(), requestedSet.end());
        requestedSorted = true;
    }
    return requestedSet;
}

// The architecture has to be set before the search starts, as resolvePackages() does; an empty one
// is an internal error. i386 is reported as i686, other values as they are.
std::string PkgManager::getOsArch() const
{
    if (os_arch.empty()) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "os_arch is not defined in packages resolver";
    }
    return os_arch == "i386" ? std::string("i686") : os_arch;
}

// Counts the requirements that neither an installed nor a listed package meets. With three
// requirements, one met by an installed package, one by a listed one and one by none, the result
// is 1. A requirement without resolvers counts as missing.
std::size_t PkgManager::countDependencies(const Package* package)
{
    std::size_t missing = 0;
    for (const auto& require : repository->requiresOf(package)) {
        bool met = false;
        for (unsigned i = 0; !met; ++i) {
            std::shared_ptr<Dependency> resolver = resolverOf(*require, i);
            // resolverOf() ends the sequence with a null pointer; the number of resolvers is not
            // known beforehand.
            if (!resolver) {
                break;
            }
            Package* owner = resolver->getOwner();
            met = owner->getType() == Package::TYPE_SYSTEM || isListed(owner);
        }
        missing += met ? 0 : 1;
    }
    return missing;
}

// Despite its name it counts nothing: it is true when package depends on other and no resolver of
// its requirements belongs to a different package. If one requirement could also be met by a third
// package, the result is false. A requirement without resolvers does not matter.
bool PkgManager::countObsoletedRequires(const Package* package, const Package* other) const
{
    if (!repository->dependsOn(package, other)) {
        return false;
    }
    for (const auto& require : repository->requiresOf(package)) {
        for (unsigned i = 0;; ++i) {
            std::shared_ptr<Dependency> resolver = resolverOf(*require, i);
            if (!resolver) {
                break;
            }
            if (!sameNameVersionArch(resolver->getOwner(), other)) {
                return false;
            }
        }
    }
    return true;
}

bool PkgManager::conflictsWithInstalledOrNecessary(const Package* package)
{
    // The conflict caches name every package in conflict with this one, in
    // either direction: only those can be listed or installed ones.
    for (const Repository::packages_t* side :
         {&repository->getConflicted(package), &repository->getConflicting(package)}) {
        for (const Package* other : *side) {
            if (other->getType() == Package::TYPE_SYSTEM || isListed(other)) {
                return true;
            }
        }
    }
    return false;
}

// Treats the 32-bit x86 names as one architecture: a four-character name that starts with i and
// ends in 86. So i386 matches i686, while x86_64 matches only itself.
bool PkgManager::isSameArch(const std::string& a, const std::string& b)
{
    if (a == b) {
        return true;
    }
    auto isX86 = [](const std::string& s) { return s.size() == 4 && s[0] == 'i' && s.compare(2, 2, "86") == 0; };
    return isX86(a) && isX86(b);
}

std::string PkgManager::dependencyText(const std::shared_ptr<Dependency>& dependency)
{
    std::ostringstream os;
    dependency->print(os);
    return os.str();
}

void PkgManager::logNecessaryList(Log::level_t logLevel)
{
    // Leaves before the memo is told, so it hears only of lists that may really be written.
    if (!Log::mayWant(logLevel)) {
        return;
    }
    if (TrialMemo* remembered = rememberSteps ? rootResolver->memo.get() : nullptr) {
        remembered->listWritten(logLevel);
    }
    for (Package* package : *necessaryList) {
        logPackageLine(logLevel, package);
    }
}

void PkgManager::logPackageLine(Log::level_t logLevel, Package* package)
{
    // The type letter is known only at run time, so the text is put together as an array; the
    // final zero ends it as a C string.
    const char type[] = {' ', '(', typeOf(package), ')', ' ', '\0'};
    Log::Line(logLevel) << type << package->getFileName();
}

void PkgManager::getStatistics(Statistics& statistics) const
{
    statistics = Statistics();
    countPackages(*necessaryList, 0, necessaryList->size(), statistics);
}

// Adds the packages at positions begin up to but excluding end to the figures already in
// statistics. The totals are assigned anew from the single figures, so counting a list in several
// pieces gives the same result as counting it at once.
void PkgManager::countPackages(const std::vector<Package*>& list, std::size_t begin, std::size_t end,
                               Statistics& statistics) const
{
    for (std::size_t k = begin; k < end; ++k) {
        Package* p = list[k];
        const char type = typeOf(p);
        if (type == Package::TYPE_SYSTEM) {
            continue;
        }
        if (type == Package::TYPE_DUMMY) {
            // A dummy counts as a removal when it carries an obsolete entry; other dummies are not
            // counted.
            if (p->getObsolete(0)) {
                ++statistics.removals;
            }
            continue;
        }
        // The name alone decides: a package is an upgrade when some version of that name is
        // installed.
        const bool upgrade = repository->getInstalledPackage(p->getName()) != nullptr;
        const auto size = static_cast<std::uint64_t>(p->getSize());
        if (type == Package::TYPE_BUILD) {
            ++(upgrade ? statistics.upgradesFromBuild : statistics.newFromBuild);
            statistics.buildSize += size;
        } else if (type == Package::TYPE_UPDATE) {
            ++(upgrade ? statistics.upgradesFromRepository : statistics.newFromRepository);
            statistics.repositorySize += size;
        } else if (type == Package::TYPE_THIRDPARTY || type == Package::TYPE_EXTRAS) {
            ++(upgrade ? statistics.upgradesOther : statistics.newOther);
            statistics.otherSize += size;
        }
    }
    // Third-party and extra packages enter the total size but not these two totals. A new build
    // package of size 10 and a third-party upgrade of size 5 give totalNew 1, totalUpgrades 0 and
    // totalSize 15.
    statistics.totalNew = statistics.newFromRepository + statistics.newFromBuild;
    statistics.totalUpgrades = statistics.upgradesFromRepository + statistics.upgradesFromBuild;
    statistics.totalRemovals = statistics.removals;
    statistics.totalSize = statistics.buildSize + statistics.repositorySize + statistics.otherSize;
}

// The index of the necessary list.

bool PkgManager::removalPlaceholderListed(const char* name)
{
    // listedDummies holds positions in the necessary list, which are valid only while the index
    // matches it.
    syncIndex();
    noteDummiesRead();
    for (std::size_t position : listedDummies) {
        std::shared_ptr<Dependency> obsolete = (*necessaryList)[position]->getObsolete(0);
        if (obsolete && obsolete->name() == name) {
            return true;
        }
    }
    return false;
}

// One switch for all resolvers. When false, trialMemo() returns null and the steps run without the
// memo.
bool PkgManager::rememberSteps = true;

// The memo belongs to the root resolver and is made at first use, so the resolvers that share a
// root share it too. The result is null when remembering is switched off, which callers have to
// check.
TrialMemo* PkgManager::trialMemo()
{
    if (!rememberSteps) {
        return nullptr;
    }
    PkgManager* root = rootResolver;
    if (!root->memo) {
        std::vector<TrialMemo::ReportSet> sets;
        for (int set = 0; set < 3; ++set) {
            // Captures only the number of the set and no resolver. insertReported() is static, so
            // the memo can call it after the resolver that made the memo's entry is gone.
            sets.push_back([set](const std::string& name, const std::shared_ptr<Dependency>& dependency) {
                return insertReported(set, name, dependency);
            });
        }
        root->memo = std::make_unique<TrialMemo>(std::move(sets));
    }
    root->memo->checkLogSettings();
    return root->memo.get();
}

// True only the first time a report is made, so that the caller can avoid repeating it. With a
// memo the question goes through it, and the memo has the functions from trialMemo() to reach the
// same sets.
bool PkgManager::reportOnce(int set, const std::string& name, const std::shared_ptr<Dependency>& dependency)
{
    if (TrialMemo* remembered = trialMemo()) {
        return remembered->reportOnce(set, name, dependency, 2);
    }
    return insertReported(set, name, dependency);
}

// Set 0 goes by name, the others by dependency. The second member of insert()'s result is true
// only when the entry was new.
bool PkgManager::insertReported(int set, const std::string& name, const std::shared_ptr<Dependency>& dependency)
{
    switch (set) {
    case 0:
        return reportedConflictNames.insert(name).second;
    case 1:
        return reportedObsoletes.insert(dependency).second;
    default:
        return reportedHardwired.insert(dependency).second;
    }
}

// Returns the black-list state as a row of words and rebuilds it only when one of four sizes has
// changed. The result is a reference to the cache, so its content changes with a later rebuild.
const std::vector<std::uintptr_t>& PkgManager::stateWords() const
{
    // Only this resolver's own part of the state changes while it runs: the
    // resolvers it descends from wait for its end.
    std::size_t layered = 0;
    for (const auto& [rejected, count] : takenRejections) {
        // A count may exceed the size of its set and is then capped: with 4 packages, a rise from
        // 3 to 5 moves the sum from 3 to 4, and a further rise leaves the state as it is.
        layered += std::min(count, rejected->packages.size());
    }
    const std::array<std::size_t, 4> now = {blackList.size(), takenRejections.size(), layered,
                                            repository->getPackages().size()};
    // An empty cache means that nothing was built yet, since addStateTo() writes at least the size
    // of the root's black list.
    if (now != stateShown || stateCache.empty()) {
        stateShown = now;
        stateCache.clear();
        addStateTo(stateCache);
    }
    return stateCache;
}

// Writes the state in a fixed order: the size of the root's black list, the number of entries
// added since, each entry with its reason, the taken rejections, and the repository's additional
// records. The counts in front keep rows of different make-up from reading alike.
void PkgManager::addStateTo(std::vector<std::uintptr_t>& words) const
{
    // The main resolution's black list only grows, so its size tells its
    // content; what the trials between here and there added is listed.
    const PkgManager* root = rootResolver;
    words.push_back(root->blackList.size());
    std::vector<std::pair<const Package*, const Reason*>> added;
    int lists = 0;
    for (const PkgManager* r = this; r && r != root; r = r->inheritedBlackList) {
        lists += r->blackList.empty() ? 0 : 1;
        for (const auto& [p, reason] : r->blackList) {
            added.emplace_back(p, reason.get());
        }
    }
    // Entries gathered from several resolvers are put in order of serial, so that the words do not
    // depend on which resolver holds which entry.
    if (lists > 1) {
        std::sort(added.begin(), added.end(),
                  [](const auto& a, const auto& b) { return a.first->getSerial() < b.first->getSerial(); });
    }
    words.push_back(added.size());
    for (const auto& [p, reason] : added) {
        words.push_back(reinterpret_cast<std::uintptr_t>(p));
        addReasonTo(words, reason);
    }
    // The sets spreadings rejected, by set and count.
    for (const PkgManager* r = this; r && r != root; r = r->inheritedBlackList) {
        for (const auto& [rejected, count] : r->takenRejections) {
            words.push_back(reinterpret_cast<std::uintptr_t>(rejected.get()));
            words.push_back(std::min(count, rejected->packages.size()));
        }
    }
    addRecordsTo(words);
}

void PkgManager::addRecordsTo(std::vector<std::uintptr_t>& words) const
{
    // The records beyond the main repository's are those trials made.
    const PkgManager* root = rootResolver;
    const Repository::packages_t& packages = repository->getPackages();
    const std::size_t rootSize = root->repository->getPackages().size();
    words.push_back(packages.size());
    // Relies on the repository starting with the root's records. With 1000 records in the root and
    // 1002 here, the words are 1002 and the addresses of the last two.
    for (std::size_t i = rootSize; i < packages.size(); ++i) {
        words.push_back(reinterpret_cast<std::uintptr_t>(packages[i]));
    }
}

// Finds why a package is rejected, or null. A clear bit in blackMarks answers at once; a set bit
// only starts the search, which goes from this resolver up through those it inherits from, so the
// nearest reason is returned. Whatever rejects a package must therefore also mark it, or it is
// missed here. The pointer leads into the stored entry and is valid no longer than that.
const std::shared_ptr<Reason>* PkgManager::blackReason(const Package* package) const
{
    const std::uint64_t serial = package->getSerial();
    if (serial / 64 >= blackMarks.size() || !((blackMarks[serial / 64] >> (serial % 64)) & 1)) {
        return nullptr;
    }
    for (const PkgManager* resolver = this; resolver; resolver = resolver->inheritedBlackList) {
        const auto found = resolver->blackIndex.find(package);
        if (found != resolver->blackIndex.end()) {
            return found->second;
        }
        // Only the first count packages of a taken set are in force here.
        for (const auto& [rejected, count] : resolver->takenRejections) {
            if (const auto at = rejected->indexOf(package, count)) {
                return &rejected->packages[*at].second;
            }
        }
    }
    return nullptr;
}

// Collects what the resolvers below the root rejected, starting with this one. The root's own
// black list is left out, so the result is empty for the root itself.
std::vector<const Package*> PkgManager::trialBlackPackages() const
{
    std::vector<const Package*> added;
    for (const PkgManager* r = this; r && r != rootResolver; r = r->inheritedBlackList) {
        for (const auto& entry : r->blackList) {
            added.push_back(entry.first);
        }
        for (const auto& [rejected, count] : r->takenRejections) {
            for (std::size_t k = 0; k < count && k < rejected->packages.size(); ++k) {
                added.push_back(rejected->packages[k].first);
            }
        }
    }
    return added;
}

// Adds a package or, if it is already there, replaces its reason. The map entry, the index and the
// mark must be set together, since blackReason() looks at the mark first and then at the index.
void PkgManager::addToBlackList(Package* package, const std::shared_ptr<Reason>& reason)
{
    const auto [entry, added] = blackList.emplace(package, reason);
    if (!added) {
        entry->second = reason;
    }
    // The index keeps the address of the reason inside the black-list entry, so an entry must not
    // go away while the index still names it.
    blackIndex[package] = &entry->second;
    markBlack(package);
}

void PkgManager::markBlack(const Package* package)
{
    const std::uint64_t serial = package->getSerial();
    if (serial / 64 >= blackMarks.size()) {
        blackMarks.resize(serial / 64 + 1);
    }
    // Serial 130 sets bit 2 of word 2, as 130 = 2 x 64 + 2. The one has to be 64 bits wide,
    // because shifting a plain int that far is undefined.
    blackMarks[serial / 64] |= std::uint64_t(1) << (serial % 64);
}

bool PkgManager::nameListed(const char* name)
{
    noteNameRead(name);
    return listedByName.count(name) != 0;
}

// Returns a copy, so the caller may change the list while going through it. The order is that of
// the index; code that needs list order has to walk the list itself.
std::vector<Package*> PkgManager::listedOfName(const char* name)
{
    noteNameRead(name);
    std::vector<Package*> same;
    const auto range = listedByName.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        same.push_back(it->second.package);
    }
    return same;
}

// Looks for this very record, not for an equal one. The index is read as it stands, so a list
// changed elsewhere has to be synced first.
bool PkgManager::isListed(const Package* package)
{
    noteNameRead(package->getName());
    const auto range = listedByName.equal_range(package->getName());
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.package == package) {
            return true;
        }
    }
    return false;
}

// Notices only a change of length. Code that replaces entries without changing the length has to
// call rebuildIndex() itself.
void PkgManager::syncIndex() const
{
    if (indexedSize != necessaryList->size()) {
        rebuildIndex();
    }
}

// Numbers the entries from 0 in list order. For a list of a package, a dummy and another package,
// the positions are 0, 1 and 2 and listedDummies holds 1.
void PkgManager::rebuildIndex() const
{
    listedByName.clear();
    listedByName.reserve(necessaryList->size());
    listedDummies.clear();
    indexedSize = 0;
    for (Package* p : *necessaryList) {
        listedByName.emplace(p->getName(), Listed{p, indexedSize});
        if (p->getType() == Package::TYPE_DUMMY) {
            listedDummies.push_back(indexedSize);
        }
        ++indexedSize;
    }
}

// Extends the index by one entry instead of rebuilding it. It must follow the append to the list
// directly: indexedSize is then the position of the new package, and afterwards the two lengths
// agree again.
void PkgManager::pushListed(Package* package)
{
    listedByName.emplace(package->getName(), Listed{package, indexedSize});
    if (package->getType() == Package::TYPE_DUMMY) {
        listedDummies.push_back(indexedSize);
    }
    ++indexedSize;
}

// Tells the memo, while a trial runs, which name the trial looked up in the list, together with a
// view of the index. It reads the root's memo directly instead of calling trialMemo(), so a mere
// lookup never creates one.
void PkgManager::noteNameRead(const char* name) const
{
    TrialMemo* remembered = rootResolver->memo.get();
    if (remembered && remembered->inTrial()) {
        remembered->noteName(name, IndexView(*this));
    }
}

// The counterpart of noteNameRead() for a look at the listed dummies, whatever their names.
void PkgManager::noteDummiesRead() const
{
    TrialMemo* remembered = rootResolver->memo.get();
    if (remembered && remembered->inTrial()) {
        remembered->noteDummies(IndexView(*this));
    }
}

// Used where the walk covers the entire list, so no single name could describe what was read and
// no view is passed.
void PkgManager::noteWholeRead() const
{
    TrialMemo* remembered = rootResolver->memo.get();
    if (remembered && remembered->inTrial()) {
        remembered->noteWhole();
    }
}
