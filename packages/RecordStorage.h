#ifndef PACKAGES_RECORDSTORAGE_H
#define PACKAGES_RECORDSTORAGE_H

#include <cstddef>
#include <string_view>

/// Process-wide storage of package records and of what they hold
/// (dependency entries, relation lists, parsed versions, file names).
///
/// Records are never freed, so their storage is taken in large blocks, one
/// after the other, and never given back: a record costs its bytes and no
/// heap block of its own. Not synchronised: used by one thread at a time,
/// like the pools of names.
namespace recordStorage {

/// size bytes aligned to alignment (a power of two up to 16).
void* take(std::size_t size, std::size_t alignment);

/// A copy of text followed by a zero byte.
const char* copy(std::string_view text);

/// Bytes taken so far, for measurements.
std::size_t bytesTaken();

/// A standard allocator over the storage; deallocation gives nothing back.
template <class T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(take(n * sizeof(T), alignof(T))); }
    void deallocate(T*, std::size_t) noexcept {}
    template <class U>
    bool operator==(const Allocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const Allocator<U>&) const noexcept
    {
        return false;
    }
};

}  // namespace recordStorage

#endif
