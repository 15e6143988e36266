#ifndef TESTS_SUPPORT_MOUNTED_H
#define TESTS_SUPPORT_MOUNTED_H

#include <cstdint>
#include <string>

namespace testsupport {

/// A mount a test makes for itself inside the sandbox (a small tmpfs that
/// fills up, a path made read-only), taken away when the object goes or by
/// unmount(), once. Only that very mount is ever unmounted, and only while
/// it is the one on top of its path: a tear-down that unmounts a path
/// blindly takes away whatever lies there when its own mount was never
/// made, the sandbox's overlay of /root for one.
class Mounted {
public:
    /// A tmpfs on dir (made first when missing) with mount options such as
    /// "size=16k" or "ro".
    static Mounted tmpfs(const std::string& dir, const std::string& options);
    /// path (a directory or a file) bound onto itself read-only: what it
    /// holds stays, and nothing can change it.
    static Mounted readOnly(const std::string& path);

    Mounted(Mounted&& other) noexcept;
    Mounted& operator=(Mounted&&) = delete;
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    ~Mounted();

    /// Whether the mount was made; failure() says why not.
    bool ok() const { return id != 0; }
    const std::string& failure() const { return why; }
    /// Unmounts it now, if it is still there and on top of its path; true
    /// when it was unmounted by this call, else failure() says why not. One
    /// that another mount covers stays, and is tried again when the object goes.
    bool unmount();

private:
    explicit Mounted(std::string target) : target(std::move(target)) {}
    /// Remembers the mount now on top of target as this object's.
    void own();

    std::string target;
    std::uint64_t id = 0;  ///< the kernel's id of the mount, 0 when there is none
    std::string why;
};

}  // namespace testsupport

#endif
