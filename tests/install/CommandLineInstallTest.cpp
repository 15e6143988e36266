// Installations by the installer binary from a catalog served beside a
// signed apt repository on loopback, through the real apt-get and dpkg of
// the sandbox.

#include "common/Lock.h"
#include "common/TextUtils.h"
#include "install/AptFixture.h"
#include "install/InterruptedDpkg.h"
#include "support/DebBuilder.h"
#include "support/ErrorReportSpool.h"
#include "support/StatusClient.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

const std::string persistentList = "/etc/apt/sources.list.d/quarn.list";
const std::string temporaryList = "/etc/apt/sources.list.d/50vt_morvane.list";
const std::string cacheFile = "/tmp/morvane_system_packages.cache";

using testsupport::exists;

/// Product p served at the loopback URL with its signed repository: component
/// "base" (p-base, whose maintainer scripts the test gives, and which needs
/// p-lib, named by no component) and component "extra" (p-extra). The build
/// runs a marker action when the packages fail; buildAttributes go on its
/// build description.
class ServedProduct {
public:
    explicit ServedProduct(const std::map<std::string, std::string>& baseScripts = {},
                           const std::string& buildAttributes = std::string())
    {
        const std::string debs = world.debs.path();
        world.publishProduct("p/repo",
                             {apttest::makeDeb(debs, "p-base", "1.0-1", {{"Depends", "p-lib"}}, baseScripts),
                              apttest::makeDeb(debs, "p-lib", "2.0"), apttest::makeDeb(debs, "p-extra", "1.0-1")},
                             &world.productKey);
        enginetest::ProductSpec spec = apttest::aptProduct(
            "p", apttest::debComponent("p", "base") + apttest::debComponent("p", "extra"),
            world.productKey.publicKey(), "persistent_apt_source=\"repo bookworm main\" " + buildAttributes);
        spec.buildActions = enginetest::markerAction("sequence=\"pkgs\" stage=\"rollback\"", "pkgs-rollback");
        enginetest::Tree catalog({spec});
        sh("cp -r " + catalog.dir.path() + "/. " + world.served.path());
    }

    /// The long options that select p's release and the source, then more.
    std::vector<std::string> args(const std::vector<std::string>& more) const
    {
        std::vector<std::string> all{"--select-product-id", "p", "--select-release-id", "R1"};
        all.insert(all.end(), more.begin(), more.end());
        all.insert(all.end(), {"--source", world.url(), "--no-daemon"});
        return all;
    }

    /// The installer binary with args(more), for running it in the background.
    std::vector<std::string> command(const std::vector<std::string>& more) const
    {
        std::vector<std::string> all = args(more);
        all.insert(all.begin(), MORVANE_BINARY);
        return all;
    }

    apttest::AptWorld world;
};

/// Waits for the status server the run left to stop: it holds lock slot 1
/// while it serves, which nothing announces.
testing::AssertionResult statusServerStops()
{
    return testsupport::waitUntil("the status server to stop",
                                  testsupport::nominalBelow(60, testsupport::statusServerLifeSeconds),
                                  [] { return Lock::test(1) == 0; }, std::chrono::milliseconds(100));
}

}  // namespace

TEST(CommandLineInstallation, InstallsFromASignedRepositoryAndCommitsTheLists)
{
    ASSERT_TRUE(insideSandbox());
    ServedProduct served;
    auto r = runMorvane(served.args({"--install-component", "base"}));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("The changes were applied successfully."), std::string::npos) << r.err;
    EXPECT_EQ(apttest::installedVersion("p-base"), "1.0-1");
    EXPECT_EQ(apttest::installedVersion("p-lib"), "2.0");
    EXPECT_EQ(apttest::installedVersion("p-extra"), "");
    EXPECT_NE(readFile(persistentList).find(served.world.url() + "p/repo bookworm main"), std::string::npos);
    EXPECT_FALSE(exists(persistentList + ".zu_back"));
    EXPECT_FALSE(exists(temporaryList));
    EXPECT_FALSE(exists(cacheFile));
    EXPECT_NE(sh("apt-key list 2>/dev/null").out.find("repository@quarn.invalid"), std::string::npos);
    EXPECT_EQ(sh("dpkg --print-foreign-architectures").out, "i386\n");
    EXPECT_EQ(enginetest::markers(), "");

    // An installed product is not installed again, and nothing is asked of apt.
    r = runMorvane({"install", "p", "1.0", "--source", served.world.url()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\nERROR: Version 1.0 of the product 'p' is already installed. Use the 'update' command to update it or "
                     "the 'add' command to install additional components.\n\n") << r.out;

    // Another component of the installed product, keeping what the run set up.
    r = runMorvane(served.args({"--install-component", "extra", "--skip-cleanup"}));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(apttest::installedVersion("p-extra"), "1.0-1");
    EXPECT_TRUE(exists(temporaryList));
    EXPECT_FALSE(exists(persistentList + ".zu_back"));
}

TEST(CommandLineInstallation, FailingPackageScriptRollsBackAndReportsThePackagesError)
{
    ASSERT_TRUE(insideSandbox());
    ServedProduct served({{"postinst", deb::failingPostinst()}});
    writeFile(persistentList, "# the administrator's own list\n");

    auto r = runMorvane(served.args({"--install-component", "base"}));
    EXPECT_EQ(r.exitCode, 1);
    // dpkg's own error names the package and its script, and the package it
    // left unfinished comes last, with the ways out.
    EXPECT_EQ(r.out.rfind("\nERROR: An error occurred on attempt to install packages.\n"
                          "dpkg: error processing package p-base (--configure):\n"
                          " installed p-base package post-installation script subprocess returned error exit status 1\n"
                          "E: Sub-process /usr/bin/dpkg returned an error code (1)\n"
                          "dpkg left packages of the product unfinished: p-base (half-configured, component base).\n",
                          0),
              0u)
        << r.out;
    // Removing the base component would be the whole product: the way out
    // is the release dpkg holds, by its number.
    EXPECT_NE(r.out.find("Or finish the release that dpkg holds with the installer command 'install p 1.0'.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("--components base"), std::string::npos) << r.out;
    EXPECT_EQ(enginetest::markers(), "pkgs-rollback");
    EXPECT_EQ(readFile(persistentList), "# the administrator's own list\n");
    EXPECT_FALSE(exists(persistentList + ".zu_back"));
    EXPECT_FALSE(exists(temporaryList));
    EXPECT_NE(readFile("/var/log/quarn/install/morvane3.log").find("postinst of the test package fails"),
              std::string::npos);

    // The lock was released: the next run starts at once.
    sh("dpkg --purge p-base p-lib >/dev/null 2>&1");
    std::vector<std::string> xml = served.args({"--install-component", "base"});
    xml.insert(xml.begin(), "--enable-xml-output");
    r = runMorvane(xml);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("status=\"install_error\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("error_class=\"packages\""), std::string::npos) << r.out;
}

namespace {

/// The lines of text that begin with "E: ", each ended by a newline.
std::string aptErrorLines(const std::string& text)
{
    std::string lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 3, "E: ") == 0) {
            lines += line + "\n";
        }
    }
    return lines;
}

}  // namespace

TEST(CommandLineInstallation, AptsOwnReasonsComeWithTheMessageTheLogAndTheReport)
{
    ASSERT_TRUE(insideSandbox());
    ServedProduct served({}, "send_feedback=\"yes\"");
    sh("rm -rf /var/nordavine");
    ASSERT_EQ(runMorvane({"--enable-feedback"}).exitCode, 0);
    const std::vector<std::string> debs = splitAt(trim(sh("ls -1 " + served.world.debs.path() + "/*.deb").out), '\n');
    const std::string log = "/var/log/quarn/install/morvane3.log";

    // The repository is signed with a key other than the build's: apt
    // refuses it, and the run stops at the refresh, naming it.
    apt::SigningKey other("Another Vendor <packages@another.invalid>");
    served.world.publishProduct("p/repo", debs, &other);
    auto r = runMorvane(served.args({"--install-component", "base"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("\nERROR: Failed to update the apt cache from the product repository " + served.world.url() +
                              "p/repo bookworm:\n",
                          0),
              0u)
        << r.out;
    const std::string refused = aptErrorLines(r.out);
    EXPECT_EQ(refused, "E: The repository '" + served.world.url() + "p/repo bookworm InRelease' is not signed.\n")
        << r.out;
    EXPECT_NE(readFile(log).find(refused), std::string::npos);

    // The right key again, but one package is missing from the repository:
    // the plan holds, the download fails before dpkg changes anything.
    served.world.publishProduct("p/repo", debs, &served.world.productKey);
    sh("rm " + served.world.served / "p/repo/pool/main/p-lib_*.deb");
    r = runMorvane(served.args({"--install-component", "base"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("\nERROR: An error occurred on attempt to install packages.\nE: Failed to fetch " +
                              served.world.url() + "p/repo/pool/main/p-lib_2.0_",
                          0),
              0u)
        << r.out;
    const std::string fetchFailed = aptErrorLines(r.out);
    EXPECT_NE(fetchFailed.find("404  Not Found"), std::string::npos) << r.out;
    EXPECT_NE(readFile(log).find(fetchFailed), std::string::npos);
    EXPECT_EQ(apttest::installedVersion("p-base"), "");
    EXPECT_EQ(apttest::installedVersion("p-lib"), "");

    // Both reports carry apt's reasons.
    const std::vector<SpooledReport> reports = waitForReports(2);
    ASSERT_EQ(reports.size(), 2u);
    std::string bodies;
    for (const SpooledReport& report : reports) {
        bodies += report.body;
    }
    EXPECT_NE(bodies.find(refused), std::string::npos) << bodies;
    EXPECT_NE(bodies.find(fetchFailed), std::string::npos) << bodies;
}

TEST(CommandLineInstallation, StatusServerShowsTheInstallationFromOutside)
{
    ASSERT_TRUE(insideSandbox());
    ServedProduct served({{"preinst", deb::sleepingPreinst(3)}});
    Background installer(served.command({"--install-component", "base"}));
    bool installing = false;
    std::string answer, finished;
    // Asked again and again while the installation runs.
    while (installer.wait(0) < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        answer = ask("<q/>");
        installing = installing || (answer.find("<stage stage=\"4\"") != std::string::npos &&
                                    answer.find("id=\"install_start\"") != std::string::npos);
        finished = answer.rfind("<progress finished=\"true\"", 0) == 0 ? answer : finished;
    }
    EXPECT_EQ(installer.wait(0), 0) << installer.out();
    EXPECT_TRUE(installing) << answer;
    // The server answers the end once, then stops.
    if (finished.empty()) {
        finished = ask("<q/>");
    }
    EXPECT_EQ(finished.rfind("<progress finished=\"true\"", 0), 0u) << finished;
    EXPECT_EQ(finished.find("failed=\"true\""), std::string::npos) << finished;
    EXPECT_TRUE(statusServerStops());
}

TEST(CommandLineInstallation, FailureIsShownFromOutside)
{
    ASSERT_TRUE(insideSandbox());
    ServedProduct served({{"postinst", deb::failingPostinst()}});
    // The binary itself: runMorvane would end the server the run leaves.
    const RunResult r = run(served.command({"--install-component", "base"}));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    const std::string answer = ask("<q/>");
    EXPECT_EQ(answer.rfind("<progress finished=\"true\" failed=\"true\"><error>An error occurred on attempt to "
                           "install packages.",
                           0),
              0u)
        << answer;
    EXPECT_TRUE(statusServerStops());
}

namespace {

/// The processes whose command line holds text.
std::vector<int> processesWith(const std::string& text)
{
    std::vector<int> found;
    for (int pid : processIds()) {
        if (readProcessFile(pid, "cmdline").find(text) != std::string::npos) {
            found.push_back(pid);
        }
    }
    return found;
}

/// Product p whose p-base preinst sleeps while a flag file exists, long
/// enough to be acted on (longer than any wait for the run to end); the
/// sleep's duration, unique to this run, names it among the machine's
/// processes.
struct SleepingPreinst {
    SleepingPreinst()
        : flag(flagDir / "sleep"),
          duration(std::to_string(static_cast<int>(testsupport::scaled(120))) + "." + std::to_string(::getpid())),
          served({{"preinst", "if [ -e " + flag + " ]; then sleep " + duration + "; fi\n"}})
    {
        writeFile(flag, "");
    }

    /// The processes of the sleep.
    std::vector<int> sleeps() const { return processesWith(duration); }

    /// Waits for the installation to reach the sleep.
    testing::AssertionResult reached() const
    {
        return testsupport::waitUntil("the package script's sleep", 180, [this] { return !sleeps().empty(); },
                                      std::chrono::milliseconds(100));
    }

    TempDir flagDir;
    const std::string flag;
    const std::string duration;
    ServedProduct served;
};

}  // namespace

/// An interrupt (SIGINT, SIGHUP) and what kill, systemd and a shutdown send
/// (SIGTERM) end a run alike.
class StoppedInstallation : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(CommandLineInstallation, StoppedInstallation, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& signal) {
                             return std::string(signal.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

TEST_P(StoppedInstallation, DuringAPackageScriptStopsDpkgAndRollsBack)
{
    ASSERT_TRUE(insideSandbox());
    const SleepingPreinst script;
    const ServedProduct& served = script.served;
    writeFile(persistentList, "# the administrator's own list\n");

    Background installer(served.command({"--install-component", "base"}));
    ASSERT_TRUE(script.reached()) << installer.out() << installer.err();
    // apt-get runs dpkg in a session of its own; the interrupt must reach it all the same.
    const std::vector<ProcessInfo> tree = descendantsOf(installer.pid());
    std::string names;
    for (const ProcessInfo& process : tree) {
        names += process.name + " ";
    }
    EXPECT_NE(names.find("dpkg "), std::string::npos) << names;

    // The first signal waits for dpkg's step, the script's sleep of minutes;
    // the second stops at once.
    ::kill(installer.pid(), GetParam());
    EXPECT_TRUE(testsupport::waitUntil("the run to wait for dpkg's step", 30, [&] {
        return installer.err().find("Waiting for dpkg to finish the package step") != std::string::npos;
    }, std::chrono::milliseconds(100))) << installer.err();
    ::kill(installer.pid(), GetParam());
    EXPECT_EQ(installer.wait(60), 1) << installer.out() << installer.err();
    // The interrupt stopped dpkg halfway; the run says so and what to do.
    const std::string unfinished = "; left unfinished: p-base (reinstall required), p-lib (unpacked but not configured).\n"
                                   "Run 'dpkg --configure -a' to let dpkg finish that work, then run the installer "
                                   "again.\n";
    EXPECT_EQ(installer.out(), "\nERROR: Interrupted by user\ndpkg was stopped halfway while it was changing packages" +
                                   unfinished + "\n")
        << installer.err();
    for (const ProcessInfo& process : tree) {
        EXPECT_FALSE(stillRuns(process)) << process.name << " " << process.pid << " outlived the interrupt";
    }
    EXPECT_TRUE(script.sleeps().empty());
    EXPECT_EQ(enginetest::markers(), "pkgs-rollback");
    EXPECT_EQ(readFile(persistentList), "# the administrator's own list\n");
    EXPECT_FALSE(exists(persistentList + ".zu_back"));
    EXPECT_FALSE(exists(temporaryList));
    EXPECT_EQ(Lock::test(0), 0);

    // Until dpkg has finished its work, a run stops before it changes any package.
    const std::string status = readFile("/var/lib/dpkg/status");
    auto r = runMorvane(served.args({"--install-component", "base"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("\nERROR: dpkg was interrupted while it was changing packages" + unfinished, 0), 0u) << r.out;
    EXPECT_EQ(readFile("/var/lib/dpkg/status"), status);
    EXPECT_EQ(enginetest::markers(), "pkgs-rollback");

    // Once it has, the same command installs.
    sh("rm " + script.flag + " && dpkg --configure -a");
    r = runMorvane(served.args({"--install-component", "base"}));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(apttest::installedVersion("p-base"), "1.0-1");
}

TEST(CommandLineInstallation, AfterTheInstallerWasKilledARunWaitsForTheAptItLeftAtWork)
{
    ASSERT_TRUE(insideSandbox());
    const SleepingPreinst script;
    const ServedProduct& served = script.served;
    Background installer(served.command({"--install-component", "base"}));
    ASSERT_TRUE(script.reached()) << installer.out() << installer.err();
    // Killed outright, the installer leaves apt-get and dpkg at their work.
    ::kill(installer.pid(), SIGKILL);
    EXPECT_EQ(installer.wait(60), 128 + SIGKILL);

    // dpkg's lock is held: 'dpkg --configure -a' would fail on it, and so
    // would apt. The run names the holder and says to wait.
    const std::string status = readFile("/var/lib/dpkg/status");
    const RunResult r = runMorvane(served.args({"--install-component", "base"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("\nERROR: apt or dpkg is at work: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" (process "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(") holds /var/lib/dpkg/lock"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(".\nWait until it has finished, then run the installer again.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("dpkg --configure -a"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Not all packages were installed"), std::string::npos) << r.out;
    EXPECT_EQ(readFile("/var/lib/dpkg/status"), status);

    // The script's sleep ends; apt and dpkg finish and let go of their locks.
    for (int pid : script.sleeps()) {
        ::kill(pid, SIGKILL);
    }
    EXPECT_TRUE(testsupport::waitUntil("apt and dpkg to let go of their locks", 60,
                                       [] { return DpkgInterruption::findLockHolder().empty(); },
                                       std::chrono::milliseconds(100)));
}

TEST(CommandLineInstallation, DryRunPrintsAptsPlanAndChangesNothing)
{
    ASSERT_TRUE(insideSandbox());
    ServedProduct served;
    const std::string before = sh("dpkg -l").out;
    auto r = runMorvane(served.args({"--install-component", "base", "--show-packages"}));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // p-lib comes from apt's own plan, named by no component.
    EXPECT_EQ(r.out, "  1. [I] p-base-1.0-1.all\n  2. [I] p-lib-2.0\n");

    r = runMorvane({"install", "p", "1.0", "--components", "base", "--dry-run", "--xml", "--source",
                    served.world.url()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><morvane status=\"ok\"><packages>"
              "<system_packages install_num=\"1\" upgrade_num=\"0\" remove_num=\"0\" bytes=\"0\">"
              "<package action=\"install\" name=\"p-lib\" version=\"2.0\" release=\"\" arch=\"\" size=\"0\" />"
              "</system_packages><kernel_packages install_num=\"0\" bytes=\"0\" />"
              "<build_packages install_num=\"1\" upgrade_num=\"0\" remove_num=\"0\" bytes=\"1\">"
              "<package action=\"install\" name=\"p-base\" version=\"1.0\" release=\"1\" arch=\"all\" size=\"1\" />"
              "</build_packages></packages></morvane>\n");
    EXPECT_EQ(xmllintProblems(r.out), "");
    EXPECT_EQ(sh("dpkg -l").out, before);
}

TEST(CommandLineInstallation, ADryRunStopsAtARepositoryAptCannotRefreshNamingIt)
{
    ASSERT_TRUE(insideSandbox());
    ServedProduct served;
    const std::vector<std::string> debs = splitAt(trim(sh("ls -1 " + served.world.debs.path() + "/*.deb").out), '\n');
    apt::SigningKey other("Another Vendor <packages@another.invalid>");
    served.world.publishProduct("p/repo", debs, &other);
    // As an installation would: apt could plan nothing from the repository.
    const auto r =
        runMorvane({"install", "p", "1.0", "--components", "base", "--dry-run", "--source", served.world.url()});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(r.out.rfind("\nERROR: Failed to update the apt cache from the product repository " +
                              served.world.url() + "p/repo bookworm:\n",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(aptErrorLines(r.out),
              "E: The repository '" + served.world.url() + "p/repo bookworm InRelease' is not signed.\n")
        << r.out;
    EXPECT_FALSE(exists(temporaryList));
}

TEST(CommandLineInstallation, FailedInstallationLeavesAnErrorReportWithConsent)
{
    ASSERT_TRUE(insideSandbox());
    ServedProduct served({{"postinst", deb::failingPostinst()}}, "send_feedback=\"yes\"");
    sh("rm -rf /var/nordavine");
    std::string source = served.world.url();
    source.replace(0, 7, "http://u:s3cret@");

    // A failure before any build is loaded, and one without consent, leave nothing.
    auto r = runMorvane({"--select-product-id", "p", "--select-release-id", "R9", "--install-component", "base",
                         "--source", source});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    ASSERT_EQ(runMorvane({"--disable-feedback"}).exitCode, 0);
    r = runMorvane(served.args({"--install-component", "base", "--proxy-password=s3cret"}));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    sh("dpkg --purge p-base p-lib >/dev/null 2>&1");

    ASSERT_EQ(runMorvane({"--enable-feedback"}).exitCode, 0);
    std::vector<std::string> args{"--select-product-id", "p",      "--select-release-id", "R1", "--install-component",
                                  "base",                "--source", source, "--proxy-password", "s3cret",
                                  "--no-daemon"};
    r = runMorvane(args);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    const std::vector<SpooledReport> reports = waitForReports(1);
    ::sleep(1);
    ASSERT_EQ(spooledReports().size(), 1u);
    EXPECT_EQ(reports[0].arguments, "Arguments: install");
    const std::string& body = reports[0].body;
    const std::string shownSource = "http://u:***@" + served.world.url().substr(7);
    const std::string aptsReason = "dpkg: error processing package p-base (--configure):\n"
                                   " installed p-base package post-installation script subprocess returned error "
                                   "exit status 1\nE: Sub-process /usr/bin/dpkg returned an error code (1)\n";
    const std::string head = "An error occurred on attempt to install packages.\n" + aptsReason +
                             "dpkg left packages of the product unfinished: p-base (half-configured, component base).\n";
    EXPECT_EQ(body.compare(0, head.size(), head), 0) << body;
    const std::string context =
        "Command line: " + std::string(MORVANE_BINARY) +
        " --select-product-id p --select-release-id R1 --install-component base --source " + shownSource +
        " --proxy-password *** --no-daemon \n"
        "Source URL:   " + shownSource + "\n"
        "==== Releases ======================\n"
        "Selected  p               R1              [install]\n"
        "==== Components ====================\n"
        "chked component                mode      'from => to' versio"
        "ns (use only as a hint)                               description\n"
        "I [*] base                     [install] ' => 1.0-1'        "
        "                                                    - base\n"
        "L [ ] extra                    [       ] ' => 1.0-1'        "
        "                                                    - extra\n"
        "==== Packages ======================\n"
        "  1. [I] p-base-1.0-1.all\n"
        "  2. [I] p-lib-2.0\n"
        "====================================\n"
        "\n"
        "Apt failed to install packages:\n"
        "Error: An error occurred on attempt to install packages.\n" + aptsReason + "\n"
        "Command line: DEBIAN_FRONTEND=noninteractive LANG=C apt-get ";
    EXPECT_NE(body.find(context), std::string::npos) << body;
    EXPECT_NE(body.find("install p-base=1.0-1 p-lib \nReturn code: 100\nOutput:\n"), std::string::npos) << body;
    EXPECT_NE(body.find("postinst of the test package fails"), std::string::npos) << body;
    // apt prints the repository URL with its password into the log; the log hides it.
    EXPECT_EQ(sh("grep -rn s3cret /var/log/quarn/install " + std::string(errorReportSpool())).out, "");
}
