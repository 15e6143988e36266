// The start-up and end of a run, exercised through the installer binary.
// Every test runs in its own sandbox, so the real log directory, /tmp link
// and lock are private to it.
#include "support/TestSupport.h"
#include "support/TmuxPane.h"
#include "support/WebRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::readFile;
using testsupport::runMorvane;
using testsupport::sh;

namespace {

const char* const logDir = "/var/log/quarn/install";
using testsupport::installerLog;
const std::string stamp = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\] )";

testsupport::RunResult runAsNobody(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", MORVANE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv);
}

mode_t modeOf(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(Startup, NotRootGetsNoReport)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    auto r = runAsNobody({"--version"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Quarn Installer should be executed with root privileges.\n");

    r = runAsNobody({"--version", "--enable-xml-output"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");

    // A command line that cannot be read still gives no report.
    r = runAsNobody({"--version", "--bogus"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(access("/var/log/quarn", F_OK), -1);
}

TEST(Startup, BareVersionOpensNoLog)
{
    auto r = runMorvane({"--print-version-of-this-binary"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "3.20.18\n");
    EXPECT_EQ(access("/var/log/quarn", F_OK), -1);
}

TEST(Startup, VersionSetsUpTheLog)
{
    auto r = runMorvane({"--version"}, {"TZ=UTC"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Quarn Installer 3.20.18 (built on 2017-08-16 16:28)\n");
    EXPECT_EQ(modeOf(logDir), 0700u);
    EXPECT_EQ(modeOf(installerLog), 0600u);
    char link[256] = {0};
    ASSERT_GT(readlink("/tmp/morvane3.log", link, sizeof link - 1), 0);
    EXPECT_STREQ(link, installerLog);

    std::string log = readFile(installerLog);
    EXPECT_NE(log.find("Quarn Installer 3.20.18 (built on 2017-08-16 16:28 revision 03ca0f11741a+) started at "
                       "(timezone UTC) "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\nCommand line arguments: " + std::string(MORVANE_BINARY) + " --version \n"),
              std::string::npos)
        << log;
    // The banner begins with two newlines, so its stamp stands alone on a line.
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)" + stamp + "\n\nQuarn Installer 3\\.20\\.18"))) << log;
    EXPECT_EQ(log.find("Debug mode"), std::string::npos);
    EXPECT_EQ(log.find("Exit with success"), std::string::npos);

    r = runMorvane({"--version", "--debug"});
    log = readFile(installerLog);
    EXPECT_NE(log.find("Debug mode is switched on: All output will be written to the log file.\n"), std::string::npos);
    EXPECT_NE(log.find("] Exit with success\n"), std::string::npos);
}

TEST(Startup, OldLogInTmpIsImported)
{
    sh("mkdir -p /var/log/quarn && echo old > /tmp/morvane3.log");
    ASSERT_EQ(runMorvane({"--version"}).exitCode, 0);
    EXPECT_EQ(readFile(installerLog).rfind("old\n", 0), 0u);
    struct stat st;
    ASSERT_EQ(lstat("/tmp/morvane3.log", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // With a log already in place the old file becomes a backup beside it.
    sh("rm /tmp/morvane3.log && echo older > /tmp/morvane3.log");
    ASSERT_EQ(runMorvane({"--version"}).exitCode, 0);
    auto ls = sh("ls /var/log/quarn/install");
    EXPECT_TRUE(std::regex_search(ls.out,
                                  std::regex(R"(morvane3\.log\.backup_\d{4}-\d{2}-\d{2}_\d{6}\.[0-9a-f]{8}\n)")))
        << ls.out;

    // A file someone else planted is neither imported nor replaced.
    sh("rm /tmp/morvane3.log && echo planted > /tmp/morvane3.log && chown 65534 /tmp/morvane3.log");
    ASSERT_EQ(runMorvane({"--version"}).exitCode, 0);
    EXPECT_EQ(readFile("/tmp/morvane3.log"), "planted\n");
    EXPECT_EQ(readFile(installerLog).find("planted"), std::string::npos);
}

TEST(Startup, FailureReportTextAndXml)
{
    auto r = runMorvane({"--bogus-option"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("\nERROR: ", 0), 0u) << r.out;

    r = runMorvane({"--enable-xml-output", "--bogus-option"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("ERROR: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><morvane status=\"error\" "
                          "error_message=",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find(" error_class=\""), std::string::npos) << r.out;
    testsupport::writeFile("/tmp/report.xml", r.out);
    EXPECT_EQ(sh("xmllint --noout /tmp/report.xml").exitCode, 0);
}

TEST(Startup, LogDirectoryThatIsAFileIsReported)
{
    sh("mkdir -p /var/log/quarn && touch /var/log/quarn/install");
    auto r = runMorvane({"--version"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\nERROR: Unable to create directory: /var/log/quarn/install\n\n");
}

TEST(Startup, UnwritableLogIsToldAndTheRunGoesOn)
{
    sh("mkdir -p /var/log/quarn/install/morvane3.log");
    auto r = runMorvane({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Quarn Installer 3.20.18 (built on 2017-08-16 16:28)\n");
    EXPECT_NE(r.err.find("unable to open the log file /var/log/quarn/install/morvane3.log"), std::string::npos)
        << r.err;
}

TEST(Startup, ServiceModeLaunchesTheWebCopyAndPrintsItsSecret)
{
    // The detached copy serves the wizard until told to exit, and holds the
    // instance lock meanwhile; a local catalog lets it answer at once.
    const std::vector<std::string> args{"--service-mode", "--source", SAMPLE_CATALOG_DIR "/served/products.inf3"};
    webrun::DetachedCopies copies;
    auto r = runMorvane(args);
    EXPECT_EQ(r.exitCode, 0);
    // A caller takes everything after "Secret: ": piped, nothing follows the secret.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("Quarn Installer daemon was launched\\.\nSecret: [a-z]{20}")))
        << r.out;
    EXPECT_TRUE(copies.end());

    // On a terminal the line ends, so the shell's prompt stays off the secret.
    {
        testsupport::TmuxPane pane({MORVANE_BINARY, args[0], args[1], args[2]});
        const std::regex ended("Quarn Installer daemon was launched\\.\nSecret: [a-z]{20}\n$");
        EXPECT_TRUE(testsupport::waitUntil("the secret's line to end", 30, [&] {
            return std::regex_search(pane.history(), ended);
        }, std::chrono::milliseconds(100)))
            << pane.history();
    }
    EXPECT_TRUE(copies.end());

    r = runMorvane({"--enable-xml-output", args[0], args[1], args[2]});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("<morvane status=\"ok\" error_message=\"Quarn Installer daemon was "
                                                    "launched\\.\"><data secret=\"[a-z]{20}\" /></morvane>\n$")))
        << r.out;
    EXPECT_TRUE(copies.end());
}

TEST(Startup, FailureToGoToTheBackgroundIsReportedLikeAnyFailure)
{
    // daemon() refuses a /dev/null that is not a character device; the child
    // it forked then reports, on the caller's output, why it cannot go on.
    testsupport::writeFile("/tmp/not-a-device", "");
    auto r = testsupport::run({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                               "mount --bind /tmp/not-a-device /dev/null && exec \"$0\" \"$@\"", MORVANE_BINARY,
                               "--enable-xml-output", "--install-everything"});
    EXPECT_EQ(r.out.find("Internal error"), std::string::npos) << r.out;
    const auto started = r.out.find("error_message=\"Installation started\"");
    const auto failed = r.out.find("error\" error_message=\"daemon: No such device");
    EXPECT_NE(started, std::string::npos) << r.out;
    EXPECT_NE(failed, std::string::npos) << r.out;
    EXPECT_LT(started, failed) << r.out;
}
