#ifndef TESTS_INSTALL_MIRRORFIXTURE_H
#define TESTS_INSTALL_MIRRORFIXTURE_H

#include "support/TestSupport.h"

#include <string>
#include <vector>

namespace mirrortest {

/// An update source to mirror, made once per test process in a directory of
/// the sandbox from the templates in tests/install/data/mirror: the catalog
/// with releases R1 and R2 and an add-on, a Debian build (real .debs, a
/// Packages.gz of an apt repository, an included description), an RPM build
/// (real rpms, gzip headers files, yum metadata of every part), add-on
/// builds and patch descriptions with their files. Every "@name@" of the
/// templates becomes the MD5 and size of the package file of that name.
class Source {
public:
    Source();

    /// The source directory, served by the loopback server.
    const std::string& root() const { return dir.path(); }
    std::string operator/(const std::string& name) const { return dir / name; }

    /// Every file below the source, relative to it, sorted; the catalog
    /// variant and the hostile patch description left out.
    std::vector<std::string> files() const;

    /// The paths below the source of the package files.
    std::vector<std::string> packageFiles() const;

    /// Writes the template data/mirror/name to the source, the package
    /// placeholders filled in.
    void install(const std::string& name);

private:
    testsupport::TempDir dir;
};

/// Every regular file below directory, relative to it, sorted.
std::vector<std::string> filesBelow(const std::string& directory);

}  // namespace mirrortest

#endif
