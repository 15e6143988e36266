#include "packages/Version.h"

#include "messages/MessageFormat.h"
#include "packages/InputScope.h"
#include "packages/PackageErrors.h"
#include "packages/RecordStorage.h"
#include "packages/StringPool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <vector>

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
    error e(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded);
    e << formatMessage("err_no_debpartver");
    return e;
}

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

const char* const unknownText = "<unknown>";
const std::size_t unknownLength = 9;

// Reasons the Debian reading gives, in the order of the diagnostics table.
const char* const reasons[] = {"version string is empty", "version string has embedded spaces",
                               "epoch in version is not number", "nothing after colon in version number"};

bool informative(const DebVersion::Parts& p)
{
    return p.epoch != 0 || !p.upstream.empty() || !p.revision.empty();
}

// Reads text the Debian way; the views of parts point into text. Sets
// parts.badSyntax to one of the reasons when the text cannot be read.
void parseDebian(std::string_view text, DebVersion::Parts& parts)
{
    parts = DebVersion::Parts();
    if (text.empty()) {
        parts.badSyntax = reasons[0];
        return;
    }
    // The length first: nearly every text is shorter or longer.
    if (text.size() == unknownLength && text == unknownText) {
        return;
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
            parts.badSyntax = reasons[1];
            return;
        }
    }
    // Trailing blanks stay part of the text.
    std::string_view rest = text.substr(start);
    std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
        // strtoul on the text up to the colon, which it cannot pass.
        const std::string head(rest.substr(0, colon + 1));
        char* stop = nullptr;
        unsigned long long value = std::strtoull(head.c_str(), &stop, 10);
        if (stop != head.c_str() + colon) {
            parts.badSyntax = reasons[2];
            return;
        }
        if (colon + 1 == rest.size()) {
            parts.badSyntax = reasons[3];
            return;
        }
        parts.epoch = value;
        rest.remove_prefix(colon + 1);
    }
    std::size_t hyphen = rest.rfind('-');
    if (hyphen != std::string_view::npos) {
        parts.upstream = rest.substr(0, hyphen);
        parts.revision = rest.substr(hyphen + 1);
    } else {
        parts.upstream = rest;
    }
    parts.usable = informative(parts);
}

// Each distinct diagnostic line is written once per process: a repository
// query meets the same unreadable version again and again.
void diagnose(int side, const char* reason)
{
    static std::atomic<bool> written[2][5];
    int index = 4;
    for (int k = 0; k < 4; ++k) {
        if (reason == reasons[k]) {
            index = k;
        }
    }
    if (written[side][index].exchange(true)) {
        return;
    }
    std::string line = side == 0 ? "version a " : "version b ";
    line += reason ? std::string("has bad syntax: ") + reason : std::string("is noninformative");
    line += '\n';
    // Standard error, as dpkg writes it: this is no failure of the run and
    // belongs to neither its log nor its report.
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

// The order of a character in a Debian version, by byte: digits 0 (as the
// end of the text), '~' -1, a letter its code, any other character its code
// plus 256. Characters count as signed, as the reference implementation
// takes them on this platform.
struct DebOrder {
    short value[256];
    DebOrder() : value()
    {
        for (int u = 0; u < 256; ++u) {
            const int c = static_cast<signed char>(u);
            if (isDigit(static_cast<char>(c))) {
                value[u] = 0;
            } else if (isAlpha(static_cast<char>(c))) {
                value[u] = static_cast<short>(c);
            } else if (c == '~') {
                value[u] = -1;
            } else {
                value[u] = static_cast<short>(c + 256);
            }
        }
    }
};

const DebOrder debOrder;

inline bool isDigitByte(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// dpkg's comparison of two upstream versions or two revisions.
int debCompareStrings(std::string_view a, std::string_view b)
{
    if (a == b) {
        return 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(a.data());
    const auto* q = reinterpret_cast<const unsigned char*>(b.data());
    const unsigned char* const pe = p + a.size();
    const unsigned char* const qe = q + b.size();
    while (p != pe || q != qe) {
        int firstDiff = 0;
        // Equal orders can only be two equal characters that are no digits,
        // so both texts go on together.
        while ((p != pe && !isDigitByte(*p)) || (q != qe && !isDigitByte(*q))) {
            const int ac = p != pe ? debOrder.value[*p] : 0;
            const int bc = q != qe ? debOrder.value[*q] : 0;
            if (ac != bc) {
                return ac - bc;
            }
            ++p;
            ++q;
        }
        while (p != pe && *p == '0') {
            ++p;
        }
        while (q != qe && *q == '0') {
            ++q;
        }
        while (p != pe && q != qe && isDigitByte(*p) && isDigitByte(*q)) {
            if (firstDiff == 0) {
                firstDiff = static_cast<int>(*p) - static_cast<int>(*q);
            }
            ++p;
            ++q;
        }
        if (p != pe && isDigitByte(*p)) {
            return 1;
        }
        if (q != qe && isDigitByte(*q)) {
            return -1;
        }
        if (firstDiff != 0) {
            return firstDiff;
        }
    }
    return 0;
}

// What compareParts says of a pair that is not usable on both sides.
int unusable(const DebVersion::Parts& a, const DebVersion::Parts& b)
{
    if (a.badSyntax) {
        diagnose(0, a.badSyntax);
        return -255;
    }
    if (b.badSyntax) {
        diagnose(1, b.badSyntax);
        return -255;
    }
    if (!informative(a)) {
        diagnose(0, nullptr);
        return -255;
    }
    diagnose(1, nullptr);
    return -255;
}

int compareParts(const DebVersion::Parts& a, const DebVersion::Parts& b)
{
    if (!a.usable || !b.usable) {
        return unusable(a, b);
    }
    if (a.epoch > b.epoch) {
        return 1;
    }
    if (a.epoch < b.epoch) {
        return -1;
    }
    int c = debCompareStrings(a.upstream, b.upstream);
    if (c != 0) {
        return c;
    }
    return debCompareStrings(a.revision, b.revision);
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
    out += v.versionText().empty() ? std::string_view("no_versioning_data") : v.versionText();
    if (!v.releaseText().empty()) {
        out += '-';
        out += v.releaseText();
    }
}

std::uint64_t hashOf(std::string_view text)
{
    std::uint64_t h = 1469598103934665603ULL;
    for (char c : text) {
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return h;
}

// The shared versions of one class, by their text. Open addressing over the
// texts' hashes; a version and its text lie in the records' storage.
template <class V>
class VersionPool {
public:
    template <class Make>
    const V& get(std::string_view text, Make make)
    {
        if (2 * (count + 1) > slots.size()) {
            grow();
        }
        const std::uint64_t h = hashOf(text);
        std::size_t k = h & (slots.size() - 1);
        for (; slots[k].version; k = (k + 1) & (slots.size() - 1)) {
            if (slots[k].hash == h && slots[k].version->sameText(text)) {
                return *slots[k].version;
            }
        }
        // A bad text throws before anything is recorded.
        void* storage = recordStorage::take(sizeof(V), alignof(V));
        const V* made = make(storage, recordStorage::copy(text), text.size());
        slots[k] = Slot{h, made};
        ++count;
        if (marked) {
            madeSince.push_back(made);
        }
        return *made;
    }

    void mark()
    {
        marked = true;
        madeSince.clear();
    }

    // The versions pooled since the mark leave the table, which is laid out
    // again from those that stay.
    void release()
    {
        marked = false;
        if (madeSince.empty()) {
            return;
        }
        std::sort(madeSince.begin(), madeSince.end());
        std::vector<Slot> old(slots.size());
        old.swap(slots);
        count = 0;
        for (const Slot& s : old) {
            if (s.version && !std::binary_search(madeSince.begin(), madeSince.end(), s.version)) {
                place(s);
                ++count;
            }
        }
        madeSince.clear();
    }

private:
    struct Slot {
        std::uint64_t hash;
        const V* version;
    };

    void grow()
    {
        std::vector<Slot> old(slots.empty() ? 1024 : 2 * slots.size());
        old.swap(slots);
        for (const Slot& s : old) {
            if (s.version) {
                place(s);
            }
        }
    }

    void place(const Slot& s)
    {
        std::size_t k = s.hash & (slots.size() - 1);
        while (slots[k].version) {
            k = (k + 1) & (slots.size() - 1);
        }
        slots[k] = s;
    }

    std::vector<Slot> slots;
    std::size_t count = 0;
    bool marked = false;
    std::vector<const V*> madeSince;
};

// Made on first use and never destroyed, as the versions they hold.
VersionPool<Version>& versionPool()
{
    static auto* pool = new VersionPool<Version>;
    return *pool;
}

VersionPool<DebVersion>& debVersionPool()
{
    static auto* pool = new VersionPool<DebVersion>;
    return *pool;
}

}  // namespace

Version::Version(const std::string& text) : Version(Pooled(), internString(text), text.size()) {}

Version::Version(Pooled, const char* pooledText, std::size_t length)
    : text(pooledText),
      textLength(static_cast<std::uint32_t>(length)),
      versionStart(0),
      versionLength(0),
      releaseStart(0),
      releaseLength(0),
      epochValue(0),
      epochGiven(false),
      debian(false)
{
    parse(length);
}

Version::Version(const Version& other)
    : text(other.text),
      textLength(other.textLength),
      versionStart(other.versionStart),
      versionLength(other.versionLength),
      releaseStart(other.releaseStart),
      releaseLength(other.releaseLength),
      epochValue(other.epochValue),
      epochGiven(other.epochGiven),
      debian(false)
{
}

Version::~Version() = default;

const Version& Version::pooled(std::string_view text)
{
    return versionPool().get(text, [](void* storage, const char* pooledText, std::size_t length) {
        return new (storage) Version(Pooled(), pooledText, length);
    });
}

void inputScope::markVersions()
{
    versionPool().mark();
    debVersionPool().mark();
}

void inputScope::releaseVersions()
{
    versionPool().release();
    debVersionPool().release();
}

void Version::parse(std::size_t length)
{
    const std::string_view all(text, length);
    const std::size_t hyphen = all.find('-');
    if (all.empty() || hyphen == 0) {
        throw packageErrors::repositoryError("err_empty_version");
    }
    std::size_t headLength = length;
    if (hyphen != std::string_view::npos) {
        headLength = hyphen;
        releaseStart = static_cast<std::uint32_t>(hyphen + 1);
        releaseLength = static_cast<std::uint32_t>(length - hyphen - 1);
    }
    versionLength = static_cast<std::uint32_t>(headLength);
    const std::size_t colon = all.substr(0, headLength).find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    const std::string epochText(text, colon);
    errno = 0;
    long long value = std::strtoll(epochText.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        // An epoch beyond 64 bits is no epoch: the colon stays in the text.
        return;
    }
    epochValue = value;
    epochGiven = true;
    versionStart = static_cast<std::uint32_t>(colon + 1);
    versionLength = static_cast<std::uint32_t>(headLength - colon - 1);
}

std::string Version::toString() const
{
    std::string s;
    if (epochGiven) {
        s = std::to_string(epochValue);
        s += ':';
    }
    s += versionLength == 0 ? std::string_view("no_versioning_data") : versionText();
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
    return compareSegments(versionText(), other.versionText());
}

int Version::compareRelease(const Version& other) const
{
    return compareSegments(releaseText(), other.releaseText());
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

int Version::compareSegments(std::string_view a, std::string_view b) const
{
    return segmentCompare(a, b);
}

// Works on the texts in place: segments are cut by index, so nothing is
// copied or allocated.
int Version::segmentCompare(std::string_view a, std::string_view b)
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

DebVersion::DebVersion(const std::string& text) : Version(text)
{
    readFullText();
}

DebVersion::DebVersion(Pooled, const char* pooledText, std::size_t length) : Version(Pooled(), pooledText, length)
{
    readFullText();
}

DebVersion::DebVersion(const DebVersion& other) : Version(other), parts(other.parts)
{
    debian = true;
}

const DebVersion& DebVersion::pooled(std::string_view text)
{
    return debVersionPool().get(text, [](void* storage, const char* pooledText, std::size_t length) {
        return new (storage) DebVersion(Pooled(), pooledText, length);
    });
}

// The comparison reads the full text, which is the original text unless the
// parse normalised it ("abc:1" is "0:1"); either way it is read once, here.
void DebVersion::readFullText()
{
    debian = true;
    const std::string full = toFullString();
    // The views of the parts must outlive this object: the text itself
    // mostly, else the full text in the string pool.
    if (full == wholeText()) {
        parseDebian(wholeText(), parts);
    } else {
        parseDebian(std::string_view(internString(full), full.size()), parts);
    }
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

int DebVersion::compareSegments(std::string_view, std::string_view) const
{
    throw debPartsError();
}

int DebVersion::compare(const Version& other) const
{
    if (other.debian) {
        return compareParts(parts, static_cast<const DebVersion&>(other).parts);
    }
    // A plain version on the right is read from its full text each time.
    thread_local std::string full;
    writeFullText(other, full);
    Parts theirs;
    parseDebian(full, theirs);
    return compareParts(parts, theirs);
}

int DebVersion::compareTexts(const std::string& a, const std::string& b)
{
    Parts pa;
    Parts pb;
    parseDebian(a, pa);
    if (pa.badSyntax) {
        return compareParts(pa, pb);
    }
    parseDebian(b, pb);
    return compareParts(pa, pb);
}
