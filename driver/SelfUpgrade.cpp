/*
 * Replaces the running installer with another build of itself, kept in a cache directory on this
 * machine. One path looks at start-up for a newer cached build and checks directory, files, digest
 * and version before switching to it; the other downloads a wanted build into the cache, directly
 * or on the background thread of a SelfUpgradeTask. Both rely on reexecInstaller for the restart,
 * which works out the cache file name again from RequiredInstaller, so the version there must
 * still be the one that was downloaded. The arguments for the new process are either those of the
 * start-up or those plus the present state of the run, and they live in static storage because
 * execv reads them through raw pointers.
 */
#include "driver/SelfUpgrade.h"

#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/BuildInfo.h"
#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/Md5.h"
#include "common/SystemPaths.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "driver/ArgumentMask.h"
#include "driver/Options.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/FileFetcher.h"
#include "packages/SourceUrl.h"
#include "packages/Version.h"
#include "webui/WebSecret.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <typeinfo>
#include <vector>

namespace SelfUpgrade {

namespace {

/// An argument array ended by a null pointer, with the strings it points to.
/// The process is replaced soon after it is handed out; its strings live
/// until the array is built again.
struct ArgumentVector {
    // Invalidates the array handed out before, together with its strings.
    void clear()
    {
        pointers.clear();
        strings.clear();
    }
    void push(const std::string& text)
    {
        strings.push_back(text);
        // Points into the string just stored, not into the caller's text, which may be a
        // temporary. For an empty text this is the address of its terminator, hence a valid empty
        // argument.
        pointers.push_back(&strings.back()[0]);
    }
    char** finish()
    {
        // Call this once, after the last push: a further push would land behind the null pointer,
        // where execv does not look, and could also move the array already returned.
        pointers.push_back(nullptr);
        return pointers.data();
    }

    // A deque leaves its elements in place when it grows at the end. In a vector, growth would
    // move the strings, and pointers to short texts held inside the string objects would dangle.
    std::deque<std::string> strings;
    std::vector<char*> pointers;
};

/// The array that get_arguments_with_state hands out.
ArgumentVector stateArguments;
/// The copy of the start-up arguments that savedArgumentVector hands out.
ArgumentVector startArguments;
/// The program reexecInstaller puts into argv[0].
std::string execPath;

/// Hexadecimal digests are equal whatever the case of their letters.
bool sameDigest(const std::string& a, const std::string& b)
{
    // Two empty digests do not count as equal, so a missing digest cannot pass for a match. "AB12"
    // and "ab12" do match.
    return !a.empty() && a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

/// Root's own, and nobody else may change it: the only state of a cache entry
/// or of the cache itself that may decide what runs as root.
bool ownedByRootAndNotShared(const struct stat& st)
{
    // Tests the owner and the two write bits, 020 for the group and 002 for others: root's file
    // with mode 0755 passes, with 0775 it fails.
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isSafeCacheFile(const std::string& path)
{
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link is no regular file here and is refused
    // wherever it points. A file that does not exist is refused as well.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ownedByRootAndNotShared(st);
}

/// The version at the end of a cache file name: three groups of decimal digits
/// joined by ".". Empty when the rest of the name is anything else.
std::string cachedVersionOf(const std::string& fileName, const std::string& prefix)
{
    if (fileName.compare(0, prefix.size(), prefix) != 0) {
        return std::string();
    }
    const std::string rest = fileName.substr(prefix.size());
    int groups = 0;
    bool digitBefore = false;
    // Counts a group at its first digit and accepts a dot only directly after a digit. "18.0.3"
    // ends with three groups and is returned. "18..3" stops at the second dot, "18.0.3.md5sum" at
    // the "m", and "18.0." fails at the end because no digit precedes it.
    for (char c : rest) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            if (!digitBefore) {
                ++groups;
            }
            digitBefore = true;
        } else if (c == '.' && digitBefore) {
            digitBefore = false;
        } else {
            return std::string();
        }
    }
    return digitBefore && groups == 3 ? rest : std::string();
}

/// The arguments saved at start-up become the start of the given vector.
void copyStartArguments(ArgumentVector& into)
{
    into.clear();
    // Stops at the saved count or at the first null pointer, whichever comes first. If nothing was
    // saved, the vector stays empty.
    for (int i = 0; i < Options::savedArgc && Options::savedArgv && Options::savedArgv[i]; ++i) {
        into.push(Options::savedArgv[i]);
    }
}

/// Removes a downloaded build that failed its checks, so that no later start
/// picks it from the cache. Its ".md5sum" stays, like every digest file.
void discardDownloadedBuild(const std::string& path)
{
    // A failed removal is only logged, so that it does not take the place of the error which made
    // the caller discard the build.
    try {
        fileops::remove(path);
    } catch (...) {
        Log::Line(Log::info) << "SelfUpgrade: unable to remove " << path;
    }
}

}  // namespace

std::string selfUpgradeCacheDir()
{
    // Creates the directory when needed and returns its path with a trailing "/", which callers
    // use for joining names and as a prefix for comparison. A directory that already exists is
    // returned as found; switchToCachedInstaller and downloadNewInstaller examine owner and mode
    // themselves.
    const std::string dir = paths::selfUpgradeCache;
    if (!fileops::exists(dir)) {
        // Masks out all rights of group and others from the moment of creation. The mask belongs
        // to the whole process, so it is put back on the failure path too.
        const mode_t previous = ::umask(077);
        try {
            fileops::create_directory(dir);
        } catch (...) {
            ::umask(previous);
            throw;
        }
        ::umask(previous);
    }
    return dir + "/";
}

namespace {

// Gives a name without promising that such a file exists. A required version is used as it is;
// otherwise the directory is searched for the highest version.
std::string cachedInstallerName(const std::string& requiredVersion)
{
    const std::string binaryName = installerBinaryName();
    if (!requiredVersion.empty()) {
        return binaryName + "_" + requiredVersion;
    }
    // The search starts from the running build's own version, so older cache entries never win. If
    // nothing newer is found, the name carries the own version.
    std::string best = buildinfo::version;
    const std::string dir = selfUpgradeCacheDir();
    const std::string prefix = binaryName + "_";
    if (DIR* listing = ::opendir(dir.c_str())) {
        while (const struct dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            struct stat st;
            // Drops "." and "..", other directories, and entries that vanish between the listing
            // and this call.
            if (::stat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                continue;
            }
            const std::string version = cachedVersionOf(name, prefix);
            if (!version.empty() && Version(version) > Version(best)) {
                best = version;
            }
        }
        ::closedir(listing);
    }
    return binaryName + "_" + best;
}

}  // namespace

std::string cachedInstallerName()
{
    // Reads the required version at the time of the call, so the result can differ once
    // RequiredInstaller has been filled in.
    return cachedInstallerName(RequiredInstaller::version);
}

// Takes a copy of the global requirement, so that a download can work on and complete its own
// record.
WantedBuild WantedBuild::required()
{
    WantedBuild wanted;
    wanted.version = RequiredInstaller::version;
    wanted.binaryDirectory = RequiredInstaller::binary_directory;
    wanted.binaryName = RequiredInstaller::binary_name;
    wanted.md5 = RequiredInstaller::md5;
    return wanted;
}

// Runs the file itself to ask for its version, so whoever calls this has to check the file
// beforehand. Every failure, from a file that will not start to one that prints nothing, comes
// back as an empty string.
std::string queryBinaryVersion(const std::string& path)
{
    try {
        const std::string output = readCommandOutputNonEmpty(shellQuote(path), "--print-version-of-this-binary");
        Log::Line(Log::debug) << "DEBUG: SelfUpgrade: version is " << output;
        return trim(output);
    } catch (...) {
        Log::Line(Log::debug) << "Warning: unable to get version from ZU executable " << path;
        return std::string();
    }
}

std::string readMd5sumFile(const std::string& path)
{
    std::ifstream file(path.c_str());
    std::string word;
    // Takes only the first word, so both a bare digest and the usual md5sum line, digest followed
    // by file name, can be read. An unreadable or blank file is an error and not an empty digest.
    if (!(file >> word)) {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << Messages::getMessage("err_self_upgrade_no_md5sum");
    }
    return word;
}

// Returning from this means that the present build goes on; after a successful switch it does not
// return. The checks run from the directory inwards, and the cached file is started, even just to
// ask its version, only after its digest has matched.
void switchToCachedInstaller()
{
    const Version own(buildinfo::version);
    Log::Line(Log::debug) << "DEBUG: SelfUpgrade: current version ZU is " << buildinfo::version;

    // A cache that cannot be had only means there is nothing to switch to.
    std::string dir;
    struct stat st;
    try {
        dir = selfUpgradeCacheDir();
    } catch (error&) {
    }
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Log::Line(Log::debug) << "DEBUG: SelfUpgrade: unable to get status of cache directory.";
        return;
    }
    // Comes before anything in the directory is read: whoever may write there could swap files
    // between a later check and their use.
    if (!ownedByRootAndNotShared(st)) {
        Log::Line(Log::info) << "DEBUG: SelfUpgrade: cache directory is unsecure, avoid to using it.";
        return;
    }

    const std::string candidate = dir + cachedInstallerName();
    // reexecInstaller puts the cache path into argv[0], so a build restarted from the cache stops
    // here. Without this test it could go on switching again and again.
    const char* started = Options::savedArgc > 0 && Options::savedArgv ? Options::savedArgv[0] : nullptr;
    if (started && std::strncmp(started, dir.c_str(), dir.size()) == 0) {
        Log::Line(Log::debug) << "DEBUG: SelfUpgrade: already runing from cache.";
        return;
    }

    Log::Line(Log::debug) << "DEBUG: SelfUpgrade: search cached ZU binary in " << candidate;
    if (!fileops::exists(candidate)) {
        Log::Line(Log::debug) << "DEBUG: SelfUpgrade: not exists, return ";
        return;
    }
    Log::Line(Log::debug) << "DEBUG: SelfUpgrade: exists, checking md5sum for it";
    const std::string md5File = candidate + ".md5sum";
    if (!fileops::exists(md5File)) {
        Log::Line(Log::debug) << "DEBUG: SelfUpgrade: md5sum file is not exists, return ";
        return;
    }
    // The digest file has to meet the same conditions as the binary, because it decides whether
    // the binary counts as intact.
    if (!isSafeCacheFile(candidate) || !isSafeCacheFile(md5File)) {
        Log::Line(Log::debug) << "DEBUG: SelfUpgrade: cached file is unsecure, do not execute it.";
        return;
    }

    const std::string expected = readMd5sumFile(md5File);
    if (!sameDigest(md5HexOfFile(candidate), expected)) {
        Log::Line(Log::info) << "SelfUpgrade: md5 missmatch, do not execute this file.";
        return;
    }

    const std::string version = queryBinaryVersion(candidate);
    Log::Line(Log::debug) << "DEBUG: SelfUpgrade: version ZU in cache is " << version;
    // A file that gives no version is neither started nor removed.
    if (version.empty()) {
        return;
    }
    try {
        // Only a strictly newer build is worth a restart. If the running build and the cached one
        // both say 18.0.3, the test fails and the cached file is removed; its ".md5sum" stays.
        if (Version(version) > own) {
            Log::Line(Log::debug) << "DEBUG: SelfUpgrade: in cache is more recent, switch to it";
            reexecInstaller(savedArgumentVector());
        }
        Log::Line(Log::debug) << "DEBUG: SelfUpgrade: not execute from cache, clean it.";
        fileops::remove(candidate);
    } catch (...) {
        Log::Line(Log::debug) << "Warning: unable to execute version from ZU self-upgrade cache.";
    }
}

// Brings the wanted build into the cache and checks it, without restarting anything. The record is
// also an output: a digest it lacks is read from the source and left in wanted.md5 for the caller.
void downloadNewInstaller(const SourceUrl& source, WantedBuild& wanted)
{
    Log::Line(Log::notice) << "Getting new version of Quarn Installer...";
    try {
        const std::string cacheDir = selfUpgradeCacheDir();
        // Whatever lands here is executed as root later.
        struct stat st;
        if (::stat(cacheDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !ownedByRootAndNotShared(st)) {
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << "The self-upgrade cache directory is not safe: it must be owned by root "
                   "and not writable by group or others.";
        }
        const SourceUrl base(dirNameOf(source.str()) + wanted.binaryDirectory);
        FileFetcher fetcher(base.str(), cacheDir);
        const std::string local = cachedInstallerName(wanted.version);

        // The digest has to be known before the binary is fetched, since it serves both to
        // recognize a cached copy and to check the download.
        if (wanted.md5.empty()) {
            const std::string md5File =
                fetcher.fetch(wanted.binaryName + ".md5sum", std::string(), local + ".md5sum");
            wanted.md5 = readMd5sumFile(md5File);
        }

        const std::string path = cacheDir + local;
        // A file already in the cache with the right digest is used again, which saves the
        // download after a repeated start.
        if (!(fileops::exists(path) && sameDigest(md5HexOfFile(path), wanted.md5))) {
            const std::string fetched = fetcher.fetch(wanted.binaryName, wanted.md5, local);
            if (::strcasecmp(fetched.c_str(), path.c_str()) != 0) {
                // A local source hands out its own file, which must stay where it is.
                if (fileops::exists(path)) {
                    fileops::remove(path);
                }
                fileops::copy_file(fetched, path);
            }
            // When the digest came from the product's configuration, no ".md5sum" file has been
            // fetched. switchToCachedInstaller ignores a build without one, so it is written next
            // to the binary here.
            fileops::writeFileAtomically(path + ".md5sum", wanted.md5, 0600);
        }

        // The build needs the execute right before queryBinaryVersion and later execv can start
        // it. Mode 0500 lets the owner read and run it and takes every right from the others.
        if (::chmod(path.c_str(), 0500) != 0) {
            throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportNeeded)
                << "Unable to change permissions on fresh Quarn Installer file.";
        }

        if (!wanted.version.empty()) {
            const std::string version = queryBinaryVersion(path);
            bool satisfies = false;
            try {
                // The version must match exactly, so a newer build is refused too: with 18.0.5
                // wanted and 18.0.6 reported, the file is discarded and the error names 18.0.6. An
                // answer that cannot be read as a version throws, and the file is discarded on
                // that path as well.
                satisfies = Version(version) == Version(wanted.version);
            } catch (error&) {
                discardDownloadedBuild(path);
                throw;
            }
            if (!satisfies) {
                discardDownloadedBuild(path);
                throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                    << formatMessage("err_selfupg_avail_ver_too_low", {version});
            }
            Log::Line(Log::debug)
                << "DEBUG: SelfUpgrade: just downloaded version is satisfy requires from product's config";
        }
    } catch (error& e) {
        // The exception is caught by reference and thrown on with a bare throw, so the text and
        // class added here travel with the original error.
        e.wrap(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << formatMessage("err_unable_to_satisfy_version", {wanted.version});
        throw;
    }
    Log::Line(Log::notice) << "Getting done, Quarn Installer is ready to restart.";
}

void downloadNewInstaller(const SourceUrl& source)
{
    WantedBuild wanted = WantedBuild::required();
    downloadNewInstaller(source, wanted);
    // Puts the digest back into the global requirement, so that a later call need not fetch it
    // again. After a failure this line is not reached and the requirement stays unchanged.
    RequiredInstaller::md5 = wanted.md5;
}

char** savedArgumentVector()
{
    // The array is built afresh on each call, which invalidates the pointer returned by the call
    // before.
    copyStartArguments(startArguments);
    return startArguments.finish();
}

// Builds the arguments with which the next process resumes the present run: first the start-up
// arguments without the options restated here, then the current source, target, proxy, selected
// releases and interaction mode. The result points into stateArguments and holds until the next
// call.
char** get_arguments_with_state(const char* interactionMode, const SourceUrl& source, const std::string& target,
                                const Downloader::Proxy& proxy, const checked_autoclean_pointer<BuildManager>& catalog)
{
    Log::Line(Log::debug) << "DEBUG: SelfUpgrade::get_arguments_with_state entry.";
    // The state below says again where the run was; the same options given
    // at start-up (or by the run before a restart) would stand twice.
    ArgumentVector state;
    state.push("--source");
    state.push(source.str());
    state.push("--target");
    state.push(target);
    // Without a proxy host none of the proxy options is written, and user and password go in only
    // when there is a user name.
    if (!proxy.host.empty()) {
        state.push("--proxy-host");
        state.push(proxy.host);
        state.push("--proxy-port");
        state.push(std::to_string(proxy.port));
        if (!proxy.user.empty()) {
            state.push("--proxy-user");
            state.push(proxy.user);
            state.push("--proxy-password");
            state.push(proxy.password);
        }
    }

    // The selected releases, in catalog order. Releases of the default
    // product need no product option until another product came before them.
    class V : public BuildManager::Visitor {
    public:
        explicit V(ArgumentVector* arguments) : arguments(arguments) {}
        void visitRelease(std::shared_ptr<Release> release) override
        {
            if (!release->isSelected()) {
                return;
            }
            const std::string productId = release->getProduct() ? release->getProduct()->getId() : std::string();
            // prod_id remembers the product named last. For selected releases A of the default
            // product, B of product X and C of the default product again, the arguments are
            // release A, product X, release B, the default product, release C. The default product
            // must be named the second time, or C would be looked up under X.
            if (prod_id.empty() && productId == Options::defaultProductId) {
                // Nothing for the product.
            } else if (productId != prod_id) {
                prod_id = productId;
                if (prod_id.empty()) {
                    throw MORVANE_INTERNAL_ERROR();
                }
                add("--select-product-id");
                add(prod_id);
            }
            add("--select-release-id");
            add(release->getId());
        }
        void visitAddon(Addon&) override {}
        void visitBuild(Build&) override {}

    private:
        void add(const std::string& text) { arguments->push(text); }

        std::string prod_id;
        ArgumentVector* arguments;
    };
    if (catalog) {
        V visitor(&state);
        catalog->accept(visitor);
    }

    state.push("--disable-browser");
    state.push("--set-user-interaction-mode");
    // The option expects a value, so a null mode becomes an empty argument; leaving it out would
    // make the option swallow whatever follows.
    state.push(interactionMode ? interactionMode : "");
    std::vector<std::string> restated = {"source",     "target",   "proxy-host", "proxy-port", "proxy-user",
                                         "proxy-password", "disable-browser", "set-user-interaction-mode"};
    // With no release selected the start-up selectors are kept, since nothing in the new state
    // would replace them.
    if (std::find(state.strings.begin(), state.strings.end(), "--select-release-id") != state.strings.end()) {
        // The releases chosen in the wizard replace the selectors they came from.
        restated.insert(restated.end(), {"select-product-id", "select-release-id", "select-release-latest",
                                         "select-release-current"});
    }
    stateArguments.clear();
    for (const std::string& argument :
         legacyArgumentsWithout(Options::savedArgv != nullptr ? Options::savedArgc : 0, Options::savedArgv, restated)) {
        stateArguments.push(argument);
    }
    for (const std::string& argument : state.strings) {
        stateArguments.push(argument);
    }
    return stateArguments.finish();
}

// Expects a null-terminated array with at least one entry, whose first element is overwritten. It
// never returns to the caller: either the process image is replaced or the process exits with 1.
void reexecInstaller(char** argv)
{
    Log::Line(Log::notice) << "Doing restart of Quarn Installer...";
    // Kept in a static string because argv[0] points into it until execv has read it.
    execPath = selfUpgradeCacheDir() + cachedInstallerName();
    argv[0] = &execPath[0];

    int argc = 0;
    while (argv[argc]) {
        ++argc;
    }
    {
        // The arguments may carry the proxy password, component passwords and
        // a source address with credentials.
        Log::Line line(Log::debug);
        line << "DEBUG: try to do execv with following args:";
        for (const std::string& argument : maskedArguments(argc, argv)) {
            line << " '" << redactUrlPassword(argument) << "'";
        }
    }
    // A successful execv throws away whatever is still in the buffers of this process, so all
    // output is written out first.
    std::cout.flush();
    std::fflush(nullptr);

    // Must be done before execv, as no code of this process runs after it succeeds.
    renewTakenWebSecret();
    ::execv(execPath.c_str(), argv);
    // Reached only when execv has failed. errno is saved at once, because the output that follows
    // may change it.
    const int code = errno;
    std::cerr << "Can't re-run Morvane: " << std::strerror(code) << std::endl;
    std::exit(1);
}

SelfUpgradeTask::~SelfUpgradeTask()
{
    // Nothing to do if the thread was never started or wait() has already joined it. Destroying a
    // std::thread that is still joinable would terminate the program, so the rest of the
    // destructor settles it one way or the other.
    if (!thread.joinable()) {
        return;
    }
    // The thread owns the record too: when it lets the last reference go,
    // the record goes on that thread, which must not wait for itself.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

std::shared_ptr<SelfUpgradeTask> SelfUpgradeTask::start(const SourceUrl& source)
{
    std::shared_ptr<SelfUpgradeTask> task = std::make_shared<SelfUpgradeTask>(source);
    // The thread receives its own shared reference, so the record stays alive until the work is
    // over even if the caller drops its pointer early.
    task->thread = std::thread(bg_self_upgrade_task(task));
    return task;
}

void SelfUpgradeTask::wait()
{
    // May be called again after the thread has been joined, and returns at once on the worker
    // thread itself, which would otherwise wait for its own end.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
        thread.join();
    }
}

// Runs the download on the background thread and leaves the outcome in the record. Every exception
// is turned into text and class here, since one that escaped from a thread function would
// terminate the whole program.
void bg_self_upgrade_task::operator()()
{
    SelfUpgradeTask& job = *task;
    try {
        downloadNewInstaller(job.source, job.wanted);
        // The release order makes the results in job.wanted visible to a thread that reads this
        // state with acquire order.
        job.state.store(SelfUpgradeTask::done, std::memory_order_release);
        return;
    } catch (error& e) {
        Log::Line(Log::info) << "Error: " << e.text();
        job.errorText = e.text();
        job.errorClass = errorClassName(e);
    } catch (std::exception& e) {
        const char* name = typeid(e).name();
        // Skips a "*" at the front of the type name, so "*3Foo" is reported as "3Foo".
        job.errorText = std::string("Unexpected '") + (name[0] == '*' ? name + 1 : name) + "' caught: " + e.what();
        job.errorClass = "internal";
        Log::Line(Log::info) << "Error: " << job.errorText;
    } catch (...) {
        job.errorText = "Unexpected exception caught";
        job.errorClass = "internal";
        Log::Line(Log::info) << "Error: " << job.errorText;
    }
    // Stored last, after errorText and errorClass are complete: whoever sees "failed" with acquire
    // order may read both.
    job.state.store(SelfUpgradeTask::failed, std::memory_order_release);
}

}  // namespace SelfUpgrade
