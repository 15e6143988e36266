/*
 * Keeps a stage for every registered package and folds the stages into one state and percentage
 * per release when asked. Packages refer to their release by its index in a list that is appended
 * to and never shortened, so an index stays valid for the life of the registry. The hooks find the
 * live registry through instance(), which reads two atomics rather than taking the mutex;
 * constructor and destructor refresh those atomics while they hold it.
 */
#include "report/ProductsProgress.h"

#include "catalog/Release.h"
#include "common/Log.h"
#include "common/error.h"
#include "components/ComponentHooks.h"
#include "packages/Repository.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

namespace {

// Guards the set of live registries and the package maps of all of them.
// Constant-initialised, so it exists before any static constructor runs.
std::mutex registryMutex;

// Built on first use, so a registry constructed during static initialisation still finds the set
// ready. Callers hold registryMutex.
std::set<ProductsProgress*>& liveRegistries()
{
    static std::set<ProductsProgress*> registries;
    return registries;
}

// What instance() reads without the mutex: the count of live registries and
// the one that lives when there is exactly one.
std::atomic<std::size_t> liveCount{0};
std::atomic<ProductsProgress*> soleRegistry{nullptr};

// Callers hold registryMutex. The pointer is stored before the count, so a reader that sees the
// count rise from 0 to 1 also sees the pointer.
void publishLive()
{
    const std::set<ProductsProgress*>& registries = liveRegistries();
    soleRegistry = registries.size() == 1 ? *registries.begin() : nullptr;
    liveCount = registries.size();
}

}  // namespace

ProductsProgress::ProductsProgress() : started(false)
{
    std::lock_guard<std::mutex> guard(registryMutex);
    liveRegistries().insert(this);
    publishLive();
    Log::Line(Log::debug) << "ProductsProgress::ProductsProgress(): _instance=" << static_cast<const void*>(this);
}

// Destructors are noexcept by default; without noexcept(false) the throw below would end the
// process instead of reaching a handler.
ProductsProgress::~ProductsProgress() noexcept(false)
{
    std::lock_guard<std::mutex> guard(registryMutex);
    if (liveRegistries().erase(this) == 0) {
        throw internalError("ProductsProgress", 23);
    }
    publishLive();
    Log::Line(Log::debug) << "ProductsProgress::~ProductsProgress(): this=" << static_cast<const void*>(this);
}

ProductsProgress* ProductsProgress::instance()
{
    // Read once, so both tests judge the same value even while another thread adds or removes a
    // registry.
    const std::size_t count = liveCount;
    if (count == 0) {
        return nullptr;
    }
    if (count > 1) {
        throw internalError("ProductsProgress", 31);
    }
    return soleRegistry;
}

void ProductsProgress::setStarted()
{
    std::lock_guard<std::mutex> guard(registryMutex);
    started = true;
}

// Callers hold registryMutex. Releases are compared by pointer, not by id: two objects with the
// same id get two indexes, and a null release gets one of its own.
std::size_t ProductsProgress::releaseIndex(const std::shared_ptr<Release>& release)
{
    for (std::size_t i = 0; i < releases.size(); ++i) {
        if (releases[i] == release) {
            return i;
        }
    }
    releases.push_back(release);
    return releases.size() - 1;
}

void ProductsProgress::add_product_package(const std::shared_ptr<Release>& release, const std::string& packageName)
{
    Log::Line(Log::debug) << "ProductsProgress::add_product_package: '" << (release ? release->getId() : std::string())
                          << "': " << packageName;
    std::lock_guard<std::mutex> guard(registryMutex);
    Entry& entry = packages[packageName];
    // Overwriting the index is what moves a package. Its former release stays in the list,
    // possibly with no packages left, which get_progress skips.
    entry.release = releaseIndex(release);
    entry.stage = STAGE_REGISTERED;
}

void ProductsProgress::set_progress(int stage, const std::string& packageName)
{
    Log::Line(Log::debug) << "ProductsProgress::set_progress: " << packageName << " stage " << stage;
    std::lock_guard<std::mutex> guard(registryMutex);
    auto found = packages.find(packageName);
    if (found != packages.end()) {
        // Stored without a range check; get_progress copes with sums that come out negative or
        // above the total.
        found->second.stage = stage;
    }
}

void ProductsProgress::get_progress(std::vector<ReleaseProgress>& result) const
{
    std::lock_guard<std::mutex> guard(registryMutex);
    if (packages.empty()) {
        Log::Line(Log::debug) << "ProductsProgress::get_progress: no data for now";
        return;
    }
    struct Sums {
        long total = 0;
        long done = 0;
        bool failed = false;
    };
    // Indexed like releases, so one pass over the packages fills the sums of all releases.
    std::vector<Sums> sums(releases.size());
    for (const auto& package : packages) {
        Sums& s = sums[package.second.release];
        s.total += 3;
        if (package.second.stage == STAGE_FAILED) {
            // STAGE_FAILED is a marker, not an amount of work, so it is kept out of the sum. The
            // package still counts in the total: one installed and one failed package give 3 of 6,
            // failed at 50 percent.
            s.failed = true;
        } else {
            s.done += package.second.stage;
        }
    }
    for (std::size_t i = 0; i < releases.size(); ++i) {
        const Sums& s = sums[i];
        if (s.total == 0) {
            continue;  // every package of the release moved to another one
        }
        auto entry = std::find_if(result.begin(), result.end(),
                                  [&](const ReleaseProgress& r) { return r.release == releases[i]; });
        if (entry == result.end()) {
            result.push_back(ReleaseProgress{releases[i], 0, 0});
            // push_back may reallocate the vector, so the iterator is taken afresh.
            entry = result.end() - 1;
        }
        // One failed package decides the state, whatever the others have reached. The started flag
        // matters just while no work is done.
        if (s.failed) {
            entry->state = STATE_FAILED;
        } else if (s.done != 0) {
            entry->state = STATE_IN_PROGRESS;
        } else {
            entry->state = started ? STATE_STARTED : STATE_WAITING;
        }
        long percent = 0;
        if (s.done < 0) {
            Log::Line(Log::warning) << "WARNING: Internal error in ProductsProgress::get_progress(): num_done[rel]="
                                    << s.done << " - percent is negative, dropped";
        } else {
            // Integer division rounds down: one downloaded and one installed package give 4 of 6
            // units, 400 / 6 = 66 percent.
            percent = s.done * 100 / s.total;
            if (percent > 100) {
                Log::Line(Log::debug) << "DEBUG: ProductsProgress::get_progress(): percents too big- " << percent
                                      << ", strip to 100";
                percent = 100;
            }
        }
        entry->percent = static_cast<int>(percent);
    }
}

void ProductsProgress::connectHooks()
{
    // The registry is looked up at each call rather than captured, so the hooks can be connected
    // before one exists and outlast it. Without a live registry the call does nothing.
    componentHooks::productPackage = [](const std::shared_ptr<Release>& release, const std::string& packageName) {
        if (ProductsProgress* progress = instance()) {
            progress->add_product_package(release, packageName);
        }
    };
    Repository::setPackageDownloadedHook([](const std::string& packageName) {
        if (ProductsProgress* progress = instance()) {
            progress->set_progress(STAGE_DOWNLOADED, packageName);
        }
    });
}
