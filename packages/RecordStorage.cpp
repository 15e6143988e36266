#include "packages/RecordStorage.h"

#include "packages/InputScope.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Large enough that taking a block is rare, small enough that a run reading
// a few packages does not notice it.
constexpr std::size_t blockSize = 1 << 20;

class Storage {
public:
    void* take(std::size_t size, std::size_t alignment)
    {
        std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(next) + alignment - 1) & ~(alignment - 1);
        if (!next || at + size > reinterpret_cast<std::uintptr_t>(end)) {
            if (size + alignment > blockSize / 4) {
                // A large piece gets a block of its own; the current block stays current.
                blocks.emplace_back(new unsigned char[size + alignment]);
                taken += size;
                auto p = reinterpret_cast<std::uintptr_t>(blocks.back().get());
                return reinterpret_cast<void*>((p + alignment - 1) & ~(alignment - 1));
            }
            newBlock();
            at = (reinterpret_cast<std::uintptr_t>(next) + alignment - 1) & ~(alignment - 1);
        }
        next = reinterpret_cast<unsigned char*>(at + size);
        taken += size;
        return reinterpret_cast<void*>(at);
    }

    std::size_t bytesTaken() const { return taken; }

    // With room for an input in the current block, which it then reuses
    // instead of taking a block of its own and giving it back.
    void mark()
    {
        if (!next || static_cast<std::size_t>(end - next) < blockSize / 2) {
            newBlock();
        }
        marked = Mark{blocks.size(), next, end, taken};
    }

    // The blocks taken since the mark are given back; the block that was
    // current then is current again from where it stood.
    void release()
    {
        blocks.resize(marked.blocks);
        next = marked.next;
        end = marked.end;
        taken = marked.taken;
    }

private:
    void newBlock()
    {
        blocks.emplace_back(new unsigned char[blockSize]);
        next = blocks.back().get();
        end = next + blockSize;
        populate(next, end);
    }

    struct Mark {
        std::size_t blocks = 0;
        unsigned char* next = nullptr;
        unsigned char* end = nullptr;
        std::size_t taken = 0;
    };

    // A block is filled soon after it is taken: its pages are made present
    // in one call rather than one fault each, which costs more than the
    // reading itself on a virtual machine. Where the kernel cannot do that,
    // the pages come one fault at a time as usual.
    static void populate(unsigned char* from, unsigned char* to)
    {
#ifdef MADV_POPULATE_WRITE
        static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
        const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
        if (last > first) {
            madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
        }
#else
        (void)from;
        (void)to;
#endif
    }

    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    unsigned char* next = nullptr;
    unsigned char* end = nullptr;
    std::size_t taken = 0;
    Mark marked;
};

// Created on first use and never destroyed: records must stay valid while
// other static objects are torn down at exit.
Storage& storage()
{
    static auto* instance = new Storage;
    return *instance;
}

}  // namespace

namespace recordStorage {

void* take(std::size_t size, std::size_t alignment)
{
    return storage().take(size == 0 ? 1 : size, alignment);
}

const char* copy(std::string_view text)
{
    auto* p = static_cast<char*>(take(text.size() + 1, 1));
    if (!text.empty()) {
        std::memcpy(p, text.data(), text.size());
    }
    p[text.size()] = '\0';
    return p;
}

std::size_t bytesTaken()
{
    return storage().bytesTaken();
}

}  // namespace recordStorage

void inputScope::markStorage()
{
    storage().mark();
}

void inputScope::releaseStorage()
{
    storage().release();
}
