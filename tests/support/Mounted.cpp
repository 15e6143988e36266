/*
 * Makes mounts for tests and takes away just the one it made, by remembering the kernel's mount
 * id. Both factories refuse outside the sandbox, call mount(2), then have own() record the id of
 * what now lies on the path; a nonzero id is the sign of both success and ownership. unmount()
 * compares it with the id on top of the path before it acts, and the destructor goes through the
 * same check.
 */
#include "support/Mounted.h"

#include "support/TestSupport.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace testsupport {

namespace {

/// The id of the mount on top of path, 0 when it cannot be told.
std::uint64_t mountId(const std::string& path)
{
    struct statx st {};
    // A kernel that does not know STATX_MNT_ID still lets the call succeed, so the returned mask
    // has to be checked as well.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &st) != 0 ||
        (st.stx_mask & STATX_MNT_ID) == 0) {
        return 0;
    }
    return st.stx_mnt_id;
}

std::string failed(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

Mounted Mounted::tmpfs(const std::string& dir, const std::string& options)
{
    Mounted mounted(dir);
    if (!insideSandbox()) {
        mounted.why = "not inside the sandbox: " + dir + " stays as it is";
        return mounted;
    }
    unsigned long flags = 0;
    std::string data;
    std::istringstream words(options);
    for (std::string word; std::getline(words, word, ',');) {
        // mount(2) takes read-only as a flag and the rest as text for the filesystem:
        // "ro,size=16k" gives MS_RDONLY and the data "size=16k".
        if (word == "ro") {
            flags |= MS_RDONLY;
        } else if (!word.empty()) {
            data += (data.empty() ? "" : ",") + word;
        }
    }
    std::error_code made;
    std::filesystem::create_directories(dir, made);
    if (made) {
        mounted.why = "cannot make " + dir + ": " + made.message();
    } else if (::mount("tmpfs", dir.c_str(), "tmpfs", flags, data.empty() ? nullptr : data.c_str()) != 0) {
        mounted.why = failed("mount tmpfs on", dir);
    } else {
        mounted.own();
    }
    return mounted;
}

Mounted Mounted::readOnly(const std::string& path)
{
    Mounted mounted(path);
    if (!insideSandbox()) {
        mounted.why = "not inside the sandbox: " + path + " stays as it is";
        return mounted;
    }
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        mounted.why = failed("bind", path);
        return mounted;
    }
    mounted.own();
    // A bind mount ignores MS_RDONLY when it is first made, so a second call has to remount it
    // read-only.
    if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        // Taken before unmount(), which can change both errno and why.
        const std::string why = failed("make read-only", path);
        mounted.unmount();
        mounted.why = why;
    }
    return mounted;
}

Mounted::Mounted(Mounted&& other) noexcept : target(std::move(other.target)), id(other.id), why(std::move(other.why))
{
    // The moved-from object's destructor must find nothing to unmount.
    other.id = 0;
}

Mounted::~Mounted()
{
    unmount();
}

void Mounted::own()
{
    id = mountId(target);
    if (id == 0) {
        why = failed("cannot tell the mount of", target);
        ::umount2(target.c_str(), MNT_DETACH);
    }
}

bool Mounted::unmount()
{
    // Leaves why alone, so the reason a factory failed can still be read after this call.
    if (id == 0) {
        return false;
    }
    // Covered by another mount, or gone: what lies on top is not this
    // object's to take away. A covered one is tried again when the object goes.
    if (mountId(target) != id) {
        why = target + " is covered by another mount or is no longer this mount: left as it is";
        return false;
    }
    // Detached when still in use (a process of the test holds a file there).
    if (::umount2(target.c_str(), 0) != 0 && (errno != EBUSY || ::umount2(target.c_str(), MNT_DETACH) != 0)) {
        why = failed("unmount", target);
        return false;
    }
    id = 0;
    return true;
}

}  // namespace testsupport
