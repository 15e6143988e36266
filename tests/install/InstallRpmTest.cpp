// The rpm installer against the real rpm and librpm of the sandbox: the
// groups it makes and the rpm commands it runs (seen through a recording rpm
// first in PATH), the RPM transaction of a group with removals, and how
// failures, unsigned packages, interrupts and chatty scriptlets end.

#include "install/InstallRPM.h"

#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/Termination.h"
#include "common/TextUtils.h"
#include "components/ComponentManager.h"
#include "install/InstallSettings.h"
#include "install/RpmFixture.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/SourceSysStd.h"
#include "report/ProductsProgress.h"
#include "report/ReportError.h"
#include "support/LogCapture.h"
#include "support/RpmBuilder.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;
using namespace rpmtest;

namespace {

std::shared_ptr<Release> releaseOf(const std::string& packageName)
{
    auto product = std::make_shared<Product>("qtest", "QTest", false);
    return std::make_shared<Release>(product, packageName, packageName, "", "1.0", "0");
}

/// The installer with a plan set by the test.
class PlannedInstaller : public InstallRPM {
public:
    using InstallRPM::InstallRPM;
    void plan(const cpkgs_t& packages) { packageList = packages; }
};

/// A sandbox whose rpm database starts empty (or with the given packages),
/// with an rpm first in PATH that records its arguments and runs the real
/// one, and a repository of the packages the test built and of the
/// installed ones, as the installer's run would have it.
class RpmInstaller : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(insideSandbox());
        installSettings::debug = false;
        installRecorder();
        ::setenv("PATH", (recorderBin() + ":" + path).c_str(), 1);
        freshDatabase({});
    }

    void TearDown() override
    {
        installer.reset();
        resetTermination();
        // The tests after this one find the system's rpm.
        ::setenv("PATH", path.c_str(), 1);
    }

    const std::string path = std::getenv("PATH");

    /// Builds the recipe into the packages directory; returns the files.
    std::vector<std::string> build(const std::string& spec, const std::string& arch = std::string())
    {
        TempDir out;
        const std::vector<std::string> built = rpm::buildText(spec, out.path(), arch);
        std::vector<std::string> files;
        for (const std::string& file : built) {
            const std::string moved = packages / file.substr(file.rfind('/') + 1);
            sh("mv '" + file + "' '" + moved + "'");
            files.push_back(moved);
        }
        return files;
    }

    /// Makes the installer over the built packages (as build packages),
    /// plus the records given in the headers format, and the box's installed
    /// ones; every package gets a release of its own in the progress registry.
    void load(const std::string& moreRecords = std::string())
    {
        const std::vector<std::string> files = [&] {
            std::vector<std::string> all;
            std::istringstream in(sh("ls " + packages.path() + "/*.rpm").out);
            for (std::string line; std::getline(in, line);) {
                all.push_back(line);
            }
            return all;
        }();
        rpm::writeHeaders(files, packages / "headers.gz");
        sh("gunzip -c " + packages / "headers.gz" + " > " + packages / "headers");
        if (!moreRecords.empty()) {
            writeFile(packages / "headers", readFile(packages / "headers") + moreRecords);
        }
        repository.addFromCacheFile(packages / "headers", Package::TYPE_BUILD, Repository::dups_add_all, nullptr);
        for (Package* p : repository.getPackages()) {
            p->setFileName(packages / p->getFileName());
            built[p->getName()] = p;
            built[std::string(p->getName()) + "." + p->getArch()] = p;
        }
        system = std::make_unique<SourceSysRPM>(repository);
        repository.getFullInfo();
        installer = std::make_unique<PlannedInstaller>(&repository, &components, nullptr);
        for (const Package* p : repository.getPackages()) {
            ProductsProgress::instance()->add_product_package(releaseOf(p->getName()), p->getName());
        }
        clearCalls();
    }

    /// The built package "name" or "name.arch", whatever it became since.
    Package* record(const std::string& label)
    {
        const auto found = built.find(label);
        if (found == built.end()) {
            ADD_FAILURE() << "no package " << label;
            return nullptr;
        }
        return found->second;
    }

    std::string file(const std::string& label) { return record(label)->getFileName(); }

    /// Installs the plan of the labelled packages.
    void install(const std::vector<std::string>& labels)
    {
        cpkgs_t plan;
        for (const std::string& label : labels) {
            plan.push_back(record(label));
        }
        installer->plan(plan);
        installer->installPackages(installer->packages());
    }

    /// The registry's state of the package's release.
    int registryState(const std::string& name)
    {
        std::vector<ProductsProgress::ReleaseProgress> result;
        ProductsProgress::instance()->get_progress(result);
        for (const auto& r : result) {
            if (r.release->getId() == name) {
                return r.percent == 100 ? 3 : r.state;
            }
        }
        return 0;
    }

    TempDir packages;
    Repository repository;
    ComponentManager components;
    std::unique_ptr<Source> system;
    std::unique_ptr<PlannedInstaller> installer;
    std::map<std::string, Package*> built;
};

const Recipe qa{"qa"};
const Recipe qb{"qb", "Requires: qa"};
const Recipe qc{"qc", "Requires: qb"};

TEST_F(RpmInstaller, GroupsFollowTheDependenciesAmongThePackagesStillToInstall)
{
    build(specOf({qa, qb, qc, {"qx", "Requires: qy"}, {"qy", "Requires: qx"}}));
    build(specOf({{"qtw"}}, false), "x86_64");
    build(specOf({{"qtw"}}, false), "i686");
    load();
    LogCapture log(3);
    install({"qc", "qb", "qa", "qx", "qy", "qtw.x86_64", "qtw.i686"});

    const auto step = [&](const std::vector<std::string>& labels) {
        std::string files;
        for (const std::string& label : labels) {
            files += file(label) + "|";
        }
        return std::vector<std::string>{"-U|--test|" + files, "-U|" + files};
    };
    std::vector<std::string> expected;
    for (const auto& group : std::vector<std::vector<std::string>>{
             {"qa"}, {"qb"}, {"qc"}, {"qy", "qx"}, {"qtw.i686", "qtw.x86_64"}}) {
        for (const std::string& call : step(group)) {
            expected.push_back(call);
        }
    }
    EXPECT_EQ(rpmCalls(), expected);
    // Two blanks before the option and one after each file name.
    EXPECT_NE(log.text().find("Impl: rpm -U  --test " + file("qy") + " " + file("qx") + " \n"), std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("Impl: rpm -U " + file("qa") + " \n"), std::string::npos);
    EXPECT_EQ(installed(), "qa-1.0.noarch\nqb-1.0.noarch\nqc-1.0.noarch\nqtw-1.0.i686\nqtw-1.0.x86_64\n"
                           "qx-1.0.noarch\nqy-1.0.noarch\n");
    EXPECT_EQ(registryState("qc"), 3);
}

TEST_F(RpmInstaller, DebugRunsAreVerbose)
{
    build(specOf({qa}));
    load();
    installSettings::debug = true;
    LogCapture log(3);
    install({"qa"});
    EXPECT_NE(log.text().find("Impl: rpm -U -v  --test " + file("qa") + " \n"), std::string::npos) << log.text();
    EXPECT_EQ(rpmCalls(), (std::vector<std::string>{"-U|-v|--test|" + file("qa") + "|", "-U|-v|" + file("qa") + "|"}));
}

TEST_F(RpmInstaller, FileNamesReachRpmAsOneArgument)
{
    const std::vector<std::string> built = build(specOf({qa}));
    load();
    const std::string odd = packages / "q a;$(touch pwned).rpm";
    sh("cp '" + built.front() + "' '" + odd + "'");
    record("qa")->setFileName(odd);
    install({"qa"});
    EXPECT_EQ(rpmCalls(), (std::vector<std::string>{"-U|--test|" + odd + "|", "-U|" + odd + "|"}));
    EXPECT_NE(sh("test -e pwned").exitCode, 0);
    EXPECT_EQ(installed(), "qa-1.0.noarch\n");
}

TEST_F(RpmInstaller, RemoversAndPackagesGoThroughOneTransaction)
{
    // Two versions of qold installed side by side, owning no file.
    const auto old = [](const std::string& version) {
        return "Name: qold\nVersion: " + version + "\nRelease: 1\nSummary: test\nLicense: none\nBuildArch: noarch\n"
               "%description\ntest\n%files\n";
    };
    const std::vector<std::string> old1 = build(old("1.0"));
    const std::vector<std::string> old2 = build(old("2.0"));
    freshDatabase({old1.front(), old2.front()});
    build(specOf({{"qnew", "Obsoletes: qold"}, {"qother"}}));
    load();
    ASSERT_EQ(installed(), "qold-1.0.noarch\nqold-2.0.noarch\n");

    // Every installed qold goes, qnew comes, in one librpm transaction.
    LogCapture log(1, LogCapture::withRawOutput);
    cpkgs_t group{repository.addRemoverFor("qold"), record("qnew")};
    ASSERT_EQ(errorOf([&] { installer->performInstallStep(group); }), "no error") << log.text();
    EXPECT_EQ(installed(), "qnew-1.0.noarch\n");
    EXPECT_EQ(rpmCalls(), std::vector<std::string>());
    EXPECT_NE(log.text().find("Committing changes...\n"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Installation with rpm transaction OK"), std::string::npos);
    EXPECT_NE(ReportError::collectedText().find("package qnew-1.0-1.noarch"), std::string::npos);

    // A remover whose packages are not installed adds nothing; the rest still installs.
    cpkgs_t again{repository.addRemoverFor("qgone"), record("qother")};
    EXPECT_EQ(errorOf([&] { installer->performInstallStep(again); }), "no error");
    EXPECT_EQ(installed(), "qnew-1.0.noarch\nqother-1.0.noarch\n");
}

TEST_F(RpmInstaller, ALoneRemoverErasesWithRpm)
{
    freshDatabase(build(specOf({{"qold"}})));
    load();
    LogCapture log(3);
    cpkgs_t group{repository.addRemoverFor("qold")};
    installer->performInstallStep(group);
    EXPECT_NE(log.text().find("Impl: rpm -e --allmatches  --test qold \n"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Impl: rpm -e --allmatches qold \n"), std::string::npos);
    EXPECT_EQ(rpmCalls(), (std::vector<std::string>{"-e|--allmatches|--test|qold|", "-e|--allmatches|qold|"}));
    EXPECT_EQ(installed(), "");
}

TEST_F(RpmInstaller, ATestRunFailureStopsBeforeTheGroupIsInstalled)
{
    freshDatabase(build(specOf({{"qconf1"}})));
    // Another package that owns qconf1's file, with other content.
    build("Name: qconf2\nVersion: 1.0\nRelease: 1\nSummary: test\nLicense: none\nBuildArch: noarch\n"
          "%description\ntest\n%install\nmkdir -p %{buildroot}/opt/qtest\necho other > %{buildroot}/opt/qtest/qconf1\n"
          "%files\n/opt/qtest/qconf1\n");
    load();
    const error e = caughtError([&] { install({"qconf2"}); });
    expectAttributes(e, 5, 1, 2, 3);
    EXPECT_EQ(e.text(), "Installation will not continue\n");
    EXPECT_EQ(rpmCalls().size(), 1u);
    EXPECT_EQ(installed(), "qconf1-1.0.noarch\n");
    EXPECT_EQ(registryState("qconf2"), ProductsProgress::STATE_FAILED);
}

TEST_F(RpmInstaller, AFailingRealRunKeepsTheEarlierGroupsAndReportsItsOwnOutput)
{
    // What earlier tests of the process had collected is not this test's.
    const std::string::size_type earlier = ReportError::collectedText().size();
    build(specOf({qa, {"qd"}, {"qprefail", "", "%pre -n qprefail\necho the pre script of qprefail fails\nexit 1\n"}}));
    load();
    const error e = caughtError([&] { install({"qa", "qd", "qprefail"}); });
    expectAttributes(e, 4, 1, 3, 3);
    // rpm's line names the script that failed and its package.
    const std::string failed = "%prein(qprefail-1.0-1.noarch) scriptlet failed, exit status 1\n";
    EXPECT_EQ(e.text(), "An error occurred during installation of packages.\n" + failed);
    EXPECT_EQ(installed(), "qa-1.0.noarch\nqd-1.0.noarch\n");
    EXPECT_EQ(registryState("qa"), 3);
    EXPECT_EQ(registryState("qd"), 3);
    EXPECT_EQ(registryState("qprefail"), ProductsProgress::STATE_FAILED);

    const std::string report = ReportError::collectedText().substr(earlier);
    const std::string::size_type block = report.find("Rpm failed to install packages:\n");
    ASSERT_NE(block, std::string::npos) << report;
    const std::string tail = report.substr(block);
    const int status = sh("rpm -U " + file("qprefail") + " >/dev/null 2>&1").exitCode;
    EXPECT_EQ(tail.rfind("Rpm failed to install packages:\nError: An error occurred during installation of packages.\n" +
                             failed + "\nCommand line: rpm -U " + file("qprefail") +
                             " \nReturn code: " + std::to_string(status) +
                             "\nOutput:\n",
                         0),
              0u)
        << tail;
    EXPECT_NE(tail.find("the pre script of qprefail fails"), std::string::npos);
    // The test run said its words before; only the real run's are kept.
    EXPECT_EQ(tail.find("use Alien instead"), tail.rfind("use Alien instead"));
}

TEST_F(RpmInstaller, APackageThatCanNeverBeGroupedStopsAfterTheHundredthAttempt)
{
    // qclient needs qone and qservice; the 101 providers of qservice in the
    // plan all conflict with qone, which is to be installed too: every try
    // black-lists the provider it chose and ends unhappy, and the hundredth
    // still finds no group.
    build(specOf({qa}));
    const auto record = [](const std::string& name, const std::string& relations) {
        return "F:" + name + "-1.0-1.noarch.rpm\nN:" + name + "\nV:1.0\nL:1\nA:noarch\nB:100\n" + relations + "P:" +
               name + " = 1.0-1\nX:\n";
    };
    std::string records = record("qclient", "R:qone\nR:qservice\n") + record("qone", "");
    for (int i = 0; i < 101; ++i) {
        records += record("qprov" + std::to_string(i), "C:qone\nP:qservice\n");
    }
    load(records);
    cpkgs_t list{this->record("qa"), this->record("qclient"), this->record("qone")};
    cpkgs_t plan = list;
    for (int i = 0; i < 101; ++i) {
        plan.push_back(this->record("qprov" + std::to_string(i)));
    }
    installer->plan(plan);
    LogCapture log(3);
    const error e = caughtError([&] { installer->installPackages(list); });
    expectAttributes(e, 5, 1, 1, 3);
    EXPECT_EQ(e.text(), "Unable to install the requested packages because there are package dependency problems.\n");
    const std::string text = log.text();
    const std::string retry = "In prepareInstallGroup: resolver failed, will try again now\n";
    std::string::size_type retries = 0;
    for (auto at = text.find(retry); at != std::string::npos; at = text.find(retry, at + 1)) {
        ++retries;
    }
    EXPECT_EQ(retries, 99u);
    // The group before stays installed; nothing of the failing one reached rpm.
    EXPECT_EQ(installed(), "qa-1.0.noarch\n");
    EXPECT_EQ(registryState("qa"), 3);
    EXPECT_EQ(rpmChanges(), (std::vector<std::string>{"-U|--test|" + file("qa") + "|", "-U|" + file("qa") + "|"}));
}

TEST_F(RpmInstaller, TransactionFailuresEndWithTheChildsError)
{
    const std::vector<std::string> qaFile = build(specOf({qa}));
    build(specOf({{"qghost", "Requires: qmissing"}}));
    load();
    const std::string truncated = packages / "qa-truncated.rpm";
    sh("head -c 2000 " + qaFile.front() + " > " + truncated);
    struct Case {
        std::string name;
        std::function<Package*()> package;
        std::string logged;
    } cases[] = {
        {"unmet dependency", [&] { return record("qghost"); }, "qmissing is needed by qghost-1.0-1.noarch"},
        {"corrupt package file",
         [&] {
             Package* p = record("qa");
             p->setFileName(truncated);
             return p;
         },
         "ERROR: Unable to install the package " + truncated + " because reading the package header failed.\n"},
    };
    for (const Case& c : cases) {
        LogCapture log(1, LogCapture::withRawOutput);
        cpkgs_t group{repository.addRemoverFor("qnothing"), c.package()};
        EXPECT_EQ(errorOf([&] { installer->performInstallStep(group); }),
                  "6133 An error occurred during installation of packages.\n")
            << c.name;
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.name << ":\n" << log.text();
        EXPECT_EQ(installed(), "") << c.name;
    }
}

TEST_F(RpmInstaller, PackagesSignedByAnUnknownKeyInstallWithAWarning)
{
    const std::vector<std::string> files = build(specOf({{"qsigned"}}));
    rpm::sign(files, "Throwaway Signer <signer@quarn.invalid>");
    load();
    LogCapture log(1, LogCapture::withRawOutput);
    cpkgs_t group{repository.addRemoverFor("qnothing"), record("qsigned")};
    installer->performInstallStep(group);
    EXPECT_EQ(installed(), "qsigned-1.0.noarch\n");
    EXPECT_NE(log.text().find("Warning: signature of " + files.front() + " could not be verified (NOKEY)\n"),
              std::string::npos)
        << log.text();
}

namespace {

/// The error of step while other runs beside it (errorOf); other is joined
/// either way, told first by givenUp when step raised something else.
std::string errorBeside(const std::function<void()>& step, std::thread& other, std::atomic<bool>& givenUp)
{
    std::string result;
    try {
        result = errorOf(step);
    } catch (...) {
        givenUp = true;
        other.join();
        throw;
    }
    other.join();
    return result;
}

}  // namespace

TEST_F(RpmInstaller, AnInterruptEndsTheTransactionAndEveryProcessOfIt)
{
    const char* const pidFile = "/tmp/qsleep.pid";
    ::unlink(pidFile);
    // The scriptlet sleeps far longer than the wait for its start.
    build(specOf({{"qsleep", "", "%pre -n qsleep\necho $$ > " + std::string(pidFile) + "\nexec sleep " +
                                     std::to_string(static_cast<int>(testsupport::scaled(300))) + "\n"}}));
    load();
    cpkgs_t group{repository.addRemoverFor("qnothing"), record("qsleep")};
    // The thread that interrupts runs while the step forks the transaction's
    // process, which allocates: it allocates nothing itself from its start
    // to the interrupt, since a lock of the allocator that it held at the
    // fork would stay locked in that process for ever (the sanitizers'
    // allocator is not made safe across a fork as the C library's is). It
    // looks at the file directly, without a shell ten times a second.
    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(testsupport::scaled(60)));
    std::atomic<bool> polling(false), written(false), givenUp(false);
    std::atomic<long> waitedMs(-1);
    std::thread interrupter([&] {
        const auto start = std::chrono::steady_clock::now();
        polling = true;
        for (;;) {
            struct stat st {};
            if (::stat(pidFile, &st) == 0 && st.st_size > 0) {
                written = true;
                break;
            }
            if (givenUp || std::chrono::steady_clock::now() - start >= limit) {
                break;
            }
            const timespec pause = {0, 100 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                       .count();
        // A signal alone lets the transaction end by itself; a second one stops it at once.
        requestTermination(SIGINT);
        requestTermination(SIGINT);
    });
    // Begun before the step can fork.
    while (!polling) {
        std::this_thread::yield();
    }
    const std::string result = errorBeside([&] { installer->performInstallStep(group); }, interrupter, givenUp);
    ASSERT_TRUE(written) << "the scriptlet did not write " << pidFile << " within " << testsupport::scaled(60)
                         << " s: the transaction's process never ran it (" << result << ")";
    EXPECT_EQ(result, "4122 An error occurred during execution of an RPM transaction:\nan unhandled signal was received "
                      "from the system.\n")
        << "the interrupt was requested " << waitedMs << " ms after the installation step began";
    const std::string scriptlet = trim(readFile(pidFile));
    char* end = nullptr;
    const long pid = std::strtol(scriptlet.c_str(), &end, 10);
    ASSERT_TRUE(!scriptlet.empty() && *end == '\0' && pid > 0)
        << pidFile << " holds \"" << scriptlet << "\", not the scriptlet's process id";
    EXPECT_EQ(readProcessFile(static_cast<int>(pid), "stat"), "");
    EXPECT_EQ(descendantsOf(::getpid()).size(), 0u);
    EXPECT_EQ(installed(), "");
}

TEST_F(RpmInstaller, ASignalLetsTheRunningTransactionEndBeforeTheRunStops)
{
    const std::string holds = "/tmp/qhold.holds", started = "/tmp/qhold.started";
    ::unlink(started.c_str());
    testsupport::writeFile(holds, "");
    build(specOf({{"qhold", "", "%pre -n qhold\ntouch " + started + "\nwhile [ -e " + holds +
                                    " ]; do sleep 0.1; done\n"}}));
    load();
    cpkgs_t group{repository.addRemoverFor("qnothing"), record("qhold")};
    // As in the test above, the interrupting thread allocates nothing.
    const char* const startedPath = started.c_str();
    const char* const holdsPath = holds.c_str();
    std::atomic<bool> givenUp(false), requested(false);
    std::thread interrupter([&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        struct stat st {};
        while (::stat(startedPath, &st) != 0 && !givenUp && std::chrono::steady_clock::now() < limit) {
            const timespec pause = {0, 100 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        requestTermination(SIGINT);
        requested = true;
        // Stopped at once, the scriptlet would be gone by now.
        const timespec pause = {0, 500 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        ::unlink(holdsPath);
    });
    const std::string result = errorBeside([&] { installer->performInstallStep(group); }, interrupter, givenUp);
    EXPECT_TRUE(requested);
    EXPECT_EQ(result, "no error");
    EXPECT_EQ(installed(), "qhold-1.0.noarch\n");
    EXPECT_EQ(descendantsOf(::getpid()).size(), 0u);
}

TEST_F(RpmInstaller, ChattyScriptletsReachTheLogWholeWithoutDelay)
{
    // The same work twice: one scriptlet writes its 200 KiB of lines to the
    // log, the other throws them away.
    const std::string work = "head -c 204800 /dev/zero | tr -c x x | fold -w 1023";
    build(specOf({{"qloud", "", "%post -n qloud\n" + work + "\n"},
                  {"qquiet", "", "%post -n qquiet\n" + work + " >/dev/null\n"}}));
    load();

    LogCapture log(1, LogCapture::withRawOutput);
    auto timedInstall = [this](const char* name) {
        cpkgs_t group{repository.addRemoverFor("qnothing"), record(name)};
        const auto begun = std::chrono::steady_clock::now();
        installer->performInstallStep(group);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    };
    const double quiet = timedInstall("qquiet");
    const double chatty = timedInstall("qloud");

    const std::string line(1023, 'x');
    std::string::size_type count = 0;
    for (std::string::size_type at = log.text().find(line); at != std::string::npos;
         at = log.text().find(line, at + line.size())) {
        ++count;
    }
    EXPECT_EQ(count, 200u);
    // A pause per read would add half a second for every 4 KiB: 25 seconds
    // here. Both runs stretch alike with the load; the slack for writing the
    // lines to the log stays well below the pause however loaded the machine.
    EXPECT_LT(chatty, quiet * 1.25 + testsupport::scaledBelow(2.0, 25.0)) << "the quiet run took " << quiet << " s";
}

// The web back end forks the transaction from a program with other threads:
// whatever lock one of them holds at the fork stays locked in the child.
std::mutex forkMutex;
std::condition_variable forkSignal;
bool holdLogAtFork = false;
bool logHeld = false;
pid_t testPid = 0;

void beforeFork()
{
    std::unique_lock<std::mutex> lock(forkMutex);
    if (holdLogAtFork) {
        holdLogAtFork = false;
        forkSignal.notify_all();
        forkSignal.wait(lock, [] { return logHeld; });
    }
}

void markExitHandlers()
{
    if (::getpid() != testPid) {
        writeFile("/tmp/child-exit-handlers", "ran\n");
    }
}

TEST_F(RpmInstaller, TheChildNeedsNoLockOfTheParentsThreads)
{
    build(specOf({qa}));
    load();
    testPid = ::getpid();
    std::atexit(markExitHandlers);
    ::pthread_atfork(beforeFork, nullptr, nullptr);
    holdLogAtFork = true;
    std::thread holder([] {
        std::unique_lock<std::mutex> lock(forkMutex);
        forkSignal.wait(lock, [] { return !holdLogAtFork; });
        std::lock_guard<std::recursive_mutex> log(Log::mutex);
        logHeld = true;
        forkSignal.notify_all();
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::seconds(2));
    });
    cpkgs_t group{repository.addRemoverFor("qnothing"), record("qa")};
    installer->performInstallStep(group);
    holder.join();
    EXPECT_TRUE(logHeld);
    EXPECT_EQ(installed(), "qa-1.0.noarch\n");
    EXPECT_EQ(sh("test -e /tmp/child-exit-handlers").exitCode, 1);
}

}  // namespace
