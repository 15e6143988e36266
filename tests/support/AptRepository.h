#ifndef TESTS_SUPPORT_APTREPOSITORY_H
#define TESTS_SUPPORT_APTREPOSITORY_H

#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

#include <memory>

#include <map>
#include <string>
#include <vector>

namespace testsupport {

/// Signed apt repositories for tests, made with dpkg-scanpackages,
/// apt-ftparchive and gpg. Failures throw std::runtime_error with the
/// tool's output.
namespace apt {

/// A throwaway signing key in a GNUPGHOME of its own, gone with the object.
class SigningKey {
public:
    /// userId: "Name <address>".
    explicit SigningKey(const std::string& userId);
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    /// The armoured public key.
    const std::string& publicKey() const { return armored; }
    const std::string& fingerprint() const { return fpr; }
    /// Writes InRelease (clear-signed) and Release.gpg (detached) beside the Release file.
    void signRelease(const std::string& releaseFile) const;

private:
    TempDir home;
    std::string fpr;
    std::string armored;
};

/// The fields of a repository's Release file.
struct ReleaseInfo {
    std::string origin = "Quarn";
    std::string label = "Quarn";
    std::string suite = "stable";
    std::string codename = "bookworm";
    /// None by default: a Version that reads as a Debian release would make
    /// the repository pass for a source of the system's own packages.
    std::string version;
    std::vector<std::string> components = {"main"};
};

/// Makes (or makes again, after packages were added) the repository below
/// root: the .deb files of each component are copied to pool/<component>/,
/// indexed into dists/<codename>/<component>/binary-amd64/Packages(.gz) and
/// described by a Release file ("Architectures: amd64 all") that key signs;
/// no key leaves the repository unsigned.
void publish(const std::string& root, const ReleaseInfo& info,
             const std::map<std::string, std::vector<std::string>>& debsByComponent, const SigningKey* key);

/// The Debian version of this host ("12.11").
std::string hostDebianVersion();

/// Inside the sandbox only: makes the repository at url the one source of
/// apt (the host's sources are set aside, its lists dropped) and trusts key
/// for it, so that apt-get update never leaves loopback.
void useAsOnlySystemSource(const std::string& url, const SigningKey& key);

/// A repository that looks like the system's own distribution (Origin and
/// Label Debian, Codename bookworm, Components main contrib non-free),
/// holding one small package, published below root.
void publishSystemRepository(const std::string& root, const std::string& version, const SigningKey& key);

/// Inside the sandbox only: a loopback server whose stand-in of the
/// system's distribution (publishSystemRepository) is apt's one source, so
/// that apt-get update never leaves loopback; further repositories and
/// catalogs may be published below served.
class LoopbackSystem {
public:
    /// systemVersion: the Version of the system repository's Release file.
    explicit LoopbackSystem(const std::string& systemVersion = hostDebianVersion());

    /// The server's base URL, ending in "/".
    std::string url() const { return server->url(); }

    SigningKey systemKey{"Debian Test Archive <archive@debian.invalid>"};
    TempDir served;
    std::unique_ptr<LoopbackServer> server;
};

}  // namespace apt

}  // namespace testsupport

#endif
