// components_probe tree on the fixture catalog cat1, read from its directory
// and served over loopback HTTP: the same prepared tree either way.

#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string catalogDir = std::string(MORVANE_TEST_DIR) + "/components/data/cat1";

testsupport::RunResult tree(const std::string& source, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {COMPONENTS_PROBE, "tree", "--catalog", source};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv);
}

TEST(ProbeTree, TheSameTreeFromADirectoryAndOverHttp)
{
    const std::vector<std::string> args = {"--release", "R1", "--installed", catalogDir + "/installed.cache"};
    const auto local = tree(catalogDir, args);
    ASSERT_EQ(local.exitCode, 0) << local.err;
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
    EXPECT_NE(local.out.find("lazy add-on packages: quarn-addon1-1.0-1.x86_64\npackage sources: 1\n"),
              std::string::npos)
        << local.out;
    EXPECT_NE(local.out.find("preferred: quarn-pref\nos template: q8\n"), std::string::npos);

    testsupport::LoopbackServer server({"--root", catalogDir});
    const auto remote = tree(server.url(), args);
    ASSERT_EQ(remote.exitCode, 0) << remote.err;
    EXPECT_EQ(remote.out, local.out);
    EXPECT_NE(server.requestTargets().find("GET /quarn/R1/debian-12-x86_64.inf3 200\n"), std::string::npos);
}

TEST(ProbeTree, HiddenComponentsShowWhenAsked)
{
    const auto shown = tree(catalogDir, {"--release", "R1", "--show-hidden"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("quarn/monitor 'Monitor' mode=install gx=quarn8-monitor\n"), std::string::npos)
        << shown.out;
}

TEST(ProbeTree, AFailedReleaseIsNamed)
{
    const auto failed = tree(catalogDir, {"--release", "R0"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out,
              "failed release R0: The release version you selected is not available for your operating system.\n");
}

}  // namespace
