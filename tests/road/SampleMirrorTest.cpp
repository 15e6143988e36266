// The deprecated mirror mode copies the served sample catalog's current
// Debian build, its add-on and their signed apt repositories; the copy,
// served on loopback, is then the source of one installation of every
// component, through the real apt-get and dpkg of a sandbox.
#include "support/LoopbackServer.h"
#include "support/SampleCatalog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using testsupport::readFile;
using testsupport::RunResult;
using testsupport::runMorvane;
using testsupport::sh;

namespace {

/// The files below directory whose names end in ".tmp".
std::string partialFiles(const std::string& directory)
{
    return sh("find " + directory + " -name '*.tmp'").out;
}

}  // namespace

TEST(SampleMirror, ACopyOfTheServedCatalogInstallsEveryComponent)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    const testsupport::SampleCatalog sample;
    const testsupport::TempDir work;
    const std::string target = work / "mirror";
    const std::vector<std::string> mirror{"--select-release-id", "quarn_12_6_1",  "--mirror-os",
                                          "debian-12-x86_64.inf3", "--source", sample.url() + "products.inf3",
                                          "--target", target, "--download-retry-count", "1"};

    // A catalog or a package lost on the server ends the run, and nothing
    // half-fetched stays in the copy.
    std::vector<std::string> lost = mirror;
    lost[5] = sample.url() + "nosuch.inf3";
    RunResult r = runMorvane(lost);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(partialFiles(target), "");
    const std::string pool = sample.served() + "/quarn/12.6.1/apt-repository/pool/main/";
    ASSERT_EQ(sh("mv " + pool + "quarn-dns_12.6.1-1_amd64.deb " + work.path()).exitCode, 0);
    r = runMorvane(mirror);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("quarn-dns_12.6.1-1_amd64.deb"), std::string::npos) << r.out;
    EXPECT_EQ(partialFiles(target), "");

    // Back on the server, the next run completes the copy: the repositories
    // where the apt configurator finds them, with their signatures.
    ASSERT_EQ(sh("mv " + work / "quarn-dns_12.6.1-1_amd64.deb " + pool).exitCode, 0);
    r = runMorvane(mirror);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(partialFiles(target), "");
    for (const char* file : {"quarn/12.6.1/apt-repository/dists/bookworm/InRelease",
                             "quarn/12.6.1/apt-repository/dists/bookworm/main/binary-amd64/Packages.gz",
                             "quarn/12.6.1/apt-repository/dists/bookworm/updates/binary-amd64/Packages.gz",
                             "quarn/12.6.1/apt-repository/pool/main/quarn-core_12.6.1-1_amd64.deb",
                             "addons/backup-1.2/apt-repository/dists/bookworm/InRelease",
                             "addons/backup-1.2/apt-repository/pool/main/quarn-backup_1.2-1_amd64.deb"}) {
        EXPECT_EQ(readFile(target + "/" + file), readFile(sample.served() + "/" + file)) << file;
    }

    // Everything, from the copy alone: the add-on's component too, and the
    // default member of the web server group.
    const testsupport::LoopbackServer copy({"--root", target});
    r = runMorvane({"--select-product-id", "quarn", "--select-release-id", "quarn_12_6_1", "--install-everything",
                    "--source", copy.url() + "products.inf3", "--no-daemon"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << readFile("/var/log/quarn/install/morvane3.log");
    std::map<std::string, std::string> expected;
    for (const char* name : {"quarn-common", "quarn-core", "quarn-dns", "quarn-ftp", "quarn-imap", "quarn-mail",
                             "quarn-mariadb", "quarn-nginx", "quarn-php"}) {
        expected[name] = "12.6.1-1";
    }
    expected["quarn-backup"] = "1.2-1";
    EXPECT_EQ(testsupport::installedSample(), expected);
    EXPECT_EQ(readFile("/opt/quarn/backup/VERSION"), "1.2-1\n");
    EXPECT_EQ(readFile("/etc/apt/sources.list.d/quarn.list"),
              "## Persistent repositories for Quarn Products.\ndeb " + copy.url() +
                  "quarn/12.6.1/apt-repository bookworm updates\n");
}
