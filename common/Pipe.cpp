/*
 * Owns the two descriptors of a system pipe and raises an error when an end is requested after it
 * was closed or released. Closing and releasing both mark the end with -1, which the accessors and
 * the destructor check before they touch it.
 */
#include "common/Pipe.h"

#include "common/error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

Pipe::Pipe() : readEnd(-1), writeEnd(-1)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportNone)
            << "Pipe: Can't create pipe: " << std::strerror(errno);
    }
    readEnd = fds[0];
    writeEnd = fds[1];
}

Pipe::~Pipe()
{
    // The results of these closes are ignored, since a destructor must not throw; callers who need
    // to know of a failure close the ends explicitly beforehand.
    if (readEnd >= 0) {
        ::close(readEnd);
    }
    if (writeEnd >= 0) {
        ::close(writeEnd);
    }
}

int Pipe::in() const
{
    if (writeEnd < 0) {
        throw error(error::classInternal, error::repeatLater, error::stateStable, error::supportNeeded)
            << "Pipe: in() end is already closed";
    }
    return writeEnd;
}

int Pipe::out() const
{
    if (readEnd < 0) {
        throw error(error::classInternal, error::repeatLater, error::stateStable, error::supportNeeded)
            << "Pipe: out() end is already closed";
    }
    return readEnd;
}

namespace {

/// Closes one end if it is open; a failed close keeps it recorded and raises,
/// naming the pipe, the end ("in" or "out") and the system's reason.
void closeEnd(const Pipe* pipe, int& fd, const char* end)
{
    if (fd >= 0) {
        if (::close(fd) != 0) {
            // Saved at once, because building the error and its text may change errno.
            int code = errno;
            throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportNone)
                << "Pipe: " << static_cast<const void*>(pipe) << " Can't close " << end << " fd " << fd << ":"
                << std::strerror(code);
        }
        fd = -1;
    }
}

}  // namespace

void Pipe::closeIn()
{
    closeEnd(this, writeEnd, "in");
}

void Pipe::closeOut()
{
    closeEnd(this, readEnd, "out");
}

int Pipe::releaseIn()
{
    // Going through in() makes a second release raise instead of handing out -1. Once the end is
    // marked, the destructor leaves the descriptor open for its new owner.
    int fd = in();
    writeEnd = -1;
    return fd;
}

int Pipe::releaseOut()
{
    int fd = out();
    readEnd = -1;
    return fd;
}
