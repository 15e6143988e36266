#ifndef PACKAGES_PACKAGE_H
#define PACKAGES_PACKAGE_H

#include "common/checked_pointer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class Dependency;
class RecordTwins;
class TiXmlElement;
class Version;
class Source;
namespace Bootstrapper {
class Action;
}

/// One relation list of a package: shared entries in order, read like a
/// vector. Its storage lies with the package records and is never given
/// back; a list read from a package list is sized exactly.
class DependencyList {
public:
    using value_type = std::shared_ptr<Dependency>;
    using const_iterator = const value_type*;

    DependencyList() = default;
    DependencyList(const DependencyList&) = delete;
    DependencyList& operator=(const DependencyList&) = delete;
    ~DependencyList() { clear(); }

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const_iterator begin() const { return items; }
    const_iterator end() const { return items + count; }
    const value_type& operator[](std::size_t index) const { return items[index]; }

    void push_back(const value_type& entry);
    /// Removes the entry at index, keeping the order of the rest.
    void erase(std::size_t index);
    /// Drops every entry.
    void clear();
    /// Replaces the entries by other's, shared.
    void assign(const DependencyList& other);
    /// Replaces the entries by those of entries, which is left empty.
    void take(std::vector<value_type>& entries);

private:
    void reserve(std::size_t wanted);

    value_type* items = nullptr;
    std::uint32_t count = 0;
    std::uint32_t capacity = 0;
};

/// The one record of a package that the whole system shares.
///
/// Records are made by readers (installed-system sources, headers files,
/// build descriptions, the extension catalog), handed to a repository and
/// never freed: every other holder refers to them by plain pointer, and one
/// record may be listed by several repositories at once. Names and
/// architectures are interned texts and compare by pointer. A record made
/// with new lies in the records' storage (it is never freed, so it costs no
/// heap block of its own), and a version given as text is the shared, pooled
/// one of that text.
class Package {
public:
    /// Where a package comes from, as a one-letter code.
    enum type_t : std::int32_t {
        TYPE_NONE = 'n',
        TYPE_SYSTEM = 's',
        TYPE_UPDATE = 'u',
        TYPE_BUILD = 'b',
        TYPE_THIRDPARTY = 't',
        TYPE_EXTRAS = 'x',
        TYPE_DUMMY = 'd',
        TYPE_REMOVED = 'z',
        TYPE_EXTCATALOG = 'e'
    };

    /// A test on packages for the repository's searches; the base accepts every package.
    class Predicate {
    public:
        virtual ~Predicate() = default;
        virtual bool accept(const Package* package) const;
    };

    using dependencies_t = DependencyList;

    /// Takes over the version (may be null only for records that never print one).
    Package(const std::string& name, Version* version);
    /// A plain RPM-style Version of versionText (the pooled one); a bad text
    /// fails as Version does.
    Package(const std::string& name, const std::string& versionText);
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;
    virtual ~Package();

    static void* operator new(std::size_t size);
    /// Gives nothing back: records are never freed (see InputScope).
    static void operator delete(void* record) noexcept;

    /// The version; a missing one raises the null-pointer internal error.
    virtual Version& version() const;
    bool hasVersion() const { return ver != nullptr; }
    /// One of this package's provides satisfies the dependency.
    virtual bool providesFor(const Dependency& dependency) const;
    /// A new entry owned by this package: a file entry for a text that begins
    /// with "/", a named entry otherwise.
    virtual std::shared_ptr<Dependency> makeDependency(const std::string& text);

    /// An RPMPackage for a file name ending in ".rpm", a DebPackage for ".deb";
    /// any other file name fails with an `error` whose attributes are unset.
    static std::unique_ptr<Package> createFromFile(const std::string& name, const std::string& versionText,
                                                   const std::string& fileName);
    /// Reads a `package` element; type 'e' makes an ExtCatalogPackage.
    static std::unique_ptr<Package> createFromElement(const TiXmlElement* element, char type);
    /// Reads one record of the package cache line format from file, which
    /// must be positioned at the record's first line; afterwards it stands
    /// after the record's `X` line. Every line taken adds 1 to lineCounter.
    static std::unique_ptr<Package> createFromCache(std::FILE* file, int& lineCounter);
    /// As above for the records of one list: a record with the same name,
    /// version, release and architecture as one twins holds is read and
    /// checked line by line as usual, but nothing of it is kept: the result
    /// is null. Every new record joins twins.
    static std::unique_ptr<Package> createFromCache(std::FILE* file, int& lineCounter, RecordTwins& twins);
    /// Writes the package as one record of the cache line format, such that
    /// createFromCache reads back an equal record.
    void writeToCache(std::ostream& os) const;

    const char* getName() const { return name; }
    type_t getType() const { return static_cast<type_t>(type); }
    void setType(char t) { type = t; }
    const char* getArch() const { return arch; }
    /// The pooled text, or "noarch" for the empty text.
    void setArch(const std::string& text);
    std::uint64_t getBuildTime() const { return buildTime; }
    void setBuildTime(std::uint64_t seconds) { buildTime = seconds; }
    /// From decimal text; throws `err_non_digit` for other characters.
    void setBuildTimeText(const std::string& text);
    std::int64_t getInstallTime() const { return installTime; }
    void setInstallTime(std::int64_t seconds) { installTime = seconds; }
    std::int64_t getSize() const { return size; }
    /// From decimal text; throws `err_non_digit` for other characters.
    void setSize(const std::string& text);
    const unsigned char* getMd5() const { return md5; }
    /// From the textual MD5 (null counts as empty); a 64-character text is
    /// also kept whole as the package file's SHA-256 digest.
    void setMd5(const char* text);
    void setMd5(const std::string& text) { setMd5(text.c_str()); }
    /// The 64-character digest text given to setMd5, or the empty text.
    std::string getSha256() const { return sha256 ? std::string(sha256) : std::string(); }
    /// The file name; when empty, it is first set once and for good to
    /// "name-[epoch:]version" (no release), or "name-(no version)".
    const std::string& getFileName();
    void setFileName(const std::string& fileName);
    /// The describing XML element; reading an absent one raises the null-pointer internal error.
    TiXmlElement* getElement() const;
    void setElement(TiXmlElement* e);
    std::map<std::string, std::string>& properties();
    const std::map<std::string, std::string>& properties() const;
    /// The property's value, or the empty text.
    std::string getProperty(const std::string& key) const;
    void setProperty(const std::string& key, const std::string& value) { properties()[key] = value; }
    const std::vector<Bootstrapper::Action*>& actions() const;
    void addAction(Bootstrapper::Action* action);
    const std::set<std::string>& classes() const;
    Source* getSource() const { return source; }
    void setSource(Source* s) { source = s; }
    /// Creation order of records, for orders "by identity" that stay the same from run to run.
    std::uint64_t getSerial() const { return serial; }

    /// The entry at index, or an empty pointer past the end.
    std::shared_ptr<Dependency> getRequire(unsigned index) const;
    std::shared_ptr<Dependency> getProvide(unsigned index) const;
    std::shared_ptr<Dependency> getConflict(unsigned index) const;
    std::shared_ptr<Dependency> getObsolete(unsigned index) const;
    const dependencies_t& getRequires() const { return requireList; }
    const dependencies_t& getProvides() const { return provideList; }
    const dependencies_t& getConflicts() const { return conflictList; }
    const dependencies_t& getObsoletes() const { return obsoleteList; }

    /// Replaces the four relation lists by the entries of lists (requires,
    /// provides, conflicts, obsoletes), which are left empty; a reader that
    /// collects a record's entries first gives them exactly sized lists.
    void takeRelations(std::vector<std::shared_ptr<Dependency>> (&lists)[4]);

    /// Nothing for a missing or empty text or one that begins with "rpmlib(".
    void addRequire(const char* text);
    void addRequire(const std::string& text) { addRequire(text.c_str()); }
    /// Nothing for a missing or empty text.
    void addProvide(const char* text);
    void addProvide(const std::string& text) { addProvide(text.c_str()); }
    void addProvide(const std::shared_ptr<Dependency>& provide) { provideList.push_back(provide); }
    void addConflict(const char* text);
    void addConflict(const std::string& text) { addConflict(text.c_str()); }
    void addObsolete(const char* text);
    void addObsolete(const std::string& text) { addObsolete(text.c_str()); }
    /// Removes the requirement at index keeping the order; past the end changes nothing.
    void removeRequire(unsigned index);
    /// Replaces the four relation lists by the other package's entries, shared.
    void copyRelations(const Package& other);
    /// "name = full version", made on first use and the same entry afterwards.
    std::shared_ptr<Dependency> selfProvide();
    /// One of this package's requirements has a recorded resolver owned by other.
    bool dependsOn(const Package* other) const;
    /// One of this package's conflicts entries hits one of other's provides.
    /// A package never conflicts with itself, so the common "provides X,
    /// conflicts X" idiom does not block it; other records of its name may.
    bool conflictsWith(const Package* other) const;

    /// Reads the relations of an extension package from its stored element.
    void parseRequires();
    /// Adds every comma-separated piece of text, empty pieces included, to the classes.
    void parseClasses(const std::string& text);

protected:
    /// Shares a pooled version (Version::pooled, DebVersion::pooled).
    Package(const std::string& name, const Version& pooledVersion);

private:
    // What few records have: kept apart so that the many others do not pay for it.
    struct Extras {
        std::map<std::string, std::string> props;
        std::vector<Bootstrapper::Action*> actionList;
        std::set<std::string> classSet;
        TiXmlElement* element = nullptr;
        /// The file name as a string, once it was asked for as one.
        std::string file;
        bool fileCopied = false;
    };
    Extras& extras();

    const char* name;
    Version* ver;
    const char* arch;
    /// The file name, in the records' storage; null for the empty text.
    const char* file;
    /// The 64-character digest text, in the records' storage, or null.
    const char* sha256;
    std::uint64_t buildTime;
    std::int64_t installTime;
    std::int64_t size;
    Source* source;
    std::shared_ptr<Dependency> self;
    std::unique_ptr<Extras> more;
    dependencies_t requireList;
    dependencies_t provideList;
    dependencies_t conflictList;
    dependencies_t obsoleteList;
    unsigned char md5[16];
    // Creation order: four thousand million records are never made in one run.
    std::uint32_t serial;
    char type;
    bool ownsVersion;
};

/// "name[-full version][.arch]", the form every log line uses.
std::ostream& operator<<(std::ostream& os, const Package& p);

#endif
