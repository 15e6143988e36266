#ifndef PACKAGES_DEPENDENCY_H
#define PACKAGES_DEPENDENCY_H

#include "common/checked_pointer.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class Package;
class Version;

/// One relation entry of a package: a requirement, provide, conflict or
/// obsolete, held through a shared pointer.
///
/// A requirement is satisfied by a provide, and a conflicts or obsoletes
/// entry hits a provide, exactly when matches() says so. An entry made
/// without an owner belongs to the process-wide dummy master package.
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
    void clearResolvers() { resolvers.clear(); }
    /// True when one of the package's provides, or else its own provide,
    /// satisfies this entry.
    bool isResolvedBy(Package* package) const;

    /// The text begins with "rpmlib(".
    static bool isRpmlib(const char* text);
    /// The printed form of a requirement that counts as satisfied ("rpmlib(").
    static bool isIgnored(const std::string& text);

    /// The process-wide owner of entries made outside any package.
    static Package* dummyMasterPackage();

protected:
    std::vector<std::weak_ptr<Dependency>> resolvers;
    Package* owner;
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

    std::string name() const override;
    using Dependency::matches;
    bool matches(const Dependency* other) const override;
    std::uint64_t hash() const override;
    using Dependency::sameName;
    bool sameName(const Dependency* other) const override;
    bool equals(const std::shared_ptr<Dependency>& other) const override;
    std::shared_ptr<Dependency> clone() const override;
    std::ostream& print(std::ostream& os) const override;
    /// Always an RPM-style Version, also for the entries of Debian packages.
    virtual Version* makeVersion(const std::string& text) const;

    /// The interned name, compared by pointer.
    const char* pooledName() const { return depName; }
    int getRelation() const { return relation; }
    /// The version, or null when the entry has none.
    const Version* getVersion() const { return version.get(); }

private:
    DependencyLogical(const DependencyLogical& other);
    void parse(const std::string& text, Package* ownerArgument);

    const char* depName;
    checked_autoclean_pointer<Version> version;
    int relation;
};

#endif
