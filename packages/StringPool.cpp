/*
 * Keeps one copy of each distinct text in a process-wide pool, so that equal texts share one
 * pointer. A lookup hashes the text and walks one bucket's chain; a miss copies the text into a
 * chunk, takes a node from a node block and links it in. Marking and releasing bracket a span of
 * work: what was pooled in between is unlinked and freed, so pointers first obtained there must
 * not be used afterwards. parseMd5Text stands apart from the pool and turns hexadecimal digests
 * into bytes.
 */
#include "packages/StringPool.h"

#include "common/error.h"
#include "common/TextUtils.h"
#include "packages/InputScope.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The standard bucket-size primes shared by the pool and the repository's caches.
const std::size_t bucketPrimes[] = {
    53ul,        97ul,        193ul,       389ul,       769ul,        1543ul,       3079ul,
    6151ul,      12289ul,     24593ul,     49157ul,     98317ul,      196613ul,     393241ul,
    786433ul,    1572869ul,   3145739ul,   6291469ul,   12582917ul,   25165843ul,   50331653ul,
    100663319ul, 201326611ul, 402653189ul, 805306457ul, 1610612741ul, 3221225473ul, 4294967291ul};

constexpr std::size_t chunkSize = 65536;
constexpr std::size_t nodesPerBlock = 4096;

// Characters are widened as signed, so bytes from 0x80 up add a negative amount and the sum wraps
// modulo 2^64. For "ab" the result is 5 * 97 + 98 = 583, which falls into bucket 4 of 193.
std::uint64_t hashText(std::string_view text)
{
    std::uint64_t h = 0;
    for (char c : text) {
        h = 5 * h + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(c)));
    }
    return h;
}

// The full hash is stored so that growing and releasing can find a node's bucket without reading
// its text again.
struct Node {
    Node* next;
    const char* text;
    std::size_t length;
    std::uint64_t hash;
};

// Storage is taken in large chunks and never given back, so a pooled text
// costs one node and its rounded length, not a heap block of its own.
class Pool {
public:
    Pool() : buckets(nextBucketPrime(100), nullptr) {}

    const char* intern(std::string_view text)
    {
        std::uint64_t h = hashText(text);
        for (Node* n = buckets[h % buckets.size()]; n; n = n->next) {
            // Comparing lengths also keeps texts with embedded zero bytes apart. An empty view may
            // carry a null pointer, which memcmp must not be given.
            if (n->hash == h && n->length == text.size() && (text.empty() || std::memcmp(n->text, text.data(), text.size()) == 0)) {
                return n->text;
            }
        }
        char* copy = allocateText(text.size() + 1);
        if (!text.empty()) {
            std::memcpy(copy, text.data(), text.size());
        }
        copy[text.size()] = '\0';
        // Growth comes before the bucket is chosen, because grow replaces the array that head
        // refers into. With 193 buckets, the 194th text raises the count to 389.
        if (count + 1 > buckets.size()) {
            grow(nextBucketPrime(count + 1));
        }
        Node* node = allocateNode();
        node->text = copy;
        node->length = text.size();
        node->hash = h;
        Node*& head = buckets[h % buckets.size()];
        node->next = head;
        head = node;
        ++count;
        return copy;
    }

    std::size_t size() const { return count; }
    std::size_t bucketCount() const { return buckets.size(); }

    // With room for an input in the current chunk and node block, which it
    // then reuses instead of taking storage of its own and giving it back.
    void mark()
    {
        if (left < chunkSize / 2) {
            newChunk();
        }
        if (nodesLeft < nodesPerBlock / 2) {
            newNodeBlock();
        }
        // One mark is held at a time: a second call replaces the first, so marks do not nest.
        marked = Mark{count, blocks.size(), current, left, nodeBlocks.size(), nextNode, nodesLeft};
    }

    // The texts pooled since the mark leave their chains and their storage
    // is given back; the buckets keep their count.
    void release()
    {
        // Starts in the block that was being filled at the mark, whose earlier nodes stay, and
        // goes on through the blocks added later. Unlinking must precede the resize calls below,
        // which free the nodes.
        for (std::size_t b = marked.nodeBlocks == 0 ? 0 : marked.nodeBlocks - 1; b < nodeBlocks.size(); ++b) {
            Node* first = b + 1 == marked.nodeBlocks ? marked.nextNode : nodeBlocks[b].get();
            Node* last = b + 1 == nodeBlocks.size() ? nextNode : nodeBlocks[b].get() + nodesPerBlock;
            for (Node* node = first; node < last; ++node) {
                // Uses the present bucket count, which may have grown since the mark. The search
                // ends because each node handed out has been linked into its chain.
                Node** link = &buckets[node->hash % buckets.size()];
                while (*link != node) {
                    link = &(*link)->next;
                }
                *link = node->next;
            }
        }
        count = marked.count;
        blocks.resize(marked.blocks);
        // This chunk already existed at the mark, so the resize above has kept it.
        current = marked.current;
        left = marked.left;
        nodeBlocks.resize(marked.nodeBlocks);
        nextNode = marked.nextNode;
        nodesLeft = marked.nodesLeft;
    }

private:
    struct Mark {
        std::size_t count = 0;
        std::size_t blocks = 0;
        char* current = nullptr;
        std::size_t left = 0;
        std::size_t nodeBlocks = 0;
        Node* nextNode = nullptr;
        std::size_t nodesLeft = 0;
    };

    char* allocateText(std::size_t size)
    {
        std::size_t rounded = (size + 3) & ~static_cast<std::size_t>(3);
        // The size includes the terminating zero, so a text of 65535 characters still fits a
        // chunk.
        if (size > chunkSize) {
            // Too long for any chunk: a block of its own; the current chunk stays current.
            blocks.emplace_back(new char[rounded]);
            return blocks.back().get();
        }
        if (left < size) {
            newChunk();
        }
        char* p = current;
        std::size_t step = std::min(rounded, left);
        current += step;
        left -= step;
        return p;
    }

    Node* allocateNode()
    {
        if (nodesLeft == 0) {
            newNodeBlock();
        }
        --nodesLeft;
        return nextNode++;
    }

    void newChunk()
    {
        blocks.emplace_back(new char[chunkSize]);
        current = blocks.back().get();
        left = chunkSize;
    }

    void newNodeBlock()
    {
        nodeBlocks.emplace_back(new Node[nodesPerBlock]);
        nextNode = nodeBlocks.back().get();
        nodesLeft = nodesPerBlock;
    }

    // Relinks the existing nodes instead of copying them, so pooled text pointers stay valid.
    void grow(std::size_t newCount)
    {
        std::vector<Node*> fresh(newCount, nullptr);
        for (Node* head : buckets) {
            while (head) {
                Node* next = head->next;
                Node*& slot = fresh[head->hash % newCount];
                head->next = slot;
                slot = head;
                head = next;
            }
        }
        buckets.swap(fresh);
    }

    std::vector<Node*> buckets;
    std::size_t count = 0;
    std::vector<std::unique_ptr<char[]>> blocks;
    char* current = nullptr;
    std::size_t left = 0;
    std::vector<std::unique_ptr<Node[]>> nodeBlocks;
    Node* nextNode = nullptr;
    std::size_t nodesLeft = 0;
    Mark marked;
};

// Created on first use and never destroyed: pooled pointers must stay valid
// while other static objects are torn down at exit.
Pool& pool()
{
    static Pool* instance = new Pool;
    return *instance;
}

}  // namespace

// Gives the smallest listed prime not below n, so 100 yields 193; past the end of the list the
// largest one is returned, although it is less than n.
std::size_t nextBucketPrime(std::size_t n)
{
    for (std::size_t p : bucketPrimes) {
        if (p >= n) {
            return p;
        }
    }
    return bucketPrimes[sizeof(bucketPrimes) / sizeof(bucketPrimes[0]) - 1];
}

const char* internString(std::string_view text)
{
    return pool().intern(text);
}

std::size_t internedCount()
{
    return pool().size();
}

std::size_t internBucketCount()
{
    return pool().bucketCount();
}

void inputScope::markNames()
{
    pool().mark();
}

void inputScope::releaseNames()
{
    pool().release();
}

void parseMd5Text(unsigned char* destination, const std::string& text)
{
    if (text.empty()) {
        std::memset(destination, 0, 16);
        return;
    }
    // With 64 characters, only the first 32 are checked and converted.
    if (text.size() != 32 && text.size() != 64) {
        error e(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded);
        e << "MD5 string size is not 32- " << text.size() << ' ' << text;
        throw e;
    }
    for (std::size_t k = 0; k < 16; ++k) {
        for (std::size_t half = 0; half < 2; ++half) {
            char c = text[2 * k + half];
            if (hexDigitValue(c) < 0) {
                error e(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded);
                e << "MD5 string contains non-hex symbol: " << c << " (" << static_cast<int>(c) << ")";
                throw e;
            }
        }
        // The first digit fills the high half: "a7" gives 10 * 16 + 7 = 167. Bytes are stored as
        // they are read, so a bad digit further on leaves the destination partly written.
        destination[k] = static_cast<unsigned char>(hexDigitValue(text[2 * k]) << 4 | hexDigitValue(text[2 * k + 1]));
    }
}
