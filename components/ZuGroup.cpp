/*
 * Implements the parts that groups share and derives the mark of a sub-group from its children, so
 * marks travel up through nested groups.
 */
#include "components/ZuGroup.h"

#include "catalog/Build.h"
#include "common/error.h"

#include <atomic>
#include <set>

namespace {

std::atomic<std::uint64_t> nextSerial{0};

}  // namespace

ZuGroup::ZuGroup(const std::shared_ptr<Build>& build, const std::string& name, const std::string& description)
    : name(name), description(description), build(build), serial(nextSerial++)
{
    if (!build) {
        throw MORVANE_INTERNAL_ERROR();
    }
}

ZuGroup::~ZuGroup() = default;

std::string ZuGroup::getName() const
{
    return description;
}

std::string ZuGroup::getProductId() const
{
    return productIdOf(*build);
}

char ZuSubGroup::getMark() const
{
    std::set<char> marks;
    for (const std::shared_ptr<ZuCompNode>& child : children) {
        marks.insert(child->getMark());
    }
    if (marks.empty()) {
        return ' ';
    }
    // The set holds each distinct mark once: '*' and '*' give '*', while '*' and a blank give '.'.
    return marks.size() == 1 ? *marks.begin() : '.';
}
