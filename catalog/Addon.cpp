/*
 * Keeps an add-on's product version ranges and decides whether a release falls inside one of them.
 * Ranges are collected first through addCompatible; applicableTo then compares them with the
 * release's product id and version. Asking before a range exists is treated as a programming
 * error, not as "no".
 */
#include "catalog/Addon.h"

#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/error.h"

#include <ostream>

Addon::Addon(const std::string& id, const std::string& name, const std::string& version, bool lazy)
    : id(id), name(name), version(version), lazy(lazy)
{
}

void Addon::addCompatible(const std::string& productId, const std::string& from, const std::string& to)
{
    Log::Line(Log::debug) << "DEBUG: Addon::addCompatible: prod_id=" << productId << ", from=" << from << ", to=" << to;
    try {
        // Both bounds are parsed before the vector is touched, so a bad bound leaves the ranges
        // already stored unchanged.
        compatibility.push_back(compatible_t{productId, Version(from), Version(to)});
    } catch (error& e) {
        e.wrap(error::unset, error::unset, error::unset, error::unset)
            << "Wrong addon's compat info: " << productId << "  from " << from << " to " << to;
        throw;
    }
}

bool Addon::applicableTo(const Release& release) const
{
    if (compatibility.empty()) {
        throw internalError("Addon", 56);
    }
    const Version& version = release.getVersion();
    // A miss only moves on to the next range, since one product may have several. With 1.0 to 2.0
    // and 3.0 to 4.0, release 3.5 is too high for the first and fits the second.
    for (const compatible_t& range : compatibility) {
        if (range.product_id != release.getProduct()->getId()) {
            continue;
        }
        Log::Line(Log::debug) << "Addon::applicableTo: release " << version << ", addon applicable from "
                              << range.from_version << " to " << range.to_version;
        if (version < range.from_version) {
            Log::Line(Log::debug) << "DEBUG: Addon::applicableTo: version too low for " << range.product_id;
        } else if (version > range.to_version) {
            Log::Line(Log::debug) << "DEBUG: Addon::applicableTo: version too high for " << range.product_id;
        } else {
            Log::Line(Log::debug) << "DEBUG: Addon::applicableTo: merge addon " << id << " because it fit for release "
                                  << release.displayName();
            return true;
        }
    }
    return false;
}

std::ostream& operator<<(std::ostream& os, const Addon& addon)
{
    return os << addon.getId();
}
