// The patch manager over descriptions served on loopback: reading, the
// selection table, application after an installation and its faults.

#include "PatchTestSupport.h"
#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Md5.h"
#include "common/Opsys.h"
#include "common/Termination.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "components/ComponentFixture.h"
#include "components/ComponentManager.h"
#include "install/Bootstrapper.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "patches/MicroUpdateManager.h"
#include "patches/PatchSettings.h"
#include "support/EnglishCatalog.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/Mounted.h"
#include "support/PanelServiceStandIn.h"
#include "support/TimeScale.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using testsupport::LogCapture;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

/// A loaded build of quarn 12.0, installed at that version, with its base
/// component up to date, and the patch descriptions it names served on
/// loopback below updates/. Targets of file items live in app.
class PatchRunTest : public patchtest::PatchTest {
protected:
    void SetUp() override
    {
        PatchTest::SetUp();
        testsupport::sh("mkdir -p " + served.path() + "/updates/files");
        // These are the values the Build below is made for, so the result does not depend on the
        // machine the tests run on.
        opsysOverrides = OpsysOverrides{"Linux", "Debian", "12", "x86_64", ""};
        Opsys::get();
        auto product = std::make_shared<Product>("quarn", "Quarn", false);
        product->setKeypackages({{"quarn-key"}});
        release = std::make_shared<Release>(product, "q12", "Quarn 12", "", "12.0", "0");
        Repository installed;
        // The release is recognised by its keypackage: quarn-key at 12.0 in this repository makes
        // it count as installed at its own version.
        installed.addPackage(Repository::keepForever(std::make_unique<Package>("quarn-key", "12.0")), nullptr);
        release->checkInstallation(installed);
        release->setSelected(true);
        // The build points at its release, not back, so both are freed with the test.
        build = std::make_shared<Build>(release, "Linux", "Debian", "12", "x86_64", "", "", "b.inf3", "");
        base = components.adopt(comptest::makeComponent(build, "base", ZuComponent::MODE_UP2DATE)).get();
        components.rootNodes.push_back(components.owning(base));
    }
    void TearDown() override
    {
        // The manager goes first: it points to the fetcher and the components, and its end writes
        // the database, which has to happen before the base fixture is torn down.
        manager.reset();
        // Both settings are global, so a value left behind would carry over into later tests.
        patchSettings::skipPatch = false;
        patchSettings::reinstallPatch = false;
        PatchTest::TearDown();
    }

    /// Serves text at updates/<name> and names it in the build.
    void publish(const std::string& name, const std::string& text)
    {
        writeFile(served.path() + "/updates/" + name, text);
        // The list grows with each call and is handed over whole, so a second publish adds to the
        // first. A case that wants a new set clears urls beforehand.
        urls.push_back("updates/" + name);
        build->setPatches(urls);
    }
    /// Serves a file item's content; its MD5.
    std::string serveFile(const std::string& name, const std::string& content)
    {
        const std::string path = served.path() + "/updates/files/" + name;
        writeFile(path, content);
        // Taken from the file as it is served, so description and content agree unless a case puts
        // another digest into the item.
        return md5HexOfFile(path);
    }
    /// A file element replacing app/<target> with files/<name>.
    std::string fileItem(const std::string& name, const std::string& target, const std::string& md5)
    {
        // The name is relative to the folder of the description, so files/a is fetched from
        // updates/files/a; the target is an absolute path below app.
        return "<file name=\"files/" + name + "\" target=\"" + app.path() + "/" + target + "\" md5=\"" + md5 +
               "\"/>";
    }
    /// Patches 1, 2 and 3, each replacing a.php with its own content; patch
    /// 3 also replaces b.php, with the MD5 given.
    std::string threePatches(const std::string& lastMd5 = std::string())
    {
        std::string patches;
        for (int n = 1; n <= 3; ++n) {
            const std::string v = std::to_string(n);
            // serveFile also writes the file, so building the text puts the content on the server
            // as well: for n = 2 that is a2, holding "a patched 2".
            patches += "<patch version=\"" + v + "\"><package>" +
                       fileItem("a" + v, "a.php", serveFile("a" + v, "a patched " + v + "\n"));
            if (n == 3) {
                // The file is served even when lastMd5 replaces its digest, so that a wrong digest
                // gives a mismatch and not a missing file.
                const std::string md5 = serveFile("b3", "b patched 3\n");
                patches += fileItem("b3", "b.php", lastMd5.empty() ? md5 : lastMd5);
            }
            patches += "</package></patch>";
        }
        return "<patches><product id=\"quarn\" version=\"12.0\">" + patches + "</product></patches>";
    }
    void load()
    {
        // The new manager is built before the assignment ends the old one. The build's patch names
        // have to be set by now, since the next line reads them.
        manager = std::make_unique<MicroUpdateManager>(&fetcher, &components);
        manager->addBuildPatchUrls(build);
    }
    std::vector<std::string> versions() const
    {
        std::vector<std::string> result;
        for (const auto& entry : manager->getProducts()) {
            for (const auto& patch : entry.patchSet) {
                // Gives product version and patch version as in "12.0~3", in the order the manager
                // holds them, so selection and sorting are checked together.
                result.push_back(entry.productVersion + "~" + patch->getVersion().toFullString());
            }
        }
        return result;
    }
    void record(const std::string& version)
    {
        // Changes the database in memory; a case that needs it on disk flushes it as well.
        MUInstalledDB::instance().setInstalled(MUPatch("quarn", "12.0", version, "", false, false, ""));
    }
    void addPostPatchAction(const std::string& command)
    {
        TiXmlElement element("action");
        element.SetAttribute("sequence", "post-patch");
        element.SetAttribute("exec-cmd", command);
        // addActions takes two lists, and the action goes into the second one; the first stays
        // empty.
        build->addActions({}, {Bootstrapper::keepForever(std::make_unique<Bootstrapper::Action_ExecCmd>(element, "q12"))});
    }

    testsupport::EnglishCatalog english;
    testsupport::TempDir served;
    testsupport::TempDir cache;
    testsupport::TempDir app;
    // Members are built in the order they are declared: the server needs the path of served, and
    // the fetcher needs the server's URL and the path of cache.
    testsupport::LoopbackServer server{{"--root", served.path()}};
    FileFetcher fetcher{server.url(), cache.path()};
    std::shared_ptr<Release> release;
    std::shared_ptr<Build> build;
    ComponentManager components;
    // Owned by components, which adopted it in SetUp, so it must not be used or freed apart from
    // them.
    ZuComponent* base = nullptr;
    std::vector<std::string> urls;
    // Declared last and therefore destroyed first, before the fetcher and the components it points
    // to.
    std::unique_ptr<MicroUpdateManager> manager;
};

TEST_F(PatchRunTest, DescriptionsAreReadInOrderWithOnePatchPerVersion)
{
    const std::string a = serveFile("a", "a\n");
    publish("first.xml",
            "<patches>"
            "<product id=\"quarn\" version=\"11.0\"><patch version=\"1\"/></product>"
            "<product id=\"quarn\" version=\"12.0\">"
            "<patch version=\"10\" timestamp=\"t10\" security=\"yes\" type=\"hotfix\"/>"
            "<patch version=\"3\"><package>" + fileItem("a", "a.php", a) + "</package></patch>"
            "<patch version=\"3\"><package><shell cmd=\"true\"/><shell cmd=\"true\"/></package></patch>"
            "</product></patches>");
    publish("second.xml", "<patches><product id=\"quarn\" version=\"12.0\"><patch version=\"5\"/></product></patches>");
    LogCapture log(2);
    load();

    // The files bring 10, 3, 3 and then 5, so this order comes from sorting by version across both
    // descriptions. Sorted as text, 10 would come before 3.
    EXPECT_EQ(versions(), (std::vector<std::string>{"12.0~3", "12.0~5", "12.0~10"}));
    const auto latest = manager->getLatestPatch("quarn", "12.0");
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->getTimestamp(), "t10");
    EXPECT_TRUE(latest->isSecurity());
    EXPECT_EQ(latest->getType(), "hotfix");
    // The first patch 3 read stays, with its one file item.
    const auto patches = manager->getPatches("quarn", "12.0");
    ASSERT_EQ(patches.size(), 3u);
    // The second patch 3 has two shell items, so a count of one tells which of the two was kept.
    EXPECT_EQ((*patches.begin())->getItems().size(), 1u);
    // The build is for 12.0, so the 11.0 product is left out, with a line in the log, while the
    // rest of its file is still read.
    EXPECT_TRUE(manager->getPatches("quarn", "11.0").empty());
    EXPECT_FALSE(manager->getLatestPatch("quarn", "11.0"));
    EXPECT_EQ(manager->latestPatchVersion("quarn", "12.0"), "10");
    EXPECT_TRUE(contains(log.text(), "Skipping the patch from updates/first.xml for quarn version 11.0 because it is "
                                     "incompatible with build for "))
        << log.text();
}

TEST_F(PatchRunTest, DescriptionFaultsSkipTheRestOfTheirFile)
{
    struct Case {
        // The field logged is a part of the expected log text, and kept lists the patches that
        // remain after the fault.
        std::string name, patches, logged;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"empty md5", "<patch version=\"1\"/><patch version=\"2\"><package>\n<file name=\"x\" md5=\"\"/></package></patch>",
         "Unable to process patch config: updates/d.xml: Failed to parse the patch file at  (line 2 column 1)\n"
         "parse error: attribute 'md5' is empty at  (line 2 column 1)\n",
         {"12.0~1"}},
        {"comment only", "<patch version=\"1\"/><patch version=\"2\"><!-- none --></patch><patch version=\"3\"/>",
         "Unable to process patch config: updates/d.xml: ", {"12.0~1"}},
        {"unknown item", "<patch version=\"1\"><package><copy/></package></patch>",
         "Unsupported item type: copy  (line 1 column ", {}},
        {"empty version", "<patch version=\"\"/>", "Unable to process patch config: updates/d.xml: ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same name is published in each round, so without this the build would list the file
        // several times.
        urls.clear();
        publish("d.xml", "<patches><product id=\"quarn\" version=\"12.0\">" + c.patches + "</product></patches>");
        LogCapture log(0);
        load();
        EXPECT_TRUE(contains(log.text(), c.logged)) << log.text();
        EXPECT_EQ(versions(), c.kept);
    }
}

TEST_F(PatchRunTest, AnUnreadableDescriptionIsSkippedAndAWrongRootEndsTheLoading)
{
    // Named in the build but not written to served, so the request for it fails.
    urls = {"updates/missing.xml"};
    build->setPatches(urls);
    {
        LogCapture log(0);
        load();
        // A description that cannot be fetched costs a line in the log; loading itself goes on
        // without an exception.
        EXPECT_TRUE(contains(log.text(), "Unable to process patch config: updates/missing.xml: ")) << log.text();
        EXPECT_TRUE(manager->getProducts().empty());
    }
    urls.clear();
    publish("root.xml", "<patch/>");
    // Built here and not through load(), so that the reading of the description stands alone
    // inside the try block.
    manager = std::make_unique<MicroUpdateManager>(&fetcher, &components);
    try {
        manager->addBuildPatchUrls(build);
        ADD_FAILURE() << "no tinybind::err";
    } catch (const tinybind::err& e) {
        EXPECT_EQ(e.message, "Root element name not match");
    }
}

TEST_F(PatchRunTest, SelectionDecisionsFollowTheRecordedPatchAndTheFlags)
{
    publish("p.xml", "<patches><product id=\"quarn\" version=\"12.0\"><patch version=\"1\"/><patch version=\"2\"/>"
                     "<patch version=\"3\"/></product></patches>");
    record("2");
    // Joins each visited patch and its decision into one string, so a single comparison covers the
    // choice, the order and the reasons.
    struct Visits : MicroUpdateManager::Visitor {
        using Visitor::Visitor;
        void visit(const std::weak_ptr<MUPatch>& patch, ZuComponent*, int decision) override
        {
            seen += patch.lock()->getVersion().toString() + ":" + std::to_string(decision) + " ";
        }
        std::string seen;
    };
    struct Case {
        bool reinstall, old;
        std::string seen;
    };
    // Patch 2 is recorded. Without a flag just the newer patch 3 is visited, with decision 0;
    // reinstalling adds patch 2 itself with decision 1; asking for old patches too adds patch 1
    // with decision 2.
    for (const Case& c : std::vector<Case>{{false, false, "3:0 "}, {true, false, "2:1 3:0 "}, {true, true, "1:2 2:1 3:0 "}}) {
        load();
        if (c.reinstall) {
            // The call itself asks for reinstallation, and its argument says whether patches older
            // than the recorded one are wanted as well.
            manager->setForceReinstall(c.old);
        }
        Visits visits(&components);
        manager->accept(visits, "");
        EXPECT_EQ(visits.seen, c.seen);
    }

    // Only older patches on offer: unsafe only once reinstallation is asked for.
    MUInstalledDB::discardInstance();
    // The instance was dropped first, so the next use finds no file and record("3") starts from an
    // empty database.
    testsupport::sh("rm -rf /root/.morvane");
    record("3");
    load();
    EXPECT_FALSE(manager->isPatchUnsafe());
    EXPECT_FALSE(manager->isForceOld());
    manager->setForceReinstall(false);
    EXPECT_TRUE(manager->isPatchUnsafe());
    // Reinstallation was asked for with false, which leaves the older patches out of it.
    EXPECT_FALSE(manager->isForceOld());
    EXPECT_TRUE(manager->needsPatch(""));
}

TEST_F(PatchRunTest, PatchesAreAppliedInOrderOnceAndTheServiceRestarts)
{
    writeFile(app.path() + "/a.php", "a\n");
    writeFile(app.path() + "/b.php", "b\n");
    publish("p.xml", threePatches());
    testsupport::PanelServiceStandIn service;
    // The double quotes let the shell expand the variable, so v receives the version the action
    // was given.
    addPostPatchAction("echo \"$MICROUPDATE_VERSION\" > " + app.path() + "/v");
    {
        LogCapture log(1);
        load();
        manager->markComponentsWithMicroUpdates();
        EXPECT_TRUE(base->isMicroUpdateAvailable());
        // The result tells whether something was applied: true here, false in the second run
        // below.
        EXPECT_TRUE(manager->processPatches(nullptr, nullptr));
        EXPECT_TRUE(contains(log.text(), "Patch for quarn 12.0 will be installed.\nInstalling patches...\n")) << log.text();
        EXPECT_TRUE(contains(log.text(), "\n\nPatches were installed successfully.\n")) << log.text();
    }
    // The three patches replaced the same file in turn, so the content of patch 3 shows that it
    // came last.
    EXPECT_EQ(readFile(app.path() + "/a.php"), "a patched 3\n");
    EXPECT_EQ(readFile(app.path() + "/b.php"), "b patched 3\n");
    // The action sees the last patch applied, not the first.
    EXPECT_EQ(readFile(app.path() + "/v"), "3\n");
    // One restart serves the three patches together.
    EXPECT_EQ(service.restarts(), 1);
    EXPECT_EQ(readFile(patchtest::summaryPath), "quarn-12.0-3");
    EXPECT_TRUE(contains(readFile(patchtest::dbPath), "version=\"3\""));

    // A second run applies nothing and restarts nothing.
    LogCapture log(1);
    // The new manager finds patch 3 recorded, which covers 1 and 2 as well.
    load();
    EXPECT_FALSE(manager->processPatches(nullptr, nullptr));
    EXPECT_TRUE(contains(log.text(), "Patch for quarn 12.0 will not be installed since it is already applied."))
        << log.text();
    EXPECT_EQ(service.restarts(), 1);
}

TEST_F(PatchRunTest, AWrongDigestInTheLastItemReplacesNothing)
{
    writeFile(app.path() + "/a.php", "a\n");
    writeFile(app.path() + "/b.php", "b\n");
    // The digest has the right form, so the description loads and the mismatch shows up when the
    // file is downloaded.
    publish("p.xml", threePatches("0123456789abcdef0123456789abcdef"));
    testsupport::PanelServiceStandIn service;
    load();
    // Patch 3 stops the download pass: patches 1 and 2 are not applied either, and the error says so.
    const std::string text = testsupport::errorOf([&] { manager->processPatches(nullptr, nullptr); });
    EXPECT_TRUE(contains(text, "\nThese patches were not applied: quarn-12.0~patch1, quarn-12.0~patch2, "
                               "quarn-12.0~patch3.\n"))
        << text;
    // The offset is the length of the text less the last name, its full stop and the newline, so
    // nothing may follow the list of patches.
    EXPECT_EQ(text.substr(text.size() - 1 - std::string("quarn-12.0~patch3.").size()), "quarn-12.0~patch3.\n");
    // The files of the three patches are fetched before the first target is replaced, so a.php
    // keeps its content even though patches 1 and 2 have good files.
    EXPECT_EQ(readFile(app.path() + "/a.php"), "a\n");
    EXPECT_EQ(readFile(app.path() + "/b.php"), "b\n");
    EXPECT_EQ(service.restarts(), 0);
    // No entry at all for the product version, so the next run starts with patch 1 again.
    EXPECT_EQ(MUInstalledDB::instance().lastPatch("quarn", "12.0"), nullptr);
}

TEST_F(PatchRunTest, AnInterruptWhileDownloadingReplacesNothingAndRecordsNothing)
{
    writeFile(app.path() + "/a.php", "a\n");
    writeFile(app.path() + "/b.php", "b\n");
    publish("p.xml", threePatches());
    // Patch 0 lies below the three on offer and gives the database a stored state to compare with
    // after the interrupt.
    record("0");
    MUInstalledDB::instance().flush();
    const std::string recorded = readFile(patchtest::dbPath);
    // The last file of patch 3 trickles in, a byte at a time, until the interrupt.
    testsupport::TempDir scripts;
    writeFile(scripts / "slow.json",
              "{\"/updates/files/b3\": [{\"body\": \"b patched 3\\n\", \"chunk\": 1, \"delay\": 1}]}");
    // Serves the same folder as the fixture's server, with b3 alone answered from the script.
    testsupport::LoopbackServer slow{{"--root", served.path(), "--script", scripts / "slow.json"}};
    FileFetcher slowFetcher(slow.url(), cache.path());
    testsupport::PanelServiceStandIn service;

    struct sigaction action = {};
    // A lambda without captures converts to the plain function pointer that sa_handler takes. It
    // passes the signal on as a request, which the download notices later.
    action.sa_handler = [](int signal) { requestTermination(signal); };
    struct sigaction saved;
    ASSERT_EQ(::sigaction(SIGINT, &action, &saved), 0);
    // A request left from earlier would stop the run before it reached the file that matters here.
    resetTermination();
    // load() would use the fixture's fetcher, and with it the server that answers at once.
    manager = std::make_unique<MicroUpdateManager>(&slowFetcher, &components);
    manager->addBuildPatchUrls(build);
    // Waiting for the request of b3 places the interrupt after the files of patches 1 and 2 were
    // fetched and while the last one is on its way.
    std::thread interrupter([&] {
        testsupport::waitUntil("the request of the third file", 30,
                               [&] { return !slow.requestTimes("/updates/files/b3").empty(); },
                               std::chrono::milliseconds(10));
        ::kill(::getpid(), SIGINT);
    });
    const std::string raised = testsupport::errorOf([&] { manager->processPatches(nullptr, nullptr); });
    // The thread has to end before the old handler comes back, or a late SIGINT could meet the
    // default action and end the test process.
    interrupter.join();
    // The manager points to slowFetcher, which is local to this case and would be gone before the
    // fixture's TearDown.
    manager.reset();
    ::sigaction(SIGINT, &saved, nullptr);
    resetTermination();

    EXPECT_EQ(raised.substr(0, 5), "2221 ") << raised;
    EXPECT_TRUE(contains(raised, "Interrupted by user\n")) << raised;
    EXPECT_EQ(readFile(app.path() + "/a.php"), "a\n");
    EXPECT_EQ(readFile(app.path() + "/b.php"), "b\n");
    EXPECT_EQ(testsupport::sh("ls " + app.path()).out, "a.php\nb.php\n");
    // The whole text is compared, so not even a time in the database may have changed.
    EXPECT_EQ(readFile(patchtest::dbPath), recorded);
    EXPECT_EQ(service.restarts(), 0);
}

TEST_F(PatchRunTest, AFailureMidwayKeepsTheEarlierPatchesAndPutsTheFailedOneBack)
{
    writeFile(app.path() + "/a.php", "a\n");
    writeFile(app.path() + "/b.php", "b\n");
    publish("p.xml", threePatches());
    testsupport::PanelServiceStandIn service;
    // A mount point cannot be renamed over: patch 3 replaces a.php, then fails on b.php.
    const std::string locked = app.path() + "/b.php";
    testsupport::Mounted readOnly = testsupport::Mounted::readOnly(locked);
    // Without the mount, patch 3 would succeed and the case would prove nothing.
    ASSERT_TRUE(readOnly.ok()) << readOnly.failure();
    load();
    const error e = testsupport::caughtError([&] { manager->processPatches(nullptr, nullptr); });
    // Ended here and not in TearDown, because the files it writes are read below.
    manager.reset();
    EXPECT_TRUE(readOnly.unmount()) << readOnly.failure();

    // The error carries both levels, the file that could not be replaced and the patch it belonged
    // to.
    EXPECT_TRUE(contains(e.text(), "Can't overwrite " + locked + ": ")) << e.text();
    EXPECT_TRUE(contains(e.text(), "can't apply patch quarn-12.0~patch3")) << e.text();
    // Only patch 3 was not applied, and it says so itself.
    EXPECT_FALSE(contains(e.text(), "These patches were not applied")) << e.text();
    // Patches 1 and 2 stay applied and recorded, written by the manager's end; patch 3 is put back.
    EXPECT_EQ(readFile(app.path() + "/a.php"), "a patched 2\n");
    // Patch 3 changed a.php and was taken back to the state patch 2 gave it; b.php could not be
    // replaced at all.
    EXPECT_EQ(readFile(locked), "b\n");
    EXPECT_EQ(readFile(patchtest::summaryPath), "quarn-12.0-2");
    EXPECT_TRUE(contains(readFile(patchtest::dbPath), "version=\"2\"")) << readFile(patchtest::dbPath);
    EXPECT_FALSE(contains(readFile(patchtest::dbPath), "version=\"3\"")) << readFile(patchtest::dbPath);
    // A run that ends in an error does not restart the service, though two of its patches stay
    // applied.
    EXPECT_EQ(service.restarts(), 0);
}

TEST_F(PatchRunTest, WhatAKilledRunLeftBesideTheTargetsIsRemovedByTheNext)
{
    writeFile(app.path() + "/a.php", "a patched 3\n");
    writeFile(app.path() + "/b.php", "b patched 3\n");
    writeFile(app.path() + "/c.php", "c\n");
    publish("p.xml", threePatches());
    // With patch 3 recorded there is nothing to apply, so the removal of leftovers has to happen
    // without a replacement taking place.
    record("3");
    // What a run killed while it replaced a file leaves: the copy not yet
    // renamed over its target, or, once it was, a second name of the file
    // replaced (a link, for a link). Beside them, names the panel's own
    // files may have, and leftovers' names on what no run leaves, stay.
    const std::string dir = app.path();
    // A leftover has one of two prefixes, a dot and six characters. Of the names meant to stay,
    // "toolong" has seven characters, "Qw34E" has five, "Dir123" is a directory and "Ln56Ky" is a
    // link under the update prefix, where a regular file is expected. The commands are joined with
    // &&, so a step that fails shows in the exit code.
    ASSERT_EQ(testsupport::sh("cd " + dir + " && echo a > old && ln old .patch-original.Ab12Cd && rm old && "
                              "ln -s c.php .patch-original.Zz99Yy && echo keep > .patch-original.toolong && "
                              "echo keep > .patch-original-x1 && mkdir .patch-original.Dir123 && "
                              "echo copy > .patch-update.Qw34Er && ln -s c.php .patch-update.Ln56Ky && "
                              "echo keep > updateAb12Cd && echo keep > .patch-update.Qw34E")
                  .exitCode,
              0);
    testsupport::PanelServiceStandIn service;
    LogCapture log(1);
    load();
    // Cleaning up does not count as applying a patch, so the result is false.
    EXPECT_FALSE(manager->processPatches(nullptr, nullptr));
    for (const char* left : {"/.patch-original.Ab12Cd", "/.patch-original.Zz99Yy", "/.patch-update.Qw34Er"}) {
        EXPECT_TRUE(contains(log.text(), "Removed " + dir + left + ", left by a run of the installer that was "
                                         "interrupted\n"))
            << log.text();
    }
    // The option -A lists names that begin with a dot, so the whole content of the folder is
    // compared and a file removed by mistake would show.
    EXPECT_EQ(testsupport::sh("ls -A " + dir).out,
              ".patch-original-x1\n.patch-original.Dir123\n.patch-original.toolong\n.patch-update.Ln56Ky\n"
              ".patch-update.Qw34E\na.php\nb.php\nc.php\nupdateAb12Cd\n");
    // The targets keep what they hold.
    EXPECT_EQ(readFile(dir + "/a.php"), "a patched 3\n");
    // The removed link pointed at c.php, and taking the link away must leave the file it names
    // alone.
    EXPECT_EQ(readFile(dir + "/c.php"), "c\n");
}

TEST_F(PatchRunTest, AFailedReapplicationLeavesTheProductWithAPatchItsRecordNames)
{
    // The product has patch 3; --reinstall-patch applies 1, 2 and 3 again,
    // and one of them fails.
    struct Case {
        std::string name;
        std::string firstExtra;  ///< more items of patch 1
        std::string secondFile;  ///< the file item of patch 2
        // Expected at e.lines.front(), the line that says what state the product was left in.
        std::string lastLine;
        std::string aAfter;
        // The patch the database names after the failed run.
        std::string recorded;
    };
    const std::string a2 = fileItem("a2", "a.php", serveFile("a2", "a patched 2\n"));
    // Differs from everything the server offers, so a file put back can be told from one patched
    // again.
    const std::string had = "a.php as the product had it\n";
    // Three outcomes. When the patches before the failure replaced files alone, they are put back
    // and the record stays at 3. When patch 1 ran a command, 1 and 2 stay and the record goes down
    // from 3 to 2. When the file of patch 2 cannot be downloaded, nothing has been replaced yet.
    const std::vector<Case> cases = {
        {"the third fails", "", a2,
         "Patch quarn-12.0~patch3 was not applied again, and the patches applied again before it were put back: "
         "quarn-12.0 keeps patch 3, as before this run.",
         had, "3"},
        {"the first ran a command", "<shell cmd=\"true\"/>", a2,
         "Patch quarn-12.0~patch3 was not applied again; the patches applied again before it stay, since what they "
         "did cannot all be undone: quarn-12.0 is at patch 2 now, and the next run of the installer applies the "
         "patches after it.",
         "a patched 2\n", "2"},
        {"the second cannot be downloaded", "", fileItem("gone", "a.php", serveFile("a2", "a patched 2\n")),
         "Patch quarn-12.0~patch2 was not applied again: quarn-12.0 keeps patch 3, as before this run.", had,
         "3"},
    };
    const std::string locked = app.path() + "/b.php";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MUInstalledDB::discardInstance();
        // Clears what the round before stored, after the instance that held it was dropped.
        testsupport::sh("rm -rf /root/.morvane /var/nordavine");
        record("3");
        // The run has to start from a database on disk, as an earlier run of the installer would
        // have left it.
        MUInstalledDB::instance().flush();
        writeFile(app.path() + "/a.php", had);
        writeFile(locked, "b patched 3\n");
        urls.clear();
        publish("p.xml",
                "<patches><product id=\"quarn\" version=\"12.0\">"
                "<patch version=\"1\"><package>" + fileItem("a1", "a.php", serveFile("a1", "a patched 1\n")) +
                    c.firstExtra + "</package></patch>"
                "<patch version=\"2\"><package>" + c.secondFile + "</package></patch>"
                "<patch version=\"3\"><package>" + fileItem("a3", "a.php", serveFile("a3", "a patched 3\n")) +
                    fileItem("b3", "b.php", serveFile("b3", "b patched 3\n")) + "</package></patch>"
                "</product></patches>");
        testsupport::PanelServiceStandIn service;
        // A mount point cannot be renamed over: patch 3 replaces a.php, then fails on b.php.
        testsupport::Mounted readOnly = testsupport::Mounted::readOnly(locked);
        ASSERT_TRUE(readOnly.ok()) << readOnly.failure();
        patchSettings::reinstallPatch = true;
        load();
        const error e = testsupport::caughtError([&] { manager->processPatches(nullptr, nullptr); });
        manager.reset();
        // The second run below has to be an ordinary one, without reinstallation.
        patchSettings::reinstallPatch = false;
        // The mount has to go before the second run, in which patch 3 may have to replace b.php.
        EXPECT_TRUE(readOnly.unmount()) << readOnly.failure();

        EXPECT_EQ(e.lines.front(), c.lastLine) << e.text();
        EXPECT_EQ(readFile(app.path() + "/a.php"), c.aAfter);
        // Patch 3 had already been applied to b.php before the run, and the failed attempt leaves
        // it that way.
        EXPECT_EQ(readFile(locked), "b patched 3\n");
        // Nothing kept for putting back stays beside the files.
        EXPECT_EQ(testsupport::sh("ls -A " + app.path()).out, "a.php\nb.php\n");
        EXPECT_EQ(readFile(patchtest::summaryPath), "quarn-12.0-" + c.recorded);
        EXPECT_TRUE(contains(readFile(patchtest::dbPath), "<patch version=\"" + c.recorded + "\""))
            << readFile(patchtest::dbPath);
        EXPECT_EQ(service.restarts(), 0);

        // A run without --reinstall-patch applies what comes after the recorded patch.
        load();
        // With 2 recorded, patch 3 is left to apply and the result is true; with 3 recorded there
        // is nothing to do.
        EXPECT_EQ(manager->processPatches(nullptr, nullptr), c.recorded != "3");
        manager.reset();
        // Whichever way the first run ended, the product is at patch 3 after this one.
        EXPECT_EQ(readFile(patchtest::summaryPath), "quarn-12.0-3");
        EXPECT_EQ(readFile(app.path() + "/a.php"), c.recorded == "3" ? had : "a patched 3\n");
    }
}

TEST_F(PatchRunTest, AFailedDownloadLeavesNothingInTheDownloadFolder)
{
    writeFile(app.path() + "/a.php", "a\n");
    const std::string content = "a patched\n";
    // Used as well for items that fail for another reason, so that a digest mismatch cannot be the
    // cause there.
    const std::string md5 = md5HexOfData(content);
    // The file "slow" trickles in, a byte at a time.
    testsupport::TempDir scripts;
    // The file "huge" is 64 MiB sent without a length, past what a patch file may be.
    writeFile(scripts / "slow.json",
              "{\"/updates/files/slow\": [{\"body\": \"a patched\\n\", \"chunk\": 1, \"delay\": 1}],"
              " \"/updates/files/huge\": [{\"size\": 67108864, \"length\": null, \"chunk\": 65536}]}");
    testsupport::LoopbackServer slow{{"--root", served.path(), "--script", scripts / "slow.json"}};
    FileFetcher slowFetcher(slow.url(), cache.path());
    const std::uint64_t savedBound = FileFetcher::maxUnlistedBytes;
    // The bound is static, shared by the fetchers of the process, so it is saved first and put
    // back at the end. 1024 times 1024 bytes is the 1 MiB the expected message names.
    FileFetcher::maxUnlistedBytes = 1024 * 1024;
    serveFile("a", content);
    struct Case {
        std::string name;
        std::string item;
        // Tells the helper thread whether to send SIGINT in this round.
        bool interrupt;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"not found", fileItem("gone", "a.php", md5), false, "Failed to download the file "},
        {"wrong digest", fileItem("a", "a.php", "0123456789abcdef0123456789abcdef"), false,
         "The MD5 checksum of the "},
        {"interrupted", fileItem("slow", "a.php", md5), true, "Interrupted by user"},
        {"too large", fileItem("huge", "a.php", md5), false, "the file is larger than 1 MiB"},
    };
    struct sigaction action = {};
    action.sa_handler = [](int signal) { requestTermination(signal); };
    struct sigaction saved;
    ASSERT_EQ(::sigaction(SIGINT, &action, &saved), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "interrupted" round leaves a request behind, which would otherwise stop the "too
        // large" round that follows it.
        resetTermination();
        // Files fetched in an earlier round must not answer for this one, and a partial file found
        // later has to come from this round.
        testsupport::sh("rm -rf " + cache.path() + "/*");
        urls.clear();
        publish("p.xml", "<patches><product id=\"quarn\" version=\"12.0\"><patch version=\"1\"><package>" + c.item +
                             "</package></patch></product></patches>");
        manager = std::make_unique<MicroUpdateManager>(&slowFetcher, &components);
        manager->addBuildPatchUrls(build);
        // Started in each round but idle unless the case asks for the interrupt. Waiting for
        // slow.tmp makes sure there is a partial file to remove when the signal arrives; if it
        // does not appear, no signal is sent.
        std::thread interrupter([&] {
            // Once the download has begun to fill its file.
            if (c.interrupt && testsupport::waitForFile(cache / "updates/files/slow.tmp", 30)) {
                ::kill(::getpid(), SIGINT);
            }
        });
        const std::string raised = testsupport::errorOf([&] { manager->processPatches(nullptr, nullptr); });
        // Joined before the next round resets the request, so a signal cannot spill over into it.
        interrupter.join();
        manager.reset();
        EXPECT_TRUE(contains(raised, c.cause)) << raised;
        // Partial downloads carry the ending .tmp, so an empty result means that none was left,
        // however the download ended.
        EXPECT_EQ(testsupport::sh("find " + cache.path() + " -name '*.tmp'").out, "");
        EXPECT_EQ(readFile(app.path() + "/a.php"), "a\n");
    }
    ::sigaction(SIGINT, &saved, nullptr);
    resetTermination();
    FileFetcher::maxUnlistedBytes = savedBound;
    // The server counts what it sent: the transfer stopped near the bound.
    EXPECT_TRUE(testsupport::waitUntil("the server to see the transfer end", 30,
                                       [&] { return !slow.sentBytes("/updates/files/huge").empty(); }));
    // Of the 64 MiB offered, less than 16 MiB may have gone out. The margin above the 1 MiB bound
    // leaves room for data sent before the server notices that the client has gone.
    EXPECT_LT(slow.sentBytes("/updates/files/huge").front(), 16 * 1024 * 1024);
}

TEST_F(PatchRunTest, AFailedPatchIsPutBackWholeAndNamesWhatFailed)
{
    // The patch replaces a.php, creates c.php, then fails on its third file.
    const std::string full = "/opt/qtest/full";
    // A small mount of its own, so the third target's folder can be filled up without taking space
    // from app.
    const testsupport::Mounted small = testsupport::Mounted::tmpfs(full, "size=64k");
    ASSERT_TRUE(small.ok()) << small.failure();
    // One item replaces a file and the other creates one, so undoing has to restore a.php and
    // remove c.php.
    const std::string good = "<file name=\"files/a\" target=\"" + app.path() + "/a.php\" md5=\"" +
                             serveFile("a", "a patched\n") + "\"/>" + "<file name=\"files/c\" target=\"" +
                             app.path() + "/c.php\" create_new=\"true\" md5=\"" + serveFile("c", "c new\n") + "\"/>";
    // 4096 bytes, so that the file cannot fit on the mount once the filler has taken its space.
    const std::string md5 = serveFile("b", std::string(4096, 'b'));
    const std::string source = server.url() + "updates/files/b";
    struct Case {
        std::string name;
        // Runs after the starting files are written and before the listings are taken, so what it
        // sets up belongs to the state that must come back.
        std::function<void()> arrange;
        std::string file;  ///< the third item
        std::string cause;
    };
    // The cases depend on their order: the filler of "full folder" stays until the next case
    // removes it, together with b.php, and puts a directory in its place. The filler asks for 400
    // KiB on a 64 KiB mount.
    const std::vector<Case> cases = {
        {"missing on the server", [] {},
         "<file name=\"files/gone\" target=\"" + full + "/b.php\" md5=\"" + md5 + "\"/>",
         "file " + server.url() + "updates/files/gone for " + full + "/b.php\nFailed to download the file " +
             server.url() + "updates/files/gone:"},
        {"wrong digest", [] {},
         "<file name=\"files/b\" target=\"" + full + "/b.php\" md5=\"0123456789abcdef0123456789abcdef\"/>",
         "file " + source + " for " + full + "/b.php\nThe MD5 checksum of the " + source + " file does not match"},
        {"full folder",
         [&] { testsupport::sh("dd if=/dev/zero of=" + full + "/filler bs=4k count=100 2>/dev/null"); },
         "<file name=\"files/b\" target=\"" + full + "/b.php\" md5=\"" + md5 + "\"/>",
         "can't replace " + full + "/b.php with " + source + "\n"},
        {"a directory in the way",
         [&] { testsupport::sh("rm -f " + full + "/filler " + full + "/b.php && mkdir " + full + "/b.php"); },
         "<file name=\"files/b\" target=\"" + full + "/b.php\" md5=\"" + md5 + "\"/>",
         "Can't overwrite " + full + "/b.php: Is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(app.path() + "/a.php", "a\n");
        // A directory under that name could not be opened for writing, so the file is written just
        // when there is none.
        if (testsupport::sh("test -d " + full + "/b.php").exitCode != 0) {
            writeFile(full + "/b.php", "b\n");
        }
        c.arrange();
        // An empty time format leaves the times out, so the listings compare names, modes, owners,
        // link counts and sizes, and not the moment a file was put back.
        const std::string appBefore = testsupport::sh("ls -lA --time-style=+ " + app.path()).out;
        const std::string fullBefore = testsupport::sh("ls -lA --time-style=+ " + full).out;
        urls.clear();
        publish("p.xml", "<patches><product id=\"quarn\" version=\"12.0\"><patch version=\"1\"><package>" + good +
                             c.file + "</package></patch></product></patches>");
        load();
        const error e = testsupport::caughtError([&] { manager->processPatches(nullptr, nullptr); });
        // Ended in each round before the state is checked, so the checks also cover what its end
        // writes.
        manager.reset();
        const std::string shown = describeError(e);
        EXPECT_TRUE(contains(shown, c.cause)) << shown;
        EXPECT_TRUE(contains(shown, "\nPatch quarn-12.0~patch1 was not applied; the next run of the installer applies "
                                    "it again.\n"))
            << shown;
        // Nothing was done to the packages: the run says nothing of them.
        EXPECT_FALSE(contains(shown, "packages")) << shown;
        EXPECT_EQ(readFile(app.path() + "/a.php"), "a\n");
        // c.php was created before the third item failed, so an unchanged listing also shows that
        // it was removed again.
        EXPECT_EQ(testsupport::sh("ls -lA --time-style=+ " + app.path()).out, appBefore);
        EXPECT_EQ(testsupport::sh("ls -lA --time-style=+ " + full).out, fullBefore);
        // Looked up by product version: the failed patch leaves no entry, and so the next run
        // tries it again.
        EXPECT_EQ(MUInstalledDB::instance().lastPatch("quarn", "12.0"), nullptr);
    }

    // With room for the file, the next run applies the patch whole.
    testsupport::sh("rm -rf " + full + "/b.php && echo b > " + full + "/b.php");
    urls.clear();
    // The same two items as before, now with a third whose file exists and whose digest is right.
    // The filler went with the last case, so there is room for it.
    publish("p.xml", "<patches><product id=\"quarn\" version=\"12.0\"><patch version=\"1\"><package>" + good +
                         "<file name=\"files/b\" target=\"" + full + "/b.php\" md5=\"" + md5 +
                         "\"/></package></patch></product></patches>");
    load();
    EXPECT_TRUE(manager->processPatches(nullptr, nullptr));
    manager.reset();
    EXPECT_EQ(readFile(app.path() + "/a.php"), "a patched\n");
    EXPECT_EQ(readFile(app.path() + "/c.php"), "c new\n");
    EXPECT_EQ(readFile(full + "/b.php"), std::string(4096, 'b'));
    // The option -A would show hidden copies kept for putting back; after a success none may
    // remain in either folder.
    EXPECT_EQ(testsupport::sh("ls -A " + app.path()).out, "a.php\nc.php\n");
    EXPECT_EQ(testsupport::sh("ls -A " + full).out, "b.php\n");
}

TEST_F(PatchRunTest, PostPatchActionsAndTheRestartOnlyWarn)
{
    // The version is written in shell syntax: put into the command line as text it would run
    // touch, and the cd in the first action would make x appear in app.
    publish("p.xml", "<patches><product id=\"quarn\" version=\"12.0\"><patch version=\"$(touch x)\">"
                     "<package><shell cmd=\"true\"/></package></patch></product></patches>");
    testsupport::PanelServiceStandIn service(3);
    // Single quotes keep the shell from expanding the name, so v holds the literal text when the
    // command is run as it was written.
    addPostPatchAction("cd " + app.path() + " && echo '$MICROUPDATE_VERSION' > v");
    addPostPatchAction("exit 1");
    LogCapture log(1);
    load();
    // The patch itself was applied, so the result stays true; the version that is not used, the
    // failed action and the failed restart each cost a warning.
    EXPECT_TRUE(manager->processPatches(nullptr, nullptr));
    EXPECT_TRUE(contains(log.text(), "Warning: patch version '$(touch x)' is not used for $MICROUPDATE_VERSION"))
        << log.text();
    EXPECT_TRUE(contains(log.text(), "Warning: post-patch action failed: ")) << log.text();
    EXPECT_TRUE(contains(log.text(), "Warning: '/etc/init.d/hvd restart' exited with 3")) << log.text();
    EXPECT_EQ(readFile(app.path() + "/v"), "$MICROUPDATE_VERSION\n");
    EXPECT_FALSE(testsupport::waitForFile(app.path() + "/x", 0));
}

TEST_F(PatchRunTest, ProductsThatCannotTakePatchesAreSkippedWithTheirReason)
{
    publish("p.xml", "<patches><product id=\"quarn\" version=\"12.0\"><patch version=\"1\">"
                     "<package><shell cmd=\"true\"/></package></patch></product></patches>");
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string logged;
    };
    // The second case clears skipPatch itself. Were it still set, the product would be skipped for
    // the first reason and the second would not be seen.
    const std::vector<Case> cases = {
        {"skip-patch", [] { patchSettings::skipPatch = true; },
         "Patches will not be installed since --skip-patch option was specified."},
        {"not installed",
         [this] {
             patchSettings::skipPatch = false;
             Repository nothing;
             // The repository is empty and lacks quarn-key, so the release that SetUp had marked
             // as installed no longer counts as such.
             release->checkInstallation(nothing);
         },
         "Patch for quarn 12.0 will not be installed since the product is not installed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        LogCapture log(2);
        load();
        // Skipping is not an error: no exception comes, and the result says that nothing was
        // applied.
        EXPECT_FALSE(manager->processPatches(nullptr, nullptr));
        EXPECT_TRUE(contains(log.text(), c.logged)) << log.text();
        // A skipped product must not be recorded, so no database file appears.
        EXPECT_FALSE(testsupport::waitForFile(patchtest::dbPath, 0));
    }
}

}  // namespace
