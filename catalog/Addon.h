#ifndef CATALOG_ADDON_H
#define CATALOG_ADDON_H

#include "catalog/BuildList.h"
#include "packages/Version.h"

#include <iosfwd>
#include <string>
#include <vector>

class Release;

/// Optional software the catalog lists apart from the products: one release
/// of the add-on with its builds, and the ranges of product versions it is
/// made for. The build loader attaches it to the first chosen release it
/// applies to.
class Addon {
public:
    /// One range of versions of one product, both bounds included.
    struct compatible_t {
        std::string product_id;
        Version from_version;
        Version to_version;
    };

    /// Starts without builds and without compatibility records.
    Addon(const std::string& id, const std::string& name, const std::string& version, bool lazy);

    /// Appends a range; a bound that does not parse as a version fails with
    /// the version's error and a line naming the product and both bounds.
    void addCompatible(const std::string& productId, const std::string& from, const std::string& to);
    bool hasCompatibility() const { return !compatibility.empty(); }
    /// The add-on is made for the release's product at the release's version.
    /// An internal error for an add-on without ranges.
    bool applicableTo(const Release& release) const;

    const std::string& getId() const { return id; }
    const std::string& getName() const { return name; }
    /// The add-on version as written in its file.
    const std::string& getVersion() const { return version; }
    /// Listed as a lazy add-on: its build gets a lazily configured package source.
    bool isLazy() const { return lazy; }
    const BuildList& getBuilds() const { return builds; }
    BuildList& getBuilds() { return builds; }
    const std::vector<compatible_t>& getCompatibility() const { return compatibility; }

private:
    std::string id;
    std::string name;
    std::string version;
    bool lazy;
    BuildList builds;
    std::vector<compatible_t> compatibility;
};

/// Writes the add-on's id.
std::ostream& operator<<(std::ostream& os, const Addon& addon);

#endif
