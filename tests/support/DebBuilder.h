#ifndef TESTS_SUPPORT_DEBBUILDER_H
#define TESTS_SUPPORT_DEBBUILDER_H

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

/// Real Debian packages for tests, made with dpkg-deb. Failures throw
/// std::runtime_error carrying the tool's output.
namespace deb {

/// What goes into one package. Files are installed only below /opt, so a
/// package made here can never replace a file of the system.
struct Recipe {
    std::string name;
    std::string version;  ///< [epoch:]upstream[-revision]
    std::string architecture = "all";
    /// Further control fields ("Depends", "Provides", ...), written in order of name.
    std::map<std::string, std::string> fields;
    /// (absolute path below /opt, content)
    std::vector<std::pair<std::string, std::string>> files;
    /// Maintainer scripts by name ("preinst", "postinst", ...): their shell
    /// text after "#!/bin/sh" (see failingPostinst and sleepingPreinst).
    std::map<std::string, std::string> scripts = {};
};

/// A postinst that fails the package's configuration.
inline std::string failingPostinst()
{
    return "echo 'postinst of the test package fails' >&2\nexit 1\n";
}

/// A preinst that takes its time, for watching or interrupting an installation.
inline std::string sleepingPreinst(int seconds)
{
    return "sleep " + std::to_string(seconds) + "\n";
}

/// Builds the package into outDir (made when missing) as
/// name_version_architecture.deb (the epoch left out of the name) and
/// returns the file's path.
std::string build(const Recipe& recipe, const std::string& outDir);

/// Writes the gzip-compressed Packages index of the .deb files below
/// directory, their Filename fields relative to directory.
void writePackagesIndex(const std::string& directory, const std::string& indexFile);

}  // namespace deb

}  // namespace testsupport

#endif
