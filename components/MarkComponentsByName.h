#ifndef COMPONENTS_MARKCOMPONENTSBYNAME_H
#define COMPONENTS_MARKCOMPONENTSBYNAME_H

#include "common/checked_pointer.h"
#include "components/ComponentManager.h"
#include "components/ComponentsChangeset.h"

#include <set>
#include <string>
#include <vector>

/// Writes requests for the named components and radio groups of a
/// product (every product for an empty id). A name matches the first
/// component or radio group of the product the walk meets; for a radio
/// group, an install request goes to its chosen member only, a leave or
/// remove request to every member. Names never met are logged and, in
/// strict mode, raise a class-2 error once the walk has ended; the
/// requests written stay.
class ComponentsChangeset::MarkComponentsByName : public ComponentManager::Visitor {
public:
    MarkComponentsByName(ComponentsChangeset* changeset, const std::string& productId,
                         const std::vector<std::string>& names, request_mode_t request, bool isExplicit);
    void visit(ZuComponent* component) override;
    void enterRadioGroup(ZuRadioGroup* group) override;
    void finish() override;

private:
    checked_pointer<ComponentsChangeset> changeset;
    std::string productId;
    /// The names not met yet.
    std::set<std::string> names;
    request_mode_t request;
    bool isExplicit;
};

#endif
