/*
 * Checks that maskedArguments puts *** in place of passwords and option values that may hold them,
 * and leaves the other arguments alone. Each case pairs an argument vector with the joined text
 * that masked() makes of the result.
 */
#include "driver/ArgumentMask.h"

#include <gtest/gtest.h>

namespace {

// Adds a blank after every argument, the last included, so each expected text ends in one.
std::string masked(std::vector<const char*> argv)
{
    std::string out;
    for (const std::string& a : maskedArguments(static_cast<int>(argv.size()), argv.data())) {
        out += a + " ";
    }
    return out;
}

}  // namespace

TEST(ArgumentMask, SecretsAreHiddenUnderEverySpelling)
{
    // Abbreviated options count as well, and only the part after the first '=' of a property goes:
    // "pw=a=b" becomes "pw=***". The values of --options are hidden after install, but not in the
    // last case, which has no command word.
    struct Case {
        std::vector<const char*> argv;
        const char* expected;
    } cases[] = {
        {{"m", "--version", "--proxy-password", "s3cret"}, "m --version --proxy-password *** "},
        {{"m", "--proxy-pa=s3cret", "--debug"}, "m --proxy-pa=*** --debug "},
        {{"m", "--proxy-pass", "s3cret"}, "m --proxy-pass *** "},
        {{"m", "--set-option", "admin_pw=p4ss"}, "m --set-option admin_pw=*** "},
        {{"m", "--set-option=admin_pw=p4ss"}, "m --set-option=admin_pw=*** "},
        {{"m", "--set-o", "pw=a=b"}, "m --set-o pw=*** "},
        {{"m", "install", "--options", "a=1", "b=2", "--debug"}, "m install --options a=*** b=*** --debug "},
        {{"m", "install", "--proxy-password", "x"}, "m install --proxy-password *** "},
        {{"m", "--source", "http://u:s3cret@h/"}, "m --source http://u:***@h/ "},
        // Normalization reads this spelling as the user "http" with the password "/u:s3cret".
        {{"m", "list", "--source=http:/u:s3cret@h/"}, "m list --source=http:***@h/ "},
        {{"m", "--source", "http://u:s3cret/x y@h/"}, "m --source http://u:***@h/ "},
        // Other options and values stay as they are.
        {{"m", "--proxy-host", "h", "--select-product-id", "quarn"}, "m --proxy-host h --select-product-id quarn "},
        {{"m", "--options", "a=1"}, "m --options a=1 "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(masked(c.argv), c.expected);
    }
}
