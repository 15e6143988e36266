// components_probe tree on the fixture catalog cat1, read from its directory
// and served over loopback HTTP: the same prepared tree either way; and a
// CentOS catalog of real RPM packages, served over loopback, against older
// packages in the sandbox's rpm database.

#include "RpmFixture.h"
#include "support/LoopbackServer.h"
#include "support/RpmBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string treeCatalog = std::string(MORVANE_TEST_DIR) + "/components/data/cat1";

// `source` may be a directory or a URL; both go to --catalog unchanged, which lets one test
// compare the two.
testsupport::RunResult tree(const std::string& source, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {COMPONENTS_PROBE, "tree", "--catalog", source};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv);
}

TEST(ProbeTree, TheSameTreeFromADirectoryAndOverHttp)
{
    // Shared by both runs, so the catalog's source is the only thing that differs.
    const std::vector<std::string> args = {"--release", "R1", "--installed", treeCatalog + "/installed.cache"};
    const auto local = tree(treeCatalog, args);
    ASSERT_EQ(local.exitCode, 0) << local.err;
    // Only the part before the installation types is spelled out. Nested entries are indented
    // further, hidden monitor is listed with a mark, and apache is the one upgrade because an
    // older version is installed.
    EXPECT_EQ(local.out.substr(0, local.out.find("installation types:")),
              "tree:\n"
              "  = quarn/base 'Base' mode=up2date gx=quarn8\n"
              "    quarn/ftp 'FTP' mode=install gx=quarn8-ftp\n"
              "  ! quarn/ghost 'Ghost' mode=error gx=ghost-tpl\n"
              "    quarn/monitor 'Monitor' mode=install gx=quarn8-monitor hidden\n"
              "    quarn/addon1 'Add-on one' mode=install gx=quarn8-addon1\n"
              "    group mailgroup 'Mail services'\n"
              "      quarn/mail 'Mail' mode=install gx=quarn8-mail\n"
              "      quarn/antivirus 'Antivirus' mode=install gx=quarn8-antivirus\n"
              "  * radio webserver 'Web server'\n"
              "      quarn/apache 'Apache' mode=upgrade gx=quarn8-apache\n"
              "      quarn/nginx 'nginx' mode=install gx=quarn8-nginx\n");
    // Printed after the tree: the package of addon1 is named as lazy.
    EXPECT_NE(local.out.find("lazy add-on packages: quarn-addon1-1.0-1.x86_64\npackage sources: 1\n"),
              std::string::npos)
        << local.out;
    EXPECT_NE(local.out.find("preferred: quarn-pref\nos template: q8\n"), std::string::npos);

    testsupport::LoopbackServer server({"--root", treeCatalog});
    const auto remote = tree(server.url(), args);
    ASSERT_EQ(remote.exitCode, 0) << remote.err;
    // Compares the complete outputs, including the parts not spelled out above, so nothing in them
    // may depend on where the catalog was read.
    EXPECT_EQ(remote.out, local.out);
    // Proves that the build description really was fetched over HTTP; equal output alone would not
    // show that.
    EXPECT_NE(server.requestTargets().find("GET /quarn/R1/debian-12-x86_64.inf3 200\n"), std::string::npos);
}

TEST(ProbeTree, HiddenComponentsShowWhenAsked)
{
    const auto shown = tree(treeCatalog, {"--release", "R1", "--show-hidden"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // The line break directly after the gx value is the point: without --show-hidden the word
    // "hidden" stands there, as in the tree above.
    EXPECT_NE(shown.out.find("quarn/monitor 'Monitor' mode=install gx=quarn8-monitor\n"), std::string::npos)
        << shown.out;
}

TEST(ProbeTree, AFailedReleaseIsNamed)
{
    // The whole standard output must be this one line, so no partial tree may be printed for a
    // release that cannot be used.
    const auto failed = tree(treeCatalog, {"--release", "R0"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out,
              "failed release R0: The release version you selected is not available for your operating system.\n");
}

}  // namespace

TEST(ProbeTree, ModesComeFromTheRpmDatabaseAndTheServedCatalog)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    testsupport::TempDir t;
    // Packages built here are served with the catalog; those under "old" are only installed.
    // quarn-base is built here and installed as well, so the installed and offered versions are
    // equal.
    const std::string rpms = t / "cat/quarn/R1/rpms";
    // Installed: base and mail at 1.0, and the tools that the tools component
    // knows by key package only.
    const std::vector<std::string> installed = {
        comptest::rpmPackage("quarn-base", "1.0", rpms), comptest::rpmPackage("quarn-mail", "1.0", t / "old"),
        comptest::rpmPackage("quarn-tools", "1.0", t / "old")};
    // mail is offered at 1.1 against the installed 1.0, and web is not installed at all, which
    // should give upgrade and install.
    const std::string mail = comptest::rpmPackage("quarn-mail", "1.1", rpms);
    const std::string web = comptest::rpmPackage("quarn-web", "1.0", rpms);
    // The only package that the tools component lists. Its key package quarn-tools is installed
    // but not part of the catalog.
    const std::string doc = comptest::rpmPackage("quarn-tools-doc", "1.2", rpms);
    // Has to come before the probe runs, as --system reads the modes from this database.
    testsupport::rpm::installFresh(installed);

    testsupport::writeFile(t / "cat/products.inf3",
                           "<vendors><vendor><products><product id=\"quarn\" name=\"Quarn\" "
                           "reference=\"quarn/product.inf3\"/></products></vendor></vendors>\n");
    testsupport::writeFile(t / "cat/quarn/product.inf3",
                           "<product id=\"quarn\"><keypackages><keypackage>quarn-base</keypackage></keypackages>"
                           "<release id=\"R1\" name=\"Quarn 1\" version=\"1.0\" upgrade_allowed_from=\"0\">"
                           "<build os_name=\"Linux\" os_vendor=\"CentOS\" os_version=\"7\" os_arch=\"x86_64\" "
                           "config=\"R1/centos-7-x86_64.inf3\"/></release></product>\n");
    // The key package is passed apart from the file because they differ for tools: key
    // quarn-tools, file quarn-tools-doc.
    auto component = [](const std::string& name, const std::string& description, const std::string& key,
                        const std::string& file) {
        return "<component name=\"" + name + "\" description=\"" + description + "\"><keypackages><keypackage name=\"" +
               key + "\"/></keypackages>" + comptest::packageElement(file) + "</component>\n";
    };
    // installed[0] is the file of quarn-base, used here again as the offered package.
    testsupport::writeFile(
        t / "cat/quarn/R1/centos-7-x86_64.inf3",
        "<build os_name=\"Linux\" os_vendor=\"CentOS\" os_version=\"7\" os_arch=\"x86_64\" environment=\"\" "
        "build_dir=\"rpms\">\n"
        "<product id=\"quarn\"><keypackages><keypackage>quarn-base</keypackage></keypackages>"
        "<release id=\"R1\" name=\"Quarn 1\" version=\"1.0\" upgrade_allowed_from=\"0\"/></product>\n" +
            component("base", "Base", "quarn-base", installed[0]) + component("mail", "Mail", "quarn-mail", mail) +
            component("web", "Web", "quarn-web", web) + component("tools", "Tools", "quarn-tools", doc) +
            "</build>\n");

    // Serves the catalog directory only, so the "old" packages beside it stay out of reach.
    testsupport::LoopbackServer server({"--root", t / "cat"});
    const auto r = tree(server.url(), {"--release", "R1", "--system", "--os", "Linux,CentOS,7,x86_64,",
                                       "--log-level", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // tools counts as an upgrade: its key package is installed while quarn-tools-doc 1.2 is not.
    // gx is "-" everywhere because these components define none.
    EXPECT_EQ(r.out.substr(0, r.out.find("installation types:")),
              "tree:\n"
              "  = quarn/base 'Base' mode=up2date gx=-\n"
              "    quarn/mail 'Mail' mode=upgrade gx=-\n"
              "    quarn/web 'Web' mode=install gx=-\n"
              "    quarn/tools 'Tools' mode=upgrade gx=-\n");
    // The installed key package is added to the component even though the catalog does not list
    // it. The name ends in noarch because rpmPackage() was called without an architecture.
    EXPECT_NE(r.err.find("adding missed base package quarn-tools-1.0-1.noarch to component tools Tools\n"),
              std::string::npos)
        << r.err;
}
