// The patch step and the action time report at the end of command-line
// installations of the sample product, whose 12.6.0 build names a patch
// description served beside the catalog, through the real apt-get and dpkg
// of a sandbox. Every test runs in a box of its own; each installation takes
// minutes under the sanitizers, so one test follows one installation through
// several runs, and the box the first installation leaves is saved for the
// tests that start from it.
#include "support/PanelServiceStandIn.h"
#include "support/SampleCatalog.h"
#include "support/SavedBox.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

using testsupport::readFile;
using testsupport::RunResult;
using testsupport::sh;
using testsupport::writeFile;

namespace {

const std::string indexPage = "/opt/quarn/admin/htdocs/index.html";
const std::string panelConf = "/opt/quarn/etc/panel.conf";
const std::string timeReport = "/var/log/quarn/install/zu_action_time.xml";
const std::string database = "/root/.morvane/microupdates.xml";
const std::string summary = "/var/nordavine/installed-patches";
const std::string logFile = "/var/log/quarn/install/morvane3.log";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

/// The time report as xmllint formats it, without the times that differ per run.
std::string actions()
{
    return sh("xmllint --format " + timeReport + " | sed -E 's/ timestamp=\"[0-9T]+\" duration=\"[0-9]+\"//'").out;
}

const std::string patchAction = "  <action version=\"1.0.0\" status=\"success\">\n"
                                "    <release version=\"quarn_12_6_0\" mode=\"mu_install\"/>\n"
                                "    <components/>\n"
                                "  </action>\n";

std::string reports(const std::string& inner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<reports>\n" + inner + "</reports>\n";
}

class SamplePatches : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testsupport::insideSandbox()); }

    RunResult morvane(std::vector<std::string> args) const
    {
        args.insert(args.end(), {"--source", sample.url() + "products.inf3"});
        return testsupport::runMorvane(args);
    }

    /// Installs 12.6.0 with its recommended components, and its patches.
    RunResult install() const
    {
        const RunResult r = morvane({"install", "quarn", "12.6.0"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err << readFile(logFile);
        return r;
    }

    /// The box install() leaves with the service stand-in in place, saved
    /// once per build.
    static const testsupport::SavedBox& installedBox()
    {
        static const testsupport::SavedBox box("sample-12.6.0-service", {MORVANE_BINARY, SAMPLE_CATALOG_DIR ".stamp"});
        return box;
    }

    std::string description() const { return sample.served() + "/quarn/12.6.0/patches/debian-12-x86_64.xml"; }

    /// Publishes patch 4 of 12.6.0 after the three the catalog has: it
    /// replaces the index page, then the panel's settings.
    void publishPatch4() const
    {
        const std::string dir = sample.served() + "/quarn/12.6.0/patches";
        std::string files;
        for (const auto& [name, target] : {std::make_pair(std::string("4.html"), indexPage),
                                           std::make_pair(std::string("4.conf"), panelConf)}) {
            writeFile(dir + "/" + name, "patched 4 " + name + "\n");
            const std::string md5 = sh("md5sum " + dir + "/" + name).out.substr(0, 32);
            files += "<file name=\"" + name + "\" target=\"" + target + "\" md5=\"" + md5 + "\"/>";
        }
        ASSERT_EQ(sh("sed -i 's|</product>|<patch version=\"4\"><package>" + files + "</package></patch></product>|' " +
                     description())
                      .exitCode,
                  0);
    }

    testsupport::SampleCatalog sample;
    testsupport::PanelServiceStandIn service;
};

/// Watches a directory for a file created under a name that begins with prefix.
class CreationWatch {
public:
    CreationWatch(const std::string& directory, std::string prefix)
        : fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), prefix(std::move(prefix))
    {
        if (fd >= 0) {
            ::inotify_add_watch(fd, directory.c_str(), IN_CREATE);
        }
    }
    ~CreationWatch()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    CreationWatch(const CreationWatch&) = delete;
    CreationWatch& operator=(const CreationWatch&) = delete;

    /// Waits up to seconds (stretched by the time scale) for such a file.
    bool wait(double seconds) const
    {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<long>(testsupport::scaled(seconds) * 1000));
        alignas(inotify_event) char buffer[4096];
        while (fd >= 0 && std::chrono::steady_clock::now() < end) {
            pollfd ready{fd, POLLIN, 0};
            ::poll(&ready, 1, 100);
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string(event->name).rfind(prefix, 0) == 0) {
                    return true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }

private:
    int fd;
    std::string prefix;
};

}  // namespace

TEST_F(SamplePatches, AnInstallationAppliesThePatchesOfItsReleaseAndLaterOnlyNewOnes)
{
    const std::string patches = sample.served() + "/quarn/12.6.0/patches/";
    // The other test starts from the box this installation leaves.
    installedBox().make([&] {
        const RunResult r = install();
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(readFile(indexPage), readFile(patches + "3/index.html"));
        EXPECT_EQ(readFile(panelConf), readFile(patches + "3/panel.conf"));
        EXPECT_EQ(sh("stat -c %a " + panelConf).out, "640\n");
        EXPECT_TRUE(contains(readFile(database), "<product id=\"quarn\" version=\"12.6.0\"")) << readFile(database);
        EXPECT_TRUE(contains(readFile(database), "<patch version=\"3\"")) << readFile(database);
        EXPECT_EQ(readFile(summary), "quarn-12.6.0-3");
        EXPECT_EQ(service.restarts(), 1);
        EXPECT_TRUE(contains(r.err, "Installing patches...\n")) << r.err;
        EXPECT_TRUE(contains(r.err, "\n\nPatches were installed successfully.\n")) << r.err;
    });
    ASSERT_FALSE(HasFatalFailure());
    // The components in the tree's order: those outside groups before the groups' members.
    const std::string installAction = "  <action version=\"1.0.0\" status=\"success\">\n"
                                      "    <release version=\"\" new_version=\"quarn_12_6_0\" mode=\"install\"/>\n"
                                      "    <components>\n"
                                      "      <component name=\"quarn/base\" mode=\"I\"/>\n"
                                      "      <component name=\"quarn/php\" mode=\"I\"/>\n"
                                      "      <component name=\"quarn/nginx\" mode=\"I\"/>\n"
                                      "      <component name=\"quarn/database\" mode=\"I\"/>\n"
                                      "      <component name=\"quarn/mail\" mode=\"I\"/>\n"
                                      "      <component name=\"quarn/imap\" mode=\"I\"/>\n"
                                      "    </components>\n"
                                      "  </action>\n";
    EXPECT_EQ(actions(), reports(installAction + patchAction));

    const RunResult releases = morvane({"--select-product-id", "quarn", "--select-release-id", "quarn_12_6_0",
                                        "--show-releases", "--enable-xml-output"});
    EXPECT_EQ(releases.exitCode, 0) << releases.out;
    EXPECT_TRUE(contains(releases.out, "installed_patch=\"3\"")) << releases.out;
    EXPECT_TRUE(contains(releases.out, "last_update=\"")) << releases.out;

    // Nothing to change: nothing is applied, restarted or reported.
    RunResult again = morvane({"update", "quarn"});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_TRUE(contains(again.err, "You already have the latest version of product(s) and all the selected "
                                    "components\ninstalled. Installation will not continue."))
        << again.err;
    EXPECT_TRUE(contains(readFile(logFile), "Patch for quarn 12.6.0 will not be installed since it is already applied."));
    EXPECT_EQ(service.restarts(), 1);
    EXPECT_EQ(actions(), reports(installAction + patchAction));

    // A patch published later is applied alone, by the same command. Its
    // second file cannot be put in place: the run says which patch and file
    // failed, puts the first file back and never speaks of packages, which
    // are all installed.
    publishPatch4();
    sh("rm " + panelConf + " && mkdir " + panelConf);
    again = morvane({"update", "quarn"});
    EXPECT_EQ(again.exitCode, 1) << again.out << again.err;
    EXPECT_TRUE(contains(again.out, "\nERROR: can't apply patch quarn-12.6.0~patch4\ncan't replace " + panelConf +
                                        " with " + sample.url() + "quarn/12.6.0/patches/4.conf\nCan't overwrite " +
                                        panelConf + ": Is a directory\nPatch quarn-12.6.0~patch4 was not applied; "
                                        "the next run of the installer applies it again.\n"))
        << again.out;
    EXPECT_FALSE(contains(again.out, "packages")) << again.out;
    EXPECT_FALSE(contains(again.err, "All patches were applied.")) << again.err;
    EXPECT_EQ(readFile(indexPage), readFile(patches + "3/index.html"));
    EXPECT_EQ(sh("ls -A /opt/quarn/admin/htdocs").out, "index.html\n");
    EXPECT_EQ(readFile(summary), "quarn-12.6.0-3");
    EXPECT_EQ(service.restarts(), 1);

    // Once the file can be replaced, the next run applies the patch whole.
    sh("rmdir " + panelConf + " && cp " + patches + "3/panel.conf " + panelConf);
    again = morvane({"update", "quarn"});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_TRUE(contains(again.err, "All patches were applied.\n")) << again.err;
    EXPECT_EQ(readFile(indexPage), "patched 4 4.html\n");
    EXPECT_EQ(readFile(panelConf), "patched 4 4.conf\n");
    EXPECT_EQ(readFile(summary), "quarn-12.6.0-4");
    EXPECT_EQ(service.restarts(), 2);
    EXPECT_EQ(actions(), reports(installAction + patchAction + patchAction));
}

TEST_F(SamplePatches, AChangeThatWouldLeaveOnlyOlderPatchesStopsUnlessToldWhatToDo)
{
    installedBox().enter([this] { ASSERT_EQ(install().exitCode, 0); });
    ASSERT_FALSE(HasFatalFailure());
    // The source now offers only patches older than the applied one.
    ASSERT_EQ(sh("sed -i '/<patch version=\"3\"/,/<\\/patch>/d' " + description()).exitCode, 0);
    const std::string status = readFile("/var/lib/dpkg/status");
    const std::string report = readFile(timeReport);

    RunResult r = morvane({"add", "quarn", "--components", "dns"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "ERROR: Warning: you have installed a patch which is newer than the one available"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\nYou can use '--repatch' to force reinstallation of old patch.\n")) << r.out;
    // The status tells why the run stopped, not that it never finished.
    const RunResult queried = morvane({"--query-status"});
    EXPECT_TRUE(contains(queried.out, "\nMorvane failed: Warning: you have installed a patch which is newer"))
        << queried.out;

    r = morvane({"--select-product-id", "quarn", "--select-release-current", "--install-component", "dns",
                 "--no-daemon"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "\nYou can use '--reinstall-patch' to force reinstallation of old patch.\n")) << r.out;
    EXPECT_EQ(readFile("/var/lib/dpkg/status"), status);
    EXPECT_EQ(readFile(timeReport), report);

    r = morvane({"add", "quarn", "--components", "dns", "--skip-patch"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(readFile(logFile), "Patches will not be installed since --skip-patch option was specified."));
    EXPECT_TRUE(contains(readFile("/var/lib/dpkg/status"), "Package: quarn-dns\n"));
    EXPECT_EQ(readFile(summary), "quarn-12.6.0-3");
    EXPECT_EQ(service.restarts(), 1);
    // Adding a component to the installed release is an update of it.
    EXPECT_TRUE(contains(actions(), "    <release version=\"quarn_12_6_0\" mode=\"update\"/>\n"
                                    "    <components>\n"
                                    "      <component name=\"quarn/dns\" mode=\"I\"/>\n"
                                    "    </components>\n"))
        << actions();
}

TEST_F(SamplePatches, AFailedRepatchLeavesTheHostWithThePatchItHad)
{
    installedBox().enter([this] { ASSERT_EQ(install().exitCode, 0); });
    ASSERT_FALSE(HasFatalFailure());
    // Patches 1 and 2 are applied again, then patch 3 cannot put its second file in place.
    sh("rm " + panelConf + " && mkdir " + panelConf);
    const std::string recorded = readFile(database);
    const RunResult r = morvane({"update", "quarn", "--repatch"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "\nERROR: can't apply patch quarn-12.6.0~patch3\ncan't replace " + panelConf +
                                    " with " + sample.url() + "quarn/12.6.0/patches/3/panel.conf\nCan't overwrite " +
                                    panelConf + ": Is a directory\nPatch quarn-12.6.0~patch3 was not applied again, "
                                    "and the patches applied again before it were put back: quarn-12.6.0 keeps "
                                    "patch 3, as before this run.\n"))
        << r.out;
    EXPECT_EQ(readFile(indexPage), readFile(sample.served() + "/quarn/12.6.0/patches/3/index.html"));
    EXPECT_EQ(sh("ls -A /opt/quarn/admin/htdocs").out, "index.html\n");
    EXPECT_EQ(readFile(database), recorded);
    EXPECT_EQ(readFile(summary), "quarn-12.6.0-3");
    EXPECT_EQ(service.restarts(), 1);
}

TEST_F(SamplePatches, SigtermDuringAPatchStopsItsCommandAndPutsTheListsBack)
{
    installedBox().enter([this] { ASSERT_EQ(install().exitCode, 0); });
    ASSERT_FALSE(HasFatalFailure());
    // Patch 4 runs a command that waits while the hold file exists.
    const std::string started = "/tmp/patch4-started";
    const std::string hold = "/tmp/patch4-hold";
    writeFile(hold, "");
    ASSERT_EQ(sh("sed -i 's|</product>|<patch version=\"4\"><package><shell cmd=\"touch " + started +
                 "; while [ -e " + hold + " ]; do sleep 0.1; done\"/></package></patch></product>|' " + description())
                  .exitCode,
              0);
    const std::string lists = "/etc/apt/sources.list.d/";
    const std::string persistent = readFile(lists + "quarn.list");

    testsupport::Background update({MORVANE_BINARY, "update", "quarn", "--source", sample.url() + "products.inf3"});
    ASSERT_TRUE(testsupport::waitForFile(started, 300)) << update.out() << update.err();
    // The run is applying the patch with its lists in place.
    ASSERT_TRUE(testsupport::waitForFile(lists + "50vt_morvane.list", 0));
    const std::vector<testsupport::ProcessInfo> commands = testsupport::descendantsOf(update.pid());
    ASSERT_FALSE(commands.empty());

    ::kill(update.pid(), SIGTERM);
    EXPECT_EQ(update.wait(60), 1) << update.out() << update.err();
    EXPECT_EQ(update.out().rfind("\nERROR: ", 0), 0u) << update.out();
    EXPECT_TRUE(contains(update.out(), "\nInterrupted by user\n")) << update.out();
    for (const testsupport::ProcessInfo& process : commands) {
        EXPECT_FALSE(testsupport::stillRuns(process)) << process.name << " " << process.pid << " outlived the run";
    }
    EXPECT_TRUE(contains(readFile(logFile), "stopped working (signal number 15)."));
    // The status names the interrupt, not the patch step that noticed it.
    const RunResult status = morvane({"--query-status"});
    EXPECT_TRUE(contains(status.out, "\nMorvane failed: Interrupted by user\n")) << status.out;
    EXPECT_EQ(sh("ls " + lists).out, "quarn.list\n");
    EXPECT_EQ(readFile(lists + "quarn.list"), persistent);
    EXPECT_EQ(readFile(summary), "quarn-12.6.0-3");

    // The next run applies the patch.
    sh("rm " + hold);
    const RunResult again = morvane({"update", "quarn"});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(readFile(summary), "quarn-12.6.0-4");
}

TEST_F(SamplePatches, SigtermWhileAPatchWritesItsFilesStopsBetweenItemsAndPutsThemBack)
{
    installedBox().enter([this] { ASSERT_EQ(install().exitCode, 0); });
    ASSERT_FALSE(HasFatalFailure());
    // Patch 4 replaces the index page, creates many pages beside it and then
    // replaces the settings: writing them all takes a while.
    const std::string dir = sample.served() + "/quarn/12.6.0/patches";
    const std::string htdocs = "/opt/quarn/admin/htdocs";
    std::string files;
    const auto addFile = [&](const std::string& name, const std::string& target, bool createNew) {
        writeFile(dir + "/" + name, "patched 4 " + name + "\n");
        const std::string md5 = sh("md5sum " + dir + "/" + name).out.substr(0, 32);
        files += "<file name=\"" + name + "\" target=\"" + target + "\" md5=\"" + md5 + "\"" +
                 (createNew ? " create_new=\"true\"" : "") + "/>";
    };
    addFile("4.html", indexPage, false);
    for (int page = 0; page < 300; ++page) {
        addFile("page" + std::to_string(page) + ".html", htdocs + "/page" + std::to_string(page) + ".html", true);
    }
    addFile("4.conf", panelConf, false);
    writeFile("/tmp/patch4.sed", "s|</product>|<patch version=\"4\"><package>" + files + "</package></patch></product>|");
    ASSERT_EQ(sh("sed -i -f /tmp/patch4.sed " + description()).exitCode, 0);
    const std::string page = readFile(indexPage);
    const std::string conf = readFile(panelConf);
    const std::string recorded = readFile(database);

    const CreationWatch firstCopy(htdocs, ".patch-update.");
    testsupport::Background update({MORVANE_BINARY, "update", "quarn", "--source", sample.url() + "products.inf3"});
    ASSERT_TRUE(firstCopy.wait(300)) << update.out() << update.err();
    ::kill(update.pid(), SIGTERM);
    EXPECT_EQ(update.wait(60), 1) << update.out() << update.err();
    EXPECT_EQ(update.out().rfind("\nERROR: ", 0), 0u) << update.out();
    EXPECT_TRUE(contains(update.out(), "\nInterrupted by user\n")) << update.out();
    // The patch is put back whole and not recorded; nothing of it is left beside the files.
    EXPECT_EQ(readFile(indexPage), page);
    EXPECT_EQ(readFile(panelConf), conf);
    EXPECT_EQ(sh("ls -A " + htdocs).out, "index.html\n");
    EXPECT_EQ(readFile(database), recorded);
    EXPECT_EQ(readFile(summary), "quarn-12.6.0-3");
    const RunResult status = morvane({"--query-status"});
    EXPECT_TRUE(contains(status.out, "\nMorvane failed: Interrupted by user\n")) << status.out;
}
