// The sample catalog under examples/ is what demonstrations and later tests
// start from: it must load, locally and over HTTP, with every build
// description it names.

#include "catalog/Addon.h"
#include "catalog/Build.h"
#include "catalog/BuildInfFile.h"
#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "CatalogTestSupport.h"
#include "common/Md5.h"
#include "common/Opsys.h"
#include "packages/FileFetcher.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "support/LogCapture.h"
#include "support/SampleCatalog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using testsupport::LogCapture;
using catalogtest::LoopbackServer;

namespace {

// Has no trailing slash: the local fetcher gets one appended, while the HTTP server takes the
// directory as it is.
const std::string exampleDir = std::string(MORVANE_SOURCE_DIR) + "/examples/catalog";

std::vector<std::string> summary(const BuildManager& catalog)
{
    std::vector<std::string> lines;
    for (const auto& r : catalog.getReleases()) {
        std::string line = r->getProduct()->getId() + " " + r->getId() + " " + r->getVersion().toFullString() + " " +
                           r->getTags().join();
        for (const auto& b : r->getBuilds()) {
            line += " " + b->getOsVendor() + "-" + b->getOsVersion();
        }
        lines.push_back(line);
    }
    for (const auto& a : catalog.getAddons()) {
        lines.push_back("addon " + a->getId() + " " + a->getVersion() + " builds " +
                        std::to_string(a->getBuilds().size()));
    }
    return lines;
}

// Shared by the local and the HTTP test, so both ways of loading must give the same catalog. A
// release, tag or build added to the sample catalog has to be entered here too.
const std::vector<std::string> expected = {
    "quarn quarn_12_5_30 12.5.30 stable Debian-12 CentOS-7",
    "quarn quarn_12_6_0 12.6.0 release Debian-12 CentOS-7",
    "quarn quarn_12_6_1 12.6.1 current Debian-12 CentOS-7",
    "addon quarn_backup_1_2 1.2 builds 2",
};

}  // namespace

TEST(ExampleCatalog, LoadsWithEveryBuildDescription)
{
    testsupport::TempDir target;
    FileFetcher fetcher(exampleDir + "/", target.path());
    LogCapture log;
    BuildManager catalog(&fetcher, "");
    EXPECT_EQ(summary(catalog), expected);

    // Builds of releases and of add-ons go into one list, so that the checks below also reach the
    // add-on's descriptions. By the expected summary these are three releases with two builds each
    // plus two add-on builds, eight in all.
    std::vector<std::shared_ptr<Build>> builds;
    for (const auto& r : catalog.getReleases()) {
        builds.insert(builds.end(), r->getBuilds().begin(), r->getBuilds().end());
    }
    for (const auto& a : catalog.getAddons()) {
        builds.insert(builds.end(), a->getBuilds().begin(), a->getBuilds().end());
    }
    for (const auto& b : builds) {
        // The description is fetched under the name the catalog gives, so a config that points to
        // no file makes the test fail. Vendor and version must then agree between the catalog's
        // entry and the description itself.
        const BuildInfFile description(fetcher.fetch(b->getConfig()), b->getConfig());
        EXPECT_EQ(description.os_vendor, b->getOsVendor()) << b->getConfig();
        EXPECT_EQ(description.os_version, b->getOsVersion()) << b->getConfig();
        EXPECT_FALSE(description.components.empty()) << b->getConfig();
        // A build without a parent release has no product, release id or version to compare with,
        // so only the checks above apply to it.
        if (const std::shared_ptr<Release>& r = b->getParent()) {
            EXPECT_EQ(description.product_id, r->getProduct()->getId()) << b->getConfig();
            EXPECT_EQ(description.release_id, r->getId()) << b->getConfig();
            EXPECT_EQ(description.release_version, r->getVersion().toFullString()) << b->getConfig();
        }
    }
}

TEST(ExampleCatalog, ServedOverHttpAndClassifiedOnDebian12)
{
    // Makes the result independent of the machine the test runs on. It has to be set before the
    // installation check and before Opsys::get is asked for the system below.
    opsysOverrides = OpsysOverrides{"Linux", "Debian", "12", "x86_64", ""};
    LoopbackServer server(exampleDir);
    testsupport::TempDir target;
    FileFetcher fetcher(server.url(), target.path());
    LogCapture log;
    BuildManager catalog(&fetcher, "");
    EXPECT_EQ(summary(catalog), expected);

    // Nothing of the panel is installed here: every release is a fresh
    // installation with its Debian build, and the add-on fits each of them.
    Repository repository;
    // Classifies the releases against an empty repository; it must run before the applicability
    // and update mode of the releases are read.
    catalog.checkInstallation(repository);
    for (const auto& r : catalog.getReleases()) {
        ASSERT_TRUE(r->isApplicable()) << r->getId();
        EXPECT_EQ(r->getUpdateMode(), Release::modeInstall) << r->getId();
        // Each release also has a CentOS build, so this shows that the choice follows the
        // overridden system.
        EXPECT_EQ(SelectBestBuild(*r, Opsys::get())->getOsVendor(), "Debian");
        EXPECT_TRUE(catalog.getAddons().front()->applicableTo(*r)) << r->getId();
    }
    // The newest of the three versions, 12.6.1, is also the one tagged current.
    EXPECT_EQ(catalog.getLatestReleaseId("quarn"), "quarn_12_6_1");
}

TEST(ExampleCatalog, ServedCopyGivesTheDebianBuildsSignedRepositoriesThatAptAccepts)
{
    // This test writes below /etc/apt and runs apt-get, so it stops here at once when it is not
    // inside the sandbox.
    ASSERT_TRUE(testsupport::insideSandbox());
    opsysOverrides = OpsysOverrides{"Linux", "Debian", "12", "x86_64", ""};
    const testsupport::SampleCatalog sample;
    // Only the 12.6 releases are examined here; 12.5.30 is left out.
    for (const std::string release : {"12.6.0", "12.6.1"}) {
        const std::string path = sample.served() + "/quarn/" + release + "/debian-12-x86_64.inf3";
        LogCapture log;
        const BuildInfFile description(path, path);
        EXPECT_TRUE(description.gpgcheck) << release;
        // Searching backwards from position 0 requires the key to begin with the armor header
        // rather than merely contain it.
        EXPECT_EQ(description.gpg_public_key.rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----\n", 0), 0u) << release;
        EXPECT_EQ(description.os_release_name, "bookworm");
        // The source starts with the release's directory and has no host part, as in
        // "12.6.1/apt-repository bookworm main". The persistent source differs from it only in the
        // last word, "updates" in place of "main".
        EXPECT_EQ(description.apt_source, release + "/apt-repository bookworm main");
        EXPECT_EQ(description.persistent_apt_source, release + "/apt-repository bookworm updates");
    }

    // Every package file a served Debian build names, the add-on's included,
    // is built and lies in the build's build_dir with the size and MD5 the
    // build gives, as a mirror fetches it.
    int packages = 0;
    for (const std::string build : {"quarn/12.6.0", "quarn/12.6.1", "addons/backup-1.2"}) {
        const std::string path = sample.served() + "/" + build + "/debian-12-x86_64.inf3";
        LogCapture log;
        const BuildInfFile description(path, path);
        EXPECT_TRUE(description.gpgcheck) << build;
        EXPECT_FALSE(description.gpg_public_key.empty()) << build;
        for (const auto& component : description.components) {
            for (Package* package : component->packages) {
                const std::string file =
                    sample.served() + "/" + build + "/" + description.build_repo.directory + "/" + package->getFileName();
                std::string md5;
                // Turns the 16 bytes of the digest into 32 lower-case hex digits to match the form
                // of md5HexOfFile. The width of two keeps leading zeros, so a byte of 10 becomes
                // "0a", and the third character of the buffer holds the terminating null.
                for (int i = 0; i < 16; ++i) {
                    char hex[3];
                    std::snprintf(hex, sizeof hex, "%02x", package->getMd5()[i]);
                    md5 += hex;
                }
                EXPECT_EQ(md5HexOfFile(file), md5) << file;
                // stat ends its output with a newline, so the expected size needs one as well.
                EXPECT_EQ(testsupport::sh("stat -c %s " + file).out, std::to_string(package->getSize()) + "\n") << file;
                ++packages;
            }
        }
    }
    // The total over all three builds; it changes whenever a component of one of them gains or
    // loses a package.
    EXPECT_EQ(packages, 19);

    // apt checks the repositories' signatures against the key the build
    // gives, and offers the packages at the catalog's versions; quarn-core
    // brings quarn-common, which no component names.
    testsupport::writeFile("/etc/apt/trusted.gpg.d/quarn-sample.asc",
                           testsupport::readFile(sample.root() + "/keys/product/public.asc"));
    // The line consists of the repository address, the suite and the component. The server's
    // address must end in a slash, since the path is appended directly.
    testsupport::writeFile("/etc/apt/sources.list.d/quarn-sample.list",
                           "deb " + sample.url() + "quarn/12.6.1/apt-repository bookworm main\n");
    // Error output is merged into the captured text, because that is where apt reports signature
    // problems.
    const testsupport::RunResult update = testsupport::sh("apt-get update 2>&1");
    // Looked for separately from the exit status, since apt can report a missing key as a mere
    // warning.
    ASSERT_EQ(update.out.find("NO_PUBKEY"), std::string::npos) << update.out;
    ASSERT_EQ(update.exitCode, 0) << update.out;
    // Only simulates the installation: the lines beginning with "Inst" name what would be
    // installed, and the system stays unchanged. The versions carry the package revision, so
    // release 12.6.1 is requested as 12.6.1-1.
    const testsupport::RunResult plan =
        testsupport::sh("apt-get --just-print install quarn-core=12.6.1-1 quarn-nginx=12.6.1-1 2>&1");
    // The command does not ask for quarn-common, so its presence in the plan shows that apt
    // resolved the dependency from the served repository.
    EXPECT_NE(plan.out.find("Inst quarn-common (12.6.1-1 Quarn:stable [amd64])"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("Inst quarn-nginx (12.6.1-1 Quarn:stable [amd64])"), std::string::npos) << plan.out;
}
