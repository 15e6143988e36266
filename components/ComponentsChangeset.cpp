#include "components/ComponentsChangeset.h"

#include "common/error.h"
#include "components/ZuComponent.h"

namespace {

const ZuComponent& checked(const ZuComponent* component)
{
    if (component == nullptr) {
        throw MORVANE_INTERNAL_ERROR();
    }
    return *component;
}

}  // namespace

bool ComponentsChangeset::ByCreation::operator()(const ZuComponent* a, const ZuComponent* b) const
{
    return a->getSerial() < b->getSerial();
}

const char* ComponentsChangeset::getRequestModeName(int mode)
{
    switch (mode) {
    case REQ_UNSPECIFIED:
        return "REQ_UNSPECIFIED";
    case REQ_LEAVE:
        return "REQ_LEAVE";
    case REQ_INSTALL:
        return "REQ_INSTALL";
    case REQ_REMOVE:
        return "REQ_REMOVE";
    default:
        return "REQ_UNKNOWN";
    }
}

const char* ComponentsChangeset::getRequestModeMark(int mode)
{
    switch (mode) {
    case REQ_LEAVE:
        return "=";
    case REQ_INSTALL:
        return "+";
    case REQ_REMOVE:
        return "~";
    default:
        return "?";
    }
}

ComponentsChangeset::request_mode_t ComponentsChangeset::getRequest(const ZuComponent* component) const
{
    auto it = requests.find(const_cast<ZuComponent*>(component));
    return it == requests.end() ? REQ_UNSPECIFIED : it->second;
}

bool ComponentsChangeset::isMarkedForInstall(const ZuComponent* component) const
{
    const ZuComponent& c = checked(component);
    auto it = requests.find(const_cast<ZuComponent*>(component));
    if (it == requests.end()) {
        return c.selection == REQ_INSTALL;
    }
    return it->second == REQ_INSTALL;
}

bool ComponentsChangeset::isMarkedForRemove(const ZuComponent* component, bool denyImplicit) const
{
    const ZuComponent& c = checked(component);
    auto it = requests.find(const_cast<ZuComponent*>(component));
    if (it == requests.end()) {
        return c.selection == REQ_REMOVE;
    }
    if (it->second != REQ_REMOVE) {
        return false;
    }
    return !(denyImplicit && c.deny_implicit_removal) || isExplicit(component);
}

bool ComponentsChangeset::willBeInstalled(const ZuComponent* component) const
{
    const ZuComponent& c = checked(component);
    auto it = requests.find(const_cast<ZuComponent*>(component));
    if (it == requests.end()) {
        return c.willBeInstalled();
    }
    switch (it->second) {
    case REQ_INSTALL:
        return c.getInstallMode() != ZuComponent::MODE_ERROR;
    case REQ_LEAVE:
        return c.isInstalled();
    default:
        return false;
    }
}

bool ComponentsChangeset::willBeNotInstalled(const ZuComponent* component) const
{
    const ZuComponent& c = checked(component);
    auto it = requests.find(const_cast<ZuComponent*>(component));
    if (it == requests.end()) {
        return c.willBeNotInstalled();
    }
    switch (it->second) {
    case REQ_LEAVE:
        return !c.isInstalled();
    case REQ_REMOVE:
        return true;
    default:
        return false;
    }
}

bool ComponentsChangeset::willBeInstalledNew(const ZuComponent* component) const
{
    const ZuComponent& c = checked(component);
    auto it = requests.find(const_cast<ZuComponent*>(component));
    if (it == requests.end()) {
        return c.willBeInstalledNew();
    }
    switch (it->second) {
    case REQ_INSTALL:
        return c.getInstallMode() != ZuComponent::MODE_ERROR;
    case REQ_LEAVE:
        return c.getInstallMode() == ZuComponent::MODE_UP2DATE;
    default:
        return false;
    }
}

bool ComponentsChangeset::willBeInstalledOlder(const ZuComponent* component) const
{
    const ZuComponent& c = checked(component);
    auto it = requests.find(const_cast<ZuComponent*>(component));
    if (it == requests.end()) {
        return c.willBeInstalledOlder();
    }
    return it->second == REQ_LEAVE && c.getInstallMode() == ZuComponent::MODE_UPGRADE;
}

bool ComponentsChangeset::isExplicit(const ZuComponent* component) const
{
    return component != nullptr && explicitNames.count(component->name) != 0;
}

bool ComponentsChangeset::isConflicting(const ZuComponent* component) const
{
    return component != nullptr && conflictNames.count(component->name) != 0;
}

const ComponentsChangeset& ComponentsChangeset::getDefault(const ComponentsChangeset* changeset)
{
    static const ComponentsChangeset empty;
    return changeset != nullptr ? *changeset : empty;
}
