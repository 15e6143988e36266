/*
 * Works out what state a component is in and what will become of it, by combining the detected
 * install mode, the micro-update flag and the selection. A mode has to be stored first, because
 * questions that depend on it go through getInstallMode, which throws while the mode is
 * NOT_CHECKED. The selecting methods change the request; the isMarked and willBe methods weigh it
 * against the effective mode. The relation checks match components of one product by name.
 */
#include "components/ZuComponent.h"

#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "components/ZuRadioGroup.h"
#include "messages/MessageFormat.h"
#include "packages/DebPackage.h"
#include "packages/Package.h"
#include "packages/RPMPackage.h"
#include "packages/Repository.h"
#include "packages/SourceConfig.h"

#include <algorithm>
#include <atomic>

namespace {

// Atomic, so components built on several threads at once still get distinct serials.
std::atomic<std::uint64_t> nextSerial{0};

bool contains(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

ZuCompNode::~ZuCompNode() = default;

std::string ZuCompNode::productIdOf(const Build& build)
{
    const std::shared_ptr<Release>& release = build.getParent();
    if (!release || !release->getProduct()) {
        return std::string();
    }
    return release->getProduct()->getId();
}

ZuComponent::ZuComponent(const std::shared_ptr<Build>& build, const std::string& name, const std::string& description,
                         const std::string& environment,
                         const std::vector<BuildInfFile::keypackages_t>& keypackages)
    : build(build), serial(nextSerial++)
{
    // Later calls such as getProductId dereference the build without a test, so an empty one is
    // stopped here.
    if (!build) {
        throw MORVANE_INTERNAL_ERROR();
    }
    this->name = name;
    this->description = description;
    this->environment = environment;
    this->keypackages = keypackages;
}

ZuComponent::~ZuComponent() = default;

std::string ZuComponent::getName() const
{
    return description;
}

std::string ZuComponent::getProductId() const
{
    return productIdOf(*build);
}

std::string ZuComponent::getLabel() const
{
    const std::string product = getProductId();
    return product.empty() ? name : product + "/" + name;
}

void ZuComponent::requireChecked() const
{
    if (installMode == NOT_CHECKED) {
        throw MORVANE_INTERNAL_ERROR();
    }
}

int ZuComponent::getInstallMode() const
{
    requireChecked();
    // Only the answer changes; the stored mode stays MODE_UP2DATE. With the flag set, 3 is read as
    // 2, so an install request on the component counts in isMarkedForInstall.
    if (installMode == MODE_UP2DATE && microUpdateAvailable) {
        return MODE_UPGRADE;
    }
    return installMode;
}

std::string ZuComponent::getInstallModeName() const
{
    switch (getInstallMode()) {
    case MODE_INSTALL:
        return "install";
    case MODE_UPGRADE:
        return "upgrade";
    case MODE_UP2DATE:
        return "up2date";
    case MODE_ERROR:
        return "error";
    // NOT_CHECKED has already thrown in getInstallMode, so this catches numbers outside the enum,
    // which setInstallMode accepts as a plain int.
    default:
        throw error(error::classInternal, error::unset, error::unset, error::unset)
            << formatMessage("err_unkn_comp_status");
    }
}

char ZuComponent::getMark() const
{
    if (selection == ComponentsChangeset::REQ_REMOVE) {
        return 'X';
    }
    const int m = getInstallMode();
    if (m == MODE_UP2DATE) {
        return '=';
    }
    if (m == MODE_ERROR) {
        return '!';
    }
    return selection == ComponentsChangeset::REQ_INSTALL ? '*' : ' ';
}

void ZuComponent::select()
{
    if (mode(MODE_ERROR)) {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_comp_notavail", {getLabel()});
    }
    selection = ComponentsChangeset::REQ_INSTALL;
}

void ZuComponent::unselect()
{
    // The mode is asked only for a required component, so others can be unselected before
    // detection has run.
    if (required && !isInstalled() && selection == ComponentsChangeset::REQ_INSTALL) {
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone)
            << formatMessage("err_comp_required", {getLabel()});
    }
    selection = ComponentsChangeset::REQ_LEAVE;
}

void ZuComponent::markForRemove()
{
    if (mode(MODE_ERROR)) {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_comp_notavail", {getLabel()});
    }
    if (required && isInstalled() && selection != ComponentsChangeset::REQ_REMOVE) {
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone)
            << formatMessage("err_comprem_required", {getLabel()});
    }
    selection = ComponentsChangeset::REQ_REMOVE;
}

// Unlike select, this also works in mode error and before detection, since it never asks for the
// mode.
void ZuComponent::markRequired()
{
    selection = ComponentsChangeset::REQ_INSTALL;
    required = true;
}

void ZuComponent::setMicroUpdateAvailable()
{
    Log::Line(Log::debug) << "DEBUG: ZuComponent::setMicroUpdateAvailable: " + name + " have microupdate";
    microUpdateAvailable = true;
    if (const std::shared_ptr<Release>& release = build->getParent()) {
        release->markMicroUpdateAvailable();
    }
}

bool ZuComponent::isInstalled() const
{
    const int m = getInstallMode();
    return m == MODE_UPGRADE || m == MODE_UP2DATE;
}

bool ZuComponent::isMarkedForInstall() const
{
    if (selection != ComponentsChangeset::REQ_INSTALL) {
        return false;
    }
    const int m = getInstallMode();
    return m == MODE_INSTALL || m == MODE_UPGRADE;
}

bool ZuComponent::isMarkedForRemove() const
{
    return selection == ComponentsChangeset::REQ_REMOVE && isInstalled();
}

bool ZuComponent::willBeInstalled() const
{
    return (isInstalled() && selection != ComponentsChangeset::REQ_REMOVE) || isMarkedForInstall();
}

bool ZuComponent::willBeNotInstalled() const
{
    // Not a plain negation of willBeInstalled: in mode error with an install request, which
    // markRequired can set, both answers are false.
    return (!isInstalled() && selection != ComponentsChangeset::REQ_INSTALL) || isMarkedForRemove();
}

bool ZuComponent::willBeInstalledNew() const
{
    return isMarkedForInstall() || (mode(MODE_UP2DATE) && selection != ComponentsChangeset::REQ_REMOVE);
}

// Together with willBeInstalledNew this splits willBeInstalled in two. In mode upgrade, an install
// request gives new, a removal request neither, and a component left alone stays at its older
// version.
bool ZuComponent::willBeInstalledOlder() const
{
    return mode(MODE_UPGRADE) && selection != ComponentsChangeset::REQ_INSTALL &&
           selection != ComponentsChangeset::REQ_REMOVE;
}

// Looks at both lists, so the answer is the same whichever component asks. The changeset has no
// influence on it.
bool ZuComponent::conflictsWith(const ZuComponent* other, const ComponentsChangeset*) const
{
    return getProductId() == other->getProductId() &&
           (contains(conflicts, other->name) || contains(other->conflicts, name));
}

// Direction matters: only the list of the other component is read, so a caller that wants both
// directions has to ask both components.
bool ZuComponent::isHardwiredOlder(const ZuComponent* other, const ComponentsChangeset* changeset) const
{
    return getProductId() == other->getProductId() && contains(other->hardwired_with, name) &&
           ComponentsChangeset::getDefault(changeset).willBeInstalledOlder(other);
}

bool ZuComponent::needs(const ZuComponent* other, const ComponentsChangeset* changeset) const
{
    if (getProductId() != other->getProductId()) {
        return false;
    }
    const ComponentsChangeset& changes = ComponentsChangeset::getDefault(changeset);
    if (contains(requires, other->name) && changes.willBeNotInstalled(other)) {
        return true;
    }
    if (contains(other->hardwired_with, name) && changes.willBeInstalledOlder(other)) {
        return true;
    }
    // A required group is unmet when no member will be installed. The need then falls on
    // particular members: an installed one with a removal request, and the default one. Take
    // members a (default), b and c, where only b is installed and it is being removed: a and b are
    // needed, c is not.
    const ZuRadioGroup* group = other->radioGroup;
    if (group != nullptr && contains(requires, group->name) && !group->hasSelected(&changes)) {
        if (other->isInstalled() && changes.getRequest(other) == ComponentsChangeset::REQ_REMOVE) {
            return true;
        }
        // The recorded default, not the member getDefault would fall back to.
        if (other->name == group->defaultName) {
            return true;
        }
    }
    return false;
}

bool ZuComponent::environmentSuits(const std::string& environment, const std::string& systemEnvironment)
{
    if (environment.empty()) {
        return true;
    }
    if (environment == "dedicated") {
        return systemEnvironment.empty() || systemEnvironment == "dedicated";
    }
    return environment == "kq" && systemEnvironment == "kq";
}

bool ZuComponent::isEnvironmentCompatible() const
{
    return environmentSuits(environment, Opsys::get()->environment);
}

bool ZuComponent::isDeb() const
{
    // front() on an empty vector is undefined, so this test has to come first. The first package
    // then stands for the whole component; the others are not looked at.
    if (packages.empty()) {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << formatMessage("err_empty_comp", {name});
    }
    return dynamic_cast<const DebPackage*>(packages.front()) != nullptr;
}

bool ZuComponent::isRpm() const
{
    if (packages.empty()) {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << formatMessage("err_empty_comp", {name});
    }
    return dynamic_cast<const RPMPackage*>(packages.front()) != nullptr;
}

void ZuComponent::collectKeyPackageNames(std::vector<std::string>& names) const
{
    for (const BuildInfFile::keypackages_t& record : keypackages) {
        names.insert(names.end(), record.nokeypackages.begin(), record.nokeypackages.end());
        names.insert(names.end(), record.keypackages.begin(), record.keypackages.end());
    }
}

Package* ZuComponent::findLatestLazy(Repository& repository, const std::string& packageName) const
{
    // Packages of ordinary sources and of this component's own lazily loaded
    // add-on; never those another lazily loaded add-on declared.
    class IncludeFromLazyAddon : public Package::Predicate {
    public:
        explicit IncludeFromLazyAddon(std::shared_ptr<Build> addon) : addon(std::move(addon)) {}
        bool accept(const Package* package) const override
        {
            const auto* source = dynamic_cast<const SourceConfigLazyAddon*>(package->getSource());
            if (source == nullptr) {
                return true;
            }
            // Without this test a component with no add-on would compare null with null and accept
            // packages whose own add-on build is already gone.
            if (!addon) {
                return false;
            }
            return source->getAddon().lock() == addon;
        }

    private:
        std::shared_ptr<Build> addon;
    };
    // Locking once keeps the add-on build alive for the whole search. An empty or expired pointer
    // turns into null, which shuts out the packages of lazy add-ons.
    return repository.findNewest(packageName, IncludeFromLazyAddon(lazyAddon.lock()));
}

std::int64_t ZuComponent::getInstalledBuildTime() const
{
    // The fields start as 0 and empty, which could pass for real results, so the four getters
    // refuse to answer until a mode is set.
    requireChecked();
    return installedBuildTime;
}

std::int64_t ZuComponent::getAvailableBuildTime() const
{
    requireChecked();
    return availableBuildTime;
}

const std::string& ZuComponent::getInstalledVersion() const
{
    requireChecked();
    return installedVersion;
}

const std::string& ZuComponent::getAvailableVersion() const
{
    requireChecked();
    return availableVersion;
}

std::string describeComponents(const std::vector<ZuComponent*>& components)
{
    std::string list;
    for (const ZuComponent* component : components) {
        // The separator is left out while the list is empty, so two components give "Web (web),
        // Mail (mail)" and none gives an empty string. The pointers must not be null.
        list += (list.empty() ? "" : ", ") + component->description + " (" + component->name + ")";
    }
    return list;
}
