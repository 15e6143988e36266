// The long-option command line, the rc file and options.ini as an
// administrator meets them: through the installer binary, its reports and
// exit codes. Every test runs in its own sandbox (private /root, /tmp, logs).
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::readFile;
using testsupport::runMorvane;
using testsupport::sh;
using testsupport::writeFile;

namespace {

// The tests compare this with the whole of stdout, so a --version run that printed one more line
// there would fail them. Warnings must therefore go to stderr.
const char* const versionLine = "Quarn Installer 3.20.18 (built on 2017-08-16 16:28)\n";
using testsupport::installerLog;

// Builds the plain-text form of a user error as it stands on stdout: a blank line, "ERROR: ", the
// text, and a blank line after it. Callers compare it with the complete output, so the text passed
// in must be the full message without its final line feed.
std::string userErrorReport(const std::string& text)
{
    return "\nERROR: " + text + "\n\n";
}

TEST(LongOptions, WrongCombinationReport)
{
    // The message names the later option first: check-updates was accepted, then show-releases
    // collided with it.
    auto r = runMorvane({"--check-updates", "--show-releases"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, userErrorReport("A wrong combination of options was specified.\n"
                                     "The options show-releases and check-updates cannot be used together.\n"
                                     "Refer to the installer's help page for details (run Quarn Installer with the "
                                     "--help-options option)."));

    // With XML output the same mistake ends with exit code 0, because the document itself carries
    // the error. The plain text moves to stderr, and there it starts directly with "ERROR:",
    // without the leading blank line.
    r = runMorvane({"--enable-xml-output", "--check-updates", "--show-releases"});
    EXPECT_EQ(r.exitCode, 0);
    // rfind with position 0 can match only at the very start, so comparing its result with 0 is a
    // "starts with" test.
    EXPECT_EQ(r.err.rfind("ERROR: A wrong combination", 0), 0u) << r.err;
    EXPECT_EQ(r.out.rfind("<?xml", 0), 0u) << r.out;
    // Searching from index 1 skips the declaration at the start. A hit would mean that a second
    // XML document had been written after the first.
    EXPECT_EQ(r.out.find("<?xml", 1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<morvane status=\"error\" error_message=\"A wrong combination"), std::string::npos);
    EXPECT_NE(r.out.find(" error_class=\"user\""), std::string::npos) << r.out;

    // Clustered short options are taken from left to right: h is accepted, then v conflicts with
    // it, so v is named first.
    r = runMorvane({"-hv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("The options v and h cannot be used together."), std::string::npos) << r.out;
}

TEST(LongOptions, RefusalsWithTheirTexts)
{
    // Each row gives a command line and the complete text it must be refused with. The rows that
    // add --version show that a query which could succeed by itself does not get past these
    // checks.
    const struct {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"--download-retry-count", "0"},
         "Incorrect argument for the option --download-retry-count: it must be a positive integer."},
        {{"--mirror-os", "x"},
         "The options were specified in the wrong order.\nFirst, specify the release version using the "
         "--select-release-id option, and then specify which builds to download using the --mirror-os option."},
        {{"--interactive-uninstall", "--version"},
         "The option --interactive-uninstall is used only with --remove-everything"},
        {{"--interactive-uninstall"}, "The option --interactive-uninstall is used only with --remove-everything"},
        {{"--reinstall-patch", "--skip-patch", "--version"},
         "Options --reinstall-patch (or --repatch) and --skip-patch are mutually exclusive"},
        {{"--show-options", "--version"}, "The option --show-options is used only with --show-components"},
    };
    // The argument list is printed with each failure, since the line number alone would not tell
    // which row failed.
    for (const auto& c : cases) {
        auto r = runMorvane(c.args);
        EXPECT_EQ(r.exitCode, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, userErrorReport(c.text)) << testing::PrintToString(c.args);
    }
}

TEST(LongOptions, AbbreviationsAndUnknownOptions)
{
    // Both kinds of bad name share this general report on stdout. The detail, such as which option
    // it was, is looked for on stderr.
    const std::string unknown =
        userErrorReport("An unknown option was specified. Run Quarn Installer with the --help-options option to see "
                        "options available in the option-based interface you are using.");
    // "--he" is a prefix of both --help and --help-options, so it cannot be resolved and is
    // refused like an unknown name.
    auto r = runMorvane({"--he"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("ambiguous"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, unknown);

    r = runMorvane({"--bogus"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("--bogus"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, unknown);

    // A prefix that fits one option only is accepted as that option.
    EXPECT_EQ(runMorvane({"--vers"}).out, versionLine);
    // The full option's own output serves as the reference, so this test needs no change when the
    // usage text does.
    auto usage = runMorvane({"--usage"});
    auto abbreviated = runMorvane({"--us"});
    EXPECT_EQ(abbreviated.exitCode, 0);
    EXPECT_EQ(abbreviated.out, usage.out);
}

TEST(LongOptions, LeftOverArgumentsAreAParseError)
{
    // --enable-xml-output stands after the stray word and still takes effect: the error arrives as
    // XML, with exit code 0. The line feeds of the message appear as &#x0A; inside the attribute.
    auto r = runMorvane({"--version", "extra", "--enable-xml-output"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("error_message=\"Command line parse error: There must be no more arguments after the "
                         "options.&#x0A;The following arguments were found after the last option:&#x0A;extra&#x0A;"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("error_class=\"e_class broken\""), std::string::npos) << r.out;
}

TEST(LongOptions, DeprecatedOptionWarnsAndTheRunGoesOn)
{
    // The ignored option must still swallow its value. If "foo" were left standing, it would count
    // as a left-over argument and the run would end in a parse error instead of printing the
    // version.
    auto r = runMorvane({"--source-type", "foo", "--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("WARNING: Command line option '--source-type' is deprecated and will be ignored."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, versionLine);
}

TEST(LongOptions, SecretsStayOutOfTheLog)
{
    // Four secrets enter by four routes: the rc file, options.ini, an option of their own and
    // --set-option. Each has a different text, so a failure shows which route leaked.
    testsupport::TempDir dir;
    writeFile(dir / ".morvanerc", "PROXY_PASSWORD=rcs3cret\n");
    sh("mkdir -p /root/.morvane && printf '[quarn]\\ndb_pw=inis3cret\\n' > /root/.morvane/options.ini");
    auto r = runMorvane({"--debug", "--version", "--proxy-password", "s3cret", "--set-option", "admin_pw=p4ss"},
                        {"XDG_CONFIG_HOME=" + dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string log = readFile(installerLog);
    for (const char* secret : {"rcs3cret", "inis3cret", "s3cret", "p4ss"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    // These two lines keep the search above from passing on an empty log: the settings must have
    // been logged, with their values masked.
    EXPECT_NE(log.find("'PROXY_PASSWORD' = '***'"), std::string::npos);
    EXPECT_NE(log.find("read options.ini: 'db_pw' = '***'"), std::string::npos);
}

TEST(RcFile, SyntaxErrorsEndTheRun)
{
    // XDG_CONFIG_HOME makes the installer look for its rc file in this directory, so each test can
    // supply its own.
    testsupport::TempDir dir;
    const std::vector<std::string> env{"XDG_CONFIG_HOME=" + dir.path()};
    const std::string syntax = "Syntax error in Quarn Installer's configuration file:\n" + dir / ".morvanerc" +
                               ", line 1:\n";

    // The value is refused for the same reason as on the command line, but the message names the
    // key as it is spelt in the file, after the file's path and line number.
    writeFile(dir / ".morvanerc", "DOWNLOAD_RETRY_COUNT=0\n");
    auto r = runMorvane({"--version"}, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, userErrorReport(syntax + "Incorrect argument for the option DOWNLOAD_RETRY_COUNT: it must be "
                                              "a positive integer."));

    // The values are case-sensitive: "Yes" is refused although "yes" is valid.
    writeFile(dir / ".morvanerc", "DEBUG=Yes\n");
    r = runMorvane({"--version"}, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, userErrorReport(syntax + "The wrong value 'Yes' was specified for the parameter 'DEBUG'.\n"
                                              "You can use only 'yes' or 'no' values with this parameter."));
}

TEST(RcFile, UnknownAndDeprecatedKeysWarn)
{
    testsupport::TempDir dir;
    // The first key is unknown and the second is deprecated. Each has its own warning, and neither
    // ends the run.
    writeFile(dir / ".morvanerc", "FOO=bar\nSOURCE_TYPE=x\n");
    auto r = runMorvane({"--version"}, {"XDG_CONFIG_HOME=" + dir.path()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, versionLine);
    // The names only: a misspelt key may hold a secret.
    EXPECT_NE(r.err.find("WARNING: Unknown parameter in Quarn Installer's configuration file: 'FOO'\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("WARNING: Ignored deprecated parameter in Quarn Installer's configuration file: "
                         "'SOURCE_TYPE'\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("bar"), std::string::npos) << r.err;
}

TEST(RcFile, ConfigurationOthersCanChangeIsIgnored)
{
    testsupport::TempDir dir;
    writeFile(dir / ".morvanerc", "DEBUG=yes\n");
    // The mode is changed on the directory, not on the file: whoever may write to a directory can
    // replace the files in it, so the file's own mode is not enough.
    sh("chmod 777 " + dir.path());
    auto r = runMorvane({"--version"}, {"XDG_CONFIG_HOME=" + dir.path()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("WARNING: Ignoring the configuration file " + dir / ".morvanerc" +
                         ": it must be owned by root and not writable by group or others."),
              std::string::npos)
        << r.err;
    // DEBUG=yes would have left this line in the log, so its absence shows that the file was not
    // applied, beyond the warning about it.
    EXPECT_EQ(readFile(installerLog).find("Debug mode is switched on"), std::string::npos);
}

TEST(ComponentOptionsFile, BrokenLinesAreReportedAndDoNotStopTheRun)
{
    // The file's first line is a name=value pair with no section above it, so there is no product
    // it could belong to.
    sh("mkdir -p /root/.morvane && printf 'a=b\\n' > /root/.morvane/options.ini");
    auto r = runMorvane({"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.err.find("Warning: line 1 of /root/.morvane/options.ini is ignored, and the next save of the "
                         "settings drops it:\na [product] section header must precede any name=value line\n"),
              std::string::npos)
        << r.err;

    // An unterminated section header must not make the reader wait forever.
    sh("printf '[quarn' > /root/.morvane/options.ini");
    // If the reader hung, timeout would end it and return a non-zero code, so the test fails
    // instead of blocking the suite. The limit is scaled for slower runs.
    r = testsupport::run({"timeout", std::to_string(testsupport::scaled(10)), MORVANE_BINARY, "--version"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.err.find("has no closing ']'"), std::string::npos) << r.err;
}

}  // namespace
