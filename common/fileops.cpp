#include "common/fileops.h"

#include "common/FileDescriptor.h"
#include "common/Log.h"
#include "common/error.h"
#include "messages/MessageFormat.h"

#include <boost/filesystem.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace bfs = boost::filesystem;

namespace {

std::string systemText(int errnum)
{
    return std::strerror(errnum);
}

void debugLine(const std::string& text)
{
    Log::Line(Log::debug) << text;
}

/// Writes the whole block, resuming after interruptions and partial writes, so
/// that a full disk is reported with its real reason. False with errno set on
/// failure.
bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

enum class CopyResult { done, readFailed, writeFailed };

/// Streams in into out in blocks of 4096 bytes; errno tells the reason of a failure.
CopyResult copyBytes(int in, int out)
{
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(in, block, sizeof block);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return CopyResult::readFailed;
        }
        if (got == 0) {
            return CopyResult::done;
        }
        if (!writeAll(out, block, static_cast<std::size_t>(got))) {
            return CopyResult::writeFailed;
        }
    }
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string homeDirCache;
char homeDirBuffer[4096];

void setHomeDirBuffer(const char* text)
{
    std::strncpy(homeDirBuffer, text, sizeof homeDirBuffer - 1);
    homeDirBuffer[sizeof homeDirBuffer - 1] = '\0';
}

}  // namespace

bool fileops::exists(const std::string& path)
{
    std::string line = "fileops::exists: " + path;
    if (startsWith(path, "http://") || startsWith(path, "ftp://")) {
        debugLine(line + "no (not local)");
        return false;
    }
    try {
        const bool found = bfs::exists(bfs::status(path));
        debugLine(line + (found ? " - yes" : " - no"));
        return found;
    } catch (const bfs::filesystem_error& e) {
        debugLine(line + " -  " + e.what());
        return false;
    }
}

bool fileops::is_file(const std::string& path)
{
    try {
        const bfs::file_status status = bfs::status(path);
        return bfs::exists(status) && !bfs::is_directory(status);
    } catch (const bfs::filesystem_error& e) {
        debugLine(e.what());
        return false;
    }
}

bool fileops::is_directory(const std::string& path)
{
    try {
        return bfs::is_directory(bfs::status(path));
    } catch (const bfs::filesystem_error& e) {
        debugLine(e.what());
        return false;
    }
}

bool fileops::create_directory(const std::string& path)
{
    debugLine("fileops::create_directory(" + path + ")");
    if (exists(path)) {
        return false;
    }
    // Every prefix ending before a "/" and finally the whole path; a leading
    // "/" is no component of its own.
    for (std::size_t end = 1; end <= path.size(); ++end) {
        if (end != path.size() && path[end] != '/') {
            continue;
        }
        const std::string prefix = path.substr(0, end);
        struct stat st;
        if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            continue;
        }
        if (::mkdir(prefix.c_str(), 0755) != 0) {
            const std::string reason = systemText(errno);
            Log::Line(Log::warning) << "Can't create directory " + path + ": error in create " + prefix + ": " + reason;
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << formatMessage("err_mkdir", {path, reason});
        }
    }
    return true;
}

void fileops::remove(const std::string& path)
{
    debugLine("fileops::remove(" + path + ")");
    if (!bfs::exists(bfs::status(path))) {
        return;
    }
    try {
        bfs::remove(path);
    } catch (const boost::system::system_error& e) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_rmfile2", {path, e.code().message()});
    }
}

std::uintmax_t fileops::remove_all(const std::string& path)
{
    debugLine("fileops::remove_all(" + path + ")");
    return bfs::remove_all(path);
}

void fileops::rename(const std::string& from, const std::string& to)
{
    debugLine("fileops::rename(" + from + ", " + to + ")");
    bfs::rename(from, to);
}

void fileops::copy_file(const std::string& source, const std::string& destination)
{
    debugLine("fileops::copy_file(" + source + ", " + destination + ")");
    if (!exists(source)) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_copy1", {source});
    }
    if (is_directory(source)) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_copy2", {source, destination});
    }
    remove(destination);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (exists(destination)) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_copy3", {source, destination});
    }

    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_fileread1", {source, systemText(errno)});
    }
    FileDescriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.valid()) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_filewrite1", {destination, systemText(errno)});
    }
    // A copy that went wrong must not stay behind looking like a good one.
    auto fail = [&](const char* key, const std::string& file, int errnum) {
        out.close();
        ::unlink(destination.c_str());
        return error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
               << formatMessage(key, {file, systemText(errnum)});
    };
    const CopyResult result = copyBytes(in.get(), out.get());
    if (result == CopyResult::readFailed) {
        throw fail("err_fileread2", source, errno);
    }
    if (result == CopyResult::writeFailed) {
        throw fail("err_filewrite2", destination, errno);
    }
    if (out.close() != 0) {
        const int errnum = errno;
        ::unlink(destination.c_str());
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_filewrite2", {destination, systemText(errnum)});
    }
}

void fileops::copy_contents(const std::string& source, const std::string& destination)
{
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
            << formatMessage("err_fileread1", {source, systemText(errno)});
    }
    FileDescriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.valid()) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
            << formatMessage("err_filewrite1", {destination, systemText(errno)});
    }
    const CopyResult result = copyBytes(in.get(), out.get());
    if (result == CopyResult::readFailed) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
            << formatMessage("err_fileread2", {source, systemText(errno)});
    }
    if (result == CopyResult::writeFailed) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
            << formatMessage("err_filewrite2", {destination, systemText(errno)});
    }
    if (::fsync(out.get()) != 0) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
            << "[fsync] " << formatMessage("err_filewrite2", {destination, systemText(errno)});
    }
    if (out.close() != 0) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
            << "[close] " << formatMessage("err_filewrite2", {destination, systemText(errno)});
    }
    if (in.close() != 0) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
            << "[close] " << formatMessage("err_fileread2", {source, systemText(errno)});
    }
}

void fileops::touch(const std::string& path)
{
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
            << formatMessage("err_filewrite1", {path, systemText(errno)});
    }
}

std::time_t fileops::last_write_time(const std::string& path)
{
    return bfs::last_write_time(path);
}

std::uintmax_t fileops::file_size(const std::string& path)
{
    return bfs::file_size(path);
}

int fileops::tryWriteFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                                    bool* created)
{
    debugLine("fileops::writeFileAtomically(" + path + ")");
    if (created != nullptr) {
        *created = false;
    }
    const std::size_t slash = path.rfind('/');
    const std::string directoryPart = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string temporary = directoryPart + atomicTemporaryPrefix(path) + "XXXXXX";

    FileDescriptor out(::mkostemp(&temporary[0], O_CLOEXEC));
    if (!out.valid()) {
        return errno;
    }
    if (created != nullptr) {
        *created = true;
    }
    if (::fchmod(out.get(), mode) != 0 || !writeAll(out.get(), content.data(), content.size()) ||
        ::fsync(out.get()) != 0) {
        const int errnum = errno;
        out.close();
        ::unlink(temporary.c_str());
        return errnum;
    }
    if (out.close() != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int errnum = errno;
        ::unlink(temporary.c_str());
        return errnum;
    }
    // Make the rename itself survive a crash. The new file is in place already,
    // so a failure here is no reason to report the write as failed.
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) {
        ::fsync(dir.get());
    }
    return 0;
}

void fileops::writeFileAtomically(const std::string& path, const std::string& content, mode_t mode)
{
    bool created = false;
    const int errnum = tryWriteFileAtomically(path, content, mode, &created);
    if (errnum != 0) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
            << formatMessage(created ? "err_filewrite2" : "err_filewrite1", {path, systemText(errnum)});
    }
}

int fileops::createTemporaryFile(std::string& pathTemplate, const std::string& content, bool* created)
{
    FileDescriptor out(::mkostemp(&pathTemplate[0], O_CLOEXEC));
    *created = out.valid();
    if (!out.valid()) {
        return errno;
    }
    if (!writeAll(out.get(), content.data(), content.size())) {
        return errno;
    }
    return out.close() != 0 ? errno : 0;
}

std::string fileops::atomicTemporaryPrefix(const std::string& path)
{
    return "." + basename(path) + ".tmp";
}

int fileops::removeLeftTemporaries(const std::string& directory, const std::string& head, const std::string& tail,
                                   bool links)
{
    const std::size_t unique = 6;
    auto isTemporary = [&](const std::string& name) {
        if (name.size() < head.size() + tail.size() + unique ||
            name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
                                   name.size() - unique) != std::string::npos) {
            return false;
        }
        const std::string stem = name.substr(0, name.size() - unique);
        if (stem.compare(0, head.size(), head) != 0) {
            return false;
        }
        if (tail.empty()) {
            return stem.size() == head.size();
        }
        return stem.size() > head.size() + tail.size() &&
               stem.compare(stem.size() - tail.size(), tail.size(), tail) == 0;
    };
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(directory.c_str()), &::closedir);
    if (!entries) {
        return 0;
    }
    std::vector<std::string> found;
    for (struct dirent* entry = ::readdir(entries.get()); entry != nullptr; entry = ::readdir(entries.get())) {
        if (isTemporary(entry->d_name)) {
            found.push_back(entry->d_name);
        }
    }
    int removed = 0;
    for (const std::string& name : found) {
        const std::string path = (directory == "/" ? std::string() : directory) + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || (links && S_ISLNK(st.st_mode)))) {
            continue;
        }
        if (::unlink(path.c_str()) != 0) {
            Log::Line(Log::warning) << "Warning: can't remove " << path << ": " << systemText(errno);
            continue;
        }
        Log::Line(Log::warning) << "Removed " << path << ", left by a run of the installer that was interrupted";
        ++removed;
    }
    return removed;
}

int fileops::removeLeftTemporariesOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return removeLeftTemporaries(directory, atomicTemporaryPrefix(path));
}

std::string fileops::dirname(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string fileops::basename(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool fileops::hasParentComponent(const std::string& path)
{
    std::string::size_type start = 0;
    while (start <= path.size()) {
        const std::string::size_type end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

void set_home_dir(const std::string& directory)
{
    homeDirCache = directory;
}

std::string get_home_dir()
{
    if (!homeDirCache.empty()) {
        return homeDirCache;
    }
    const uid_t myUid = ::geteuid();
    {
        std::ostringstream line;
        line << "DEBUG: get_home_dir: myUID=" << myUid;
        debugLine(line.str());
    }
    // The direct lookup only shows in the debug log what the database says;
    // the answer comes from the scan below.
    errno = 0;
    const struct passwd* entry = ::getpwuid(myUid);
    const int lookupErrno = errno;
    {
        std::ostringstream line;
        line << "DEBUG: get_home_dir: myPWD=" << static_cast<const void*>(entry);
        debugLine(line.str());
    }
    if (entry == nullptr) {
        debugLine("DEBUG: get_home_dir: Can't get getpwuid: " + systemText(lookupErrno));
    }

    ::setpwent();
    for (;;) {
        const struct passwd* passwdLine = ::getpwent();
        {
            std::ostringstream line;
            line << "DEBUG: get_home_dir: passwdLine=" << static_cast<const void*>(passwdLine);
            debugLine(line.str());
        }
        if (passwdLine == nullptr) {
            if (fileops::exists("/root")) {
                setHomeDirBuffer("/root");
                debugLine("DEBUG: get_home_dir: passwdLine is NULL, return /root");
            } else {
                setHomeDirBuffer("/");
                debugLine("DEBUG: get_home_dir: passwdLine is NULL, return /");
            }
            break;
        }
        if (passwdLine->pw_uid == myUid) {
            const char* home = passwdLine->pw_dir != nullptr ? passwdLine->pw_dir : "";
            debugLine(std::string("DEBUG: get_home_dir: passwdLine not NULL, get value ") + home);
            setHomeDirBuffer(home);
            break;
        }
    }
    ::endpwent();
    debugLine(std::string("DEBUG: get_home_dir: return ") + homeDirBuffer);
    homeDirCache = homeDirBuffer;
    return homeDirCache;
}

void appendIfMissing(std::string& text, char c)
{
    if (text.empty() || text.back() != c) {
        text += c;
    }
}

void stripTrailing(std::string& text, char c)
{
    const std::size_t keep = text.find_last_not_of(c);
    text.erase(keep == std::string::npos ? 0 : keep + 1);
}
