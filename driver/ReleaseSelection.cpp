/*
 * Turns the selectors from the options into release ids. Each id is passed to the catalog before
 * the next selector is resolved.
 */
#include "driver/ReleaseSelection.h"

#include "catalog/BuildManager.h"
#include "common/error.h"
#include "driver/Options.h"
#include "messages/MessageFormat.h"

namespace driver {

namespace {

// Returns the error instead of throwing it, so the throw stays visible in the caller.
error userError(const char* key, const std::string& productId)
{
    error e(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe);
    e << formatMessage(key, {productId});
    return e;
}

}  // namespace

std::string resolveReleaseSelector(const OptionsSelector& selector, BuildManager& catalog)
{
    switch (selector.kind) {
    case OptionsSelector::kindLatest: return catalog.getLatestReleaseId(selector.productId);
    case OptionsSelector::kindCurrent: {
        // Asked first to tell two failures apart: no installed version at all, or an installed
        // version for which the catalog gives no release id.
        if (catalog.getInstalledVersion(selector.productId).empty()) {
            throw userError("err_prod_nocurrent", selector.productId);
        }
        std::string id = catalog.getCurrentReleaseId(selector.productId);
        if (id.empty()) {
            throw userError("err_rel_nocurrent", selector.productId);
        }
        return id;
    }
    // Returned as given; the catalog is not consulted here.
    case OptionsSelector::kindReleaseId: return selector.releaseId;
    default: throw MORVANE_INTERNAL_ERROR();
    }
}

void selectReleasesFromOptions(BuildManager* catalog)
{
    if (!catalog) {
        throw MORVANE_INTERNAL_ERROR();
    }
    for (const OptionsSelector& selector : Options::instance()->selectors) {
        catalog->selectRelease(selector.productId, resolveReleaseSelector(selector, *catalog));
    }
}

}  // namespace driver
