#ifndef PACKAGES_SOURCE_H
#define PACKAGES_SOURCE_H

#include <cstdint>
#include <iosfwd>

class Package;
class Repository;

/// Where the packages of a repository come from: the installed system, the
/// package lists of the product builds, the build descriptions, the installed
/// extensions. A source registers itself with its repository when made and
/// leaves it when destroyed, taking its packages out of the repository's list.
///
/// The repository fills itself in two passes: brief records (names, versions,
/// architectures, provides) from every source, later full records with
/// requirements and file lists. Each pass runs at most once per source; a
/// pass that throws leaves its flag unset so that the next call tries again.
/// Used by one thread at a time.
class Source {
public:
    /// Registers the source in the repository's set of sources.
    explicit Source(Repository& repository);
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    /// Leaves the repository's set of sources and takes this source's
    /// packages out of its package list (they become type 'z', not freed).
    virtual ~Source();

    /// Fetches the package file of a package of this source; the base does nothing.
    virtual void downloadPackage(Package* package);
    /// True for sources whose packages lie on a server; the base says false.
    virtual bool isRemote() const;
    /// Writes "Package_source_" followed by the source's address.
    virtual void printName(std::ostream& os) const;

    /// Runs doGetBrief once; a second call does nothing.
    void getBrief();
    /// getBrief, then doGetFull once.
    void getFull();
    /// Marks every package of the repository's list whose source is this one
    /// as removed ('z') and lets the repository move them out of its list.
    void removeOwnPackages();

    bool isBriefLoaded() const { return briefLoaded; }
    bool isFullLoaded() const { return fullLoaded; }
    /// Creation order of sources: the repository's set of sources is ordered by it.
    std::uint64_t getSerial() const { return serial; }

protected:
    /// The repository the source is registered with. Raises the internal
    /// error when that repository was destroyed before the source.
    Repository& repository() const;

    /// Adds the brief records of this source to the repository.
    virtual void doGetBrief() = 0;
    /// Completes the records of this source with full information.
    virtual void doGetFull() = 0;

private:
    friend class Repository;

    Repository* repo;
    bool briefLoaded;
    bool fullLoaded;
    std::uint64_t serial;
};

std::ostream& operator<<(std::ostream& os, const Source& source);

#endif
