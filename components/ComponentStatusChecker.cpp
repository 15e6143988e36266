// Installed-state detection: whether a component is installed on this system
// and whether a newer version can be installed, from its key-package records
// and its own packages.

#include "components/ZuComponent.h"

#include "catalog/Build.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/fileops.h"
#include "components/PackageConfigurator.h"
#include "packages/Dependency.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/StringPool.h"
#include "packages/Version.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* flagText(bool flag)
{
    return flag ? "true" : "false";
}

/// The package name proper of a key-package name: the text after the last "/".
const char* packagePart(const std::string& name)
{
    // Interned, because package names are compared by address: the same text in another buffer
    // would not match Package::getName().
    return internString(fileops::basename(name));
}

// A null version becomes an empty string, so a version that was never seen can be logged and
// stored like any other.
std::string versionText(const Version* version)
{
    return version != nullptr ? version->toFullString() : std::string();
}

// Compares pointers, not characters, so the name passed in must come from the string pool.
bool hasPackageNamed(const std::vector<Package*>& list, const char* pooledName)
{
    return std::any_of(list.begin(), list.end(), [pooledName](const Package* p) { return p->getName() == pooledName; });
}

}  // namespace

// Returns the system package with the highest version that provides the text, or null when none
// does. On equal versions the first one found stays, since only a strictly higher version replaces
// it.
Package* installedProvider(Repository& repository, const std::string& text)
{
    DependencyLogical wanted(text, nullptr);
    Package* best = nullptr;
    for (const auto& provide : repository.updateProvidesCache(wanted)) {
        Package* owner = provide->getOwner();
        // A provide counts only if its name is exactly the text and its owner is a system package;
        // otherwise a package merely on offer would pass for an installed one.
        if (provide->name() != text || owner == nullptr || owner->getType() != Package::TYPE_SYSTEM) {
            continue;
        }
        if (best == nullptr || best->version() < owner->version()) {
            best = owner;
        }
    }
    return best;
}

/// The working state of one detection.
class ComponentStatusChecker {
public:
    // Only keeps references; the results are there after run(). The configurator may be null, and
    // then that source of available packages is left out.
    ComponentStatusChecker(ZuComponent& component, Repository& repository, PackageConfigurator* configurator)
        : component(component), repository(repository), configurator(configurator)
    {
    }

    // Fills the result members and leaves the component itself unchanged; checkInstalled() copies
    // the results over afterwards.
    void run()
    {
        checkKeypackages();
        // The component's own packages get a say only if there are no key-package records, or if
        // the records found it available and up to date. In the second case they can still lower
        // the answer: key packages at their newest version do not help if one of the component's
        // packages is newer than the installed one.
        if (component.keypackages.empty() || (is_comp_available && is_comp_installed_latest)) {
            checkBuildPackages();
        } else {
            // Drops the build times gathered from the records' candidates in favour of the
            // component's own packages, which gives 0 if it has none. The available version found
            // by the records stays.
            availableBuildTime = 0;
            for (const Package* p : component.packages) {
                availableBuildTime = std::max(availableBuildTime, static_cast<std::int64_t>(p->getBuildTime()));
            }
        }
        std::ostringstream after;
        after << " ZuComponent: after build packages: inst_time=" << installedBuildTime
              << ", avbl_time=" << availableBuildTime << ", inst_ver=" << versionText(installedVersion)
              << ", avail_ver=" << versionText(availableVersion);
        Log::Line(Log::debug) << after.str();
        Log::Line(Log::debug) << std::string(" finally check installed: is_comp_installed_latest=") +
                                     flagText(is_comp_installed_latest) +
                                     ", is_comp_available=" + flagText(is_comp_available) +
                                     ", is_comp_installed=" + flagText(is_comp_installed);
    }

    ZuComponent& component;
    Repository& repository;
    PackageConfigurator* configurator;
    bool is_comp_installed_latest = false;
    bool is_comp_installed = false;
    bool is_comp_available = false;
    // Installed key packages that the component does not list. They are held apart until the
    // checks are over, so that checkBuildPackages() judges the component's own packages only.
    std::vector<Package*> missedBasePackages;
    std::int64_t availableBuildTime = 0;
    // Points into a package and owns nothing, so the package must live until the version has been
    // turned into text.
    const Version* availableVersion = nullptr;
    std::int64_t installedBuildTime = 0;
    const Version* installedVersion = nullptr;

private:
    /// The working flags of one key-package record.
    struct RecordFlags {
        // The flags start true and are only ever lowered, so a record without any names counts as
        // matched, available and latest. Wherever matched is lowered, latest is lowered with it.
        bool matched = true;
        bool available = true;
        bool latest = true;
    };

    // Time and version are maxima taken separately and may come from different packages: version 2
    // built at 100 and version 1 built at 200 give version 2 and time 200.
    void seeInstalled(const Package* p)
    {
        installedBuildTime = std::max(installedBuildTime, static_cast<std::int64_t>(p->getBuildTime()));
        if (installedVersion == nullptr || *installedVersion < p->version()) {
            installedVersion = &p->version();
        }
    }

    // Same rule as seeInstalled(), for the available side; the values add up over all records
    // tried, not just the last.
    void seeAvailable(const Package* p)
    {
        availableBuildTime = std::max(availableBuildTime, static_cast<std::int64_t>(p->getBuildTime()));
        if (availableVersion == nullptr || *availableVersion < p->version()) {
            availableVersion = &p->version();
        }
    }

    static std::string listed(const char* title, const std::vector<std::string>& names)
    {
        std::string line = title;
        for (const std::string& name : names) {
            line += " '" + name + "'";
        }
        return line;
    }

    // Records are tried in order until one shows the component installed at
    // the newest version; each record's result replaces the previous one.
    void checkKeypackages()
    {
        for (const BuildInfFile::keypackages_t& record : component.keypackages) {
            // Only an up-to-date result ends the search. A record that matched with an older
            // version does not, as a later one may still match at the newest.
            if (is_comp_installed_latest) {
                break;
            }
            RecordFlags flags;
            Log::Line(Log::debug) << listed(" test negative keypackages set: ", record.nokeypackages);
            for (const std::string& name : record.nokeypackages) {
                if (!flags.matched) {
                    break;
                }
                const char* part = packagePart(name);
                if (Package* installed = repository.getInstalledPackage(part)) {
                    std::ostringstream line;
                    line << "  In system installed " << *installed;
                    Log::Line(Log::debug) << line.str();
                    // The availability flag is left alone here: an installed negative package
                    // keeps the record from matching, but the component can still end up as
                    // installable through it.
                    flags.matched = false;
                    flags.latest = false;
                } else {
                    Log::Line(Log::debug) << std::string("  Package ") + part + " is not installed";
                }
            }
            // Runs even if a negative package has already spoiled the match, because it also
            // decides whether the record is available.
            checkPositiveKeypackages(record.keypackages, flags);
            checkKeyProvides(record.keyprovides, flags);
            // Installed and available are only raised, while latest is overwritten. If record one
            // matches an old version and record two does not match, the outcome is installed but
            // not latest, which checkInstalled() turns into an upgrade.
            if (flags.matched) {
                is_comp_installed = true;
            }
            is_comp_installed_latest = flags.matched && flags.latest;
            if (flags.available) {
                is_comp_available = true;
            }
        }
        std::ostringstream line;
        line << " by keypackages:" << " is_comp_available=" << flagText(is_comp_available)
             << ", is_comp_installed_latest=" << flagText(is_comp_installed_latest)
             << ", is_comp_installed=" << flagText(is_comp_installed) << ", avbl_time=" << availableBuildTime
             << ", inst_ver=" << versionText(installedVersion) << ", avail_ver=" << versionText(availableVersion);
        Log::Line(Log::debug) << line.str();
    }

    // Compares each key package's installed version with the newest available one. With 1.0
    // installed and 1.2 available, matched stays true and latest becomes false, so the record
    // speaks for an upgrade.
    void checkPositiveKeypackages(const std::vector<std::string>& names, RecordFlags& flags)
    {
        Log::Line(Log::debug) << listed(" test positive keypackages set: ", names);
        for (const std::string& name : names) {
            // With both flags down latest is down too, so the remaining names cannot change the
            // record's result.
            if (!flags.matched && !flags.available) {
                break;
            }
            const char* part = packagePart(name);
            Package* installed = repository.getInstalledPackage(part);
            if (installed == nullptr) {
                Log::Line(Log::debug) << std::string("  Package ") + part + " is not installed";
                // No early exit here: the package may still be available, which makes the record
                // good for an installation.
                flags.matched = false;
                flags.latest = false;
            }
            // The ports system of FreeBSD is asked about prefixed names only.
            if (name.find('/') == std::string::npos && configurator != nullptr &&
                component.getBuild()->getOsVendor() == "FreeBSD") {
                // Skipping leaves the availability flag as it is and notes no version or build
                // time for this name. The installed check above has already counted.
                continue;
            }
            Package* available = component.findLatestAvailable(name, repository, configurator, true);
            std::ostringstream line;
            if (available != nullptr) {
                line << "  Following package is available: " << *available;
            } else {
                line << "  New version of package " << name << " is not available.";
            }
            Log::Line(Log::debug) << line.str();
            if (installed != nullptr) {
                seeInstalled(installed);
            }
            if (available != nullptr) {
                seeAvailable(available);
            }
            if (installed != nullptr) {
                // Both lists are searched so that a package named by several records is added
                // once.
                if (!hasPackageNamed(component.packages, installed->getName()) &&
                    !hasPackageNamed(missedBasePackages, installed->getName())) {
                    std::ostringstream missed;
                    missed << "adding missed base package " << *installed << " to component " << component.name << " "
                           << component.description;
                    Log::Line(Log::debug) << missed.str();
                    missedBasePackages.push_back(installed);
                }
                // An installed package for which nothing is available keeps the latest flag, as
                // there is no newer version to compare with.
                if (available != nullptr && installed->version() < available->version()) {
                    flags.latest = false;
                }
            } else if (available == nullptr) {
                // Reached only if the package is neither installed nor available; an installed one
                // needs no available copy to keep the record available.
                flags.available = false;
            }
        }
    }

    // Works from the installed provider of each text. Without a provider there is no package name
    // to look up, so all three flags fall at once, unlike a missing key package, which may still
    // be available.
    void checkKeyProvides(const std::vector<std::string>& texts, RecordFlags& flags)
    {
        Log::Line(Log::debug) << listed(" test key provides set: ", texts);
        // Availability can be lost before this point only through a key package that is neither
        // installed nor available. That has already lowered matched, so returning early cannot let
        // the record match.
        if (texts.empty() || !flags.available) {
            return;
        }
        for (const std::string& text : texts) {
            Package* provider = installedProvider(repository, text);
            if (provider == nullptr) {
                Log::Line(Log::debug) << "  No package installed in system provides " + text;
                flags.matched = false;
                flags.available = false;
                flags.latest = false;
                return;
            }
            seeInstalled(provider);
            std::ostringstream line;
            line << "  In system installed " << *provider;
            Log::Line(Log::debug) << line.str();
            // The provider's own name is looked up, not the provided text, so the comparison is
            // between versions of the same package.
            Package* available = component.findLatestAvailable(provider->getName(), repository, configurator, true);
            std::ostringstream result;
            if (available != nullptr) {
                seeAvailable(available);
                result << "  Following package is available: " << *available;
                if (provider->version() < available->version()) {
                    flags.latest = false;
                }
            } else {
                result << "  New version of package " << *provider << " that provides " << text << " is not available";
                // Matched and latest keep their values here, so a record whose provider is
                // installed without an available candidate can still count as up to date.
                flags.available = false;
            }
            Log::Line(Log::debug) << result.str();
            if (!flags.available) {
                return;
            }
        }
    }

    // Being installed takes one installed package, being up to date takes all of them at the
    // build's version or higher. With a and b in the build at version 2 and only a 2 on the
    // system, the result is installed but not latest.
    void checkBuildPackages()
    {
        Log::Line(Log::debug) << " Iterate for build packages...";
        // Must come before the flags are raised, or a component without packages and records would
        // be declared up to date.
        if (component.packages.empty()) {
            return;
        }
        // Replaces the records' answer and is then lowered by the first package that is missing or
        // older. The installed flag is not reset, so a match by records survives missing packages.
        is_comp_installed_latest = true;
        is_comp_available = true;
        for (const Package* p : component.packages) {
            seeAvailable(p);
            const Package* installed = repository.getInstalledPackage(packagePart(p->getName()));
            if (installed != nullptr) {
                seeInstalled(installed);
                is_comp_installed = true;
                std::ostringstream compare;
                compare << "  Compare system " << *installed << "\n" << "      with build " << *p;
                Log::Line(Log::debug) << compare.str();
                if (installed->version() < p->version()) {
                    is_comp_installed_latest = false;
                }
                Log::Line(Log::debug) << std::string("   currently is_comp_installed_latest=") +
                                             flagText(is_comp_installed_latest);
            } else {
                Log::Line(Log::debug) << std::string("  Package ") + p->getName() + " is not installed";
                is_comp_installed_latest = false;
            }
        }
    }
};

// Turns the detection flags into the install mode, stores versions and build times in the
// component and reports to the release.
void ZuComponent::checkInstalled(Repository& repository, PackageConfigurator* configurator)
{
    Log::Line(Log::debug) << "Check installation state for component " + getLabel() + ":";
    // A component already in error is not examined, and its mode stays.
    if (installMode == MODE_ERROR) {
        return;
    }
    ComponentStatusChecker checker(*this, repository, configurator);
    checker.run();

    // The order matters, since several flags can be true together: up to date wins over installed,
    // and installed over available. Installed and available but not latest therefore means
    // upgrade.
    if (checker.is_comp_installed_latest) {
        installMode = MODE_UP2DATE;
    } else if (checker.is_comp_installed) {
        installMode = MODE_UPGRADE;
    } else if (checker.is_comp_available) {
        installMode = MODE_INSTALL;
    } else {
        installMode = MODE_ERROR;
    }
    // Appended after the run, because the checker walks this list, and in every mode, error
    // included.
    packages.insert(packages.end(), checker.missedBasePackages.begin(), checker.missedBasePackages.end());
    if (installMode != MODE_ERROR) {
        availableBuildTime = checker.availableBuildTime;
        availableVersion = versionText(checker.availableVersion);
        // For a new installation the installed fields are not written, even if the checker saw
        // some of the packages on the system.
        if (installMode == MODE_UPGRADE || installMode == MODE_UP2DATE) {
            installedBuildTime = checker.installedBuildTime;
            installedVersion = versionText(checker.installedVersion);
        }
    }
    Log::Line(Log::debug) << "Component " + getLabel() + ": mode=" + std::to_string(installMode);
    Log::Line(Log::warning) << "Component " + getLabel() + ": mode " + getInstallModeName() + ", " +
                                   " installed_buildtime=" + std::to_string(installedBuildTime) + ", " +
                                   " available_buildtime=" + std::to_string(availableBuildTime);

    const std::shared_ptr<Release>& release = build->getParent();
    // The release hears only of upgrades and new installations, and a build without a release
    // reports nothing.
    if (installMode == MODE_UPGRADE && release) {
        release->markComponentUpdateAvailable();
    }
    if (installMode == MODE_INSTALL && release) {
        release->addUpdatableComponent(name);
    }
}

// Picks the highest version from three sources: the component's packages, the repository and the
// configurator. The configurator gets the full name with its prefix, the others only the part
// after the last "/". Returns null if no source has the package.
Package* ZuComponent::findLatestAvailable(const std::string& keyName, Repository& repository,
                                          PackageConfigurator* configurator, bool lazy) const
{
    const char* part = packagePart(keyName);
    Package* candidates[3] = {nullptr, nullptr, nullptr};
    for (Package* p : packages) {
        if (p->getName() == part) {
            candidates[0] = p;
            // The first package of that name is taken, even if a newer one follows in the list.
            break;
        }
    }
    candidates[1] = lazy ? findLatestLazy(repository, part) : repository.getNewestPackage(part);
    if (configurator != nullptr) {
        candidates[2] = configurator->getAvailablePackage(keyName);
    }
    Package* best = nullptr;
    for (Package* candidate : candidates) {
        // Strictly newer is required, so on equal versions the component's own package wins over
        // the repository's, and that one over the configurator's.
        if (candidate != nullptr && (best == nullptr || best->version() < candidate->version())) {
            best = candidate;
        }
    }
    return best;
}

// Looks only at what is installed: versions and availability play no part, unlike in
// checkKeypackages(). All three lists must hold, and an empty record matches.
bool ZuComponent::matchesKeypackages(Repository& repository, const BuildInfFile::keypackages_t& record) const
{
    for (const std::string& name : record.nokeypackages) {
        if (repository.getInstalledPackage(packagePart(name)) != nullptr) {
            return false;
        }
    }
    for (const std::string& name : record.keypackages) {
        if (repository.getInstalledPackage(packagePart(name)) == nullptr) {
            return false;
        }
    }
    for (const std::string& text : record.keyprovides) {
        if (installedProvider(repository, text) == nullptr) {
            return false;
        }
    }
    return true;
}
