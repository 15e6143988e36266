#ifndef PACKAGES_DEPENDENCYFILE_H
#define PACKAGES_DEPENDENCYFILE_H

#include "common/checked_pointer.h"
#include "packages/Dependency.h"

#include <cstddef>
#include <cstdint>
#include <string>

/// A dependency that names a file path: a requirement such as '/bin/sh', or
/// one file a package provides with its mode and digest or link target.
///
/// The path is split at its last '/' into two interned parts, so two entries
/// name the same path exactly when both pointers are equal. Entries come from
/// a process-wide pool and their slots are never reused.
class DependencyFile : public Dependency {
public:
    /// The raw 16-byte digest of a file, from a pool of its own; records are
    /// never given back.
    struct md5rep_t {
        unsigned char bytes[16];
        static void* operator new(std::size_t size);
        static void operator delete(void*) noexcept {}
    };

    /// path: the file; fileMode: as rpm stores it (0 for requirements);
    /// md5OrLink: a digest text for a regular file, the link target (or any
    /// other text) otherwise, empty for none.
    DependencyFile(const std::string& path, std::uint16_t fileMode, const std::string& md5OrLink, Package* owner);
    ~DependencyFile() override;

    /// A new entry of owner, sharing one block of the records' storage with
    /// its reference count.
    static std::shared_ptr<Dependency> make(const std::string& path, std::uint16_t fileMode,
                                            const std::string& md5OrLink, Package* owner);
    /// The same as a lasting entry (Dependency::lasting), for the package lists' readers.
    static std::shared_ptr<Dependency> makeLasting(const std::string& path, std::uint16_t fileMode,
                                                   const std::string& md5OrLink, Package* owner);
    /// Fails on md5OrLink as the constructor does for a file of that mode,
    /// and keeps nothing.
    static void check(std::uint16_t fileMode, const std::string& md5OrLink);

    static void* operator new(std::size_t size);
    static void operator delete(void*) noexcept {}

    std::string name() const override;
    using Dependency::matches;
    bool matches(const Dependency* other) const override;
    std::uint64_t hash() const override;
    using Dependency::sameName;
    bool sameName(const Dependency* other) const override;
    bool equals(const std::shared_ptr<Dependency>& other) const override;
    /// The clone has mode 12345 (a marker), no digest and an empty link.
    std::shared_ptr<Dependency> clone() const override;
    std::ostream& print(std::ostream& os) const override;

    /// The mode names a regular file; 0 and modes without a file type count as regular.
    bool isRegular() const;
    bool isDirectory() const;
    /// The digest as 32 lower-case hexadecimal characters, or the link text.
    std::string md5Text() const;
    /// True when the digest came from a 64-character (SHA-256) text; only
    /// digests of the same origin can be compared.
    bool hasWideDigest() const { return wideDigest; }

    const char* getDir() const { return dir; }
    const char* getBase() const { return base; }
    std::uint16_t getMode() const { return mode; }
    const char* getLink() const { return link; }
    const md5rep_t* getMd5() const { return md5.get(); }

private:
    DependencyFile(const DependencyFile& other);
    void setPath(const std::string& path);
    void setMd5OrLink(const std::string& text);

    // The two small fields first: they fit in the tail of the base.
    std::uint16_t mode;
    bool wideDigest;
    const char* dir;
    const char* base;
    checked_pointer<md5rep_t> md5;
    const char* link;
};

#endif
