// The choice between providers of one dependency: by priority, directory and architecture.

#include "resolver/PkgManager.h"

#include "common/Log.h"
#include "common/error.h"
#include "packages/Dependency.h"
#include "packages/Package.h"
#include "packages/PreferredNames.h"
#include "packages/Source.h"
#include "packages/Version.h"
#include "resolver/FunctionTracer.h"
#include "resolver/PkgManagerInternal.h"

#include <cstring>
#include <string>
#include <vector>

using pkgManagerInternal::typeOf;
using pkgManagerInternal::favourSole;
using pkgManagerInternal::clampLevel;

// The choice among providers.

bool PkgManager::selectBestResolvers(const std::shared_ptr<Dependency>& dependency, int onLevel, unsigned force)
{
    // Returns true when the dependency is settled, by an earlier call, by a provider picked here
    // or by being ignored, and false when this level cannot pick one. A provider is picked if it
    // loses to no rival and ties with none.
    FunctionTracer tracer([&] { return "selectBestResolvers: resolve '" + dependencyText(dependency) + "'"; });
    ++counters.selectCalls[clampLevel(onLevel)];
    // With the forceResolveAgain bit set, the dependency is weighed afresh even though an earlier
    // call recorded it.
    if (!(force & forceResolveAgain) && resolvedDependencies.count(dependency)) {
        Log::Line(Log::debug) << "selectBestResolvers: resolve '" << *dependency << "': is already resolved, skipped.";
        return true;
    }
    Package* owner = dependency->getOwner();
    Log::Line(Log::debug) << "selectBestResolvers: resolve '" << *dependency << "' from " << owner->getFileName()
                          << " ~" << typeOf(owner) << " on level " << onLevel << ":";
    // The position in this list is the resolver index that later breaks ties, so the order in
    // which resolverOf answers matters.
    std::vector<std::shared_ptr<Dependency>> candidates;
    for (unsigned i = 0;; ++i) {
        std::shared_ptr<Dependency> provide = resolverOf(*dependency, i);
        if (!provide) {
            break;
        }
        candidates.push_back(provide);
    }
    // Winners are gathered first and added after the loop. A tie found at a later candidate can
    // then still return false with nothing added to the necessary list.
    std::vector<Package*> scheduled;
    // Tells "no provider, or all black-listed" from "some provider left, but none won": the first
    // rejects the owner further down, the second just returns false.
    bool live = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Package* best = candidates[i]->getOwner();
        if (blackState(best, false)) {
            Log::Line(Log::debug) << " skip.";
            continue;
        }
        live = true;
        Log::Line(Log::debug) << "  currBest: " << *best << " ~" << typeOf(best) << " (provides '" << *candidates[i]
                              << "')";
        bool equal = false;
        bool lost = false;
        for (std::size_t j = 0; j < candidates.size() && !lost; ++j) {
            Package* test = candidates[j]->getOwner();
            // One package can offer the dependency through several provides, and it is no rival to
            // itself.
            if (test == best) {
                continue;
            }
            if (blackState(test, false)) {
                Log::Line(Log::debug) << " skip.";
                continue;
            }
            Log::Line(Log::debug) << "    currTest: " << *test << " ~" << typeOf(test) << " (provides '"
                                  << *candidates[j] << "')";
            const bool sameName = test->getName() == best->getName();
            // Rivals of one name are ranked by cmpPriority, which takes no level, so raising the
            // level changes nothing between them. Rivals of different names go through the test of
            // the current level. In both, a positive result favours best and a negative one test.
            int r = sameName ? cmpPriority(best, test) : compareResolvers(dependency, best, test, onLevel);
            if (!sameName && r != 0) {
                Log::Line(Log::debug) << (r > 0 ? "      select currBest by smartGravity()."
                                                : "      reject currBest by smartGravity().");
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
                // With tied candidates 0 and 1, the pass for i=0 meets j=1 and keeps 0, while the
                // pass for i=1 meets j=0 and drops 1.
                if (i >= j) {
                    Log::Line(Log::debug) << "      reject currBest by index.";
                    lost = true;
                } else {
                    Log::Line(Log::debug) << "      select currBest by index.";
                }
                continue;
            }
            Log::Line(Log::debug) << "      packages are equal on this level";
            // The scan goes on after a tie, because a later rival may still beat this candidate. A
            // loss outweighs a tie, so lost is looked at first below.
            equal = true;
        }
        if (lost) {
            continue;
        }
        if (equal) {
            Log::Line(Log::debug) << "selectBestResolvers: can't resolve '" << *dependency << "' on this level ("
                                  << onLevel << ")";
            return false;
        }
        Log::Line(Log::debug) << "  package " << *best << " is scheduled for addition to necessaryList";
        scheduled.push_back(best);
    }
    // This must come before the black-listing below: an ignored dependency without a usable
    // provider counts as settled instead of rejecting its owner. It is not put into
    // resolvedDependencies, so the next call weighs it again.
    if (scheduled.empty() && Dependency::isIgnored(dependencyText(dependency))) {
        return true;
    }
    if (!live) {
        blackListMasterAndThrowUnhappy(dependency);
    }
    // Usable providers can all lose when the preferences form a ring, such as A over B, B over C
    // and C over A, which is possible as names and levels use different tests.
    if (scheduled.empty()) {
        return false;
    }
    // Recorded before the packages are added, so a request for the same dependency during the
    // additions stops at the check at the top.
    resolvedDependencies.insert(dependency);
    for (Package* p : scheduled) {
        try {
            appendNecessaryPackage(p);
        } catch (const error&) {
            Log::Line(Log::warning) << "Could not add package " << *p << "to the list of required packages.";
            throw;
        }
    }
    return true;
}

// Compares two providers of different names: positive favours a, negative b, and 0 leaves them
// tied. Being in the necessary list counts at every level. After that a level applies its own test
// alone and does not repeat those of lower levels, so a caller has to go through the levels in
// order to have them all count.
int PkgManager::compareResolvers(const std::shared_ptr<Dependency>& dependency, Package* a, Package* b, int onLevel)
{
    syncIndex();
    const bool aListed = nameListed(a->getName());
    const bool bListed = nameListed(b->getName());
    if (int r = favourSole(aListed, bListed, "      select currBest: it is already in necessaryList.",
                           "      reject currBest: currTest is already in necessaryList.")) {
        return r;
    }
    switch (clampLevel(onLevel)) {
    // Nothing beyond the necessary list counts here, so two unlisted providers stay tied and
    // selectBestResolvers returns false.
    case 1:
        return 0;
    case 2: {
        const bool aInstalled = repository->getInstalledPackage(a->getName()) != nullptr;
        const bool bInstalled = repository->getInstalledPackage(b->getName()) != nullptr;
        if (aInstalled || bInstalled) {
            // An installed package whose removal placeholder is listed is on its way out, so being
            // installed speaks against it here. This has to be tested before the plain preference
            // for installed packages.
            const bool aLeaving = aInstalled && removalPlaceholderListed(a->getName());
            const bool bLeaving = bInstalled && removalPlaceholderListed(b->getName());
            if (bLeaving) {
                Log::Line(Log::debug) << "      select currBest: currTest is obsoleted and installed.";
                return 1;
            }
            if (aLeaving) {
                Log::Line(Log::debug) << "      reject currBest: currBest is obsoleted and installed.";
                return -1;
            }
            if (int r = favourSole(aInstalled, bInstalled, "      select currBest: it has some version already installed.",
                                   "      reject currBest: currTest has some version already installed.")) {
                return r;
            }
        }
        const bool aConflicting = conflictsWithInstalledOrNecessary(a);
        const bool bConflicting = conflictsWithInstalledOrNecessary(b);
        // The flags are negated because favourSole takes the favourable answer as true.
        if (int r = favourSole(!aConflicting, !bConflicting,
                               "      select currBest: currTest conflicts with system or necessary package.",
                               "      reject currBest: currBest conflicts with system or necessary package.")) {
            return r;
        }
        const std::size_t aMissing = countDependencies(a);
        const std::size_t bMissing = countDependencies(b);
        // Just zero against non-zero matters: 0 missing beats 3, but 1 against 7 is a tie.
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
    // The last level. A 0 from here on is settled by resolver index in selectBestResolvers, so no
    // tie is left over.
    if (dependency->isLogical()) {
        // Gives the version of the first matching logical provide that has one, not the highest.
        // The isLogical test guards the static_cast.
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
            // Having a version beats having none; two versions are compared directly.
            const int c = !bVersion ? 1 : (!aVersion ? -1 : aVersion->compare(*bVersion));
            if (c > 0) {
                Log::Line(Log::debug) << "      select currBest: satisfying logical provide has higher version.";
                return 1;
            }
            if (c < 0) {
                Log::Line(Log::debug)
                    << "      reject currBest: satisfying logical provide of currTest has higher version.";
                return -1;
            }
        }
    }
    // Fewer requirements win: with 3 for a and 5 for b the result is 1.
    const std::size_t aCount = repository->requiresOf(a).size();
    const std::size_t bCount = repository->requiresOf(b).size();
    if (aCount > bCount) {
        Log::Line(Log::debug) << "      reject currBest: currTest has less dependencies.";
        return -1;
    }
    if (bCount > aCount) {
        Log::Line(Log::debug) << "      select currBest: currTest has more dependencies.";
        return 1;
    }
    return 0;
}

// Ranks two packages of one name, positive favouring a. The first test that tells them apart
// decides: requested, directory, version, architecture, then a remote source. A 0 is settled by
// resolver index in selectBestResolvers.
int PkgManager::cmpPriority(Package* a, Package* b)
{
    const bool aRequested = isRequested(a);
    const bool bRequested = isRequested(b);
    if (int r = favourSole(aRequested, bRequested, "      select currBest by cmpPriority (requested)",
                           "      reject currBest by cmpPriority (requested)")) {
        return r;
    }
    auto decided = [](int r, const char* label) {
        Log::Line(Log::debug) << "      " << (r > 0 ? "select" : "reject") << " currBest by cmpPriority (" << label
                              << ")";
        return r;
    };
    int r = 0;
    // Here the version outranks the directory. If both are requested, 1.2 of type 'r' beats 1.1 of
    // type 's'; if neither is, the directory test below picks 1.1.
    if ((aRequested && bRequested) || a->getType() == Package::TYPE_BUILD || b->getType() == Package::TYPE_BUILD) {
        if ((r = a->version().compare(b->version())) != 0) {
            return decided(r, "requested version");
        }
    }
    if ((r = cmpDirPriority(a, b)) != 0) {
        return decided(r, "dir priority (1)");
    }
    // Can differ from 0 only where the block above was skipped, since otherwise the versions are
    // already known to be equal.
    if ((r = a->version().compare(b->version())) != 0) {
        return decided(r, "version (2)");
    }
    if ((r = cmpArchPriority(a, b)) != 0) {
        return decided(r, "arch priority (3)");
    }
    // A package without a source counts as not remote.
    const bool aRemote = a->getSource() && a->getSource()->isRemote();
    const bool bRemote = b->getSource() && b->getSource()->isRemote();
    return favourSole(aRemote, bRemote, "      select currBest by cmpPriority (source downloadable)",
                      "      select currTest by cmpPriority (source downloadable)");
}

// Ranks by type letter, positive favouring a. Placeholder types have no rank and must not get
// here, hence the internal error.
int PkgManager::cmpDirPriority(const Package* a, const Package* b) const
{
    const char ta = typeOf(a);
    const char tb = typeOf(b);
    for (char t : {ta, tb}) {
        if (t == Package::TYPE_DUMMY || t == Package::TYPE_REMOVED) {
            throw MORVANE_INTERNAL_ERROR();
        }
    }
    // Needed before the loop, which would otherwise answer 1 for equal types whichever way round
    // they are passed.
    if (ta == tb) {
        return 0;
    }
    // The earlier letter wins. For 'r' against 'b', 's' matches neither, then 'b' matches tb and
    // gives -1. A type not in the list loses to a listed one, and two such types tie.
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

// Positive favours a. The system's own architecture beats any other; two foreign ones mostly tie.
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
    // Names starting with 'i' are compared as text, so "i686" beats "i586" because '6' sorts after
    // '5'. The sign alone has meaning, not the size of the result. On powerpc this step is not
    // reached.
    if (!aArch.empty() && !bArch.empty() && aArch[0] == 'i' && bArch[0] == 'i') {
        return std::strcmp(aArch.c_str(), bArch.c_str());
    }
    return 0;
}
