#include "patches/MUEntityFile.h"

#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/Messages.h"
#include "packages/FileFetcher.h"
#include "packages/ProgressValueRender.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

namespace {

/// Runs a reentrant lookup of the password or group database, growing the
/// buffer for as long as the entry does not fit. Answers whether the name
/// is known.
template <class Entry, class Lookup>
bool lookUpName(const std::string& name, Entry& entry, Lookup lookup)
{
    std::vector<char> buffer(4096);
    for (;;) {
        Entry* result = nullptr;
        const int rc = lookup(name.c_str(), &entry, buffer.data(), buffer.size(), &result);
        if (rc == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0) {
            throw MORVANE_INTERNAL_ERROR();
        }
        return result != nullptr;
    }
}

/// The target is an absolute path without a ".." segment, so that it names
/// one file whatever the working directory and however the path is read.
/// The update source is trusted for what it installs, but a relative target
/// would land wherever the installer happens to run.
bool isPlainAbsolute(const std::string& path)
{
    return !path.empty() && path[0] == '/' && !fileops::hasParentComponent(path);
}

error systemCallError(const std::string& text)
{
    const std::string reason = std::strerror(errno);
    return std::move(error(error::classSystem, error::repeatLater, error::stateUnsure, error::supportMaybe)
                     << text << reason);
}

/// Links path under a new name of the form prefix + six characters, which
/// link() alone makes unique. Answers the name, or empty with errno set.
const char originalPrefix[] = ".patch-original.";
/// The copies that replace targets are made under this prefix: a name that
/// no file of the panel has, so that what a killed run left can be told
/// from the panel's own files beside it.
const char copyPrefix[] = ".patch-update.";
const char originalLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const std::size_t originalSuffixLength = 6;

std::string linkUnderNewName(const std::string& path, const std::string& prefix)
{
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (std::size_t i = 0; i < originalSuffixLength; ++i) {
            name += originalLetters[random() % (sizeof originalLetters - 1)];
        }
        if (::link(path.c_str(), name.c_str()) == 0) {
            return name;
        }
        if (errno != EEXIST) {
            return std::string();
        }
    }
    return std::string();
}

}  // namespace

MUEntityFile::MUEntityFile(FileFetcher* fetcher, const std::string& source, const std::string& target,
                           const std::string& md5, bool createNew, const std::shared_ptr<Progress>& progress,
                           const std::shared_ptr<Progress>& downloadProgress)
    : MUEntity(progress),
      fetcher(fetcher),
      source(source),
      target(target),
      md5(md5),
      createNew(createNew),
      downloadProgress(downloadProgress),
      bitsToSet(0),
      bitsToClear(0),
      uid(static_cast<uid_t>(-1)),
      gid(static_cast<gid_t>(-1)),
      mode(0644)
{
}

void MUEntityFile::setPermissions(const std::string& user, const std::string& group, mode_t toSet, mode_t toClear)
{
    userName = user;
    groupName = group;
    bitsToSet = toSet;
    bitsToClear = toClear;
}

std::string MUEntityFile::named() const
{
    return "file " + fetcher->addressOf(source) + " for " + target;
}

void MUEntityFile::check()
{
    try {
        checkTarget();
    } catch (error& e) {
        e.wrap(error::unset, error::unset, error::unset, error::unset) << named();
        throw;
    }
}

void MUEntityFile::checkTarget()
{
    status = SKIPPED;
    if (!isPlainAbsolute(target)) {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "The target '" << target << "' of a patch file is not an absolute path without '..' segments.";
    }
    if (createNew) {
        const std::string directory = boost::filesystem::path(target).parent_path().string();
        if (!fileops::is_directory(directory)) {
            Log::Line(Log::info) << "Skip '" << target << "' creation, directory does not exist";
            return;
        }
    } else if (!fileops::exists(target)) {
        Log::Line(Log::info) << "Skip '" << target << "' replacement, it does not exist";
        return;
    }
    parseUnixPermissions();
    downloadProgress->set(downloadProgress->current, downloadProgress->total + 1);
    status = CHECKED;
}

void MUEntityFile::parseUnixPermissions()
{
    mode = 0644;
    uid = static_cast<uid_t>(-1);
    gid = static_cast<gid_t>(-1);
    // The status of what the target names, a link followed: a link's own
    // mode is 0777 and would make the new regular file world-writable. A
    // dangling link gives no status.
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode;
        uid = st.st_uid;
        gid = st.st_gid;
    }
    if ((bitsToSet & bitsToClear) != 0) {
        throw MORVANE_INTERNAL_ERROR();
    }
    mode = (mode | bitsToSet) & ~bitsToClear;
    if (!userName.empty()) {
        struct passwd entry;
        if (!lookUpName(userName, entry, ::getpwnam_r)) {
            throw error(error::classSystem, error::repeatLater, error::stateUnsure, error::supportMaybe)
                << "User named '" << userName << "' does not exist on this system.";
        }
        uid = entry.pw_uid;
    }
    if (!groupName.empty()) {
        struct group entry;
        if (!lookUpName(groupName, entry, ::getgrnam_r)) {
            throw error(error::classSystem, error::repeatLater, error::stateUnsure, error::supportMaybe)
                << "Group named '" << groupName << "' does not exist on this system.";
        }
        gid = entry.gr_gid;
    }
    std::ostringstream line;
    line << "DEBUG: parseUnixPermissions: mode=0" << std::oct << mode << std::dec
         << ", uid=" << static_cast<long>(static_cast<int>(uid)) << ", gid=" << static_cast<long>(static_cast<int>(gid));
    Log::Line(Log::debug) << line.str();
}

void MUEntityFile::prepare()
{
    if (status == SKIPPED) {
        return;
    }
    try {
        localPath = fetcher->fetch(source, md5);
    } catch (error& e) {
        e.wrap(error::unset, error::unset, error::unset, error::unset) << named();
        throw;
    }
    if (localPath.empty()) {
        status = SKIPPED;
        return;
    }
    progress->set(progress->current, progress->total + 1);
    status = PREPARED;
}

void MUEntityFile::apply()
{
    if (status == SKIPPED) {
        Log::Line(Log::info) << "Skipping file " << target;
        return;
    }
    progress->step(Messages::getMessage("mu_patching_file") + Messages::getMessage("mu_total_progress") + target);
    status = FAILED;
    try {
        replaceFileAtomically(localPath);
    } catch (error& e) {
        e.wrap(error::unset, error::unset, error::unset, error::unset)
            << "can't replace " << target << " with " << fetcher->addressOf(source);
        throw;
    }
    status = APPLIED;
}

std::string MUEntityFile::keepOriginal()
{
    original.clear();
    created = false;
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            throw systemCallError("Can't read the status of " + target + ": ");
        }
        created = true;
        return std::string();
    }
    // A second name of the same file keeps it whole, mode, owner and
    // security context included, for as long as the patch may need it back.
    original = linkUnderNewName(target, fileops::dirname(target) + "/" + originalPrefix);
    return original.empty() ? std::strerror(errno) : std::string();
}

void MUEntityFile::removeLeftOriginals(const std::string& directory)
{
    // A second name is dropped when its patch commits and renamed back when
    // it reverts; one still there belongs to a run that was killed. The
    // target may have been replaced since (the patch applied again, a
    // package upgraded), so the old file is not put back: the patch, not
    // recorded as applied, is applied again by the next run that patches.
    // A second name is a link to whatever the target was, a symbolic link too.
    fileops::removeLeftTemporaries(directory, originalPrefix, std::string(), true);
    // A copy still there was never renamed over its target.
    fileops::removeLeftTemporaries(directory, copyPrefix);
}

void MUEntityFile::dropOriginal()
{
    if (!original.empty() && ::unlink(original.c_str()) != 0 && errno != ENOENT) {
        Log::Line(Log::notice) << "Warning: can't remove " << original << ": " << std::strerror(errno);
    }
    original.clear();
}

void MUEntityFile::revert()
{
    if (status != APPLIED) {
        return;
    }
    if (!original.empty()) {
        if (::rename(original.c_str(), target.c_str()) != 0) {
            Log::Line(Log::notice) << "ERROR: can't put " << target << " back from " << original << ": "
                                   << std::strerror(errno);
            return;
        }
        original.clear();
    } else if (created && ::unlink(target.c_str()) != 0 && errno != ENOENT) {
        Log::Line(Log::notice) << "ERROR: can't remove " << target
                               << ", created by the patch: " << std::strerror(errno);
        return;
    }
    created = false;
    Log::Line(Log::info) << "Put back " << target;
    status = PREPARED;
}

bool MUEntityFile::revertible() const
{
    return status != APPLIED || !original.empty() || created;
}

void MUEntityFile::commit()
{
    dropOriginal();
    created = false;
}

void MUEntityFile::replaceFileAtomically(const std::string& local)
{
    // The copy lies in the target's own directory, so the rename that
    // publishes it stays within one file system and is atomic.
    std::string temporary = fileops::dirname(target) + "/" + copyPrefix + "XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        throw systemCallError("Can't generate unique file name with mkstemp: ");
    }
    ::close(fd);
    temporary = name.data();
    try {
        fileops::copy_contents(local, temporary);
        if (uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) {
            if (::chown(temporary.c_str(), uid, gid) != 0) {
                throw systemCallError("Can't change file ownership for " + temporary + ": ");
            }
        }
        if (::chmod(temporary.c_str(), mode & 07777) != 0) {
            throw systemCallError("Can't change file mode for " + temporary + ": ");
        }
        const std::string notKept = keepOriginal();
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            // A target that cannot be linked (a directory, a mount point)
            // cannot be renamed over either: the rename tells why.
            const error failure = systemCallError("Can't overwrite " + target + ": ");
            dropOriginal();
            throw failure;
        }
        if (!notKept.empty()) {
            Log::Line(Log::warning) << "Warning: " << target
                                    << " cannot be put back should a later item of the patch fail: "
                                    << "no second name could be made for it (" << notKept << ")";
        }
    } catch (...) {
        // Nothing of a failed replacement stays beside the target.
        ::unlink(temporary.c_str());
        throw;
    }
    patchedFiles.push_back(target);
}
