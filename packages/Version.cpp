#include "packages/Version.h"

#include "common/Log.h"
#include "messages/MessageFormat.h"
#include "packages/PackageErrors.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string_view>

namespace {

// Character classes of the C locale; version texts are compared byte-wise
// whatever locale the messages use.
inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool isAlnum(char c)
{
    return isDigit(c) || isAlpha(c);
}

// strcmp over two segments that are not terminated: the difference of the
// first differing bytes, the end of a segment counting as a zero byte.
int compareBytes(const char* a, std::size_t na, const char* b, std::size_t nb)
{
    std::size_t n = na < nb ? na : nb;
    for (std::size_t k = 0; k < n; ++k) {
        if (a[k] != b[k]) {
            return static_cast<unsigned char>(a[k]) - static_cast<unsigned char>(b[k]);
        }
    }
    if (na == nb) {
        return 0;
    }
    return na > nb ? static_cast<unsigned char>(a[n]) : -static_cast<int>(static_cast<unsigned char>(b[n]));
}

error debPartsError()
{
    error e(3, 1, 1, 3);
    e << formatMessage("err_no_debpartver");
    return e;
}

// A version text read in the Debian manner. The views point into the text.
struct DebParts {
    std::uint64_t epoch = 0;
    std::string_view upstream;
    std::string_view revision;
};

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Returns the reason when the text cannot be read, nullptr otherwise.
const char* parseDebian(const std::string& text, DebParts& parts)
{
    if (text.empty()) {
        return "version string is empty";
    }
    if (text == "<unknown>") {
        parts = DebParts();
        return nullptr;
    }
    std::size_t start = 0;
    while (start < text.size() && isBlank(text[start])) {
        ++start;
    }
    std::size_t end = start;
    while (end < text.size() && !isBlank(text[end])) {
        ++end;
    }
    for (std::size_t k = end; k < text.size(); ++k) {
        if (!isBlank(text[k])) {
            return "version string has embedded spaces";
        }
    }
    // Trailing blanks stay part of the text.
    std::string_view rest(text.data() + start, text.size() - start);
    std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
        // strtoul stops at the colon at the latest, which is not a digit.
        const char* digits = rest.data();
        char* stop = nullptr;
        errno = 0;
        unsigned long long value = std::strtoull(digits, &stop, 10);
        if (stop != digits + colon) {
            return "epoch in version is not number";
        }
        if (colon + 1 == rest.size()) {
            return "nothing after colon in version number";
        }
        parts.epoch = value;
        rest.remove_prefix(colon + 1);
    } else {
        parts.epoch = 0;
    }
    std::size_t hyphen = rest.rfind('-');
    if (hyphen != std::string_view::npos) {
        parts.upstream = rest.substr(0, hyphen);
        parts.revision = rest.substr(hyphen + 1);
    } else {
        parts.upstream = rest;
        parts.revision = std::string_view();
    }
    return nullptr;
}

inline int debOrder(int c)
{
    if (isDigit(static_cast<char>(c))) {
        return 0;
    }
    if (isAlpha(static_cast<char>(c))) {
        return c;
    }
    if (c == '~') {
        return -1;
    }
    return c + 256;
}

// dpkg's comparison of two upstream versions or two revisions. Characters are
// taken as signed, as the reference implementation does on this platform.
int debCompareStrings(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    const std::size_t na = a.size();
    const std::size_t nb = b.size();
    while (i < na || j < nb) {
        int firstDiff = 0;
        while ((i < na && !isDigit(a[i])) || (j < nb && !isDigit(b[j]))) {
            int ac = i < na ? debOrder(static_cast<signed char>(a[i])) : 0;
            int bc = j < nb ? debOrder(static_cast<signed char>(b[j])) : 0;
            if (ac != bc) {
                return ac - bc;
            }
            ++i;
            ++j;
        }
        while (i < na && a[i] == '0') {
            ++i;
        }
        while (j < nb && b[j] == '0') {
            ++j;
        }
        while (i < na && j < nb && isDigit(a[i]) && isDigit(b[j])) {
            if (firstDiff == 0) {
                firstDiff = a[i] - b[j];
            }
            ++i;
            ++j;
        }
        if (i < na && isDigit(a[i])) {
            return 1;
        }
        if (j < nb && isDigit(b[j])) {
            return -1;
        }
        if (firstDiff != 0) {
            return firstDiff;
        }
    }
    return 0;
}

// The full text "[epoch:]version[-release]" into out, reusing its storage.
void writeFullText(const Version& v, std::string& out)
{
    out.clear();
    if (v.hasEpoch()) {
        char digits[24];
        int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(v.epoch()));
        out.append(digits, static_cast<std::size_t>(n));
        out += ':';
    }
    out += v.versionText().empty() ? std::string_view("no_versioning_data") : std::string_view(v.versionText());
    if (!v.releaseText().empty()) {
        out += '-';
        out += v.releaseText();
    }
}

bool informative(const DebParts& p)
{
    return p.epoch != 0 || !p.upstream.empty() || !p.revision.empty();
}

}  // namespace

Version::Version(const std::string& text) : epochValue(0), epochGiven(false)
{
    parse(text);
}

Version::Version(const Version& other) = default;

Version::~Version() = default;

void Version::parse(const std::string& text)
{
    std::size_t hyphen = text.find('-');
    if (text.empty() || hyphen == 0) {
        throw packageErrors::repositoryError("err_empty_version");
    }
    std::string head;
    if (hyphen == std::string::npos) {
        head = text;
    } else {
        head = text.substr(0, hyphen);
        releasePart = text.substr(hyphen + 1);
    }
    std::size_t colon = head.find(':');
    if (colon == std::string::npos) {
        versionPart = head;
        return;
    }
    std::string epochText = head.substr(0, colon);
    errno = 0;
    long long value = std::strtoll(epochText.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        // An epoch beyond 64 bits is no epoch: the colon stays in the text.
        versionPart = head;
        return;
    }
    epochValue = value;
    epochGiven = true;
    versionPart = head.substr(colon + 1);
}

std::string Version::toString() const
{
    std::string s;
    if (epochGiven) {
        s = std::to_string(epochValue);
        s += ':';
    }
    s += versionPart.empty() ? std::string("no_versioning_data") : versionPart;
    return s;
}

std::string Version::toFullString() const
{
    std::string s;
    writeFullText(*this, s);
    return s;
}

int Version::compareEpoch(const Version& other) const
{
    if (!epochGiven) {
        return other.epochGiven ? -1 : 0;
    }
    if (!other.epochGiven) {
        return 1;
    }
    auto a = static_cast<std::uint64_t>(epochValue);
    auto b = static_cast<std::uint64_t>(other.epochValue);
    return a < b ? -1 : (a > b ? 1 : 0);
}

int Version::compareVersion(const Version& other) const
{
    return compareSegments(versionPart, other.versionPart);
}

int Version::compareRelease(const Version& other) const
{
    return compareSegments(releasePart, other.releasePart);
}

int Version::compare(const Version& other) const
{
    int c = compareEpoch(other);
    if (c == 0) {
        c = compareVersion(other);
    }
    if (c == 0) {
        c = compareRelease(other);
    }
    return c;
}

int Version::compareSegments(const std::string& a, const std::string& b) const
{
    return segmentCompare(a, b);
}

// Works on the texts in place: segments are cut by index, so nothing is
// copied or allocated.
int Version::segmentCompare(const std::string& a, const std::string& b)
{
    if (a == b) {
        return 0;
    }
    if (a.empty()) {
        return -1;
    }
    if (b.empty()) {
        return 1;
    }
    const char* pa = a.data();
    const char* pb = b.data();
    const std::size_t na = a.size();
    const std::size_t nb = b.size();
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < na && j < nb) {
        // Every character other than a letter or a digit separates segments.
        while (i < na && !isAlnum(pa[i])) {
            ++i;
        }
        while (j < nb && !isAlnum(pb[j])) {
            ++j;
        }
        std::size_t si = i;
        std::size_t sj = j;
        bool numeric = i < na && isDigit(pa[i]);
        if (numeric) {
            while (i < na && isDigit(pa[i])) {
                ++i;
            }
            while (j < nb && isDigit(pb[j])) {
                ++j;
            }
        } else {
            while (i < na && isAlpha(pa[i])) {
                ++i;
            }
            while (j < nb && isAlpha(pb[j])) {
                ++j;
            }
        }
        if (i == si) {
            return -1;
        }
        if (j == sj) {
            // A numeric segment is newer than an alphabetic one.
            return numeric ? 1 : -1;
        }
        if (numeric) {
            while (si < i && pa[si] == '0') {
                ++si;
            }
            while (sj < j && pb[sj] == '0') {
                ++sj;
            }
            std::size_t la = i - si;
            std::size_t lb = j - sj;
            if (la != lb) {
                return la > lb ? 1 : -1;
            }
        }
        int c = compareBytes(pa + si, i - si, pb + sj, j - sj);
        if (c != 0) {
            return c;
        }
    }
    if (i >= na && j >= nb) {
        return 0;
    }
    return i >= na ? -1 : 1;
}

std::ostream& operator<<(std::ostream& os, const Version& v)
{
    return os << v.toFullString();
}

int DebVersion::compareEpoch(const Version&) const
{
    throw debPartsError();
}

int DebVersion::compareVersion(const Version&) const
{
    throw debPartsError();
}

int DebVersion::compareRelease(const Version&) const
{
    throw debPartsError();
}

int DebVersion::compareSegments(const std::string&, const std::string&) const
{
    throw debPartsError();
}

int DebVersion::compare(const Version& other) const
{
    // Both full texts are built again on every call; per-thread buffers keep
    // that free of allocations once they have grown.
    thread_local std::string a;
    thread_local std::string b;
    writeFullText(*this, a);
    writeFullText(other, b);
    return compareTexts(a, b);
}

int DebVersion::compareTexts(const std::string& a, const std::string& b)
{
    DebParts pa;
    DebParts pb;
    if (const char* reason = parseDebian(a, pa)) {
        Log::Line(1) << "version a has bad syntax: " << reason;
        return -255;
    }
    if (const char* reason = parseDebian(b, pb)) {
        Log::Line(1) << "version b has bad syntax: " << reason;
        return -255;
    }
    if (!informative(pa)) {
        Log::Line(1) << "version a is noninformative";
        return -255;
    }
    if (!informative(pb)) {
        Log::Line(1) << "version b is noninformative";
        return -255;
    }
    if (pa.epoch > pb.epoch) {
        return 1;
    }
    if (pa.epoch < pb.epoch) {
        return -1;
    }
    int c = debCompareStrings(pa.upstream, pb.upstream);
    if (c != 0) {
        return c;
    }
    return debCompareStrings(pa.revision, pb.revision);
}
