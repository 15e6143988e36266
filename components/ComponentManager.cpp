/*
 * Walks the component tree with visitors, prepares it for a run and answers questions about the
 * selection. accept takes the root nodes depth first through visitNode and then calls finish.
 * prepare chains three such walks in a fixed order: key package names, detection of the installed
 * state, and the shrinking of radio groups. Tree edits wait for finish, because they change the
 * very vectors the walk iterates over. An edit reports success by throwing done, which the edit
 * functions catch.
 */
#include "components/ComponentManager.h"

#include "common/Log.h"
#include "common/Progress.h"
#include "common/error.h"
#include "components/MicroUpdateHooks.h"
#include "components/PackageConfigurator.h"
#include "components/ZuComponent.h"
#include "components/ZuGroup.h"
#include "components/ZuRadioGroup.h"
#include "messages/Messages.h"
#include "packages/Package.h"

#include <algorithm>

namespace {

// The serial still identifies a node in the log after a component has taken over its group's name.
std::string identity(const ZuGroup* group)
{
    return "#" + std::to_string(group->getSerial());
}

std::string identity(const ZuComponent* component)
{
    return "#" + std::to_string(component->getSerial());
}

}  // namespace

ComponentManager::Visitor::~Visitor() = default;

ComponentManager::ComponentManager() = default;

// Members are destroyed in reverse order of declaration, so without the clear the owning list
// would go before rootNodes and leave the groups with dangling member pointers.
ComponentManager::~ComponentManager()
{
    // The groups refer to members without owning them: let them go first.
    rootNodes.clear();
}

void ComponentManager::accept(Visitor& visitor) const
{
    for (const auto& node : rootNodes) {
        // The copy keeps the node alive until its whole subtree has been visited.
        const std::shared_ptr<ZuCompNode> held = node;
        visitNode(visitor, held);
    }
    visitor.finish();
}

void ComponentManager::visitNode(Visitor& visitor, const std::shared_ptr<ZuCompNode>& node)
{
    if (auto* component = dynamic_cast<ZuComponent*>(node.get())) {
        visitor.visit(component);
    } else if (auto* radio = dynamic_cast<ZuRadioGroup*>(node.get())) {
        // This call comes before the member loop, so members the visitor drops here are not
        // visited.
        visitor.enterRadioGroup(radio);
        for (ZuComponent* member : radio->members) {
            visitor.visit(member);
        }
        visitor.leaveRadioGroup(radio);
    } else if (auto* sub = dynamic_cast<ZuSubGroup*>(node.get())) {
        visitor.enterSubGroup(sub);
        for (const auto& child : sub->children) {
            const std::shared_ptr<ZuCompNode> held = child;
            visitNode(visitor, held);
        }
        visitor.leaveSubGroup(sub);
    } else {
        // A null node ends here as well, since every cast above yields null for it.
        throw internalError("ComponentManager", 1055);
    }
}

std::shared_ptr<ZuComponent> ComponentManager::adopt(std::unique_ptr<ZuComponent> component)
{
    components.push_back(std::shared_ptr<ZuComponent>(std::move(component)));
    return components.back();
}

// Searches by address. A component held by raw pointer must get its shared pointer from here,
// because building a new one would create a second owner and delete the component twice.
std::shared_ptr<ZuComponent> ComponentManager::owning(const ZuComponent* component) const
{
    for (const auto& owned : components) {
        if (owned.get() == component) {
            return owned;
        }
    }
    return nullptr;
}

void ComponentManager::prepare(Repository& repository, PackageConfigurator* configurator, MicroUpdateHooks* patches)
{
    // The configurator gets the key package names before detection uses it. Detection still sees
    // every radio-group member, as the shrinker runs after it, and the patches are marked on the
    // final tree.
    PreparePackagesList keyPackages;
    accept(keyPackages);
    if (configurator != nullptr) {
        configurator->prepareAvailablePackagesList(keyPackages.names);
    }
    CheckInstalled detection(repository, configurator);
    accept(detection);
    ShriveledRadioGroupsRemover shrinker(*this);
    accept(shrinker);
    if (patches != nullptr) {
        patches->markComponentsWithMicroUpdates();
    }
}

void ComponentManager::PreparePackagesList::visit(ZuComponent* component)
{
    component->collectKeyPackageNames(names);
}

ComponentManager::CheckInstalled::CheckInstalled(Repository& repository, PackageConfigurator* configurator)
    : repository(repository), configurator(configurator)
{
    const std::string& text = Messages::getMessage("checking_comps_status");
    Progress().step("checking_comps_status", text);
    Log::Line(Log::notice) << text;
}

void ComponentManager::CheckInstalled::visit(ZuComponent* component)
{
    component->checkInstalled(repository, configurator);
}

void ComponentManager::ShriveledRadioGroupsRemover::enterRadioGroup(ZuRadioGroup* group)
{
    // The rules must run before the members are counted, since the count decides the group's fate:
    // none removes it, one replaces it, two or more leave it in place.
    group->drop_not_allowed_switches();
    if (group->members.size() == 1) {
        pending = group;
    } else if (group->members.empty()) {
        if (!group->isEmpty()) {
            throw internalError("ComponentManager", 1340);
        }
        emptyGroups.push_back(group);
    }
}

void ComponentManager::ShriveledRadioGroupsRemover::visit(ZuComponent* component)
{
    // pending is set just for a group with one member, and the walk visits that member next, so
    // this component belongs to it. Clearing it keeps later components from being paired with the
    // group.
    if (pending != nullptr) {
        oneMemberGroups.emplace_back(pending, component);
        pending = nullptr;
    }
}

void ComponentManager::ShriveledRadioGroupsRemover::finish()
{
    // The walk over the nodes is over by now, so the vectors may change.
    for (ZuRadioGroup* group : emptyGroups) {
        edit_components_tree_remove(manager, group);
    }
    for (const auto& pair : oneMemberGroups) {
        // The group goes with the edit: keep what the component takes over from it.
        const std::string groupName = pair.first->name;
        Log::Line(Log::debug) << "rename component " + pair.second->name + "(" + identity(pair.second) + ") to " +
                                     groupName;
        edit_components_tree_replace(manager, pair.first, pair.second);
        // A group "editor" left with the member "editor-a" becomes a component named "editor", so
        // a request by the group's name still finds it.
        pair.second->name = groupName;
    }
}

ComponentManager::SelectedCounter::SelectedCounter(const std::string& productId) : productId(productId)
{
    // The empty name stands for the top level and stays at the bottom of the stack, so top() is
    // valid for root components.
    groups.push("");
}

void ComponentManager::SelectedCounter::visit(ZuComponent* component)
{
    // Radio-group members are passed over here because leaveRadioGroup counts the group as one
    // item.
    if (inRadioGroup || component->getProductId() != productId) {
        return;
    }
    auto& entry = counts[groups.top()];
    ++entry.second;
    if (component->willBeInstalled()) {
        ++entry.first;
    }
}

void ComponentManager::SelectedCounter::enterRadioGroup(ZuRadioGroup*)
{
    inRadioGroup = true;
}

void ComponentManager::SelectedCounter::leaveRadioGroup(ZuRadioGroup* group)
{
    inRadioGroup = false;
    auto& entry = counts[groups.top()];
    ++entry.second;
    if (group->hasSelected(nullptr)) {
        ++entry.first;
    }
}

void ComponentManager::SelectedCounter::enterSubGroup(ZuSubGroup* group)
{
    groups.push(group->name);
    // The bare lookup creates the entry, so a sub-group without counted items still appears as (0,
    // 0).
    counts[group->name];
}

void ComponentManager::SelectedCounter::leaveSubGroup(ZuSubGroup* group)
{
    if (groups.empty()) {
        throw internalError("ComponentManager", 1430);
    }
    if (groups.top() != group->name) {
        throw internalError("ComponentManager", 1431);
    }
    groups.pop();
    if (groups.empty()) {
        throw internalError("ComponentManager", 1435);
    }
    // Leaving a sub-group adds its finished counts to the enclosing level: inner (2, 3) turns
    // outer (1, 2) into (3, 5).
    const auto inner = counts[group->name];
    auto& outer = counts[groups.top()];
    outer.first += inner.first;
    outer.second += inner.second;
}

bool ComponentManager::isAnySelected() const
{
    struct IsAnySelected : Visitor {
        void visit(ZuComponent* component) override
        {
            if (component->selection == ComponentsChangeset::REQ_INSTALL ||
                component->selection == ComponentsChangeset::REQ_REMOVE) {
                result = true;
            }
        }
        bool result = false;
    } visitor;
    accept(visitor);
    return visitor.result;
}

bool ComponentManager::isAllInstalled() const
{
    struct IsAllInstalled : Visitor {
        void visit(ZuComponent* component) override
        {
            if (component->getInstallMode() != ZuComponent::MODE_UP2DATE) {
                result = false;
            }
        }
        // Starts true and can only turn false, so an empty tree counts as all installed.
        bool result = true;
    } visitor;
    accept(visitor);
    return visitor.result;
}

std::vector<std::string> ComponentManager::getSelection() const
{
    struct Selection : Visitor {
        void visit(ZuComponent* component) override
        {
            if (component->selection == ComponentsChangeset::REQ_INSTALL) {
                labels.push_back(component->getLabel());
            }
        }
        std::vector<std::string> labels;
    } visitor;
    accept(visitor);
    return visitor.labels;
}

ZuComponent* ComponentManager::getBaseComponent(const std::string& productId) const
{
    if (rootNodes.empty()) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << Messages::getMessage("err_binf3_nocomps2");
    }
    ZuComponent* first = nullptr;
    for (const auto& node : rootNodes) {
        // Only components standing directly at the root qualify; those inside groups are not
        // considered.
        auto* component = dynamic_cast<ZuComponent*>(node.get());
        if (component == nullptr || (!productId.empty() && component->getProductId() != productId)) {
            continue;
        }
        // "base" wins wherever it stands: the roots "tools", "base" give "base", while "tools",
        // "docs" give "tools".
        if (component->name == "base") {
            return component;
        }
        if (first == nullptr) {
            first = component;
        }
    }
    // Reached when the tree has nodes but no root component of the product, which is an internal
    // error, unlike the empty tree above.
    if (first == nullptr) {
        throw internalError("ComponentManager", 90);
    }
    return first;
}

void find_and_edit(ComponentManager& manager, std::vector<std::shared_ptr<ZuCompNode>>& nodes, ZuGroup* group,
                   ZuComponent* component)
{
    for (auto entry = nodes.begin(); entry != nodes.end(); ++entry) {
        if (!*entry) {
            continue;
        }
        if (entry->get() == group) {
            if (component != nullptr) {
                Log::Line(Log::debug) << "DEBUG: find_and_edit: replace " + group->name + " (" + identity(group) +
                                             ") with " + component->name + " (" + identity(component) + ")";
                std::shared_ptr<ZuComponent> owned = manager.owning(component);
                if (!owned) {
                    throw MORVANE_INTERNAL_ERROR();
                }
                *entry = owned;
                // The replaced group may already be destroyed here, and the resolver follows
                // radioGroup, so the pointer must not survive.
                component->radioGroup = nullptr;
                const auto firstGroup = std::find_if(nodes.begin(), nodes.end(), [](const auto& node) {
                    return dynamic_cast<ZuGroup*>(node.get()) != nullptr;
                });
                // The search runs after the replacement, so it finds another group or none. In the
                // nodes x, G1, G2, replacing G2 by c ends as x, c, G1.
                if (firstGroup != nodes.end()) {
                    std::iter_swap(entry, firstGroup);
                }
            } else {
                Log::Line(Log::debug) << "DEBUG: find_and_edit: erase " + identity(group);
                nodes.erase(entry);
            }
            // The throw leaves all levels of the recursion at once. The loops must not go on,
            // since an erase invalidates their iterators.
            throw ComponentManager::done();
        }
        if (auto* sub = dynamic_cast<ZuSubGroup*>(entry->get())) {
            find_and_edit(manager, sub->children, group, component);
        }
    }
}

void edit_components_tree_replace(ComponentManager& manager, ZuGroup* group, ZuComponent* component)
{
    try {
        find_and_edit(manager, manager.rootNodes, group, component);
        // Reached only when the search returns normally, which means nothing was edited. Errors
        // other than done pass through to the caller.
        Log::Line(Log::debug) << "DEBUG: edit_components_tree_replace: " + identity(group) + " not found!";
    } catch (const ComponentManager::done&) {
    }
}

void edit_components_tree_remove(ComponentManager& manager, ZuGroup* group)
{
    try {
        // The null component selects erasing instead of replacing.
        find_and_edit(manager, manager.rootNodes, group, nullptr);
        Log::Line(Log::debug) << "DEBUG: edit_components_tree_remove: " + identity(group) + " not found!";
    } catch (const ComponentManager::done&) {
    }
}

bool isDummyRemover(const Package* package)
{
    // A dummy package that obsoletes nothing does not count as a remover.
    return package->getType() == Package::TYPE_DUMMY && package->getObsolete(0) != nullptr;
}
