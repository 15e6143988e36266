#ifndef COMMON_DIGEST_H
#define COMMON_DIGEST_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct evp_md_ctx_st;

/// An MD5 or SHA-256 digest of data given piece by piece, written as
/// lower-case hexadecimal text: a file can be checked while it is written,
/// without reading it back.
class Digest {
public:
    enum Kind { md5, sha256 };

    /// The kind of an expected digest written in hexadecimal: 64 digits are
    /// SHA-256, anything else is taken as MD5.
    static Kind kindOf(const std::string& hexDigest);

    /// Raises the internal error when the library offers no such digest.
    explicit Digest(Kind kind);
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    ~Digest();

    void update(const void* data, std::size_t size);
    /// Forgets the data given so far.
    void reset();
    /// The digest of the data given since the start or the last reset; more
    /// data may follow.
    std::string hex() const;

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };

    Kind kind;
    std::unique_ptr<evp_md_ctx_st, ContextFree> context;
};

/// A digest computed on a thread of its own, so that the thread feeding it
/// (a download) goes on meanwhile: the data is copied and hashed behind it.
/// At most a few MiB wait to be hashed; update() waits when more would.
class BackgroundDigest {
public:
    explicit BackgroundDigest(Digest::Kind kind);
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;
    /// Drops what still waits and ends the thread.
    ~BackgroundDigest();

    void update(const void* data, std::size_t size);
    /// Forgets the data given so far.
    void reset();
    /// The digest of the data given since the start or the last reset, once
    /// all of it is hashed; raises what hashing raised.
    std::string hex();

private:
    struct State;
    /// Queues the block being filled, waiting while too much waits already.
    void handOver(std::unique_lock<std::mutex>& lock);
    /// Queues what was given and waits until nothing is queued or being
    /// hashed; raises a hashing failure.
    void drain(std::unique_lock<std::mutex>& lock);
    void work();

    Digest digest;
    std::unique_ptr<State> state;
    /// The data given since the last block was queued; the feeder's own.
    std::vector<unsigned char> filling;
    std::thread worker;
};

/// The digest of the file at path, read in blocks of blockSize bytes; empty
/// when the file cannot be opened or read.
std::string digestHexOfFile(const std::string& path, Digest::Kind kind, std::size_t blockSize = 1 << 17);

#endif
