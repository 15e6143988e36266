#ifndef COMMON_FILEDESCRIPTOR_H
#define COMMON_FILEDESCRIPTOR_H

#include <unistd.h>

/// Owns an open file descriptor and closes it on every way out of a scope;
/// a negative number (a failed open) owns nothing.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    int get() const { return fd; }
    /// Closes what is owned and owns fd instead.
    void reset(int other)
    {
        if (fd >= 0 && fd != other) {
            ::close(fd);
        }
        fd = other;
    }
    bool valid() const { return fd >= 0; }
    /// Closes now and answers close()'s result, for callers that must know
    /// whether buffered data reached the file; afterwards nothing is owned.
    int close()
    {
        const int result = ::close(fd);
        fd = -1;
        return result;
    }

private:
    int fd;
};

#endif
