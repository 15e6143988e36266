// The operations that set the components' selections: applying a resolved
// changeset, one selection for everything, the base component, what required
// components need, the upgrade marking, the command line's requests by name
// and by installation type, and back from the selection to a changeset.

#include "catalog/Build.h"
#include "common/Log.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/MarkComponentsByName.h"
#include "components/ZuComponent.h"
#include "components/ZuGroup.h"
#include "components/ZuRadioGroup.h"
#include "messages/Messages.h"
#include "packages/Package.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using CS = ComponentsChangeset;

namespace {

// Puts a space before each name, so the text in front needs none at its end: a and b give " 'a'
// 'b'", and an empty container gives an empty string.
template <class Names>
std::string quotedNames(const Names& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += " '" + name + "'";
    }
    return text;
}

/// Whether from depends on to with the dependency unmet, not counting
/// to's own selection for install: a component already selected is still
/// followed to what it needs in turn.
bool dependsOn(const ZuComponent* from, ZuComponent* to)
{
    if (to->selection != CS::REQ_INSTALL) {
        return from->needs(to, nullptr);
    }
    // The trial changeset overrides the selection of the one component for this query, so its real
    // selection stays untouched.
    ComponentsChangeset unselected;
    unselected.requests[to] = CS::REQ_LEAVE;
    return from->needs(to, &unselected);
}

std::string dependenciesAdvice()
{
    return "Check '" + Log::fileName() + "' for more details.";
}

}  // namespace

// The names go into a set of the marker's own: duplicates collapse, and the walk can strike off
// what it finds without changing the caller's list.
ComponentManager::MarkSpecifiedNamesComponents::MarkSpecifiedNamesComponents(const std::string& productId,
                                                                             const std::vector<std::string>& names,
                                                                             request_mode_t request)
    : productId(productId), names(names.begin(), names.end()), request(request)
{
}

void ComponentManager::MarkSpecifiedNamesComponents::visit(ZuComponent* component)
{
    // An empty productId matches components of any product.
    if (names.count(component->name) == 0 || (!productId.empty() && component->getProductId() != productId)) {
        return;
    }
    // Struck off before the mode is checked, so an unavailable component is logged as skipped and
    // not again as not found. It also means one name marks one node: with an empty productId, a
    // second component of the same name in another product is passed over.
    names.erase(component->name);
    if (component->getInstallMode() == ZuComponent::MODE_ERROR) {
        Log::Line(Log::info) << " skip component " + component->name + ": not available";
        return;
    }
    switch (request) {
    case CS::REQ_LEAVE:
        component->unselect();
        break;
    case CS::REQ_INSTALL:
        // An up-to-date component has nothing to install, so the request just clears whatever
        // selection it had, such as an earlier mark for removal.
        if (component->getInstallMode() == ZuComponent::MODE_UP2DATE) {
            component->unselect();
        } else {
            component->select();
        }
        break;
    case CS::REQ_REMOVE:
        // In MODE_INSTALL a removal request amounts to cancelling the selection; the other modes
        // that get this far receive a real removal mark.
        if (component->getInstallMode() == ZuComponent::MODE_INSTALL) {
            component->unselect();
        } else {
            component->markForRemove();
        }
        break;
    default:
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "MarkSpecifiedNamesComponents::visit: unexpected request_mode_t: " << static_cast<int>(request);
    }
}

// Lets a request name a radio group instead of a component; it then acts on the group's chosen
// member. An install request changes nothing if a member is already selected, a removal request
// changes nothing if none is, and REQ_LEAVE merely counts the name as found.
void ComponentManager::MarkSpecifiedNamesComponents::enterRadioGroup(ZuRadioGroup* group)
{
    if (names.count(group->name) == 0 || (!productId.empty() && group->getProductId() != productId)) {
        return;
    }
    names.erase(group->name);
    if (request == CS::REQ_INSTALL && !group->hasSelected(nullptr)) {
        ZuComponent* chosen = group->getChosen(nullptr);
        if (chosen->getInstallMode() != ZuComponent::MODE_ERROR) {
            chosen->select();
        }
    } else if (request == CS::REQ_REMOVE && group->hasSelected(nullptr)) {
        ZuComponent* chosen = group->getChosen(nullptr);
        if (chosen->getInstallMode() != ZuComponent::MODE_ERROR) {
            chosen->markForRemove();
        }
    }
}

// Whatever is still in the set matched neither a component nor a radio group. That is logged as a
// warning and does not stop the operation; an empty request list stays silent.
void ComponentManager::MarkSpecifiedNamesComponents::finish()
{
    if (names.empty()) {
        return;
    }
    Log::Line(Log::info) << (productId.empty()
                                 ? std::string("Warning: following component(s) not found: ")
                                 : "Warning: following component(s) not found in product " + productId + ": ") +
                                quotedNames(names);
}

// Replays the changeset by name through MarkSpecifiedNamesComponents, so the install mode of each
// component still decides what its request turns into. With A1 to install and A2 to remove in
// product A, and B1 to install in product B, A gets the lists {A2}, {A1}, {} and B gets {}, {B1},
// {}, which makes six walks. Dependencies are not checked here; callers resolve the changeset
// first.
void ComponentManager::applyChangeset(ComponentsChangeset* changeset)
{
    // A changeset may span products (the whole current selection does):
    // each product's requests go to that product's components, products in
    // the order of their first request.
    struct ProductRequests {
        std::string productId;
        std::vector<std::string> byRequest[3];
    };
    std::vector<ProductRequests> products;
    for (const auto& entry : checked_pointer<ComponentsChangeset>(changeset)->requests) {
        const std::string productId = entry.first->getProductId();
        auto product = std::find_if(products.begin(), products.end(),
                                    [&](const ProductRequests& p) { return p.productId == productId; });
        if (product == products.end()) {
            products.push_back(ProductRequests{productId, {}});
            product = products.end() - 1;
        }
        // These indexes must stay in step with the order array below, which turns them back into
        // requests. Any other request value gives -1 and is left out.
        const int index = entry.second == CS::REQ_REMOVE    ? 0
                          : entry.second == CS::REQ_INSTALL ? 1
                          : entry.second == CS::REQ_LEAVE   ? 2
                                                            : -1;
        if (index >= 0) {
            product->byRequest[index].push_back(entry.first->name);
        }
    }
    const request_mode_t order[3] = {CS::REQ_REMOVE, CS::REQ_INSTALL, CS::REQ_LEAVE};
    for (const ProductRequests& product : products) {
        for (int i = 0; i < 3; ++i) {
            MarkSpecifiedNamesComponents marker(product.productId, product.byRequest[i], order[i]);
            accept(marker);
        }
    }
}

// The changeset is handed to the resolver by pointer, and what it holds afterwards is what gets
// applied. On failure the exception leaves before applyChangeset, so no selection has been set
// from it.
void ComponentManager::resolveAndApply(ComponentsChangeset* changeset)
{
    if (!resolveComponents(changeset)) {
        throw error(error::classDependencies, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "Unable to resolve components request mode changeset due to inter-component "
               "dependencies. You possibly need to remove some of the conflicting components. " +
                   dependenciesAdvice();
    }
    applyChangeset(changeset);
}

// Writes the selection field directly, without dependency resolution and without select() or
// unselect(). The selection arrives as an int and is cast unchecked, so callers must pass a valid
// request_mode_t value.
void ComponentManager::setSelectionForAll(nodes_t::const_iterator first, nodes_t::const_iterator last, int selection,
                                          const std::string& productId, bool skipHidden)
{
    for (; first != last; ++first) {
        ZuCompNode* node = first->get();
        if (node == nullptr) {
            throw internalError("ComponentManager", 1179);
        }
        if (!productId.empty() && node->getProductId() != productId) {
            continue;
        }
        ZuComponent* component = nullptr;
        if (auto* sub = dynamic_cast<ZuSubGroup*>(node)) {
            // The product was matched on the subgroup itself, so its children are walked with an
            // empty productId and are not filtered again.
            setSelectionForAll(sub->children.begin(), sub->children.end(), selection, std::string(), skipHidden);
            continue;
        } else if (auto* radio = dynamic_cast<ZuRadioGroup*>(node)) {
            // Only the chosen member receives the selection; this function does not touch the
            // other members of the group.
            component = radio->getChosen(nullptr);
        } else if (auto* plain = dynamic_cast<ZuComponent*>(node)) {
            if (plain->legacy) {
                continue;
            }
            component = plain;
        } else {
            throw internalError("ComponentManager", 1179);
        }
        // A hidden component is still handled when it is installed and has show_installed_hidden
        // set; without both, skipHidden passes over it.
        if (skipHidden && component->hidden && !(component->show_installed_hidden && component->isInstalled())) {
            continue;
        }
        if (component->getInstallMode() == ZuComponent::MODE_ERROR) {
            continue;
        }
        // Clearing the selection for everything must not drop a required component, so it keeps
        // the selection it has.
        if (selection == CS::REQ_LEAVE && component->isRequired()) {
            continue;
        }
        component->selection = static_cast<request_mode_t>(selection);
    }
}

// Wraps the single request in a changeset, so that the component's dependencies are resolved along
// with it. If they cannot be, the exception names the component and nothing is applied.
void ComponentManager::changeComponentState(ZuComponent* component, request_mode_t request)
{
    ComponentsChangeset changeset;
    changeset.requests[checked_pointer<ZuComponent>(component).get()] = request;
    if (!resolveComponents(&changeset)) {
        throw error(error::classDependencies, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "Unable to change state for " + component->getLabel() + " due to inter-component dependencies. " +
                   dependenciesAdvice();
    }
    applyChangeset(&changeset);
}

// Does nothing when the base component's build already has uninstall support. Otherwise the
// component is selected and also marked as required.
void ComponentManager::selectBaseComponent()
{
    ZuComponent* base = getBaseComponent(std::string());
    if (base->getBuild()->getUninstallSupport()) {
        return;
    }
    base->select();
    base->markRequired();
}

// Collects what the target needs, directly or through other components, and returns the names not
// yet selected for install. Say T needs A, A needs B, and A is already selected: the walk puts A
// in needed and B in others, the loop then reaches B through A, and the result is just B.
std::vector<std::string> ComponentManager::getComponentsForCheckWith(ZuComponent* target) const
{
    struct ComponentsForCheckWith : Visitor {
        explicit ComponentsForCheckWith(ZuComponent* target) : target(target) {}
        void visit(ZuComponent* component) override
        {
            // Up-to-date components enter neither list, so the search does not continue through
            // them either.
            if (component == target || component->getInstallMode() == ZuComponent::MODE_UP2DATE) {
                return;
            }
            if (dependsOn(target, component)) {
                needed.push_back(component);
            } else {
                others[component] = true;
            }
        }
        ZuComponent* target;
        std::vector<ZuComponent*> needed;
        // True means not reached yet. The ordering by CS::ByCreation, rather than by address,
        // decides the order in which indirect needs are added.
        std::map<ZuComponent*, bool, CS::ByCreation> others;
    } walk(checked_pointer<ZuComponent>(target).get());
    accept(walk);

    std::vector<std::string> names;
    // The vector grows inside the loop, so it is walked by index with the size read anew each
    // time; iterators would be invalidated by push_back.
    for (std::size_t i = 0; i < walk.needed.size(); ++i) {
        for (auto& other : walk.others) {
            if (other.second && dependsOn(walk.needed[i], other.first)) {
                walk.needed.push_back(other.first);
                // Clearing the flag queues a component at most once, which also ends the loop when
                // two components need each other.
                other.second = false;
            }
        }
        // A component already selected was needed to follow the chain, but does not have to be
        // requested again.
        if (walk.needed[i]->selection != CS::REQ_INSTALL) {
            names.push_back(walk.needed[i]->name);
        }
    }
    return names;
}

// Starts two further walks while the outer one is still running: one to find the needs, one to
// mark them. Marks made here are visible to the required components visited later, and dependsOn
// still follows those already selected. The marking is confined to the required component's own
// product.
void ComponentManager::MarkNeedForRequired::visit(ZuComponent* component)
{
    if (!component->isRequired()) {
        return;
    }
    const std::vector<std::string> names = manager->getComponentsForCheckWith(component);
    std::string line = "MarkNeedForRequired: for " + component->name + " " + component->description + " also need: ";
    for (const std::string& name : names) {
        line += " '" + name + "'";
    }
    Log::Line(Log::debug) << line;
    MarkSpecifiedNamesComponents marker(component->getProductId(), names, CS::REQ_INSTALL);
    manager->accept(marker);
}

// Goes the opposite way to applyChangeset, reading marks back into requests. Entries are added to
// what the changeset already holds, and components without a mark get no entry at all, not a
// REQ_LEAVE.
void ComponentManager::getCurrentChanges(ComponentsChangeset* changeset) const
{
    struct CurrentChanges : Visitor {
        explicit CurrentChanges(ComponentsChangeset* changeset) : changeset(changeset) {}
        void visit(ZuComponent* component) override
        {
            if (component->getInstallMode() == ZuComponent::MODE_ERROR) {
                return;
            }
            if (component->isMarkedForInstall()) {
                changeset->requests[component] = CS::REQ_INSTALL;
            } else if (component->isMarkedForRemove()) {
                changeset->requests[component] = CS::REQ_REMOVE;
            } else {
                return;
            }
            // Each recorded component also counts as explicitly named; the return above keeps
            // unmarked ones out of this set.
            changeset->explicitNames.insert(component->name);
        }
        checked_pointer<ComponentsChangeset> changeset;
    } walk(checked_pointer<ComponentsChangeset>(changeset).get());
    accept(walk);
}

// Sorts upgradable components into full and partial upgrades. With no class names given, all of
// them are upgraded in full. With the class "x", a component carrying "x" is requested whole,
// while one that lacks it but has a package of class "x" contributes that package alone and is
// flagged as partial.
void ComponentManager::MarkComponentsForUpgrade::visit(ZuComponent* component)
{
    if (component->legacy || component->getInstallMode() != ZuComponent::MODE_UPGRADE) {
        return;
    }
    const auto hasClass = [this](const std::set<std::string>& classes) {
        return std::any_of(classNames.begin(), classNames.end(),
                           [&](const std::string& name) { return classes.count(name) != 0; });
    };
    if (classNames.empty() || hasClass(component->classes)) {
        changeset.requests[component] = CS::REQ_INSTALL;
        return;
    }
    bool appended = false;
    for (const Package* package : component->packages) {
        if (hasClass(package->classes())) {
            additionalPackages.push_back(package);
            appended = true;
        }
    }
    if (appended) {
        component->setPartialUpgrade(true);
    }
}

// To be called once the walk has filled the changeset and the package list. If resolution throws,
// the additional packages are not queued, though partial flags set during the walk remain.
void ComponentManager::MarkComponentsForUpgrade::apply(ComponentManager* manager)
{
    checked_pointer<ComponentManager> checked(manager);
    checked->resolveAndApply(&changeset);
    checked->markAdditionalPackagesForUpgrade(additionalPackages);
}

void ComponentManager::markAdditionalPackagesForUpgrade(const std::vector<const Package*>& packages)
{
    // The line is built only when debug output is wanted, which spares formatting each package
    // otherwise.
    if (Log::wants(Log::debug)) {
        std::ostringstream line;
        line << "DEBUG ComponentManager::markAdditionalPackagesForUpgrade: ";
        for (const Package* package : packages) {
            line << *package << " ";
        }
        if (packages.empty()) {
            line << "(empty)";
        }
        Log::Line(Log::debug) << line.str();
    }
    // Appends without removing duplicates, and stores bare pointers, so the packages must outlive
    // their use through this list.
    extraUpgrades.insert(extraUpgrades.end(), packages.begin(), packages.end());
}

// Gathers both lists into one changeset, resolves it, and touches the selections only at the very
// end, so each exception thrown on the way leaves them as they were.
void ComponentManager::selectComponentsByName(const std::string& productId, const std::vector<std::string>& install,
                                              const std::vector<std::string>& remove)
{
    ComponentsChangeset changeset;
    CS::MarkComponentsByName installs(&changeset, productId, install, CS::REQ_INSTALL, true);
    accept(installs);
    // Has to be a copy: the removal walk writes into the same map and may overwrite an install
    // request, after which the changeset alone could not show the contradiction.
    const CS::requests_t asked = changeset.requests;
    CS::MarkComponentsByName removals(&changeset, productId, remove, CS::REQ_REMOVE, true);
    accept(removals);
    // A component asked both to be installed and to be removed keeps only the
    // later request in the changeset; the contradiction itself is the
    // administrator's to settle, so it is reported as a conflict.
    for (const auto& request : asked) {
        if (request.second == CS::REQ_INSTALL && changeset.getRequest(request.first) == CS::REQ_REMOVE) {
            changeset.conflictNames.insert(request.first->name);
        }
    }

    // The outcome is read from the changeset below instead of the return value, which lets the
    // messages name the components concerned.
    resolveComponents(&changeset);

    // Checked ahead of the conflicts, so when both exist only the denied removals are reported.
    const std::vector<ZuComponent*> denied = changeset.getDeniedImplicitRemovals();
    if (!denied.empty()) {
        throw error(error::classDependencies, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_deps_deny_implicit_remove") + describeComponents(denied);
    }
    const std::vector<std::string> conflicts = changeset.getConflicts();
    if (!conflicts.empty()) {
        std::string list;
        for (const std::string& name : conflicts) {
            list += (list.empty() ? "" : ", ") + name;
        }
        throw error(error::classDependencies, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_deps_conflict") + list;
    }

    // Reached only when neither check threw, so the notices describe additions and removals that
    // are about to be applied.
    const std::vector<std::string> added = changeset.getImplicitInstalls();
    if (!added.empty()) {
        Log::Line(Log::notice) << Messages::getMessage("added_comps_by_deps") + quotedNames(added);
    }
    const std::vector<std::string> removed = changeset.getImplicitRemovals();
    if (!removed.empty()) {
        Log::Line(Log::notice) << Messages::getMessage("removed_comps_by_deps") + quotedNames(removed);
    }
    applyChangeset(&changeset);
}

// Maps an installation type to selections in one of three ways: the full kind sets everything
// directly and skips dependency resolution, the custom kind borrows a list or falls back to the
// base component, and the rest use their own list. The last two go through the resolver and may
// throw.
void ComponentManager::selectComponentsByInstallationType(const std::string& typeName, const std::string& productId)
{
    Log::Line(Log::info) << "Select components by installation type: product = " + productId +
                                ", installation type = " + typeName;
    const InstTypes::product_t& product = installationTypes.getProduct(productId);
    const InstTypes::insttype_t& type = InstTypes::getType(product, typeName);

    std::vector<std::string> names;
    switch (type.kind) {
    case InstTypes::kindFull:
        // Every loaded product's components, as the Full preset always
        // meant, hidden ones included: only the web wizard's own resets skip them.
        setSelectionForAll(rootNodes.begin(), rootNodes.end(), CS::REQ_INSTALL, std::string(), false);
        return;
    case InstTypes::kindCustom:
        // The custom kind takes the components of the product's first type, not its own list, so
        // the order of the types matters and there must be at least one.
        names = product.types.front().components;
        if (names.empty()) {
            // With no names to go by, the base component is requested alone, and resolution brings
            // in what it depends on.
            changeComponentState(getBaseComponent(productId), CS::REQ_INSTALL);
            return;
        }
        break;
    default:
        names = type.components;
        break;
    }
    ComponentsChangeset changeset;
    CS::MarkComponentsByName marker(&changeset, productId, names, CS::REQ_INSTALL, true);
    accept(marker);
    resolveAndApply(&changeset);
}
