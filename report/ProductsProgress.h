#ifndef REPORT_PRODUCTSPROGRESS_H
#define REPORT_PRODUCTSPROGRESS_H

#include <map>
#include <memory>
#include <string>
#include <vector>

class Release;

/// The progress of an installation by release, for the web wizard's progress
/// page: every package the installation touches is registered with the
/// release it belongs to and moves through stages as it is downloaded and
/// installed; on request the registry answers a state and a percentage per
/// release.
///
/// One registry lives per installer. Writers (the installing thread) and the
/// reader (the web back end's main thread) meet under one process-wide mutex
/// that guards the set of live registries and every package map.
class ProductsProgress {
public:
    /// Package stages, in units of work out of 3.
    enum { STAGE_REGISTERED = 0, STAGE_DOWNLOADED = 1, STAGE_INSTALLED = 3, STAGE_FAILED = -10000 };
    /// Release states; this registry never answers STATE_COMPLETED, the run
    /// itself tells when it ended.
    enum { STATE_WAITING = 0, STATE_STARTED = 1, STATE_IN_PROGRESS = 2, STATE_COMPLETED = 3, STATE_FAILED = -10000 };

    /// The answer for one release.
    struct ReleaseProgress {
        std::shared_ptr<Release> release;
        int state;
        int percent;
    };

    /// Registers the new registry among the live ones.
    ProductsProgress();
    ProductsProgress(const ProductsProgress&) = delete;
    ProductsProgress& operator=(const ProductsProgress&) = delete;
    /// Unregisters it; one that is not registered is an internal error.
    ~ProductsProgress() noexcept(false);

    /// The live registry, or null when none lives; two live ones are an internal error.
    static ProductsProgress* instance();

    /// The installation has begun.
    void setStarted();
    /// Registers a package with its release at stage 0; registering it again
    /// moves it to that release and back to stage 0.
    void add_product_package(const std::shared_ptr<Release>& release, const std::string& packageName);
    /// Sets the stage of a registered package; an unknown name is ignored.
    void set_progress(int stage, const std::string& packageName);
    /// Updates or appends one entry per release that has packages, in the
    /// order the releases were first registered; entries already in result
    /// for a release are overwritten in place. Nothing registered leaves
    /// result unchanged.
    void get_progress(std::vector<ReleaseProgress>& result) const;

    /// Makes the package lists of the selection and the repository's
    /// downloads report to the live registry, if any.
    static void connectHooks();

private:
    struct Entry {
        std::size_t release;  // index into releases
        int stage;
    };

    /// The index of the release in releases, appended on first sight.
    std::size_t releaseIndex(const std::shared_ptr<Release>& release);

    bool started;
    std::map<std::string, Entry> packages;
    /// Every release a package was registered with, in order of first registration.
    std::vector<std::shared_ptr<Release>> releases;
};

#endif
