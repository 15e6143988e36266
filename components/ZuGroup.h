#ifndef COMPONENTS_ZUGROUP_H
#define COMPONENTS_ZUGROUP_H

#include "components/ZuCompNode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Build;

/// A group of components that a build description declares: a sub-group,
/// which only structures the listing, or a radio group.
class ZuGroup : public ZuCompNode {
public:
    /// An empty build is an internal error.
    ZuGroup(const std::shared_ptr<Build>& build, const std::string& name, const std::string& description);
    ZuGroup(const ZuGroup&) = delete;
    ZuGroup& operator=(const ZuGroup&) = delete;
    ~ZuGroup() override;

    /// The description.
    std::string getName() const override;
    std::string getProductId() const override;
    /// The group has no member.
    virtual bool isEmpty() const = 0;

    const std::shared_ptr<Build>& getBuild() const { return build; }
    /// Creation order of groups, the identity their debug lines print.
    std::uint64_t getSerial() const { return serial; }

    /// The group's id; a component's requires list may name it.
    std::string name;
    std::string description;

private:
    std::shared_ptr<Build> build;
    std::uint64_t serial;
};

/// A group that structures the listing: its nodes, nested groups included,
/// in the order of the build description.
class ZuSubGroup : public ZuGroup {
public:
    using ZuGroup::ZuGroup;

    /// The children's common mark; '.' when they differ, a blank without children.
    char getMark() const override;
    bool isEmpty() const override { return children.empty(); }

    std::vector<std::shared_ptr<ZuCompNode>> children;
};

#endif
