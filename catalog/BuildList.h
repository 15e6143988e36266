#ifndef CATALOG_BUILDLIST_H
#define CATALOG_BUILDLIST_H

#include <memory>
#include <vector>

class Build;
class Opsys;

/// The builds of a release or an add-on, in catalog order.
class BuildList {
public:
    using list_t = std::vector<std::shared_ptr<Build>>;

    void add(const std::shared_ptr<Build>& build) { builds.push_back(build); }

    /// The best build for os, or an empty pointer: the last compatible build
    /// whose version and environment equal the system's exactly, else the
    /// first compatible build. Incompatible builds are only logged.
    std::shared_ptr<Build> getBestBuild(const Opsys& os) const;

    list_t::const_iterator begin() const { return builds.begin(); }
    list_t::const_iterator end() const { return builds.end(); }
    list_t::size_type size() const { return builds.size(); }
    bool empty() const { return builds.empty(); }

private:
    list_t builds;
};

#endif
