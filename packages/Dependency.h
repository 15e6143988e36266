#ifndef PACKAGES_DEPENDENCY_H
#define PACKAGES_DEPENDENCY_H

#include "common/checked_pointer.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

class Package;
class Version;

/// One relation entry of a package: a requirement, provide, conflict or
/// obsolete, held through a shared pointer.
///
/// A requirement is satisfied by a provide, and a conflicts or obsoletes
/// entry hits a provide, exactly when matches() says so. An entry made
/// without an owner belongs to the process-wide dummy master package.
///
/// A distribution-size repository holds hundreds of thousands of entries, so
/// an entry is small: its resolvers are kept in a process-wide table beside
/// the entries, which only requirements that were resolved use.
class Dependency {
public:
    explicit Dependency(Package* owner);
    Dependency(const Dependency&) = delete;
    Dependency& operator=(const Dependency&) = delete;
    virtual ~Dependency();

    /// The name as text (a file entry: its whole path).
    virtual std::string name() const = 0;
    bool matches(const std::shared_ptr<Dependency>& other) const { return matches(other.get()); }
    /// True when this entry is satisfied by, or hits, the other entry.
    virtual bool matches(const Dependency* other) const = 0;
    /// A hash consistent with sameName().
    virtual std::uint64_t hash() const = 0;
    bool sameName(const std::shared_ptr<Dependency>& other) const { return sameName(other.get()); }
    /// The other is of the same kind and has the same name.
    virtual bool sameName(const Dependency* other) const = 0;
    /// The same entry in every respect.
    virtual bool equals(const std::shared_ptr<Dependency>& other) const = 0;
    /// A new entry of the same kind, with the same owner and no resolvers.
    virtual std::shared_ptr<Dependency> clone() const = 0;
    /// Writes the entry's text form.
    virtual std::ostream& print(std::ostream& os) const = 0;

    /// The package that declares the entry (never null).
    Package* getOwner() const { return owner; }

    /// Records a provide that satisfies this entry.
    void addResolver(const std::shared_ptr<Dependency>& provide);
    /// The resolver at index while it still exists; empty past the end or
    /// when the provide has been destroyed.
    std::shared_ptr<Dependency> getResolver(unsigned index) const;
    void clearResolvers();
    /// A file entry (DependencyFile).
    bool isFile() const { return kind == fileKind; }
    /// A named entry (DependencyLogical).
    bool isLogical() const { return kind == logicalKind; }
    /// True when one of the package's provides, or else its own provide,
    /// satisfies this entry.
    bool isResolvedBy(Package* package) const;

    /// The text begins with "rpmlib(".
    static bool isRpmlib(const char* text);
    /// The printed form of a requirement that counts as satisfied ("rpmlib(").
    static bool isIgnored(const std::string& text);

    /// The process-wide owner of entries made outside any package.
    static Package* dummyMasterPackage();

    /// An entry that lives as long as the record it belongs to, that is for
    /// the rest of the process: entries made in the records' storage for the
    /// records of package lists, which are never freed. Such entries share
    /// one reference count that never drops to zero, instead of one each.
    static std::shared_ptr<Dependency> lasting(Dependency* entry);

protected:
    enum kind_t : std::uint8_t { otherKind, logicalKind, fileKind };
    Dependency(Package* owner, kind_t kind);

    Package* owner;
    /// Where the resolvers lie in the table of resolvers; 0 for none.
    std::uint32_t resolverSlot;
    kind_t kind;
    /// 0: no resolver; 1: one, in the slot; 2: more, the others beside it.
    std::uint8_t resolverCount;
    // A derived class's small fields follow here, in the tail of the base.
};

std::ostream& operator<<(std::ostream& os, const Dependency& d);

/// A named entry: an interned name with an optional relation and version,
/// written like 'perl >= 5.8-1'.
class DependencyLogical : public Dependency {
public:
    /// Relations: 0 none (no version), 1 "=", 2 "<", 3 "<=", 4 ">=", 5 ">".
    enum relation_t { relNone = 0, relEq = 1, relLt = 2, relLe = 3, relGe = 4, relGt = 5 };

    /// Parses text; an empty text is an internal error, a bad version text
    /// fails as Version does.
    DependencyLogical(const std::string& text, Package* owner);
    ~DependencyLogical() override;

    /// A new entry of owner parsed from text, sharing one heap block with
    /// its reference count.
    static std::shared_ptr<Dependency> make(const std::string& text, Package* owner);
    /// The same as a lasting entry (Dependency::lasting), for the package lists' readers.
    static std::shared_ptr<Dependency> makeLasting(std::string_view text, Package* owner);
    /// Fails on text as makeLasting does, and keeps nothing of the entry (its
    /// name and version stay in their pools, shared by every entry of them).
    static void check(std::string_view text, Package* owner);

    std::string name() const override;
    using Dependency::matches;
    bool matches(const Dependency* other) const override;
    std::uint64_t hash() const override;
    using Dependency::sameName;
    bool sameName(const Dependency* other) const override;
    bool equals(const std::shared_ptr<Dependency>& other) const override;
    std::shared_ptr<Dependency> clone() const override;
    std::ostream& print(std::ostream& os) const override;
    /// Always an RPM-style Version, also for the entries of Debian packages:
    /// the pooled one of the text (Version::pooled).
    virtual const Version& makeVersion(std::string_view text) const;

    /// The interned name, compared by pointer.
    const char* pooledName() const { return depName; }
    int getRelation() const { return relation; }
    /// The version, or null when the entry has none.
    const Version* getVersion() const { return version; }

private:
    struct FromView {};
    DependencyLogical(FromView, std::string_view text, Package* owner);
    DependencyLogical(const DependencyLogical& other);
    void parse(std::string_view text, Package* ownerArgument);

    std::uint8_t relation;
    /// A clone owns a copy of the version; parsed entries share the pooled one.
    bool ownsVersion;
    const char* depName;
    const Version* version;
};

#endif
