// The writers of requests in bulk: by the names of components and radio
// groups, and for every component under a range of tree nodes.

#include "common/Log.h"
#include "common/error.h"
#include "components/ComponentSettings.h"
#include "components/MarkComponentsByName.h"
#include "components/ZuComponent.h"
#include "components/ZuGroup.h"
#include "components/ZuRadioGroup.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"

using CS = ComponentsChangeset;

// The names are copied into a container erased by key, so a match uses its name up and whatever
// remains in finish was never met.
CS::MarkComponentsByName::MarkComponentsByName(ComponentsChangeset* changeset, const std::string& productId,
                                               const std::vector<std::string>& names, request_mode_t request,
                                               bool isExplicit)
    : changeset(changeset), productId(productId), names(names.begin(), names.end()), request(request),
      isExplicit(isExplicit)
{
}

void CS::MarkComponentsByName::visit(ZuComponent* component)
{
    // The product test must come before the erase, or a component of another product would use up
    // the name.
    if (!productId.empty() && component->getProductId() != productId) {
        return;
    }
    // The erase both tests and consumes the name. With an empty product id and a component "docs"
    // in two products, only the first one met gets a request.
    if (names.erase(component->name) == 0) {
        return;
    }
    changeset->requests[component] = request;
    if (isExplicit) {
        changeset->explicitNames.insert(component->name);
    }
}

void CS::MarkComponentsByName::enterRadioGroup(ZuRadioGroup* group)
{
    if (!productId.empty() && group->getProductId() != productId) {
        return;
    }
    // The walk enters a group before it visits the members, so a name shared by both goes to the
    // group.
    if (names.erase(group->name) == 0) {
        return;
    }
    std::vector<ZuComponent*> targets;
    // Leave and remove concern every member, while install picks one, because the members of a
    // radio group exclude each other. For any other request the name is consumed but nothing is
    // written.
    if (request == REQ_LEAVE || request == REQ_REMOVE) {
        targets = group->members;
    } else if (request == REQ_INSTALL) {
        targets.push_back(group->getChosen(changeset.get()));
    }
    for (ZuComponent* member : targets) {
        changeset->requests[member] = request;
        if (isExplicit) {
            changeset->explicitNames.insert(member->name);
        }
    }
}

void CS::MarkComponentsByName::finish()
{
    if (names.empty()) {
        return;
    }
    std::string line = productId.empty() ? "Warning: the following component(s) were not found: "
                                         : "Warning: the following component(s) were not found in product " +
                                               productId + ": ";
    std::string joined;
    // For the names a and b, line gains each one in single quotes for the log, and joined becomes
    // "a, b" for the error text.
    for (const std::string& name : names) {
        line += " '" + name + "'";
        joined += (joined.empty() ? "" : ", ") + name;
    }
    Log::Line(Log::info) << line;
    // Without strict, missing names end as a log line. With it the error leaves accept, and
    // requests already written for the names that were found stay in the changeset.
    if (!componentSettings::strict) {
        return;
    }
    const std::string& useList = Messages::getMessage("err_comps_not_found_use_list");
    if (productId.empty()) {
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatText(Messages::getMessage("err_comps_not_found") + useList, {joined});
    }
    throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
        << formatText(Messages::getMessage("err_comps_not_found_in_prod") + useList, {productId, joined});
}

void RequestAllComponents::write(ZuComponent* component) const
{
    changeset->requests[component] = request;
    if (isExplicit) {
        changeset->explicitNames.insert(component->name);
    }
}

void RequestAllComponents::apply(nodes_t::const_iterator first, nodes_t::const_iterator last) const
{
    for (; first != last; ++first) {
        ZuCompNode* node = first->get();
        if (node == nullptr) {
            throw MORVANE_INTERNAL_ERROR();
        }
        // Sub-groups are tested too: one with another product id is skipped with its whole
        // subtree.
        if (!productId.empty() && node->getProductId() != productId) {
            continue;
        }
        if (auto* sub = dynamic_cast<ZuSubGroup*>(node)) {
            apply(sub->children.begin(), sub->children.end());
        } else if (auto* radio = dynamic_cast<ZuRadioGroup*>(node)) {
            if (request == CS::REQ_LEAVE || request == CS::REQ_REMOVE) {
                for (ZuComponent* member : radio->members) {
                    write(member);
                }
            } else if (request == CS::REQ_INSTALL) {
                ZuComponent* chosen = radio->getChosen(changeset.get());
                // A chosen member that already ends up installed new gets neither a request nor an
                // explicit name.
                if (!changeset->willBeInstalledNew(chosen)) {
                    write(chosen);
                }
            }
        } else if (auto* component = dynamic_cast<ZuComponent*>(node)) {
            // A hidden component is still written when it is installed and has
            // show_installed_hidden set. Radio-group members never reach this test.
            if (skipHidden && component->hidden &&
                !(component->show_installed_hidden && component->isInstalled())) {
                continue;
            }
            write(component);
        } else {
            throw MORVANE_INTERNAL_ERROR();
        }
    }
}
