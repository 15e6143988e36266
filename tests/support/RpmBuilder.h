#ifndef TESTS_SUPPORT_RPMBUILDER_H
#define TESTS_SUPPORT_RPMBUILDER_H

#include <string>
#include <vector>

namespace testsupport {

/// Real RPM packages for tests, built from small recipes with rpmbuild.
/// Every step runs with a private HOME, so no ~/.rpmmacros of the machine
/// steers it and nothing is written into anybody's home. Failures throw
/// std::runtime_error carrying the tool's output.
namespace rpm {

/// Builds every package of the recipe in specPath with a private HOME and
/// _topdir, for targetArch when it is not empty (rpmbuild --target), and moves
/// the package files into outDir (made when missing). Returns their paths,
/// sorted by name.
std::vector<std::string> build(const std::string& specPath, const std::string& outDir,
                               const std::string& targetArch = std::string());
/// The same for a recipe given as text.
std::vector<std::string> buildText(const std::string& specText, const std::string& outDir,
                                   const std::string& targetArch = std::string());

/// Writes the gzip-compressed headers file of the package files, as an
/// update server publishes it: per package the record of the package cache
/// line format (file name, name, epoch, version, release, architecture, build
/// time), the MD5 and size of the file, then its requires, provides,
/// conflicts and obsoletes.
void writeHeaders(const std::vector<std::string>& packageFiles, const std::string& headersFile);

/// Signs the package files in place with a throwaway key of userId ("Name
/// <address>") that no rpm database knows.
void sign(const std::vector<std::string>& packageFiles, const std::string& userId);

/// Installs the package files into the rpm database of the test sandbox,
/// which is first made anew (rpm --initdb), without dependency checks or
/// scriptlets. Only inside the sandbox: elsewhere it throws without
/// touching anything.
void installFresh(const std::vector<std::string>& packageFiles);

}  // namespace rpm

}  // namespace testsupport

#endif
