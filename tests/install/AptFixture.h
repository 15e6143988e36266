#ifndef TESTS_INSTALL_APTFIXTURE_H
#define TESTS_INSTALL_APTFIXTURE_H

#include "install/EngineFixture.h"
#include "support/AptRepository.h"
#include "support/LoopbackServer.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace apttest {

/// The apt of one sandbox pointed at loopback only: a signed repository that
/// looks like this host's distribution is apt's one system source, and
/// product repositories are published beside it on the same server.
class AptWorld : public testsupport::apt::LoopbackSystem {
public:
    using LoopbackSystem::LoopbackSystem;

    /// Publishes (again) the product repository below the served directory
    /// dir, its "main" component holding debs, signed by key (none: unsigned).
    void publishProduct(const std::string& dir, const std::vector<std::string>& debs,
                        const testsupport::apt::SigningKey* key);

    testsupport::apt::SigningKey productKey{"Quarn Test Repository <repository@quarn.invalid>"};
    testsupport::TempDir debs;
};

/// A product of the engine's test catalog whose build takes its packages
/// from the apt repository "repo" below the product's directory: apt_source
/// "repo bookworm main", os_release_name "bookworm", gpgcheck on with key
/// (gpgcheck off for an empty key); extra: further build attributes.
enginetest::ProductSpec aptProduct(const std::string& id, const std::string& components, const std::string& key,
                                   const std::string& extra = std::string());

/// A component element C of product P whose one package is the .deb "P-C"
/// at 1.0-1 (key package and package alike); more: further child elements.
std::string debComponent(const std::string& productId, const std::string& name, const std::string& more = "");

/// A test package built into dir: files below /opt/qtest.
std::string makeDeb(const std::string& dir, const std::string& name, const std::string& version,
                    const std::map<std::string, std::string>& fields = {},
                    const std::map<std::string, std::string>& scripts = {});

/// The installed version of a package in the box's dpkg database, or empty.
std::string installedVersion(const std::string& name);

}  // namespace apttest

#endif
