#ifndef COMPONENTS_ZUCOMPONENT_H
#define COMPONENTS_ZUCOMPONENT_H

#include "catalog/BuildInfFile.h"
#include "components/ComponentsChangeset.h"
#include "components/ZuCompNode.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Build;
class Package;
class PackageConfigurator;
class Repository;
class ZuRadioGroup;
namespace Bootstrapper {
class Action;
}

/// What a build description says about one component, as the build loader
/// copies it from the description's component record. Packages are the
/// repository's records, referred to by plain pointer.
struct Component {
    /// The record came from a "component_1" element; reports write that name back.
    bool component_1 = false;
    /// Never the selected or default member of a radio group.
    bool legacy = false;
    /// The component's packages; detection appends installed key packages the list lacks.
    std::vector<Package*> packages;
    std::vector<Package*> bootstrapperPackages;
    std::vector<Bootstrapper::Action*> bootstrapperActions;
    /// Components of the same product that must be at the same version as this one.
    std::vector<std::string> hardwired_with;
    /// Components (or radio groups) of the same product this one needs.
    std::vector<std::string> requires;
    /// Components of the same product that cannot be installed beside this one.
    std::vector<std::string> conflicts;
    std::vector<std::string> expackages;
    std::vector<std::string> rmpackages;
    std::vector<BuildInfFile::examine_t> examines;
    /// The id that relations, requests, options and reports use.
    std::string name;
    std::string description;
    /// Empty, "dedicated" or "kq".
    std::string environment;
    /// One record per "keypackages" element, in document order.
    std::vector<BuildInfFile::keypackages_t> keypackages;
    std::vector<std::string> gxTemplates;
    /// Options of ports, by port name.
    BuildInfFile::package_options_t portOptions;
    std::set<std::string> classes;
    bool uninstall_support = true;
    bool hidden = false;
    /// A hidden component is still listed when installed.
    bool show_installed_hidden = false;
};

/// The selectable unit of the component tree: a component of a loaded build
/// with the install mode detection found for it, the administrator's
/// selection and the rules that tie it to other components of its product.
///
/// Made only by the build loader, never copied: the tree and the changesets
/// refer to it by identity. Until detection has run (install mode
/// NOT_CHECKED) every question about the mode, the versions and the build
/// times is an internal error.
class ZuComponent : public ZuCompNode, public Component {
public:
    /// Install modes; NOT_CHECKED until detection ran.
    enum install_mode_t { NOT_CHECKED = 0, MODE_INSTALL = 1, MODE_UPGRADE = 2, MODE_UP2DATE = 3, MODE_ERROR = 4 };
    using request_mode_t = ComponentsChangeset::request_mode_t;

    /// An empty build is an internal error.
    ZuComponent(const std::shared_ptr<Build>& build, const std::string& name, const std::string& description,
                const std::string& environment, const std::vector<BuildInfFile::keypackages_t>& keypackages);
    ZuComponent(const ZuComponent&) = delete;
    ZuComponent& operator=(const ZuComponent&) = delete;
    ~ZuComponent() override;

    /// 'X' marked for removal (asked before the mode), '=' up to date, '!'
    /// not available, '*' selected for install, else a blank.
    char getMark() const override;
    /// The description.
    std::string getName() const override;
    std::string getProductId() const override;
    /// The product id, "/" and the name; the bare name without a product id.
    std::string getLabel() const;

    /// The mode, where up2date with a pending micro-update reads upgrade.
    int getInstallMode() const;
    /// "install", "upgrade", "up2date" or "error" for the effective mode;
    /// another value raises `err_unkn_comp_status` (class 3).
    std::string getInstallModeName() const;
    /// Stores the mode as detection found it; NOT_CHECKED puts the component
    /// back to its undetected state.
    void setInstallMode(int mode) { installMode = mode; }

    /// Selects for install; a component in mode error raises `err_comp_notavail` (class 1).
    void select();
    /// Back to leave; a required component that is not installed but
    /// selected for install raises `err_comp_required` (class 2).
    void unselect();
    /// Selects for removal; mode error raises `err_comp_notavail`, a required
    /// installed component not yet marked for removal `err_comprem_required`.
    void markForRemove();
    /// Selects for install and makes the component required, without checks.
    void markRequired();
    bool isRequired() const { return required; }
    void setPartialUpgrade(bool flag) { partialUpgrade = flag; }
    bool isPartialUpgrade() const { return partialUpgrade; }
    /// Notes a pending patch of the component and tells its release.
    void setMicroUpdateAvailable();
    bool isMicroUpdateAvailable() const { return microUpdateAvailable; }

    // The component's own state (effective mode M, selection S).
    bool isInstalled() const;
    bool isMarkedForInstall() const;
    bool isMarkedForRemove() const;
    bool willBeInstalled() const;
    bool willBeNotInstalled() const;
    bool willBeInstalledNew() const;
    bool willBeInstalledOlder() const;

    // Relations to another component under a changeset (null: the empty
    // one); they only hold between components of the same product.
    /// Either side's conflicts list names the other.
    bool conflictsWith(const ZuComponent* other, const ComponentsChangeset* changeset) const;
    /// The other's hardwired_with names this one and the other stays installed at an older version.
    bool isHardwiredOlder(const ZuComponent* other, const ComponentsChangeset* changeset) const;
    /// This component needs the other one and, under the changeset, the need is not met.
    bool needs(const ZuComponent* other, const ComponentsChangeset* changeset) const;

    /// The component's environment suits the running system's.
    bool isEnvironmentCompatible() const;
    /// Whether a component of environment suits a system of systemEnvironment:
    /// an empty one everywhere, "dedicated" on a plain or dedicated system,
    /// "kq" inside a container; nothing else.
    static bool environmentSuits(const std::string& environment, const std::string& systemEnvironment);
    /// Whether the first package is a Debian (an RPM) package; a component
    /// without packages raises `err_empty_comp` (class 1).
    bool isDeb() const;
    bool isRpm() const;
    /// Appends, record by record, the nokeypackage names, then the keypackage names.
    void collectKeyPackageNames(std::vector<std::string>& names) const;
    /// The newest package of the name that is not declared by the lazily
    /// loaded add-on of another component; null when none.
    Package* findLatestLazy(Repository& repository, const std::string& name) const;

    /// Detects the install mode and the installed and available versions and
    /// build times; appends installed key packages the package list lacks. A
    /// component in mode error is left as it is. configurator may be null.
    void checkInstalled(Repository& repository, PackageConfigurator* configurator);
    /// The newest of: the component's own package of the name's package part
    /// (after the last "/"), the repository's newest of that part (lazy: as
    /// findLatestLazy), the configurator's package for the whole name. The
    /// earlier one wins a tie; null when none.
    Package* findLatestAvailable(const std::string& name, Repository& repository, PackageConfigurator* configurator,
                                 bool lazy) const;
    /// No nokeypackage installed, every keypackage installed and every
    /// keyprovide provided by an installed package.
    bool matchesKeypackages(Repository& repository, const BuildInfFile::keypackages_t& record) const;

    // Set by detection; reading them while NOT_CHECKED is an internal error.
    std::int64_t getInstalledBuildTime() const;
    std::int64_t getAvailableBuildTime() const;
    const std::string& getInstalledVersion() const;
    const std::string& getAvailableVersion() const;

    const std::shared_ptr<Build>& getBuild() const { return build; }
    /// Creation order of components: orders "by identity" compare it.
    std::uint64_t getSerial() const { return serial; }

    /// The build of the add-on loaded on demand that declared the component; empty otherwise.
    std::weak_ptr<Build> lazyAddon;
    request_mode_t selection = ComponentsChangeset::REQ_LEAVE;
    /// The radio group the component belongs to, or null.
    ZuRadioGroup* radioGroup = nullptr;
    /// The resolution may not remove the component on its own.
    bool deny_implicit_removal = false;

private:
    friend class ComponentStatusChecker;

    void requireChecked() const;
    bool mode(int m) const { return getInstallMode() == m; }

    int installMode = NOT_CHECKED;
    bool required = false;
    bool microUpdateAvailable = false;
    bool partialUpgrade = false;
    std::int64_t installedBuildTime = 0;
    std::int64_t availableBuildTime = 0;
    std::string installedVersion;
    std::string availableVersion;
    std::shared_ptr<Build> build;
    std::uint64_t serial;
};

/// The newest installed package among the owners of a provide named exactly
/// text, or null. A newer provider in a repository or among the build's
/// packages does not hide the installed one; a versioned text names no
/// provide and finds nothing.
Package* installedProvider(Repository& repository, const std::string& text);

/// "description (name)" of each component, joined with ", ", as messages to
/// the administrator list components.
std::string describeComponents(const std::vector<ZuComponent*>& components);

#endif
