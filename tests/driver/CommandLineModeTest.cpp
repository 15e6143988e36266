// The command-line run mode through the installer binary, against the sample
// catalog from a local directory and from a loopback HTTP server.
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using testsupport::runMorvane;
using testsupport::sh;

namespace {

const std::string catalogDir = std::string(MORVANE_SOURCE_DIR) + "/examples/catalog";

}  // namespace

TEST(CommandLineMode, AllReleasesFromALocalCatalog)
{
    auto r = runMorvane({"--show-all-releases", "--source", catalogDir});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "--- prod_id  release_id           (description)                            (tiers) ---\n"
              "quarn        quarn_12_5_30        (Quarn 12.5.30)                          (stable)\n"
              "quarn        quarn_12_6_0         (Quarn 12.6.0)                           (release)\n"
              "quarn        quarn_12_6_1         (Quarn 12.6.1)                           (current)\n");

    r = runMorvane({"--enable-xml-output", "--show-all-releases", "--source", catalogDir});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("<morvane status=\"ok\"><releases><release id=\"quarn_12_5_30\""), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("<version>12.6.1</version>"), std::string::npos) << r.out;
    testsupport::writeFile("/tmp/releases.xml", r.out);
    EXPECT_EQ(sh("xmllint --noout /tmp/releases.xml").exitCode, 0);
}

TEST(CommandLineMode, ListingsOverHttpMatchTheLocalOnes)
{
    testsupport::LoopbackServer server({"--root", catalogDir});
    auto local = runMorvane({"list-all", "--source", catalogDir});
    auto remote = runMorvane({"list-all", "--source", server.url()});
    EXPECT_EQ(remote.exitCode, 0) << remote.err;
    EXPECT_EQ(remote.out, local.out);

    auto product = runMorvane({"list", "quarn", "--source", server.url()});
    EXPECT_EQ(product.exitCode, 0) << product.err;
    EXPECT_EQ(product.out, local.out);

    auto products = runMorvane({"list", "--source", server.url()});
    EXPECT_EQ(products.exitCode, 0) << products.err;
    EXPECT_NE(products.out.find("quarn        (Quarn)"), std::string::npos) << products.out;
}

TEST(CommandLineMode, SelectorErrorsEndTheRun)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"list", "quarn", "quarn"},
         "Cannot select multiple products at once: quarn, quarn. Please specify only one of them on the command line."},
        {{"install", "12.5.30"}, "A product ID must be specified along with the version '12.5.30' to specify a release"},
        {{"--show-os-list"}, "No product version was selected."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--source", catalogDir});
        auto r = runMorvane(args);
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_NE(r.out.find(std::string("\nERROR: ") + c.message), std::string::npos) << r.out;
    }
}

TEST(CommandLineMode, ShowReleasesListsEvenWhenTheSelectionFails)
{
    // --show-releases asks for the installed release, which is not there.
    auto r = runMorvane({"--show-releases", "--source", catalogDir});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("quarn        quarn_12_6_1"), std::string::npos) << r.out;

    r = runMorvane({"--show-os-list", "--select-product-id", "quarn", "--select-release-latest", "--source",
                    catalogDir});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "     Debian12: debian-12-x86_64.inf3\n      CentOS7: centos-7-x86_64.inf3\n");
}

TEST(CommandLineMode, UnreachableCatalogIsARepositoryError)
{
    // Nothing listens on this port: every attempt is refused at once.
    std::vector<std::string> args{"--show-all-releases", "--source", "http://127.0.0.1:9/", "--download-retry-count",
                                  "1"};
    auto r = runMorvane(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("\nERROR: ", 0), 0u) << r.out;

    args.insert(args.begin(), "--enable-xml-output");
    r = runMorvane(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("status=\"error\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("error_class=\"repository\""), std::string::npos) << r.out;
}

TEST(CommandLineMode, InstallationNeedsWhatThisBuildLacks)
{
    auto r = runMorvane({"--select-product-id", "quarn", "--select-release-latest", "--install-everything",
                         "--source", catalogDir, "--no-daemon"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("cannot install or remove components"), std::string::npos) << r.out;
}

TEST(CommandLineMode, WebModeMakesTheWizardsCertificateUnlessToldOtherwise)
{
    const std::string pem = "/root/.morvane/morvane.pem";
    ASSERT_TRUE(testsupport::insideSandbox());
    sh("rm -rf /root/.morvane");
    runMorvane({"--web-interface", "--without-ssl", "--source", catalogDir});
    EXPECT_NE(sh("test -e " + pem).exitCode, 0);
    runMorvane({"--web-interface", "--source", catalogDir});
    EXPECT_EQ(sh("openssl x509 -noout -in " + pem).exitCode, 0);
    EXPECT_EQ(sh("stat -c %a " + pem).out, "600\n");
    sh("rm -rf /root/.morvane");
}
