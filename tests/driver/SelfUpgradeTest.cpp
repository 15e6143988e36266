// Self-upgrade: the cache, the start-up switch through the installer binary,
// the download of a required build from a loopback server, the re-execution
// and the background job. Every test runs in its own sandbox, so the real
// cache directory /var/cache/nordavine_installer is private to it.
#include "driver/SelfUpgrade.h"

#include "catalog/BuildManager.h"
#include "catalog/RequiredInstaller.h"
#include "common/Log.h"
#include "common/Md5.h"
#include "common/error.h"
#include "driver/Options.h"
#include "catalog/Release.h"
#include "packages/FileFetcher.h"
#include "support/LoopbackServer.h"
#include "support/RequiredBuild.h"
#include "packages/SourceUrl.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"
#include "support/TmuxPane.h"
#include "support/WebRun.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

using testsupport::readFile;
using testsupport::runMorvane;
using testsupport::sh;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const std::string cacheDir = "/var/cache/nordavine_installer";
using testsupport::installerLog;

std::string binaryName()
{
    return SelfUpgrade::installerBinaryName();
}

std::string cached(const std::string& version)
{
    return cacheDir + "/" + binaryName() + "_" + version;
}

/// A stand-in for another build: it reports version for the version query and
/// otherwise prints "REEXEC" and its arguments and records $0 and every
/// argument, one a line, in record.
std::string buildScript(const std::string& version, const std::string& record = "/dev/null")
{
    return "#!/bin/sh\n"
           "if [ \"$1\" = --print-version-of-this-binary ]; then echo ' " +
           version +
           " '; exit 0; fi\n"
           "echo \"REEXEC $*\"\n"
           "printf '%s\\n' \"$0\" \"$@\" > '" +
           record + "'\n";
}

void putFile(const std::string& path, const std::string& content, mode_t mode)
{
    writeFile(path, content);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

/// A build in the cache with its ".md5sum" in the format of md5sum(1).
void putCachedBuild(const std::string& version, const std::string& content)
{
    const std::string path = cached(version);
    putFile(path, content, 0755);
    putFile(path + ".md5sum", md5HexOfFile(path) + "  " + binaryName() + "_" + version + "\n", 0644);
}

mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

/// Runs body in a child process (for the functions that replace the
/// process), with its standard output and error going to files; answers the
/// exit status.
int inChild(const std::function<void()>& body, const std::string& out, const std::string& err)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) {
            ::_exit(99);
        }
        body();
        ::_exit(98);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SelfUpgradeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::insideSandbox());
        sh("rm -rf " + cacheDir);
        resetRequired();
    }
    void TearDown() override
    {
        sh("rm -rf " + cacheDir);
        resetRequired();
        // The tests save argument arrays of their own scope.
        Options::saveArguments(0, nullptr);
    }
    static void resetRequired()
    {
        SelfUpgrade::RequiredInstaller::version.clear();
        SelfUpgrade::RequiredInstaller::binary_directory.clear();
        SelfUpgrade::RequiredInstaller::binary_name.clear();
        SelfUpgrade::RequiredInstaller::md5.clear();
    }
    static void require(const std::string& version, const std::string& md5 = std::string())
    {
        SelfUpgrade::RequiredInstaller::version = version;
        SelfUpgrade::RequiredInstaller::binary_directory = "Nordavine_Installer";
        SelfUpgrade::RequiredInstaller::binary_name = binaryName();
        SelfUpgrade::RequiredInstaller::md5 = md5;
    }
};

// --- Cache and names --------------------------------------------------------

TEST_F(SelfUpgradeTest, CacheDirectoryIsCreatedPrivate)
{
    const mode_t previous = ::umask(022);
    EXPECT_EQ(SelfUpgrade::selfUpgradeCacheDir(), cacheDir + "/");
    EXPECT_EQ(::umask(previous), 022u);
    EXPECT_EQ(modeOf(cacheDir), 0700u);
    // An existing directory is left as it is.
    ASSERT_EQ(::chmod(cacheDir.c_str(), 0750), 0);
    SelfUpgrade::selfUpgradeCacheDir();
    EXPECT_EQ(modeOf(cacheDir), 0750u);
}

TEST_F(SelfUpgradeTest, CachedNamePicksTheNewestWellNamedRegularFile)
{
    SelfUpgrade::selfUpgradeCacheDir();
    EXPECT_EQ(SelfUpgrade::cachedInstallerName(), binaryName() + "_3.20.18");

    for (const char* version : {"3.20.17", "3.20.19", "3.20.9", "3.20.30.md5sum", "3.20.40.1", "3.20.x"}) {
        putFile(cached(version), "x", 0755);
    }
    ASSERT_EQ(::mkdir(cached("3.21.0").c_str(), 0700), 0);        // not a regular file
    putFile(cacheDir + "/nordavine_installer_Other_1.0_x86_64_9.9.9", "x", 0755);  // another system
    EXPECT_EQ(SelfUpgrade::cachedInstallerName(), binaryName() + "_3.20.19");

    putFile(cached("3.100.0"), "x", 0755);  // numbers, not texts, are compared
    EXPECT_EQ(SelfUpgrade::cachedInstallerName(), binaryName() + "_3.100.0");

    // A version the catalog requires wins, older or not.
    require("3.20.1");
    EXPECT_EQ(SelfUpgrade::cachedInstallerName(), binaryName() + "_3.20.1");
}

TEST_F(SelfUpgradeTest, Md5sumFileGivesItsFirstWord)
{
    TempDir dir;
    struct Case {
        const char* content;
        const char* expected;  // null: refused
    } cases[] = {
        {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
        {"  ABCDEF  name\nmore\n", "ABCDEF"},
        {"", nullptr},
        {" \n\t\n", nullptr},
    };
    for (const Case& c : cases) {
        writeFile(dir / "f.md5sum", c.content);
        if (c.expected) {
            EXPECT_EQ(SelfUpgrade::readMd5sumFile(dir / "f.md5sum"), c.expected);
            continue;
        }
        try {
            SelfUpgrade::readMd5sumFile(dir / "f.md5sum");
            ADD_FAILURE() << "accepted " << testing::PrintToString(c.content);
        } catch (const error& e) {
            EXPECT_EQ(e.text(), "Unable to download the MD5 sum for the new Quarn Installer binary.\n");
            EXPECT_EQ(e.e_class, 1);
            EXPECT_EQ(e.support, 3);
        }
    }
    EXPECT_THROW(SelfUpgrade::readMd5sumFile(dir / "missing"), error);
}

TEST_F(SelfUpgradeTest, BinaryVersionQuery)
{
    TempDir dir;
    // The path goes to the shell quoted: blanks, quotes and ";" stay part of it.
    const std::string odd = dir / "a b;touch 'x'";
    putFile(odd, buildScript("3.20.19"), 0755);
    EXPECT_EQ(SelfUpgrade::queryBinaryVersion(odd), "3.20.19");
    EXPECT_FALSE(exists(dir / "x"));
    EXPECT_FALSE(exists("x"));

    putFile(dir / "fails", "#!/bin/sh\necho 3.20.19\nexit 1\n", 0755);
    putFile(dir / "silent", "#!/bin/sh\nexit 0\n", 0755);
    for (const std::string& path : {dir / "fails", dir / "silent", dir / "missing"}) {
        EXPECT_EQ(SelfUpgrade::queryBinaryVersion(path), "") << path;
    }
}

// --- Start-up switch, through the installer binary ---------------------------

class StartupSwitch : public SelfUpgradeTest {
protected:
    void SetUp() override
    {
        SelfUpgradeTest::SetUp();
        ASSERT_EQ(::mkdir(cacheDir.c_str(), 0700), 0);
    }
    TempDir dir;
};

TEST_F(StartupSwitch, NewerCachedBuildRunsWithTheSameArguments)
{
    putCachedBuild("3.20.19", buildScript("3.20.19", dir / "record"));
    auto r = runMorvane({"--version", "--debug", "--proxy-password", "s3cret"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "REEXEC --version --debug --proxy-password s3cret\n");
    EXPECT_EQ(lines(readFile(dir / "record")),
              (std::vector<std::string>{cached("3.20.19"), "--version", "--debug", "--proxy-password", "s3cret"}));

    const std::string log = readFile(installerLog);
    EXPECT_NE(log.find("DEBUG: SelfUpgrade: in cache is more recent, switch to it"), std::string::npos) << log;
    EXPECT_NE(log.find("DEBUG: try to do execv with following args: '" + cached("3.20.19") +
                       "' '--version' '--debug' '--proxy-password' '***'"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_NE(r.err.find("Doing restart of Quarn Installer..."), std::string::npos) << r.err;
}

TEST_F(StartupSwitch, UntrustedCacheIsNeverUsed)
{
    const std::string build = cached("3.20.19");
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::vector<std::string> extraArgs;
        const char* logLine;
    } cases[] = {
        {"wrong md5sum", [&] { writeFile(build + ".md5sum", std::string(32, '0')); }, {},
         "SelfUpgrade: md5 missmatch, do not execute this file."},
        {"no md5sum", [&] { ::unlink((build + ".md5sum").c_str()); }, {},
         "DEBUG: SelfUpgrade: md5sum file is not exists, return "},
        {"group-writable cache", [&] { ::chmod(cacheDir.c_str(), 0770); }, {},
         "DEBUG: SelfUpgrade: cache directory is unsecure, avoid to using it."},
        {"world-writable cache", [&] { ::chmod(cacheDir.c_str(), 0702); }, {},
         "DEBUG: SelfUpgrade: cache directory is unsecure, avoid to using it."},
        {"cache of another owner", [&] { ASSERT_EQ(::chown(cacheDir.c_str(), 65534, 0), 0); }, {},
         "DEBUG: SelfUpgrade: cache directory is unsecure, avoid to using it."},
        {"build of another owner", [&] { ASSERT_EQ(::chown(build.c_str(), 65534, 0), 0); }, {},
         "DEBUG: SelfUpgrade: cached file is unsecure, do not execute it."},
        {"md5sum of another owner", [&] { ASSERT_EQ(::chown((build + ".md5sum").c_str(), 65534, 0), 0); }, {},
         "DEBUG: SelfUpgrade: cached file is unsecure, do not execute it."},
        {"group-writable build", [&] { ::chmod(build.c_str(), 0775); }, {},
         "DEBUG: SelfUpgrade: cached file is unsecure, do not execute it."},
        {"md5sum is a link",
         [&] {
             ASSERT_EQ(sh("mv " + build + ".md5sum " + (dir / "sum")).exitCode, 0);
             ASSERT_EQ(::symlink((dir / "sum").c_str(), (build + ".md5sum").c_str()), 0);
         },
         {}, "DEBUG: SelfUpgrade: cached file is unsecure, do not execute it."},
        {"build is a link",
         [&] {
             ASSERT_EQ(sh("mv " + build + " " + (dir / "build")).exitCode, 0);
             ASSERT_EQ(::symlink((dir / "build").c_str(), build.c_str()), 0);
         },
         {}, "DEBUG: SelfUpgrade: cached file is unsecure, do not execute it."},
        {"switch disabled", [] {}, {"--disable-self-upgrade"}, nullptr},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        sh("rm -rf " + cacheDir + " /var/log/quarn " + (dir / "*"));
        ASSERT_EQ(::mkdir(cacheDir.c_str(), 0700), 0);
        putCachedBuild("3.20.19", buildScript("3.20.19", dir / "record"));
        c.spoil();
        std::vector<std::string> args{"--version", "--debug"};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        auto r = runMorvane(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "Quarn Installer 3.20.18 (built on 2017-08-16 16:28)\n");
        EXPECT_FALSE(exists(dir / "record"));
        EXPECT_TRUE(exists(build));
        const std::string log = readFile(installerLog);
        if (c.logLine) {
            EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("SelfUpgrade"), std::string::npos) << log;
        }
    }
}

TEST_F(StartupSwitch, BuildThatIsNotNewerIsRemoved)
{
    // Named newer, but reports the running version: checked, then removed.
    putCachedBuild("3.20.19", buildScript("3.20.18", dir / "record"));
    // Older builds are never looked at, whatever they report.
    putCachedBuild("3.20.17", buildScript("9.9.9", dir / "record"));
    auto r = runMorvane({"--version", "--debug"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Quarn Installer 3.20.18 (built on 2017-08-16 16:28)\n");
    EXPECT_FALSE(exists(dir / "record"));
    EXPECT_FALSE(exists(cached("3.20.19")));
    EXPECT_TRUE(exists(cached("3.20.19") + ".md5sum"));
    EXPECT_TRUE(exists(cached("3.20.17")));
    EXPECT_NE(readFile(installerLog).find("DEBUG: SelfUpgrade: not execute from cache, clean it."), std::string::npos);

    // The next start finds the running version's name only, which does not exist.
    r = runMorvane({"--version", "--debug"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(readFile(installerLog).find("DEBUG: SelfUpgrade: search cached ZU binary in " + cached("3.20.18")),
              std::string::npos);
}

TEST_F(StartupSwitch, EmptyMd5sumFailsTheStart)
{
    putCachedBuild("3.20.19", buildScript("3.20.19", dir / "record"));
    writeFile(cached("3.20.19") + ".md5sum", "\n");
    auto r = runMorvane({"--version"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Unable to download the MD5 sum for the new Quarn Installer binary."), std::string::npos)
        << r.out;
    EXPECT_FALSE(exists(dir / "record"));
}

TEST_F(StartupSwitch, BuildStartedFromTheCacheNeverSwitches)
{
    // A copy of the installer itself, started from the cache, with a newer build beside it.
    const std::string self = cached("3.20.17");
    ASSERT_EQ(sh(std::string("cp ") + MORVANE_BINARY + " " + self).exitCode, 0);
    putCachedBuild("3.20.19", buildScript("3.20.19", dir / "record"));
    auto r = testsupport::run({self, "--version", "--debug"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Quarn Installer 3.20.18 (built on 2017-08-16 16:28)\n");
    EXPECT_FALSE(exists(dir / "record"));
    EXPECT_NE(readFile(installerLog).find("DEBUG: SelfUpgrade: already runing from cache."), std::string::npos);
}

// --- Download of the required build ---------------------------------------------

class Download : public SelfUpgradeTest {
protected:
    void SetUp() override
    {
        SelfUpgradeTest::SetUp();
        ASSERT_EQ(::mkdir((served.path() + "/Nordavine_Installer").c_str(), 0755), 0);
    }
    /// Puts a build reporting version on the server, with its ".md5sum" beside
    /// it; answers its MD5.
    std::string serve(const std::string& version)
    {
        const std::string path = served / ("Nordavine_Installer/" + binaryName());
        putFile(path, buildScript(version, record / "record"), 0755);
        const std::string md5 = md5HexOfFile(path);
        writeFile(path + ".md5sum", md5 + "  " + binaryName() + "\n");
        return md5;
    }
    std::vector<std::string> getRequests() const
    {
        std::vector<std::string> paths;
        for (const std::string& line : server.requests()) {
            paths.push_back(line.substr(line.rfind(' ') + 1));
        }
        return paths;
    }
    std::string downloadFailure(const SourceUrl& source, const char* className = nullptr)
    {
        try {
            SelfUpgrade::downloadNewInstaller(source);
        } catch (const error& e) {
            if (className) {
                EXPECT_STREQ(errorClassName(e), className);
            }
            return e.text();
        }
        ADD_FAILURE() << "the download succeeded";
        return std::string();
    }

    TempDir served;
    TempDir record;
    testsupport::LoopbackServer server{{"--root", served.path()}};
    const std::string notFound = "The required version '3.20.19' was not found on the server.\n"
                                 "This could happen because of configuration error at the installation source.\n";
};

TEST_F(Download, FetchesChecksAndRunsTheRequiredBuild)
{
    const std::string md5 = serve("3.20.19");
    require("3.20.19");
    const SourceUrl source(server.url() + "products.inf3");
    SelfUpgrade::downloadNewInstaller(source);

    const std::string build = cached("3.20.19");
    EXPECT_EQ(modeOf(build), 0500u);
    EXPECT_EQ(readFile(build + ".md5sum"), md5);
    EXPECT_EQ(SelfUpgrade::RequiredInstaller::md5, md5);
    EXPECT_EQ(getRequests(), (std::vector<std::string>{"/Nordavine_Installer/" + binaryName() + ".md5sum",
                                                       "/Nordavine_Installer/" + binaryName()}));

    // Already in the cache with the right digest: nothing is fetched again.
    SelfUpgrade::downloadNewInstaller(source);
    EXPECT_EQ(getRequests().size(), 2u);

    // The command-line mode's road: the start-up arguments, unchanged.
    const char* started[] = {"/usr/sbin/morvane", "--show-all-releases", "--source", source.str().c_str(), nullptr};
    Options::saveArguments(4, const_cast<char**>(started));
    const int status = inChild([] { SelfUpgrade::reexecInstaller(SelfUpgrade::savedArgumentVector()); },
                               record / "out", record / "err");
    EXPECT_EQ(status, 0) << readFile(record / "err");
    EXPECT_EQ(lines(readFile(record / "record")),
              (std::vector<std::string>{build, "--show-all-releases", "--source", source.str()}));
    EXPECT_EQ(readFile(record / "out"), "REEXEC --show-all-releases --source " + source.str() + "\n");
    EXPECT_NE(readFile(record / "err").find("Doing restart of Quarn Installer..."), std::string::npos);
}

TEST_F(Download, BuildReportingAnotherVersionIsRefusedAndDropped)
{
    serve("3.20.20");
    require("3.20.19");
    EXPECT_EQ(downloadFailure(SourceUrl(server.url()), "repository"),
              notFound +
                  "The version 3.20.20 that was downloaded is not suitable for installation of the product you "
                  "selected.\n");
    EXPECT_FALSE(exists(cached("3.20.19")));

    // A build that reports nothing fares the same.
    const std::string path = served / ("Nordavine_Installer/" + binaryName());
    putFile(path, "#!/bin/sh\nexit 0\n", 0755);
    require("3.20.19", md5HexOfFile(path));
    EXPECT_EQ(downloadFailure(SourceUrl(server.url())).compare(0, notFound.size(), notFound), 0);
    EXPECT_FALSE(exists(cached("3.20.19")));
}

TEST_F(Download, FailuresCarryTheNotFoundLine)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* expectedInner;  // the line under the not-found line
        std::size_t requests;
    } cases[] = {
        {"digest of the catalog differs", [&] { serve("3.20.19"); require("3.20.19", std::string(32, 'a')); },
         "The MD5 checksum of the ", 1},
        {"no build on the server", [&] { require("3.20.19"); }, "", 1},
        {"cache open to others",
         [&] {
             serve("3.20.19");
             require("3.20.19");
             SelfUpgrade::selfUpgradeCacheDir();
             ::chmod(cacheDir.c_str(), 0777);
         },
         "The self-upgrade cache directory is not safe: it must be owned by root and not writable by group or "
         "others.",
         0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        sh("rm -rf " + cacheDir + " " + (served / "Nordavine_Installer/*"));
        resetRequired();
        const std::size_t before = server.requests().size();
        c.prepare();
        const std::string text = downloadFailure(SourceUrl(server.url()));
        EXPECT_EQ(text.compare(0, notFound.size(), notFound), 0) << text;
        EXPECT_NE(text.find(c.expectedInner, notFound.size()), std::string::npos) << text;
        EXPECT_EQ(server.requests().size() - before, c.requests);
        EXPECT_FALSE(exists(cached("3.20.19")));
    }
}

TEST_F(Download, ABuildServedPastTheBoundStopsThereAndLeavesNothing)
{
    const std::uint64_t savedBound = FileFetcher::maxUnlistedBytes;
    FileFetcher::maxUnlistedBytes = 1024 * 1024;
    // 64 MiB without a length where the build should be.
    const std::string path = "/Nordavine_Installer/" + binaryName();
    writeFile(record / "script.json",
              "{\"" + path + "\": [{\"size\": 67108864, \"length\": null, \"chunk\": 65536}]}");
    testsupport::LoopbackServer huge{{"--root", served.path(), "--script", record / "script.json"}};
    require("3.20.19", std::string(32, 'a'));
    const std::string text = downloadFailure(SourceUrl(huge.url()));
    FileFetcher::maxUnlistedBytes = savedBound;
    EXPECT_NE(text.find("the file is larger than 1 MiB"), std::string::npos) << text;
    EXPECT_TRUE(testsupport::waitUntil("the server to see the transfer end", 30,
                                       [&] { return !huge.sentBytes(path).empty(); }));
    EXPECT_LT(huge.sentBytes(path).front(), 16 * 1024 * 1024);
    EXPECT_EQ(sh("ls -A " + cacheDir).out, "");
}

TEST_F(Download, LocalSourceKeepsItsBuild)
{
    const std::string md5 = serve("3.20.19");
    require("3.20.19");
    SelfUpgrade::downloadNewInstaller(SourceUrl(served.path()));
    EXPECT_EQ(md5HexOfFile(cached("3.20.19")), md5);
    EXPECT_EQ(modeOf(cached("3.20.19")), 0500u);
    EXPECT_EQ(md5HexOfFile(served / ("Nordavine_Installer/" + binaryName())), md5);
}

TEST_F(Download, BackgroundTaskPublishesItsOutcome)
{
    const SourceUrl source(server.url());
    auto finish = [](SelfUpgrade::SelfUpgradeTask& task) {
        task.wait();
        return task.getState();
    };
    {
        require("3.20.19");
        std::shared_ptr<SelfUpgrade::SelfUpgradeTask> task = SelfUpgrade::SelfUpgradeTask::start(source);
        EXPECT_EQ(finish(*task), SelfUpgrade::SelfUpgradeTask::failed);
        EXPECT_EQ(task->errorText.compare(0, notFound.size(), notFound), 0) << task->errorText;
        EXPECT_EQ(task->errorClass, "repository");
    }
    {
        serve("3.20.19");
        require("3.20.19");
        std::shared_ptr<SelfUpgrade::SelfUpgradeTask> task = SelfUpgrade::SelfUpgradeTask::start(source);
        EXPECT_EQ(finish(*task), SelfUpgrade::SelfUpgradeTask::done);
        EXPECT_EQ(task->errorText, "");
        EXPECT_TRUE(exists(cached("3.20.19")));
    }
}

TEST_F(Download, ATaskLetGoDuringItsDownloadEndsOnItsOwn)
{
    // The web mode lets go of a task it replaces while the download runs:
    // the thread keeps the record alive and lets it go last.
    serve("3.20.19");
    require("3.20.19");
    std::weak_ptr<SelfUpgrade::SelfUpgradeTask> watched = SelfUpgrade::SelfUpgradeTask::start(SourceUrl(server.url()));
    EXPECT_TRUE(testsupport::waitUntil("the task let go to end", 30, [&watched] { return watched.expired(); },
                                       std::chrono::milliseconds(10)));
    EXPECT_TRUE(exists(cached("3.20.19")));
}

// --- The whole road: a catalog served on loopback requires another build ---------

class RequiredByCatalog : public Download {
protected:
    /// The sample catalog, whose catalog file requires the given installer version.
    void serveCatalogRequiring(const std::string& version)
    {
        testsupport::copyCatalogRequiring(served.path(), version);
    }
    bool fetchedAnyBuild() const
    {
        for (const std::string& line : server.requests()) {
            if (line.find(" /Nordavine_Installer/") != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(RequiredByCatalog, RequiredBuildIsFetchedAndRunWithTheOriginalArguments)
{
    serveCatalogRequiring("3.20.19");
    serve("3.20.19");
    auto r = runMorvane({"--show-all-releases", "--source", server.url()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "REEXEC --show-all-releases --source " + server.url() + "\n");
    EXPECT_EQ(lines(readFile(record / "record")),
              (std::vector<std::string>{cached("3.20.19"), "--show-all-releases", "--source", server.url()}));
    EXPECT_EQ(modeOf(cached("3.20.19")), 0500u);
    EXPECT_EQ(readFile(cached("3.20.19") + ".md5sum").size(), 32u);
    const std::string log = readFile(installerLog);
    EXPECT_NE(log.find("Getting new version of Quarn Installer..."), std::string::npos) << log;
    EXPECT_NE(log.find("Getting done, Quarn Installer is ready to restart."), std::string::npos) << log;
    EXPECT_NE(log.find("Doing restart of Quarn Installer..."), std::string::npos) << log;

    // The catalog asking for the running version changes nothing.
    sh("rm -rf " + cacheDir);
    serveCatalogRequiring("3.20.18");
    r = runMorvane({"--show-all-releases", "--source", server.url()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("REEXEC"), std::string::npos) << r.out;
}

TEST_F(RequiredByCatalog, ConsoleWizardRestartsAsTheRequiredBuildInItsState)
{
    sh("echo \"127.0.0.1 localhost $(hostname)\" >/etc/hosts");
    serveCatalogRequiring("3.20.19");
    serve("3.20.19");
    testsupport::TmuxPane pane({MORVANE_BINARY, "--source", server.url()}, {"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"});
    ASSERT_TRUE(pane.waitFor("[F/q]: ", 1, 120)) << pane.history();
    pane.press("Enter");
    ASSERT_TRUE(pane.waitFor("REEXEC", 1, 180)) << pane.history();
    const std::vector<std::string> args = lines(readFile(record / "record"));
    ASSERT_FALSE(args.empty()) << pane.history();
    EXPECT_EQ(args.front(), cached("3.20.19"));
    // The wizard starts again in the console, from the same source.
    const std::vector<std::string> tail(args.end() - 2, args.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"--set-user-interaction-mode", "textUI"})) << pane.history();
    EXPECT_NE(std::find(args.begin(), args.end(), server.url()), args.end());
}

TEST_F(RequiredByCatalog, BuildOfAnotherVersionFailsTheRun)
{
    serveCatalogRequiring("3.20.19");
    serve("3.20.20");
    auto r = runMorvane({"--show-all-releases", "--source", server.url()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "\nERROR: " + notFound +
                         "The version 3.20.20 that was downloaded is not suitable for installation of the product you "
                         "selected.\n\nPlease contact product technical support.\n");
    EXPECT_FALSE(exists(record / "record"));
    EXPECT_FALSE(exists(cached("3.20.19")));

    // With the self-upgrade disabled the run goes on with the running build.
    r = runMorvane({"--show-all-releases", "--source", server.url(), "--disable-self-upgrade"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(readFile(installerLog).find("Current morvane version '3.20.18', required = '3.20.19', but won't upgrade "
                                     "self due --disable-self-upgrade"),
              std::string::npos);
}

TEST_F(RequiredByCatalog, VersionThatIsNoVersionFetchesAndRunsNothing)
{
    for (const std::string version : {"1;touch /tmp/x", "../../x"}) {
        SCOPED_TRACE(version);
        serveCatalogRequiring(version);
        serve("3.20.19");
        auto r = runMorvane({"--show-all-releases", "--source", server.url()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("Unable to obtain the required version of Quarn Installer: \n"
                             "The catalog requires an invalid installer version: " +
                             version),
                  std::string::npos)
            << r.out;
        EXPECT_FALSE(fetchedAnyBuild());
        EXPECT_FALSE(exists("/tmp/x"));
        EXPECT_FALSE(exists(record / "record"));
        EXPECT_EQ(sh("ls -A " + cacheDir + " 2>/dev/null").out, "");
    }
}

// --- Arguments of the new process and the re-execution -------------------------

TEST_F(SelfUpgradeTest, ArgumentsCarryTheWizardState)
{
    const char* started[] = {"/usr/sbin/morvane", "--web-interface", nullptr};
    Options::saveArguments(2, const_cast<char**>(started));
    const SourceUrl source("http://127.0.0.1:1/");
    auto asVector = [](char** argv) {
        std::vector<std::string> out;
        for (; *argv; ++argv) {
            out.emplace_back(*argv);
        }
        return out;
    };
    Downloader::Proxy proxy;
    proxy.user = "alice";  // without a host no proxy options at all
    proxy.password = "pw";
    checked_autoclean_pointer<BuildManager> noCatalog;
    EXPECT_EQ(asVector(SelfUpgrade::get_arguments_with_state("webUI", source, "/root/nordavine", proxy, noCatalog)),
              (std::vector<std::string>{"/usr/sbin/morvane", "--web-interface", "--source", "http://127.0.0.1:1/",
                                        "--target", "/root/nordavine", "--disable-browser",
                                        "--set-user-interaction-mode", "webUI"}));

    proxy.host = "proxy.example";
    proxy.port = 8080;
    EXPECT_EQ(asVector(SelfUpgrade::get_arguments_with_state("textUI", source, "/t", proxy, noCatalog)),
              (std::vector<std::string>{"/usr/sbin/morvane", "--web-interface", "--source", "http://127.0.0.1:1/",
                                        "--target", "/t", "--proxy-host", "proxy.example", "--proxy-port", "8080",
                                        "--proxy-user", "alice", "--proxy-password", "pw", "--disable-browser",
                                        "--set-user-interaction-mode", "textUI"}));
    proxy.user.clear();
    EXPECT_EQ(asVector(SelfUpgrade::get_arguments_with_state("textUI", source, "/t", proxy, noCatalog)).size(), 13u);
}

// A restarted run restarts again with its own arguments: what the state
// says goes once, however the start-up spelt it, and the rest stays.
TEST_F(SelfUpgradeTest, RestartArgumentsSayEachStateOptionOnce)
{
    const char* started[] = {"/usr/sbin/morvane", "--source=http://old.example/", "--no-clear", "--targ", "/old",
                             "--disable-browser", "--proxy-host", "--proxy-host-value", "--tier", "stable",
                             "--set-user-interaction-mode", "textUI", "--select-product-id", "quarn", nullptr};
    Options::saveArguments(14, const_cast<char**>(started));
    checked_autoclean_pointer<BuildManager> noCatalog;
    std::vector<std::string> first;
    for (char** argv = SelfUpgrade::get_arguments_with_state("textUI", SourceUrl("http://127.0.0.1:1/"), "/t",
                                                             Downloader::Proxy(), noCatalog);
         *argv; ++argv) {
        first.emplace_back(*argv);
    }
    // Without a catalog no release is restated, so the product selector stays.
    EXPECT_EQ(first, (std::vector<std::string>{"/usr/sbin/morvane", "--no-clear", "--tier", "stable",
                                               "--select-product-id", "quarn", "--source", "http://127.0.0.1:1/",
                                               "--target", "/t", "--disable-browser", "--set-user-interaction-mode",
                                               "textUI"}));

    std::vector<char*> again;
    for (std::string& argument : first) {
        again.push_back(&argument[0]);
    }
    again.push_back(nullptr);
    Options::saveArguments(static_cast<int>(first.size()), again.data());
    std::vector<std::string> second;
    for (char** argv = SelfUpgrade::get_arguments_with_state("textUI", SourceUrl("http://127.0.0.1:1/"), "/t",
                                                             Downloader::Proxy(), noCatalog);
         *argv; ++argv) {
        second.emplace_back(*argv);
    }
    EXPECT_EQ(second, first);
}

TEST_F(SelfUpgradeTest, SelectedReleasesNameTheirProductWhenNeeded)
{
    const char* started[] = {"/usr/sbin/morvane", nullptr};
    Options::saveArguments(1, const_cast<char**>(started));
    auto release = [](const std::string& id) {
        return "<release id=\"" + id + "\" name=\"" + id + "\" version=\"1.0\" upgrade_allowed_from=\"0\">"
               "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" "
               "config=\"b.inf3\"/></release>";
    };
    // The selection arguments for a catalog listing the products in the given order.
    auto selectionArguments = [&](const std::vector<std::string>& productIds) {
        TempDir dir;
        std::string vendors = "<vendors><vendor><products>";
        for (const std::string& id : productIds) {
            vendors += "<product id=\"" + id + "\" name=\"" + id + "\" reference=\"" + id + ".inf3\"/>";
            const std::string releases = id == "quarn" ? release("r0") + release("r1") : release("r2");
            writeFile(dir / (id + ".inf3"), "<product id=\"" + id + "\"><keypackages><keypackage>" + id +
                                                "-key</keypackage></keypackages>" + releases + "</product>");
        }
        writeFile(dir / "products.inf3", vendors + "</products></vendor></vendors>");
        FileFetcher fetcher(dir.path() + "/", dir / "target");
        checked_autoclean_pointer<BuildManager> catalog(new BuildManager(&fetcher, ""));
        for (const auto& r : catalog->getReleases()) {
            r->setSelected(r->getId() != "r0");
        }
        char** argv = SelfUpgrade::get_arguments_with_state("textUI", SourceUrl(dir.path()), "/t", Downloader::Proxy(),
                                                            catalog);
        // After the program, "--source", the source, "--target" and the target.
        std::vector<std::string> selection;
        for (argv += 5; std::strcmp(*argv, "--disable-browser") != 0; ++argv) {
            selection.emplace_back(*argv);
        }
        return selection;
    };
    EXPECT_EQ(selectionArguments({"quarn", "ext"}),
              (std::vector<std::string>{"--select-release-id", "r1", "--select-product-id", "ext",
                                        "--select-release-id", "r2"}));
    EXPECT_EQ(selectionArguments({"ext", "quarn"}),
              (std::vector<std::string>{"--select-product-id", "ext", "--select-release-id", "r2",
                                        "--select-product-id", "quarn", "--select-release-id", "r1"}));
}

TEST_F(SelfUpgradeTest, ReexecutionMasksSecretsAndReportsAFailedExec)
{
    TempDir dir;
    const char* started[] = {"/usr/sbin/morvane", nullptr};
    Options::saveArguments(1, const_cast<char**>(started));
    Downloader::Proxy proxy;
    proxy.host = "proxy.example";
    proxy.user = "alice";
    proxy.password = "s3cret";
    require("3.20.19");
    SelfUpgrade::selfUpgradeCacheDir();
    putFile(cached("3.20.19"), buildScript("3.20.19", dir / "record"), 0500);

    const std::string log = dir / "log";
    auto reexec = [&] {
        Log::open(log, true);
        Log::fileLevel = Log::debug;
        checked_autoclean_pointer<BuildManager> noCatalog;
        SelfUpgrade::reexecInstaller(
            SelfUpgrade::get_arguments_with_state("textUI", SourceUrl("http://bob:hunter2@127.0.0.1:1/"), "/t", proxy,
                                                  noCatalog));
    };
    EXPECT_EQ(inChild(reexec, dir / "out", dir / "err"), 0) << readFile(dir / "err");
    // The new process gets the password; the log never shows it.
    const std::vector<std::string> recorded = lines(readFile(dir / "record"));
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), "s3cret"), recorded.end());
    EXPECT_NE(readFile(log).find("'--proxy-user' 'alice' '--proxy-password' '***' '--disable-browser'"),
              std::string::npos)
        << readFile(log);
    EXPECT_NE(readFile(log).find("'--source' 'http://bob:***@127.0.0.1:1/'"), std::string::npos);
    EXPECT_EQ(readFile(log).find("s3cret"), std::string::npos);
    EXPECT_EQ(readFile(log).find("hunter2"), std::string::npos);

    ::unlink(cached("3.20.19").c_str());
    EXPECT_EQ(inChild(reexec, dir / "out", dir / "err"), 1);
    EXPECT_EQ(readFile(dir / "err"), "Doing restart of Quarn Installer...\nCan't re-run Morvane: No such file or directory\n");
}

// --- A version from the catalog never reaches a path or a command ---------------

TEST_F(SelfUpgradeTest, UnsafeRequiredVersionIsRefused)
{
    for (const char* version : {"1;touch /tmp/x", "../../x", "3.20.19 ", "3..20"}) {
        SCOPED_TRACE(version);
        TiXmlDocument document;
        TiXmlElement* root = new TiXmlElement("vendors");
        TiXmlElement* required = new TiXmlElement("exact_required_morvane");
        required->SetAttribute("version", version);
        root->LinkEndChild(required);
        document.LinkEndChild(root);
        try {
            SelfUpgrade::check_required_ZU_version(*root);
            ADD_FAILURE() << "accepted";
        } catch (const error& e) {
            EXPECT_EQ(e.text(), std::string("Unable to obtain the required version of Quarn Installer: \n"
                                            "The catalog requires an invalid installer version: ") +
                                    version + "\n");
        }
        EXPECT_EQ(SelfUpgrade::RequiredInstaller::version, "");
        EXPECT_EQ(SelfUpgrade::cachedInstallerName(), binaryName() + "_3.20.18");
    }
    EXPECT_FALSE(exists("/tmp/x"));
}

}  // namespace

// --- The web wizard fetches the required build in the background -------------

namespace {

const std::string handedOverSession = "abcdefghijklmnopqrstuvwx";

/// Sends request until the download of the required build has ended; the
/// first answer that says so.
webrun::Answer waitForDownload(webrun::WebRun& web, const std::string& request = webrun::command("get_current_page"))
{
    webrun::Answer answer;
    // Only asking tells whether the download has ended.
    testsupport::waitUntil("the download of the required build to end", 60, [&] {
        answer = web.ask(request);
        return answer.status() != "prepare_self_upgrade";
    }, std::chrono::milliseconds(500));
    return answer;
}

}  // namespace

class WebSelfUpgrade : public RequiredByCatalog {
protected:
    /// The catalog requiring 3.20.19 with the build beside it, whose
    /// download takes a few seconds.
    void serveWebBuild(bool withBuild)
    {
        build.reset(new testsupport::RequiredWebBuild(binaryName(), "3.20.19", withBuild));
    }
    std::vector<std::string> webArguments() const
    {
        return {"--web-interface", "--without-ssl", "--disable-browser", "--source", build->url()};
    }

    std::unique_ptr<testsupport::RequiredWebBuild> build;
};

TEST_F(WebSelfUpgrade, RestartsAsTheRequiredBuildWhereTheAdministratorWas)
{
    serveWebBuild(true);
    const std::string secret = "secretsecretsecretsx";
    webrun::WebRun web(webArguments(), {"WEB_SECRET=" + secret});
    webrun::Answer waiting = web.ask(webrun::command("get_current_page"));
    EXPECT_EQ(waiting.status(), "prepare_self_upgrade") << waiting.text;
    EXPECT_EQ(web.ask(webrun::command("set_locale", "<locale name=\"de_DE\"/>")).status(), "ok");
    // The browser's page carries its login session; the request that finds
    // the download done is answered with the restart.
    webrun::Answer restart =
        waitForDownload(web, webrun::command("get_releases_list", "", " session_id=\"" + handedOverSession + "\""));
    ASSERT_EQ(restart.status(), "start_self_upgrade") << restart.text << readFile(installerLog);

    // The same process becomes the new build, in web mode, with the state.
    const int pid = web.background().pid();
    std::string cmdline;
    std::vector<std::string> arguments;
    EXPECT_TRUE(testsupport::waitUntil("the process to become the new build", 20, [&] {
        cmdline = testsupport::readProcessFile(pid, "cmdline");
        arguments.clear();
        for (std::size_t start = 0; start < cmdline.size();) {
            const std::size_t end = cmdline.find('\0', start);
            arguments.push_back(cmdline.substr(start, end - start));
            start = end == std::string::npos ? cmdline.size() : end + 1;
        }
        // The required build is a script that replaces itself by the
        // installer: while bash still runs it, it is not the new build yet.
        return cmdline.find("--set-user-interaction-mode") != std::string::npos && arguments[0] != "/bin/bash";
    }, std::chrono::milliseconds(200)));
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(arguments[0], cached("3.20.19"));
    auto has = [&](const std::string& word) {
        return std::find(arguments.begin(), arguments.end(), word) != arguments.end();
    };
    EXPECT_TRUE(has("--disable-browser")) << cmdline;
    const auto mode = std::find(arguments.begin(), arguments.end(), "--set-user-interaction-mode");
    ASSERT_NE(mode, arguments.end()) << cmdline;
    ASSERT_NE(mode + 1, arguments.end());
    EXPECT_EQ(*(mode + 1), "webUI");
    const std::string environment = testsupport::readProcessFile(pid, "environ");
    EXPECT_NE(environment.find("ZU_WEB_UI_SESSION_ID=" + handedOverSession), std::string::npos);
    // The new build still knows it was handed a secret, but not the one that
    // was used already.
    EXPECT_NE(environment.find(std::string(1, '\0') + "WEB_SECRET="), std::string::npos);
    EXPECT_EQ(environment.find(secret), std::string::npos);

    // The new build's web server lets the browser's session in without a login.
    EXPECT_EQ(web.currentPage(), "summary");
    const std::string wrong = sh("curl -s -o /dev/null -w '%{http_code}' -b sessionID=zyxwvutsrqponmlkjihgfedc "
                                 "http://127.0.0.1:8447/")
                                  .out;
    const std::string adopted =
        sh("curl -s -o /dev/null -w '%{http_code}' -b sessionID=" + handedOverSession + " http://127.0.0.1:8447/").out;
    EXPECT_EQ(adopted, "303");
    EXPECT_NE(wrong, "303");
    EXPECT_EQ(sh("curl -s -o /dev/null -w '%{http_code}' 'http://127.0.0.1:8447/?secret=" + secret + "'").out, "200");
    EXPECT_FALSE(web.ask(webrun::command("exit")).received);
    EXPECT_EQ(web.background().wait(60), 0) << web.background().err();
}

TEST_F(WebSelfUpgrade, AFailedDownloadAnswersEveryRequestButTheLanguageAndExit)
{
    serveWebBuild(false);
    webrun::WebRun web(webArguments());
    webrun::Answer failed = waitForDownload(web);
    ASSERT_EQ(failed.status(), "error") << failed.text;
    const std::string lead = "Unable to obtain the required version of Quarn Installer: ";
    EXPECT_EQ(failed.errorMessage().compare(0, lead.size(), lead), 0) << failed.text;
    EXPECT_NE(failed.errorMessage().find(notFound), std::string::npos) << failed.text;
    EXPECT_EQ(failed.errorClass(), "repository");
    for (const char* name : {"get_releases_list", "ping"}) {
        webrun::Answer again = web.ask(webrun::command(name));
        EXPECT_EQ(again.status(), "error") << name << again.text;
        EXPECT_EQ(again.errorMessage(), failed.errorMessage());
    }
    EXPECT_EQ(web.ask(webrun::command("set_locale", "<locale name=\"de_DE\"/>")).status(), "ok");
    // The administrator can leave at once rather than wait for the inactivity limit.
    EXPECT_FALSE(web.ask(webrun::command("exit")).received);
    EXPECT_EQ(web.background().wait(30), 0) << web.background().err();
}

TEST_F(WebSelfUpgrade, ClearStartsAFailedDownloadAgain)
{
    build.reset(new testsupport::RequiredWebBuild(binaryName(), "3.20.19", true, 2, 1));
    webrun::WebRun web(webArguments());
    webrun::Answer failed = waitForDownload(web);
    ASSERT_EQ(failed.status(), "error") << failed.text;
    // Whatever else is asked, the failure stands until the download is tried again.
    EXPECT_EQ(waitForDownload(web).errorMessage(), failed.errorMessage());
    webrun::Answer retried = web.ask(webrun::command("clear"));
    EXPECT_EQ(retried.status(), "prepare_self_upgrade") << retried.text;
    webrun::Answer restart = waitForDownload(web, webrun::command("get_releases_list"));
    EXPECT_EQ(restart.status(), "start_self_upgrade") << restart.text << readFile(installerLog);
    // The process goes on as the required build.
    const int pid = web.background().pid();
    EXPECT_TRUE(testsupport::waitUntil("the process to become the required build", 20, [pid] {
        return testsupport::readProcessFile(pid, "cmdline").find("--set-user-interaction-mode") != std::string::npos;
    }, std::chrono::milliseconds(200)));
}
