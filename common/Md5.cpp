/*
 * Computes MD5 digests of files and of memory and hands them out as hexadecimal text. The file
 * variants all end in the one that fills a caller's buffer, which streams the file through a
 * Digest block by block, so memory use doesn't grow with the file. Both the file and the memory
 * path share one formatting step.
 */
#include "common/Md5.h"

#include "common/Digest.h"
#include "common/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr std::size_t blockSize = 8192;

/// Writes the digest as 32 lower-case hexadecimal characters and a zero.
void finish(const Digest& md5, char* out)
{
    const std::string text = md5.hex();
    text.copy(out, 32);
    out[32] = '\0';
}

}  // namespace

char* md5OfFile(const char* path, char* buffer)
{
    if (!path || !buffer) {
        return nullptr;
    }
    FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return nullptr;
    }
    Digest md5(Digest::md5);
    std::unique_ptr<unsigned char[]> block(new unsigned char[blockSize]);
    int readErrno = 0;
    for (;;) {
        ssize_t got = ::read(file.get(), block.get(), blockSize);
        if (got > 0) {
            md5.update(block.get(), static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            // A signal interrupted the read before any byte arrived; the digest is untouched, so
            // the same read is simply repeated.
            continue;
        } else {
            // Kept aside because the calls made while finishing the digest may change errno.
            readErrno = got < 0 ? errno : 0;
            break;
        }
    }
    finish(md5, buffer);
    errno = readErrno;
    return buffer;
}

std::unique_ptr<char[]> md5OfFile(const char* path)
{
    std::unique_ptr<char[]> buffer(new char[33]);
    if (!md5OfFile(path, buffer.get())) {
        return nullptr;
    }
    return buffer;
}

std::string md5HexOfFile(const std::string& path)
{
    char buffer[33];
    return md5OfFile(path.c_str(), buffer) ? std::string(buffer, 32) : std::string();
}

std::string md5HexOfData(const void* data, std::size_t size)
{
    Digest md5(Digest::md5);
    md5.update(data, size);
    char buffer[33];
    finish(md5, buffer);
    return std::string(buffer, 32);
}

std::string md5HexOfData(const std::string& data)
{
    return md5HexOfData(data.data(), data.size());
}
