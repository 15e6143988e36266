#include "packages/PreferredNames.h"

namespace {

std::set<std::string>& names()
{
    // Never destroyed: resolvers may run while static objects are torn down.
    static auto* set = new std::set<std::string>;
    return *set;
}

}  // namespace

namespace preferredNames {

void add(const std::string& name)
{
    names().insert(name);
}

bool contains(const std::string& name)
{
    return names().count(name) != 0;
}

const std::set<std::string>& all()
{
    return names();
}

}  // namespace preferredNames
