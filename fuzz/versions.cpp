// Two version texts, one per line, compared in the RPM and in the Debian
// manner. Either order must give the opposite answer: always in the Debian
// manner, and in the RPM manner for texts of letters, digits, ".", "_" and "+"
// that end in a letter or digit (elsewhere the RPM comparison keeps the old
// answers, which are not always each other's opposite: "1.a" against "1.").
#include "FuzzSupport.h"

#include "common/error.h"
#include "packages/InputScope.h"
#include "packages/Version.h"

#include <cstdlib>

namespace {

int sign(int value)
{
    return (value > 0) - (value < 0);
}

bool plain(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && c != '.' && c != '_' && c != '+') {
            return false;
        }
    }
    const char last = text.back();
    return last != '.' && last != '_' && last != '+';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    const InputScope scope;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string::size_type cut = text.find('\n');
    const std::string a = text.substr(0, cut);
    const std::string b = cut == std::string::npos ? std::string() : text.substr(cut + 1);

    const int debian = DebVersion::compareTexts(a, b);
    const int back = DebVersion::compareTexts(b, a);
    if (debian != -255 && back != -255 && sign(debian) != -sign(back)) {
        std::abort();
    }
    try {
        const Version first(a);
        const Version second(b);
        const int forth = first.compare(second);
        const int backward = second.compare(first);
        if (plain(a) && plain(b) && sign(forth) != -sign(backward)) {
            std::abort();
        }
        if (first.compare(first) != 0) {
            std::abort();
        }
    } catch (const error&) {
    }
    return 0;
}
