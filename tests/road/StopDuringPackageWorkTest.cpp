// A stop signal while dpkg changes the sample product's packages, in the
// command line and the web wizard: the run lets dpkg finish the call it is
// running, starts no other, says what it waits for and ends as an interrupted
// run within the configured wait; dpkg leaves no package half-installed or
// in need of a reinstall, and the run's lock is free. A second signal stops
// at once. The maintainer scripts hold while a flag file exists.
#include "common/Lock.h"
#include "support/SampleCatalog.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"
#include "support/WebRun.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using testsupport::readFile;
using testsupport::RunResult;
using testsupport::SampleCatalog;
using testsupport::sh;

namespace {

enum class Phase { upgradePreinst, upgradePostinst, removalPrerm, removalPostrm };
enum class Mode { commandLine, web };
/// Whether apt-get runs dpkg behind a pseudo terminal of its own, in a
/// session of its own, or in its own process group (Dpkg::Use-Pty off, as
/// on a host without /dev/pts).
enum class Dpkg { pty, noPty };
/// Who gets the signal: the installer, or its whole process group as a
/// terminal's Ctrl-C does.
enum class Target { process, group };

struct Row {
    int signal;
    Phase phase;
    Mode mode;
    /// A second signal follows the first once the run waits.
    bool twice;
    Dpkg dpkg = Dpkg::pty;
    Target target = Target::process;
};

const char* signalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

void PrintTo(const Row& row, std::ostream* out);

std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    const Row& row = info.param;
    const char* phase = row.phase == Phase::upgradePreinst    ? "UpgradePreinst"
                        : row.phase == Phase::upgradePostinst ? "UpgradePostinst"
                        : row.phase == Phase::removalPrerm    ? "RemovalPrerm"
                                                              : "RemovalPostrm";
    return std::string(signalName(row.signal)) + (row.target == Target::group ? "ToGroup" : "") +
           (row.twice ? "Twice" : "") + phase + (row.mode == Mode::web ? "Web" : "CommandLine") +
           (row.dpkg == Dpkg::noPty ? "NoPty" : "");
}

void PrintTo(const Row& row, std::ostream* out)
{
    *out << rowName(::testing::TestParamInfo<Row>(row, 0));
}

const std::string holdFlag = "/tmp/package-script-holds";
const std::string holdStarted = "/tmp/package-script-started";
const std::string holdEnded = "/tmp/package-script-ended";

/// A maintainer script that holds while the flag exists, and tells when it
/// went on to its end.
std::string holdingScript()
{
    return "if [ -e " + holdFlag + " ]; then touch " + holdStarted + "; while [ -e " + holdFlag +
           " ]; do sleep 0.1; done; touch " + holdEnded + "; fi\nexit 0\n";
}

/// The product's packages that dpkg holds half-installed, half-configured
/// or in need of a reinstall, as dpkg --audit names them.
std::string brokenPackages()
{
    return sh("dpkg-query -W -f='${db:Status-Abbrev} ${Package}\\n' | grep -E '^.[HF]|^..R' || true").out;
}

class StopDuringPackageWork : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { ASSERT_TRUE(testsupport::insideSandbox()); }

    std::vector<std::string> withSource(std::vector<std::string> args) const
    {
        args.insert(args.end(), {"--source", sample.url() + "products.inf3"});
        return args;
    }

    SampleCatalog sample;
};

/// The web wizard's road to the row's package work, up to the installation
/// page. A selection answered with a warning (the release's note, the
/// components that go with the one removed) is sent again to go on, as the
/// pages do once the administrator has read it.
void startInWeb(webrun::WebRun& web, Phase phase)
{
    using webrun::command;
    const bool upgrade = phase == Phase::upgradePreinst || phase == Phase::upgradePostinst;
    if (upgrade) {
        ASSERT_EQ(web.ask(command("get_releases_list")).status(), "ok");
    } else {
        ASSERT_EQ(web.ask(command("get_components_for_update")).status(), "ok");
    }
    const std::string releases = "<products><product id=\"quarn\" release_id=\"quarn_12_6_1\"/></products>";
    const std::string components = upgrade ? "<products><product id=\"quarn\"><components/></product></products>"
                                           : "<products><product id=\"quarn\"><components><component id=\"mail\" "
                                             "state=\"remove\"/><component id=\"imap\" state=\"remove\"/>"
                                             "</components></product></products>";
    std::string pages;
    for (int turn = 0; turn < 6; ++turn) {
        const std::string page = web.currentPage();
        pages += page + " ";
        webrun::Answer answer;
        if (page == "installation") {
            return;
        } else if (page == "components") {
            answer = web.ask(command("component_selection", components));
        } else if (page == "params") {
            answer = web.ask(command("set_component_params", "<products><product id=\"quarn\"><settings/></product>"
                                                             "</products>"));
        } else if (page == "installation-types") {
            answer = web.ask(command("installation_type_selection",
                                     "<products><product id=\"quarn\" release_id=\"quarn_12_6_1\" "
                                     "installation_type=\"Recommended\"/></products>"));
        } else {
            answer = web.ask(command("product_selection", releases));
        }
        ASSERT_TRUE(answer.status() == "ok" || answer.status() == "warning") << page << "\n" << answer.text;
    }
    FAIL() << "the wizard did not reach the installation: " << pages << "\n" << readFile(testsupport::installerLog);
}

}  // namespace

TEST_P(StopDuringPackageWork, StopsAtDpkgsNextSafePoint)
{
    const Row& row = GetParam();
    sample.enterInstalled([this] {
        const RunResult r = testsupport::runMorvane(withSource({"install", "quarn", "12.6.0"}));
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    });
    ASSERT_FALSE(HasFatalFailure());
    // The wait the run may take for dpkg's step once the script goes on.
    const int wait = static_cast<int>(std::max(120.0, testsupport::scaled(120)));
    const std::string rc = "/root/.morvanerc";
    testsupport::writeFile(rc, "PACKAGE_STOP_WAIT=" + std::to_string(wait) + "\n");
    ASSERT_EQ(::chmod(rc.c_str(), 0600), 0);

    const testsupport::TempDir debs;
    std::vector<std::string> args;
    if (row.dpkg == Dpkg::noPty) {
        testsupport::writeFile("/etc/apt/apt.conf.d/90no-pty", "Dpkg::Use-Pty \"false\";\n");
    }
    if (row.phase == Phase::upgradePreinst || row.phase == Phase::upgradePostinst) {
        const std::string script = row.phase == Phase::upgradePreinst ? "preinst" : "postinst";
        sample.publishFile("12.6.1", "main",
                           sample.packageWithScript("quarn-core", "12.6.1-1", script, holdingScript(), debs.path()));
        args = {"upgrade", "quarn", "12.6.1"};
    } else {
        const std::string script = row.phase == Phase::removalPrerm ? "prerm" : "postrm";
        const std::string deb = sample.packageWithScript("quarn-mail", "12.6.0-1", script, holdingScript(), debs.path());
        const RunResult installed = sh("dpkg -i " + deb + " 2>&1");
        ASSERT_EQ(installed.exitCode, 0) << installed.out;
        args = {"remove", "quarn", "--components", "mail"};
    }
    testsupport::writeFile(holdFlag, "");

    // The web wizard's console is the log, which holds the runs of the box before.
    const size_t logBefore = readFile(testsupport::installerLog).size();
    std::unique_ptr<testsupport::Background> commandLine;
    std::unique_ptr<webrun::WebRun> web;
    if (row.mode == Mode::commandLine) {
        // The group row signals the installer's process group as a whole.
        commandLine = testsupport::startMorvane(withSource(args));
    } else {
        web.reset(new webrun::WebRun(withSource({"--web-interface", "--without-ssl", "--disable-browser"})));
        startInWeb(*web, row.phase);
        ASSERT_FALSE(HasFatalFailure());
    }
    testsupport::Background& run = commandLine ? *commandLine : web->background();
    const auto console = [&] {
        return commandLine ? run.out() + run.err() : readFile(testsupport::installerLog).substr(logBefore);
    };
    ASSERT_TRUE(testsupport::waitForFile(holdStarted, 300)) << console();

    const pid_t target = row.target == Target::group ? -run.pid() : run.pid();
    ASSERT_EQ(::kill(target, row.signal), 0);
    // The run says what it waits for, and waits: dpkg's script still holds.
    EXPECT_TRUE(testsupport::waitUntil("the run to say what it waits for", 30,
                                       [&] { return console().find(testsupport::packageStopNotice) != std::string::npos; },
                                       std::chrono::milliseconds(100)))
        << console();
    EXPECT_LT(run.wait(0), 0) << "the run ended before dpkg's step\n" << console();
    if (web) {
        // The web wizard's terminal and its browser say it too, while the run waits.
        EXPECT_NE(run.err().find(testsupport::packageStopNotice), std::string::npos) << run.err();
        webrun::Answer progress = web->ask(webrun::command("get_progress"), 30);
        EXPECT_NE(progress.text.find(testsupport::packageStopNotice), std::string::npos) << progress.text;
        EXPECT_LT(run.wait(0), 0) << "the run ended before dpkg's step\n" << console();
    }

    if (row.twice) {
        // A second signal stops at once, long before the wait is over.
        const auto signalled = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(target, row.signal), 0);
        EXPECT_EQ(run.wait(testsupport::nominalBelow(20, wait)), 1) << console();
        EXPECT_TRUE(testsupport::tookAtMost(testsupport::nominalBelow(20, wait), signalled, "the second signal"));
        EXPECT_TRUE(testsupport::exists(holdFlag)) << "dpkg's step ended by itself";
        ::unlink(holdFlag.c_str());
    } else {
        // The script goes on: dpkg finishes its call, apt starts no other
        // unpack or removal, and the run ends within the wait.
        ::unlink(holdFlag.c_str());
        EXPECT_EQ(run.wait(wait / testsupport::timeScale()), 1) << console();
        // Killed, a script fails: dpkg may roll back, but its step did not finish.
        EXPECT_TRUE(testsupport::exists(holdEnded)) << "the maintainer script was killed\n" << console();
        EXPECT_EQ(brokenPackages(), "") << sh("dpkg --audit").out;
    }
    EXPECT_NE(run.out().find("ERROR: Interrupted by user"), std::string::npos) << console();
    EXPECT_EQ(console().find("The changes were applied successfully."), std::string::npos) << console();
    EXPECT_EQ(Lock::test(0), 0);
    const RunResult status = testsupport::runMorvane({"--query-status"});
    EXPECT_NE(status.out.find("Interrupted by user"), std::string::npos) << status.out;
}

namespace {

std::vector<Row> rows()
{
    std::vector<Row> table;
    for (Mode mode : {Mode::commandLine, Mode::web}) {
        for (Phase phase : {Phase::upgradePreinst, Phase::removalPrerm, Phase::removalPostrm}) {
            for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
                table.push_back({signal, phase, mode, false});
            }
        }
    }
    table.push_back({SIGINT, Phase::upgradePreinst, Mode::commandLine, true});
    table.push_back({SIGTERM, Phase::removalPrerm, Mode::commandLine, true});
    table.push_back({SIGHUP, Phase::removalPostrm, Mode::web, true});
    table.push_back({SIGTERM, Phase::upgradePreinst, Mode::commandLine, false, Dpkg::noPty});
    table.push_back({SIGINT, Phase::removalPrerm, Mode::commandLine, false, Dpkg::noPty});
    table.push_back({SIGHUP, Phase::removalPostrm, Mode::web, false, Dpkg::noPty});
    table.push_back({SIGINT, Phase::upgradePostinst, Mode::commandLine, false, Dpkg::noPty});
    table.push_back({SIGTERM, Phase::upgradePostinst, Mode::commandLine, false});
    table.push_back({SIGHUP, Phase::upgradePostinst, Mode::web, false});
    table.push_back({SIGINT, Phase::upgradePreinst, Mode::commandLine, false, Dpkg::pty, Target::group});
    table.push_back({SIGINT, Phase::removalPrerm, Mode::commandLine, true, Dpkg::pty, Target::group});
    return table;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Table, StopDuringPackageWork, ::testing::ValuesIn(rows()), rowName);
