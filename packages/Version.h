#ifndef PACKAGES_VERSION_H
#define PACKAGES_VERSION_H

#include <cstdint>
#include <iosfwd>
#include <string>

/// A package version '[epoch:]version[-release]', parsed once and compared part
/// by part in the RPM manner.
///
/// Comparison results carry the order in their sign only (negative: this
/// version is older); they may be any integer, such as the difference of the
/// first two characters that differ. The version on the left-hand side of an
/// operator decides the manner of comparison, since the operators dispatch
/// through the virtual compare(). A version never changes after construction.
class Version {
public:
    /// Parses text; throws `error` (1,1,1,3) with `err_empty_version` for an
    /// empty text or one that begins with "-".
    explicit Version(const std::string& text);
    Version(const Version& other);
    Version& operator=(const Version&) = delete;
    virtual ~Version();

    virtual int compareEpoch(const Version& other) const;
    virtual int compareVersion(const Version& other) const;
    virtual int compareRelease(const Version& other) const;
    /// Epoch, then version text, then release text; the first non-zero result.
    virtual int compare(const Version& other) const;
    /// The segment comparison of two version or release texts.
    virtual int compareSegments(const std::string& a, const std::string& b) const;

    /// The segment comparison itself, for callers that hold no version object
    /// (dependency matching compares parts of two versions with it).
    static int segmentCompare(const std::string& a, const std::string& b);

    /// "[epoch:]version" without the release; "no_versioning_data" stands for
    /// an empty version text.
    std::string toString() const;
    /// toString() followed by "-" and the release when there is one.
    std::string toFullString() const;

    bool operator==(const Version& other) const { return compare(other) == 0; }
    bool operator<(const Version& other) const { return compare(other) < 0; }
    bool operator>(const Version& other) const { return compare(other) > 0; }

    std::int64_t epoch() const { return epochValue; }
    /// True when the text named an epoch, an explicit "0:" included.
    bool hasEpoch() const { return epochGiven; }
    const std::string& versionText() const { return versionPart; }
    const std::string& releaseText() const { return releasePart; }

private:
    void parse(const std::string& text);

    std::int64_t epochValue;
    bool epochGiven;
    std::string versionPart;
    std::string releasePart;
};

std::ostream& operator<<(std::ostream& os, const Version& v);

/// A version compared in the Debian manner: compare() reads both versions'
/// full texts again and orders them as dpkg does, with -255 for versions that
/// cannot be read. The part-wise comparisons of the base raise an internal
/// error (`err_no_debpartver`) on this class.
class DebVersion : public Version {
public:
    explicit DebVersion(const std::string& text) : Version(text) {}
    DebVersion(const DebVersion& other) = default;

    int compareEpoch(const Version& other) const override;
    int compareVersion(const Version& other) const override;
    int compareRelease(const Version& other) const override;
    /// Never throws; an unreadable or noninformative version on either side
    /// gives -255 after a warning log line.
    int compare(const Version& other) const override;
    int compareSegments(const std::string& a, const std::string& b) const override;

    /// The Debian comparison of two version texts "[epoch:]upstream[-revision]";
    /// -255 when either cannot be read. "<unknown>" reads as a blank version.
    static int compareTexts(const std::string& a, const std::string& b);
};

#endif
