/*
 * Compares the chosen releases of different products pair by pair and gathers the findings as text
 * and as records. For each visited release, visitRelease runs through the whole catalog, adds a
 * message for a declared incompatibility, and asks isBestWith whether the products are linked
 * before reportBest looks for a better version. All releases must be classified and the selection
 * made before the walk, because the state queries throw on an unclassified release. Findings only
 * accumulate, so a second walk with the same object would add them again.
 */
#include "catalog/ReleasesCompatibilityChecker.h"

#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "packages/Version.h"

#include <algorithm>
#include <optional>

ReleasesCompatibilityChecker::ReleasesCompatibilityChecker(BuildManager& catalog, Repository& repository)
    : catalog(catalog), repository(repository)
{
    Log::Line(Log::debug) << "DEBUG: Checking selected releases for compatibility with each others.";
}

void ReleasesCompatibilityChecker::visitRelease(std::shared_ptr<Release> m)
{
    if (!m->isApplicable()) {
        Log::Line(Log::debug) << m->getName() << " not actual, skip check";
        return;
    }
    if (m->isCurrent()) {
        Log::Line(Log::debug) << m->getName() << " is currently installed, skip check";
        return;
    }
    if (!m->isSelected()) {
        Log::Line(Log::debug) << m->displayName() << " not checked, skip check";
        return;
    }
    Log::Line(Log::debug) << "ReleasesCompatibilityChecker: check " << m->getName();

    for (const std::shared_ptr<Release>& e : catalog.getReleases()) {
        // Releases of the same product are no partners, and isBestWith would throw for them.
        if (e->getProduct()->getId() == m->getProduct()->getId()) {
            continue;
        }
        // Tested before the selection, so an installed release is passed over even if it is also
        // selected.
        if (e->isCurrent()) {
            Log::Line(Log::debug) << "  secondary " << e->getName() << " is current, skip";
        } else if (e->isSelected()) {
            Log::Line(Log::debug) << "  secondary is " << e->getName() << " checked and current, check it";
            // Asks only whether m's product names the other. The reverse is asked when the walk
            // visits e, so two products that name each other give two messages.
            if (m->isIncompatibleWith(*e)) {
                // The separator goes before the second and later messages only, so the text
                // neither starts nor ends with a line break.
                if (!errors.str().empty()) {
                    errors << "\n";
                }
                errors << formatMessage("err_incompatible_products",
                                      {m->getProduct()->getName(), e->getProduct()->getName()});
            }
            // The link may come from a release of m's product other than m; reportBest then finds
            // no entry of m's own and records nothing.
            if (isBestWith(*m, *e)) {
                reportBest(*m, *e);
            }
        } else {
            Log::Line(Log::debug) << "  secondary " << e->getName() << " is not checked for install, skip";
        }
    }
}

void ReleasesCompatibilityChecker::visitAddon(Addon&) {}

void ReleasesCompatibilityChecker::visitBuild(Build&) {}

bool ReleasesCompatibilityChecker::isBestWith(const Release& a, const Release& b) const
{
    const std::string& productId = a.getProduct()->getId();
    if (productId == b.getProduct()->getId()) {
        throw internalError("ReleasesCompatibilityChecker", 98);
    }
    // Any release of a's product, chosen or not, may name b's product.
    bool linked = false;
    // The catalog is searched rather than a alone, so the answer is the same for every release of
    // a's product.
    for (const std::shared_ptr<Release>& r : catalog.getReleases()) {
        if (r->getProduct()->getId() == productId && r->getBestWith().count(b.getProduct()->getId()) != 0) {
            linked = true;
            break;
        }
    }
    Log::Line(Log::debug) << "debug: ReleasesCompatibilityChecker::isBestWith: have products " << a.displayName()
                          << " and " << b.displayName() << " any best with link?... " << (linked ? "yes" : "no");
    return linked;
}

void ReleasesCompatibilityChecker::reportBest(const Release& a, const Release& b)
{
    Log::Line(Log::debug) << "  ReleasesCompatibilityChecker::reportBest: here I need report that " << a.displayName()
                          << " fit to " << b.displayName();
    // "0.0" marks that no best version is known yet.
    const Version none("0.0");
    std::optional<Version> best(none);
    bool matched = false;
    Log::Line(Log::debug) << "    ReleasesCompatibilityChecker::reportBest: iterate by " << a.displayName()
                          << " best_with records";
    const std::string& otherId = b.getProduct()->getId();
    // Looks for an exact match with b's version and meanwhile keeps the highest version named. If
    // a names 8.0 and 9.2 and b is 7.4, best goes from "0.0" to 8.0 to 9.2 and the warning names
    // 9.2; if b is 8.0, the match ends the search without a warning.
    for (const auto& entry : a.getBestWith()) {
        if (matched) {
            break;
        }
        Log::Line(Log::debug) << "   iter: " << entry.first << " - " << entry.second;
        // The multimap holds entries for several products; only those for b's product count.
        if (entry.first != otherId) {
            continue;
        }
        const Version current(entry.second);
        Log::Line(Log::debug) << "    check: currVersion=" << current;
        if (current == b.getVersion()) {
            Log::Line(Log::debug) << "   currVersion == b->ver() == " << b.getVersion() << " - bestMatch set to true";
            matched = true;
            continue;
        }
        if (*best == none) {
            best.emplace(current);
            Log::Line(Log::debug) << "     bestVersion is None, = currVersion, " << *best;
        }
        if (current > *best) {
            best.emplace(current);
            Log::Line(Log::debug) << "     currVersion > bestVersion, bestVersion = currVersion, " << *best;
        }
    }
    // Still "0.0" means a has no usable entry for b's product, so there is nothing to recommend.
    if (matched || *best == none) {
        return;
    }

    std::ostringstream text;
    text << a.getName() << " works better with " << b.getProduct()->getName() << " " << *best << ", but "
         << b.getName() << " was selected";
    Log::Line(Log::debug) << text.str();
    warnings << "\n" << text.str();

    const std::string& productId = a.getProduct()->getId();
    // One record per product: further warnings about the same product add items to it, and its
    // version stays that of the first.
    auto record = std::find_if(bestWith.begin(), bestWith.end(),
                               [&productId](const best_with_t& r) { return r.product_id == productId; });
    if (record == bestWith.end()) {
        bestWith.push_back(best_with_t{productId, a.getProduct()->getName(), a.getVersionText(), {}});
        // Taken afresh because push_back may move the vector's storage and invalidate the old
        // iterator.
        record = bestWith.end() - 1;
    }
    record->items.push_back(
        best_item_t{otherId, b.getProduct()->getName(), std::string(best->versionText()), b.getVersionText()});
}
