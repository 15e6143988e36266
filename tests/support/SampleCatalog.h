#ifndef TESTS_SUPPORT_SAMPLECATALOG_H
#define TESTS_SUPPORT_SAMPLECATALOG_H

#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

/// The served copy of the sample catalog with its signed apt repositories,
/// made once per build by scripts/sample-catalog (target sample_catalog),
/// copied for the object's lifetime and served on loopback. Inside the
/// sandbox, the copy's stand-in of this host's Debian release becomes apt's
/// one source, so that apt never leaves loopback, and the catalog is served
/// on the same port in every box (boxPort): what an installation from it
/// leaves names its address, and a box saved by one test is entered by others.
class SampleCatalog {
public:
    static constexpr int boxPort = 18090;

    SampleCatalog();
    SampleCatalog(const SampleCatalog&) = delete;
    SampleCatalog& operator=(const SampleCatalog&) = delete;

    /// The server's base URL, ending in "/".
    std::string url() const { return server->url(); }
    /// The copy: "served" (the catalog files and the repositories), "keys".
    const std::string& root() const { return copy.path(); }
    std::string served() const { return copy / "served"; }
    /// Builds the sample package name at version and adds it to the
    /// repository of release ("12.6.0") in component, signed again.
    void publish(const std::string& release, const std::string& component, const std::string& name,
                 const std::string& version) const;
    /// Builds the sample packages as rpms at release ("12.6.0") and package
    /// release 1 with the shared rpm builder, and publishes them, signed with
    /// the catalog's key, as the yum repository of the release's CentOS 7
    /// build beside its empty persistent one. Returns the package files.
    std::vector<std::string> publishRpms(const std::string& release) const;
    /// Adds a package file made elsewhere (replacing one of the same file
    /// name) to the repository of release in component, signed again.
    void publishFile(const std::string& release, const std::string& component, const std::string& deb) const;
    /// Removes the package name from the repository of release in
    /// component, signed again; the catalog still names it.
    void withdraw(const std::string& release, const std::string& component, const std::string& name) const;
    /// Builds the sample package name at version into outDir with its
    /// maintainer script script ("preinst", "prerm" ...) replaced by body;
    /// returns the file, named as the repository names it.
    std::string packageWithScript(const std::string& name, const std::string& version, const std::string& script,
                                  const std::string& body, const std::string& outDir) const;
    /// Replaces quarn-php of release 12.6.0 with one whose preinst prints
    /// "slow-preinst-started", makes the file slowPhpStarted and then sleeps
    /// for seconds (stretched by the time scale), so that an installation of
    /// it stays running while a test acts on it.
    void publishSlowPhp(int seconds) const;
    static constexpr const char* slowPhpStarted = "/tmp/slow-preinst-started";

    /// Makes the box one with release 12.6.0 installed from this catalog by
    /// "install quarn 12.6.0 --source <catalog>" with its recommended
    /// components, saved once per build (SavedBox "sample-12.6.0"): install
    /// runs that installation with the test's checks when it must be made.
    /// A test that makes the installation itself and checks it saves it for
    /// the others with saveInstalled.
    void enterInstalled(const std::function<void()>& install) const;
    void saveInstalled(const std::function<void()>& install) const;

private:
    TempDir copy;
    std::unique_ptr<LoopbackServer> server;
};

/// The sample packages installed in this box's dpkg database ("ii"), by name, with their versions.
std::map<std::string, std::string> installedSample();

}  // namespace testsupport

#endif
