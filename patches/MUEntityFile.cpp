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
    return std::move(error(4, 2, 2, 2) << text << reason);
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

void MUEntityFile::check()
{
    status = SKIPPED;
    if (!isPlainAbsolute(target)) {
        throw error(1, 1, 1, 3) << "The target '" << target
                                << "' of a patch file is not an absolute path without '..' segments.";
    }
    if (createNew) {
        const std::string directory = boost::filesystem::path(target).parent_path().string();
        if (!fileops::is_directory(directory)) {
            Log::Line(2) << "Skip '" << target << "' creation, directory does not exist";
            return;
        }
    } else if (!fileops::exists(target)) {
        Log::Line(2) << "Skip '" << target << "' replacement, it does not exist";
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
            throw error(4, 2, 2, 2) << "User named '" << userName << "' does not exist on this system.";
        }
        uid = entry.pw_uid;
    }
    if (!groupName.empty()) {
        struct group entry;
        if (!lookUpName(groupName, entry, ::getgrnam_r)) {
            throw error(4, 2, 2, 2) << "Group named '" << groupName << "' does not exist on this system.";
        }
        gid = entry.gr_gid;
    }
    std::ostringstream line;
    line << "DEBUG: parseUnixPermissions: mode=0" << std::oct << mode << std::dec
         << ", uid=" << static_cast<long>(static_cast<int>(uid)) << ", gid=" << static_cast<long>(static_cast<int>(gid));
    Log::Line(3) << line.str();
}

void MUEntityFile::prepare()
{
    if (status == SKIPPED) {
        return;
    }
    localPath = fetcher->fetch(source, md5);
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
        Log::Line(2) << "Skipping file " << target;
        return;
    }
    progress->step(Messages::getMessage("mu_patching_file") + Messages::getMessage("mu_total_progress") + target);
    status = FAILED;
    try {
        replaceFileAtomically(localPath);
    } catch (error& e) {
        e.wrap(0, 0, 0, 0) << "can't replace " << target;
        throw;
    }
    status = APPLIED;
}

void MUEntityFile::replaceFileAtomically(const std::string& local)
{
    // The copy lies in the target's own directory, so the rename that
    // publishes it stays within one file system and is atomic.
    std::string temporary = fileops::dirname(target) + "/updateXXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        throw systemCallError("Can't generate unique file name with mkstemp: ");
    }
    ::close(fd);
    temporary = name.data();
    fileops::copy_contents(local, temporary);
    if (uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) {
        if (::chown(temporary.c_str(), uid, gid) != 0) {
            throw systemCallError("Can't change file ownership for " + temporary + ": ");
        }
    }
    if (::chmod(temporary.c_str(), mode & 07777) != 0) {
        throw systemCallError("Can't change file mode for " + temporary + ": ");
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        throw systemCallError("Can't overwrite " + target + ": ");
    }
    patchedFiles.push_back(target);
}
