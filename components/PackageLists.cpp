// Package lists of the selection: what the installers install for the
// selected components, and which further components a resolved plan touches.

#include "components/ComponentManager.h"

#include "catalog/Build.h"
#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "components/ComponentHooks.h"
#include "components/PackageConfigurator.h"
#include "components/ZuComponent.h"
#include "components/ZuRadioGroup.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/Dependency.h"
#include "packages/Package.h"
#include "packages/RPMPackage.h"
#include "packages/Repository.h"
#include "packages/StringPool.h"
#include "packages/Version.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using list_t = std::vector<const Package*>;

// Compares addresses, not text: pooledName must come from the string pool, through internString or
// a package's getName. The same text held elsewhere would not be found.
bool listed(const list_t& list, const char* pooledName)
{
    return std::any_of(list.begin(), list.end(), [pooledName](const Package* p) { return p->getName() == pooledName; });
}

/// The installed package of the name when it is at least as new as package.
Package* installedSameOrNewer(Repository& repository, const Package& package)
{
    Package* installed = repository.getInstalledPackage(package.getName());
    // "Same or newer" is expressed as "not older". Installed 2.0 against package 1.5 is returned,
    // 1.4 against 1.5 gives null, and so does a package that is not installed.
    return installed != nullptr && !(installed->version() < package.version()) ? installed : nullptr;
}

/// Tells the progress registry, when there is one, that the package belongs
/// to the installation of the component's release.
void recordProductPackage(const ZuComponent* component, const Package& package)
{
    // component is null for packages that no component asked for, and the hook is unset when there
    // is no registry; in both cases nothing is recorded.
    if (component != nullptr && componentHooks::productPackage) {
        componentHooks::productPackage(component->getBuild()->getParent(), package.getName());
    }
}

/// Appends the repository's record of every package of packages that is not
/// listed yet and not installed at the same or a newer version. A package
/// the repository lacks means the build description and the build's headers
/// disagree: that ends the list with `err_misheaders`.
template <class Packages>
void addBuildPackages(const ZuComponent* component, const Packages& packages, Repository& repository, list_t& list)
{
    for (const Package* declared : packages) {
        // The declaration serves as a key of name, version and architecture. What enters the list
        // is the repository's own record, not the declared object.
        Package* found = repository.findPackage(declared->getName(), declared->version(), declared->getArch());
        if (found == nullptr) {
            // The package is logged here because the error text names just the two kinds of file.
            // Packages scheduled before the throw stay in the caller's list.
            Log::Line(Log::warning) << "Package " << *declared
                                    << " from inf3 file not found in build headers (hdr.gz) file.";
            throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                << formatText(Messages::getMessage("err_misheaders"), {".inf3", ".hdr.gz"});
        }
        // The test goes by name, so when two components declare the same package the first one
        // visited supplies the record and the later one is passed over without a log line.
        if (listed(list, found->getName())) {
            continue;
        }
        Package* installed = repository.getInstalledPackage(found->getName());
        // An equal version is skipped too, so a package already present is not installed again.
        if (installed != nullptr && !(installed->version() < found->version())) {
            Log::Line(Log::warning) << "  skip package '" << *found << "'"
                                    << " from component " << (component != nullptr ? component->name : "<unknown>")
                                    << " - same or newer version of this package is already installed (in system "
                                    << *installed << ")";
            continue;
        }
        if (installed != nullptr && dynamic_cast<const RPMPackage*>(found) != nullptr) {
            const char* from = installed->getArch();
            const char* to = found->getArch();
            // Reports a move within the architectures whose names start with "i", such as i386 to
            // i686. A change from x86_64 to i686 or an empty architecture is not reported. This is
            // a warning: the package is scheduled all the same.
            if (*from != '\0' && *to != '\0' && std::strcmp(from, to) != 0 && from[0] == 'i' && to[0] == 'i') {
                Log::Line(Log::warning)
                    << "Warning: The package architecture will be changed during upgrade: Trying to upgrade "
                    << *installed << " to " << *found;
            }
        }
        list.push_back(found);
        Log::Line(Log::debug) << "  Scheduling the following package for installation: " << found->getFileName();
        // Comes after the skips above, so the registry hears of packages really scheduled and not
        // of those already installed or listed.
        recordProductPackage(component, *found);
    }
}

/// Logs the closing line of a list: every package followed by a blank, or "(empty)".
void logList(const std::string& title, const list_t& list)
{
    // One Line object gathers the title and the packages, so the whole list forms a single log
    // entry.
    Log::Line line(Log::info);
    line << title;
    if (list.empty()) {
        line << "(empty)";
    }
    for (const Package* package : list) {
        line << *package << " ";
    }
}

// Fills the caller's list with both installs and removals, the latter as remover packages. The
// tree walk handles the components; addExtraPackages is called after it, so that extra packages a
// component already brought are recognised as listed.
class PackagesToInstall : public ComponentManager::Visitor {
public:
    PackagesToInstall(list_t& list, Repository* repository, checked_pointer<PackageConfigurator> configurator)
        : list(list), repository(repository), configurator(configurator)
    {
    }

    void visit(ZuComponent* component) override
    {
        if (component->isMarkedForInstall()) {
            Log::Line(Log::debug) << "Get packages for installation from selected component " << component->name;
            // The component's own packages go in first. A key package of the same name is then
            // found by listed and not looked up again.
            addBuildPackages(component, component->packages, *repository, list);
            addRmPackages(*component);
            addKeyPackageSets(*component);
        } else if (component->isMarkedForRemove()) {
            addRemovers(*component);
        }
    }

    /// Build packages, then removers whose obsoleted package is installed.
    void addExtraPackages(const list_t& packages)
    {
        // Removers first; the exchange does not keep the order within either part.
        list_t sorted = packages;
        // Partitions in place from both ends. For B1 R1 B2 R2, with R a remover, B1 and R2 change
        // places; then front stops at B2 and back moves down to meet it, leaving R2 R1 B2 B1.
        // Everything before front is a remover, everything from front on is not.
        auto front = sorted.begin();
        auto back = sorted.end();
        while (true) {
            while (front != back && isDummyRemover(*front)) {
                ++front;
            }
            while (front != back && !isDummyRemover(*(back - 1))) {
                --back;
            }
            if (front == back) {
                break;
            }
            // Neither iterator moves here. After the exchange both inner loops step past the
            // swapped elements, so each round makes progress and the loop ends.
            std::iter_swap(front, back - 1);
        }
        // The null component makes the log say "<unknown>" and keeps these packages out of the
        // progress registry.
        addBuildPackages(nullptr, list_t(front, sorted.end()), *repository, list);
        for (auto remover = sorted.begin(); remover != front; ++remover) {
            // The first obsolete of a remover names the package it takes away, so each remover
            // passed in must have at least one.
            const std::string obsoleted = (*remover)->getObsolete(0)->name();
            if (repository->getInstalledPackage(internString(obsoleted)) != nullptr) {
                list.push_back(*remover);
            }
        }
    }

private:
    void addRmPackages(const ZuComponent& component)
    {
        if (component.rmpackages.empty()) {
            return;
        }
        Log::Line(Log::debug) << "Get packages for removal from selected component " << component.name
                              << " (via <rmpackages>)";
        for (const std::string& name : component.rmpackages) {
            // A name that is not installed gets no remover, so a component may list packages that
            // many systems never had.
            if (repository->getInstalledPackage(internString(name)) != nullptr) {
                list.push_back(repository->addRemoverFor(name));
                Log::Line(Log::debug) << "  Scheduling the following package for remove: " << name;
            }
        }
    }

    /// The key packages of the first record with keyprovides that matches the
    /// system, with the installed providers of its keyprovides; else those of
    /// the first record.
    void addKeyPackageSets(const ZuComponent& component)
    {
        if (component.keypackages.empty()) {
            return;
        }
        for (const BuildInfFile::keypackages_t& record : component.keypackages) {
            // Records without keyprovides cannot be matched to the system and are passed over
            // here. One of them can still be used below if it is the first record.
            if (record.keyprovides.empty() || !component.matchesKeypackages(*repository, record)) {
                continue;
            }
            addKeyPackages(component, record.keypackages);
            std::vector<std::string> providers;
            for (const std::string& text : record.keyprovides) {
                // Only an installed provider: a newer one in a repository is
                // not what the system has.
                if (const Package* provider = installedProvider(*repository, text)) {
                    providers.emplace_back(provider->getName());
                }
            }
            // The providers go through the same filter as other key packages. One reaches the list
            // just when a version newer than the installed one is available, so what the system
            // already has is brought up to date.
            addKeyPackages(component, providers);
            // The first matching record decides; later ones are not looked at even if they match
            // as well.
            return;
        }
        // Nothing matched, so the first record serves as the default. It exists because an empty
        // list returned at the top.
        addKeyPackages(component, component.keypackages.front().keypackages);
    }

    void addKeyPackages(const ZuComponent& component, const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            // A key package name may carry a prefix ending in "/", which package names lack:
            // "repo/foo" is compared as "foo", while the lookup below gets the full name.
            if (listed(list, internString(fileops::basename(name)))) {
                continue;
            }
            Package* candidate = component.findLatestAvailable(name, *repository, configurator.get(), false);
            if (candidate == nullptr) {
                // Unlike a declared build package that cannot be found, an unavailable key package
                // is logged and the plan goes on without it.
                Log::Line(Log::warning) << "Warning: key package " << name << " is not available";
                continue;
            }
            // Prefers the repository's own record of that name, version and architecture; the
            // candidate itself is used when the repository has none.
            Package* found = repository->findPackage(candidate->getName(), candidate->version(), candidate->getArch());
            if (found == nullptr) {
                found = candidate;
            }
            if (Package* installed = installedSameOrNewer(*repository, *found)) {
                Log::Line(Log::info) << "  skip  keypackage '" << *found << "'"
                                     << " from component " << component.name
                                     << " - same or newer version of this package is already installed"
                                     << " (in system " << *installed << ")";
                continue;
            }
            list.push_back(found);
            Log::Line(Log::debug) << "  add package from keypackage to install list: " << found->getFileName();
            recordProductPackage(&component, *found);
        }
    }

    void addRemovers(const ZuComponent& component)
    {
        Log::Line(Log::debug) << "Get packages for removal from selected component " << component.name;
        // A member of a radio group is handled apart, because its removal may be one half of a
        // switch to another member of the group.
        if (component.radioGroup != nullptr) {
            const ZuComponent* chosen = component.radioGroup->getChosen(nullptr);
            if (chosen->isMarkedForInstall()) {
                // Switching to the other member removes this one's packages
                // through the packages' own dependencies.
                Log::Line(Log::debug) << "  Skip packages of component " << component.name
                                      << " as it is part of radio group "
                                      << "and packages should be removed via package dependencies "
                                      << "(of packages from component " << chosen->name << ")";
                return;
            }
        }
        // Removers are made for the component's packages alone; its key packages get none here.
        for (const Package* package : component.packages) {
            list.push_back(repository->addRemoverFor(package->getName()));
            Log::Line(Log::debug) << "  Scheduling the following package for remove: " << package->getName();
        }
    }

    list_t& list;
    checked_pointer<Repository> repository;
    checked_pointer<PackageConfigurator> configurator;
};

// Collects the bootstrapper packages of components marked for install, and with them those of each
// product involved. Components marked for removal add nothing.
class BootstrapperPackagesToInstall : public ComponentManager::Visitor {
public:
    BootstrapperPackagesToInstall(list_t& list, Repository* repository, const ComponentManager* manager)
        : list(list), repository(repository), manager(manager)
    {
    }

    void visit(ZuComponent* component) override
    {
        if (!component->isMarkedForInstall()) {
            return;
        }
        Log::Line(Log::debug) << "Get bootstrapper packages to installation from selected component "
                              << component->name;
        addBuildPackages(component, component->bootstrapperPackages, *repository, list);
        const std::string productId = component->getProductId();
        // The insertion succeeds for the first selected component of a product, so the product's
        // own packages are added once, from that component's build, however many of its components
        // are selected.
        if (productsDone.insert(productId).second) {
            Log::Line(Log::debug) << "Get bootstrapper packages to installation from selected product with id "
                                  << productId;
            // The base component is passed so that the log lines and the progress registry
            // attribute these packages to the product rather than to the component that happened
            // to be met first.
            addBuildPackages(manager->getBaseComponent(productId), component->getBuild()->getBootstrapPackages(),
                             *repository, list);
        }
    }

private:
    list_t& list;
    checked_pointer<Repository> repository;
    const ComponentManager* manager;
    std::set<std::string> productsDone;
};

/// Every package name and key package name of the component.
template <class Action>
void forEachOwnedName(const ZuComponent& component, Action action)
{
    for (const Package* package : component.packages) {
        // Turns the pooled name into a string, because the callers keep names in sets and maps
        // ordered by text and not by address.
        action(std::string(package->getName()));
    }
    for (const BuildInfFile::keypackages_t& record : component.keypackages) {
        for (const std::string& name : record.keypackages) {
            action(name);
        }
    }
}

// Sorts the names owned by components into those of components selected for install and those of
// all others. A name can land on both sides, so needAlsoInstall asks selectedNames first.
class NeedAlso : public ComponentManager::Visitor {
public:
    void visit(ZuComponent* component) override
    {
        if (component->selection == ComponentsChangeset::REQ_INSTALL) {
            forEachOwnedName(*component, [this](const std::string& name) { selectedNames.insert(name); });
        } else {
            // When several unselected components own a name, the last one in walk order is kept as
            // its owner.
            forEachOwnedName(*component,
                             [this, component](const std::string& name) { owners[name] = component->name; });
        }
    }

    std::set<std::string> selectedNames;
    std::map<std::string, std::string> owners;
};

// Maps key package names to the installed components that would lose them. Ordinary packages are
// left out, so losing one of those does not call for the component's removal.
class NeedAlsoRemove : public ComponentManager::Visitor {
public:
    void visit(ZuComponent* component) override
    {
        // A component already marked for removal needs no further notice, and one that is not
        // installed has nothing to lose.
        if (!component->isInstalled() || component->selection == ComponentsChangeset::REQ_REMOVE) {
            return;
        }
        for (const BuildInfFile::keypackages_t& record : component->keypackages) {
            for (const std::string& name : record.keypackages) {
                owners[name] = component;
            }
        }
    }

    std::map<std::string, ZuComponent*> owners;
};

struct ByCreation {
    // Orders by serial number instead of address, which would vary from run to run and change the
    // order of results and log lines.
    bool operator()(const ZuComponent* a, const ZuComponent* b) const { return a->getSerial() < b->getSerial(); }
};

}  // namespace

void ComponentManager::getPackagesToInstall(std::vector<const Package*>& list, Repository* repository,
                                            checked_pointer<PackageConfigurator> configurator) const
{
    Log::Line(Log::info) << "Getting packages to installation list:";
    // The visitor appends to list and does not clear it, so packages already in it count as listed
    // and are not added again.
    PackagesToInstall visitor(list, repository, configurator);
    accept(visitor);
    // The extras follow the walk, so an upgrade that a component has already scheduled is
    // recognised by name and skipped.
    visitor.addExtraPackages(extraRemovers);
    visitor.addExtraPackages(extraUpgrades);
    logList("Following packages will be installed: ", list);
    Log::Line(Log::info) << " ----------------";
}

void ComponentManager::getBootstrapperPackagesToInstall(std::vector<const Package*>& list,
                                                        Repository* repository) const
{
    Log::Line(Log::info) << "\nGetting bootstrapper packages to installation list:";
    BootstrapperPackagesToInstall visitor(list, repository, this);
    accept(visitor);
    logList("Following bootstrapper packages will be installed: ", list);
    Log::Line(Log::info) << " ---------------- ";
}

std::vector<std::string> ComponentManager::needAlsoInstall(const std::vector<const Package*>& plan) const
{
    NeedAlso visitor;
    accept(visitor);
    // A set, so that a component owning several planned packages is returned once and the ids come
    // out sorted.
    std::set<std::string> ids;
    Log::Line line(Log::info);
    line << "The following packages from not selected components will be installed because they are required by "
            "other components' packages you selected for installation: ";
    for (const Package* package : plan) {
        // Build packages alone are weighed; removers and packages of other types in the plan do
        // not pull in a component.
        if (package->getType() != Package::TYPE_BUILD) {
            continue;
        }
        const std::string name = package->getName();
        // A package shared with a selected component is no surprise to the user. If selected A and
        // unselected B both own "lib", B is not reported; if "tool" belongs to B alone, B is.
        if (visitor.selectedNames.count(name) != 0) {
            continue;
        }
        auto owner = visitor.owners.find(name);
        if (owner != visitor.owners.end()) {
            line << " '" << name << "'";
            ids.insert(owner->second);
        }
    }
    return std::vector<std::string>(ids.begin(), ids.end());
}

std::vector<ZuComponent*> ComponentManager::needAlsoRemove(const std::vector<const Package*>& plan,
                                                           const Repository* repository, bool* denied) const
{
    NeedAlsoRemove visitor;
    accept(visitor);
    // The obsoletes cache is rebuilt on demand; no record changes.
    checked_pointer<Repository> packages(const_cast<Repository*>(repository));
    std::set<ZuComponent*, ByCreation> all;
    std::set<ZuComponent*, ByCreation> denying;
    // Names that no remaining installed component holds as a key package are ignored. Repeated
    // names do no harm, since both collections are sets.
    const auto note = [&](const std::string& name) {
        auto owner = visitor.owners.find(name);
        if (owner == visitor.owners.end()) {
            return;
        }
        all.insert(owner->second);
        if (owner->second->deny_implicit_removal) {
            denying.insert(owner->second);
        }
    };
    for (const Package* remover : plan) {
        if (remover->getType() != Package::TYPE_DUMMY) {
            continue;
        }
        // Follows a remover in two ways: through the records the repository says it obsoletes, and
        // below through the names it declares, which also covers a name the repository finds no
        // record for.
        for (const Package* obsoleted : packages->getObsoleted(remover)) {
            note(obsoleted->getName());
        }
        for (unsigned i = 0; remover->getObsolete(i) != nullptr; ++i) {
            note(remover->getObsolete(i)->name());
        }
    }
    // A caller that passes denied asks for the objecting components first. If A, B and C are
    // affected and B denies implicit removal, the result is B with denied set to true; with a null
    // denied it is all three.
    const bool onlyDenied = denied != nullptr && !denying.empty();
    if (denied != nullptr) {
        *denied = onlyDenied;
    }
    // Both sets run in creation order, so the result and the logged names do too, whichever one is
    // taken.
    const auto& chosen = onlyDenied ? denying : all;
    std::vector<ZuComponent*> result(chosen.begin(), chosen.end());
    std::string names;
    for (const ZuComponent* component : result) {
        names += (names.empty() ? "" : ", ") + component->getName() + " (" + component->name + ")";
    }
    Log::Line(Log::info) << "The following components should be removed due to packages dependencies: " + names;
    return result;
}
