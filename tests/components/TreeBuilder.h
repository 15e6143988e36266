#ifndef TESTS_COMPONENTS_TREEBUILDER_H
#define TESTS_COMPONENTS_TREEBUILDER_H

#include "ComponentFixture.h"
#include "components/ComponentManager.h"
#include "components/ZuComponent.h"
#include "components/ZuRadioGroup.h"

#include <memory>
#include <string>
#include <vector>

namespace comptest {

/// A manager whose components are made (in a build of product quarn unless
/// another build is given) and adopted by name; the tests place them.
struct TreeBuilder {
    std::shared_ptr<Build> build = makeBuild();
    ComponentManager manager;

    ZuComponent* component(const std::string& name, int mode = ZuComponent::MODE_INSTALL,
                           ComponentsChangeset::request_mode_t selection = ComponentsChangeset::REQ_LEAVE,
                           const std::shared_ptr<Build>& of = nullptr)
    {
        return manager.adopt(makeComponent(of ? of : build, name, mode, selection)).get();
    }
    std::shared_ptr<ZuCompNode> node(ZuComponent* c) { return manager.owning(c); }
    std::shared_ptr<ZuRadioGroup> radio(const std::string& name, const std::vector<ZuComponent*>& members)
    {
        auto group = std::make_shared<ZuRadioGroup>(members.empty() ? build : members.front()->getBuild(), name,
                                                    name + " group");
        for (ZuComponent* member : members) {
            group->push(member);
        }
        return group;
    }
};

}  // namespace comptest

#endif
