// The apt installer: its command lines, apt's dry run taken into the plan,
// and real installations through apt-get and dpkg in the sandbox.

#include "common/error.h"
#include "install/AptFixture.h"
#include "install/DebianAPTConfigurator.h"
#include "install/InstallDeb.h"
#include "install/InstallSettings.h"
#include "packages/DebPackage.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Repository.h"
#include "report/ReportError.h"
#include "support/DebBuilder.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace testsupport;
using enginetest::component;
using enginetest::markerAction;
using enginetest::markers;

namespace {

/// An apt installer whose plan the test sets, standing in for the
/// selection's package lists.
class PlannedInstallDeb : public InstallDeb {
public:
    using InstallDeb::InstallDeb;
    using InstallDeb::resolveWithApt;

    // Replaces the whole plan; a second call does not add to the first.
    void plan(const cpkgs_t& packages) { packageList = packages; }
};

// The repository takes ownership, so the plain pointer stays usable for the rest of the test and
// must not be deleted. TYPE_BUILD marks the package as one of the product's own, unlike those apt
// adds to the plan.
Package* buildPackage(const std::string& name, const std::string& version)
{
    Package* package = Repository::keepForever(std::make_unique<DebPackage>(name, version));
    package->setType(Package::TYPE_BUILD);
    return package;
}

/// Puts a stand-in program before the real ones on the search path while it lives.
class StandIn {
public:
    // PATH must be set. Its value is copied into a string before setenv() changes it, since the
    // pointer from getenv() may not survive that. The old path follows the new directory, so the
    // script can still call cat and other ordinary programs.
    StandIn(const std::string& name, const std::string& script) : path(std::getenv("PATH"))
    {
        writeFile(dir / name, "#!/bin/sh\n" + script);
        // Without execute permission the shell would pass over the script and find the real
        // program.
        sh("chmod 755 " + dir / name);
        ::setenv("PATH", (dir.path() + ":" + path).c_str(), 1);
    }
    ~StandIn() { ::setenv("PATH", path.c_str(), 1); }
    // A copy's destructor would restore the path while the original was still in use.
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    std::string operator/(const std::string& name) const { return dir / name; }

private:
    TempDir dir;
    std::string path;
};

// One product "p" with the single component "a", no bootstrapper actions and nothing installed.
// The tree is on the heap, so the addresses of its members, which configurators and installers are
// given, do not change when it is returned.
std::unique_ptr<enginetest::Tree> loadedTree(const std::string& attributes)
{
    enginetest::ProductSpec spec{"p", component("p", "a"), ""};
    spec.buildAttributes = attributes;
    auto tree = std::make_unique<enginetest::Tree>(std::vector<enginetest::ProductSpec>{spec});
    tree->load();
    return tree;
}

/// An apt installer of a loaded product for Debian 12 whose configurator
/// never configured the system: for apt-get stand-ins.
struct UnconfiguredInstaller {
    // The members are initialized in this order and destroyed in reverse: the configurator needs
    // the loaded tree, and the installer needs both.
    std::unique_ptr<enginetest::Tree> tree = loadedTree("os_release_name=\"bookworm\"");
    DebianAPTConfigurator configurator{".", &tree->manager, tree->sources.get(), &tree->repository};
    PlannedInstallDeb installer{&tree->repository, &tree->manager, &configurator};
};

}  // namespace

TEST(AptCommand, ByteForByteSignedUnsignedAndWithRetries)
{
    // The prefix ends in a blank and each expected command goes on with another. The comparison is
    // byte for byte, so both blanks count.
    const std::string prefix =
        "DEBIAN_FRONTEND=noninteractive LANG=C apt-get --assume-yes --show-upgraded --purge --no-reinstall "
        "-o APT::Get::List-Cleanup=true -o Dpkg::options::=--force-confdef -o Dpkg::options::=--force-confold ";
    // Each case after the first changes one input: the signature check, the number of tries, or
    // the release name. An empty name still leaves the pattern '*'.
    struct Case {
        const char* releaseName;
        bool skipGpgCheck;
        int tries;
        std::string command;
    } cases[] = {
        {"bookworm", false, 3,
         prefix + " -o APT::Get::AllowUnauthenticated=false -o Acquire::Retries=3  -t 'bookworm*' "},
        {"bookworm", true, 3,
         prefix + " -o APT::Get::AllowUnauthenticated=true -o Acquire::Retries=3  -t 'bookworm*' "},
        {"bookworm", false, 5,
         prefix + " -o APT::Get::AllowUnauthenticated=false -o Acquire::Retries=5  -t 'bookworm*' "},
        {"", false, 3, prefix + " -o APT::Get::AllowUnauthenticated=false -o Acquire::Retries=3  -t '*' "},
        // A quote reaches apt literally, inside the option's own quotes.
        {"book'worm", false, 3,
         prefix + " -o APT::Get::AllowUnauthenticated=false -o Acquire::Retries=3  -t 'book'\\''worm*' "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // One side of the comparison is a std::string, so the texts are compared and not the
        // pointers. The quote is written as an XML entity, which the reader turns back into a
        // plain quote before the command is built.
        auto tree = loadedTree("apt_source=\"repo bookworm main\" gpgcheck=\"yes\" os_release_name=\"" +
                               std::string(c.releaseName == std::string("book'worm") ? "book&apos;worm"
                                                                                     : c.releaseName) +
                               "\"");
        DebianAPTConfigurator configurator(".", &tree->manager, tree->sources.get(), &tree->repository);
        // These settings are global to the process. They are set before the keys are configured
        // and the command is built, and put back after the loop for the tests that follow.
        installSettings::skipGpgCheck = c.skipGpgCheck;
        installSettings::tries = c.tries;
        configurator.configureKeys();
        InstallDeb installer(&tree->repository, &tree->manager, &configurator);
        LogCapture log(1);
        EXPECT_EQ(installer.aptGetCommand(), c.command);
        // Asked for again so that the search below can show that the warning is not repeated.
        installer.aptGetCommand();
        const std::string warning =
            "Warning: not every product repository is signed; apt may install unauthenticated packages.";
        const std::string::size_type first = log.text().find(warning);
        EXPECT_EQ(first != std::string::npos, c.skipGpgCheck);
        // Looks for a second warning just past the start of the first. When there was no first
        // one, the search covers the whole log and must find nothing either.
        EXPECT_EQ(log.text().find(warning, first == std::string::npos ? 0 : first + 1), std::string::npos);
    }
    installSettings::skipGpgCheck = false;
    installSettings::tries = 3;
}

TEST(AptCommand, WrongConfiguratorIsRefused)
{
    auto tree = loadedTree("os_release_name=\"bookworm\"");
    DummyConfigurator dummy;
    // The constructor itself refuses, so no installer with the wrong kind of configurator comes
    // into being.
    const error e = caughtError([&] { InstallDeb(&tree->repository, &tree->manager, &dummy); });
    expectAttributes(e, 3, 1, 1, 3);
    EXPECT_EQ(e.text(), "Internal error: incompatible system configurator type.\n");
}

TEST(AptCommand, PackageArgumentsNameVersionsAndRemovals)
{
    auto tree = loadedTree("os_release_name=\"bookworm\"");
    DebianAPTConfigurator configurator(".", &tree->manager, tree->sources.get(), &tree->repository);
    InstallDeb installer(&tree->repository, &tree->manager, &configurator);
    Package* extension = Repository::keepForever(std::make_unique<ExtCatalogPackage>("ext-one", "1.0"));
    // A package to install becomes name=version and a remover becomes the name with a minus sign;
    // each is followed by a blank, the last one too.
    EXPECT_EQ(installer.packageSpecs({buildPackage("foo", "1.0-2"), tree->repository.addRemoverFor("bar")}),
              "foo=1.0-2 bar- ");
    // A package from an extension catalog gives apt no argument at all.
    EXPECT_EQ(installer.packageSpecs({extension}), "");
    // A name is one argument to apt whatever it holds.
    EXPECT_EQ(installer.packageSpecs({buildPackage("a;b", "1:2.0~rc1-1"), buildPackage("$(touch x)", "1")}),
              "'a;b=1:2.0~rc1-1' '$(touch x)=1' ");
}

TEST(AptDryRun, TakesAptsAdditionsAndRemovalsIntoThePlan)
{
    ASSERT_TRUE(insideSandbox());
    UnconfiguredInstaller unconfigured;
    PlannedInstallDeb& installer = unconfigured.installer;
    installer.plan({buildPackage("foo", "1.0-2"), unconfigured.tree->repository.addRemoverFor("bar")});
    StandIn apt("apt-get", "printf '%s\\n' \"$*\" > " + std::string("/tmp/apt-get.args") + "\ncat <<'EOF'\n"
                           "NOTE: This is only a simulation!\n"
                           "Inst libx (2.0 Debian:12/stable [amd64])\n"
                           "Conf libx (2.0 Debian:12/stable [amd64])\n"
                           "Inst liby [1.0] (2.0 Debian:12/stable [amd64])\n"
                           "Conf liby (2.0 Debian:12/stable [amd64])\n"
                           "Remv oldpkg [1.0]\n"
                           "Remv gone [1.0]\n"
                           "Inst gone (3.0 Debian:12/stable [amd64])\n"
                           "Inst foo (1.0-2 Quarn:bookworm [all])\n"
                           "Remv libfoo:i386 [1.0]\n"
                           "Inst libz:i386 (1.0 Debian:12/stable [i386])\n"
                           "EOF\n");
    LogCapture log(3);
    installer.resolveWithApt();
    // The planned foo and bar- stay in front and foo is not doubled. The new libx and the upgraded
    // liby are added without a version, and oldpkg as a removal. Because gone is removed and
    // installed again, it is left out, as are the two i386 packages; the Conf lines add nothing.
    EXPECT_EQ(installer.packageSpecs(installer.packages()), "foo=1.0-2 bar- libx liby oldpkg- ");
    // Index 2 is libx, the first package after the two planned ones. Its type sets apt's additions
    // apart from the product's own packages.
    EXPECT_EQ(installer.packages()[2]->getType(), Package::TYPE_UPDATE);
    const std::string args = readFile("/tmp/apt-get.args");
    // The shell has already taken the quotes off the release pattern and dropped the trailing
    // blank, so this differs from the command's own text.
    const std::string tail = "-t bookworm* --just-print install foo=1.0-2 bar-\n";
    // If the saved line were shorter than the tail, the subtraction would wrap around and substr()
    // would throw. The whole line is compared instead, so a failure shows what was passed.
    EXPECT_EQ(args.size() > tail.size() ? args.substr(args.size() - tail.size()) : args, tail);
    EXPECT_NE(log.text().find("Checking whether the package dependencies are resolved."), std::string::npos);
}

TEST(AptDryRun, FailureStopsWithAptsOutput)
{
    ASSERT_TRUE(insideSandbox());
    UnconfiguredInstaller unconfigured;
    PlannedInstallDeb& installer = unconfigured.installer;
    installer.plan({buildPackage("nope", "1.0")});
    // apt gives its reasons on its standard error, after what it printed.
    StandIn apt("apt-get", "echo 'Reading package lists...'\necho 'E: Unable to locate package nope' >&2\nexit 100\n");
    LogCapture log(0);
    // The same output has to reach three places: the error's text, the log and the collected
    // report. In each, the standard output comes before the standard error.
    const error e = caughtError([&] { installer.resolveWithApt(); });
    expectAttributes(e, 5, 1, 1, 3);
    EXPECT_EQ(e.text(), "Installation will not continue\n\nThe apg-get failed with the following message:\n"
                        "Reading package lists...\nE: Unable to locate package nope\n\n");
    EXPECT_NE(log.text().find("---X--- `apt-get` output ---------------------\nReading package lists...\n"
                              "E: Unable to locate package nope"),
              std::string::npos)
        << log.text();
    const std::string report = ReportError::collectedText();
    EXPECT_NE(report.find("Apt failed to resolve packages:\nError: "), std::string::npos);
    EXPECT_NE(report.find("Output:\nReading package lists...\nE: Unable to locate package nope\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("Installed in system packages:\n"), std::string::npos);
}

namespace {

/// Product p whose component a needs qtest-a (which depends on qtest-lib),
/// with the "pkgs" rollback marker action, configured against real apt.
struct Installation {
    // The lambda uses world to get the public key while tree is being initialized, so world must
    // stay declared before tree.
    Installation()
        : tree({[this] {
              enginetest::ProductSpec spec =
                  apttest::aptProduct("p", component("p", "a"), world.productKey.publicKey());
              // The marker shows whether the rollback stage of the "pkgs" sequence ran, and how
              // often, without any other effect on the system.
              spec.buildActions = markerAction("sequence=\"pkgs\" stage=\"rollback\"", "pkgs-rollback");
              return spec;
          }()})
    {
    }

    // Signs the repository with the key whose public half the constructor gives to the product, so
    // that apt can verify it. The tests publish before they call configure().
    void publish(const std::vector<std::string>& debs) { world.publishProduct("p/repo", debs, &world.productKey); }

    // The component is selected before the system is configured. The returned installer has only
    // plain pointers to the tree and the configurator, so this object must outlive it; a second
    // call would replace the configurator under an earlier installer.
    std::unique_ptr<PlannedInstallDeb> configure()
    {
        tree.load();
        tree.find("p", "a").select();
        configurator = std::make_unique<DebianAPTConfigurator>(world.url(), &tree.manager, tree.sources.get(),
                                                               &tree.repository);
        configurator->configureSystem();
        return std::make_unique<PlannedInstallDeb>(&tree.repository, &tree.manager, configurator.get());
    }

    apttest::AptWorld world;
    enginetest::Tree tree;
    std::unique_ptr<DebianAPTConfigurator> configurator;
};

}  // namespace

TEST(AptInstallation, InstallsThePlanWithWhatAptAdds)
{
    // Real packages are installed from here on, so outside the sandbox the test must stop at once,
    // which an EXPECT would not do.
    ASSERT_TRUE(insideSandbox());
    Installation run;
    run.publish({apttest::makeDeb(run.world.debs.path(), "qtest-a", "1.0-2", {{"Depends", "qtest-lib"}}),
                 apttest::makeDeb(run.world.debs.path(), "qtest-lib", "3.1")});
    auto installer = run.configure();
    // The plan names qtest-a alone; its dependency qtest-lib has to come in through apt.
    installer->plan({buildPackage("qtest-a", "1.0-2")});
    installer->resolveWithApt();
    installer->install();
    EXPECT_EQ(apttest::installedVersion("qtest-a"), "1.0-2");
    EXPECT_EQ(apttest::installedVersion("qtest-lib"), "3.1");
    // No marker means that a successful installation does not run the rollback action.
    EXPECT_EQ(markers(), "");
}

TEST(AptInstallation, FailingPostinstRunsTheRollbackActionsOnce)
{
    ASSERT_TRUE(insideSandbox());
    Installation run;
    run.publish({apttest::makeDeb(run.world.debs.path(), "qtest-bad", "1.0", {},
                                  {{"postinst", deb::failingPostinst()}})});
    auto installer = run.configure();
    installer->plan({buildPackage("qtest-bad", "1.0")});
    // The raw output is captured as well, because the message printed by the package's own script
    // is looked for in the log below.
    LogCapture log(0, LogCapture::withRawOutput);
    const error e = caughtError([&] { installer->install(); });
    expectAttributes(e, 6, 1, 3, 3);
    // dpkg's error names the package and its script; apt's own reason, from
    // its standard error, follows.
    EXPECT_EQ(e.text(), "An error occurred on attempt to install packages.\n"
                        "dpkg: error processing package qtest-bad (--configure):\n"
                        " installed qtest-bad package post-installation script subprocess returned error exit status 1\n"
                        "E: Sub-process /usr/bin/dpkg returned an error code (1)\n");
    // Every run of the action appends one word, so a second rollback would give "pkgs-rollback
    // pkgs-rollback".
    EXPECT_EQ(markers(), "pkgs-rollback");
    EXPECT_NE(log.text().find("postinst of the test package fails"), std::string::npos);
    const std::string report = ReportError::collectedText();
    EXPECT_NE(report.find("Apt failed to install packages:"), std::string::npos);
    EXPECT_NE(report.find("Return code: 100\n"), std::string::npos) << report;
    EXPECT_NE(report.find(" install qtest-bad=1.0 \n"), std::string::npos);
}

TEST(AptInstallation, AptsOwnReasonsDecideTheAdvice)
{
    ASSERT_TRUE(insideSandbox());
    UnconfiguredInstaller unconfigured;
    PlannedInstallDeb& installer = unconfigured.installer;
    installer.plan({buildPackage("p", "1.0")});
    struct Case {
        const char* what;
        std::string reasons;
        int repeat;
        int support;
        const char* advice;
    };
    // A lock held elsewhere gives the advice to try again later, but only when every reason
    // concerns the lock: the first case has two such lines, while the last adds a dpkg failure and
    // is judged like the failed script. A failed download asks the user to resolve the issue
    // first.
    const Case cases[] = {
        {"another process holds the lock",
         "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)\n"
         "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?\n",
         2, 0, "Not all packages were installed.\nPlease try to install packages again later."},
        {"a package cannot be downloaded",
         "E: Failed to fetch http://127.0.0.1:9/pool/p_1.0_all.deb  404  Not Found [IP: 127.0.0.1 9]\n"
         "E: Unable to fetch some archives, maybe run apt-get update or try with --fix-missing?\n",
         1, 1, "Not all packages were installed.\nPlease resolve this issue and try to install the packages again."},
        {"a package script failed",
         "dpkg: error processing package p (--configure):\n"
         " installed p package post-installation script subprocess returned error exit status 1\n"
         "E: Sub-process /usr/bin/dpkg returned an error code (1)\n",
         1, 3, "Not all packages were installed.\nPlease contact product technical support."},
        {"a lock and another reason",
         "E: Could not get lock /var/cache/apt/archives/lock. It is held by process 4242 (apt-get)\n"
         "E: Sub-process /usr/bin/dpkg returned an error code (1)\n",
         1, 3, "Not all packages were installed.\nPlease contact product technical support."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandIn apt("apt-get", "cat >&2 <<'EOF'\n" + c.reasons + "EOF\nexit 100\n");
        const error e = caughtError([&] { installer.installPackages(installer.packages()); });
        expectAttributes(e, 6, c.repeat, 1, c.support);
        // The description is the general message, then apt's reasons unchanged, then the advice
        // chosen from them.
        EXPECT_EQ(describeError(e), "An error occurred on attempt to install packages.\n" + c.reasons + c.advice);
    }
}

TEST(AptInstallation, JavaLicencesAreAnsweredBeforeApt)
{
    ASSERT_TRUE(insideSandbox());
    Installation run;
    run.publish({apttest::makeDeb(run.world.debs.path(), "sun-java6-jre", "6.1")});
    auto installer = run.configure();
    installer->plan({buildPackage("sun-java6-jre", "6.1")});
    installer->install();
    EXPECT_EQ(apttest::installedVersion("sun-java6-jre"), "6.1");
    const std::string selections = sh("debconf-get-selections 2>/dev/null").out;
    // Only sun-java6-jre is planned, yet answers for other Java packages are expected too, so the
    // answers are not limited to the packages in the plan. The fields are separated by tabs.
    for (const char* answer : {"j2re1.4\tj2re1.4/license\tboolean\ttrue", "j2sdk1.4\tj2sdk1.4/license\tboolean\ttrue",
                               "sun-java5-jre\tshared/accepted-sun-dlj-v1-1\tboolean\ttrue"}) {
        EXPECT_NE(selections.find(answer), std::string::npos) << answer;
    }
    // The temporary answer file must be gone after a success. grep exits with 1 when it finds
    // nothing, which is the wanted outcome here, so "|| true" keeps the command from failing.
    EXPECT_EQ(sh("ls /tmp | grep morvane3_debconf_answ || true").out, "");
}

TEST(AptInstallation, RefusedLicenceAnswersStopBeforeApt)
{
    ASSERT_TRUE(insideSandbox());
    Installation run;
    run.publish({apttest::makeDeb(run.world.debs.path(), "j2re1.4", "1.4")});
    auto installer = run.configure();
    installer->plan({buildPackage("j2re1.4", "1.4")});
    // Put in place after configure(), so only the installation meets the failing program. Its
    // status 1 stands for debconf refusing the answers.
    StandIn debconf("debconf-set-selections", "exit 1\n");
    const error e = caughtError([&] { installer->installPackages(installer->packages()); });
    expectAttributes(e, 4, 1, 1, 3);
    EXPECT_EQ(e.text(), "Unable to pass the default installation options to the packages.\n");
    // The package is published and could be installed, so its absence shows that the installer
    // stopped before apt did any work.
    EXPECT_EQ(apttest::installedVersion("j2re1.4"), "");
    // After a failure the answer file is still there, unlike after a successful run.
    EXPECT_NE(sh("ls /tmp | grep '^morvane3_debconf_answ\\.'").out, "");
    EXPECT_NE(ReportError::collectedText().find("Command line: \nReturn code: -1\n"), std::string::npos);
}
