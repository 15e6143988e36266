// nsbox COMMAND [ARG...]
//
// Runs COMMAND as root in private mount, process, IPC, UTS and network
// namespaces:
//   - /etc, /usr, /var, /opt, /root and /home are overlays whose upper layers
//     live in a throwaway tmpfs, so package databases, logs, caches,
//     configuration, accounts and their home directories can be changed
//     freely and the host never sees it;
//   - /tmp is a fresh tmpfs (lock file, log link, sockets), except that the
//     directory under /tmp holding the working directory, the box or the
//     command (a checkout or build tree cloned there) is bound back in, and
//     so is the directory under /home that holds one of them (a checkout in a
//     home directory stays writable) and the box's checkout when it lies in
//     another of the overlaid trees (/var/tmp, /root, /opt ...);
//   - /run (and with it /var/run and /var/lock) is a fresh directory
//     holding the host's directories there, empty, and so is /dev/shm:
//     pid files, locks and a browser's shared memory stay in the box, and
//     no socket of the host's services is reached through /run;
//   - SysV IPC (the progress record), the host name and the network stack
//     (ports 8447, 10108, loopback only) are private;
//   - no state of the host's installer runs reaches the box: /var/log holds
//     only the empty directories of the base system's packages, and the
//     installer's other state (/var/nordavine, its self-upgrade cache,
//     root's .morvane and rc files) is hidden; the lock file and the log
//     link lie in the fresh /tmp;
//   - the layers are handed over in NSBOX_LAYERS, with which nsbox-state puts
//     the box back as it started between tests, or saves and enters states;
//   - the box's processes are in a process namespace of their own, with a
//     /proc of its own: no host process is seen or signalled from inside,
//     and no /proc entry leads to the host's tree or namespaces. The host
//     kernel's settings in /proc/sys are read-only but for those of the
//     box's network;
//   - the box is a tree of its own: a throwaway tmpfs as its root with the
//     overlays, the fresh /tmp, /run and /proc and the host's other entries
//     (/sys, /dev, /srv, a checkout's folder ...) mounted on it, to which it
//     switches with pivot_root, the host's tree detached underneath. What
//     a command inside unmounts shows the box's own empty mount point, never
//     the host directory below, and the host's layers it reads through
//     NSBOX_LAYERS are read-only mounts that hang in no tree, which nothing
//     can make writable again. Every mount is private: no mount event of the
//     box reaches the host.
// The host's /dev and /sys are the host's own, and root in the box keeps
// every capability: the box keeps tests apart from the host, not a hostile
// program (docs/development.md, "The sandbox", says what it does not keep).
// Everything vanishes when COMMAND ends: what it left running in the box (a
// status server, a detached wizard, a nested box) is killed then with the
// process namespace, and so it is when the box itself is killed, even with
// SIGKILL. Several boxes run side by side.
//
// One process that sets the box up with system calls: every test runs in a
// box of its own, and on a virtual machine where starting a program costs
// tens of milliseconds, the two dozen mount, cut and cp commands a shell
// script needs made the box cost more than most tests.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>

#include "nsbox_base.h"

namespace nsbox {

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "nsbox: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

void check(int result, const std::string& what)
{
    if (result != 0) {
        die(what);
    }
}

void makeDirs(const std::string& path)
{
    for (std::string::size_type slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            die("mkdir " + prefix);
        }
        if (slash == std::string::npos) {
            return;
        }
    }
}

bool isDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parent(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool under(const std::string& path, const std::string& dir)
{
    return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

/// Runs a program and waits for it; its exit status, or -1. The program ends
/// with this process: one the box runs while it starts (a copy for its base)
/// must not outlive a box killed then, before its own processes are set up.
int runAndWait(const std::vector<std::string>& args)
{
    const pid_t self = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        die("fork");
    }
    if (pid == 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != self) {
            std::_Exit(127);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// What tells that a file changed: its inode, size and time of change.
std::string signature(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return "missing";
    }
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec);
}

/// An empty directory like the host's one, owner and mode kept (apt's
/// partial directories belong to its own user).
void emptyLike(const std::string& dir, const std::string& host)
{
    makeDirs(dir);
    struct stat st {};
    if (::stat(host.c_str(), &st) == 0) {
        ::chmod(dir.c_str(), st.st_mode & 07777);
        (void)!::chown(dir.c_str(), st.st_uid, st.st_gid);
    }
}

std::vector<std::string> directoryNames(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(d);
    }
    return names;
}

}  // namespace nsbox

namespace {

using namespace nsbox;

const char* const overlaid[] = {"etc", "usr", "var", "opt", "root", "home"};

void mountOrDie(const char* source, const std::string& target, const char* type, unsigned long flags,
                const std::string& data = "")
{
    check(::mount(source, target.c_str(), type, flags, data.empty() ? nullptr : data.c_str()), "mount " + target);
}

std::string physical(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return "";
    }
    std::string result(real);
    std::free(real);
    return result;
}

/// The directories bound back over the fresh /tmp and the overlays, each
/// opened before they cover it.
struct Kept {
    std::string path;
    int fd;
};

/// The top directory under /tmp or /home of path (a clone there), or the
/// box's checkout when path lies in it in another overlaid tree.
void remember(const std::string& path, const std::string& checkout, std::vector<Kept>& kept)
{
    std::string top;
    if ((under(path, "/tmp") || under(path, "/home")) && path.find('/', 1) != std::string::npos) {
        const std::string::size_type second = path.find('/', path.find('/', 1) + 1);
        top = path.substr(0, second);
    } else {
        bool inOverlay = false;
        for (const char* dir : overlaid) {
            inOverlay = inOverlay || under(path, std::string("/") + dir);
        }
        if (!inOverlay || checkout.empty() || !under(path, checkout)) {
            return;
        }
        top = checkout;
    }
    for (const Kept& k : kept) {
        if (k.path == top) {
            return;
        }
    }
    const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        die("open " + top);
    }
    kept.push_back({top, fd});
}

void bringLoopbackUp()
{
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return;
    }
    struct ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(sock, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        ::ioctl(sock, SIOCSIFFLAGS, &request);
    }
    ::close(sock);
}

/// What the installer keeps between runs outside /var/log and /tmp: the
/// patch record, the error-report consent and spool, the self-upgrade cache
/// and root's settings. The box hides the host's copies, so that a host
/// where the installer ran shows a test the same as a fresh one.
/// The box builds on its own, from its own files alone: the paths are the
/// installer's (common/SystemPaths.h, the rc and options files).
const std::string installerState[] = {
    "/var/nordavine", "/var/cache/nordavine_installer", "/root/.morvane", "/root/.morvanerc",
    "/root/.config/.morvanerc",
};

/// Whiteouts in the upper layer of the overlaid tree dir (upper) for the
/// host's installer state below it; the directories leading to them take
/// the host's owner and mode, which the upper layer's copies show.
void hideInstallerState(const std::string& dir, const std::string& upper)
{
    for (const std::string& path : installerState) {
        struct stat st {};
        if (!under(path, dir) || path == dir || ::lstat(path.c_str(), &st) != 0) {
            continue;
        }
        for (std::string::size_type slash = path.find('/', dir.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            const std::string hostDir = path.substr(0, slash);
            emptyLike(upper + hostDir.substr(dir.size()), hostDir);
        }
        const std::string hidden = upper + path.substr(dir.size());
        if (::mknod(hidden.c_str(), S_IFCHR, ::makedev(0, 0)) != 0 && errno != EEXIST) {
            die("whiteout " + path);
        }
    }
}

// ---------------------------------------------------------------------------
// The box's own root. The box's tree is a tmpfs of its own with the overlays,
// the fresh /tmp and the host's other entries mounted on it; the box switches
// to it and detaches the host's tree underneath. Unmounting anything inside
// then shows the box's own empty mount point in that tmpfs, never the host
// directory it covered, and no mount event of the box reaches the host's tree.

/// A read-only view of dir that only this process's handle reaches: bound at
/// staging, made read-only and opened; link (in the layers directory) names
/// the handle. Once the box has its own root the bind mount hangs in no
/// tree, and a mount in no tree cannot be made writable again.
void handOverReadOnly(const std::string& dir, const std::string& staging, const std::string& link)
{
    makeDirs(staging);
    mountOrDie(dir.c_str(), staging, nullptr, MS_BIND);
    mountOrDie(nullptr, staging, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY);
    const int fd = ::open(staging.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        die("open " + staging);
    }
    makeDirs(parent(link));
    // The box's first process inherits the handle (see runInit).
    const std::string handle = "/proc/1/fd/" + std::to_string(fd);
    check(::symlink(handle.c_str(), link.c_str()), "symlink " + link);
}

/// The box's own /run at target: a directory of the box's root holding the
/// host's directories there, empty, and its links. What programs keep
/// there (pid files, locks through /var/run and /var/lock, which lead
/// there) stays in the box, and no socket of the host's services (its init,
/// its message bus) is reached from it. It needs no mount of its own: the
/// box's root is a throwaway tmpfs already, and unmounting /run inside
/// then uncovers nothing.
void ownRun(const std::string& target)
{
    emptyLike(target, "/run");
    for (const std::string& name : directoryNames("/run")) {
        const std::string host = "/run/" + name;
        struct stat st {};
        if (::lstat(host.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            emptyLike(target + "/" + name, host);
        } else if (S_ISLNK(st.st_mode)) {
            char link[4096];
            const ssize_t n = ::readlink(host.c_str(), link, sizeof link - 1);
            if (n >= 0) {
                (void)!::symlink(std::string(link, static_cast<std::size_t>(n)).c_str(), (target + "/" + name).c_str());
            }
        }
    }
}

/// The host's /dev at target with what is mounted below it, but a shared
/// memory directory of the box's own, shm (in the staging tmpfs, which is
/// thrown away with the box): what a program (a browser) leaves in /dev/shm
/// stays in the box. The host's mounts below /dev are bound one by one,
/// leaving out its /dev/shm: unmounting that from a recursive bind waited
/// for the kernel's grace period (about ten milliseconds a box on a loaded
/// machine), and a directory merely stacked on it would uncover the host's
/// once unmounted.
void shareDevices(const std::string& target, const std::string& shm)
{
    emptyLike(target, "/dev");
    mountOrDie("/dev", target, nullptr, MS_BIND);
    std::ifstream info("/proc/self/mountinfo");
    std::set<std::string> below;
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parentId, numbers, root, point;
        fields >> id >> parentId >> numbers >> root >> point;
        // mountinfo escapes blanks and the like; such a mount below /dev is left out.
        if (under(point, "/dev") && point != "/dev" && !under(point, "/dev/shm") &&
            point.find('\\') == std::string::npos) {
            below.insert(point);
        }
    }
    // Sorted: a mount comes after the one it lies in. One stacked on
    // another at the same place is bound once, the visible one.
    for (const std::string& point : below) {
        mountOrDie(point.c_str(), target + point.substr(4), nullptr, MS_BIND);
    }
    if (isDirectory(target + "/shm")) {
        makeDirs(shm);
        check(::chmod(shm.c_str(), 01777), "chmod " + shm);
        mountOrDie(shm.c_str(), target + "/shm", nullptr, MS_BIND);
    }
}

/// Mounts on root what the host's root holds beside the overlaid trees and
/// /tmp: /sys, /dev and the host's other directories with what is mounted
/// below them, its files, and its links as they are; /run, /dev/shm (made
/// in staging) and /proc are the box's own.
void shareHostEntries(const std::string& root, const std::string& staging)
{
    for (const std::string& name : directoryNames("/")) {
        bool own = name == "tmp";
        for (const char* dir : overlaid) {
            own = own || name == dir;
        }
        const std::string host = "/" + name, target = root + host;
        struct stat st {};
        if (own || ::lstat(host.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            char link[4096];
            const ssize_t n = ::readlink(host.c_str(), link, sizeof link - 1);
            if (n < 0 || ::symlink(std::string(link, static_cast<std::size_t>(n)).c_str(), target.c_str()) != 0) {
                die("symlink " + target);
            }
        } else if (S_ISDIR(st.st_mode) && host == "/run") {
            ownRun(target);
        } else if (S_ISDIR(st.st_mode) && host == "/dev") {
            shareDevices(target, staging + "/shm");
        } else if (S_ISDIR(st.st_mode) && host == "/proc") {
            // The box's own, mounted by its first process (mountProc).
            emptyLike(target, host);
        } else if (S_ISDIR(st.st_mode)) {
            emptyLike(target, host);
            mountOrDie(host.c_str(), target, nullptr, MS_BIND | MS_REC);
        } else if (S_ISREG(st.st_mode)) {
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, st.st_mode & 07777);
            if (fd < 0) {
                die("create " + target);
            }
            ::close(fd);
            mountOrDie(host.c_str(), target, nullptr, MS_BIND);
        }
    }
}

/// Makes root this process's root and detaches the host's tree, which the
/// box cannot reach afterwards. The root stays writable, as a host's is:
/// removing a mount point on a read-only file system fails with EROFS
/// where it would fail with EBUSY, which dpkg, removing a package's
/// directories such as /opt, takes for an error.
void enterRoot(const std::string& root)
{
    // The old root is stacked on the new one and detached from its place
    // (pivot_root(2)): no directory for it is needed in the new tree.
    check(::chdir(root.c_str()), "chdir " + root);
    check(static_cast<int>(::syscall(SYS_pivot_root, ".", ".")), "pivot_root " + root);
    check(::umount2(".", MNT_DETACH), "detach the host's root");
    check(::chdir("/"), "chdir /");
}

/// The box's /proc: a proc instance of its own process namespace, which
/// shows the box's processes alone. Its kernel settings are the host
/// kernel's but for those of the box's own network (/proc/sys/net, which
/// tests change), so /proc/sys and the other files that act on the host's
/// kernel or hardware are read-only: a program in the box cannot change the
/// host's kernel by mistake (root in the box could remount them on purpose).
void mountProc()
{
    const unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    mountOrDie("proc", "/proc", "proc", flags);
    mountOrDie("/proc/sys/net", "/proc/sys/net", nullptr, MS_BIND);
    for (const char* path : {"/proc/sys", "/proc/sysrq-trigger", "/proc/irq", "/proc/bus"}) {
        if (::access(path, F_OK) == 0) {
            // Recursively: /proc/sys/net, bound above, stays writable.
            mountOrDie(path, path, nullptr, MS_BIND | MS_REC);
            mountOrDie(nullptr, path, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | flags);
        }
    }
}

/// The box's first process, pid 1 of its process namespace. It mounts the
/// box's /proc, runs the command and reaps every process orphaned in the
/// box, and ends when the command ends: the kernel then kills whatever is
/// left in the namespace, whatever namespaces of its own a process made (a
/// nested box, unshare -m) and whichever session or cgroup it moved to. It
/// is killed with SIGKILL when the box's outer process ends, even killed
/// itself with SIGKILL: its parent's end of the pipe (parentGone) tells
/// whether that happened before it asked for that signal. The layers the
/// box was set up with are handed over through its own descriptors
/// (/proc/1/fd/layers, see handOverReadOnly).
[[noreturn]] void runInit(char** argv, const std::string& workdir, int layers, int parentGone,
                          const std::string& hostStatusBefore)
{
    check(::prctl(PR_SET_PDEATHSIG, SIGKILL), "prctl");
    pollfd parent{parentGone, POLLIN, 0};
    if (::poll(&parent, 1, 0) != 0) {
        std::_Exit(2);
    }
    ::close(parentGone);
    mountProc();

    // The upper layers as the box starts are kept: nsbox-state resets the
    // box to them, saves its state and enters a saved one. cp keeps what a
    // layer is made of (whiteouts, extended attributes).
    const std::string handed = "/proc/1/fd/" + std::to_string(layers);
    ::setenv("NSBOX_LAYERS", handed.c_str(), 1);
    if (runAndWait({"cp", "-a", handed + "/upper", handed + "/start"}) != 0) {
        std::fprintf(stderr, "nsbox: cannot keep the box's first state\n");
        std::_Exit(2);
    }
    if (::chdir(workdir.c_str()) != 0 && ::chdir("/") != 0) {
        die("chdir");
    }
    const pid_t command = ::fork();
    if (command < 0) {
        die("fork");
    }
    if (command == 0) {
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "nsbox: %s: %s\n", argv[1], std::strerror(errno));
        std::_Exit(errno == ENOENT ? 127 : 126);
    }
    // Every orphan of the box is this process's child: each is reaped as it
    // ends, since a test may wait for one to be gone.
    int status = 0;
    for (;;) {
        int ended = 0;
        const pid_t child = ::waitpid(-1, &ended, 0);
        if (child < 0 && errno == EINTR) {
            continue;
        }
        if (child == command || child < 0) {
            status = ended;
            break;
        }
    }
    // The box keeps a database of its own, but the rest of the host's /usr,
    // /etc and /var is read through the overlays: a failure while the host
    // installed packages may come from files that changed under the box.
    if (signature(handed + "/lower/var/lib/dpkg/status") != hostStatusBefore) {
        std::fprintf(stderr,
                     "nsbox: the host's package database changed while the box ran (packages were installed or "
                     "removed outside it): the box's lower layers changed under it%s\n",
                     status == 0 ? "" : ", which may be why the command failed");
    }
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: nsbox COMMAND [ARG...]\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "nsbox: must run as root\n");
        return 2;
    }
    check(::unshare(CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWNET), "unshare");
    mountOrDie(nullptr, "/", nullptr, MS_REC | MS_PRIVATE);

    // A checkout or build tree under /tmp (where many people clone) must stay
    // visible once the fresh tmpfs covers /tmp, and one in a home directory
    // must stay the host's own, not the throwaway copy of the overlay: the
    // top directories under /tmp or /home of the working directory, of the
    // box's checkout and of the command are opened now and bound back in
    // through those handles afterwards. A checkout in another overlaid tree
    // is bound back itself, so that the build tree it holds is the host's.
    const std::string workdir = physical(".");
    const char* checkoutSetting = std::getenv("NSBOX_CHECKOUT");
#ifdef NSBOX_BUILT_FOR
    // Built with the tests: the checkout it was built from.
    if (checkoutSetting == nullptr) {
        checkoutSetting = NSBOX_BUILT_FOR;
    }
#endif
    const std::string checkout = physical(checkoutSetting != nullptr ? checkoutSetting : "");
    ::unsetenv("NSBOX_CHECKOUT");
    std::vector<Kept> kept;
    remember(workdir, checkout, kept);
    if (!checkout.empty()) {
        remember(checkout, checkout, kept);
    }
    remember(parent(physical("/proc/self/exe")), checkout, kept);
    if (std::strchr(argv[1], '/') != nullptr && ::access(argv[1], F_OK) == 0) {
        remember(parent(physical(argv[1])), checkout, kept);
    }

    // Everything is first made in a tmpfs on /tmp, the box's staging area,
    // which this mount namespace alone sees: the layers (the upper layers
    // with the handles of the lower ones, nsbox-state's working material),
    // the package state, and the box's root, a tmpfs of its own holding a
    // mount point for every entry of the host's root. Nothing reaches the
    // host's disk.
    const std::string hostStatus = "/var/lib/dpkg/status";
    const std::string hostStatusBefore = signature(hostStatus);
    const std::string aptKeyVerify = checkout + "/tests/sandbox/apt-key-verify";
    const std::string packageState = basePackageState(
        parent(physical("/proc/self/exe")) + "/nsbox-base",
        !checkout.empty() && ::access(aptKeyVerify.c_str(), R_OK) == 0 ? aptKeyVerify : "");
    // A build tree under /tmp holds the package state where the tmpfs below
    // hides it: it is opened now and bound into the staging tmpfs.
    const int packageStateFd =
        packageState.empty() ? -1 : ::open(packageState.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!packageState.empty() && packageStateFd < 0) {
        die("open " + packageState);
    }
    mountOrDie("nsbox-layers", "/tmp", "tmpfs", 0, "mode=0700");
    const std::string base = "/tmp/layers";
    const std::string root = "/tmp/root";
    makeDirs(base);
    makeDirs(root);
    mountOrDie("nsbox", root, "tmpfs", 0, "mode=0755");
    // A build tree inside an overlaid tree (a clone in /var/tmp or /root)
    // holds the package state below the host directory it would be layered
    // over, which overlayfs refuses as overlapping layers: the box then
    // layers a copy of it from its own tmpfs. Elsewhere it is bound in.
    std::string packageLayers;
    if (packageStateFd >= 0) {
        packageLayers = "/tmp/packages";
        bool insideOverlaid = false;
        for (const char* dir : overlaid) {
            const std::string top = std::string("/") + dir + "/";
            insideOverlaid = insideOverlaid || packageState.compare(0, top.size(), top) == 0;
        }
        if (insideOverlaid) {
            if (runAndWait({"cp", "-a", packageState, packageLayers}) != 0) {
                die("copy " + packageState);
            }
        } else {
            makeDirs(packageLayers);
            mountOrDie(("/proc/self/fd/" + std::to_string(packageStateFd)).c_str(), packageLayers, nullptr, MS_BIND);
        }
        ::close(packageStateFd);
    }
    for (const char* dir : overlaid) {
        const std::string host = std::string("/") + dir;
        if (!isDirectory(host)) {
            continue;
        }
        const std::string upper = base + "/upper/" + dir, work = base + "/work/" + dir;
        makeDirs(upper);
        makeDirs(work);
        // The host's directory as the overlay's lower layer shows it, for
        // nsbox-state to put back what a test changed; the box's package
        // state lies above it where it has a part of it.
        handOverReadOnly(host, "/tmp/read-only/lower/" + std::string(dir), base + "/lower/" + dir);
        std::string lowers = host;
        const std::string packages = packageLayers + "/" + dir;
        if (!packageLayers.empty() && isDirectory(packages)) {
            handOverReadOnly(packages, "/tmp/read-only/base/" + std::string(dir), base + "/base/" + dir);
            lowers = packages + ":" + host;
        }
        hideInstallerState(host, upper);
        emptyLike(root + host, host);
        mountOrDie(("nsbox-" + std::string(dir)).c_str(), root + host, "overlay", 0,
                   "lowerdir=" + lowers + ",upperdir=" + upper + ",workdir=" + work);
    }
    const int layers = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (layers < 0) {
        die("open " + base);
    }
    makeDirs(root + "/tmp");
    check(::chmod((root + "/tmp").c_str(), 01777), "chmod " + root + "/tmp");
    mountOrDie("nsbox-tmp", root + "/tmp", "tmpfs", 0, "mode=1777");
    shareHostEntries(root, "/tmp");
    for (const Kept& k : kept) {
        makeDirs(root + k.path);
        mountOrDie(("/proc/self/fd/" + std::to_string(k.fd)).c_str(), root + k.path, nullptr, MS_BIND);
        ::close(k.fd);
    }
    enterRoot(root);

    check(::sethostname("nsbox", 5), "sethostname");
    // The box's own name resolves to a local address, as on a configured server.
    if (FILE* hosts = std::fopen("/etc/hosts", "a")) {
        std::fputs("127.0.1.1 nsbox\n", hosts);
        std::fclose(hosts);
    }
    bringLoopbackUp();

    // The box's processes get a process namespace of their own, whose first
    // process (runInit) is forked now: it holds the box's layers and its
    // pipe's end, and this process waits for it.
    check(::unshare(CLONE_NEWPID), "unshare");
    int ends[2];
    check(::pipe2(ends, O_CLOEXEC), "pipe");
    const pid_t init = ::fork();
    if (init < 0) {
        die("fork");
    }
    if (init == 0) {
        ::close(ends[1]);
        runInit(argv, workdir, layers, ends[0], hostStatusBefore);
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(init, &status, 0) < 0) {
        if (errno != EINTR) {
            die("wait");
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
