#ifndef COMMON_UTF8_H
#define COMMON_UTF8_H

#include <cstddef>
#include <string>

/// The first offset at which text stops being valid UTF-8 for a document:
/// a malformed, overlong or surrogate sequence, a code point past U+10FFFF, a
/// NUL (TinyXML would silently end the document there), or U+FEFF, U+FFFE or
/// U+FFFF anywhere but a byte order mark at the very start (TinyXML skips those
/// as white space in some places and not in others). npos when it is valid.
std::size_t invalidUtf8At(const std::string& text);

/// invalidUtf8At finds nothing.
bool isValidUtf8(const std::string& text);

/// The length in bytes of the UTF-8 sequence at text[i], its code point in
/// code; 0 when none starts there: a stray or truncated sequence, an overlong
/// or surrogate one, or a code point past U+10FFFF.
std::size_t decodeUtf8At(const std::string& text, std::size_t i, char32_t& code);

#endif
