#include "common/Utf8.h"

std::size_t decodeUtf8At(const std::string& text, std::size_t i, char32_t& code)
{
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - i < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char follow = static_cast<unsigned char>(text[i + k]);
        if ((follow & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (follow & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

std::size_t invalidUtf8At(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = decodeUtf8At(text, i, code);
        const bool byteOrderLike = (code == 0xFEFF && i != 0) || code == 0xFFFE || code == 0xFFFF;
        if (length == 0 || code == 0 || byteOrderLike) {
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
