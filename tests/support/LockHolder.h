#ifndef TESTS_SUPPORT_LOCKHOLDER_H
#define TESTS_SUPPORT_LOCKHOLDER_H

#include "common/SystemPaths.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

/// Another process (another run of the installer, as far as the lock can
/// tell) holding one slot of the installer's lock file with a record lock of
/// its own, until it is killed or, with holdForMs, until that time has passed.
/// Throws std::runtime_error when the slot cannot be taken.
class LockHolder {
public:
    explicit LockHolder(unsigned slot, int holdForMs = -1)
    {
        int ready[2];
        if (::pipe(ready) != 0) {
            throw std::runtime_error("pipe");
        }
        pid = ::fork();
        if (pid == 0) {
            int fd = ::open(paths::lockFile, O_WRONLY | O_CREAT, 0600);
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = slot;
            lock.l_len = 1;
            char result = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &result, 1);
            if (result != 'y') {
                ::_exit(1);
            }
            if (holdForMs >= 0) {
                ::usleep(holdForMs * 1000);
            } else {
                ::pause();
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        char result = 'n';
        (void)!::read(ready[0], &result, 1);
        ::close(ready[0]);
        if (result != 'y') {
            ::waitpid(pid, nullptr, 0);
            throw std::runtime_error("the holder could not take its slot");
        }
    }
    ~LockHolder() { kill(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    void kill()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = 0;
        }
    }

    pid_t pid = 0;
};

}  // namespace testsupport

#endif
