#ifndef PACKAGES_STRINGPOOL_H
#define PACKAGES_STRINGPOOL_H

#include <cstddef>
#include <string>
#include <string_view>

/// The process-wide pool of package, architecture and dependency names.
///
/// Returns the one pooled copy of text, adding it on first use. Pooled copies
/// never move and are never freed, so two results are equal as pointers
/// exactly when their texts are equal; the package model compares names by
/// pointer throughout. Not synchronised: used by one thread at a time.
const char* internString(std::string_view text);
inline const char* internString(const char* text)
{
    return internString(std::string_view(text));
}
inline const char* internString(const std::string& text)
{
    return internString(std::string_view(text));
}

/// Number of distinct texts in the pool and its current bucket count.
std::size_t internedCount();
std::size_t internBucketCount();

/// Fills the 16-byte digest from a textual MD5: the empty text gives zero
/// bytes; a text of 32 or 64 hexadecimal characters gives the bytes of its
/// first 32. Throws `error` (classInternal, repeatNoAdvice, stateStable,
/// supportNeeded) for any other length or a non-hex character (bytes of
/// earlier pairs are already stored then).
void parseMd5Text(unsigned char* destination, const std::string& text);

/// The smallest prime of the hash tables' bucket-size list not below n.
std::size_t nextBucketPrime(std::size_t n);

#endif
