#include "common/Md5.h"

#include "common/FileDescriptor.h"
#include "common/error.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr std::size_t blockSize = 8192;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

/// One MD5 computation; the context is wiped and freed on destruction.
class Md5 {
public:
    Md5() : context(EVP_MD_CTX_new())
    {
        if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
            throw MORVANE_INTERNAL_ERROR() << ": MD5 digest is not available";
        }
    }

    void update(const void* data, std::size_t size)
    {
        if (size > 0 && EVP_DigestUpdate(context.get(), data, size) != 1) {
            throw MORVANE_INTERNAL_ERROR() << ": MD5 update failed";
        }
    }

    /// Writes the digest as 32 lower-case hexadecimal characters and a zero.
    void finish(char* out)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 16) {
            throw MORVANE_INTERNAL_ERROR() << ": MD5 finalisation failed";
        }
        static const char hex[] = "0123456789abcdef";
        for (unsigned int i = 0; i < length; ++i) {
            out[2 * i] = hex[digest[i] >> 4];
            out[2 * i + 1] = hex[digest[i] & 0x0f];
        }
        out[32] = '\0';
    }

private:
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context;
};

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
    Md5 md5;
    std::unique_ptr<unsigned char[]> block(new unsigned char[blockSize]);
    int readErrno = 0;
    for (;;) {
        ssize_t got = ::read(file.get(), block.get(), blockSize);
        if (got > 0) {
            md5.update(block.get(), static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            readErrno = got < 0 ? errno : 0;
            break;
        }
    }
    md5.finish(buffer);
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
    Md5 md5;
    md5.update(data, size);
    char buffer[33];
    md5.finish(buffer);
    return std::string(buffer, 32);
}

std::string md5HexOfData(const std::string& data)
{
    return md5HexOfData(data.data(), data.size());
}
