// The sample product installed, added to, updated, upgraded and reduced by
// the command line (and, where every face must say the same, the console and
// web wizards) through the real apt-get and dpkg of a sandbox, from the
// sample catalog's signed repositories served on loopback. Every test runs
// in a box of its own; the repositories are made once per build, and the
// tests that start from an installed 12.6.0 enter the box the installation
// test saved instead of installing again.
#include "support/DebBuilder.h"
#include "support/HttpClient.h"
#include "support/SampleCatalog.h"
#include "support/TestSupport.h"
#include "support/TmuxPane.h"
#include "support/WebRun.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

using testsupport::readFile;
using testsupport::RunResult;
using testsupport::runMorvane;
using testsupport::SampleCatalog;
using testsupport::sh;

namespace {

using Versions = std::map<std::string, std::string>;
using testsupport::installedSample;

/// The packages of the "Recommended" installation type and the dependency
/// that apt adds to them, at version.
Versions recommended(const std::string& version)
{
    Versions versions;
    for (const char* name :
         {"quarn-common", "quarn-core", "quarn-imap", "quarn-mail", "quarn-mariadb", "quarn-nginx", "quarn-php"}) {
        versions[name] = version;
    }
    return versions;
}

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

class SampleProduct : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testsupport::insideSandbox()); }

    RunResult morvane(std::vector<std::string> args, const std::string& input = std::string()) const
    {
        args.insert(args.end(), {"--source", sample.url() + "products.inf3"});
        return runMorvane(args, {}, input);
    }

    /// Installs 12.6.0 with its recommended components.
    void install() const
    {
        const RunResult r = morvane({"install", "quarn", "12.6.0"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err << readFile("/var/log/quarn/install/morvane3.log");
        ASSERT_EQ(installedSample(), recommended("12.6.0-1"));
    }

    /// The box as install() leaves it, saved once per build.
    void installed() const
    {
        sample.enterInstalled([this] { install(); });
        ASSERT_EQ(installedSample(), recommended("12.6.0-1"));
    }

    SampleCatalog sample;
};

const std::string listDir = "/etc/apt/sources.list.d/";

/// A package of one of the sample's components, as the served catalog has it,
/// with one maintainer script of the test's own.
testsupport::deb::Recipe componentPackage(const std::string& component, const std::string& version,
                                          const std::string& script, const std::string& body)
{
    testsupport::deb::Recipe recipe;
    recipe.name = "quarn-" + component;
    recipe.version = version;
    recipe.architecture = "amd64";
    recipe.fields["Depends"] = "quarn-core";
    recipe.files = {{"/opt/quarn/" + component + "/VERSION", version + "\n"}};
    recipe.scripts[script] = body;
    return recipe;
}

/// The web wizard on the served catalog, started with a one-time secret,
/// and a browser that logged in with it.
class SecretWizard {
public:
    explicit SecretWizard(const SampleCatalog& sample)
        : web({"--web-interface", "--without-ssl", "--disable-browser", "--source", sample.url() + "products.inf3"},
              {std::string("WEB_SECRET=") + secret})
    {
        started = web.ask(webrun::command("ping")).status() == "ok" && testsupport::waitForListener(8447, 30);
        if (started) {
            sh("curl -s -o /dev/null -c " + browser / "jar" + " 'http://127.0.0.1:8447/?secret=" + secret + "'");
        }
    }
    /// A page as the logged-in browser gets it.
    std::string page(const std::string& name) const
    {
        return sh("curl -s -b " + browser / "jar" + " http://127.0.0.1:8447/" + name).out;
    }

    webrun::WebRun web;
    /// Whether the wizard answered and its web server listens.
    bool started = false;

private:
    static constexpr const char* secret = "abcdefghijabcdefghij";
    const testsupport::TempDir browser;
};

}  // namespace

TEST_F(SampleProduct, InstallsFromTheServedCatalogAndRefusesASecondInstallation)
{
    // The other tests start from the box this installation leaves.
    sample.saveInstalled([this] {
        // With apt-key itself, which the box replaces for "apt-key add" in
        // every other installer run (tests/sandbox/apt-key-add).
        const RunResult r = runMorvane({"install", "quarn", "12.6.0", "--source", sample.url() + "products.inf3"},
                                       {"NSBOX_REAL_APT_KEY=1"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("\nThe changes were applied successfully.\n"), std::string::npos) << r.err;
        EXPECT_EQ(installedSample(), recommended("12.6.0-1"));
        EXPECT_EQ(readFile("/opt/quarn/VERSION"), "12.6.0-1\n");

        // The persistent source is committed, the run's own list is gone, the
        // product's key stays in apt's keyring and i386 is registered.
        EXPECT_EQ(readFile(listDir + "quarn.list"), "## Persistent repositories for Quarn Products.\ndeb " +
                                                        sample.url() + "quarn/12.6.0/apt-repository bookworm updates\n");
        EXPECT_FALSE(exists(listDir + "quarn.list.zu_back"));
        EXPECT_FALSE(exists(listDir + "50vt_morvane.list"));
        EXPECT_NE(sh("apt-key list 2>/dev/null").out.find("Quarn Sample Packaging <packaging@quarn.example>"),
                  std::string::npos);
        EXPECT_NE(sh("dpkg --print-foreign-architectures").out.find("i386"), std::string::npos);
    });
    ASSERT_FALSE(HasFatalFailure());

    // A second installation of the same release stops before any package work.
    const std::string status = readFile("/var/lib/dpkg/status");
    const RunResult again = morvane({"install", "quarn", "12.6.0"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.out.find("Version 12.6.0 of the product 'quarn' is already installed."), std::string::npos)
        << again.out;
    EXPECT_EQ(readFile("/var/lib/dpkg/status"), status);
}

TEST_F(SampleProduct, LongOptionsInstallAlike)
{
    const RunResult r = morvane({"--select-product-id", "quarn", "--select-release-id", "quarn_12_6_0",
                                 "--installation-type", "Recommended", "--no-daemon"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("\nThe changes were applied successfully.\n"), std::string::npos) << r.err;
    EXPECT_EQ(installedSample(), recommended("12.6.0-1"));
}

TEST_F(SampleProduct, AddsAndRemovesOneComponent)
{
    installed();
    // The administrator edited the options file by hand: a line without "="
    // and a port that is no number (the base component's, installed, so
    // this run does not use it) are warned about once and do not stop the run.
    const std::string optionsFile = "/root/.morvane/options.ini";
    testsupport::writeFile(optionsFile, "[quarn]\nport=abc\nthis line is broken\n\n[elsewhere]\nkept=\"1\"\n");
    RunResult r = morvane({"add", "quarn", "--components", "dns"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    Versions expected = recommended("12.6.0-1");
    expected["quarn-dns"] = "12.6.0-1";
    EXPECT_EQ(installedSample(), expected);
    const std::string ignored = " of " + optionsFile + " is ignored, and the next save of the settings drops it:\n";
    for (const std::string& warning :
         {"Warning: line 3" + ignored + "'this ***'.\nThe equal sign (=) is missing.\n",
          "Warning: line 2" + ignored + "Unable to apply the setting 'port' because of incorrect value ('abc')\n"}) {
        const std::string::size_type at = r.err.find(warning);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << r.err;
    }
    const std::string kept = readFile(optionsFile);
    EXPECT_EQ(kept.find("abc"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("broken"), std::string::npos) << kept;
    EXPECT_NE(kept.find("[elsewhere]\nkept=\"1\"\n"), std::string::npos) << kept;

    r = morvane({"remove", "quarn", "--components", "dns"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(installedSample(), recommended("12.6.0-1"));
    EXPECT_FALSE(exists("/opt/quarn/dns/VERSION"));
    // A removal is announced as one, and ends as one: it puts the applied
    // patch back in place, and installs nothing.
    EXPECT_NE(r.err.find("Removing packages\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("All patches were applied.\n"), std::string::npos) << r.err;
    for (const char* untrue : {"Installing packages", "Patches were installed"}) {
        EXPECT_EQ(r.err.find(untrue), std::string::npos) << r.err;
    }

    // Removing it again changes nothing, and says that it is not installed,
    // not that everything is up to date.
    r = morvane({"remove", "quarn", "--components", "dns"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("(dns): Not installed\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("You already have the latest version"), std::string::npos) << r.err;
    EXPECT_EQ(installedSample(), recommended("12.6.0-1"));
}

TEST_F(SampleProduct, RemoveEverythingUninstallsTheProduct)
{
    installed();
    const RunResult r =
        morvane({"--select-product-id", "quarn", "--select-release-current", "--remove-everything", "--no-daemon"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << readFile("/var/log/quarn/install/morvane3.log");
    // Every component's package goes; quarn-common, which no component
    // names (apt brought it as a dependency), stays.
    EXPECT_EQ(installedSample(), (Versions{{"quarn-common", "12.6.0-1"}}));
    EXPECT_EQ(sh("dpkg --audit").out, "");
    EXPECT_EQ(sh("apt-get check >/dev/null 2>&1").exitCode, 0);
    EXPECT_FALSE(exists("/opt/quarn/VERSION"));
    EXPECT_NE(r.err.find("Removing packages\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Installing packages"), std::string::npos) << r.err;
    // The components that stand for the system's own shell and tools stay, and say so.
    for (const char* kept :
         {"Command shell for site users (shell) stays installed: its package bash is essential to the operating "
          "system.\n",
          "Basic command-line tools for site users (tools) stays installed: its package coreutils is essential to "
          "the operating system.\n"}) {
        EXPECT_NE(r.err.find(kept), std::string::npos) << r.err;
    }
    EXPECT_EQ(sh("dpkg-query -W -f='${db:Status-Abbrev}' bash coreutils").out, "ii ii ");
}

TEST_F(SampleProduct, ARemovalThatFailsSpeaksOfNoInstallation)
{
    installed();
    // quarn-dns, installed by hand, refuses to be removed.
    const testsupport::deb::Recipe dns =
        componentPackage("dns", "12.6.0-1", "prerm", "echo 'prerm of the test package fails' >&2\nexit 1\n");
    const testsupport::TempDir debs;
    ASSERT_EQ(sh("dpkg -i " + testsupport::deb::build(dns, debs.path()) + " 2>&1").exitCode, 0);

    for (const bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "XML" : "text");
        std::vector<std::string> args = {"remove", "quarn", "--components", "dns"};
        if (xml) {
            args.insert(args.end(), {"--xml", "--no-daemon"});
        }
        const RunResult r = morvane(args);
        EXPECT_EQ(r.exitCode, xml ? 0 : 1) << r.out << r.err;
        EXPECT_NE(r.out.find("pre-removal script subprocess returned error exit status 1"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("Please contact product technical support."), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Failed to apply the changes."), std::string::npos) << r.out;
        for (const char* untrue : {"packages were installed", "install the packages again", "install packages again",
                                   "attempt to install packages"}) {
            EXPECT_EQ(r.out.find(untrue), std::string::npos) << r.out;
        }
    }
    EXPECT_EQ(sh("dpkg-query -W -f='${db:Status-Abbrev}' quarn-dns").out, "ii ");
}

TEST_F(SampleProduct, APackageThatCannotBeDownloadedLeavesTheSoftwareAsItWas)
{
    installed();
    // The repository still lists quarn-dns, but its file is gone: apt fails
    // while downloading, before dpkg changes anything.
    ASSERT_EQ(sh("find " + sample.served() + " -name 'quarn-dns_*.deb' -delete").exitCode, 0);
    const std::string status = readFile("/var/lib/dpkg/status");
    const RunResult r = morvane({"add", "quarn", "--components", "dns"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("quarn-dns"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nNot all packages were installed.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("inoperable"), std::string::npos) << r.out;
    EXPECT_EQ(readFile("/var/lib/dpkg/status"), status);
}

TEST_F(SampleProduct, UpdateInstallsARepublishedRevisionOnly)
{
    installed();
    // The vendor republishes 12.6.0 with a new revision of one package.
    sample.publish("12.6.0", "updates", "quarn-nginx", "12.6.0-2");
    const std::string build = sample.served() + "/quarn/12.6.0/debian-12-x86_64.inf3";
    ASSERT_EQ(sh("sed -i 's|file=\"quarn-nginx_12.6.0-1_amd64.deb\" version=\"12.6.0\" release=\"1\"|"
                 "file=\"quarn-nginx_12.6.0-2_amd64.deb\" version=\"12.6.0\" release=\"2\"|' " +
                 build + " && grep -q 'release=\"2\"' " + build)
                  .exitCode,
              0);

    const RunResult r = morvane({"update", "quarn"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    Versions expected = recommended("12.6.0-1");
    expected["quarn-nginx"] = "12.6.0-2";
    EXPECT_EQ(installedSample(), expected);
    EXPECT_EQ(readFile("/opt/quarn/nginx/VERSION"), "12.6.0-2\n");
}

TEST_F(SampleProduct, UpgradeMovesEveryPackageToTheNewRelease)
{
    installed();
    const RunResult r = morvane({"upgrade", "quarn", "12.6.1"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(installedSample(), recommended("12.6.1-1"));
    EXPECT_EQ(readFile(listDir + "quarn.list"), "## Persistent repositories for Quarn Products.\ndeb " + sample.url() +
                                                    "quarn/12.6.1/apt-repository bookworm updates\n");

    const RunResult list = morvane({"list", "quarn"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("quarn        quarn_12_6_1         (Quarn 12.6.1)                           "
                            "(currently installed)\n"),
              std::string::npos)
        << list.out;
}

TEST(SampleProductHost, AnInstallationInABoxLeavesTheDpkgAndAptStateOutsideAlone)
{
    // This test's box stands for the host: the demonstration's installation
    // runs in a box inside it, which must change nothing out here.
    ASSERT_TRUE(testsupport::insideSandbox());
    const SampleCatalog sample;
    const std::string tool = std::string(MORVANE_SOURCE_DIR) + "/scripts/sample-catalog";
    const std::string before = sh(tool + " host-state").out;
    ASSERT_NE(before.find("/var/lib/dpkg/status"), std::string::npos) << before;

    const RunResult inner = sh("cd " + sample.root() + " && " + MORVANE_TEST_DIR + "/sandbox/nsbox " + tool + " box " +
                               sample.root() +
                               " sh -c '\"$0\" install quarn 12.6.0 --source \"$SAMPLE_SOURCE\" && "
                               "dpkg-query -W quarn-core' " +
                               MORVANE_BINARY + " 2>&1");
    EXPECT_EQ(inner.exitCode, 0) << inner.out;
    EXPECT_NE(inner.out.find("quarn-core\t12.6.0-1"), std::string::npos) << inner.out;

    EXPECT_EQ(sh(tool + " host-state").out, before);
    EXPECT_TRUE(installedSample().empty());
}

TEST_F(SampleProduct, AfterAnInterruptedInstallationRunsStopUntilDpkgHasFinishedAndTheSameCommandCompletesIt)
{
    // quarn-php's preinst takes five minutes: the installation is broken off there.
    sample.publishSlowPhp(300);
    const std::string source = sample.url() + "products.inf3";
    {
        testsupport::Background installation({MORVANE_BINARY, "install", "quarn", "12.6.0", "--source", source});
        ASSERT_TRUE(testsupport::waitForFile(SampleCatalog::slowPhpStarted, 300)) << installation.err();
        // The first interrupt waits for dpkg's step, the script's sleep of
        // minutes; the second stops at once.
        ::kill(installation.pid(), SIGINT);
        EXPECT_TRUE(testsupport::waitUntil("the run to wait for dpkg's step", 30, [&] {
            return installation.err().find("Waiting for dpkg to finish the package step") != std::string::npos;
        }, std::chrono::milliseconds(100))) << installation.err();
        ::kill(installation.pid(), SIGINT);
        ASSERT_EQ(installation.wait(60), 1) << installation.out() << installation.err();
    }
    const std::string status = readFile("/var/lib/dpkg/status");
    const std::string lists = sh("ls -l --time-style=+%s.%N /var/lib/apt/lists").out;
    const std::string logFile = "/var/log/quarn/install/morvane3.log";

    // Every run that may change packages stops right after taking its lock:
    // before the product's state, its key or apt's index are looked at.
    const std::vector<std::vector<std::string>> followUps = {
        {"install", "quarn", "12.6.0"},
        {"add", "quarn", "--components", "dns"},
        {"remove", "quarn", "--components", "mail"},
        {"update", "quarn"},
        {"update", "quarn", "--repatch"},
        {"upgrade", "quarn", "12.6.1"},
        {"--select-product-id", "quarn", "--select-release-current", "--install-component", "dns", "--no-daemon"},
        {"--console-interface"},
        {"--web-interface", "--disable-browser"},
    };
    for (std::vector<std::string> args : followUps) {
        const std::string logBefore = readFile(logFile);
        args.insert(args.end(), {"--source", source});
        const RunResult r = testsupport::runMorvane(args);
        const std::string what = testsupport::describeCommand(args);
        EXPECT_EQ(r.exitCode, 1) << what << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.rfind("\nERROR: dpkg was interrupted while it was changing packages; left unfinished: ", 0), 0u)
            << what << "\n" << r.out;
        EXPECT_NE(r.out.find("quarn-php (reinstall required)"), std::string::npos) << what << "\n" << r.out;
        EXPECT_NE(r.out.find("\nRun 'dpkg --configure -a' to let dpkg finish that work, then run the installer again."),
                  std::string::npos)
            << what << "\n" << r.out;
        const std::string logged = readFile(logFile).substr(logBefore.size());
        for (const char* step : {"Detecting installed product components", "apt-key", "apt-get update"}) {
            EXPECT_EQ(logged.find(step), std::string::npos) << what << " went on to " << step << "\n" << logged;
        }
    }
    EXPECT_EQ(readFile("/var/lib/dpkg/status"), status);
    EXPECT_EQ(sh("ls -l --time-style=+%s.%N /var/lib/apt/lists").out, lists);

    // dpkg finishes what it can; quarn-php stays half-installed, which is
    // not installed, and the same command installs it.
    sample.publish("12.6.0", "main", "quarn-php", "12.6.0-1");
    ASSERT_EQ(sh("dpkg --configure -a").exitCode, 0);
    ASSERT_NE(sh("dpkg-query -W -f='${db:Status-Abbrev}' quarn-php").out.find('H'), std::string::npos);
    const RunResult again = morvane({"install", "quarn", "12.6.0"});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(installedSample(), recommended("12.6.0-1"));
}

TEST_F(SampleProduct, APackageWhoseScriptFailedFailsEveryRunUntilOneFinishesOrRemovesIt)
{
    installed();
    // quarn-php's postinst fails now: the same version installed over it
    // stays half-configured, as a failed installation leaves it.
    const testsupport::deb::Recipe php =
        componentPackage("php", "12.6.0-1", "postinst", testsupport::deb::failingPostinst());
    const testsupport::TempDir debs;
    ASSERT_NE(sh("dpkg -i " + testsupport::deb::build(php, debs.path()) + " 2>&1").exitCode, 0);
    const auto phpState = [] { return sh("dpkg-query -W -f='${db:Status-Abbrev}' quarn-php 2>/dev/null").out; };
    ASSERT_EQ(phpState(), "iF ");

    const std::string named = "dpkg left packages of the product unfinished: quarn-php (half-configured, component "
                              "php).\n";
    const std::string wayOut = "Or remove the components with the installer's command 'remove quarn --components php'.";
    const std::string success = "The changes were applied successfully.";
    const std::string advice = "\nAttention! Your software might be inoperable.\nPlease resolve this issue and try to "
                               "install the packages again.\nIf you cannot resolve the issue on your own, contact "
                               "product technical support for assistance.\n";
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        /// What the error says besides the package and the ways out.
        std::string reason;
    };
    // apt configures the package again whatever it installs, and the script fails again.
    const std::string scriptFailed = "\ndpkg: error processing package quarn-php (--configure):\n installed quarn-php "
                                     "package post-installation script subprocess returned error exit status 1\n"
                                     "E: Sub-process /usr/bin/dpkg returned an error code (1)\n";
    const Row rows[] = {
        // Nothing to install: only the patches would be applied.
        {"update", {"update", "quarn"}, "", ""},
        {"update --repatch", {"update", "quarn", "--repatch"}, "", ""},
        {"add", {"add", "quarn", "--components", "dns"}, "", scriptFailed},
        // The installed release goes on to finish its unfinished package.
        {"install", {"install", "quarn", "12.6.0"}, "", scriptFailed},
        // PHP, which does not count as installed, chosen on the components
        // page; forward through the package page to the installation.
        {"the console wizard",
         {"--console-interface", "--set-user-interaction-mode", "textUI", "--select-product-id", "quarn",
          "--select-release-id", "quarn_12_6_0"},
         "4\n\n\n\n",
         scriptFailed},
    };
    for (const Row& row : rows) {
        const RunResult r = morvane(row.args, row.input);
        EXPECT_EQ(r.exitCode, 1) << row.what << "\n" << r.out << r.err;
        const std::string::size_type error = r.out.find("\nERROR: ");
        ASSERT_NE(error, std::string::npos) << row.what << "\n" << r.out << r.err;
        const std::string shown = r.out.substr(error);
        EXPECT_NE(shown.find(row.reason + named), std::string::npos) << row.what << "\n" << shown;
        EXPECT_NE(shown.find(wayOut), std::string::npos) << row.what << "\n" << shown;
        EXPECT_EQ((r.out + r.err).find(success), std::string::npos) << row.what << "\n" << r.out << r.err;
        // The same state gets the same advice, whether apt failed on the
        // package again or the run stopped before apt.
        EXPECT_NE(shown.find(wayOut + advice), std::string::npos) << row.what << "\n" << shown;
    }
    EXPECT_EQ(phpState(), "iF ");

    // The web wizard's pages show the same texts as HTML.
    const auto html = [](const std::string& text) {
        std::string shown;
        for (char c : text) {
            shown += c == '\'' ? "&#39;" : c == '\n' ? "<br />\n" : std::string(1, c);
        }
        return shown;
    };
    // A patch is pending (the record of the applied ones is gone): an update
    // that ignored the package would apply it and end well.
    ASSERT_EQ(sh("rm /root/.morvane/microupdates.xml").exitCode, 0);
    {
        SecretWizard wizard(sample);
        ASSERT_TRUE(wizard.started);
        webrun::WebRun& web = wizard.web;
        // The summary, the first page an administrator sees, names the
        // package and the ways out.
        const std::string summary = wizard.page("summary.html");
        EXPECT_NE(summary.find("<div class=\"msg-warning\">" + html(named)), std::string::npos) << summary;
        EXPECT_NE(summary.find(html(wayOut)), std::string::npos) << summary;

        // An update, which has nothing to install, fails before the patches.
        ASSERT_EQ(web.ask(webrun::command("get_components_for_update")).status(), "ok");
        ASSERT_EQ(web.ask(webrun::command("component_selection",
                                          "<products><product id=\"quarn\"><components/></product></products>"))
                      .status(),
                  "ok");
        ASSERT_EQ(web.currentPage(), "installation") << readFile(testsupport::installerLog);
        EXPECT_EQ(webrun::waitForInstallation(web, 120), "failed");
        webrun::Answer progress = web.ask(webrun::command("get_progress"));
        const TiXmlElement* console = progress.child("console");
        ASSERT_NE(console, nullptr) << progress.text;
        const std::string shown = console->GetText() != nullptr ? console->GetText() : "";
        EXPECT_NE(shown.find("Error: " + html(named)), std::string::npos) << shown;
        EXPECT_NE(shown.find(html(wayOut)), std::string::npos) << shown;
        EXPECT_FALSE(web.ask(webrun::command("exit")).received);
        EXPECT_EQ(web.background().wait(60), 0);
        // The status query after the wizard ended says the same.
        const RunResult status = runMorvane({"--query-status"});
        EXPECT_NE(status.out.find(" failed: " + named), std::string::npos) << status.out;
        EXPECT_NE(status.out.find(wayOut), std::string::npos) << status.out;
    }
    EXPECT_EQ(phpState(), "iF ");

    // Removing the component is a way out: its package goes, the run succeeds.
    const RunResult removed = morvane({"remove", "quarn", "--components", "php"});
    EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err;
    EXPECT_NE(removed.err.find(success), std::string::npos) << removed.err;
    EXPECT_EQ(phpState(), "");
    EXPECT_FALSE(exists("/opt/quarn/php/VERSION"));
}

TEST_F(SampleProduct, AnUpgradeThatLeftTheKeyPackageUnpackedFailsEveryRunUntilItsReleaseIsInstalledAgain)
{
    installed();
    // quarn-nginx 12.6.1's preinst fails while the marker exists: dpkg
    // unpacks the other packages of the upgrade, quarn-core among them, and
    // stops before it configures any.
    const std::string cause = "/opt/nginx-preinst-fails";
    const testsupport::deb::Recipe nginx = componentPackage(
        "nginx", "12.6.1-1", "preinst",
        "if [ -e " + cause + " ]; then echo 'preinst of quarn-nginx fails' >&2; exit 1; fi\n");
    const testsupport::TempDir debs;
    sample.publishFile("12.6.1", "main", testsupport::deb::build(nginx, debs.path()));
    ASSERT_EQ(sh("touch " + cause).exitCode, 0);
    const auto state = [](const std::string& name) {
        return sh("dpkg-query -W -f='${db:Status-Abbrev}${Version}' " + name + " 2>/dev/null").out;
    };

    const std::string core = "quarn-core (unpacked but not configured, component base)";
    const std::string wayOut = "finish the release that dpkg holds with the installer command 'install quarn 12.6.1'.";
    const RunResult upgrade = morvane({"upgrade", "quarn", "12.6.1"});
    ASSERT_EQ(upgrade.exitCode, 1) << upgrade.out << upgrade.err;
    ASSERT_EQ(state("quarn-core"), "iU 12.6.1-1");
    ASSERT_EQ(state("quarn-nginx"), "ii 12.6.0-1");
    EXPECT_NE(upgrade.out.find(core), std::string::npos) << upgrade.out;
    EXPECT_NE(upgrade.out.find(wayOut), std::string::npos) << upgrade.out;

    // Every later run knows the product as installed and says what is left
    // and the way out; none offers to remove the base component, which
    // would be the whole product. An update tries quarn-nginx again and
    // fails on its preinst; the upgrade to the release dpkg holds has
    // nothing to move to.
    const auto namesWhatIsLeft = [&](const std::vector<std::string>& args, int exitCode) {
        const RunResult r = morvane(args);
        const std::string what = testsupport::describeCommand(args);
        const std::string shown = r.out + r.err;
        EXPECT_EQ(r.exitCode, exitCode) << what << "\n" << shown;
        EXPECT_EQ(shown.find("is not installed yet"), std::string::npos) << what << "\n" << shown;
        EXPECT_NE(shown.find(core), std::string::npos) << what << "\n" << shown;
        EXPECT_NE(shown.find(wayOut), std::string::npos) << what << "\n" << shown;
        EXPECT_EQ(shown.find("--components base"), std::string::npos) << what << "\n" << shown;
    };
    namesWhatIsLeft({"update", "quarn"}, 1);
    namesWhatIsLeft({"upgrade", "quarn", "12.6.1"}, 1);
    EXPECT_EQ(state("quarn-core"), "iU 12.6.1-1");

    // The web wizard's summary warns of the same before anything is chosen.
    {
        SecretWizard wizard(sample);
        ASSERT_TRUE(wizard.started);
        webrun::WebRun& web = wizard.web;
        const std::string summary = wizard.page("summary.html");
        EXPECT_NE(summary.find(core), std::string::npos) << summary;
        EXPECT_NE(summary.find("&#39;install quarn 12.6.1&#39;"), std::string::npos) << summary;
        // The release page offers no release to install again: its advice
        // names the command line's command for that, every time.
        const std::string releases = wizard.page("iup.html");
        EXPECT_NE(releases.find(core), std::string::npos) << releases;
        EXPECT_NE(releases.find("id=\"submitProds\" disabled"), std::string::npos) << releases;
        const std::string again = "finish the release that dpkg holds";
        const std::string byCommand = " with the installer command &#39;install quarn 12.6.1&#39;.";
        std::string::size_type advised = releases.find(again);
        EXPECT_NE(advised, std::string::npos) << releases;
        for (; advised != std::string::npos; advised = releases.find(again, advised + 1)) {
            EXPECT_EQ(releases.compare(advised + again.size(), byCommand.size(), byCommand), 0) << releases;
        }
        EXPECT_FALSE(web.ask(webrun::command("exit")).received);
        EXPECT_EQ(web.background().wait(60), 0);
    }

    // So does the console wizard, with the release page, before the tree of
    // the chosen releases is loaded.
    {
        sh("echo \"127.0.0.1 localhost $(hostname)\" >/etc/hosts");
        testsupport::TmuxPane pane({"/bin/sh", "-c", "\"$0\" \"$@\"; echo \"[exit $?]\"", MORVANE_BINARY, "--source",
                                    sample.url() + "products.inf3"},
                                   {"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"});
        // The page may break the warning's lines anywhere between words.
        const auto flat = [](const std::string& text) {
            std::string flat;
            for (char c : text) {
                if (c != '\n' && c != ' ') {
                    flat += c;
                }
            }
            return flat;
        };
        const std::string releasesPage = "Select the products to install and their versions";
        ASSERT_TRUE(pane.waitFor("(Q) Cancel installation", 1, 180)) << pane.history();
        pane.press("Enter");
        ASSERT_TRUE(testsupport::waitUntil("the warning", 180, [&] {
            return flat(pane.history()).find(flat(wayOut)) != std::string::npos;
        })) << pane.history();
        pane.press("Enter");
        ASSERT_TRUE(pane.waitFor(releasesPage, 1, 180)) << pane.history();
        const std::string shown = flat(pane.history());
        const std::string::size_type page = shown.find(flat(releasesPage));
        EXPECT_LT(shown.find(flat(core)), page) << pane.history();
        EXPECT_LT(shown.find(flat(wayOut)), page) << pane.history();
        pane.type("q");
        pane.press("Enter");
        EXPECT_TRUE(pane.waitFor("[exit 0]", 1, 60)) << pane.history();
    }

    // The way out offered, once its cause is gone, leaves a clean host.
    ASSERT_EQ(sh("rm " + cause).exitCode, 0);
    const RunResult again = morvane({"install", "quarn", "12.6.1"});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(installedSample(), recommended("12.6.1-1"));
    const std::string unfinished = "dpkg-query -W -f='${db:Status-Abbrev}${Package}\\n' | grep -v '^ii ' | grep -v '^rc '";
    EXPECT_EQ(sh(unfinished).out, "");

    // A run that installs or removes something warns of an unpacked key
    // package with the same words and lets apt finish it.
    const std::string pool = sample.served() + "/quarn/12.6.1/apt-repository/pool/main/";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"add", "quarn", "--components", "dns"},
          std::vector<std::string>{"remove", "quarn", "--components", "mail"}}) {
        ASSERT_EQ(sh("dpkg --unpack " + pool + "quarn-core_12.6.1-1_amd64.deb 2>&1").exitCode, 0);
        ASSERT_EQ(state("quarn-core"), "iU 12.6.1-1");
        namesWhatIsLeft(args, 0);
        EXPECT_EQ(sh(unfinished).out, "") << testsupport::describeCommand(args);
    }
    EXPECT_EQ(state("quarn-dns"), "ii 12.6.1-1");
    EXPECT_EQ(state("quarn-mail"), "");
}

TEST_F(SampleProduct, TheReleasePageSaysSoWhenTheTiersHideANewerRelease)
{
    installed();
    // A wizard started with a secret offers the "stable" and "release"
    // tiers only; 12.6.1 is "current", which the command line offers.
    const RunResult list = morvane({"list", "quarn"});
    ASSERT_NE(list.out.find("12.6.1"), std::string::npos) << list.out << list.err;
    SecretWizard wizard(sample);
    ASSERT_TRUE(wizard.started);
    webrun::WebRun& web = wizard.web;
    // Opened first, without the summary before it.
    const std::string page = wizard.page("iup.html");
    EXPECT_EQ(page.find("You already have the latest versions of products installed."), std::string::npos) << page;
    EXPECT_NE(page.find("Newer versions of the installed products are available only in release tiers that this "
                        "wizard does not offer."),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("id=\"submitProds\" disabled"), std::string::npos) << page;
    EXPECT_FALSE(web.ask(webrun::command("exit")).received);
    EXPECT_EQ(web.background().wait(60), 0);
}
