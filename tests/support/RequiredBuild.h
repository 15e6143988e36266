#ifndef TESTS_SUPPORT_REQUIREDBUILD_H
#define TESTS_SUPPORT_REQUIREDBUILD_H

#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

#include <memory>
#include <string>

namespace testsupport {

/// Copies the sample catalog's files (examples/catalog, without packages)
/// into dir, its catalog file requiring the installer version.
void copyCatalogRequiring(const std::string& dir, const std::string& version);

/// The sample catalog requiring installer version, served on loopback with
/// the build of that version where the installer looks for it, under
/// binaryName: the real installer, answering the version query with version,
/// started under the name it is run by (so that it does not switch to the
/// cache again) and told not to upgrade itself once more. The build's
/// ".md5sum" is answered after delay seconds, so that the web wizard's
/// background download takes that long; without the build it names a
/// checksum of nothing that is there. The first failedAttempts downloads
/// find no checksum at all (404).
class RequiredWebBuild {
public:
    RequiredWebBuild(const std::string& binaryName, const std::string& version, bool withBuild, int delay = 8,
                     int failedAttempts = 0);
    RequiredWebBuild(const RequiredWebBuild&) = delete;
    RequiredWebBuild& operator=(const RequiredWebBuild&) = delete;

    /// The catalog's address, ending in "/".
    std::string url() const { return server->url(); }

private:
    TempDir served;
    TempDir script;
    std::unique_ptr<LoopbackServer> server;
};

}  // namespace testsupport

#endif
