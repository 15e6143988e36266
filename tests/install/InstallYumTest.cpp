// The yum installer through the contract stand-in of the installation
// script: its command lines, the solve run's removals taken into the plan,
// and how failed solve and perform runs reach the user and the error report.

#include "common/Log.h"
#include "common/error.h"
#include "install/InstallSettings.h"
#include "install/InstallYum.h"
#include "install/YumConfigurator.h"
#include "install/YumFixture.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "report/ReportError.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace testsupport;
using yumtest::yumProduct;

namespace {

const std::string logPath = "/tmp/yum-installer.log";

// The repository's keepForever takes the package over and hands back a plain pointer, so a plan
// can hold it without owning it. An empty arch is allowed: the script then gets the name with
// "@noarch", as "it's" does in the plan test.
Package* rpmPackage(const std::string& name, const std::string& arch)
{
    auto package = std::make_unique<Package>(name, "1.0-1");
    package->setArch(arch);
    package->setType(Package::TYPE_BUILD);
    return Repository::keepForever(std::move(package));
}

class YumInstaller : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(insideSandbox());
        yumtest::installStandIns();
        // The command lines expected below carry this path after "-l".
        Log::open(logPath, true);
        installSettings::skipGpgCheck = true;
        // Set again before each test, so the 5 tries of the command line test do not reach the
        // next one.
        installSettings::tries = 3;
        installSettings::debug = false;
        // The repository id given here is the "r1-dist" that the tests expect after "-e".
        tree = std::make_unique<enginetest::Tree>(
            std::vector<enginetest::ProductSpec>{yumProduct("P", "yum_repo_id=\"r1-dist\"")},
            std::vector<std::string>(), yumtest::centos7());
        tree->load();
        configurator = std::make_unique<YumConfigurator>("", tree->sources.get(), &tree->repository);
        configurator->configureSystem();
        std::unique_ptr<Installer> made = configurator->createInstaller(&tree->manager);
        // The tests call helperCommand on the concrete type. Were another kind of installer made,
        // the cast would give null and the assertion after it would end the set-up.
        installer.reset(dynamic_cast<InstallYum*>(made.release()));
        ASSERT_NE(installer, nullptr);
    }
    void TearDown() override
    {
        installSettings::skipGpgCheck = false;
        installSettings::debug = false;
    }

    /// The script's arguments of the last run of the stand-in.
    std::vector<std::string> lastScriptArguments()
    {
        std::vector<std::vector<std::string>> calls = yumtest::calls("python-argv");
        if (calls.empty() || calls.back().size() < 2) {
            return {};
        }
        // The first two recorded words are dropped, so the result begins with the script's own
        // options, such as "-e". The size check above keeps begin() + 2 within the vector; exactly
        // two words give an empty list.
        return std::vector<std::string>(calls.back().begin() + 2, calls.back().end());
    }

    // Members are destroyed in reverse order: the installer goes first, then the configurator, and
    // last the tree whose sources and repository they were given.
    std::unique_ptr<enginetest::Tree> tree;
    std::unique_ptr<YumConfigurator> configurator;
    std::unique_ptr<InstallYum> installer;
};

TEST_F(YumInstaller, CommandLineListsIdsNamesAndOptionsInOrder)
{
    // Given as b, a but expected as a, b: the command lists names in sorted order, not in the
    // order of the call.
    const InstallYum::names_t install{"b@x86_64", "a"};
    const InstallYum::names_t remove{"c"};
    EXPECT_EQ(installer->helperCommand("-s", install, remove),
              "/usr/local/hvd/bin/yum_install -e r1-dist -s -l /tmp/yum-installer.log -i a -i b@x86_64 -r c "
              "--tries=3");
    installSettings::debug = true;
    installSettings::tries = 5;
    // Debug adds "-v" right after the log path, and an empty set of removals leaves out "-r"
    // altogether.
    EXPECT_EQ(installer->helperCommand("-p", install, {}),
              "/usr/local/hvd/bin/yum_install -e r1-dist -p -l /tmp/yum-installer.log -v -i a -i b@x86_64 "
              "--tries=5");
}

TEST_F(YumInstaller, PlanIsSplitIntoWholeArgumentsOfOneTransaction)
{
    Package* extension = Repository::keepForever(std::make_unique<ExtCatalogPackage>("ext-one", "1.0"));
    Package* plainDummy = rpmPackage("d", "");
    plainDummy->setType(Package::TYPE_DUMMY);
    // The blank and the quote would split or break a command line passed to a shell unquoted; each
    // name must arrive as one argument. The remover for "c" becomes "-r c", and the dummy package
    // is installed like any other, as "d@noarch".
    cpkgs_t plan{rpmPackage("a b", "x86_64"), rpmPackage("it's", ""), tree->repository.addRemoverFor("c"),
                 plainDummy, extension};
    installer->installPackages(plan);
    EXPECT_EQ(lastScriptArguments(),
              (std::vector<std::string>{"-e", "r1-dist", "-p", "-l", logPath, "-i", "a b@x86_64", "-i", "d@noarch",
                                        "-i", "it's@noarch", "-r", "c", "--tries=3"}));
    EXPECT_EQ(readFile(yumtest::state() + "/transactions"), "+a b@x86_64 +d@noarch +it's@noarch -c\n");

    // Extensions are the extension tool's: a plan of them alone runs no script.
    sh("rm -f " + yumtest::state() + "/python-argv");
    // The earlier record is deleted first, so a count of zero speaks for this run alone.
    cpkgs_t extensionsOnly{extension};
    installer->installPackages(extensionsOnly);
    EXPECT_EQ(yumtest::calls("python-argv").size(), 0u);
}

TEST_F(YumInstaller, SolveRunAddsTheRemovalsYumNeeds)
{
    tree->find("P", "base").select();
    // Only the "- c" line changes the plan. P-base is already in it, and "x", which yum would add
    // by itself, is not taken in: the result is P-base and the remover dummy_obsoleter_c.
    yumtest::setState("solve-stdout", "+ P-base\n+ x\n- c\n");
    LogCapture log(2);
    cpkgs_t& plan = installer->resolvePackages();

    EXPECT_EQ(lastScriptArguments(),
              (std::vector<std::string>{"-e", "r1-dist", "-s", "-l", logPath, "-i", "P-base@x86_64", "--tries=3"}));
    std::vector<std::string> names;
    for (const Package* package : plan) {
        names.push_back(package->getName());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"P-base", "dummy_obsoleter_c"}));
    EXPECT_NE(log.text().find("  add to remove list dummy_obsoleter_c"), std::string::npos) << log.text();
}

TEST_F(YumInstaller, FailedSolveRunsAreReportedByHowTheyEnded)
{
    struct Case {
        const char* exit;
        std::string text;
        int eClass, repeat, sysState, support;
    };
    // Exit code 2 of a solve run has its own message and attributes; code 1 and a killed script
    // share the general ones.
    const Case cases[] = {
        {"2", "There are no enabled Yum repositories. Installation is not possible.\n", 6, 1, 1, 2},
        {"1", "The Yum utility failed to install the required packages.\n", 6, 1, 3, 3},
        {"kill", "The Yum utility failed to install the required packages.\n", 6, 1, 3, 3},
    };
    tree->find("P", "base").select();
    // One installer at a time holds the process's progress registry.
    installer.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exit);
        yumtest::setState("solve-exit", c.exit);
        yumtest::setState("solve-stdout", "solved output\n");
        yumtest::setState("solve-stderr", "solve errors\n");
        // Made anew for each case and destroyed at the end of the loop body, which frees the
        // registry for the next one.
        std::unique_ptr<Installer> fresh = configurator->createInstaller(&tree->manager);
        const error failure = caughtError([&] { fresh->resolvePackages(); });
        EXPECT_EQ(failure.text(), c.text);
        expectAttributes(failure, c.eClass, c.repeat, c.sysState, c.support);
        const std::string report = ReportError::collectedText();
        // The report puts standard output before standard error, and its "Input" part is present
        // though empty.
        EXPECT_NE(report.find("Yum failed to resolve packages:\nError: " + c.text +
                              "\nCommand line: /usr/local/hvd/bin/yum_install -e r1-dist -s -l " + logPath +
                              " -i P-base@x86_64 --tries=3\nInput:\n\nOutput:\nsolved output\nsolve errors\n\n"),
                  std::string::npos)
            << report;
    }
}

TEST_F(YumInstaller, FailedPerformRunIsAFailureToRunYum)
{
    // The same exit code 2 that means no enabled repositories in a solve run is an ordinary
    // failure here, with the general text under a "Failed to run" line.
    yumtest::setState("perform-exit", "2");
    yumtest::setState("perform-stdout", "perform output\n");
    cpkgs_t plan{rpmPackage("a", "x86_64")};
    const error failure = caughtError([&] { installer->installPackages(plan); });
    EXPECT_EQ(failure.text(), "Failed to run the Yum utility.\nThe Yum utility failed to install the required packages.\n");
    expectAttributes(failure, 6, 1, 3, 3);
    // Unlike the solve report, this one has no "Input" part between the command line and the
    // output.
    EXPECT_NE(ReportError::collectedText().find(
                  "Yum failed to install packages:\nError: Failed to run the Yum utility.\nThe Yum utility failed to "
                  "install the required packages.\n\nCommand line: /usr/local/hvd/bin/yum_install -e r1-dist -p -l " +
                  logPath + " -i a@x86_64 --tries=3\nOutput:\nperform output\n\n"),
              std::string::npos)
        << ReportError::collectedText();
}

}  // namespace
