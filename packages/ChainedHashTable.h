#ifndef PACKAGES_CHAINEDHASHTABLE_H
#define PACKAGES_CHAINEDHASHTABLE_H

#include "packages/StringPool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

/// A chained hash table whose lookup order is part of the contract.
///
/// Elements that belong together (Traits::same) always stand next to each
/// other in one chain: a new element goes right after the first element of
/// its chain that it belongs with, or at the head of the chain when there is
/// none. Before an insertion that would make the element count exceed the
/// bucket count, the table grows to the next size of the bucket-size prime
/// list, moving every node, bucket by bucket and each chain from its head, to
/// the head of its new chain. The order in which a lookup yields a run of
/// equal elements therefore depends on the insertion history exactly as
/// callers of the repository's queries see it (first in cache order wins).
///
/// Nodes live in one vector and are linked by index, so copying the table
/// copies two vectors and keeps every chain and bucket count as it was.
///
/// Traits: `static std::uint64_t hash(const T&)`, `static bool same(const T&
/// stored, const K& key)`, `static std::uint64_t keyHash(const K&)`; hash
/// values must agree for elements that are the same.
template <class T, class K, class Traits>
class ChainedHashTable {
    static constexpr std::uint32_t none = UINT32_MAX;

    // No hash is stored: a distribution's provides fill hundreds of thousands
    // of nodes, and a growth computes the few hashes again.
    struct Node {
        std::uint32_t next;
        T value;
    };

public:
    /// A run of elements in lookup order.
    class Range {
    public:
        class iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = T;
            using difference_type = std::ptrdiff_t;
            using pointer = const T*;
            using reference = const T&;

            iterator(const std::vector<Node>* n, std::uint32_t i) : nodes(n), index(i) {}
            const T& operator*() const { return (*nodes)[index].value; }
            const T* operator->() const { return &(*nodes)[index].value; }
            iterator& operator++()
            {
                index = (*nodes)[index].next;
                return *this;
            }
            bool operator==(const iterator& o) const { return index == o.index; }
            bool operator!=(const iterator& o) const { return index != o.index; }

        private:
            const std::vector<Node>* nodes;
            std::uint32_t index;
        };

        Range(const std::vector<Node>* n, std::uint32_t first, std::uint32_t last) : nodes(n), from(first), to(last)
        {
        }
        iterator begin() const { return iterator(nodes, from); }
        iterator end() const { return iterator(nodes, to); }
        bool empty() const { return from == to; }
        std::size_t size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }

    private:
        const std::vector<Node>* nodes;
        std::uint32_t from;
        std::uint32_t to;
    };

    /// A table with the first bucket count of the prime list not below hint.
    explicit ChainedHashTable(std::size_t hint) : buckets(nextBucketPrime(hint), none) {}

    std::size_t size() const { return nodes.size(); }
    std::size_t bucketCount() const { return buckets.size(); }

    /// Room for count elements without moving the stored ones; the bucket
    /// count (and so the order of lookups) is not touched.
    void reserve(std::size_t count) { nodes.reserve(count); }

    /// An empty table with the same bucket count.
    ChainedHashTable emptyCopy() const { return ChainedHashTable(buckets.size()); }

    /// Removes every element; the bucket count stays.
    void clear()
    {
        nodes.clear();
        std::fill(buckets.begin(), buckets.end(), none);
    }

    void insert(const T& value)
    {
        growFor(nodes.size() + 1);
        const std::uint64_t h = Traits::hash(value);
        const auto index = static_cast<std::uint32_t>(nodes.size());
        nodes.push_back(Node{none, value});
        std::uint32_t& head = buckets[h % buckets.size()];
        for (std::uint32_t i = head; i != none; i = nodes[i].next) {
            if (Traits::same(nodes[i].value, value)) {
                nodes[index].next = nodes[i].next;
                nodes[i].next = index;
                return;
            }
        }
        nodes[index].next = head;
        head = index;
    }

    /// The elements that belong with key, in lookup order; empty when none.
    Range equalRange(const K& key) const
    {
        const std::uint64_t h = Traits::keyHash(key);
        std::uint32_t first = buckets[h % buckets.size()];
        while (first != none && !Traits::same(nodes[first].value, key)) {
            first = nodes[first].next;
        }
        if (first == none) {
            return Range(&nodes, none, none);
        }
        std::uint32_t last = nodes[first].next;
        while (last != none && Traits::same(nodes[last].value, key)) {
            last = nodes[last].next;
        }
        return Range(&nodes, first, last);
    }

private:
    void growFor(std::size_t wanted)
    {
        const std::size_t old = buckets.size();
        if (wanted <= old) {
            return;
        }
        const std::size_t n = nextBucketPrime(wanted);
        if (n <= old) {
            return;
        }
        std::vector<std::uint32_t> grown(n, none);
        for (std::size_t b = 0; b < old; ++b) {
            std::uint32_t i = buckets[b];
            while (i != none) {
                const std::uint32_t next = nodes[i].next;
                std::uint32_t& head = grown[Traits::hash(nodes[i].value) % n];
                nodes[i].next = head;
                head = i;
                i = next;
            }
        }
        buckets.swap(grown);
    }

    std::vector<std::uint32_t> buckets;
    std::vector<Node> nodes;
};

#endif
