/*
 * Keeps the members of a radio group and answers which of them is selected, default or chosen.
 * Member and group point at each other, and push and drop_not_allowed_switches update both sides
 * together. Members and switch rules have to be in place, and detection run, before
 * drop_not_allowed_switches narrows the list.
 */
#include "components/ZuRadioGroup.h"

#include "common/Log.h"
#include "common/error.h"
#include "components/ComponentsChangeset.h"
#include "components/ZuComponent.h"

#include <algorithm>
#include <string>

ZuRadioGroup::~ZuRadioGroup()
{
    Log::Line(Log::debug) << "DEBUG: ~ZuRadioGroup: " + name + " (#" + std::to_string(getSerial()) + ")";
}

char ZuRadioGroup::getMark() const
{
    return hasSelected(nullptr) ? '*' : ' ';
}

void ZuRadioGroup::push(ZuComponent* component)
{
    members.push_back(component);
    component->radioGroup = this;
}

void ZuRadioGroup::addSwitchRule(const std::string& from, const std::string& to)
{
    switch_rules.emplace_back(from, to);
}

ZuComponent* ZuRadioGroup::getSelected(const ComponentsChangeset* changeset) const
{
    const ComponentsChangeset& changes = ComponentsChangeset::getDefault(changeset);
    for (ZuComponent* member : members) {
        if (!member->legacy && changes.willBeInstalled(member)) {
            return member;
        }
    }
    return nullptr;
}

ZuComponent* ZuRadioGroup::getDefault() const
{
    ZuComponent* firstUsable = nullptr;
    for (ZuComponent* member : members) {
        if (member->legacy) {
            continue;
        }
        if (member->name == defaultName) {
            return member;
        }
        // The fallback also serves when drop_not_allowed_switches has taken out the member that
        // defaultName still names.
        if (firstUsable == nullptr) {
            firstUsable = member;
        }
    }
    if (firstUsable == nullptr) {
        throw MORVANE_INTERNAL_ERROR();
    }
    return firstUsable;
}

ZuComponent* ZuRadioGroup::getChosen(const ComponentsChangeset* changeset) const
{
    ZuComponent* selected = getSelected(changeset);
    return selected != nullptr ? selected : getDefault();
}

void ZuRadioGroup::drop_not_allowed_switches()
{
    if (!restrictSwitches) {
        return;
    }
    const ZuComponent* installed = nullptr;
    for (const ZuComponent* member : members) {
        // The first installed member counts, legacy or not, whereas getSelected and getDefault
        // skip legacy ones.
        if (member->isInstalled()) {
            installed = member;
            break;
        }
    }
    const std::string from = installed != nullptr ? installed->name : std::string();
    Log::Line(Log::debug) << "DEBUG: drop_not_allowed_switches: from=" + from;
    // With nothing installed there is no switch to restrict, so the members all stay.
    if (installed == nullptr) {
        return;
    }
    // The scan starts again from the first member after every removal.
    bool erased = true;
    while (erased) {
        erased = false;
        for (auto it = members.begin(); it != members.end(); ++it) {
            ZuComponent* member = *it;
            if (member == installed) {
                continue;
            }
            const std::string& to = member->name;
            Log::Line(Log::debug) << "DEBUG: drop_not_allowed_switches: to=" + to;
            // A rule counts in its written direction only. With a installed, members a, b and c
            // and the single rule (a, b), b stays and c is taken out.
            const bool allowed =
                std::find(switch_rules.begin(), switch_rules.end(), std::make_pair(from, to)) != switch_rules.end();
            Log::Line(Log::debug) << "DEBUG: drop_not_allowed_switches: allowed=" << (allowed ? "true" : "false");
            if (allowed) {
                continue;
            }
            Log::Line(Log::debug) << "DEBUG: drop_not_allowed_switches: erase component #" +
                                         std::to_string(member->getSerial()) + " " + member->name;
            // Cleared along with the list entry, or ZuComponent::needs would still reach this
            // group through a component that has left it.
            member->radioGroup = nullptr;
            members.erase(it);
            erased = true;
            // erase invalidates the iterator, so the loop has to be left before ++it runs.
            break;
        }
    }
}
