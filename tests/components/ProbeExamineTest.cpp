// components_probe examine and params on the fixture catalog cat1: the
// examinations a selection collects, and values kept in a private home.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string examineCatalog = std::string(MORVANE_TEST_DIR) + "/components/data/cat1";

TEST(ProbeExamine, MailsExaminationsAreCollectedAndTheirMissingScriptsReported)
{
    // Without --product or any parameters: the selection of mail alone must bring in its
    // examinations.
    const auto r = testsupport::run({COMPONENTS_PROBE, "examine", "--catalog", examineCatalog, "--release", "R1",
                                     "--installed", examineCatalog + "/installed.cache", "--install", "mail"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // Both checks are collected before the installation and none after it. A script that cannot be
    // launched fails the examination without being critical, yet the exit code is 1. The script's
    // path after the quote is left unchecked.
    EXPECT_NE(r.out.find("pre: disk@mail ports@mail\npost:\npassed: no, critical: no\n"
                         "disk\n  Failed to launch the checking script '"),
              std::string::npos)
        << r.out << r.err;
}

TEST(ProbeParams, ValuesAreLoadedExportedAndKeptInTheGivenHome)
{
    testsupport::TempDir home;
    // The doubled backslashes reach the shell as \n, which its printf turns into line breaks.
    // `other` is there to show that saving keeps a key that is not exported.
    testsupport::sh("mkdir " + (home / ".morvane") + " && printf '[quarn]\\nport=2525\\nother=1\\n' > " +
                    (home / ".morvane/options.ini"));
    // One run does everything: port comes from the stored file through --load, and admin_pass from
    // --set.
    const auto r = testsupport::run({COMPONENTS_PROBE, "params", "--description",
                                     examineCatalog + "/quarn/R1/debian-12-x86_64.inf3", "--component", "mail", "--home",
                                     home.path(), "--load", "--set", "admin_pass=s3cret-pw", "--export",
                                     "--parameters-file", home / "params", "--save"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("load: ok\n"), std::string::npos) << r.out;
    // Both values are exported in quotes, although the stored port had none. `other` does not
    // appear among them.
    EXPECT_NE(r.out.find("exported " + (home / "params") + ":\nport=\"2525\"\nadmin_pass=\"s3cret-pw\"\n"),
              std::string::npos)
        << r.out;
    // The section goes straight from port to other and then to blank lines, so admin_pass is not
    // written into it even though --save was given.
    EXPECT_NE(r.out.find("options.ini:\n[quarn]\nport=\"2525\"\nother=\"1\"\n\n\n\n"), std::string::npos) << r.out;
    // Plain ls leaves out names that begin with a dot, so .morvane does not show. The empty
    // listing therefore proves that the exported params file is gone when the probe has ended.
    EXPECT_EQ(testsupport::sh("ls " + home.path()).out, "");
}

}  // namespace
