#ifndef COMPONENTS_ZURADIOGROUP_H
#define COMPONENTS_ZURADIOGROUP_H

#include "components/ZuGroup.h"

#include <string>
#include <utility>
#include <vector>

class ComponentsChangeset;
class ZuComponent;

/// A group of which at most one member is installed at a time. It refers to
/// its members without owning them; each member refers back to it while it
/// is a member. Switch rules, when the description has a "switch_rules"
/// element, restrict to which members an installed member may be switched.
class ZuRadioGroup : public ZuGroup {
public:
    using ZuGroup::ZuGroup;
    /// Writes a debug line naming the group.
    ~ZuRadioGroup() override;

    /// '*' when a member will be installed by its own state, else a blank.
    char getMark() const override;
    bool isEmpty() const override { return members.empty(); }

    /// Appends the member and points its radio group here.
    void push(ZuComponent* component);
    /// Allows switching from the member named from to the one named to (one way).
    void addSwitchRule(const std::string& from, const std::string& to);
    /// The first non-legacy member that will be installed under the
    /// changeset (null: the members' own state); null when none will.
    ZuComponent* getSelected(const ComponentsChangeset* changeset) const;
    bool hasSelected(const ComponentsChangeset* changeset) const { return getSelected(changeset) != nullptr; }
    /// The first non-legacy member named defaultName, else the first
    /// non-legacy member; an internal error when there is none.
    ZuComponent* getDefault() const;
    /// getSelected, or getDefault when nothing is selected.
    ZuComponent* getChosen(const ComponentsChangeset* changeset) const;
    /// With switch rules and an installed member, takes out every member the
    /// installed one may not be switched to, logging each decision.
    void drop_not_allowed_switches();

    std::vector<ZuComponent*> members;
    /// The member marked default (the last such); empty when none is.
    std::string defaultName;
    std::vector<std::pair<std::string, std::string>> switch_rules;
    /// The description has a switch_rules element, even an empty one.
    bool restrictSwitches = false;
};

#endif
