#include "resolver/PkgManager.h"

#include "common/Log.h"
#include "common/Termination.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "packages/Dependency.h"
#include "packages/DependencyFile.h"
#include "packages/Package.h"
#include "packages/PreferredNames.h"
#include "packages/Source.h"
#include "packages/Version.h"
#include "resolver/FunctionTracer.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

namespace {

std::string text(const Package& p)
{
    std::ostringstream os;
    os << p;
    return os.str();
}

char typeOf(const Package* p)
{
    return static_cast<char>(p->getType());
}

bool sameArch(const Package* a, const Package* b)
{
    return std::strcmp(a->getArch(), b->getArch()) == 0;
}

// Same name, an equal version and the same architecture text.
bool sameNameVersionArch(const Package* a, const Package* b)
{
    return a->getName() == b->getName() && a->version() == b->version() && sameArch(a, b);
}

// The records of a name as a list of their own: the calls made for each of
// them may add records to the repository and so rebuild its caches.
std::vector<Package*> byName(Repository* repository, const char* name)
{
    std::vector<Package*> result;
    for (Package* p : repository->findByName(name)) {
        result.push_back(p);
    }
    return result;
}

// Of two candidates, the one that alone has a property wins: 1 (currBest)
// or -1 (currTest), with the line that says why; 0 when both or neither have it.
int favourSole(bool bestHas, bool testHas, const char* bestWins, const char* testWins)
{
    if (bestHas && !testHas) {
        Log::Line(3) << bestWins;
        return 1;
    }
    if (testHas && !bestHas) {
        Log::Line(3) << testWins;
        return -1;
    }
    return 0;
}

int clampLevel(int level)
{
    return level < 1 ? 1 : (level > 5 ? 5 : level);
}

}  // namespace

std::size_t PkgManager::DependencyHash::operator()(const std::shared_ptr<Dependency>& d) const
{
    return static_cast<std::size_t>(d->hash());
}

bool PkgManager::DependencyEqual::operator()(const std::shared_ptr<Dependency>& a,
                                            const std::shared_ptr<Dependency>& b) const
{
    return a->equals(b);
}

PkgManager::PkgManager(Repository* repositoryArgument, std::vector<Package*>* list, const Options& optionsArgument)
    : repository(repositoryArgument),
      necessaryList(list),
      options(optionsArgument),
      startList(*list),
      resolvedDependencies(100),
      requestedSet(list->begin(), list->end())
{
    // Only the configuration every caller uses is defined.
    if (options.mode != 1 || options.versionFirst) {
        throw MORVANE_INTERNAL_ERROR();
    }
}

PkgManager::~PkgManager() = default;

PkgManager::Statistics PkgManager::resolvePackages(Repository& repository, std::vector<Package*>& list,
                                                   const Options& options, const std::string& osArch,
                                                   std::string& report)
{
    report.clear();
    repository.resolveRequires();
    PkgManager resolver(&repository, &list, options);
    resolver.os_arch = osArch;
    try {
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
        }
    }
    return false;
}

void PkgManager::addRequestedPackages(const std::vector<Package*>& packages)
{
    requested.insert(requested.end(), packages.begin(), packages.end());
    requestedSet.insert(packages.begin(), packages.end());
}

void PkgManager::addUnresolvedToBlackList()
{
    Log::Line(2) << "Add packages with unresolved deps to blacklist";
    // A copy: black-listing may reach the repository's caches.
    const auto unresolved = repository->unresolved();
    for (const auto& [package, dependency] : unresolved) {
        addBlackPackage(const_cast<Package*>(package), std::make_shared<ReasonUnresolved>(dependency));
    }
}

void PkgManager::findNecessaryPackages(bool fromLast)
{
    FunctionTracer tracer("findNecessaryPackages");
    if (necessaryList->empty()) {
        throw error(3, 0, 0, 2) << "start packages list for resolver is empty";
    }
    Log::Line(2) << "PkgManager: start resolving packages";
    const std::size_t size = repository->getPackages().size();
    const std::size_t passLimit = size > 3 ? size : 3;
    std::size_t passCount = 0;
    Package* last = nullptr;
    for (;;) {
        checkTermination();
        ++counters.attempts;
        Log::Line(2) << "findNecessaryPackages(): start pass " << passCount;
        try {
            syncIndex();
            std::size_t position = 0;
            if (fromLast && passCount == 0) {
                position = necessaryList->size() - 1;
                last = (*necessaryList)[position];
            }
            for (;;) {
                while (position < necessaryList->size()) {
                    findRequiredFor((*necessaryList)[position]);
                    ++position;
                }
                resolveDefferedDependencies();
                if (position >= necessaryList->size() && deferredList.empty()) {
                    break;
                }
            }
            break;
        } catch (const unhappy&) {
            Log::Line(1) << "Unhappy caught; try to resolve again.";
            *necessaryList = startList;
            rebuildIndex();
            if (last) {
                addToNecessaryList(last);
            }
            deferredList.clear();
            resolvedDependencies.clear();
            if (last && blackState(last, false)) {
                Log::Line(2) << "Can't find solution with predictionally for package " << *last
                             << ": it was added to blacklist";
                throw error(5, 1, 1, 3) << formatMessage("err_deps_nochance");
            }
            ++passCount;
            if (passCount >= passLimit) {
                Log::Line(1) << "passCount is reached passLimit";
                throw error(5, 1, 1, 3) << formatMessage("err_bad_deps");
            }
        }
    }
    Log::Line(2) << "=== Package resolving sucessfuly ends ===";
    logPackageList(2, *necessaryList);
}

void PkgManager::findRequiredFor(Package* package)
{
    FunctionTracer tracer([&] { return "findRequiredFor " + text(*package); });
    if (package->getType() == Package::TYPE_SYSTEM) {
        return;
    }
    Log::Line(2) << "Find directly required packages for " << *package;
    for (unsigned i = 0;; ++i) {
        std::shared_ptr<Dependency> dependency = package->getRequire(i);
        if (!dependency) {
            break;
        }
        try {
            if (!selectBestResolvers(dependency, level, 0)) {
                if (level > 4) {
                    blackListMasterAndThrowUnhappy(dependency);
                }
                Log::Line(3) << "Will try to resolve it later, put to deffered list";
                addDeferred(dependency);
            }
        } catch (const error&) {
            Log::Line(1) << "Problem occured during searching directly resolved dependencies for '"
                         << dependencyText(dependency) << "' of package " << *package << " ";
            throw;
        }
    }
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
            Log::Line line(1);
            line << search.problem << *package;
            if (search.run == &PkgManager::findConflicts) {
                line << " ";
            }
            throw;
        }
    }
}

void PkgManager::resolveDefferedDependencies()
{
    FunctionTracer tracer("resolveDefferedDependencies");
    Log::Line(3) << "Resolve deffered dependencies.";
    for (int onLevel = 1; onLevel <= 5; ++onLevel) {
        for (auto it = deferredList.begin(); it != deferredList.end(); ++it) {
            // The entry is held here: a restart empties the list.
            const std::shared_ptr<Dependency> dependency = *it;
            if (selectBestResolvers(dependency, onLevel, 0)) {
                deferredList.erase(it);
                return;
            }
            if (onLevel == 5) {
                blackListMasterAndThrowUnhappy(dependency);
            }
        }
    }
}

void PkgManager::addDeferred(const std::shared_ptr<Dependency>& dependency)
{
    for (const auto& entry : deferredList) {
        if (entry->sameName(dependency.get())) {
            Log::Line(3) << " is already in deffered list, skip";
            return;
        }
    }
    deferredList.push_back(dependency);
}

bool PkgManager::appendNecessaryPackage(Package* package)
{
    FunctionTracer tracer([&] { return "appendNecessaryPackage: " + text(*package) + " ~" + typeOf(package); });
    syncIndex();
    // The walk below only acts on a listed package of the same name or one in
    // conflict with the package; when the index shows neither, it would pass
    // over every listed package without a word.
    bool walk = listedOfName(package->getName()) != nullptr;
    if (!walk) {
        for (const Package* other : repository->getConflicted(package)) {
            walk = walk || isListed(other);
        }
        for (const Package* other : repository->getConflicting(package)) {
            walk = walk || isListed(other);
        }
    }
    for (std::size_t k = 0; walk && k < necessaryList->size(); ++k) {
        Package* listed = (*necessaryList)[k];
        if (listed == package) {
            Log::Line(3) << " is already in list, skip.";
            return false;
        }
        if (listed->getName() == package->getName()) {
            const int order = package->version().compare(listed->version());
            if (order == 0) {
                if (sameArch(listed, package)) {
                    Log::Line(3) << " skipped, same name-ver-arch is already in list.";
                    return false;
                }
                continue;
            }
            auto reason = std::make_shared<ReasonClash>(package, listed);
            Log::Line(2) << " - there is another package '" << *listed << "'" << " with same name in necessaryList";
            appendBlackPackage(order < 0 ? package : listed, reason);
            continue;
        }
        if (repository->conflicts(package, listed) || repository->conflicts(listed, package)) {
            Log::Line(2) << " - conflicts with " << *listed << " which is already in necessaryList";
            try {
                auto reason = std::make_shared<ReasonClash>(listed, package);
                const int choice = selectBlackPackage(listed, package, reason);
                if (choice == 0) {
                    Log::Line(2) << "appendNecessaryPackage(): add to black list " << *listed
                                 << " by selectBlackPackage().";
                    appendBlackPackage(listed, reason);
                } else if (choice == 1) {
                    Log::Line(2) << "appendNecessaryPackage(): add to black list " << *package
                                 << " by selectBlackPackage().";
                    appendBlackPackage(package, reason);
                } else {
                    Log::Line(1) << "Can't select which of conflicting packages add to blacklist: " << *listed
                                 << " or " << *package << ": adding them both.";
                    appendBlackPackage(listed, reason);
                    appendBlackPackage(package, reason);
                }
            } catch (const error&) {
                Log::Line(1) << "Unable to install both " << *listed << " and " << *package
                             << " because they conflict with each other.";
                throw;
            }
        }
    }
    Log::Line(3) << " added.";
    addToNecessaryList(package);
    return true;
}

void PkgManager::addToNecessaryList(Package* package)
{
    syncIndex();
    if (const std::vector<Package*>* same = listedOfName(package->getName())) {
        for (const Package* listed : *same) {
            if (sameNameVersionArch(listed, package)) {
                return;
            }
        }
    }
    necessaryList->push_back(package);
    pushListed(package);
}

void PkgManager::removeModeSolution(Package* package)
{
    if (!options.allowRemovals) {
        throw error(5, 1, 1, 2) << formatMessage("err_deps_badpkg", {text(*package)});
    }
    if (!isRequested(package)) {
        createRemover(package->getName());
    }
}

void PkgManager::createRemover(const std::string& name)
{
    try {
        appendNecessaryPackage(repository->addRemoverFor(name));
    } catch (const error&) {
        Log::Line(1) << "Could not create remover for " << name;
        throw;
    }
}

void PkgManager::blackListMasterAndThrowUnhappy(const std::shared_ptr<Dependency>& dependency)
{
    FunctionTracer tracer("blackListMasterAndThrowUnhappy");
    Package* owner = dependency->getOwner();
    const std::string dependencyPrinted = dependencyText(dependency);
    Log::Line(2) << "selectBestResolvers(): Can't find solution for '" << dependencyPrinted << "' of " << *owner
                 << ".";
    if (owner->getType() != Package::TYPE_DUMMY) {
        auto reason = std::make_shared<ReasonUnresolved>(dependency);
        Log::Line(2) << "Add " << *owner << " to black list";
        try {
            appendBlackPackage(owner, reason);
        } catch (const error&) {
            Log::Line(1) << "Solution for dependency '" << dependencyPrinted << "' is not available.";
            throw;
        }
    }
    throw error(5, 1, 1, 2) << "Can't find solution for '" << dependencyPrinted << "' of " << *owner << ".";
}

void PkgManager::findArchDependencies(Package* package)
{
    Log::Line(3) << "  find indirect arch deps for " << *package;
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

bool PkgManager::blackState(Package* package, bool quiet) const
{
    if (blackList.count(package)) {
        if (!quiet) {
            Log::Line(3) << " [black blacklisted] " << *package;
        }
        return true;
    }
    if (package->getType() == Package::TYPE_REMOVED) {
        if (!quiet) {
            Log::Line(3) << " [black REMOVED] " << *package;
        }
        return true;
    }
    if (repository->getUnresolved(package)) {
        Log::Line(3) << " [error: non black but unresolved] " << *package;
    }
    return false;
}

Package* PkgManager::findNewerNonBlackPackage(Package* package)
{
    Log::Line(3) << "findNewerNonBlackPackage: for " << *package;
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

bool PkgManager::isRequested(const Package* package) const
{
    return requestedSet.count(package) != 0;
}

std::string PkgManager::getOsArch() const
{
    if (os_arch.empty()) {
        throw error(3, 1, 1, 3) << "os_arch is not defined in packages resolver";
    }
    return os_arch == "i386" ? std::string("i686") : os_arch;
}

std::size_t PkgManager::countDependencies(const Package* package)
{
    std::size_t missing = 0;
    for (const auto& require : package->getRequires()) {
        bool met = false;
        for (unsigned i = 0; !met; ++i) {
            std::shared_ptr<Dependency> resolver = require->getResolver(i);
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

bool PkgManager::countObsoletedRequires(const Package* package, const Package* other) const
{
    if (!package->dependsOn(other)) {
        return false;
    }
    for (const auto& require : package->getRequires()) {
        for (unsigned i = 0;; ++i) {
            std::shared_ptr<Dependency> resolver = require->getResolver(i);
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

void PkgManager::logPackageList(int logLevel, const std::vector<Package*>& packages) const
{
    for (Package* p : packages) {
        Log::Line(logLevel) << " (" << typeOf(p) << ") " << p->getFileName();
    }
}

void PkgManager::getStatistics(Statistics& statistics) const
{
    statistics = Statistics();
    for (Package* p : *necessaryList) {
        const char type = typeOf(p);
        if (type == Package::TYPE_SYSTEM) {
            continue;
        }
        if (type == Package::TYPE_DUMMY) {
            if (p->getObsolete(0)) {
                ++statistics.removals;
            }
            continue;
        }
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
    statistics.totalNew = statistics.newFromRepository + statistics.newFromBuild;
    statistics.totalUpgrades = statistics.upgradesFromRepository + statistics.upgradesFromBuild;
    statistics.totalRemovals = statistics.removals;
    statistics.totalSize = statistics.buildSize + statistics.repositorySize + statistics.otherSize;
}

// The choice among providers.

bool PkgManager::selectBestResolvers(const std::shared_ptr<Dependency>& dependency, int onLevel, unsigned force)
{
    FunctionTracer tracer([&] { return "selectBestResolvers: resolve '" + dependencyText(dependency) + "'"; });
    ++counters.selectCalls[clampLevel(onLevel)];
    if (!(force & 1) && resolvedDependencies.count(dependency)) {
        Log::Line(3) << "selectBestResolvers: resolve '" << *dependency << "': is already resolved, skipped.";
        return true;
    }
    Package* owner = dependency->getOwner();
    Log::Line(3) << "selectBestResolvers: resolve '" << *dependency << "' from " << owner->getFileName() << " ~"
                 << typeOf(owner) << " on level " << onLevel << ":";
    std::vector<std::shared_ptr<Dependency>> candidates;
    for (unsigned i = 0;; ++i) {
        std::shared_ptr<Dependency> provide = dependency->getResolver(i);
        if (!provide) {
            break;
        }
        candidates.push_back(provide);
    }
    std::vector<Package*> scheduled;
    bool live = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Package* best = candidates[i]->getOwner();
        if (blackState(best, false)) {
            Log::Line(3) << " skip.";
            continue;
        }
        live = true;
        Log::Line(3) << "  currBest: " << *best << " ~" << typeOf(best) << " (provides '"
                     << *candidates[i] << "')";
        bool equal = false;
        bool lost = false;
        for (std::size_t j = 0; j < candidates.size() && !lost; ++j) {
            Package* test = candidates[j]->getOwner();
            if (test == best) {
                continue;
            }
            if (blackState(test, false)) {
                Log::Line(3) << " skip.";
                continue;
            }
            Log::Line(3) << "    currTest: " << *test << " ~" << typeOf(test) << " (provides '"
                         << *candidates[j] << "')";
            const bool sameName = test->getName() == best->getName();
            int r = sameName ? cmpPriority(best, test) : compareResolvers(dependency, best, test, onLevel);
            if (!sameName && r != 0) {
                Log::Line(3) << (r > 0 ? "      select currBest by smartGravity()." : "      reject currBest by smartGravity().");
            }
            if (r > 0) {
                continue;
            }
            if (r < 0) {
                lost = true;
                continue;
            }
            // A tie between rivals of one name, and at the last level between
            // any rivals, goes to the lower resolver index.
            if (sameName || clampLevel(onLevel) >= 5) {
                if (i >= j) {
                    Log::Line(3) << "      reject currBest by index.";
                    lost = true;
                } else {
                    Log::Line(3) << "      select currBest by index.";
                }
                continue;
            }
            Log::Line(3) << "      packages are equal on this level";
            equal = true;
        }
        if (lost) {
            continue;
        }
        if (equal) {
            Log::Line(3) << "selectBestResolvers: can't resolve '" << *dependency << "' on this level ("
                         << onLevel << ")";
            return false;
        }
        Log::Line(3) << "  package " << *best << " is scheduled for addition to necessaryList";
        scheduled.push_back(best);
    }
    if (scheduled.empty() && Dependency::isIgnored(dependencyText(dependency))) {
        return true;
    }
    if (!live) {
        blackListMasterAndThrowUnhappy(dependency);
    }
    if (scheduled.empty()) {
        return false;
    }
    resolvedDependencies.insert(dependency);
    for (Package* p : scheduled) {
        try {
            appendNecessaryPackage(p);
        } catch (const error&) {
            Log::Line(1) << "Could not add package " << *p << "to the list of required packages.";
            throw;
        }
    }
    return true;
}

int PkgManager::compareResolvers(const std::shared_ptr<Dependency>& dependency, Package* a, Package* b, int onLevel)
{
    syncIndex();
    const bool aListed = listedOfName(a->getName()) != nullptr;
    const bool bListed = listedOfName(b->getName()) != nullptr;
    if (int r = favourSole(aListed, bListed, "      select currBest: it is already in necessaryList.",
                           "      reject currBest: currTest is already in necessaryList.")) {
        return r;
    }
    switch (clampLevel(onLevel)) {
    case 1:
        return 0;
    case 2: {
        const bool aInstalled = repository->getInstalledPackage(a->getName()) != nullptr;
        const bool bInstalled = repository->getInstalledPackage(b->getName()) != nullptr;
        if (aInstalled || bInstalled) {
            const bool aLeaving = aInstalled && removalPlaceholderListed(a->getName());
            const bool bLeaving = bInstalled && removalPlaceholderListed(b->getName());
            if (bLeaving) {
                Log::Line(3) << "      select currBest: currTest is obsoleted and installed.";
                return 1;
            }
            if (aLeaving) {
                Log::Line(3) << "      reject currBest: currBest is obsoleted and installed.";
                return -1;
            }
            if (int r = favourSole(aInstalled, bInstalled, "      select currBest: it has some version already installed.",
                                   "      reject currBest: currTest has some version already installed.")) {
                return r;
            }
        }
        const bool aConflicting = conflictsWithInstalledOrNecessary(a);
        const bool bConflicting = conflictsWithInstalledOrNecessary(b);
        if (int r = favourSole(!aConflicting, !bConflicting,
                               "      select currBest: currTest conflicts with system or necessary package.",
                               "      reject currBest: currBest conflicts with system or necessary package.")) {
            return r;
        }
        const std::size_t aMissing = countDependencies(a);
        const std::size_t bMissing = countDependencies(b);
        return favourSole(aMissing == 0, bMissing == 0, "      select currBest: we can install it without any packages.",
                          "      reject currBest: we can install currTest without any packages.");
    }
    case 3: {
        const bool aPreferred = preferredNames::contains(a->getName());
        const bool bPreferred = preferredNames::contains(b->getName());
        return favourSole(aPreferred, bPreferred, "      select currBest: it is a preferred package.",
                          "      reject currBest: currTest is a preferred package.");
    }
    case 4:
        return compareBranches(a, b);
    default:
        break;
    }
    if (dependency->isLogical()) {
        auto satisfying = [&dependency](const Package* p) -> const Version* {
            for (const auto& provide : p->getProvides()) {
                if (!provide->isLogical()) {
                    continue;
                }
                const Version* version = static_cast<const DependencyLogical*>(provide.get())->getVersion();
                if (version && dependency->matches(provide.get())) {
                    return version;
                }
            }
            return nullptr;
        };
        const Version* aVersion = satisfying(a);
        const Version* bVersion = satisfying(b);
        if (aVersion || bVersion) {
            const int c = !bVersion ? 1 : (!aVersion ? -1 : aVersion->compare(*bVersion));
            if (c > 0) {
                Log::Line(3) << "      select currBest: satisfying logical provide has higher version.";
                return 1;
            }
            if (c < 0) {
                Log::Line(3) << "      reject currBest: satisfying logical provide of currTest has higher version.";
                return -1;
            }
        }
    }
    const std::size_t aCount = a->getRequires().size();
    const std::size_t bCount = b->getRequires().size();
    if (aCount > bCount) {
        Log::Line(3) << "      reject currBest: currTest has less dependencies.";
        return -1;
    }
    if (bCount > aCount) {
        Log::Line(3) << "      select currBest: currTest has more dependencies.";
        return 1;
    }
    return 0;
}

int PkgManager::cmpPriority(Package* a, Package* b)
{
    const bool aRequested = isRequested(a);
    const bool bRequested = isRequested(b);
    if (int r = favourSole(aRequested, bRequested, "      select currBest by cmpPriority (requested)",
                           "      reject currBest by cmpPriority (requested)")) {
        return r;
    }
    auto decided = [](int r, const char* label) {
        Log::Line(3) << "      " << (r > 0 ? "select" : "reject") << " currBest by cmpPriority (" << label << ")";
        return r;
    };
    int r = 0;
    if ((aRequested && bRequested) || a->getType() == Package::TYPE_BUILD || b->getType() == Package::TYPE_BUILD) {
        if ((r = a->version().compare(b->version())) != 0) {
            return decided(r, "requested version");
        }
    }
    if ((r = cmpDirPriority(a, b)) != 0) {
        return decided(r, "dir priority (1)");
    }
    if ((r = a->version().compare(b->version())) != 0) {
        return decided(r, "version (2)");
    }
    if ((r = cmpArchPriority(a, b)) != 0) {
        return decided(r, "arch priority (3)");
    }
    const bool aRemote = a->getSource() && a->getSource()->isRemote();
    const bool bRemote = b->getSource() && b->getSource()->isRemote();
    return favourSole(aRemote, bRemote, "      select currBest by cmpPriority (source downloadable)",
                      "      select currTest by cmpPriority (source downloadable)");
}

int PkgManager::cmpDirPriority(const Package* a, const Package* b) const
{
    const char ta = typeOf(a);
    const char tb = typeOf(b);
    for (char t : {ta, tb}) {
        if (t == Package::TYPE_DUMMY || t == Package::TYPE_REMOVED) {
            throw MORVANE_INTERNAL_ERROR();
        }
    }
    if (ta == tb) {
        return 0;
    }
    for (char t : {'s', 'b', 'r', 'u', 't'}) {
        if (t == ta) {
            return 1;
        }
        if (t == tb) {
            return -1;
        }
    }
    return 0;
}

int PkgManager::cmpArchPriority(const Package* a, const Package* b) const
{
    const std::string aArch = a->getArch();
    const std::string bArch = b->getArch();
    if (aArch == bArch) {
        return 0;
    }
    const std::string osArch = getOsArch();
    if (aArch == osArch) {
        return 1;
    }
    if (bArch == osArch) {
        return -1;
    }
    if (osArch == "powerpc") {
        return 0;
    }
    if (!aArch.empty() && !bArch.empty() && aArch[0] == 'i' && bArch[0] == 'i') {
        return std::strcmp(aArch.c_str(), bArch.c_str());
    }
    return 0;
}

// The searches, the trial comparison and the trial choice that the
// conflicts and obsoletes handling brings; until then they find nothing.

void PkgManager::findHardwiredDependencies(Package*) {}

void PkgManager::findObsoletesDependencies(Package*) {}

void PkgManager::findConflicts(Package*) {}

void PkgManager::findBackConflicts(Package*) {}

int PkgManager::compareBranches(Package*, Package*)
{
    return 0;
}

int PkgManager::selectBlackPackage(Package* a, Package* b, const std::shared_ptr<Reason>&)
{
    const bool aRequested = isRequested(a);
    const bool bRequested = isRequested(b);
    if (aRequested && bRequested) {
        Log::Line(1) << "selectBlackPackage: both packages is requested to be installed";
        return 2;
    }
    if (aRequested || bRequested) {
        Log::Line(3) << "  selectBlackPackage: package " << *(aRequested ? a : b) << " is requested to install";
        return aRequested ? 1 : 0;
    }
    Log::Line(3) << "  selectBlackPackage: compare by index.";
    return a->getSerial() > b->getSerial() ? 1 : 0;
}

// The black list.

void PkgManager::appendBlackPackage(Package* package, const std::shared_ptr<Reason>& reason)
{
    FunctionTracer tracer([&] { return "appendBlackPackage " + text(*package); });
    if (blackState(package, true)) {
        Log::Line(3) << " DEBUG: something wrong happened. " << *package << " is already in black list!";
        return;
    }
    NewBlacks newBlacks;
    blackSamePackages(newBlacks, package, reason);
    for (const auto& entry : newBlacks) {
        if (entry.first != package) {
            Log::Line(2) << "Black list package " << *entry.first << " too (same name,ver,arch)";
        }
    }
    while (!newBlacks.empty()) {
        const auto first = newBlacks.begin();
        Package* black = first->first;
        const std::shared_ptr<Reason> blackReason = first->second;
        Log::Line(2) << "Migrating " << *black << " to blacklist ";
        addBlackPackage(black, blackReason);
        newBlacks.erase(first);
        // A copy: the calls below may rebuild the repository's caches.
        const Repository::packages_t requirers = repository->getRequirers(black);
        for (Package* requirer : requirers) {
            for (const auto& require : requirer->getRequires()) {
                if (!require->isResolvedBy(black)) {
                    continue;
                }
                bool satisfied = false;
                for (unsigned i = 0; !satisfied; ++i) {
                    std::shared_ptr<Dependency> resolver = require->getResolver(i);
                    if (!resolver) {
                        break;
                    }
                    Package* owner = resolver->getOwner();
                    satisfied = !blackState(owner, true) && !sameNameVersionArch(owner, black);
                }
                if (satisfied || blackState(requirer, true)) {
                    continue;
                }
                newBlacks[requirer] = std::make_shared<ReasonUnresolved>(require);
                Log::Line(2) << "Add package " << *requirer << " to black list" << " because its dependency '"
                             << dependencyText(require) << "' resolved only by black-listed package " << *black
                             << ".";
            }
        }
    }
    Log::Line(2) << "appendBlackPackage: throw unhappy exception";
    logPackageList(3, *necessaryList);
    throw unhappy();
}

void PkgManager::blackSamePackages(NewBlacks& newBlacks, Package* package, const std::shared_ptr<Reason>& reason)
{
    FunctionTracer tracer([&] { return "blackSamePackages for " + text(*package); });
    Log::Line(3) << "DEBUG: blackSamePackages " << *package << " because \"" << reason->text() << "\"";
    for (Package* twin : byName(repository, package->getName())) {
        if (!(twin->version() == package->version()) || !sameArch(twin, package)) {
            continue;
        }
        if (newBlacks.count(twin)) {
            Log::Line(3) << "it is already in newBlacks list, skipping.";
            continue;
        }
        if (blackState(twin, false)) {
            Log::Line(3) << "it is already in blackList, skipping.";
            continue;
        }
        if (auto* unresolved = dynamic_cast<const ReasonUnresolved*>(reason.get())) {
            Log::Line(3) << "Debug: PkgManager::blackSamePackages: find " << dependencyText(unresolved->dependency)
                         << " in " << *twin;
            std::shared_ptr<Dependency> own;
            for (const auto& require : twin->getRequires()) {
                if (require->equals(unresolved->dependency)) {
                    own = require;
                    break;
                }
            }
            if (own) {
                newBlacks[twin] = std::make_shared<ReasonUnresolved>(own);
            } else {
                Log::Line(3) << "Debug: package " << *twin << " not black listed!";
            }
        } else if (auto* clash = dynamic_cast<const ReasonClash*>(reason.get())) {
            Package* other = package == clash->first ? clash->second : clash->first;
            newBlacks[twin] = std::make_shared<ReasonClash>(twin, other);
        } else if (dynamic_cast<const ReasonReport*>(reason.get())) {
            newBlacks[twin] = reason;
        } else {
            Log::Line(2) << "DEBUG: reason is undefined type";
        }
    }
}

void PkgManager::addBlackPackage(Package* package, const std::shared_ptr<Reason>& reason)
{
    FunctionTracer tracer([&] { return "addBlackPackage " + text(*package); });
    if (blackState(package, false)) {
        Log::Line(3) << "already in blacklisted, skip";
        return;
    }
    blackList[package] = reason;
    Log::Line(3) << "addBlackPackage: " << package->getFileName() << " (" << static_cast<const void*>(package)
                 << ")";
    if (!isRequested(package)) {
        return;
    }
    Log::Line(1) << "The requested package \"" << package->getName()
                 << "\" could not be installed: " << reason->text();
    if (auto* clash = dynamic_cast<const ReasonClash*>(reason.get())) {
        if (clash->second == package) {
            throw MORVANE_INTERNAL_ERROR();
        }
        if (clash->second->getName() == package->getName() && clash->second->version() > package->version()) {
            Log::Line(1) << "Allow to replace build package" << *package << "\n  with newer package "
                         << *clash->second;
            return;
        }
    }
    Log::Line(2) << "    ---- start dependency problems explanation -----";
    std::vector<const Package*> explained;
    explainProblem(package, explained);
    Log::Line(2) << "    ---- end dependency problems explanation -----";
    throw error(5, 1, 1, 3) << formatMessage("err_deps_resolve_build", {text(*package)});
}

void PkgManager::explainProblem(Package* package, std::vector<const Package*>& explained)
{
    FunctionTracer tracer([&] { return "explainProblem for " + text(*package); });
    const auto found = blackList.find(package);
    if (found == blackList.end()) {
        Log::Line(1) << "There is no explanation for the \"" << package->getName() << "\" package.";
        return;
    }
    explained.push_back(package);
    Log::Line(1) << "Searching problems for the \"" << package->getName() << "\" package.";
    const Reason* reason = found->second.get();
    if (auto* unresolved = dynamic_cast<const ReasonUnresolved*>(reason)) {
        const std::string dependency = dependencyText(unresolved->dependency);
        const std::string line = formatMessage("err_dep_from_pkg_unresolved", {text(*package), dependency});
        Log::Line(1) << "    " << line;
        reportLines.push_back(line);
        if (!unresolved->dependency->getResolver(0)) {
            const std::string none = formatMessage("err_deps_install_build", {dependency, text(*package)});
            Log::Line(1) << none;
            reportLines.push_back(none + "\n");
            return;
        }
        for (unsigned i = 0;; ++i) {
            std::shared_ptr<Dependency> resolver = unresolved->dependency->getResolver(i);
            if (!resolver) {
                break;
            }
            Package* owner = resolver->getOwner();
            Log::Line(1) << "    The \"" << *owner << "\" package resolves \"" << dependency << "\".";
            if (std::find(explained.begin(), explained.end(), owner) == explained.end()) {
                explainProblem(owner, explained);
            }
        }
    } else if (auto* clash = dynamic_cast<const ReasonClash*>(reason)) {
        explainReason(clash->first, clash->second);
    } else if (auto* report = dynamic_cast<const ReasonReport*>(reason)) {
        reportLines.insert(reportLines.end(), report->lines.begin(), report->lines.end());
    } else {
        Log::Line(1) << "Unknown reason type encountered.";
    }
}

void PkgManager::explainReason(Package* first, Package* second)
{
    std::string explanation;
    auto addLine = [&explanation](const std::string& line) { explanation += line + "\n"; };
    auto done = [this, &explanation] {
        Log::Line(1) << explanation;
        reportLines.push_back(explanation);
    };
    if (first->getName() == second->getName() && first->version() < second->version()) {
        addLine(formatMessage("err_pkg_downgrade", {first->getName(), first->version().toFullString(),
                                                    second->version().toFullString()}));
        done();
        return;
    }
    addLine(formatMessage("err_pkg_clash", {text(*first), text(*second)}));
    auto isPlainFile = [](const std::shared_ptr<Dependency>& d) {
        return d->isFile() && !static_cast<const DependencyFile*>(d.get())->isDirectory();
    };
    for (const auto& mine : first->getProvides()) {
        if (!isPlainFile(mine)) {
            continue;
        }
        for (const auto& theirs : second->getProvides()) {
            if (isPlainFile(theirs) && mine->sameName(theirs.get())) {
                addLine(formatMessage("err_pkg_fileconfl", {mine->name()}));
                done();
                return;
            }
        }
    }
    bool dependencyConflict = false;
    for (auto [x, y] : {std::pair<Package*, Package*>(first, second), std::pair<Package*, Package*>(second, first)}) {
        for (const auto& conflict : x->getConflicts()) {
            if (y->providesFor(*conflict)) {
                addLine(formatMessage("err_pkg_depconfl", {text(*x), dependencyText(conflict)}));
                dependencyConflict = true;
                break;
            }
        }
        if (dependencyConflict) {
            break;
        }
    }
    if (!dependencyConflict) {
        addLine(".");
        done();
        return;
    }
    syncIndex();
    for (auto [x, y] : {std::pair<Package*, Package*>(first, second), std::pair<Package*, Package*>(second, first)}) {
        bool headed = false;
        const Repository::packages_t requirers = repository->getRequirers(x);
        for (Package* requirer : requirers) {
            if (!isListed(requirer)) {
                continue;
            }
            for (const auto& require : requirer->getRequires()) {
                if (x->providesFor(*require) && !y->providesFor(*require)) {
                    if (!headed) {
                        addLine(formatMessage("pkg_select_reason", {text(*x)}));
                        headed = true;
                    }
                    addLine(formatMessage("pkg_select_depend", {dependencyText(require), text(*requirer)}));
                }
            }
        }
    }
    done();
}

std::string PkgManager::dependencyReport() const
{
    std::string report = "\n\n" + formatMessage("deps_report_head") + "\n";
    Log::Line(1) << "\n\n" << formatMessage("deps_report_head");
    const bool numbered = reportLines.size() > 1;
    std::size_t k = 0;
    for (const std::string& entry : reportLines) {
        ++k;
        if (numbered) {
            Log::Line(1) << k << ")" << entry;
        } else {
            Log::Line(1) << entry;
        }
        if (k <= 3) {
            report += (numbered ? std::to_string(k) + ") " : std::string()) + entry + "\n";
        }
    }
    if (reportLines.size() > 3) {
        report += formatMessage("deps_long_report", {Log::fileName()}) + "\n";
    }
    return report;
}

// The index of the necessary list.

bool PkgManager::removalPlaceholderListed(const char* name)
{
    syncIndex();
    for (const Package* p : *necessaryList) {
        if (p->getType() != Package::TYPE_DUMMY) {
            continue;
        }
        std::shared_ptr<Dependency> obsolete = p->getObsolete(0);
        if (obsolete && obsolete->name() == name) {
            return true;
        }
    }
    return false;
}

const std::vector<Package*>* PkgManager::listedOfName(const char* name)
{
    const auto found = listedByName.find(name);
    return found == listedByName.end() || found->second.empty() ? nullptr : &found->second;
}

bool PkgManager::isListed(const Package* package)
{
    const std::vector<Package*>* same = listedOfName(package->getName());
    return same && std::find(same->begin(), same->end(), package) != same->end();
}

void PkgManager::syncIndex()
{
    if (indexedSize != necessaryList->size()) {
        rebuildIndex();
    }
}

void PkgManager::rebuildIndex()
{
    listedByName.clear();
    indexedSize = 0;
    for (Package* p : *necessaryList) {
        listedByName[p->getName()].push_back(p);
        ++indexedSize;
    }
}

void PkgManager::pushListed(Package* package)
{
    listedByName[package->getName()].push_back(package);
    ++indexedSize;
}
