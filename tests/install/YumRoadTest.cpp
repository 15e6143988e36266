// Installations by the installer binary on a system of the yum family (the
// rc file names CentOS 7): the yum configurator and installer chosen by the
// run, the yum and python stand-ins answering through the real dnf and rpm
// of the sandbox, and the repository files committed or rolled back.

#include "common/Lock.h"
#include "install/YumFixture.h"
#include "support/RpmBuilder.h"
#include "support/SampleCatalog.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

using yumtest::repoDir;
using yumtest::temporaryFile;
using yumtest::script;
const std::string persistentFile = repoDir + "P.repo";

using testsupport::exists;

/// The installer is told by the rc file that it runs on CentOS 7; the box's
/// rpm database starts empty and the yum and python stand-ins are in place.
void becomeCentOs7()
{
    yumtest::installStandIns();
    writeFile("/root/.morvanerc", "OVERRIDE_OS_VENDOR=CentOS\nOVERRIDE_OS_VERSION=7\nOVERRIDE_OS_ARCH=x86_64\n");
    sh("chmod 600 /root/.morvanerc && rm -rf \"$(rpm --eval %_dbpath)\" && rpm --initdb");
}

/// Product P for CentOS 7 in a local catalog: component "base" (P-base
/// 1.0-1) offered by a createrepo_c repository in the build's own directory,
/// a persistent thirdparty repository, and a build action marking the
/// rollback of the packages. The stand-ins ask the real dnf, whose perform
/// run installs into a fresh rpm database of the box.
class YumRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(insideSandbox());
        becomeCentOs7();

        enginetest::ProductSpec spec =
            yumtest::yumProduct("P", "", "<thirdparty thirdparty_dir=\"tp\" persistent_repo=\"true\"/>");
        spec.buildActions = enginetest::markerAction("sequence=\"pkgs\" stage=\"rollback\"", "pkgs-rollback");
        tree = std::make_unique<enginetest::Tree>(std::vector<enginetest::ProductSpec>{spec},
                                                  std::vector<std::string>(), yumtest::centos7());
        const std::string build = tree->dir.path() + "/P/R1/";
        rpm::buildText("Name: P-base\nVersion: 1.0\nRelease: 1\nSummary: test\nLicense: none\n"
                       "%description\ntest\n%files\n",
                       build + "dist", "x86_64");
        ASSERT_EQ(sh("mkdir -p " + build + "tp && createrepo_c -q " + build + "dist && createrepo_c -q " + build + "tp").exitCode,
                  0);
        yumtest::setState("dnf", "");
    }

    std::vector<std::string> args() const
    {
        return {"--select-product-id", "P", "--select-release-id", "R1", "--install-component", "base",
                "--source", tree->dir.path() + "/products.inf3", "--no-daemon"};
    }

    std::unique_ptr<enginetest::Tree> tree;
};

/// The script's arguments of each python stand-in run, without the interpreter's.
std::vector<std::vector<std::string>> scriptRuns()
{
    std::vector<std::vector<std::string>> runs;
    for (const auto& call : yumtest::calls("python-argv")) {
        runs.emplace_back(call.begin() + 2, call.end());
    }
    return runs;
}

TEST_F(YumRoad, InstallsThroughTheScriptAndCommitsThePersistentFile)
{
    const RunResult r = runMorvane(args());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << readFile(installerLog);
    EXPECT_NE(r.err.find("The changes were applied successfully."), std::string::npos) << r.err;

    const std::string tries = "--tries=3";
    EXPECT_EQ(scriptRuns(), (std::vector<std::vector<std::string>>{
                                {"-s", "-l", installerLog, tries},
                                {"-e", "R1-dist", "-s", "-l", installerLog, "-i", "P-base@x86_64", tries},
                                {"-e", "R1-dist", "-p", "-l", installerLog, "-i", "P-base@x86_64", tries},
                            }));
    EXPECT_EQ(yumtest::calls("yum-argv"),
              (std::vector<std::vector<std::string>>{{"info", "--enablerepo=R1-dist", "--enablerepo=R1-thirdparty",
                                                      "P-base"}}));
    EXPECT_EQ(sh("rpm -q P-base").out, "P-base-1.0-1.x86_64\n");

    EXPECT_FALSE(exists(temporaryFile));
    EXPECT_NE(readFile(persistentFile).find("[R1-thirdparty]\n"), std::string::npos);
    EXPECT_FALSE(exists(persistentFile + ".zu_back"));
    EXPECT_EQ(enginetest::markers(), "");
}

TEST_F(YumRoad, WithoutYumNothingIsWritten)
{
    sh("rm /usr/bin/yum");
    const RunResult r = runMorvane(args());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("\nERROR: The Yum utility is not installed in your system.\n", 0), 0u) << r.out;
    EXPECT_EQ(sh("ls -A " + repoDir).out, "");
    EXPECT_FALSE(exists(script));
    EXPECT_EQ(yumtest::calls("python-argv").size(), 0u);
}

TEST_F(YumRoad, FailingPerformRunRollsBack)
{
    writeFile(persistentFile, "# the administrator's own repositories\n");
    yumtest::setState("perform-exit", "1");
    const RunResult r = runMorvane(args());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("\nERROR: Failed to run the Yum utility.\nThe Yum utility failed to install the required "
                          "packages.\n",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(enginetest::markers(), "pkgs-rollback");
    EXPECT_EQ(readFile(persistentFile), "# the administrator's own repositories\n");
    EXPECT_FALSE(exists(persistentFile + ".zu_back"));
    EXPECT_FALSE(exists(temporaryFile));
}

/// True when the process has ended (gone, or a zombie nobody reaped yet).
bool ended(const std::string& pid)
{
    const std::string stat = readProcessFile(std::stoi(pid), "stat");
    const std::string::size_type name = stat.rfind(')');
    return name == std::string::npos || stat.compare(name, 4, ") Z ") == 0;
}

TEST_F(YumRoad, InterruptedPerformRunLeavesNothingBehind)
{
    yumtest::setState("perform-exit", "sleep");
    std::vector<std::string> command = args();
    command.insert(command.begin(), MORVANE_BINARY);
    Background installer(command);
    // The stand-in's shell and its sleeping child, once it has written both.
    std::string shell, child;
    ASSERT_TRUE(testsupport::waitUntil("the yum stand-in's sleeping child", 300, [&] {
        std::istringstream started(readFile(yumtest::state() + "/perform-started"));
        started >> shell >> child;
        return !child.empty();
    }, std::chrono::milliseconds(100)))
        << installer.out() << installer.err();
    ::kill(installer.pid(), SIGINT);
    EXPECT_EQ(installer.wait(120), 1) << installer.out() << installer.err();
    if (const int server = Lock::test(1)) {
        ::kill(server, SIGKILL);  // the status server the run left, which outlives the box otherwise
    }

    EXPECT_EQ(installer.out(), "\nERROR: Interrupted by user\n\n") << installer.err();
    EXPECT_TRUE(ended(shell) && ended(child));
    EXPECT_FALSE(exists(temporaryFile));
    EXPECT_FALSE(exists(persistentFile));
    EXPECT_EQ(Lock::test(0), 0);
}

TEST(SampleProductOnCentOs, InstallsThroughYumIntoTheRpmDatabase)
{
    ASSERT_TRUE(insideSandbox());
    becomeCentOs7();
    const SampleCatalog sample;
    sample.publishRpms("12.6.0");
    yumtest::setState("dnf", "");
    const std::vector<std::string> install{"install", "quarn", "12.6.0", "--source", sample.url() + "products.inf3"};

    const RunResult r = runMorvane(install);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << readFile(installerLog);
    EXPECT_NE(r.err.find("\nThe changes were applied successfully.\n"), std::string::npos) << r.err;
    // yum adds quarn-common, which quarn-core needs and no component names.
    EXPECT_EQ(sh("rpm -qa 'quarn-*' | sort").out,
              "quarn-common-12.6.0-1.x86_64\nquarn-core-12.6.0-1.x86_64\nquarn-imap-12.6.0-1.x86_64\n"
              "quarn-mail-12.6.0-1.x86_64\nquarn-mariadb-12.6.0-1.x86_64\nquarn-nginx-12.6.0-1.x86_64\n"
              "quarn-php-12.6.0-1.x86_64\n");
    EXPECT_EQ(readFile("/opt/quarn/VERSION"), "12.6.0-1\n");
    // The product key checked the signed packages from the rpm database.
    EXPECT_EQ(sh("rpm -qa 'gpg-pubkey*' --queryformat '%{Summary}\\n'").out,
              "Quarn Sample Packaging <packaging@quarn.example> public key\n");

    const std::string names = "-i quarn-core@x86_64 -i quarn-imap@x86_64 -i quarn-mail@x86_64 "
                              "-i quarn-mariadb@x86_64 -i quarn-nginx@x86_64 -i quarn-php@x86_64";
    std::vector<std::string> runs;
    for (const auto& run : scriptRuns()) {
        std::string line;
        for (const std::string& argument : run) {
            line += (line.empty() ? "" : " ") + argument;
        }
        runs.push_back(line);
    }
    const std::string log = installerLog;
    EXPECT_EQ(runs, (std::vector<std::string>{"-s -l " + log + " --tries=3",
                                              "-e quarn_12_6_0-dist -s -l " + log + " " + names + " --tries=3",
                                              "-e quarn_12_6_0-dist -p -l " + log + " " + names + " --tries=3"}));
    EXPECT_FALSE(exists(temporaryFile));
    EXPECT_NE(readFile(repoDir + "quarn.repo").find("baseurl=" + sample.url() +
                                                    "quarn/12.6.0/thirdparty-rpm-CentOS-7-x86_64/\nenabled=1\n"),
              std::string::npos)
        << readFile(repoDir + "quarn.repo");
    EXPECT_FALSE(exists(repoDir + "quarn.repo.zu_back"));

    // The installed release is read back from the rpm database.
    const RunResult again = runMorvane(install);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.out.find("Version 12.6.0 of the product 'quarn' is already installed."), std::string::npos)
        << again.out;
}

}  // namespace
