/*
 * Makes processes of the host exclude one another through one-byte record locks on a single file,
 * one byte for each slot. All Lock objects of a process share one descriptor: the first
 * constructor, or a test, opens and checks the file, and the destructor that brings the holder
 * count to zero closes it. Taking, releasing and testing a slot go the same way: the slot number
 * is checked, turned into a byte range and handed to fcntl.
 */
#include "common/Lock.h"

#include "common/Log.h"
#include "common/SystemPaths.h"
#include "common/error.h"
#include "messages/MessageFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

namespace {

// The process-wide lock state; -1 while the file is not open.
int descriptor = -1;
// Lock objects that hold a slot now. The file may be closed only at zero, because closing any
// descriptor of a file drops all record locks the process has on it.
int holders = 0;

constexpr unsigned slotCount = 3;

void checkSlot(unsigned slot)
{
    if (slot >= slotCount) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << formatMessage("err_bad_semnum");
    }
}

struct flock byteOf(unsigned slot, short type)
{
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    // The slot number is the offset: slot 2 covers byte 2 alone. The byte need not exist, so the
    // file can stay empty.
    lock.l_start = static_cast<off_t>(slot);
    lock.l_len = 1;
    return lock;
}

}  // namespace

// The exceptions in flight are counted here so that the destructor can tell an unwinding that
// began later from one already under way, as when a Lock is made inside a destructor.
Lock::Lock(unsigned slotNumber, bool wait) : slot(slotNumber), uncaughtAtStart(std::uncaught_exceptions())
{
    if (descriptor < 0) {
        openFile();
    }
    if (wait) {
        lockWait(slot);
    } else if (!tryLock(slot)) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportNone)
            << formatMessage("err_lock_locked");
    }
    // Counted last: when a step above throws, no destructor runs that could take the count back.
    ++holders;
}

Lock::~Lock() noexcept(false)
{
    if (descriptor < 0) {
        return;
    }
    try {
        release(slot);
        if (--holders == 0) {
            shutdown();
        }
    } catch (error& e) {
        // Raising while another exception unwinds the stack would end the program.
        if (std::uncaught_exceptions() > uncaughtAtStart) {
            Log::Line(Log::warning) << "Error: " << e.text();
            return;
        }
        throw;
    }
}

void Lock::openFile()
{
    // The file lies in world-writable /tmp: refuse to follow a planted link,
    // and refuse a file that another user made (its owner could hold the
    // slots for ever). The other installers meet at this name, so it stays.
    // O_NONBLOCK: a FIFO planted there would otherwise block the open until
    // someone reads it, long before the type test below could refuse it.
    int fd;
    do {
        fd = ::open(paths::lockFile, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_lock_file", {paths::lockFile, std::strerror(errno)});
    }
    struct stat st;
    // The open descriptor is examined, not the path, so the answer holds for the very file that
    // will be locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) {
        ::close(fd);
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_lock_file", {paths::lockFile, "not a regular file owned by root"});
    }
    // The mode given to open counts only for a new file. An existing one with 0644 yields 0644 &
    // 077 = 044 and is set to 0600.
    if ((st.st_mode & 077) != 0) {
        ::fchmod(fd, 0600);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    descriptor = fd;
}

void Lock::lockWait(unsigned slot)
{
    checkSlot(slot);
    struct flock lock = byteOf(slot, F_WRLCK);
    while (::fcntl(descriptor, F_SETLKW, &lock) != 0) {
        if (errno != EINTR) {
            throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
                << formatMessage("err_lock_failed", {paths::lockFile, std::strerror(errno)});
        }
    }
}

bool Lock::tryLock(unsigned slot)
{
    checkSlot(slot);
    struct flock lock = byteOf(slot, F_WRLCK);
    while (::fcntl(descriptor, F_SETLK, &lock) != 0) {
        if (errno == EAGAIN || errno == EACCES) {
            return false;
        }
        if (errno != EINTR) {
            throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
                << formatMessage("err_lock_failed", {paths::lockFile, std::strerror(errno)});
        }
    }
    return true;
}

void Lock::release(unsigned slot)
{
    checkSlot(slot);
    struct flock lock = byteOf(slot, F_UNLCK);
    while (::fcntl(descriptor, F_SETLK, &lock) != 0) {
        if (errno != EINTR) {
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << formatMessage("err_unlock_failed", {paths::lockFile, std::strerror(errno)});
        }
    }
}

void Lock::shutdown()
{
    if (::close(descriptor) != 0) {
        // Kept at once, as the calls below may change errno.
        const int code = errno;
        const std::string text = formatMessage("err_lock_shutdown", {paths::lockFile});
        Log::Line(Log::warning) << text << std::strerror(code);
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportNone) << text;
    }
    descriptor = -1;
}

int Lock::test(unsigned slot)
{
    checkSlot(slot);
    if (descriptor < 0) {
        openFile();
    }
    // The kernel is asked whether a write lock would fit. If so, it sets l_type to F_UNLCK;
    // otherwise it describes the lock in the way. The process's own locks never are, hence 0 for
    // them.
    struct flock lock = byteOf(slot, F_WRLCK);
    if (::fcntl(descriptor, F_GETLK, &lock) != 0) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
            << formatMessage("err_lock_test", {paths::lockFile, std::strerror(errno)});
    }
    return lock.l_type == F_UNLCK ? 0 : static_cast<int>(lock.l_pid);
}
