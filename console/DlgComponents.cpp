/*
 * Turns one key press on a component into a checked change of the selection. toggle uses the
 * install mode and the mark to find the component's place in a fixed table, steps to the next
 * entry and applies it. That entry sends its request through changeStateChecked, which has the
 * manager resolve it, lets describeExtraChanges show or ask about the side effects, and only then
 * applies the changeset. A component with nowhere to go gets a state whose apply throws the reason
 * instead.
 */
#include "console/DlgComponents.h"

#include "catalog/Build.h"
#include "common/Log.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/ZuComponent.h"
#include "console/DlgMaker.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

/// Kinds of component for the state table, from the install mode.
enum { kindInstalled = 0, kindUpdatable = 1, kindNotInstalled = 2, kindInvalid = 3 };

// The result doubles as the row index into registry(). kindInvalid has no row, so it must be
// caught before the lookup.
int kindOf(const ZuComponent* component)
{
    switch (component->getInstallMode()) {
    case ZuComponent::MODE_INSTALL: return kindNotInstalled;
    case ZuComponent::MODE_UPGRADE: return kindUpdatable;
    case ZuComponent::MODE_UP2DATE: return kindInstalled;
    default: return kindInvalid;
    }
}

// Both the build and the component itself must allow removal; toggleComponentState passes over the
// 'X' entry when either refuses.
bool canBeRemoved(const ZuComponent* component)
{
    return component->getBuild()->getUninstallSupport() && component->uninstall_support;
}

/// One state a component may be brought into by a key press.
class ChangeState {
public:
    ChangeState(int kind, char mark, ZuComponent* component) : kind(kind), mark(mark), component(component) {}
    // States are deleted through unique_ptr<ChangeState>, so the destructor has to be virtual.
    virtual ~ChangeState() = default;
    virtual bool apply(ComponentManager& manager) = 0;

    // Kept together with mark so that toggle can feed a state back into toggleComponentState as
    // the starting point of the step.
    int kind;
    /// The mark the component had when the state was made.
    char mark;
    ZuComponent* component;
};

/// A state reached by one request for the component.
template <ComponentsChangeset::request_mode_t request>
class RequestState : public ChangeState {
public:
    using ChangeState::ChangeState;
    // False means that the changes were declined or denied; a request the rules cannot satisfy
    // throws instead.
    bool apply(ComponentManager& manager) override { return changeStateChecked(manager, component, request); }
};

using ChangeStateLeaveInstalled = RequestState<ComponentsChangeset::REQ_LEAVE>;
using ChangeStateInstall = RequestState<ComponentsChangeset::REQ_INSTALL>;
using ChangeStateLeaveNotInstalled = RequestState<ComponentsChangeset::REQ_LEAVE>;
using ChangeStateRemove = RequestState<ComponentsChangeset::REQ_REMOVE>;
using ChangeStateNoUpdate = RequestState<ComponentsChangeset::REQ_LEAVE>;
using ChangeStateUpdate = RequestState<ComponentsChangeset::REQ_INSTALL>;

/// The state of a component that cannot change: applying it says why.
class ChangeStateInvalid : public ChangeState {
public:
    using ChangeState::ChangeState;
    bool apply(ComponentManager&) override
    {
        if (kind == kindInvalid || mark == '!') {
            throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << formatMessage("err_comp_notavail", {component->getLabel()});
        }
        // The build-wide refusal is tested before the component's own, so it is the one reported
        // when both hold.
        if (!component->getBuild()->getUninstallSupport()) {
            throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone)
                << formatMessage("err_comp_instalr", {component->description});
        }
        // Reached by an installed component at '=' whose only other entry, 'X', was passed over.
        if (mark == '=' && !component->uninstall_support) {
            throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone)
                << formatMessage("err_comp_uninstall_not_supported", {component->description});
        }
        Log::Line(Log::info) << "Warning: components state machine reached ChangeStateInvalid with unrecognized state";
        throw MORVANE_INTERNAL_ERROR();
    }
};

/// Makes the state object of one table entry.
class BaseInstantiator {
public:
    virtual ~BaseInstantiator() = default;
    virtual std::unique_ptr<ChangeState> create(int kind, char mark, ZuComponent* component) const = 0;
};

template <class T>
class Instantiator : public BaseInstantiator {
public:
    // The mark handed on is the one the component has now, not the mark of the entry being made.
    std::unique_ptr<ChangeState> create(int kind, char mark, ZuComponent* component) const override
    {
        return std::make_unique<T>(kind, mark, component);
    }
};

using registry_t = std::vector<std::vector<std::pair<char, std::shared_ptr<const BaseInstantiator>>>>;

template <class T>
std::pair<char, std::shared_ptr<const BaseInstantiator>> entry(char mark)
{
    return {mark, std::make_shared<const Instantiator<T>>()};
}

/// Per kind, the marks a component may carry in the order a key press walks
/// them, each with the state that brings the component there.
const registry_t& registry()
{
    // Rows stand in the order kindInstalled, kindUpdatable, kindNotInstalled because the kind is
    // the index; changing one order without the other picks wrong states.
    static const registry_t table = {
        {entry<ChangeStateLeaveInstalled>('='), entry<ChangeStateRemove>('X')},
        {entry<ChangeStateUpdate>('*'), entry<ChangeStateNoUpdate>(' '), entry<ChangeStateRemove>('X')},
        {entry<ChangeStateLeaveNotInstalled>(' '), entry<ChangeStateInstall>('*')},
    };
    return table;
}

/// The state of the component at mark, or with advance the state after it.
std::unique_ptr<ChangeState> toggleComponentState(int kind, char mark, ZuComponent* component, bool advance)
{
    // This has to come before the table lookup: kindInvalid is 3, while the table has only rows 0
    // to 2.
    if (mark == '!' || kind == kindInvalid) {
        return std::make_unique<ChangeStateInvalid>(kind, mark, component);
    }
    const auto& list = registry()[kind];
    std::size_t position = 0;
    while (position < list.size() && list[position].first != mark) {
        ++position;
    }
    // The mark does not belong to this kind, for example '=' on a component that is not installed.
    if (position == list.size()) {
        throw MORVANE_INTERNAL_ERROR();
    }
    if (advance) {
        position = (position + 1) % list.size();
        // Passing over 'X' may wrap around: an updatable component at ' ' (position 1) that cannot
        // be removed steps to 2, then to (2 + 1) % 3 = 0, so the next request is the update at
        // '*'.
        if (list[position].first == 'X' && !canBeRemoved(component)) {
            position = (position + 1) % list.size();
        }
        // The step came back to where it began: an installed component at '=' that cannot be
        // removed goes from 0 to 1, then to (1 + 1) % 2 = 0. Nothing is left to change to, so the
        // invalid state reports why.
        if (list[position].first == mark) {
            return std::make_unique<ChangeStateInvalid>(kind, mark, component);
        }
    }
    return list[position].second->create(kind, mark, component);
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

}  // namespace

DlgComponents::DlgComponents(ComponentManager* manager) : manager(manager)
{
    if (manager->getBaseComponent(std::string())->getInstallMode() == ZuComponent::MODE_INSTALL) {
        manager->selectBaseComponent();
    }
    // Runs after the base component may have been selected, so that its requirements are covered
    // as well.
    ComponentManager::MarkNeedForRequired required(manager);
    manager->accept(required);
}

void DlgComponents::toggle(ZuComponent* component)
{
    // Without advance this only finds the component's place, so a mark unknown to its kind already
    // fails here; the second call takes the step.
    const std::unique_ptr<ChangeState> current =
        toggleComponentState(kindOf(component), component->getMark(), component, false);
    const std::unique_ptr<ChangeState> next =
        toggleComponentState(current->kind, current->mark, current->component, true);
    // The result is dropped on purpose: false is a declined or denied change, which is no error,
    // while real failures arrive as exceptions.
    next->apply(*manager);
}

bool changeStateChecked(ComponentManager& manager, ZuComponent* component, ComponentsChangeset::request_mode_t mode)
{
    // The request and all that follows from it collect in this local changeset; both early exits
    // below leave before applyChangeset.
    ComponentsChangeset changeset;
    changeset.requests[component] = mode;
    // describeExtraChanges counts these names to choose between the single and the group wording
    // of its question.
    changeset.explicitNames.insert(component->name);
    if (!manager.resolveComponents(&changeset)) {
        throw error(error::classDependencies, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "Unable to change state for " << component->getLabel() << " due to inter-component dependencies";
    }
    if (!describeExtraChanges(changeset)) {
        return false;
    }
    manager.applyChangeset(&changeset);
    return true;
}

bool describeExtraChanges(const ComponentsChangeset& changeset)
{
    const std::unique_ptr<DlgMaker> maker = newTextDlgMaker();
    const std::vector<std::string> conflicts = changeset.getConflicts();
    // Conflicts come first: they are shown and refused even when there are no other extra changes.
    if (!conflicts.empty()) {
        maker->createMessage(Messages::getMessage("components_group_deny_conflict") + "\n" + joined(conflicts) +
                             "\n" + Messages::getMessage("components_group_deny_conflict_suggestion") + "\n")
            ->run();
        return false;
    }
    const std::vector<std::string> installs = changeset.getImplicitInstalls();
    const std::vector<std::string> removals = changeset.getImplicitRemovals();
    const std::vector<std::string> leaves = changeset.getImplicitLeaves();
    const std::vector<ZuComponent*> denied = changeset.getDeniedImplicitRemovals();
    if (installs.empty() && removals.empty() && leaves.empty()) {
        return true;
    }
    // One denied removal refuses the whole change, so this test must precede the question, which
    // could otherwise be answered with yes.
    if (!denied.empty()) {
        std::vector<std::string> names;
        for (const ZuComponent* component : denied) {
            names.push_back(component->description + " (" + component->name + ")");
        }
        maker->createMessage(Messages::getMessage("components_deny_implicit_remove") + "\n" + joined(names) + "\n")
            ->run();
        return false;
    }
    std::string question =
        Messages::getMessage(changeset.explicitNames.size() == 1 ? "components_toggle_also"
                                                                   : "components_group_toggle_also") +
        "\n";
    // The array points at the lists above instead of copying them. An empty list adds no line, so
    // two installs a and b alone give one line ending in "a, b".
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"components_install_also", &installs}, {"components_remove_also", &removals}, {"components_unmark_also", &leaves}};
    for (const auto& [key, names] : lists) {
        if (!names->empty()) {
            question += Messages::getMessage(key) + joined(*names) + "\n";
        }
    }
    question += "\n" + Messages::getMessage("components_install_remove_them");
    return maker->createYesNo(question)->run() == DLG_YES;
}
