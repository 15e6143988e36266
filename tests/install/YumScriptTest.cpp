// The yum installation script itself, run by Python 3 against stand-in yum
// modules scripted per case: its modes, conflict handling, retries, exit
// statuses and logging.

#include "install/YumFixture.h"
#include "install/YumInstallScript.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace testsupport;

namespace {

using yumtest::script;
// All tests log to this one path, so SetUp deletes the file, and a test that runs the script again
// and compares the whole log deletes it in between.
const std::string scriptLog = "/tmp/yum-script.log";

/// The script's log without its debug lines (transaction members, phases)
/// and without the traceback of a failure.
std::string loggedMessages()
{
    std::istringstream in(readFile(scriptLog));
    std::string line, kept;
    // The loop ends at the first line that starts with "Traceback", so whatever the log holds
    // after a traceback is dropped as well. The lengths 9 and 25 are those of the compared
    // prefixes and must change with them.
    while (std::getline(in, line) && line.compare(0, 9, "Traceback") != 0) {
        if (line.compare(0, 1, "[") != 0 && line.compare(0, 25, "processTransaction event:") != 0) {
            // getline strips the line feed, so it is put back for comparison with the complete
            // expected text.
            kept += line + "\n";
        }
    }
    return kept;
}

class YumScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The steps below write to fixed system paths, so this check has to come first: a fatal
        // failure here leaves SetUp, and gtest then does not run the test body.
        ASSERT_TRUE(insideSandbox());
        yumtest::installStandIns();
        yumtest::useRealScript();
        sh("mkdir -p /usr/local/hvd/bin");
        writeFile(script, yumInstallScript());
        // runCase starts the script by its path, which needs the execute permission.
        sh("chmod 700 " + script + " && rm -f " + scriptLog);
    }

    /// Runs the script with the case (JSON) and the arguments.
    RunResult runCase(const std::string& caseJson, const std::string& arguments)
    {
        yumtest::setState("case.json", caseJson);
        // The C locale, as the installer runs its commands.
        return sh("LC_ALL=C LANG=C " + script + " " + arguments);
    }
};

// Status 2 is kept apart from 1, the status of the failures in the other tests, so a caller can
// tell missing repositories from a failed run.
TEST_F(YumScript, WithoutRepositoriesTheCheckEndsWithTwo)
{
    const RunResult noRepos = runCase(R"({"enabled": []})", "-l " + scriptLog);
    EXPECT_EQ(noRepos.exitCode, 2);
    EXPECT_EQ(noRepos.out, "");
    EXPECT_EQ(readFile(scriptLog), "There are no enabled Yum repositories, installation is not possible.\n");

    // The ids given with -e do not count for the check.
    EXPECT_EQ(runCase(R"({"enabled": [], "known": ["r1-dist"]})", "-e r1-dist").exitCode, 2);
    // One enabled repository is enough for the check to pass, even with no mode and no packages
    // given.
    EXPECT_EQ(runCase(R"({"enabled": ["base"]})", "-l " + scriptLog).exitCode, 0);
}

TEST_F(YumScript, SolveWithoutPackagesPrintsTwoEmptyBlocks)
{
    const RunResult result = runCase(R"({"enabled": ["base"]})", "-s -l " + scriptLog);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Each block is its lines joined by line feeds, with one more line feed at its end. No
    // installs and no removes therefore leave two bare line feeds.
    EXPECT_EQ(result.out, "\n\n");
}

TEST_F(YumScript, SolvePrintsInstallsThenRemovesAndWritesTheOutputFile)
{
    const std::string caseJson = R"({"enabled": ["base"], "known": ["r1-dist"], "available": ["a", "b"],
                                      "installed": ["c"]})";
    // b follows "-r c" on the command line, yet it is listed with the installs and without its
    // @x86_64 suffix.
    const RunResult result = runCase(caseJson, "-e r1-dist -s -i a -r c b@x86_64");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "+ a\n+ b\n- c\n");

    const RunResult toFile = runCase(caseJson, "-s -i a -o /tmp/solved");
    EXPECT_EQ(toFile.out, "");
    // The blank second line is the empty block of removes, which is written to the file just as it
    // would be printed.
    EXPECT_EQ(readFile("/tmp/solved"), "+ a\n\n");
}

TEST_F(YumScript, ConflictIsResolvedByRemovingThePackageNotAskedFor)
{
    // "a conflicts with c": a is asked for, so c goes.
    const RunResult result = runCase(
        R"({"enabled": ["base"], "available": ["a"], "installed": ["c"], "conflicts": [["a", "c"]]})",
        "-s -l " + scriptLog + " -i a");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "+ a\n- c\n");
    // Removing c is reported only in the log, while the solved list above shows it as an ordinary
    // "- c" line.
    EXPECT_EQ(loggedMessages(), "Attempt to remove 'c' to resolve conflict has succeeded\n");

    // A conflict with a package that cannot be removed stays, and the solve fails.
    const RunResult stuck = runCase(
        R"({"enabled": ["base"], "available": ["a"], "conflicts": [["a", "c"]]})", "-s -i a");
    // c is not among the installed packages of this case, so there is nothing to remove and the
    // conflict outlasts the attempt.
    EXPECT_EQ(stuck.exitCode, 1);
    EXPECT_NE(stuck.err.find("Exception: Failed to solve dependencies:\na conflicts with c"), std::string::npos)
        << stuck.err;
}

// Failures up to the end of the download are tried again, up to the number of tries. Once the
// transaction itself has begun, a failure ends the run at once, because repeating a half-done
// installation is a different matter from repeating a download.
TEST_F(YumScript, RetriesFollowHowFarTheTransactionGot)
{
    struct Case {
        const char* what;
        std::string caseJson;
        int exitCode;
        const char* logged;
        int transactions;
    };
    // The JSON object is left open here; each case adds its last member and the closing brace.
    const std::string base = R"({"enabled": ["base"], "available": ["a"], )";
    // With three tries, a download that keeps failing logs "Trying again" twice and gives up on
    // the third attempt. Two metadata errors use up two tries and the third one installs. With
    // returnCode 1 the transaction is counted as run, yet the exit status is 1.
    const Case cases[] = {
        {"download fails every time", base + R"("failAt": "download"})", 1,
         "Error while preparing to install packages: failure: packages/a.rpm from r1-dist: [Errno 256] No more "
         "mirrors to try.. Trying again.\n"
         "Error while preparing to install packages: failure: packages/a.rpm from r1-dist: [Errno 256] No more "
         "mirrors to try.. Trying again.\n"
         "Number of retries is exceeded.\n",
         0},
        {"download fails once", base + R"("failAt": "download", "failures": 1})", 0,
         "Error while preparing to install packages: failure: packages/a.rpm from r1-dist: [Errno 256] No more "
         "mirrors to try.. Trying again.\n",
         1},
        {"failure after the download", base + R"("failAt": "transaction"})", 1,
         "Fatal error during packages installation: Could not run transaction.\n", 0},
        {"metadata fails twice", base + R"("metadataErrors": 2})", 0,
         "Failed to install a:\n"
         "Error while preparing to install packages: Cannot retrieve repository metadata. Trying again.\n"
         "Failed to install a:\n"
         "Error while preparing to install packages: Cannot retrieve repository metadata. Trying again.\n",
         1},
        {"scriptlet errors", base + R"("returnCode": 1})", 1, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one SetUp, so the log, the count files and the transactions file of the
        // previous case have to go, or the exact comparisons below would include them.
        sh("rm -f " + scriptLog + " " + yumtest::state() + "/count-* " + yumtest::state() + "/transactions");
        const RunResult result = runCase(c.caseJson, "-p -l " + scriptLog + " -i a --tries=3");
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(loggedMessages(), c.logged);
        // The error output of cat is discarded, so a transactions file that was never written
        // counts as "0".
        EXPECT_EQ(sh("cat " + yumtest::state() + "/transactions 2>/dev/null | wc -l").out,
                  std::to_string(c.transactions) + "\n");
    }
}

// Five scripted errors outlast two tries: the first attempt logs that it tries again, the second
// that the retries are exceeded.
TEST_F(YumScript, MetadataErrorsOfTheSolveAreRetriedUpToTheTries)
{
    const RunResult result = runCase(R"({"enabled": ["base"], "available": ["a"], "metadataErrors": 5})",
                                     "-s -l " + scriptLog + " -i a --tries=2");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(loggedMessages(),
              "Failed to install a:\n"
              "Error while downloading packages metainfo: Cannot retrieve repository metadata. Trying again.\n"
              "Failed to install a:\n"
              "Number of retries is exceeded.\n");
    EXPECT_NE(result.err.find("YumBaseError: Cannot retrieve repository metadata\n"), std::string::npos);
}

// A repository is enabled here, so the status is 1 for the unknown id and not the 2 of the
// repository check.
TEST_F(YumScript, UnknownRepositoryEndsWithOne)
{
    const RunResult result = runCase(R"({"enabled": ["base"]})", "-e nowhere -s");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("RepoError: Error getting repository data for nowhere, repository not found"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
}

TEST_F(YumScript, LogLinesGoToTheFileAndStandardErrorDebugLinesOnlyWhenVerbose)
{
    const std::string caseJson = R"({"enabled": ["base"], "available": ["a"]})";
    const std::string debugLine = "processTransaction event: 10 (Downloading Packages)\n";

    const RunResult quiet = runCase(caseJson, "-p -l " + scriptLog + " -i a");
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    // The file receives the debug lines even without -v; the option only decides whether standard
    // error shows them too.
    EXPECT_NE(readFile(scriptLog).find(debugLine), std::string::npos);
    EXPECT_EQ(quiet.err, "");
    EXPECT_NE(quiet.out.find("Updating: a.noarch [1/1]\n"), std::string::npos);

    // Standard error is compared with the whole file below, so the lines of the quiet run must not
    // be in it.
    sh("rm -f " + scriptLog);
    const RunResult verbose = runCase(caseJson, "-p -v -l " + scriptLog + " -i a");
    EXPECT_EQ(verbose.err, readFile(scriptLog));
    EXPECT_NE(verbose.err.find(debugLine), std::string::npos);

    // Without -l the log is standard error and debug lines are dropped.
    const RunResult noFile = runCase(R"({"enabled": []})", "");
    EXPECT_EQ(noFile.err, "There are no enabled Yum repositories, installation is not possible.\n");
}

}  // namespace
