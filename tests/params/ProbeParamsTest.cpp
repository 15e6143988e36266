// components_probe params on a build description: the parameter tree of a
// component under a locale, values offered to it, and a walk from a start
// parameter.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string description = std::string(MORVANE_TEST_DIR) + "/params/data/build.inf3";

// Puts the arguments shared by every run first and the caller's after them, so a test names just
// the options it varies. The result keeps the exit code, the output and the error output apart.
testsupport::RunResult probe(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {COMPONENTS_PROBE, "params", "--description", description};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv);
}

// A refused value does not fail the run: short has 5 characters where the message asks for 8, yet
// the exit code is 0 and admin_pass is printed with set=0, valid=0 and a German error.
TEST(ProbeParams, PrintsTheTreeTheValuesAndTheWalk)
{
    // The values are chosen to show conversion: YES is printed as true, and /etc/x// loses its
    // trailing slashes. The default of cert contains 2525 and not 25, so it follows the value set
    // for port.
    const auto result = probe({"--component", "mail", "--locale", "de_DE", "--set", "port=2525", "--set",
                               "ssl=YES", "--set", "cert=/etc/x//", "--set", "admin_pass=short", "--set",
                               "mode=archive", "--start", "archive_dir"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The whole output is compared, so order and indentation count too. The walk starts inside the
    // archive branch of mode: it leaves that branch and mode without having entered them, skips
    // relay_host in the other branch, and goes on with the parameters after mode.
    EXPECT_EQ(result.out,
              "set port='2525': accepted\n"
              "set ssl='YES': accepted\n"
              "set cert='/etc/x//': accepted\n"
              "set admin_pass='short': refused\n"
              "set mode='archive': accepted\n"
              "port integer name=Anschluss default='25' value='2525' set=1 valid=1 error=-\n"
              "ssl boolean name=Use SSL branches='true' default='no' value='true' set=1 valid=1 error=-\n"
              "  ['true']\n"
              "    cert path name=- default='/etc/quarn/2525/cert' value='/etc/x' set=1 valid=1 error=-\n"
              "admin_pass password name=- default=- value=- set=0 valid=0 error=Das eingegebene Passwort ist zu kurz. "
              "Das Passwort muss aus mindestens 8 Zeichen bestehen.\n"
              "mode enum name=- branches='archive','relay' default=- value='archive' set=0 valid=1 error=-\n"
              "  ['archive']\n"
              "    archive_dir path name=- default=- value=- set=0 valid=1 error=-\n"
              "  ['relay']\n"
              "    relay_host host-name name=- default=- value=- set=0 valid=1 error=-\n"
              "__SUBGROUP __group_no_type__doh1Oolo__ name=__group_cant_have_name__ branches='' default=- value=- "
              "set=0 valid=1 error=-\n"
              "  ['']\n"
              "    help url name=- default='http://help.example.com/de-DE/mail/' value=- set=0 valid=1 error=-\n"
              "configured=0 with-params=1\n"
              "walk from archive_dir:\n"
              "begin\n"
              "visit archive_dir\n"
              "leave-branch mode 'archive'\n"
              "leave mode\n"
              "visit __SUBGROUP\n"
              "enter __SUBGROUP\n"
              "enter-branch __SUBGROUP ''\n"
              "visit help\n"
              "leave-branch __SUBGROUP ''\n"
              "leave __SUBGROUP\n"
              "finish\n");
}

TEST(ProbeParams, InstalledComponentsRefuseValuesAndHideFromTheVisibleWalk)
{
    // With nothing visible the walk still reports begin and finish, with no visit between them.
    const auto walk = probe({"--component", "mail", "--mode", "up2date", "--only-visible"});
    ASSERT_EQ(walk.exitCode, 0) << walk.err;
    EXPECT_NE(walk.out.find("configured=0 with-params=0\nwalk from - (only visible):\nbegin\nfinish\n"),
              std::string::npos)
        << walk.out;

    // Unlike a value that fails validation, setting a read-only parameter ends the probe with exit
    // code 1 and a message on the error output.
    const auto refused = probe({"--component", "mail", "--mode", "upgrade", "--set", "port=1"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Param::setValue: try to change read-only param\n"), std::string::npos) << refused.err;
}

}  // namespace
