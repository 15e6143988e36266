// Pruning, cropping and selection of the catalog's releases.

#include "catalog/BuildManager.h"

#include "catalog/Addon.h"
#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "packages/Version.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

namespace {

/// Collects the releases of every product that conflicts, in either
/// direction, with an installed product. Each product is looked at once, at
/// the first of its releases the walk meets.
class to_remove : public BuildManager::Visitor {
public:
    explicit to_remove(const BuildManager* manager) : manager(manager) {}

    // Nothing is removed here. Conflicting releases are only collected in drop, so the manager's
    // list stays unchanged while the loop below runs over it.
    void visitRelease(std::shared_ptr<Release> release) override
    {
        const std::string& productId = release->getProduct()->getId();
        if (!processed.insert(productId).second) {
            return;
        }
        // An empty version means the product is not installed, so it cannot push out others.
        const std::string installed = manager->getInstalledVersion(productId);
        if (installed.empty()) {
            return;
        }
        for (const std::shared_ptr<Release>& other : manager->getReleases()) {
            // An installed product does not count against its own releases, whatever they declare.
            if (other->getProduct()->getId() == productId) {
                continue;
            }
            if (!release->isIncompatibleWith(*other) && !other->isIncompatibleWith(*release)) {
                continue;
            }
            // Another installed product may already have claimed this release, in which case only
            // the first conflict is logged.
            if (!drop.insert(other).second) {
                continue;
            }
            Log::Line(Log::debug) << "DEBUG: drop " << other->getId() << " because version " << installed
                                  << " of conflicting product '" << productId << "' is already installed.";
        }
    }
    void visitAddon(Addon&) override {}
    void visitBuild(Build&) override {}

    /// Keep: the release is not to be dropped.
    bool operator()(const Release& release) const { return dropped.count(&release) == 0; }
    /// Makes the predicate answer from what the walk collected.
    void seal()
    {
        for (const std::shared_ptr<Release>& release : drop) {
            dropped.insert(release.get());
        }
        // The shared pointers must go before keepReleases runs: it compares use counts, and a
        // reference left here would look like an outside holder and keep the release's builds
        // linked.
        drop.clear();
    }

private:
    const BuildManager* manager;
    std::set<std::shared_ptr<Release>, std::owner_less<std::shared_ptr<Release>>> drop;
    std::set<std::string> processed;
    // Plain addresses, used for lookup and not dereferenced, so they add nothing to the use
    // counts.
    std::set<const Release*> dropped;
};

/// "<prefix> 'a' 'b')": each text preceded by " '" and followed by "'".
std::string quotedList(const std::string& prefix, const std::vector<std::string>& texts)
{
    std::string line = prefix;
    for (const std::string& text : texts) {
        line += " '" + text + "'";
    }
    return line + ")";
}

}  // namespace

const char* const BuildManager::defaultProductId = "quarn";

// Splits the list by the predicate, moves the rejected releases into a local list and then unlinks
// those that nothing outside still holds. They are freed when that local list goes out of scope.
void BuildManager::keepReleases(const std::function<bool(const Release&)>& keep)
{
    // The stable form keeps the survivors in their order, which cropByTags relies on when it gives
    // a tag to the first release that carries it.
    const auto tail = std::stable_partition(releases.begin(), releases.end(),
                                            [&keep](const std::shared_ptr<Release>& r) { return keep(*r); });
    // Moving rather than copying leaves exactly one reference per release in this list, the 1 in
    // the use count test below.
    releases_t dropped(std::make_move_iterator(tail), std::make_move_iterator(releases.end()));
    releases.erase(tail, releases.end());

    // A dropped release and its builds hold each other. When nothing else
    // holds the release or one of its builds, it lets go of its builds so
    // that both are freed.
    for (const std::shared_ptr<Release>& release : dropped) {
        // Each build whose parent is this release accounts for one reference to it. With two such
        // builds the expected use count is 1 + 2 = 3; a caller that also holds the release makes
        // it 4, and the builds stay attached.
        long links = 0;
        bool sharedBuild = false;
        auto count = [&](const BuildList& builds) {
            for (const auto& build : builds) {
                if (build->getParent() == release) {
                    ++links;
                    sharedBuild = sharedBuild || build.use_count() > 1;
                }
            }
        };
        count(release->getBuilds());
        // Builds listed under add-ons can have this release as parent too, so their references
        // must enter the count.
        for (const auto& addon : addons) {
            count(addon->getBuilds());
        }
        if (!sharedBuild && release.use_count() == 1 + links) {
            release->builds = BuildList();
        }
    }
}

// Inapplicable releases go first, so the conflict check compares only the releases that passed.
void BuildManager::removeNotActualReleases()
{
    Log::Line(Log::debug) << "DEBUG: Removing not actual releases...";
    keepReleases([](const Release& release) { return release.isApplicable(); });
    to_remove conflicting(this);
    accept(conflicting);
    // The predicate reads the sealed set, which is empty until this call; without it every release
    // would be kept.
    conflicting.seal();
    // The reference wrapper spares std::function a copy of the visitor and its sets.
    keepReleases(std::cref(conflicting));
    Log::Line(Log::debug) << "DEBUG: Removing not actual releases: done";
}

void BuildManager::removeHiddenProducts()
{
    Log::Line(Log::debug) << "DEBUG: Removing releases of products that are hidden for clean installation...";
    keepReleases([](const Release& release) {
        const int mode = release.getUpdateMode();
        // The update mode has to be determined before this step; an unset one is an internal
        // error, not a reason to keep or drop.
        if (mode == Release::modeUnset) {
            throw internalError("BuildManager", 50);
        }
        // Hidden products lose only the releases that would be fresh installations; releases in
        // other modes stay.
        return mode != Release::modeInstall || !release.getProduct()->isHiddenToInstall();
    });
    Log::Line(Log::debug) << "DEBUG: Removing releases of products that are hidden for clean installation: done";
}

void BuildManager::cropByTags(const std::vector<std::string>& tiers, const std::vector<std::string>& keptIds)
{
    Log::Line(Log::debug) << quotedList("DEBUG: Cropping releases by tags (", tiers);
    if (!keptIds.empty()) {
        Log::Line(Log::debug) << quotedList("DEBUG: Keep releases (", keptIds);
    }
    // Without tiers there is no filter: everything stays, and keptIds has no effect.
    if (tiers.empty()) {
        return;
    }

    // Each tier tag goes, per product, to the first release that carries it.
    std::map<std::string, std::vector<std::string>> remaining;
    std::set<const Release*> kept;
    for (const std::shared_ptr<Release>& release : releases) {
        const std::string& productId = release->getProduct()->getId();
        auto tags = remaining.find(productId);
        if (tags == remaining.end()) {
            // Every product starts with the full tier list and uses it up independently of the
            // others.
            tags = remaining.emplace(productId, tiers).first;
        }
        bool matched = false;
        // With tiers "stable" and "release", a first release tagged "release" takes that tag, and
        // a second tagged with both takes the remaining "stable". A third tagged "stable" finds
        // nothing left and stays only if it is current or listed in keptIds.
        for (auto tag = tags->second.begin(); tag != tags->second.end();) {
            if (!release->getTags().contains(*tag)) {
                ++tag;
                continue;
            }
            // A release can take several tags at once; the one earliest in tier order is recorded
            // as its match.
            if (!matched) {
                release->setMatchedTierTag(*tag);
            }
            matched = true;
            tag = tags->second.erase(tag);
        }
        // The current release survives without a tier tag, so the installed pointers collected
        // below outlive the crop.
        matched = matched || release->isCurrent();
        if (matched || std::find(keptIds.begin(), keptIds.end(), release->getId()) != keptIds.end()) {
            kept.insert(release.get());
        }
    }
    // A product whose newer releases all fall outside the tiers still has
    // newer releases: the wizard must not say that the latest is installed.
    std::map<std::string, const Release*> installed;
    for (const std::shared_ptr<Release>& release : releases) {
        if (release->isCurrent()) {
            installed.emplace(release->getProduct()->getId(), release.get());
        }
    }
    // This has to precede the final keepReleases, which takes the releases examined here out of
    // the list.
    for (const std::shared_ptr<Release>& release : releases) {
        const auto current = installed.find(release->getProduct()->getId());
        if (kept.count(release.get()) == 0 && current != installed.end() &&
            release->getVersion() > current->second->getVersion()) {
            newerBeyondTiers.insert(current->first);
        }
    }
    keepReleases([&kept](const Release& release) { return kept.count(&release) != 0; });
}

// Sets the flag on the match and clears it on the product's other releases in one pass, leaving
// other products untouched. When the id is not found, the flags are already cleared by the time
// the error is thrown.
void BuildManager::selectRelease(const std::string& productId, const std::string& releaseId)
{
    bool productSeen = false;
    bool releaseFound = false;
    for (const std::shared_ptr<Release>& release : releases) {
        // An empty productId lets releases of all products through to the id comparison.
        if (!productId.empty() && release->getProduct()->getId() != productId) {
            continue;
        }
        productSeen = true;
        const bool chosen = release->getId() == releaseId;
        release->setSelected(chosen);
        releaseFound = releaseFound || chosen;
    }
    if (productSeen && releaseFound) {
        return;
    }

    const std::string product =
        productId.empty() ? "<default=" + std::string(defaultProductId) + ">" : productId;
    error e(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe);
    // If no release passed the product filter, the product is reported as unknown; otherwise the
    // release id is.
    if (!productSeen) {
        e << formatMessage("err_no_product_id", {product});
    } else {
        e << formatMessage("err_no_release_id", {releaseId, product});
    }
    e << "\n" << formatMessage("err_no_prod_rel_id_advice");
    throw e;
}

// Steps in only when no release of any product is current, and leaves the selection alone if the
// default product has no latest release. Otherwise selectRelease does the work, and its error
// passes through to the caller.
void BuildManager::selectDefaultProductLatest()
{
    static const char* const prefix = "DEBUG: Selecting release of default product if no releases are current";
    Log::Line(Log::debug) << prefix << "...";
    const bool anyCurrent = std::any_of(releases.begin(), releases.end(),
                                        [](const std::shared_ptr<Release>& r) { return r->isCurrent(); });
    if (anyCurrent) {
        Log::Line(Log::debug) << prefix << ": nothing to do, there are current releases";
        return;
    }
    const std::string latest = getLatestReleaseId(defaultProductId);
    if (latest.empty()) {
        Log::Line(Log::debug) << prefix << ": nothing to do, cannot select latest release id for " << defaultProductId;
        return;
    }
    selectRelease(defaultProductId, latest);
    Log::Line(Log::debug) << prefix << ": done, selected " << defaultProductId << "/" << latest;
}
