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
        throw error(4, 2, 1, 1) << "Pipe: Can't create pipe: " << std::strerror(errno);
    }
    readEnd = fds[0];
    writeEnd = fds[1];
}

Pipe::~Pipe()
{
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
        throw error(3, 2, 1, 3) << "Pipe: in() end is already closed";
    }
    return writeEnd;
}

int Pipe::out() const
{
    if (readEnd < 0) {
        throw error(3, 2, 1, 3) << "Pipe: out() end is already closed";
    }
    return readEnd;
}

void Pipe::closeIn()
{
    if (writeEnd >= 0) {
        if (::close(writeEnd) != 0) {
            int code = errno;
            throw error(4, 2, 1, 1) << "Pipe: " << static_cast<const void*>(this) << " Can't close in fd " << writeEnd
                                    << ":" << std::strerror(code);
        }
        writeEnd = -1;
    }
}

void Pipe::closeOut()
{
    if (readEnd >= 0) {
        if (::close(readEnd) != 0) {
            int code = errno;
            throw error(4, 2, 1, 1) << "Pipe: " << static_cast<const void*>(this) << " Can't close out fd " << readEnd
                                    << ":" << std::strerror(code);
        }
        readEnd = -1;
    }
}

int Pipe::releaseIn()
{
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
