#include "support/AptRepository.h"

#include "common/TextUtils.h"
#include "support/DebBuilder.h"

#include <stdexcept>

namespace testsupport {
namespace apt {

namespace {

std::string checked(const std::string& what, const std::string& command)
{
    const RunResult result = sh(command + " 2>&1");
    if (result.exitCode != 0) {
        throw std::runtime_error(what + " failed (exit " + std::to_string(result.exitCode) + "): " + result.out);
    }
    return result.out;
}

// Puts a space before every word but the first: {"main", "contrib"} gives "main contrib", an empty
// list "".
std::string join(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

}  // namespace

SigningKey::SigningKey(const std::string& userId)
{
    // Batch mode with an empty passphrase over loopback keeps gpg from prompting, which would hang
    // a test.
    const std::string gpg = "gpg --homedir " + shellQuote(home.path()) + " --batch --pinentry-mode loopback --passphrase ''";
    checked("making a signing key", "chmod 700 " + shellQuote(home.path()) + " && " + gpg + " --quick-gen-key " +
                                        shellQuote(userId) + " ed25519 sign never");
    const std::string listing = checked("listing the key", gpg + " --with-colons --list-secret-keys");
    const std::string::size_type at = listing.find("\nfpr:");
    if (at == std::string::npos) {
        throw std::runtime_error("no fingerprint in: " + listing);
    }
    // A colon listing has empty fields before the value, as in "fpr:::::::::ABCD:". at + 5 passes
    // the newline and "fpr:", the search skips the other colons, and the text up to the next
    // colon, ABCD, is kept. The first such record is the primary key's.
    const std::string::size_type start = listing.find_first_not_of(':', at + 5);
    fpr = listing.substr(start, listing.find(':', start) - start);
    armored = checked("exporting the key", gpg + " --armor --export " + fpr);
}

SigningKey::~SigningKey()
{
    // The destructor body runs before home is destroyed, so the agent is told to stop while its
    // directory still exists. The result is ignored, as a destructor must not throw.
    sh("gpgconf --homedir " + shellQuote(home.path()) + " --kill gpg-agent >/dev/null 2>&1");
}

void SigningKey::signRelease(const std::string& releaseFile) const
{
    const std::string dir = releaseFile.substr(0, releaseFile.rfind('/'));
    // --yes lets a repeated signing replace the earlier signature files.
    const std::string gpg = "gpg --homedir " + shellQuote(home.path()) +
                            " --batch --yes --pinentry-mode loopback --passphrase '' --default-key " + fpr;
    checked("signing " + releaseFile, gpg + " --clearsign -o " + shellQuote(dir + "/InRelease") + " " +
                                          shellQuote(releaseFile) + " && " + gpg + " --armor --detach-sign -o " +
                                          shellQuote(dir + "/Release.gpg") + " " + shellQuote(releaseFile));
}

void publish(const std::string& root, const ReleaseInfo& info,
             const std::map<std::string, std::vector<std::string>>& debsByComponent, const SigningKey* key)
{
    const std::string dist = root + "/dists/" + info.codename;
    // Only components named in info are filled; packages given under another name are left out. A
    // component without packages still gets its index, because the Release file names it.
    for (const std::string& component : info.components) {
        const std::string pool = "pool/" + component;
        const std::string binary = dist + "/" + component + "/binary-amd64";
        std::string copy = "mkdir -p " + shellQuote(root + "/" + pool) + " " + shellQuote(binary);
        const auto debs = debsByComponent.find(component);
        if (debs != debsByComponent.end()) {
            for (const std::string& deb : debs->second) {
                copy += " && cp " + shellQuote(deb) + " " + shellQuote(root + "/" + pool + "/");
            }
        }
        checked("filling " + pool, copy);
        // Scanning from root with a relative pool path makes the Filename fields relative to the
        // repository's root, where apt resolves them. As the shell changes directory first, root
        // must be absolute. gzip keeps the plain Packages file beside the compressed one.
        checked("indexing " + pool, "cd " + shellQuote(root) + " && dpkg-scanpackages --multiversion -a amd64 " +
                                        pool + " /dev/null > " + shellQuote(binary + "/Packages") +
                                        " && gzip -9nkf " + shellQuote(binary + "/Packages"));
    }
    const std::string option = " -o APT::FTPArchive::Release::";
    // The old Release and signatures go first, and the new file is written one directory up, so
    // that apt-ftparchive, which hashes what it finds below the current directory, lists none of
    // them.
    checked("describing " + dist,
            "cd " + shellQuote(dist) + " && rm -f Release InRelease Release.gpg && apt-ftparchive" + option +
                "Origin=" + shellQuote(info.origin) + option + "Label=" + shellQuote(info.label) + option +
                "Suite=" + shellQuote(info.suite) + option + "Codename=" + shellQuote(info.codename) +
                (info.version.empty() ? std::string() : option + "Version=" + shellQuote(info.version)) + option +
                "Components=" + shellQuote(join(info.components)) +
                option + "Architectures=" + shellQuote("amd64 all") + " release . > ../Release.new && mv ../Release.new Release");
    if (key != nullptr) {
        key->signRelease(dist + "/Release");
    }
}

std::string hostDebianVersion()
{
    return trim(readFile("/etc/debian_version"));
}

void useAsOnlySystemSource(const std::string& url, const SigningKey& key)
{
    // Checked before anything is written: the steps below delete and overwrite the system's real
    // apt configuration.
    if (!insideSandbox()) {
        throw std::runtime_error("the system's apt sources are changed inside the sandbox only");
    }
    // apt picks the key format by extension: .asc is for armoured keys, which publicKey returns.
    writeFile("/etc/apt/trusted.gpg.d/morvane-test-system.asc", key.publicKey());
    checked("setting the host's sources aside",
            "rm -f /etc/apt/sources.list.d/* && rm -rf /var/lib/apt/lists/* && mkdir -p /var/lib/apt/lists/partial");
    // The suite and components here must match what publishSystemRepository puts in its
    // ReleaseInfo.
    writeFile("/etc/apt/sources.list", "deb " + url + " bookworm main contrib non-free\n");
}

void publishSystemRepository(const std::string& root, const std::string& version, const SigningKey& key)
{
    // May vanish on return, since publish copies the package into the pool.
    TempDir debs;
    const std::string deb = deb::build({"morvane-system-probe", "1.0", "all", {}, {{"/opt/qtest/system-probe", "1\n"}}},
                                       debs.path());
    ReleaseInfo info;
    info.origin = "Debian";
    info.label = "Debian";
    info.suite = "stable";
    info.codename = "bookworm";
    info.version = version;
    info.components = {"main", "contrib", "non-free"};
    publish(root, info, {{"main", {deb}}}, &key);
}

LoopbackSystem::LoopbackSystem(const std::string& systemVersion)
{
    // The repository is complete before it is served, and apt is pointed at it only once the
    // server exists to give its URL.
    publishSystemRepository(served / "system", systemVersion, systemKey);
    server = std::make_unique<LoopbackServer>(std::vector<std::string>{"--root", served.path()});
    useAsOnlySystemSource(url() + "system", systemKey);
}

}  // namespace apt
}  // namespace testsupport
