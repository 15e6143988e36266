#ifndef PACKAGES_SOURCESYSSTD_H
#define PACKAGES_SOURCESYSSTD_H

#include "packages/Repository.h"
#include "packages/Source.h"

#include <map>
#include <memory>
#include <string>

class Opsys;
class Repository;

/// The packages installed on an RPM-based system, as records of type 's'.
///
/// The brief pass lists names, versions and provides through "rpm -qa"; the
/// full pass writes every package with its requirements, provides, files,
/// conflicts and obsoletes into the system-packages cache file and reads it
/// back, each full record taking the place of its brief one. The cache file
/// is made anew by this process (a link or file planted at its name is
/// removed, never followed) and read back only when it is still a regular
/// file of this user that nobody else can write.
class SourceSysRPM : public Source {
public:
    explicit SourceSysRPM(Repository& repository);

protected:
    void doGetBrief() override;
    void doGetFull() override;
};

/// The packages installed on a Debian-based system (dpkg-query), as records
/// of type 's' with their names, versions, architectures and provided names.
/// A failing dpkg-query is reported as a failure, never as an empty list.
class SourceSysDeb : public Source {
public:
    explicit SourceSysDeb(Repository& repository);

    /// From the records dpkg-query prints, keeps those whose status line
    /// says the package is in place and configured ("installed",
    /// "triggers-awaited" or "triggers-pending" with the flag "ok"),
    /// whatever its selection: held and deselected packages are installed
    /// (without that line). A package that a dpkg run left unpacked,
    /// half-installed or half-configured, or that must be reinstalled, is
    /// not installed. Splits each
    /// "P:, a, b" line into "P:a" and "P:b" lines (none for a package without
    /// provides); every other line stays as it is.
    static std::string filterInstalled(const std::string& listing);
    /// From the same records, every package whose state is not at rest
    /// (unfinished, reinstall-required, held, deselected while installed,
    /// selected for installation and never unpacked), with its state and
    /// the version dpkg keeps (none when it keeps none or it is no version).
    static std::map<std::string, Repository::Unfinished> findUnfinished(const std::string& listing);

protected:
    void doGetBrief() override;
    /// Nothing: the brief records are all a Debian system gives.
    void doGetFull() override;
};

/// The installed-system source for the running system, registered with the
/// repository: dpkg-based for the vendors "Debian" and "Ubuntu", none for
/// "Apple", RPM-based for every other vendor.
std::unique_ptr<Source> createSystemSource(Repository& repository, const Opsys& system);

#endif
