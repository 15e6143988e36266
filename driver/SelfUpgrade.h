#ifndef DRIVER_SELFUPGRADE_H
#define DRIVER_SELFUPGRADE_H

#include "catalog/RequiredInstaller.h"
#include "common/checked_pointer.h"
#include "packages/Downloader.h"
#include "packages/SourceUrl.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class BuildManager;

/// Replacing the running program by another build of itself: a newer build
/// found in the self-upgrade cache at start-up, or the exact build that the
/// catalog requires (RequiredInstaller), downloaded into the cache, checked
/// against its MD5 and its reported version, and executed in place of the
/// running process.
///
/// The cache is trusted only while it is a directory owned by root that group
/// and others cannot write; a cached build and its ".md5sum" are executed only
/// when both are regular files of that kind and the digest matches.
namespace SelfUpgrade {

/// The cache directory with a trailing "/"; created (mode 0700) when missing.
/// Throws `error` when it cannot be created.
std::string selfUpgradeCacheDir();

/// The file name in the cache of the build to use: the installer binary name,
/// "_" and the required version when the catalog named one; otherwise the
/// newest version above this program's own among the cached builds, or the
/// own version when none is newer.
std::string cachedInstallerName();

/// The version the executable at path reports for
/// "--print-version-of-this-binary"; "" when it cannot be had.
std::string queryBinaryVersion(const std::string& path);

/// The first white-space-delimited word of the file; throws `error`
/// err_self_upgrade_no_md5sum when there is none or the file cannot be read.
std::string readMd5sumFile(const std::string& path);

/// The start-up switch: executes a newer, verified build from the cache with
/// the arguments the program was started with, and then does not return.
/// Returns when no switch happens. Throws only err_self_upgrade_no_md5sum
/// (an empty or unreadable ".md5sum" of the chosen build).
void switchToCachedInstaller();

/// The build a download fetches, copied from RequiredInstaller when the
/// download begins: a download in a background thread works on its own copy
/// while the main thread reads catalogs, and so RequiredInstaller, again.
struct WantedBuild {
    /// RequiredInstaller as it is now.
    static WantedBuild required();

    std::string version;
    std::string binaryDirectory;
    std::string binaryName;
    /// Filled from the ".md5sum" beside the build when the catalog named none.
    std::string md5;
};

/// Downloads the build that RequiredInstaller names from beside the catalog
/// source into the cache, checks its MD5 and the version it reports, and
/// leaves it there with mode 0500. Throws `error` (with the
/// err_unable_to_satisfy_version line on top) when the build cannot be had.
void downloadNewInstaller(const SourceUrl& source);
/// The same for the build wanted, which touches no RequiredInstaller member.
void downloadNewInstaller(const SourceUrl& source, WantedBuild& wanted);

/// A copy of the arguments the program was started with, ended by a null
/// pointer, for reexecInstaller. Valid until the next call.
char** savedArgumentVector();

/// The arguments the program was started with, followed by the options that
/// carry a wizard's state into the new process: source, target, proxy, the
/// selected releases of catalog (may be empty) and the interaction mode
/// ("textUI" or "webUI"). Ended by a null pointer; the array and its strings
/// are process-wide and valid until the next call.
char** get_arguments_with_state(const char* interactionMode, const SourceUrl& source, const std::string& target,
                                const Downloader::Proxy& proxy, const checked_autoclean_pointer<BuildManager>& catalog);

/// Replaces argv[0] by the path of the cached build to run (see
/// cachedInstallerName) and executes it with argv (ended by a null pointer).
/// When that fails, writes the reason to standard error and exits with 1.
[[noreturn]] void reexecInstaller(char** argv);

/// The download of the web wizard's background thread and its outcome. The
/// record is shared by the web mode and the thread, so that a record the web
/// mode replaces while its download still runs stays alive until the thread
/// has ended; the replaced download's outcome is then simply not read. The
/// thread writes the texts before it publishes a final state; the main thread
/// reads them only after it has seen state failed.
struct SelfUpgradeTask {
    enum { running = 0, done = 1, failed = 2 };

    explicit SelfUpgradeTask(const SourceUrl& source) : source(source), wanted(WantedBuild::required()) {}
    SelfUpgradeTask(const SelfUpgradeTask&) = delete;
    SelfUpgradeTask& operator=(const SelfUpgradeTask&) = delete;
    /// Waits for the thread unless the thread itself lets the last owner go.
    ~SelfUpgradeTask();

    /// A new record (state running) for source whose thread runs
    /// bg_self_upgrade_task on it.
    static std::shared_ptr<SelfUpgradeTask> start(const SourceUrl& source);
    int getState() const { return state.load(std::memory_order_acquire); }
    /// Waits for the download to end.
    void wait();

    std::atomic<int> state{running};
    /// Where the build is fetched from: the source when the task started.
    const SourceUrl source;
    /// The build the catalog required when the task started; only the
    /// thread uses it.
    WantedBuild wanted;
    std::string errorText;
    std::string errorClass;
    std::thread thread;
};

/// The body of the web wizard's self-upgrade thread: runs the download for its
/// task and records the outcome. Never lets an exception out.
struct bg_self_upgrade_task {
    explicit bg_self_upgrade_task(std::shared_ptr<SelfUpgradeTask> task) : task(std::move(task)) {}
    void operator()();

    std::shared_ptr<SelfUpgradeTask> task;
};

}  // namespace SelfUpgrade

#endif
