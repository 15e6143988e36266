// Installations by the installer binary on an RPM system that neither yum
// nor apt serves (the rc file names a vendor of neither family): the catalog
// and its packages are served on loopback, the resolver works out the plan
// and the real rpm of the sandbox installs it, group by group.

#include "common/TextUtils.h"
#include "common/error.h"
#include "install/EngineFixture.h"
#include "install/InstallRPM.h"
#include "install/RpmFixture.h"
#include "support/ErrorReportSpool.h"
#include "support/LoopbackServer.h"
#include "support/RpmBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;
using namespace rpmtest;

namespace {


/// The package element of a component for a built package file.
std::string packageElement(const std::string& name, const std::string& file)
{
    const std::string md5 = trim(sh("md5sum < '" + file + "' | cut -c1-32").out);
    const std::string size = trim(sh("stat -c %s '" + file + "'").out);
    return "<package name=\"" + name + "\" file=\"" + file.substr(file.rfind('/') + 1) +
           "\" version=\"1.0\" release=\"1\" arch=\"noarch\" md5=\"" + md5 + "\" buildtime=\"100\" size=\"" + size +
           "\"/>";
}

/// Product p for a system of no package-manager family, served on loopback:
/// component "base" (p-base, which needs p-lib, named by no component) and
/// component "extra" (p-extra), the packages and their headers file in the
/// build's directory. The build marks the rollback of the packages; with
/// feedback on, it lets the administrator's consent send error reports.
class RpmRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(insideSandbox());
        installRecorder();
        writeFile("/root/.morvanerc", "OVERRIDE_OS_VENDOR=Generic\nOVERRIDE_OS_VERSION=1\nOVERRIDE_OS_ARCH=x86_64\n");
        sh("chmod 600 /root/.morvanerc");
        freshDatabase();
    }

    /// Builds and serves the product; base: the recipe of p-base.
    void serve(const Recipe& base = Recipe{"p-base", "Requires: p-lib"}, bool feedback = false)
    {
        const std::vector<std::string> files = rpm::buildText(specOf({base, {"p-lib"}, {"p-extra"}}), built.path());
        const auto fileOf = [&](const std::string& name) {
            for (const std::string& f : files) {
                if (f.find("/" + name + "-1.0") != std::string::npos) {
                    return f;
                }
            }
            return std::string();
        };
        const auto component = [&](const std::string& name) {
            return "<component name=\"" + name + "\" description=\"" + name +
                   "\"><keypackages><keypackage name=\"p-" + name + "\"/></keypackages>" +
                   packageElement("p-" + name, fileOf("p-" + name)) + "</component>\n";
        };
        enginetest::ProductSpec spec{"p", component("base") + component("extra"), ""};
        spec.buildAttributes = std::string("headers_file=\"h.gz\"") + (feedback ? " send_feedback=\"yes\"" : "");
        spec.buildActions = enginetest::markerAction("sequence=\"pkgs\" stage=\"rollback\"", "pkgs-rollback");
        enginetest::TreeSystem generic;
        generic.vendor = "Generic";
        generic.version = "1";
        catalog = std::make_unique<enginetest::Tree>(std::vector<enginetest::ProductSpec>{spec},
                                                     std::vector<std::string>(), generic);
        dist = catalog->dir / "p/R1/dist";
        sh("mkdir -p " + dist + " && cp " + built.path() + "/*.rpm " + dist);
        rpm::writeHeaders(files, dist + "/h.gz");
        server = std::make_unique<LoopbackServer>(std::vector<std::string>{"--root", catalog->dir.path()});
    }

    std::vector<std::string> args(const std::vector<std::string>& more) const
    {
        std::vector<std::string> all{"--select-product-id", "p", "--select-release-id", "R1"};
        all.insert(all.end(), more.begin(), more.end());
        all.insert(all.end(), {"--source", server->url() + "products.inf3", "--no-daemon"});
        return all;
    }

    RunResult run(const std::vector<std::string>& arguments) const
    {
        return runMorvane(arguments, {"PATH=" + recorderBin() + ":" + std::getenv("PATH")});
    }

    TempDir built;
    std::unique_ptr<enginetest::Tree> catalog;
    std::string dist;
    std::unique_ptr<LoopbackServer> server;
};

TEST_F(RpmRoad, InstallsThePlanWithRpmAndRefusesTheSameVersionAgain)
{
    // Its tree makes the process take the generic system as the running one.
    if (rerunInNewProcess()) {
        return;
    }
    serve();
    RunResult r = run(args({"--install-component", "base"}));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << readFile(installerLog);
    EXPECT_NE(r.err.find("The changes were applied successfully."), std::string::npos) << r.err;
    EXPECT_EQ(installed(), "p-base-1.0.noarch\np-lib-1.0.noarch\n");
    // The downloaded files, p-lib before p-base, which needs it.
    const std::string lib = "/root/nordavine/p/R1/dist/p-lib-1.0-1.noarch.rpm|";
    const std::string base = "/root/nordavine/p/R1/dist/p-base-1.0-1.noarch.rpm|";
    EXPECT_EQ(rpmChanges(), (std::vector<std::string>{"-U|--test|" + lib, "-U|" + lib, "-U|--test|" + base, "-U|" + base}));
    EXPECT_EQ(enginetest::markers(), "");

    // An installed version is not installed again, and rpm is not asked.
    installRecorder();
    r = run({"install", "p", "1.0", "--source", server->url() + "products.inf3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\nERROR: Version 1.0 of the product 'p' is already installed. Use the 'update' command to update it "
                     "or the 'add' command to install additional components.\n\n");
    EXPECT_EQ(rpmChanges(), std::vector<std::string>());
}

TEST_F(RpmRoad, ADownloadThatFailsItsChecksumInstallsNothing)
{
    // Its tree makes the process take the generic system as the running one.
    if (rerunInNewProcess()) {
        return;
    }
    serve();
    sh("echo tampered >> " + dist + "/p-lib-1.0-1.noarch.rpm");
    const RunResult r = run(args({"--install-component", "base"}));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("p-lib"), std::string::npos) << r.out;
    EXPECT_EQ(rpmChanges(), std::vector<std::string>());
    EXPECT_EQ(installed(), "");
}

TEST_F(RpmRoad, AnUnmetDependencyIsExplainedAndNothingIsInstalled)
{
    // Its tree makes the process take the generic system as the running one.
    if (rerunInNewProcess()) {
        return;
    }
    serve(Recipe{"p-base", "Requires: p-missing"}, true);
    const std::string explanation = "The following could cause the installation failure:\n"
                                    "1) p-base-1.0-1.noarch: No suitable solutions were found\n"
                                    "for the \"p-missing\" dependency.\n\n"
                                    "2) The dependency for \"p-missing\" required\n"
                                    " by the \"p-base-1.0-1.noarch\" package could not be resolved.\n";
    ASSERT_EQ(runMorvane({"--enable-feedback"}).exitCode, 0);
    const RunResult r = run(args({"--install-component", "base"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\nERROR: Unable to install the \"p-base-1.0-1.noarch\" package.\n\n" + explanation +
                         "\n\n\nNot all packages were installed.\nPlease contact product technical support.\n");
    EXPECT_EQ(rpmChanges(), std::vector<std::string>());
    EXPECT_EQ(installed(), "");

    const std::vector<SpooledReport> reports = waitForReports(1);
    ASSERT_EQ(reports.size(), 1u);
    const std::string& body = reports[0].body;
    EXPECT_NE(body.find("\nRpm failed to resolve packages:\nDependency report:\n\n\n" + explanation + "\n\nERROR: \n"),
              std::string::npos)
        << body;

    // Only the XML answer of a run in the foreground names the class: in process.
    catalog->load();
    catalog->find("p", "base").select();
    InstallRPM installer(&catalog->repository, &catalog->manager, nullptr);
    const error e = caughtError([&] { installer.resolvePackages(); });
    expectAttributes(e, 5, 1, 1, 3);
    EXPECT_NE(e.text().find(explanation), std::string::npos) << e.text();
}

TEST_F(RpmRoad, AFailingScriptletRollsBackAndLeavesAnErrorReport)
{
    // Its tree makes the process take the generic system as the running one.
    if (rerunInNewProcess()) {
        return;
    }
    serve(Recipe{"p-base", "Requires: p-lib", "%pre -n p-base\necho the pre script of p-base fails\nexit 1\n"}, true);
    ASSERT_EQ(runMorvane({"--enable-feedback"}).exitCode, 0);
    const RunResult r = run(args({"--install-component", "base"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("\nERROR: An error occurred during installation of packages.\n", 0), 0u) << r.out;
    EXPECT_EQ(enginetest::markers(), "pkgs-rollback");
    EXPECT_EQ(installed(), "p-lib-1.0.noarch\n");
    EXPECT_NE(readFile(installerLog).find("the pre script of p-base fails"), std::string::npos);

    // The report holds the real run's command, rpm's own exit status and
    // that run's output only (the test run passed and printed rpm's warning too).
    const std::string base = "/root/nordavine/p/R1/dist/p-base-1.0-1.noarch.rpm";
    const int status = sh("/usr/bin/rpm -U " + dist + "/p-base-1.0-1.noarch.rpm >/dev/null 2>&1").exitCode;
    ASSERT_NE(status, 0);
    const std::vector<SpooledReport> reports = waitForReports(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].arguments, "Arguments: install");
    const std::string& body = reports[0].body;
    const std::string::size_type block = body.find("\nRpm failed to install packages:\n");
    ASSERT_NE(block, std::string::npos) << body;
    const std::string tail = body.substr(block + 1);
    EXPECT_EQ(tail.rfind("Rpm failed to install packages:\nError: An error occurred during installation of packages.\n"
                         "%prein(p-base-1.0-1.noarch) scriptlet failed, exit status 1\n"
                         "\nCommand line: rpm -U " + base + " \nReturn code: " + std::to_string(status) +
                             "\nOutput:\n",
                         0),
              0u)
        << tail;
    const std::string::size_type end = tail.find("\nERROR: \n");
    ASSERT_NE(end, std::string::npos) << tail;
    const std::string output = tail.substr(0, end);
    EXPECT_NE(output.find("the pre script of p-base fails"), std::string::npos) << output;
    EXPECT_EQ(output.find("use Alien instead"), output.rfind("use Alien instead")) << output;
}

TEST_F(RpmRoad, AFailedPostScriptOfTheKeyPackageFailsTheRunAndIsNamed)
{
    // Its tree makes the process take the generic system as the running one.
    if (rerunInNewProcess()) {
        return;
    }
    // rpm warns of a failed %post, keeps the package and exits with 0.
    serve(Recipe{"p-base", "Requires: p-lib", "%post -n p-base\necho the post script of p-base fails\nexit 3\n"});
    const RunResult r = run(args({"--install-component", "base"}));
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("\nERROR: An error occurred during installation of packages.\n"
                          "%post(p-base-1.0-1.noarch) scriptlet failed, exit status 3\n",
                          0),
              0u)
        << r.out << r.err;
    EXPECT_EQ(r.err.find("The changes were applied successfully."), std::string::npos) << r.err;
    EXPECT_EQ(installed(), "p-base-1.0.noarch\np-lib-1.0.noarch\n");
}

TEST_F(RpmRoad, AStopSignalLetsRpmEndItsInstallationOrRemovalFirst)
{
    // Its tree makes the process take the generic system as the running one.
    if (rerunInNewProcess()) {
        return;
    }
    // p-base's scripts wait while the hold file exists, then say they ended.
    const std::string hold = "/tmp/rpm-script-hold";
    const std::string started = "/tmp/rpm-script-started";
    const std::string done = "/tmp/rpm-script-done";
    const std::string waits = "if [ -e " + hold + " ]; then touch " + started + "; while [ -e " + hold +
                              " ]; do sleep 0.1; done; touch " + done + "; fi\n";
    serve(Recipe{"p-base", "Requires: p-lib", "%pre -n p-base\n" + waits + "%preun -n p-base\n" + waits});
    const std::string source = server->url() + "products.inf3";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* change;
        const char* left;
    };
    const std::vector<Case> cases = {
        {"install", args({"--install-component", "base"}), "-U|", "p-base-1.0.noarch\np-lib-1.0.noarch\n"},
        {"remove",
         {"--select-product-id", "p", "--select-release-current", "--remove-component", "base", "--source", source,
          "--no-daemon"},
         "-e|",
         "p-lib-1.0.noarch\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sh("rm -f " + started + " " + done);
        writeFile(hold, "");
        installRecorder();
        std::vector<std::string> argv{MORVANE_BINARY};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        Background morvane(argv, {"PATH=" + recorderBin() + ":" + std::getenv("PATH")});
        ASSERT_TRUE(waitForFile(started, 300)) << morvane.out() << morvane.err();
        ::kill(morvane.pid(), SIGTERM);
        // rpm goes on with its script while the installer waits for it.
        ASSERT_TRUE(waitForFile(installerLog, 0));
        EXPECT_EQ(morvane.wait(2), -1) << morvane.out() << morvane.err();
        sh("rm " + hold);
        EXPECT_EQ(morvane.wait(120), 1) << morvane.out() << morvane.err();
        EXPECT_TRUE(waitForFile(done, 0));
        EXPECT_NE(morvane.out().find("ERROR: Interrupted by user\n"), std::string::npos) << morvane.out();
        EXPECT_NE(morvane.err().find("Waiting for rpm to finish the transaction it is running (at most 120 "
                                     "seconds) before stopping."),
                  std::string::npos)
            << morvane.err();
        const std::vector<std::string> changes = rpmChanges();
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.back().rfind(c.change, 0), 0u) << changes.back();
        EXPECT_EQ(installed(), c.left);
    }
}

}  // namespace
