#include "driver/InstallSteps.h"

#include "catalog/Build.h"
#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/Progress.h"
#include "common/SystemPaths.h"
#include "common/Termination.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/NeedSelfUpgrade.h"
#include "components/BuildLoader.h"
#include "components/ComponentManager.h"
#include "components/ComponentsExamine.h"
#include "components/RepositoryProcessor.h"
#include "components/ZuComponent.h"
#include "components/ZuRadioGroup.h"
#include "driver/AutoConfigurator.h"
#include "driver/Options.h"
#include "install/DebianAPTConfigurator.h"
#include "install/InstallDeb.h"
#include "install/InstallRPM.h"
#include "install/InterruptedDpkg.h"
#include "install/Installer.h"
#include "install/SystemSpecificConfigurator.h"
#include "install/YumConfigurator.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/FileFetcher.h"
#include "packages/HostPackageStates.h"
#include "packages/http_error.h"
#include "packages/Package.h"
#include "packages/Version.h"
#include "packages/Repository.h"
#include "packages/SourceManager.h"
#include "packages/SourceSysStd.h"
#include "packages/SourceUrl.h"
#include "params/ParamManager.h"
#include "patches/MicroUpdateManager.h"
#include "report/TimeReport.h"
#include "report/ReportError.h"

#include <boost/optional.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <sstream>

namespace driver {

namespace {

std::unique_ptr<Source> systemSource;

/// Where the run stands with its work on packages. The web wizard's
/// installation thread moves it while the main thread waits for requests.
enum PackageWork { noPackageWork, installingPackages, removingPackages };
std::atomic<int> packageWork{noPackageWork};

/// The configuration check's text, once run.
boost::optional<std::string> cachedCheck;
/// "1" when the base component last seen had Debian packages, "0" when it
/// had others, empty before the first configurator.
std::string basePackageKind;

// Without yum the run must stop before any repository file or the
// installation script is written, so the check comes right after the
// configurator is made (its constructor writes nothing).
std::unique_ptr<SystemSpecificConfigurator> makeYumConfigurator(const std::string& source, SourceManager& sources,
                                                                Repository& repository)
{
    auto yum = std::make_unique<YumConfigurator>(source, &sources, &repository);
    yum->checkYumPresent();
    return yum;
}

/// Product packages that dpkg left unfinished give the same advice whatever
/// run meets them, whether it stops before apt or apt fails on them again:
/// the software might be inoperable, and the error names the ways out, which
/// are the administrator's to take before asking for support.
error& adviseOnUnfinishedPackages(error& e)
{
    e.sysState = error::stateBroken;
    e.repeat = error::repeatNoAdvice;
    e.support = error::supportMaybe;
    return e;
}

}  // namespace

void notInThisBuild(const std::string& what)
{
    throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportNone)
        << "This build of " << Messages::getMessage("Morvane") << " cannot " << what << ".";
}

void beginPackageWork()
{
    packageWork = installingPackages;
}

void planPackageWork(const cpkgs_t& plan)
{
    const bool onlyRemovals =
        !plan.empty() && std::all_of(plan.begin(), plan.end(), [](const Package* package) {
            return package != nullptr && package->getType() == Package::TYPE_DUMMY;
        });
    packageWork = onlyRemovals ? removingPackages : installingPackages;
}

void endPackageWork()
{
    packageWork = noPackageWork;
}

void settleAdvice(error& e)
{
    switch (packageWork.load()) {
    case installingPackages: return;
    case removingPackages:
        // "Not all packages were installed" is false of a removal; a state
        // that may not be sound still is what the administrator must hear.
        e.sysState = e.sysState == error::stateUnsure || e.sysState == error::stateBroken ? int(error::stateBroken)
                                                                                           : int(error::unset);
        break;
    default: e.sysState = error::unset; break;
    }
    // Each text of trying again speaks of installing packages.
    e.repeat = error::unset;
    if (e.support != error::supportNeeded) {
        e.support = error::unset;
    }
}

void needSupportForFileMissingOnUpdateServer(error& e)
{
    if (http_error* he = dynamic_cast<http_error*>(&e)) {
        if (he->code == 404 && he->url.compare(0, std::strlen(paths::defaultUpdateServer),
                                               paths::defaultUpdateServer) == 0) {
            he->support = error::supportNeeded;
        }
    }
}

void refuseWhileDpkgInterrupted()
{
    if (Opsys::get().isDebianFamily()) {
        DpkgInterruption::refuseWhileInterrupted();
    }
}

std::vector<std::string> unfinishedPackagesAmong(const std::set<std::string>& names)
{
    std::vector<std::string> unfinished;
    if (!Opsys::get().isDebianFamily()) {
        return unfinished;
    }
    for (const DpkgInterruption::Unfinished& package : DpkgInterruption::unfinishedPackages()) {
        if (hostpackages::rowOf(package.kind).wayOut == hostpackages::WayOut::runAgain &&
            names.count(package.name) != 0) {
            unfinished.push_back(package.name + " (" + package.state + ")");
        }
    }
    return unfinished;
}

std::map<std::string, const ZuComponent*> componentsByPackage(ComponentManager& components)
{
    struct Owners : ComponentManager::Visitor {
        void visit(ZuComponent* component) override
        {
            for (const Package* package : component->packages) {
                owners.emplace(package->getName(), component);
            }
        }
        std::map<std::string, const ZuComponent*> owners;
    } owners;
    components.accept(owners);
    return owners.owners;
}

namespace {

using hostpackages::State;
using hostpackages::WayOut;

/// The product releases the catalog offers, by product: a way out names only
/// a release that its command can select.
std::map<std::string, std::set<std::string>> offeredReleases;

/// A version as the catalog writes it: dpkg's revision and an explicit
/// epoch 0 dropped.
std::string releaseNumberOf(const std::string& dpkgVersion)
{
    try {
        const DebVersion held(dpkgVersion);
        std::string version = held.toString();
        if (held.hasEpoch() && held.epoch() == 0) {
            version.erase(0, version.find(':') + 1);
        }
        const std::string::size_type revision = version.rfind('-');
        return revision == std::string::npos ? version : version.substr(0, revision);
    } catch (const error&) {
        return std::string();
    }
}

/// A product package that dpkg holds in a state other than at rest.
struct HeldPackage {
    DpkgInterruption::Unfinished package;
    /// Its component; null for a package apt added to the plan.
    const ZuComponent* component = nullptr;
};

/// What dpkg holds of one product, and the ways out, from the host table.
struct ProductState {
    std::string productId;
    std::vector<HeldPackage> packages;
    /// The release whose packages dpkg holds: the newest version among the
    /// unfinished packages (an upgrade that broke off leaves the new ones
    /// unpacked beside the old key package), else the installed release.
    /// Empty when the catalog offers no release of that number.
    std::string release;
    /// The installed release, as the key package says.
    std::string installed;
};

std::set<std::string> loadedReleases(ComponentManager& components, const std::string& productId)
{
    struct Releases : ComponentManager::Visitor {
        void visit(ZuComponent* component) override
        {
            if (component->getProductId() == productId && component->getBuild() && component->getBuild()->getParent()) {
                versions.insert(component->getBuild()->getParent()->getVersionText());
            }
        }
        std::string productId;
        std::set<std::string> versions;
    } loaded;
    loaded.productId = productId;
    components.accept(loaded);
    return loaded.versions;
}

/// The release the product's key package names now: what dpkg holds
/// installed, not what the run found at its start, so that every run gives
/// one host state the same advice.
std::string installedReleaseNow(const Release& release, const hostpackages::Snapshot& host)
{
    for (const auto& names : release.getProduct()->getKeypackages()) {
        for (const std::string& name : names) {
            // Any state in which dpkg keeps a version of it, as the
            // catalog reads the installed release: an upgrade whose old
            // package's script failed leaves that one half-installed, and
            // only an upgrade from it is a command the run accepts.
            const hostpackages::Entry* entry = host.find(name);
            if (entry != nullptr && entry->unpackedSome()) {
                return releaseNumberOf(entry->version);
            }
        }
    }
    return std::string();
}

void settleRelease(ComponentManager& components, ProductState& product, const hostpackages::Snapshot& host)
{
    const ZuComponent* base = components.getBaseComponent(product.productId);
    if (base != nullptr && base->getBuild() && base->getBuild()->getParent()) {
        product.installed = installedReleaseNow(*base->getBuild()->getParent(), host);
    }
    std::string newest;
    std::unique_ptr<DebVersion> newestVersion;
    for (const HeldPackage& held : product.packages) {
        const hostpackages::Row& row = hostpackages::rowOf(held.package.kind);
        if (row.wayOut != WayOut::runAgain || held.package.version.empty()) {
            continue;
        }
        try {
            auto version = std::make_unique<DebVersion>(held.package.version);
            if (!newestVersion || *newestVersion < *version) {
                newestVersion = std::move(version);
                newest = releaseNumberOf(held.package.version);
            }
        } catch (const error&) {
            // Not a version: it names no release.
        }
    }
    const std::string release = newest.empty() ? product.installed : newest;
    const auto offered = offeredReleases.find(product.productId);
    if (loadedReleases(components, product.productId).count(release) != 0 ||
        (offered != offeredReleases.end() && offered->second.count(release) != 0)) {
        product.release = release;
    }
}

/// The packages of the products, by name: those the components name (with
/// the component), those the plan names, and those one of the components'
/// packages depends on in any version dpkg or apt knows (a library of the
/// product that apt adds, which no component names; a package never
/// unpacked has no dependencies in dpkg's database, but apt's records of
/// the product's repository still have them).
struct ProductMembers {
    std::map<std::string, const ZuComponent*> owners;
    /// Depended on by a package of the product, with that product.
    std::map<std::string, std::string> dependedOn;
};

ProductMembers productMembers(ComponentManager& components, const cpkgs_t& plan, const hostpackages::Snapshot& host,
                              const std::set<std::string>& neverUnpacked = std::set<std::string>())
{
    ProductMembers members;
    members.owners = componentsByPackage(components);
    // apt adds packages that no component names (a library of the product).
    for (const Package* package : plan) {
        if (package->getType() != Package::TYPE_DUMMY) {
            members.owners.emplace(package->getName(), nullptr);
        }
    }
    std::set<std::string> names;
    for (const auto& owner : members.owners) {
        if (owner.second != nullptr) {
            names.insert(owner.first);
        }
    }
    if (names.empty()) {
        return members;
    }
    // dpkg's records of what it holds, and apt's of every version it knows.
    std::map<std::string, std::set<std::string>> dependencies = host.aptDependencies(names);
    for (const std::string& name : names) {
        if (const hostpackages::Entry* entry = host.find(name)) {
            dependencies[name].insert(entry->depends.begin(), entry->depends.end());
        }
    }
    std::ostringstream records;
    try {
        // A first installation that broke off has taken the product's
        // repository out of apt's sources again; apt's copy of the package
        // it fetched still tells what it depends on.
        for (const std::string& name : neverUnpacked) {
            if (members.owners.count(name) != 0) {
                runCommand("for deb in /var/cache/apt/archives/" + shellQuote(name) +
                               "_*.deb; do [ -f \"$deb\" ] && dpkg-deb -f \"$deb\" Package Depends Pre-Depends; "
                               "echo; done 2>/dev/null; true",
                           false, false, &records);
            }
        }
    } catch (const error& e) {
        Log::Line(Log::info) << "Warning: the dependencies of the product's packages are not known: " << e.text();
    }
    for (const auto& package : hostpackages::parseDependencies(records.str())) {
        dependencies[package.first].insert(package.second.begin(), package.second.end());
    }
    for (const auto& package : dependencies) {
        const auto owner = members.owners.find(package.first);
        if (owner == members.owners.end() || owner->second == nullptr) {
            continue;
        }
        for (const std::string& depended : package.second) {
            members.dependedOn.emplace(depended, owner->second->getProductId());
        }
    }
    return members;
}

/// The product a package belongs to; empty when none does. A package no
/// component names goes with the product of the base component, or the one
/// product there is.
std::string productOfPackage(ComponentManager& components, const ProductMembers& members, const std::string& name,
                             const ZuComponent** component)
{
    const auto owner = members.owners.find(name);
    const auto depended = members.dependedOn.find(name);
    *component = owner != members.owners.end() ? owner->second : nullptr;
    if (owner == members.owners.end() && depended == members.dependedOn.end()) {
        return std::string();
    }
    if (*component != nullptr) {
        return (*component)->getProductId();
    }
    if (depended != members.dependedOn.end()) {
        return depended->second;
    }
    const ZuComponent* base = components.getBaseComponent(std::string());
    return base != nullptr ? base->getProductId() : std::string();
}

/// The product packages dpkg holds in a state other than at rest, by
/// product, with the release each product's packages belong to.
/// With holds: a package held and otherwise installed and consistent is
/// named too. Without, it is left out: a hold is the administrator's, and
/// only a run that would change the held package must stop for it.
std::vector<ProductState> productStates(ComponentManager& components, const cpkgs_t& plan, bool holds = false)
{
    std::vector<ProductState> states;
    if (!Opsys::get().isDebianFamily()) {
        return states;
    }
    const std::shared_ptr<const hostpackages::Snapshot> snapshot = hostpackages::Snapshot::current();
    const std::vector<DpkgInterruption::Unfinished> host = DpkgInterruption::unfinishedPackages();
    if (host.empty()) {
        return states;
    }
    std::set<std::string> neverUnpacked;
    for (const DpkgInterruption::Unfinished& package : host) {
        if (package.kind == State::installUnfinished) {
            neverUnpacked.insert(package.name);
        }
    }
    const ProductMembers members = productMembers(components, plan, *snapshot, neverUnpacked);
    std::map<std::string, ProductState> byProduct;
    for (const DpkgInterruption::Unfinished& package : host) {
        if (!holds && package.kind == State::held) {
            continue;
        }
        const ZuComponent* component = nullptr;
        const std::string productId = productOfPackage(components, members, package.name, &component);
        if (members.owners.count(package.name) == 0 && members.dependedOn.count(package.name) == 0) {
            continue;
        }
        ProductState& product = byProduct[productId];
        product.productId = productId;
        product.packages.push_back({package, component});
    }
    for (auto& product : byProduct) {
        if (product.second.packages.empty()) {
            continue;
        }
        settleRelease(components, product.second, *snapshot);
        states.push_back(product.second);
    }
    return states;
}

/// The words and ways out of one product's state, from the host's table.
std::string describeProductState(ComponentManager& components, const ProductState& product)
{
    hostpackages::ProductAdvice advice;
    advice.productId = product.productId;
    advice.release = product.release;
    advice.installed = product.installed;
    const ZuComponent* base = components.getBaseComponent(product.productId);
    for (const HeldPackage& held : product.packages) {
        hostpackages::ProductAdvice::Package package;
        package.name = held.package.name;
        package.version = held.package.version;
        package.state = held.package.kind;
        package.words = held.package.state;
        package.held = held.package.held;
        package.component = held.component != nullptr ? held.component->name : std::string();
        package.removableComponent = held.component != nullptr && held.component != base;
        package.atInstalledRelease =
            package.version.empty() || releaseNumberOf(package.version) == product.installed;
        advice.packages.push_back(package);
    }
    return hostpackages::describe(advice);
}

}  // namespace

std::string unfinishedProductPackages(ComponentManager& components, const cpkgs_t& plan)
{
    std::string text;
    for (const ProductState& product : productStates(components, plan)) {
        text += (text.empty() ? "" : "\n") + describeProductState(components, product);
    }
    return text;
}

namespace {

/// unfinishedProductPackages with the held packages named too.
std::string unfinishedProductPackagesWithHolds(ComponentManager& components, const cpkgs_t& plan)
{
    std::string text;
    for (const ProductState& product : productStates(components, plan, true)) {
        text += (text.empty() ? "" : "\n") + describeProductState(components, product);
    }
    return text;
}

}  // namespace

namespace {

/// The packages a plan removes: its removers name them as obsoleted.
std::set<std::string> removedByPlan(const cpkgs_t& plan)
{
    std::set<std::string> removed;
    for (const Package* package : plan) {
        if (package->getType() == Package::TYPE_DUMMY && !package->getRequire(0)) {
            if (const std::shared_ptr<Dependency> obsoleted = package->getObsolete(0)) {
                removed.insert(obsoleted->name());
            }
        }
    }
    return removed;
}

/// What the run brings to the release dpkg holds before its own work.
struct Finishing {
    std::vector<std::pair<std::string, std::string>> packages;
    /// The unfinished ones, in words.
    std::string named;
    /// One of them must be unpacked again at the version dpkg holds.
    bool reinstall = false;
    /// What removals that broke off left (configuration files), purged.
    std::set<std::string> purged;
    /// Those at their version already, only to be configured: apt
    /// configures them whatever it installs, and one named while another
    /// is unpacked again would be unpacked again too, from an archive apt
    /// has not fetched.
    std::set<std::string> toConfigure;
};

/// Every package of a product dpkg holds, unfinished or not, goes to the
/// release the unfinished ones belong to: configuring or unpacking only
/// those would leave a package they depend on at the other release, which
/// apt does not pull in for a package it already has at the version asked
/// for. The plan's removals are left out: a failing script of a package
/// being removed must not stop its removal.
Finishing finishingOf(ComponentManager& components, const cpkgs_t& plan)
{
    Finishing finishing;
    const std::set<std::string> removed = removedByPlan(plan);
    const std::vector<ProductState> states = productStates(components, plan);
    if (states.empty()) {
        return finishing;
    }
    const std::shared_ptr<const hostpackages::Snapshot> host = hostpackages::Snapshot::current();
    const ProductMembers members = productMembers(components, plan, *host);
    for (const ProductState& product : states) {
        std::map<std::string, const DpkgInterruption::Unfinished*> unfinished;
        for (const HeldPackage& held : product.packages) {
            // A removal's leftover finishes the removal, unless the plan
            // installs that package again.
            const bool installedByPlan = std::any_of(plan.begin(), plan.end(), [&](const Package* package) {
                return package->getType() != Package::TYPE_DUMMY && package->getName() == held.package.name;
            });
            if (held.package.kind == State::removalUnfinished && !installedByPlan) {
                finishing.purged.insert(held.package.name);
                finishing.named += (finishing.named.empty() ? "" : ", ") + held.package.name + " (" +
                                   held.package.state + ")";
            }
            if (hostpackages::rowOf(held.package.kind).wayOut == WayOut::runAgain &&
                removed.count(held.package.name) == 0) {
                unfinished.emplace(held.package.name, &held.package);
            }
        }
        if (unfinished.empty()) {
            continue;
        }
        // The product's other packages that dpkg holds, with their versions.
        std::set<std::string> names;
        for (const auto& owner : members.owners) {
            const ZuComponent* component = nullptr;
            if (productOfPackage(components, members, owner.first, &component) == product.productId) {
                names.insert(owner.first);
            }
        }
        for (const auto& depended : members.dependedOn) {
            if (depended.second == product.productId) {
                names.insert(depended.first);
            }
        }
        std::map<std::string, std::string> installed;
        for (const std::string& name : names) {
            // Installed in some state, not only its configuration files or
            // a selection.
            const hostpackages::Entry* entry = host->find(name);
            if (entry != nullptr && entry->unpackedSome()) {
                installed[name] = entry->version;
            }
        }
        for (const auto& package : unfinished) {
            names.insert(package.first);
        }
        const std::map<std::string, std::set<std::string>> available = host->availableVersions(names);
        const auto versionAtRelease = [&](const std::string& name) {
            const auto versions = available.find(name);
            if (product.release.empty() || versions == available.end()) {
                return std::string();
            }
            for (const std::string& version : versions->second) {
                if (releaseNumberOf(version) == product.release) {
                    return version;
                }
            }
            return std::string();
        };
        for (const auto& entry : unfinished) {
            const DpkgInterruption::Unfinished& package = *entry.second;
            std::string version = versionAtRelease(package.name);
            // dpkg keeps no version of a package it never unpacked, and one
            // with broken dependencies goes to what the others need: apt
            // takes the one of the run's release.
            if (version.empty() && package.kind != State::installUnfinished &&
                package.kind != State::brokenDependencies) {
                version = package.version;
            }
            const bool sameVersion = !version.empty() && version == package.version;
            if (package.kind == State::halfInstalled || package.kind == State::reinstallRequired) {
                // At another version apt unpacks it anyway.
                finishing.reinstall = finishing.reinstall || sameVersion || version.empty();
            } else if (sameVersion && package.kind != State::brokenDependencies) {
                finishing.toConfigure.insert(package.name);
            }
            finishing.packages.emplace_back(package.name, version);
            finishing.named += (finishing.named.empty() ? "" : ", ") + package.name + " (" + package.state + ")";
        }
        for (const auto& package : installed) {
            if (unfinished.count(package.first) != 0 || removed.count(package.first) != 0 ||
                releaseNumberOf(package.second) == product.release) {
                continue;
            }
            const std::string version = versionAtRelease(package.first);
            if (!version.empty()) {
                Log::Line(Log::info) << "  bring " << package.first << " " << package.second << " to " << version;
                finishing.packages.emplace_back(package.first, version);
            }
        }
    }
    return finishing;
}

}  // namespace

std::string describeFinishing(ComponentManager& components, const cpkgs_t& plan)
{
    const std::string unfinished = unfinishedProductPackages(components, plan);
    const Finishing finishing = finishingOf(components, plan);
    std::string text = unfinished;
    if (!finishing.packages.empty() || !finishing.purged.empty()) {
        // The finishing on lines of its own, as the real run does it
        // before the plan.
        text += (text.empty() ? "" : "\n") + formatMessage("finishing_product_packages", {finishing.named});
        for (const auto& package : finishing.packages) {
            text += "\n  " + package.first + (package.second.empty() ? "" : " " + package.second);
        }
        for (const std::string& name : finishing.purged) {
            text += "\n  " + name + "-";
        }
    }
    return text;
}

void finishProductPackages(ComponentManager& components, Installer& installer)
{
    InstallDeb* apt = dynamic_cast<InstallDeb*>(&installer);
    if (apt == nullptr) {
        return;
    }
    const Finishing finishing = finishingOf(components, installer.packages());
    if (finishing.packages.empty() && finishing.purged.empty()) {
        return;
    }
    const std::string text = formatMessage("finishing_product_packages", {finishing.named});
    Progress().step("finishing_product_packages", text);
    Log::Line(Log::notice) << text;
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& package : finishing.packages) {
        if (!finishing.reinstall || finishing.toConfigure.count(package.first) == 0) {
            named.push_back(package);
        }
    }
    apt->finishPackages(named, finishing.reinstall, finishing.purged);
}

namespace {

/// The held product packages that the plan, the components it changes or
/// the finishing would change: apt changes no held package, so only those
/// stop the run (an unrelated hold does not).
std::set<std::string> changedHolds(ComponentManager& components, const cpkgs_t& plan, bool beforePlan)
{
    std::set<std::string> changed;
    if (!Opsys::get().isDebianFamily()) {
        return changed;
    }
    const std::shared_ptr<const hostpackages::Snapshot> host = hostpackages::Snapshot::current();
    std::map<std::string, const hostpackages::Entry*> holds;
    for (const auto& entry : host->entries()) {
        if (entry.second.held() && entry.second.unpackedSome()) {
            holds.emplace(entry.first, &entry.second);
        }
    }
    if (holds.empty()) {
        return changed;
    }
    const auto otherVersion = [](const Package& package, const hostpackages::Entry& entry) {
        try {
            return !(package.version() == DebVersion(entry.version));
        } catch (const error&) {
            return true;
        }
    };
    const std::set<std::string> removed = removedByPlan(plan);
    for (const Package* package : plan) {
        const auto held = holds.find(package->getName());
        if (held != holds.end() && package->getType() != Package::TYPE_DUMMY &&
            otherVersion(*package, *held->second)) {
            changed.insert(held->first);
        }
    }
    for (const std::string& name : removed) {
        if (holds.count(name) != 0) {
            changed.insert(name);
        }
    }
    // Before the plan: what the components chosen for a change would do
    // to their packages.
    for (const auto& owner : componentsByPackage(components)) {
        const auto held = holds.find(owner.first);
        const ZuComponent& component = *owner.second;
        if (held == holds.end()) {
            continue;
        }
        if (component.isMarkedForRemove()) {
            changed.insert(held->first);
            continue;
        }
        if (!component.isMarkedForInstall()) {
            continue;
        }
        for (const Package* package : component.packages) {
            if (package->getName() == held->first && otherVersion(*package, *held->second)) {
                changed.insert(held->first);
            }
        }
    }
    // The finishing configures or unpacks what dpkg left unfinished.
    for (const hostpackages::HostPackage& package : host->notAtRest()) {
        if (package.held && package.state != State::held && holds.count(package.name) != 0) {
            changed.insert(package.name);
        }
    }
    if (!beforePlan) {
        for (const auto& finished : finishingOf(components, plan).packages) {
            if (holds.count(finished.first) != 0) {
                changed.insert(finished.first);
            }
        }
    }
    return changed;
}

}  // namespace

void refuseHeldProductPackages(ComponentManager& components, const cpkgs_t& plan, bool heldOnly)
{
    const std::set<std::string> removed = removedByPlan(plan);
    const std::set<std::string> changed = changedHolds(components, plan, heldOnly);
    for (const ProductState& product : productStates(components, plan, true)) {
        for (const HeldPackage& held : product.packages) {
            const WayOut way = hostpackages::rowOf(held.package.kind).wayOut;
            // apt changes no held package, and leaves one selected for
            // removal in place: the run would end with the product at two
            // releases, or not removed.
            // A removal's leftover is purged by the finishing.
            if (changed.count(held.package.name) != 0 ||
                (!heldOnly && way == WayOut::removeAgain && held.package.kind != State::removalUnfinished &&
                 removed.count(held.package.name) == 0)) {
                const std::string text = unfinishedProductPackagesWithHolds(components, plan);
                error refused(error::classPackages, error::repeatNoAdvice, error::unset, error::unset);
                throw adviseOnUnfinishedPackages(refused) << text;
            }
        }
    }
}

std::string unfinishedPackagesOfSelection(BuildManager& catalog, Repository& repository, FileFetcher& fetcher)
{
    if (!Opsys::get().isDebianFamily() || catalog.getSelectedReleaseIds().empty() ||
        DpkgInterruption::unfinishedPackages().empty()) {
        return std::string();
    }
    std::string text;
    try {
        ComponentManager components;
        SourceManager sources(repository);
        BuildLoader::guards_t guards;
        BuildLoader loader(repository, components, fetcher, sources, nullptr, nullptr, guards);
        catalog.accept(loader);
        loader.commit();
        text = unfinishedProductPackages(components, cpkgs_t());
    } catch (const error& e) {
        Log::Line(Log::warning) << "Warning: the unfinished packages of the selected releases are not known: "
                                << e.text();
    } catch (const SelfUpgrade::NeedSelfUpgrade&) {
        Log::Line(Log::info) << "The unfinished packages of the selected releases wait for the required installer";
    }
    repository.keepSystemPackagesOnly();
    return text;
}

std::string unfinishedFreshInstallation(BuildManager& catalog, Repository& repository, FileFetcher& fetcher,
                                       const std::string& productId)
{
    const std::shared_ptr<Product> product = catalog.findProduct(productId);
    if (!product || !Opsys::get().isDebianFamily() || !catalog.getInstalledVersion(productId).empty()) {
        return std::string();
    }
    // A key package selected for installation and never unpacked: the
    // product's first installation broke off.
    const std::vector<DpkgInterruption::Unfinished> host = DpkgInterruption::unfinishedPackages();
    bool broken = false;
    for (const auto& names : product->getKeypackages()) {
        for (const std::string& name : names) {
            for (const DpkgInterruption::Unfinished& package : host) {
                broken = broken || (package.name == name && package.kind == State::installUnfinished);
            }
        }
    }
    if (!broken) {
        return std::string();
    }
    // The release is the one whose number the packages dpkg holds carry.
    std::set<std::string> numbers;
    for (const DpkgInterruption::Unfinished& package : host) {
        numbers.insert(releaseNumberOf(package.version));
    }
    std::string releaseId;
    for (const auto& release : catalog.getReleases()) {
        if (release && release->getProduct() == product && numbers.count(release->getVersionText()) != 0) {
            releaseId = release->getId();
        }
    }
    if (releaseId.empty()) {
        return std::string();
    }
    const std::vector<std::string> selected = catalog.getSelectedReleaseIds();
    catalog.unselectAllReleases();
    catalog.selectRelease(productId, releaseId);
    const std::string text = unfinishedPackagesOfSelection(catalog, repository, fetcher);
    catalog.unselectAllReleases();
    for (const std::string& id : selected) {
        if (const std::shared_ptr<Release> release = catalog.findRelease(id)) {
            catalog.selectRelease(release->getProduct()->getId(), id);
        }
    }
    return text;
}

void refuseUnfinishedFreshInstallation(BuildManager& catalog, Repository& repository, FileFetcher& fetcher,
                                       const std::string& productId)
{
    const std::string text = unfinishedFreshInstallation(catalog, repository, fetcher, productId);
    if (!text.empty()) {
        error refused(error::classPackages, error::repeatNoAdvice, error::unset, error::unset);
        throw adviseOnUnfinishedPackages(refused) << text;
    }
}

void removeUnfinishedPackagesOf(ComponentManager& components, Repository& repository, const std::string& productId,
                                const std::vector<std::string>& names, bool everything)
{
    if ((names.empty() && !everything) || !Opsys::get().isDebianFamily()) {
        return;
    }
    const std::vector<DpkgInterruption::Unfinished> unfinished = DpkgInterruption::unfinishedPackages();
    if (unfinished.empty()) {
        return;
    }
    const std::set<std::string> named(names.begin(), names.end());
    for (const auto& owner : componentsByPackage(components)) {
        const ZuComponent& component = *owner.second;
        const bool removed = everything || named.count(component.name) != 0 ||
                             (component.radioGroup != nullptr && named.count(component.radioGroup->name) != 0);
        if (!removed || component.getProductId() != productId) {
            continue;
        }
        for (const DpkgInterruption::Unfinished& package : unfinished) {
            // One that counts as installed is removed with its component anyway.
            if (package.name == owner.first && !hostpackages::rowOf(package.kind).countsInstalled) {
                Log::Line(Log::warning) << "The unfinished package " << package.name << " (" << package.state
                                        << ") of the component " << component.name << " is removed";
                components.extraRemovers.push_back(repository.addRemoverFor(package.name));
            }
        }
    }
}

void refuseUnfinishedProductPackages(ComponentManager& components, const cpkgs_t& plan)
{
    const std::string unfinished = unfinishedProductPackages(components, plan);
    if (!unfinished.empty()) {
        error refused(error::classPackages, error::repeatNoAdvice, error::unset, error::unset);
        throw adviseOnUnfinishedPackages(refused) << unfinished;
    }
}

void createSystemPackagesSource(Repository& repository, bool warn)
{
    if (warn && systemSource) {
        Log::Line(Log::notice) << "Warning: system reader Source is already allocated";
        return;
    }
    systemSource.reset();
    systemSource = createSystemSource(repository, Opsys::get());
}

Source* systemPackagesSource()
{
    return systemSource.get();
}

void dropSystemPackagesSource()
{
    systemSource.reset();
}

}  // namespace driver

namespace driver {

std::unique_ptr<SystemSpecificConfigurator> createSystemConfigurator(Repository& repository, FileFetcher&,
                                                                     const std::string& source,
                                                                     ComponentManager& components,
                                                                     SourceManager& sources)
{
    const Opsys system = Opsys::get();
    const bool debianBase = components.getBaseComponent(std::string())->isDeb();
    const std::string kind = debianBase ? "1" : "0";
    if (kind != basePackageKind) {
        cachedCheck.reset();
        basePackageKind = kind;
    }
    if (system.isRedHatFamily()) {
        return makeYumConfigurator(source, sources, repository);
    }
    if (debianBase) {
        return std::make_unique<DebianAPTConfigurator>(source, &components, &sources, &repository);
    }
    return nullptr;
}

std::string cachedConfigurationCheck(SystemSpecificConfigurator& configurator)
{
    if (!cachedCheck) {
        cachedCheck = configurator.checkConfiguration();
    }
    return *cachedCheck;
}

std::unique_ptr<Installer> makeInstaller(Repository& repository, ComponentManager& components,
                                         SystemSpecificConfigurator* configurator, SourceManager&)
{
    if (configurator != nullptr) {
        if (std::unique_ptr<Installer> own = configurator->createInstaller(&components)) {
            if (InstallDeb* apt = dynamic_cast<InstallDeb*>(own.get())) {
                ComponentManager* tree = &components;
                apt->setFinishing([tree](const cpkgs_t& plan) { return finishingOf(*tree, plan).packages; });
            }
            return own;
        }
    }
    if (components.getBaseComponent(std::string())->isRpm()) {
        return std::make_unique<InstallRPM>(&repository, &components, configurator);
    }
    return nullptr;
}

void loadCatalog(const std::string& source, const std::string& target, std::unique_ptr<Repository>& repository,
                 std::unique_ptr<FileFetcher>& fetcher, std::unique_ptr<BuildManager>& catalog)
{
    // A new step: the host's package states are read again when asked for.
    hostpackages::Snapshot::forget();
    if (!repository) {
        repository.reset(new Repository);
        createSystemPackagesSource(*repository, false);
        repository->getBriefInfo();
    }
    fetcher.reset(new FileFetcher(dirNameOf(source), target));
    catalog.reset();
    catalog.reset(new BuildManager(fetcher.get(), baseNameOf(source)));
    catalog->checkInstallation(*repository);
    const Options& options = *Options::instance();
    const std::vector<std::string> tiers = options.tierFilter;
    catalog->collectCautions(tiers);
    catalog->removeNotActualReleases();
    catalog->removeHiddenProducts();
    catalog->cropByTags(tiers, options.releaseIds);
    rememberOfferedReleases(*catalog);
}

void rememberOfferedReleases(const BuildManager& catalog)
{
    offeredReleases.clear();
    for (const auto& release : catalog.getReleases()) {
        if (release && release->getProduct()) {
            offeredReleases[release->getProduct()->getId()].insert(release->getVersionText());
        }
    }
}

void switchAddonRepositories(ComponentManager& components, FileFetcher& fetcher, SourceManager& sources,
                             SystemSpecificConfigurator* configurator)
{
    RepositoryProcessor addons(&fetcher, &sources, configurator);
    components.accept(addons);
}

namespace {

/// dpkg's error names the package whose script failed; what it left of the
/// product's packages, and the ways out, come last.
void nameWhatIsLeft(error& e, ComponentManager& components, Installer& installer)
{
    if (wasTerminated()) {
        return;
    }
    const std::string left = unfinishedProductPackages(components, installer.packages());
    if (!left.empty()) {
        e.addTrailer(error::unset, error::unset, error::unset, error::unset);
        e.lines.front() = left;
        adviseOnUnfinishedPackages(e);
    }
}

}  // namespace

double carryOutPlan(BuildManager& catalog, ComponentManager& components, Installer& installer,
                    MicroUpdateManager& microUpdates, Repository& repository)
{
    ReportError::prepare();
    refuseHeldProductPackages(components, installer.packages(), false);
    const std::string unfinished = unfinishedProductPackages(components, installer.packages());
    if (!unfinished.empty()) {
        Log::Line(Log::notice) << "Warning: " << unfinished;
    }
    Stopwatch stopwatch;
    stopwatch.start();
    TimeReport installation;
    try {
        // What an earlier run left of the product's own packages is
        // finished first, so that running a failed command again is a way out.
        finishProductPackages(components, installer);
        installer.install();
    } catch (error& e) {
        installation.report(&catalog, &components, false);
        nameWhatIsLeft(e, components, installer);
        throw;
    } catch (...) {
        installation.report(&catalog, &components, false);
        throw;
    }
    installation.report(&catalog, &components, true);
    // apt ends well when nothing it was asked for needed the unfinished
    // packages it could not finish: the patches are not applied over them.
    refuseUnfinishedProductPackages(components, installer.packages());
    // The patches follow what is installed now, not what was before.
    catalog.checkInstallation(repository);
    microUpdates.cleanInstalledMUDB(&catalog);
    TimeReport patching;
    if (microUpdates.processPatches(&installer, &repository)) {
        patching.report(&catalog, nullptr, true);
    }
    return stopwatch.elapsed();
}

bool applyPatchesOnly(BuildManager& catalog, ComponentManager& components, Installer& installer,
                      MicroUpdateManager& microUpdates, Repository& repository)
{
    refuseHeldProductPackages(components, installer.packages(), false);
    // With nothing of its own to install, only a run whose command asks for
    // a release or components (install, upgrade, add, remove: the command
    // that failed, run again, or the release installed again) finishes what
    // dpkg left. An update, a repatch or a wizard's run with nothing chosen
    // would install a component no one selected, one a removal that broke
    // off was taking away among them: it stops before the patches, the host
    // as it was, with the same words and ways out as the run that left it.
    const int command = Options::instance() != nullptr ? Options::instance()->command : 0;
    constexpr int installCommand = 1, upgradeCommand = 3, addOrRemoveCommand = 4;
    const bool finishes = command == installCommand || command == upgradeCommand || command == addOrRemoveCommand;
    if (finishes) {
        try {
            finishProductPackages(components, installer);
        } catch (error& e) {
            nameWhatIsLeft(e, components, installer);
            throw;
        }
    }
    // What the finishing could not mend stops the run before the patches.
    refuseUnfinishedProductPackages(components, installer.packages());
    TimeReport patching;
    if (!microUpdates.processPatches(&installer, &repository)) {
        return false;
    }
    patching.report(&catalog, nullptr, true);
    return true;
}

void logInstallationTime(double seconds, Log::level_t level)
{
    Log::Line(level) << Messages::getMessage("Morvane") << ": installation time " << seconds << " sec.";
}

void sendErrorReport(const std::string& text, const std::string& message)
{
    ReportError::reportStream(ReportError::reportOnly) << text;
    ReportError::send(message);
}

FailureReport describeFailure(error& e)
{
    // Settled once, where the error is first caught: what the run did is
    // known there, and a later road (after the package work ended, say)
    // would settle it otherwise.
    if (!e.settled) {
        needSupportForFileMissingOnUpdateServer(e);
        settleAdvice(e);
        e.settled = true;
    }
    FailureReport report;
    report.text = describeError(e);
    report.errorClass = errorClassName(e);
    report.progress = progressFailureText(e);
    return report;
}

void reportFailure(error& e)
{
    const std::string text = describeFailure(e).text;
    if (!wasTerminated() && !e.hasFlag(error::noReport)) {
        sendErrorReport("ERROR: \n" + text + "\n", e.text());
    }
}

void installSelected(BuildManager& catalog, ComponentManager& components, ComponentsExamine& examine,
                     FileFetcher& fetcher, Installer& installer, MicroUpdateManager& microUpdates,
                     ParamManager& params, Repository& repository, SourceManager& sources,
                     auto_configurator& configurator)
{
    params.exportParams();
    switchAddonRepositories(components, fetcher, sources, configurator.get());
    const double seconds = carryOutPlan(catalog, components, installer, microUpdates, repository);
    finishInstallation(installer, examine);
    logInstallationTime(seconds, Log::info);
    Log::Line(Log::notice) << "\n" << Messages::getMessage("install_ok");
}

namespace {

/// The components that the command line asks to remove and that are not
/// installed, each as "description (name)"; empty when there are none.
std::vector<std::string> absentRemovals(const ComponentManager& components)
{
    struct Absent : ComponentManager::Visitor {
        void visit(ZuComponent* component) override
        {
            for (const auto& request : Options::instance()->productRequests) {
                const std::vector<std::string>& names = request.second.removeComponents;
                if ((request.first.empty() || request.first == component->getProductId()) &&
                    std::find(names.begin(), names.end(), component->name) != names.end() &&
                    !component->isInstalled()) {
                    found.push_back(describeComponents({component}));
                }
            }
        }
        std::vector<std::string> found;
    } absent;
    components.accept(absent);
    return absent.found;
}

}  // namespace

void installPatchesOnly(BuildManager& catalog, ComponentManager& components, ComponentsExamine& examine,
                        FileFetcher& fetcher, Installer& installer, MicroUpdateManager& microUpdates,
                        Repository& repository, SourceManager& sources, auto_configurator& configurator)
{
    switchAddonRepositories(components, fetcher, sources, configurator.get());
    Stopwatch stopwatch;
    stopwatch.start();
    const std::vector<std::string> absent = absentRemovals(components);
    if (applyPatchesOnly(catalog, components, installer, microUpdates, repository)) {
        Log::Line(Log::notice) << "\n" << Messages::getMessage("install_ok");
    } else if (!absent.empty()) {
        // Asked to remove what is not there: saying that everything is
        // installed and up to date would answer another question.
        for (const std::string& component : absent) {
            Log::Line(Log::notice) << component << ": " << Messages::getMessage("web_product_not_installed");
        }
    } else {
        Log::Line(Log::notice) << Messages::getMessage("components_allready_installed");
    }
    finishInstallation(installer, examine);
    logInstallationTime(stopwatch.elapsed(), Log::info);
}

void finishInstallation(Installer& installer, ComponentsExamine& examine)
{
    installer.commitConfiguration();
    const Options& options = *Options::instance();
    if (!options.skipComponentsCheck && !examine.doPostExamine()) {
        const ComponentsExamine::results_t& results = examine.getPostResults();
        const std::string text = formatExamineResults(ExamineResultFormatter(), results);
        if (hasCriticalResult(results)) {
            throw error(error::classPackages, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << Messages::getMessage("examine_unpassed") << "\n"
                << text;
        }
        Log::Line(Log::notice) << Messages::getMessage("examine_post_results") << "\n" << text;
    }
    if (!options.skipCleanup) {
        fileops::remove(paths::systemPackagesCache);
    }
}

}  // namespace driver
