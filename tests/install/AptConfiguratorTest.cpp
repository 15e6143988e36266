// apt's source lists, keys, index and candidates as the apt configurator
// keeps them, against real apt in the sandbox with loopback repositories.

#include "common/Opsys.h"
#include "common/error.h"
#include "install/AptFixture.h"
#include "install/DebianAPTConfigurator.h"
#include "install/InstallSettings.h"
#include "packages/Downloader.h"
#include "packages/Package.h"
#include "packages/SourceManager.h"
#include "packages/SourceQuarn.h"
#include "packages/SourceUrl.h"
#include "packages/Version.h"
#include "report/ReportError.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/Mounted.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;
using apttest::AptWorld;
using enginetest::component;

namespace {

const std::string temporaryHeader =
    "## This is temporary appended by Morvane for \n## specify source of product's packages for APT.\n";
const std::string persistentHeader = "## Persistent repositories for Quarn Products.\n";

using testsupport::exists;

/// A catalog of product p (component a) whose build takes its packages from
/// p/repo and keeps p/common as its persistent source, both published.
struct Road {
    explicit Road(const std::string& systemVersion = apt::hostDebianVersion(), const std::string& extra = "")
        : world(systemVersion),
          tree({apttest::aptProduct("p", component("p", "a"), world.productKey.publicKey(),
                                    "persistent_apt_source=\"common bookworm main\" " + extra)})
    {
        world.publishProduct("p/repo", {apttest::makeDeb(world.debs.path(), "p-a", "1.0")}, &world.productKey);
        world.publishProduct("p/common", {}, &world.productKey);
        tree.load();
    }

    std::unique_ptr<DebianAPTConfigurator> configurator()
    {
        return std::make_unique<DebianAPTConfigurator>(world.url(), &tree.manager, tree.sources.get(),
                                                       &tree.repository);
    }

    std::string repoLine() const { return "deb " + world.url() + "p/repo bookworm main\n"; }
    std::string commonLine() const { return "deb " + world.url() + "p/common bookworm main\n"; }

    AptWorld world;
    enginetest::Tree tree;
};

/// Reads the candidate cache without configuring the system first, which
/// the base's public query insists on.
struct CandidateProbe : DebianAPTConfigurator {
    CandidateProbe() : DebianAPTConfigurator(".", nullptr, nullptr, nullptr) {}
    using DebianAPTConfigurator::doGetAvailablePackage;
};

}  // namespace

TEST(AptSourceLine, CutsTheBaseBeforeTheSourcesDirectory)
{
    struct Case {
        const char* url;
        const char* aptSource;
        const char* productDir;
        const char* line;
    } cases[] = {
        {"/srv/repo/products.inf3", "/debian/rel1 lenny all", "", "deb file:///srv/repo/debian/rel1 lenny all"},
        {"/srv/repo/debian/rel1/products.inf3", "/debian/rel1 lenny all", "",
         "deb file:///srv/repo//debian/rel1 lenny all"},
        {"/srv/repo/debian/rel1/", "/debian/rel1 lenny all", "",
         "deb file:///srv/repo/debian/rel1/debian/rel1 lenny all"},
        // Without a "/" the source names no directory to cut at.
        {"/srv/repo/rel1/products.inf3", "rel1 lenny all", "", "deb file:///srv/repo/rel1rel1 lenny all"},
        // A "/" that only follows the first blank counts from there to the end.
        {"/srv/all/products.inf3", "x lenny/all", "", "deb file:///srv/x lenny/all"},
        {"http://updates.example/", "repo bookworm main", "quarn",
         "deb http://updates.example/quarn/repo bookworm main"},
        {"http://updates.example/products.inf3", "repo/12 bookworm main", "quarn",
         "deb http://updates.example/quarn/repo/12 bookworm main"},
    };
    for (const Case& c : cases) {
        DebianAPTConfigurator configurator(c.url, nullptr, nullptr, nullptr);
        EXPECT_EQ(configurator.getSourceLine("", c.aptSource, c.productDir), c.line) << c.url << " " << c.aptSource;
    }
}

TEST(AptSourceLine, LogsAddressPasswordsMasked)
{
    DebianAPTConfigurator configurator("http://user:secret@updates.example/", nullptr, nullptr, nullptr);
    LogCapture log(3);
    EXPECT_EQ(configurator.getSourceLine("", "repo bookworm main", "quarn"),
              "deb http://user:secret@updates.example/quarn/repo bookworm main");
    EXPECT_EQ(log.text().find("secret"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Calculated source line is 'deb http://user:***@updates.example/quarn/repo"),
              std::string::npos);
}

TEST(AptProxy, ExportedToAptWithTheCredentialsAndNeverLogged)
{
    const Downloader::Proxy saved = Downloader::proxy;
    struct Case {
        const char* user;
        const char* password;
        const char* value;
    } cases[] = {{"", "", "http://h:8080"}, {"u", "", "http://u:@h:8080"}, {"u", "p w", "http://u:p%20w@h:8080"}};
    for (const Case& c : cases) {
        Downloader::proxy = Downloader::Proxy{"h", 8080, c.user, c.password};
        LogCapture log(3);
        DebianAPTConfigurator(".", nullptr, nullptr, nullptr).setProxyEnvironment();
        EXPECT_STREQ(std::getenv("http_proxy"), c.value);
        EXPECT_EQ(log.text().find("h:8080"), std::string::npos);
    }
    // A proxy switched off withdraws the value exported for it, and only that one.
    Downloader::proxy = Downloader::Proxy{};
    DebianAPTConfigurator(".", nullptr, nullptr, nullptr).setProxyEnvironment();
    EXPECT_EQ(std::getenv("http_proxy"), nullptr);
    ::setenv("http_proxy", "http://callers-own:3128", 1);
    DebianAPTConfigurator(".", nullptr, nullptr, nullptr).setProxyEnvironment();
    EXPECT_STREQ(std::getenv("http_proxy"), "http://callers-own:3128");
    Downloader::proxy = saved;
    ::unsetenv("http_proxy");
}

TEST(AptProxy, UserAndPasswordReachTheProxyAsGivenThroughLibcurlAndApt)
{
    ASSERT_TRUE(insideSandbox());
    const Downloader::Proxy savedProxy = Downloader::proxy;
    const int savedRetries = Downloader::retryCount;
    void (*savedSleep)(unsigned long) = CurlDownloader::sleepFunction;
    Downloader::retryCount = 1;
    CurlDownloader::sleepFunction = [](unsigned long) {};
    apt::LoopbackSystem system;
    writeFile(system.served / "probe", "through the proxy");
    TempDir work;
    const struct {
        std::string user;
        std::string password;
    } rows[] = {
        {"pu", "Pr7/Ps7@Pt7:Pu7"}, {"pu", "a/b"},  {"pu", "a@b"},      {"pu", "a:b"},
        {"pu", "a%b"},             {"pu", "a%40b"}, {"p@u/v", "a%25b c"},
    };
    for (const auto& row : rows) {
        const std::string login = row.user + ":" + row.password;
        LoopbackServer proxy({"--proxy", "--proxy-auth", login});
        Downloader::setProxy("127.0.0.1", proxy.port);
        Downloader::setProxyCredentials(row.user, row.password);
        std::size_t seen = 0;
        for (const std::string client : {"libcurl", "apt"}) {
            SCOPED_TRACE(client + " with " + login);
            if (client == "libcurl") {
                CurlDownloader download(work / "probe", "probe");
                download.addSource(system.url());
                EXPECT_EQ(testsupport::errorOf([&] { download.download(); }), "no error");
                EXPECT_EQ(readFile(work / "probe"), "through the proxy");
            } else {
                DebianAPTConfigurator(".", nullptr, nullptr, nullptr).setProxyEnvironment();
                const RunResult update = sh("apt-get update 2>&1");
                // apt only warns of a proxy it cannot reach.
                EXPECT_EQ(update.exitCode, 0) << update.out;
                EXPECT_EQ(update.out.find("Err:"), std::string::npos) << update.out;
                EXPECT_EQ(update.out.find("W: "), std::string::npos) << update.out;
            }
            // What the proxy was given, each time it was asked.
            const std::vector<std::string> given = proxy.credentials();
            EXPECT_GT(given.size(), seen);
            for (; seen < given.size(); ++seen) {
                EXPECT_EQ(given[seen], login);
            }
        }
    }
    Downloader::proxy = savedProxy;
    Downloader::retryCount = savedRetries;
    CurlDownloader::sleepFunction = savedSleep;
    ::unsetenv("http_proxy");
}

TEST(AptConfigurator, ConfiguresAptAndCommitsThePersistentList)
{
    ASSERT_TRUE(insideSandbox());
    Road road;
    writeFile(DebianAPTConfigurator::persistentList, "## an earlier list\n");
    auto configurator = road.configurator();
    configurator->configureSystem();

    EXPECT_EQ(readFile(DebianAPTConfigurator::temporaryList), temporaryHeader + road.repoLine());
    EXPECT_EQ(readFile(DebianAPTConfigurator::persistentList), persistentHeader + road.commonLine());
    EXPECT_EQ(sh("stat -c %a " + std::string(DebianAPTConfigurator::persistentList)).out, "644\n");
    EXPECT_EQ(readFile(DebianAPTConfigurator::persistentListBackup), "## an earlier list\n");
    EXPECT_NE(sh("apt-key list 2>/dev/null").out.find("Quarn Test Repository"), std::string::npos);
    EXPECT_EQ(sh("dpkg --print-foreign-architectures").out, "i386\n");
    EXPECT_TRUE(configurator->getAllProductReposSigned());

    configurator->prepareAvailablePackagesList({"p-a", "p-none"});
    Package* offered = configurator->getAvailablePackage("p-a");
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->version().toFullString(), "1.0");
    EXPECT_EQ(configurator->getAvailablePackage("p-none"), nullptr);

    configurator->setCommitChanges();
    configurator->removeTemporaryFiles();
    configurator->finish();
    EXPECT_FALSE(exists(DebianAPTConfigurator::temporaryList));
    EXPECT_EQ(readFile(DebianAPTConfigurator::persistentList), persistentHeader + road.commonLine());
    EXPECT_FALSE(exists(DebianAPTConfigurator::persistentListBackup));
}

TEST(AptConfigurator, AddressLoginsGoToRootsLoginFilesAndNeverShowInAptsLines)
{
    ASSERT_TRUE(insideSandbox());
    Road road;
    const std::string password = "Qx7/Rw7@Sv7:Tu7%Vw7";
    LoopbackServer guarded({"--root", road.world.served.path(), "--auth", "usr:" + password});
    const std::string bare = guarded.url();
    // The run's source as the command line gives it, the password percent-encoded.
    const auto sourceWith = [&bare](const std::string& secret) {
        return SourceUrl("http://usr:" + percentEncode(secret) + "@" + bare.substr(7));
    };
    LogCapture log(3, LogCapture::withRawOutput);
    DebianAPTConfigurator configurator(sourceWith(password).str(), &road.tree.manager, road.tree.sources.get(),
                                       &road.tree.repository);
    configurator.configureSystem();
    // apt logged in: it read the product's index.
    configurator.prepareAvailablePackagesList({"p-a"});
    EXPECT_NE(configurator.getAvailablePackage("p-a"), nullptr) << log.text();
    EXPECT_EQ(readFile(DebianAPTConfigurator::temporaryList), temporaryHeader + "deb " + bare + "p/repo bookworm main\n");
    EXPECT_EQ(readFile(DebianAPTConfigurator::persistentList),
              persistentHeader + "deb " + bare + "p/common bookworm main\n");
    EXPECT_EQ(readFile(DebianAPTConfigurator::temporaryAuth),
              "machine " + bare + "p/repo login usr password " + password + "\n");
    const std::string logins = "machine " + bare + "p/common login usr password " + password + "\n";
    EXPECT_EQ(readFile(DebianAPTConfigurator::persistentAuth), logins);
    for (const char* file : {DebianAPTConfigurator::temporaryAuth, DebianAPTConfigurator::persistentAuth}) {
        EXPECT_EQ(sh(std::string("stat -c '%a %U' ") + file).out, "600 root\n") << file;
    }
    // Removed with the run's list, kept with the committed one.
    configurator.setCommitChanges();
    configurator.removeTemporaryFiles();
    configurator.finish();
    EXPECT_FALSE(exists(DebianAPTConfigurator::temporaryAuth));
    EXPECT_FALSE(exists(DebianAPTConfigurator::persistentAuthBackup));
    EXPECT_EQ(readFile(DebianAPTConfigurator::persistentAuth), logins);

    // White space fits no login file: the login stays on the lines, encoded
    // for apt, in lists only root may read, and apt logs in with it as given.
    const std::string spacedPassword = "Qx7/Rw7@Sv7:Tu7%Vw7 Xy7";
    LoopbackServer spaced({"--root", road.world.served.path(), "--auth", "usr:" + spacedPassword});
    const std::string spacedBare = spaced.url();
    const std::string withLogin =
        "http://usr:" + percentEncode(percentEncode(spacedPassword)) + "@" + spacedBare.substr(7);
    {
        DebianAPTConfigurator blank(
            SourceUrl("http://usr:" + percentEncode(spacedPassword) + "@" + spacedBare.substr(7)).str(),
            &road.tree.manager, road.tree.sources.get(), &road.tree.repository);
        blank.configureSystem();
        blank.prepareAvailablePackagesList({"p-a"});
        EXPECT_NE(blank.getAvailablePackage("p-a"), nullptr) << log.text();
        const std::vector<std::string> given = spaced.credentials();
        EXPECT_FALSE(given.empty());
        for (const std::string& login : given) {
            EXPECT_EQ(login, "usr:" + spacedPassword);
        }
        EXPECT_EQ(readFile(DebianAPTConfigurator::temporaryList),
                  temporaryHeader + "deb " + withLogin + "p/repo bookworm main\n");
        EXPECT_EQ(readFile(DebianAPTConfigurator::persistentList),
                  persistentHeader + "deb " + withLogin + "p/common bookworm main\n");
        for (const char* file : {DebianAPTConfigurator::temporaryList, DebianAPTConfigurator::persistentList}) {
            EXPECT_EQ(sh(std::string("stat -c '%a %U' ") + file).out, "600 root\n") << file;
        }
        EXPECT_FALSE(exists(DebianAPTConfigurator::temporaryAuth));
        blank.setCommitChanges();
        blank.removeTemporaryFiles();
        blank.finish();
    }
    // The next run's backup of that list is root's alone as well, and comes back as it was.
    {
        DebianAPTConfigurator next(sourceWith(password).str(), &road.tree.manager, road.tree.sources.get(),
                                   &road.tree.repository);
        next.configureSystem();
        EXPECT_EQ(sh(std::string("stat -c '%a %U' ") + DebianAPTConfigurator::persistentListBackup).out, "600 root\n");
        EXPECT_EQ(sh(std::string("stat -c '%a' ") + DebianAPTConfigurator::persistentList).out, "644\n");
        next.removeTemporaryFiles();
        next.finish();
    }
    EXPECT_EQ(readFile(DebianAPTConfigurator::persistentList),
              persistentHeader + "deb " + withLogin + "p/common bookworm main\n");
    EXPECT_EQ(sh(std::string("stat -c '%a' ") + DebianAPTConfigurator::persistentList).out, "600\n");
    // apt prints the addresses it was given, decoded; no piece of a password shows.
    for (const char* piece : {"Qx7", "Rw7", "Sv7", "Tu7", "Vw7", "Xy7"}) {
        EXPECT_EQ(log.text().find(piece), std::string::npos) << piece << "\n" << log.text();
    }
}

TEST(AptConfigurator, RollbackRestoresOrRemovesThePersistentListOnce)
{
    ASSERT_TRUE(insideSandbox());
    Road road;
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "with an earlier list" : "without an earlier list");
        sh(std::string("rm -f ") + DebianAPTConfigurator::persistentList);
        if (earlier) {
            writeFile(DebianAPTConfigurator::persistentList, "## an earlier list\n");
        }
        auto configurator = road.configurator();
        configurator->configureSystem();
        configurator->removeTemporaryFiles();
        configurator->finish();
        const auto check = [&] {
            if (earlier) {
                EXPECT_EQ(readFile(DebianAPTConfigurator::persistentList), "## an earlier list\n");
            } else {
                EXPECT_FALSE(exists(DebianAPTConfigurator::persistentList));
            }
            EXPECT_FALSE(exists(DebianAPTConfigurator::persistentListBackup));
            EXPECT_FALSE(exists(DebianAPTConfigurator::temporaryList));
        };
        check();
        // The holder finishes again after a wizard's rollback: nothing changes.
        configurator->rollback();
        configurator->finish();
        check();
    }
}

TEST(AptConfigurator, RunKilledAfterThePresaveThenAFailingRunLeaveTheListAsBefore)
{
    ASSERT_TRUE(insideSandbox());
    Road road;
    writeFile(DebianAPTConfigurator::persistentList, "## before the first run\n");
    {
        // The first run dies once its lists are written: nothing of it finishes.
        auto first = road.configurator();
        first->writeSourceLists();
    }
    EXPECT_EQ(readFile(DebianAPTConfigurator::persistentList), persistentHeader + road.commonLine());
    auto second = road.configurator();
    second->configureSystem();
    second->removeTemporaryFiles();
    second->finish();
    EXPECT_EQ(readFile(DebianAPTConfigurator::persistentList), "## before the first run\n");
    EXPECT_FALSE(exists(DebianAPTConfigurator::persistentListBackup));
}

TEST(AptConfigurator, SystemSourcesOfAnotherReleaseFailTheConfigurationAndRollBack)
{
    ASSERT_TRUE(insideSandbox());
    Road road("11.9");
    auto configurator = road.configurator();
    const error e = caughtError([&] { configurator->configureSystem(); });
    const std::string text = e.text();
    EXPECT_EQ(text.find("Not found source for system packages (release " + Opsys::get()->version +
                        ") in APT software sources configuration:\n"),
              0u)
        << text;
    EXPECT_NE(text.find("release v=11.9,o=Debian"), std::string::npos) << text;
    EXPECT_TRUE(configurator->isConfigured());
    configurator->removeTemporaryFiles();
    configurator->finish();
    EXPECT_FALSE(exists(DebianAPTConfigurator::temporaryList));
    EXPECT_FALSE(exists(DebianAPTConfigurator::persistentList));
}

TEST(AptConfigurator, ControlCharacterInACatalogValueWritesNoList)
{
    ASSERT_TRUE(insideSandbox());
    AptWorld world;
    for (const char* attributes : {"apt_source=\"repo bookworm main&#10;deb http://evil/ x y\" os_release_name=\"bookworm\"",
                                   "apt_source=\"repo bookworm main\" os_release_name=\"bookworm&#10;x\""}) {
        SCOPED_TRACE(attributes);
        enginetest::ProductSpec spec{"p", component("p", "a"), ""};
        spec.buildAttributes = std::string(attributes) + " gpgcheck=\"no\"";
        enginetest::Tree tree({spec});
        tree.load();
        DebianAPTConfigurator configurator(world.url(), &tree.manager, tree.sources.get(), &tree.repository);
        const error e = caughtError([&] { configurator.writeSourceLists(); });
        expectAttributes(e, 1, 1, 1, 3);
        EXPECT_EQ(e.text().find("Invalid character in a repository value: "), 0u) << e.text();
        EXPECT_NE(e.text().find("\\x0A"), std::string::npos);
        EXPECT_FALSE(exists(DebianAPTConfigurator::temporaryList));
    }
}

TEST(AptConfigurator, WithoutAnyBuildSourceTheRunsListHoldsNoLine)
{
    ASSERT_TRUE(insideSandbox());
    Road road;
    auto configurator = road.configurator();
    configurator->configureSystem();
    EXPECT_EQ(readFile(DebianAPTConfigurator::temporaryList), temporaryHeader + road.repoLine());
    // Every component of the product is removed: the build's sources go, and
    // the lists are written again without them.
    std::shared_ptr<SourceBuild> build;
    for (const auto& source : road.tree.sources->getSources()) {
        if (const auto* own = dynamic_cast<const SourceDistQuarn*>(source.get())) {
            build = own->getBuild().lock();
        }
    }
    ASSERT_TRUE(build);
    road.tree.sources->dropSources(build);
    configurator->configureSources();
    EXPECT_EQ(readFile(DebianAPTConfigurator::temporaryList), temporaryHeader);
    EXPECT_EQ(readFile(DebianAPTConfigurator::persistentList), persistentHeader + road.commonLine());
}

TEST(AptConfigurator, ListDirectoryMissingOrReadOnly)
{
    ASSERT_TRUE(insideSandbox());
    Road road;
    writeFile("/etc/apt/sources.list.zu_back", "deb http://127.0.0.1:1/restored bookworm main\n");
    ASSERT_EQ(sh("mv /etc/apt/sources.list.d /etc/apt/sources.list.d.away").exitCode, 0);
    EXPECT_EQ(errorOf([&] { road.configurator()->writeSourceLists(); }),
              "0000 Can't configure APT sources: /etc/apt/sources.list.d/ not found.\n");
    // A main list left behind by an earlier installer is put back first.
    EXPECT_EQ(readFile("/etc/apt/sources.list"), "deb http://127.0.0.1:1/restored bookworm main\n");
    EXPECT_FALSE(exists("/etc/apt/sources.list.zu_back"));

    ASSERT_EQ(sh("mv /etc/apt/sources.list.d.away /etc/apt/sources.list.d").exitCode, 0);
    writeFile(DebianAPTConfigurator::temporaryList, "## the old temporary list\n");
    testsupport::Mounted readOnly = testsupport::Mounted::readOnly("/etc/apt/sources.list.d");
    ASSERT_TRUE(readOnly.ok()) << readOnly.failure();
    const error e = caughtError([&] { road.configurator()->writeSourceLists(); });
    EXPECT_TRUE(readOnly.unmount()) << readOnly.failure();
    expectAttributes(e, 4, 1, 1, 2);
    EXPECT_EQ(e.text().find(std::string("Can't write ") + DebianAPTConfigurator::temporaryList + ": "), 0u)
        << e.text();
    EXPECT_EQ(readFile(DebianAPTConfigurator::temporaryList), "## the old temporary list\n");
}

TEST(AptConfigurator, PolicyCandidatesUnderTheQualifiedAndTheShortName)
{
    ASSERT_TRUE(insideSandbox());
    // apt-cache itself cannot be made to print architecture-qualified names
    // here, so a stand-in replays what it prints on a multi-arch host.
    sh("mkdir -p /tmp/standin && printf '%s\\n' '#!/bin/sh' 'cat <<EOF' 'libfoo:amd64:' '  Installed: (none)' "
       "'  Candidate: 1.2-3' 'libbar:' '  Installed: (none)' '  Candidate: (none)' 'EOF' > /tmp/standin/apt-cache "
       "&& chmod 755 /tmp/standin/apt-cache");
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", ("/tmp/standin:" + path).c_str(), 1);
    CandidateProbe configurator;
    configurator.prepareAvailablePackagesList({"libfoo:amd64", "libbar"});
    ::setenv("PATH", path.c_str(), 1);
    CandidateProbe* probe = &configurator;
    for (const char* name : {"libfoo", "libfoo:amd64"}) {
        Package* package = probe->doGetAvailablePackage(name);
        ASSERT_NE(package, nullptr) << name;
        EXPECT_STREQ(package->getName(), "libfoo");
        EXPECT_EQ(package->version().toFullString(), "1.2-3");
        EXPECT_EQ(package->getType(), Package::TYPE_UPDATE);
    }
    EXPECT_EQ(probe->doGetAvailablePackage("libbar"), nullptr);
}

TEST(AptConfigurator, RepositorySignedByAnotherKeyStopsTheRunWithAptsReasons)
{
    ASSERT_TRUE(insideSandbox());
    AptWorld world;
    apt::SigningKey stranger("Somebody Else <keys@else.invalid>");
    world.publishProduct("p/repo", {apttest::makeDeb(world.debs.path(), "p-a", "1.0")}, &stranger);
    enginetest::Tree tree({apttest::aptProduct("p", component("p", "a"), world.productKey.publicKey())});
    tree.load();
    DebianAPTConfigurator configurator(world.url(), &tree.manager, tree.sources.get(), &tree.repository);
    installSettings::installing = true;
    const std::string reportBefore = ReportError::collectedText();
    // apt goes on past the repository it refuses; the run must not, or it
    // only finds the product's packages missing later, without the reason.
    const std::string repository = world.url() + "p/repo bookworm";
    try {
        configurator.configureSystem();
        FAIL() << "the refused product repository was passed over";
    } catch (const error& e) {
        const std::string text = e.text();
        EXPECT_EQ(text.rfind("Failed to update the apt cache from the product repository " + repository + ":\n", 0),
                  0u)
            << text;
        EXPECT_NE(text.find("\nW: GPG error: " + repository + " InRelease: "), std::string::npos) << text;
        EXPECT_NE(text.find("NO_PUBKEY"), std::string::npos) << text;
        EXPECT_NE(text.find("\nE: The repository '" + repository + " InRelease' is not signed.\n"), std::string::npos)
            << text;
        EXPECT_EQ(e.e_class, 1);
    }
    const std::string report = ReportError::collectedText().substr(reportBefore.size());
    EXPECT_NE(report.find("Apt failed to update the package index:\nCommand line: apt-get update\nOutput:\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("NO_PUBKEY"), std::string::npos) << report;
    installSettings::installing = false;
    // The lists go at the end of the run as after any failure.
    configurator.removeTemporaryFiles();
    configurator.finish();
    EXPECT_FALSE(exists(DebianAPTConfigurator::temporaryList));
}

TEST(AptConfigurator, AnUpdateFailsForTheProductRepositoriesItNamesAsFailed)
{
    const std::vector<std::string> repositories = {"http://u:s3cret@h:8/p/repo bookworm",
                                                   "file:///srv/cat/p/common bookworm"};
    const std::string legacy = "W: http://h:8/p/repo/dists/bookworm/InRelease: Key is stored in legacy trusted.gpg "
                               "keyring (/etc/apt/trusted.gpg), see the DEPRECATION section in apt-key(8) for details.";
    struct Case {
        const char* what;
        std::string output;
        std::vector<std::string> failed;
        std::string lines;
    } cases[] = {
        {"a clean refresh, with apt's warning about the old keyring", "Hit:1 http://h:8/p/repo bookworm InRelease\n" +
         legacy + "\n", {}, ""},
        {"an unknown key",
         "Get:1 http://h:8/p/repo bookworm InRelease [2 kB]\nErr:1 http://h:8/p/repo bookworm InRelease\n"
         "  The following signatures couldn't be verified because the public key is not available: NO_PUBKEY AB\n"
         "W: GPG error: http://h:8/p/repo bookworm InRelease: NO_PUBKEY AB\n"
         "E: The repository 'http://h:8/p/repo bookworm InRelease' is not signed.\n"
         "N: Updating from such a repository can't be done securely.\n",
         {repositories[0]},
         "W: GPG error: http://h:8/p/repo bookworm InRelease: NO_PUBKEY AB\n"
         "E: The repository 'http://h:8/p/repo bookworm InRelease' is not signed.\n"},
        {"a server that is gone, with its user named",
         "Err:2 file:/srv/cat/p/common bookworm InRelease\n  File not found\n"
         "W: Failed to fetch http://u@h:8/p/repo/dists/bookworm/InRelease  Could not connect\n"
         "W: Some index files failed to download. They have been ignored, or old ones used instead.\n"
         "E: Some index files failed to download.\n",
         repositories,
         "W: Failed to fetch http://u@h:8/p/repo/dists/bookworm/InRelease  Could not connect\n"
         "E: Some index files failed to download.\n"},
        {"another repository only, whose lines stay out",
         "Err:3 http://deb.example/debian bookworm InRelease\n"
         "E: The repository 'http://deb.example/debian bookworm InRelease' is not signed.\n" + legacy + "\n",
         {}, ""},
        {"a repository whose name only begins like the product's",
         "E: The repository 'http://h:8/p/repo2 bookworm InRelease' is not signed.\n", {}, ""},
    };
    for (const Case& c : cases) {
        const DebianAPTConfigurator::UpdateVerdict verdict = DebianAPTConfigurator::judgeUpdate(c.output, repositories);
        EXPECT_EQ(verdict.failed, c.failed) << c.what;
        EXPECT_EQ(verdict.lines, c.lines) << c.what;
    }
}

TEST(AptConfigurator, ALaterPassUpdatesAndImportsOnlyWhatChanged)
{
    ASSERT_TRUE(insideSandbox());
    Road road;
    // Both tools log their calls; apt-get fails while /tmp/fail-update exists.
    sh("mv /usr/bin/apt-key /usr/bin/apt-key.real && printf '%s\\n' '#!/bin/sh' 'echo \"$*\" >> /tmp/apt-key.calls' "
       "'exec /usr/bin/apt-key.real \"$@\"' > /usr/bin/apt-key && chmod 755 /usr/bin/apt-key");
    sh("printf '%s\\n' '#!/bin/sh' 'echo \"$*\" >> /tmp/apt-get.calls' 'test -e /tmp/fail-update && exit 1' "
       "'exec /usr/bin/apt-get \"$@\"' > /usr/local/bin/apt-get && chmod 755 /usr/local/bin/apt-get");
    auto calls = [](const std::string& tool) {
        return sh("cat /tmp/" + tool + ".calls 2>/dev/null | wc -l").out;
    };
    auto configurator = road.configurator();
    configurator->configureSystem();
    EXPECT_EQ("1\n", calls("apt-get"));
    EXPECT_EQ("1\n", calls("apt-key"));

    // The same lists and key again: apt's index is current.
    configurator->configureSources();
    EXPECT_EQ("1\n", calls("apt-get"));
    EXPECT_EQ("1\n", calls("apt-key"));

    // Any change of a list brings an update; a failed one is not trusted.
    writeFile(std::string(DebianAPTConfigurator::listDirectory) + "other.list", "# another source\n");
    writeFile("/tmp/fail-update", "");
    configurator->configureSources();
    EXPECT_EQ("2\n", calls("apt-get"));
    sh("rm /tmp/fail-update");
    configurator->configureSources();
    EXPECT_EQ("3\n", calls("apt-get"));
    configurator->configureSources();
    EXPECT_EQ("3\n", calls("apt-get"));
    EXPECT_EQ("1\n", calls("apt-key"));
    sh("rm /usr/local/bin/apt-get && mv /usr/bin/apt-key.real /usr/bin/apt-key");
}
