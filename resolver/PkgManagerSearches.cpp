// The ways out of a broken dependency or a conflict (a newer version, an obsoleting package,
// another architecture or provider) and the search for conflicts, obsoletes and hard-wired
// dependencies.

#include "resolver/PkgManager.h"

#include "common/Log.h"
#include "common/error.h"
#include "packages/Dependency.h"
#include "packages/Package.h"
#include "packages/Version.h"
#include "resolver/FunctionTracer.h"
#include "resolver/PkgManagerInternal.h"

#include <string>
#include <vector>

using pkgManagerInternal::text;
using pkgManagerInternal::sameArch;
using pkgManagerInternal::byName;

// The solutions: each attaches its candidates to a dependency of its own and
// lets the choice among providers take one.

bool PkgManager::settleSolution(const std::shared_ptr<Dependency>& dependency, bool taken)
{
    // False tells the caller that no candidate was attached, so that it can go on to its next way
    // out.
    if (!taken) {
        return false;
    }
    // A choice that cannot be made now is deferred and still counts as a solution. True therefore
    // means that there were candidates, not that one of them has been taken already.
    if (!selectBestResolvers(dependency, level, forceResolveAgain)) {
        addDeferred(dependency);
    }
    return true;
}

// Offers the packages that obsolete this one. The resolver attached is the matching obsoletes
// entry of the candidate, which stands for its owner in the choice.
bool PkgManager::obsoleteModeSolution(Package* package)
{
    FunctionTracer tracer([&] { return "obsoleteModeSolution " + text(*package); });
    auto dependency = DependencyLogical::make(std::string("obsolete_mode_solution for ") + package->getName(), nullptr);
    Log::Line(Log::debug) << "   try obsoleteModeSolution, select from:";
    const Repository::packages_t obsoleters = repository->getObsoleters(package);
    if (obsoleters.empty()) {
        Log::Line(Log::debug) << "<nothing>, return false";
        return false;
    }
    bool taken = false;
    for (Package* obsoleter : obsoleters) {
        // An obsoleter that is already installed brings no change to the system, so it cannot be
        // the way out.
        if (obsoleter->getType() == Package::TYPE_SYSTEM) {
            Log::Line(Log::debug) << " [skip_system]" << *obsoleter;
            continue;
        }
        if (blackState(obsoleter, false)) {
            continue;
        }
        // The first entry that matches is enough: the break keeps an obsoleter from being attached
        // twice when several of its entries cover the package.
        for (const auto& obsolete : obsoleter->getObsoletes()) {
            if (obsolete->isResolvedBy(package)) {
                dependency->addResolver(obsolete);
                Log::Line(Log::debug) << "  " << *obsoleter;
                taken = true;
                break;
            }
        }
    }
    if (taken) {
        Log::Line(Log::debug) << " with selectBestResolvers.";
    } else {
        Log::Line(Log::debug) << "   obsoleteModeSolution- none obsoleters found, false.";
    }
    return settleSolution(dependency, taken);
}

bool PkgManager::upgradeModeSolution(Package* package)
{
    FunctionTracer tracer([&] { return "upgradeModeSolution " + text(*package); });
    auto dependency = DependencyLogical::make(std::string(package->getName()) + " >= " +
                                                  package->version().toFullString() + " for upgrade_mode_solution",
                                              nullptr);
    const std::vector<Package*> sameName = byName(repository, package->getName());
    if (!sameName.empty()) {
        Log::Line(Log::debug) << "Upgrade mode solution: select from packages:";
        // This loop only writes the log. It shows other versions too, so a package printed here
        // need not become a candidate below.
        for (Package* p : sameName) {
            if (!blackState(p, true)) {
                Log::Line(Log::debug) << " " << *p;
            }
        }
    }
    bool taken = false;
    for (Package* p : sameName) {
        if (p->version() == package->version() && !blackState(p, false)) {
            dependency->addResolver(p->selfProvide());
            taken = true;
        }
    }
    return settleSolution(dependency, taken);
}

// Keeps the requirer as it is and looks for the necessary package in another architecture: a
// resolver of the broken dependency whose owner has the same name and version but a different
// architecture text. If necessary is foo 2.0 for x86_64 and the requirement is met by foo 2.0 for
// i586, the latter is attached.
bool PkgManager::archModeSolution(const std::shared_ptr<Dependency>& broken, Package* necessary)
{
    FunctionTracer tracer([&] { return "archModeSolution " + text(*necessary); });
    auto dependency = DependencyLogical::make(
        dependencyText(broken) + " of " + text(*necessary) + " for arch_mode_solution", nullptr);
    bool taken = false;
    for (unsigned i = 0;; ++i) {
        std::shared_ptr<Dependency> resolver = resolverOf(*broken, i);
        if (!resolver) {
            break;
        }
        Package* owner = resolver->getOwner();
        if (owner->getName() == necessary->getName() && owner->version() == necessary->version() &&
            !sameArch(owner, necessary) && !blackState(owner, false)) {
            dependency->addResolver(resolver);
            taken = true;
        }
    }
    return settleSolution(dependency, taken);
}

// Looks for another package to meet the broken dependency once old is gone. The candidates go to a
// clone, so broken itself, which belongs to the requirer, does not receive them.
bool PkgManager::replaceModeSolution(const std::shared_ptr<Dependency>& broken, Package* old, Package* necessary)
{
    FunctionTracer tracer([&] { return "replaceModeSolution " + text(*necessary); });
    std::shared_ptr<Dependency> dependency = broken->clone();
    Log::Line(Log::debug) << "   try search replace mode solution. select from:";
    bool taken = false;
    for (unsigned i = 0;; ++i) {
        std::shared_ptr<Dependency> resolver = resolverOf(*broken, i);
        if (!resolver) {
            break;
        }
        Package* owner = resolver->getOwner();
        // Three kinds of owner qualify. With old foo 1.0 and necessary foo 2.0, both x86_64, these
        // are a package bar by its other name, foo 2.0 for i586 by its architecture, and foo 1.5
        // for x86_64 as newer than old. The old foo 1.0 passes none of the tests, so it cannot be
        // offered as its own replacement.
        const bool otherName = owner->getName() != old->getName();
        const bool otherArchOfNecessary = !otherName && owner->version() == necessary->version() &&
                                          !sameArch(owner, necessary);
        const bool newerOfOld = !otherName && owner->version() > old->version() &&
                                isSameArch(owner->getArch(), old->getArch());
        if ((otherName || otherArchOfNecessary || newerOfOld) && !blackState(owner, false)) {
            dependency->addResolver(resolver);
            Log::Line(Log::debug) << *resolver;
            taken = true;
        }
    }
    if (!taken) {
        Log::Line(Log::debug) << "<nothing>, return false";
    }
    return settleSolution(dependency, taken);
}

// The searches.

std::vector<std::shared_ptr<Dependency>> PkgManager::requirementsOf(const Package* package) const
{
    // The result is a vector that shares ownership of the dependencies, so a caller can run
    // solutions, which may rebuild the repository's caches, while it walks through the
    // requirements.
    const Repository::Requirements own = repository->requiresOf(package);
    return std::vector<std::shared_ptr<Dependency>>(own.begin(), own.end());
}

// The direction in which the package itself is the one that conflicts with others.
void PkgManager::findConflicts(Package* package)
{
    solveConflicts(package, false);
}

// The opposite direction: others that conflict with the package.
void PkgManager::findBackConflicts(Package* package)
{
    solveConflicts(package, true);
}

// Goes through the installed packages on the other side of a conflict and tries the ways out from
// the mildest on: a newer version, an obsoleting package, removal. A step runs only if those
// before it gave nothing, since a solution that succeeds has already changed the resolution or
// deferred a dependency.
void PkgManager::solveConflicts(Package* package, bool back)
{
    if (back) {
        Log::Line(Log::debug) << "  find indirect back conflicts for " << *package;
    } else {
        if (package->getType() == Package::TYPE_SYSTEM) {
            return;
        }
        Log::Line(Log::debug) << "  find indirect conflicts dependency for " << *package;
    }
    // A copy: the solutions may rebuild the repository's caches.
    const Repository::packages_t others =
        back ? repository->getConflicting(package) : repository->getConflicted(package);
    for (Package* other : others) {
        // Counterparts that are not installed are not treated here, because the ways out below
        // replace or remove something that is on the system.
        if (other->getType() != Package::TYPE_SYSTEM) {
            continue;
        }
        if (!back) {
            Log::Line(Log::debug) << "Found conflict with " << *other;
        }
        // The cheap tests come first and upgradeModeSolution last, as it acts on the resolution. A
        // newer version that is still in conflict with the package would solve nothing, so it is
        // not attempted.
        Package* newer = findNewerNonBlackPackage(other);
        if (newer && !repository->conflicts(package, newer) && upgradeModeSolution(newer)) {
            continue;
        }
        if (obsoleteModeSolution(other)) {
            continue;
        }
        const std::string name = other->getName();
        // The number keeps the kinds of message apart: 0 for conflicts, 1 for obsoletes, 2 for
        // hard-wired dependencies. It governs the message alone; the removal below is attempted
        // whether or not the line was written.
        if (reportOnce(0, name, nullptr)) {
            if (back) {
                Log::Line(Log::info) << "Unresolved conflict: the other package " << *other
                                     << " conflicts with necessary package " << *package
                                     << ". There is no upgrade or obsoleter solution,"
                                     << " add to removable list " << name;
            } else {
                Log::Line(Log::info) << "Unresolved conflict: necessary package " << *package << " conflicts with "
                                     << *other << ". There is no upgrade solution or obsoleter for " << name
                                     << ", adding to removable list " << name;
            }
        }
        // Removal is the last way out. When it fails, the handler adds which pair of packages led
        // here and passes the error on, so the remaining counterparts are not visited.
        try {
            removeModeSolution(other);
        } catch (const error&) {
            if (back) {
                Log::Line(Log::warning) << "A dependency problem was found: the package " << *other
                                        << " conflicts with required package " << *package
                                        << ". No upgrade or obsolete solution was found."
                                        << " Try to add " << name << " to removable list";
            } else {
                Log::Line(Log::warning) << "A dependency problem is found: required package " << *package
                                        << " conflicts with " << *other
                                        << ". No upgrade or obsolete solution was found for " << name << ". Try to add "
                                        << name << " to removable list.";
            }
            throw;
        }
    }
}

// An installed package that this one obsoletes will leave the system, and installed packages that
// require it may lose what they need. For each such requirement the method first looks for reasons
// to do nothing, then tries to upgrade, obsolete or re-provide, and at last to remove the
// requirer.
void PkgManager::findObsoletesDependencies(Package* package)
{
    if (package->getType() == Package::TYPE_SYSTEM) {
        return;
    }
    Log::Line(Log::debug) << "  find indirect obsoletes dependency for " << *package;
    const Repository::packages_t obsoleted = repository->getObsoleted(package);
    if (obsoleted.empty()) {
        Log::Line(Log::debug) << "    this package have no obsoletes";
    }
    for (Package* old : obsoleted) {
        if (old->getType() != Package::TYPE_SYSTEM) {
            Log::Line(Log::debug) << "    skip not system " << *old;
            continue;
        }
        Log::Line(Log::debug) << "    fix all requires for " << *old;
        const Repository::packages_t requirers = repository->getRequirers(old);
        for (Package* requirer : requirers) {
            if (requirer->getType() != Package::TYPE_SYSTEM) {
                continue;
            }
            // Walks a copy, since the solutions run inside this loop.
            for (const auto& require : requirementsOf(requirer)) {
                if (!require->isResolvedBy(old)) {
                    continue;
                }
                // Still satisfied by another listed package.
                bool satisfied = false;
                // Done anew for each requirement: a solution for the one before may have changed
                // the list that isListed answers for.
                syncIndex();
                for (const auto& provide : repository->updateProvidesCache(*require)) {
                    Package* owner = provide->getOwner();
                    // The old package is excluded because it is the one going away. The provider
                    // must be listed, since one that merely exists in the repository gives no
                    // promise to be there after the installation.
                    if (owner != old && require->matches(provide) && isListed(owner)) {
                        satisfied = true;
                        break;
                    }
                }
                if (satisfied) {
                    continue;
                }
                // The requirer leaves anyway.
                bool leaving = false;
                // If a listed package obsoletes the requirer, the requirer goes too and its
                // requirement no longer matters. An installed obsoleter does not count, as it has
                // lived beside the requirer so far.
                const Repository::packages_t obsoleters = repository->getObsoleters(requirer);
                for (Package* obsoleter : obsoleters) {
                    if (!isListed(obsoleter)) {
                        continue;
                    }
                    if (obsoleter->getType() == Package::TYPE_SYSTEM) {
                        Log::Line(Log::debug) << " [skip-system]" << *obsoleter;
                        continue;
                    }
                    Log::Line(Log::debug)
                        << "      There is obsoleter " << *obsoleter << " for " << *requirer << " in necessaryList";
                    leaving = true;
                }
                if (leaving) {
                    Log::Line(Log::debug) << "      so no need to fix " << *requirer;
                    continue;
                }
                Log::Line(Log::debug) << "      fix obsoleted requires '" << *require << "' from " << *requirer;
                Package* newer = findNewerNonBlackPackage(requirer);
                // A newer requirer helps only if it does not itself depend on what old takes away,
                // hence the count has to be zero.
                if (newer && !countObsoletedRequires(newer, old)) {
                    Log::Line(Log::info) << "We also need to install " << *newer << " because " << *package
                                         << " obsoletes " << *old << " which is needed for " << *requirer;
                    // If the upgrade finds no candidate, control falls through to the next ways
                    // out instead of giving up on the requirement.
                    if (upgradeModeSolution(newer)) {
                        continue;
                    }
                }
                // The order is part of the rule: a replacement provider for the requirement is
                // sought only when nothing obsoletes the requirer.
                if (obsoleteModeSolution(requirer) || replaceModeSolution(require, old, package)) {
                    continue;
                }
                // Here the message is keyed by the requirement and not by a name, so two broken
                // requirements of one requirer are reported separately.
                if (reportOnce(1, std::string(), require)) {
                    Log::Line(Log::info) << "Unresolved obsoletes: necessary package " << *package
                                         << " obsoletes package " << *old
                                         << ". After installation of necessary package we will have the dependency '"
                                         << *require << "' of package " << *requirer << " unresolved, add to removable "
                                         << requirer->getName();
                }
                try {
                    removeModeSolution(requirer);
                } catch (const error&) {
                    Log::Line(Log::warning)
                        << "A dependency problem is found: the required package " << *package << " obsoletes " << *old
                        << " package."
                        << ". After installation the dependency '" << *require << "' of package " << *requirer
                        << " will be unresolved. Try to add to removable " << requirer->getName();
                    throw;
                }
            }
        }
    }
}

// Finds installed packages that depend on the very version an upgrade replaces. It picks the older
// installed records of the same name and architecture and has findHardwired check their installed
// requirers.
void PkgManager::findHardwiredDependencies(Package* package)
{
    Log::Line(Log::debug) << "  find indirect hardwired dependencies for " << *package;
    // A list of its own, because findHardwired may run solutions that add records to the
    // repository.
    for (Package* old : byName(repository, package->getName())) {
        // The negated comparison drops equal versions along with newer ones: for a package foo
        // 2.0, an installed foo 1.0 is examined, while an installed foo 2.0 or 3.0 is skipped.
        if (old->getType() != Package::TYPE_SYSTEM || !(old->version() < package->version()) ||
            !isSameArch(old->getArch(), package->getArch())) {
            continue;
        }
        bool any = false;
        const Repository::packages_t requirers = repository->getRequirers(old);
        for (Package* requirer : requirers) {
            if (requirer->getType() != Package::TYPE_SYSTEM) {
                continue;
            }
            any = true;
            try {
                // Errors of the upgrade, replacement and obsoleting steps are not caught in
                // findHardwired, so this handler is the first to say which upgrade they belong to.
                findHardwired(package, old, requirer);
            } catch (const error&) {
                Log::Line(Log::warning) << "Failed to check whether it is necessary to upgrade " << *requirer
                                        << " along with upgrade of " << *old << " by " << *package;
                throw;
            }
        }
        if (!any) {
            Log::Line(Log::info) << "  No packages that requires older version, skipped";
        }
    }
}

// Tells whether a newer requirer can live with the necessary package. Suppose necessary is foo
// 2.0. A requirement foo >= 2.0 passes because foo 2.0 resolves it; foo >= 3.0, resolved by foo
// 3.0 alone, fails because it would need another foo than the one being installed.
bool PkgManager::newerRequirerUsable(const Package* requirer, const Package* necessary)
{
    for (const auto& require : repository->requiresOf(requirer)) {
        bool any = false;
        // Starts as true and is cleared by the first usable resolver of another name. With no
        // usable resolver it stays true, which is why any is tested as well.
        bool onlyLikeNecessary = true;
        bool necessaryAmong = false;
        for (unsigned i = 0;; ++i) {
            std::shared_ptr<Dependency> resolver = resolverOf(*require, i);
            if (!resolver) {
                break;
            }
            Package* owner = resolver->getOwner();
            if (blackState(owner, true)) {
                continue;
            }
            any = true;
            // The name compared is that of the provide, not of the package that owns it.
            onlyLikeNecessary = onlyLikeNecessary && resolver->name() == necessary->getName();
            necessaryAmong = necessaryAmong || owner == necessary;
        }
        // One requirement that fails is enough to reject the newer requirer; one without
        // requirements passes.
        if (!any || (onlyLikeNecessary && !necessaryAmong)) {
            return false;
        }
    }
    return true;
}

// Handles the requirements of one installed requirer that the old version meets and the necessary
// one does not. The ways out are tried from the one that leaves the requirer untouched to its
// removal, and the first that works ends the method.
void PkgManager::findHardwired(Package* necessary, Package* old, Package* requirer)
{
    for (const auto& require : requirementsOf(requirer)) {
        // Both tests are needed: a requirement old does not meet is not affected by the upgrade,
        // and one that necessary meets as well survives it. If foo 1.0 provides libfoo.so.1 and
        // foo 2.0 provides libfoo.so.2, a requirement of libfoo.so.1 gets past this line.
        if (!old->providesFor(*require) || necessary->providesFor(*require)) {
            continue;
        }
        const std::string printedRequire = dependencyText(require);
        Log::Line(Log::debug) << "Hardwired package detected: dependency '" << printedRequire << "' of package "
                              << *requirer << " is resolved by old " << *old << " but not resolved by necessary "
                              << *necessary;
        // Tried first because the requirer can stay as it is. An error from the choice is passed
        // on after the warning, so the later ways out are not tried in that case.
        try {
            if (archModeSolution(require, necessary)) {
                return;
            }
        } catch (const error&) {
            Log::Line(Log::warning) << "Upgrade of " << *requirer << " is necessary, but " << printedRequire
                                    << " is resolved "
                                    << " only by " << *old << " package";
            throw;
        }
        if (Package* newer = findNewerNonBlackPackage(requirer)) {
            Log::Line(Log::debug) << "  newer non-blacklisted found: " << *newer;
            // The check must come before upgradeModeSolution, which would otherwise request a
            // requirer that cannot be installed along with necessary.
            if (newerRequirerUsable(newer, necessary) && upgradeModeSolution(newer)) {
                return;
            }
        }
        // The reverse of the order used for obsoletes: another provider is preferred here, and an
        // obsoleter of the requirer is sought when there is none.
        if (replaceModeSolution(require, old, necessary) || obsoleteModeSolution(requirer)) {
            return;
        }
        if (reportOnce(2, std::string(), require)) {
            Log::Line(Log::info) << "Unresolved dependency: necessary package " << *necessary << " has older version "
                                 << *old << ". After upgrade we will have unresolved dependency '" << printedRequire
                                 << "' of package " << *requirer << ", add to removable list " << requirer->getName();
        }
        try {
            // When the removal succeeds the loop goes on with the next requirement; when it fails,
            // the warning names the requirer to add to the removable list and the error ends the
            // search.
            removeModeSolution(requirer);
        } catch (const error&) {
            Log::Line(Log::warning) << "A dependency problem is found: an older version of required package "
                                    << *necessary << " is installed (" << *old << ") "
                                    << ". After upgrade procedure the dependency '" << printedRequire << "' of package "
                                    << *requirer << " will be unresolved. Try to add to removable list "
                                    << requirer->getName();
            throw;
        }
    }
}
