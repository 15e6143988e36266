#include "common/Digest.h"

#include "common/FileDescriptor.h"
#include "common/error.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <vector>

namespace {

/// How much data may wait to be hashed before the feeder waits.
constexpr std::size_t queueLimit = 4 << 20;
/// The data handed to the worker at a time: below the size from which the
/// allocator maps memory of its own, so that blocks come from and go back
/// to the heap.
constexpr std::size_t blockSize = 64 << 10;

/// Blocks hashed and kept for the next ones to fill, for every digest of the
/// process: their pages stay in place, while a block allocated afresh for
/// each piece of each file costs a page fault for every 4 KiB it is given.
struct SpareBlocks {
    std::mutex mutex;
    std::vector<std::vector<unsigned char>> blocks;
};

SpareBlocks& spareBlocks()
{
    // Never destroyed: a digest's worker may still hand a block back while
    // the process ends.
    static SpareBlocks* spare = new SpareBlocks;
    return *spare;
}

std::vector<unsigned char> takeSpareBlock()
{
    SpareBlocks& spare = spareBlocks();
    {
        std::lock_guard<std::mutex> guard(spare.mutex);
        if (!spare.blocks.empty()) {
            std::vector<unsigned char> block = std::move(spare.blocks.back());
            spare.blocks.pop_back();
            return block;
        }
    }
    std::vector<unsigned char> block;
    block.reserve(blockSize);
    return block;
}

void keepSpareBlock(std::vector<unsigned char>&& block)
{
    SpareBlocks& spare = spareBlocks();
    std::lock_guard<std::mutex> guard(spare.mutex);
    if (spare.blocks.size() < queueLimit / blockSize) {
        block.clear();
        spare.blocks.push_back(std::move(block));
    }
}

const EVP_MD* algorithmOf(Digest::Kind kind)
{
    return kind == Digest::sha256 ? EVP_sha256() : EVP_md5();
}

}  // namespace

void Digest::ContextFree::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Digest::Kind Digest::kindOf(const std::string& hexDigest)
{
    return hexDigest.size() == 64 ? sha256 : md5;
}

Digest::Digest(Kind kind) : kind(kind), context(EVP_MD_CTX_new())
{
    reset();
}

Digest::~Digest() = default;

void Digest::reset()
{
    if (!context || EVP_DigestInit_ex(context.get(), algorithmOf(kind), nullptr) != 1) {
        throw MORVANE_INTERNAL_ERROR() << ": digest is not available";
    }
}

void Digest::update(const void* data, std::size_t size)
{
    if (size > 0 && EVP_DigestUpdate(context.get(), data, size) != 1) {
        throw MORVANE_INTERNAL_ERROR() << ": digest update failed";
    }
}

std::string Digest::hex() const
{
    // Finished on a copy, so that the running digest can take more data.
    std::unique_ptr<EVP_MD_CTX, ContextFree> copy(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), digest, &length) != 1) {
        throw MORVANE_INTERNAL_ERROR() << ": digest finalisation failed";
    }
    static const char hexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        text += hexDigits[digest[i] >> 4];
        text += hexDigits[digest[i] & 0x0f];
    }
    return text;
}

struct BackgroundDigest::State {
    std::mutex mutex;
    /// Told when a block is queued (or the digest closes), for the worker.
    std::condition_variable queuedBlock;
    /// Told when a block is hashed, for a feeder that waits.
    std::condition_variable hashedBlock;
    std::deque<std::vector<unsigned char>> queue;
    std::size_t queued = 0;
    bool hashing = false;
    bool workerWaits = false;
    bool feederWaits = false;
    bool closing = false;
    std::exception_ptr failure;
};

BackgroundDigest::BackgroundDigest(Digest::Kind kind) : digest(kind), state(new State), filling(takeSpareBlock())
{
    worker = std::thread(&BackgroundDigest::work, this);
}

BackgroundDigest::~BackgroundDigest()
{
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->closing = true;
    }
    state->queuedBlock.notify_all();
    worker.join();
    keepSpareBlock(std::move(filling));
    for (std::vector<unsigned char>& block : state->queue) {
        keepSpareBlock(std::move(block));
    }
}

void BackgroundDigest::work()
{
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->workerWaits = true;
        state->queuedBlock.wait(lock, [this] { return state->closing || !state->queue.empty(); });
        state->workerWaits = false;
        if (state->closing) {
            return;
        }
        std::vector<unsigned char> block = std::move(state->queue.front());
        state->queue.pop_front();
        state->hashing = true;
        lock.unlock();
        std::exception_ptr failure;
        try {
            digest.update(block.data(), block.size());
        } catch (...) {
            failure = std::current_exception();
        }
        const std::size_t hashed = block.size();
        keepSpareBlock(std::move(block));
        lock.lock();
        state->hashing = false;
        state->queued -= hashed;
        if (failure && !state->failure) {
            state->failure = failure;
        }
        if (state->feederWaits) {
            state->hashedBlock.notify_all();
        }
    }
}

void BackgroundDigest::update(const void* data, std::size_t size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // Gathered into blocks, so that the worker is told once a block
        // rather than once a piece (a download gives a few KiB at a time).
        const std::size_t taken = std::min(size, blockSize - filling.size());
        filling.insert(filling.end(), bytes, bytes + taken);
        bytes += taken;
        size -= taken;
        if (filling.size() == blockSize) {
            std::unique_lock<std::mutex> lock(state->mutex);
            handOver(lock);
        }
    }
}

void BackgroundDigest::handOver(std::unique_lock<std::mutex>& lock)
{
    if (filling.empty()) {
        return;
    }
    state->feederWaits = true;
    state->hashedBlock.wait(lock, [this] { return state->queued < queueLimit; });
    state->feederWaits = false;
    state->queued += filling.size();
    state->queue.push_back(std::move(filling));
    filling = takeSpareBlock();
    if (state->workerWaits) {
        state->queuedBlock.notify_one();
    }
}

void BackgroundDigest::drain(std::unique_lock<std::mutex>& lock)
{
    handOver(lock);
    state->feederWaits = true;
    state->hashedBlock.wait(lock, [this] { return state->queue.empty() && !state->hashing; });
    state->feederWaits = false;
    if (state->failure) {
        std::rethrow_exception(state->failure);
    }
}

void BackgroundDigest::reset()
{
    std::unique_lock<std::mutex> lock(state->mutex);
    drain(lock);
    digest.reset();
}

std::string BackgroundDigest::hex()
{
    std::unique_lock<std::mutex> lock(state->mutex);
    drain(lock);
    return digest.hex();
}

std::string digestHexOfFile(const std::string& path, Digest::Kind kind, std::size_t blockSize)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return std::string();
    }
    Digest digest(kind);
    std::vector<unsigned char> block(blockSize);
    for (;;) {
        const ssize_t got = ::read(file.get(), block.data(), block.size());
        if (got == 0) {
            return digest.hex();
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::string();
        }
        digest.update(block.data(), static_cast<std::size_t>(got));
    }
}
