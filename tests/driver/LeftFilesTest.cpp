// What a run of the installer killed between writing a file and renaming it
// into place leaves beside the files it keeps, and what the next run does
// with it. Every test runs in its own sandbox: the system directories are
// its own overlays, the lock file its own.
#include "common/Lock.h"
#include "support/LockHolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

using testsupport::exists;
using testsupport::runMorvane;
using testsupport::sh;
using testsupport::writeFile;

namespace {

/// One directory in which the installer replaces files by renaming a
/// temporary over them: what a killed run leaves there, and names beside
/// them that other programs (or the administrator) may have, which stay.
struct Site {
    const char* directory;
    std::vector<std::string> left;
    std::vector<std::string> others;
};

const std::vector<Site>& sites()
{
    static const std::vector<Site> table = {
        // The product's apt sources and logins, the run's own and their backups.
        {"/etc/apt/sources.list.d",
         {".quarn.list.tmpAb12Cd", ".50vt_morvane.list.tmpxY9z0Q", ".quarn.list.zu_back.tmp000000"},
         {"quarn.list", ".quarn.list.tmpAb12C", ".quarn.list.tmpAb12Cde", "quarn.list.tmpAb12Cd",
          ".other.list.tmpAb12Cd", ".quarn.list.tmp-b12Cd"}},
        {"/etc/apt/auth.conf.d",
         {".quarn.conf.tmpAb12Cd", ".50vt_morvane.conf.tmpAb12Cd", ".quarn.conf.zu_back.tmpAb12Cd"},
         {"other.conf", ".other.conf.tmpAb12Cd"}},
        // The yum configuration: the run's sources and its installation script.
        {"/etc/yum.repos.d", {".morvane-sources.repo.tmpAb12Cd"}, {"base.repo", ".base.repo.tmpAb12Cd"}},
        {"/usr/local/hvd/bin", {".yum_install.tmpAb12Cd"}, {"yum_install", ".other_tool.tmpAb12Cd"}},
        // The component options file and the database of applied patches.
        {"/root/.morvane",
         {".options.ini.tmpAb12Cd", "mudbAb12Cd"},
         {"options.ini", "mudbAb12C", "mudb.xml", "mudbAb12Cd.bak", "xmudbAb12Cd"}},
        // The summary of applied patches and the error-report consent files.
        {"/var/nordavine",
         {".installed-patches.tmpAb12Cd", ".feedback-product.tmpAb12Cd", ".feedback-group-id.tmpAb12Cd"},
         {"installed-patches", ".feedback-enabled.tmpAb12Cd", ".panel.tmpAb12Cd"}},
        // The action time report beside the log.
        {"/var/log/quarn/install", {".zu_action_time.xml.tmpAb12Cd"}, {".panel.log.tmpAb12Cd"}},
        // The error-report sender.
        {"/usr/local/hvd/admin/bin", {".send-error-report.tmpAb12Cd"}, {".panel-tool.tmpAb12Cd"}},
        // The checksum beside a cached build of the installer.
        {"/var/cache/nordavine_installer",
         {".morvane_3.21.0.md5sum.tmpAb12Cd"},
         {"morvane_3.21.0.md5sum", "..md5sum.tmpAb12Cd", ".morvane_3.21.0.md5sumAb12Cd"}},
    };
    return table;
}

/// Lays the table's files out as a killed run and the other programs left them.
void layOut()
{
    for (const Site& site : sites()) {
        ASSERT_EQ(sh(std::string("mkdir -p ") + site.directory).exitCode, 0) << site.directory;
        for (const std::vector<std::string>* names : {&site.left, &site.others}) {
            for (const std::string& name : *names) {
                writeFile(std::string(site.directory) + "/" + name, "written by " + name + "\n");
            }
        }
    }
}

/// A run that takes the lock and ends soon: it has no product to show.
testsupport::RunResult aRun()
{
    return runMorvane({"--show-components", "--source", std::string(MORVANE_SOURCE_DIR) + "/examples/catalog"});
}

}  // namespace

TEST(LeftFiles, TheNextRunRemovesWhatAKilledRunLeftAndNothingElse)
{
    layOut();
    // Named like what a killed run leaves, but not files: they stay.
    ASSERT_EQ(sh("mkdir /etc/apt/sources.list.d/.quarn.list.tmpDir123 && "
                 "ln -s quarn.list /etc/apt/sources.list.d/.quarn.list.tmpLnk123")
                  .exitCode,
              0);
    const testsupport::RunResult r = aRun();
    ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
    const std::string log = testsupport::readFile("/var/log/quarn/install/morvane3.log");
    for (const Site& site : sites()) {
        for (const std::string& name : site.left) {
            const std::string path = std::string(site.directory) + "/" + name;
            EXPECT_FALSE(exists(path)) << path;
            EXPECT_NE(log.find("Removed " + path + ", left by a run of the installer that was interrupted\n"),
                      std::string::npos)
                << path;
        }
        for (const std::string& name : site.others) {
            const std::string path = std::string(site.directory) + "/" + name;
            EXPECT_EQ(testsupport::readFile(path), "written by " + name + "\n") << path;
        }
    }
    EXPECT_TRUE(exists("/etc/apt/sources.list.d/.quarn.list.tmpDir123"));
    struct stat link;
    EXPECT_EQ(::lstat("/etc/apt/sources.list.d/.quarn.list.tmpLnk123", &link), 0);
}

TEST(LeftFiles, ARunThatFindsAnotherRunningRemovesNothing)
{
    layOut();
    // The other run may be writing any of them right now.
    testsupport::LockHolder other(Lock::runSlot);
    const testsupport::RunResult r = aRun();
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Update operation was locked by another update process."), std::string::npos) << r.out;
    for (const Site& site : sites()) {
        for (const std::string& name : site.left) {
            EXPECT_TRUE(exists(std::string(site.directory) + "/" + name)) << site.directory << "/" << name;
        }
    }
}
