#ifndef REPORT_PATCHVIEWS_H
#define REPORT_PATCHVIEWS_H

#include <boost/date_time/posix_time/ptime.hpp>

#include <string>
#include <vector>

/// What the listings read of the database of applied patches. A product
/// version is keyed by the product id and the release's version text
/// (Version::toString).
class AppliedPatchesView {
public:
    virtual ~AppliedPatchesView();

    /// The last patch applied to the product version: its version text and
    /// the time it was applied (not-a-date-time when unknown). False, and
    /// nothing set, when the database has no entry for the product version or
    /// the entry holds no patch.
    virtual bool lastPatch(const std::string& productId, const std::string& version, std::string& patchVersion,
                           boost::posix_time::ptime& appliedAt) const = 0;
    /// When the product version was recorded as installed; not-a-date-time
    /// when the database has no entry for it.
    virtual boost::posix_time::ptime installedAt(const std::string& productId, const std::string& version) const = 0;
};

/// What the releases listing reads of the patch manager: the patches on offer
/// for a product version.
class AvailablePatchesView {
public:
    /// One patch on offer.
    struct Patch {
        std::string version;
        /// May be empty.
        std::string timestamp;
        /// May be empty.
        std::string type;
        bool security = false;
        bool forced = false;
    };

    virtual ~AvailablePatchesView();

    /// The version text of the newest patch on offer; empty when there is none.
    virtual std::string latestPatchVersion(const std::string& productId, const std::string& version) const = 0;
    /// Every patch on offer, in ascending version order.
    virtual std::vector<Patch> offeredPatches(const std::string& productId, const std::string& version) const = 0;
};

#endif
