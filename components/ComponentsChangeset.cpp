/*
 * Answers what will become of each component by laying a map of requests over the component's own
 * state. Most queries look the component up and, if it has no entry, fall back to its own
 * selection or forecast, so an empty changeset repeats what the components say themselves.
 * Requests are keyed by component, while explicit and conflicting ones are remembered by name. A
 * change is implicit when its name is not among the explicit ones; those lists are sorted first,
 * because they are computed as set differences.
 */
#include "components/ComponentsChangeset.h"

#include "common/error.h"
#include "components/ZuComponent.h"

#include <algorithm>
#include <iterator>
#include <ostream>

namespace {

const ZuComponent& checked(const ZuComponent* component)
{
    // Must run before the lookup in the request map, since ByCreation dereferences its arguments.
    if (component == nullptr) {
        throw MORVANE_INTERNAL_ERROR();
    }
    return *component;
}

}  // namespace

// Orders by serial number and not by address, so the order does not depend on where the components
// lie in memory. Two components with equal serials would count as the same key.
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
    // An unspecified request shares the "?" with unknown values; getRequestModeName() tells them
    // apart.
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

// Reports the map entry alone and does not fall back to the component's selection. The cast only
// fits the key type; the lookup changes nothing.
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
    // With denyImplicit set, a requested removal of a component that denies implicit removal
    // counts only if its name is explicit. This filter does not apply to the selection fallback
    // above.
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
        // A component in error cannot be installed, whatever was requested.
        return c.getInstallMode() != ZuComponent::MODE_ERROR;
    case REQ_LEAVE:
        return c.isInstalled();
    default:
        return false;
    }
}

// Not the exact opposite of willBeInstalled(): for an install request on a component in error both
// return false.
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
        // Leaving a component keeps the newest version only if it is up to date now; one that
        // could be upgraded belongs to willBeInstalledOlder().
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
    // Shared by all callers that pass null, and alive until the program ends, so the returned
    // reference stays valid.
    static const ComponentsChangeset empty;
    return changeset != nullptr ? *changeset : empty;
}

std::vector<std::string> ComponentsChangeset::getConflicts() const
{
    return std::vector<std::string>(conflictNames.begin(), conflictNames.end());
}

std::vector<std::string> ComponentsChangeset::getRequested(request_mode_t mode) const
{
    std::vector<std::string> ids;
    for (const auto& entry : requests) {
        if (entry.second == mode) {
            ids.push_back(entry.first->name);
        }
    }
    // Needed by lessExplicit(), whose set difference works only on sorted input. Components that
    // share a name appear once each.
    std::sort(ids.begin(), ids.end());
    return ids;
}

namespace {

/// The sorted ids less the explicit ones, one occurrence per explicit id.
std::vector<std::string> lessExplicit(const std::vector<std::string>& ids, const std::set<std::string>& explicitNames)
{
    std::vector<std::string> implicit;
    // Ids a, a, b with a explicit give a, b: the second a still counts as implicit.
    std::set_difference(ids.begin(), ids.end(), explicitNames.begin(), explicitNames.end(),
                        std::back_inserter(implicit));
    return implicit;
}

}  // namespace

std::vector<std::string> ComponentsChangeset::getImplicitRemovals() const
{
    return lessExplicit(getRemovals(), explicitNames);
}

std::vector<std::string> ComponentsChangeset::getImplicitInstalls() const
{
    return lessExplicit(getInstalls(), explicitNames);
}

std::vector<std::string> ComponentsChangeset::getImplicitLeaves() const
{
    return lessExplicit(getLeaves(), explicitNames);
}

bool ComponentsChangeset::hasImplicitChanges() const
{
    // Stops at the first list that is not empty.
    return !getImplicitRemovals().empty() || !getImplicitInstalls().empty() || !getImplicitLeaves().empty();
}

std::vector<ZuComponent*> ComponentsChangeset::getDeniedImplicitRemovals() const
{
    std::vector<ZuComponent*> denied;
    for (const auto& entry : requests) {
        // The same removals that isMarkedForRemove() turns down when denyImplicit is set.
        if (entry.second == REQ_REMOVE && entry.first->deny_implicit_removal && !isExplicit(entry.first)) {
            denied.push_back(entry.first);
        }
    }
    return denied;
}

std::ostream& operator<<(std::ostream& os, const ComponentsChangeset& changeset)
{
    os << "ComponentsChangeset[";
    bool first = true;
    for (const auto& entry : changeset.requests) {
        const ZuComponent* component = entry.first;
        // An explicit install of x from product p that is in conflict prints as "!+p/x
        // (conflict)".
        os << (first ? " " : ", ");
        first = false;
        if (changeset.isExplicit(component)) {
            os << "!";
        }
        os << ComponentsChangeset::getRequestModeMark(entry.second) << component->getProductId() << "/"
           << component->name;
        if (changeset.isConflicting(component)) {
            os << " (conflict)";
        }
    }
    return os << " ] (! is explicit, = is leave, + is install, ~ is remove)";
}
