#include "common/Utf8.h"

std::size_t invalidUtf8At(const std::string& text)
{
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0) {
            return i;
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned long code;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return i;
        }
        if (n - i < length) {
            return i;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char follow = static_cast<unsigned char>(text[i + k]);
            if ((follow & 0xC0) != 0x80) {
                return i;
            }
            code = (code << 6) | (follow & 0x3F);
        }
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
        const bool byteOrderLike = (code == 0xFEFF && i != 0) || code == 0xFFFE || code == 0xFFFF;
        if (overlong || surrogate || code > 0x10FFFF || byteOrderLike) {
            return i;
        }
        i += length;
    }
    return std::string::npos;
}

bool isValidUtf8(const std::string& text)
{
    return invalidUtf8At(text) == std::string::npos;
}
