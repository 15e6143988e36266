#ifndef PACKAGES_VERSION_H
#define PACKAGES_VERSION_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

/// A package version '[epoch:]version[-release]', parsed once and compared part
/// by part in the RPM manner.
///
/// Comparison results carry the order in their sign only (negative: this
/// version is older); they may be any integer, such as the difference of the
/// first two characters that differ. The version on the left-hand side of an
/// operator decides the manner of comparison, since the operators dispatch
/// through the virtual compare(). A version never changes after construction.
///
/// The order is not a strict weak order: texts that differ only in trailing
/// separators may each compare older than the other. Versions therefore
/// never key a sort or an ordered container; they are compared pair by pair.
///
/// The versions of package records and dependencies are shared: pooled()
/// gives the one parsed version of a text, made once and kept, with its text,
/// in the records' storage. A version made directly keeps its text in the
/// string pool.
class Version {
public:
    /// Parses text; throws `error` (classRepository, repeatNoAdvice,
    /// stateStable, supportNeeded) with `err_empty_version` for an empty text
    /// or one that begins with "-".
    explicit Version(const std::string& text);
    Version(const Version& other);
    Version& operator=(const Version&) = delete;
    virtual ~Version();

    /// The one Version parsed from text, made on first use and kept for the
    /// life of the process; a bad text fails as the constructor does.
    static const Version& pooled(std::string_view text);

    virtual int compareEpoch(const Version& other) const;
    virtual int compareVersion(const Version& other) const;
    virtual int compareRelease(const Version& other) const;
    /// Epoch, then version text, then release text; the first non-zero result.
    virtual int compare(const Version& other) const;
    /// The segment comparison of two version or release texts.
    virtual int compareSegments(std::string_view a, std::string_view b) const;

    /// The segment comparison itself, for callers that hold no version object
    /// (dependency matching compares parts of two versions with it).
    static int segmentCompare(std::string_view a, std::string_view b);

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
    std::string_view versionText() const { return std::string_view(text + versionStart, versionLength); }
    std::string_view releaseText() const { return std::string_view(text + releaseStart, releaseLength); }
    /// The version was parsed from exactly this text.
    bool sameText(std::string_view other) const { return wholeText() == other; }

protected:
    /// Parses text, which stays where it lies for the life of the process.
    struct Pooled {};
    Version(Pooled, const char* pooledText, std::size_t length);
    /// The text as given.
    std::string_view wholeText() const { return std::string_view(text, textLength); }

private:
    friend class DebVersion;
    void parse(std::size_t length);

    const char* text;
    std::uint32_t textLength;
    std::uint32_t versionStart;
    std::uint32_t versionLength;
    std::uint32_t releaseStart;
    std::uint32_t releaseLength;
    std::int64_t epochValue;
    bool epochGiven;
    /// A DebVersion, whose Debian reading of its full text is at hand.
    bool debian;
};

std::ostream& operator<<(std::ostream& os, const Version& v);

/// A version compared in the Debian manner: compare() orders both versions'
/// full texts as dpkg does, with -255 for versions that cannot be read. The
/// part-wise comparisons of the base raise an internal error
/// (`err_no_debpartver`) on this class.
///
/// A version that cannot be read is said so on standard error, as dpkg says
/// it ("version a has bad syntax: ...", "version a is noninformative"), each
/// distinct line once per process; the run's log and report stay clean.
class DebVersion : public Version {
public:
    explicit DebVersion(const std::string& text);
    DebVersion(const DebVersion& other);

    /// The one DebVersion parsed from text, shared as Version::pooled is.
    static const DebVersion& pooled(std::string_view text);

    int compareEpoch(const Version& other) const override;
    int compareVersion(const Version& other) const override;
    int compareRelease(const Version& other) const override;
    /// Never throws; an unreadable or noninformative version on either side
    /// gives -255 after its line on standard error.
    int compare(const Version& other) const override;
    int compareSegments(std::string_view a, std::string_view b) const override;

    /// The Debian comparison of two version texts "[epoch:]upstream[-revision]";
    /// -255 when either cannot be read. "<unknown>" reads as a blank version.
    static int compareTexts(const std::string& a, const std::string& b);

    /// The full text read the Debian way; the views point into the string pool.
    struct Parts {
        std::uint64_t epoch = 0;
        std::string_view upstream;
        std::string_view revision;
        /// Why the text cannot be read, or null.
        const char* badSyntax = nullptr;
        /// Readable and informative: the comparison may go ahead.
        bool usable = false;
    };

private:
    DebVersion(Pooled, const char* pooledText, std::size_t length);
    void readFullText();

    Parts parts;
};

#endif
