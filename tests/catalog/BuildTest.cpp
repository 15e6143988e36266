/*
 * Checks how a build prints, when it counts as deprecated, how its packages accumulate, and which
 * build a list picks for a given system. The choice is tested from two sides: in process through
 * getBestBuild, with the debug log captured, and through a probe program that is handed the system
 * on its command line. The in-process cases build their lists by hand, while the probe reads them
 * from a data file. Expected texts are compared literally, so a change of wording in the printed
 * form of a build also shows up in the log and probe tests.
 */
#include "catalog/Build.h"

#include "CatalogTestSupport.h"
#include "catalog/BuildList.h"
#include "common/Opsys.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using testsupport::LogCapture;

namespace {

// The parent release is null and the last argument, which decides isDeprecated, stays empty, so a
// test that needs either has to construct Build itself.
std::shared_ptr<Build> build(const std::string& vendor, const std::string& version, const std::string& arch,
                             const std::string& environment, const std::string& config)
{
    return std::make_shared<Build>(nullptr, "Linux", vendor, version, arch, "", environment, config, "");
}

std::string printed(const Build& b)
{
    std::ostringstream os;
    os << b;
    return os.str();
}

}  // namespace

TEST(Build, PrintedForm)
{
    // An empty environment and an empty config leave out the "under" part and the parentheses
    // altogether.
    EXPECT_EQ(printed(*build("CentOS", "6", "x86_64", "", "")), "build for Linux CentOS 6 x86_64");
    EXPECT_EQ(printed(*build("CentOS", "6", "x86_64", "kq", "P/D/b.inf3")),
              "build for Linux CentOS 6 x86_64 under kq (P/D/b.inf3)");
}

TEST(Build, DeprecatedOnlyForExactlyTrue)
{
    // Only the exact lower-case word counts: "True" and "yes" both leave the build usable.
    for (const auto& c : std::vector<std::pair<std::string, bool>>{{"true", true}, {"True", false}, {"yes", false},
                                                                   {"", false}}) {
        EXPECT_EQ(Build(nullptr, "Linux", "Debian", "12", "x86_64", "", "", "c", c.first).isDeprecated(), c.second)
            << c.first;
    }
}

TEST(Build, AddActionsAppendsInOrder)
{
    auto b = build("Debian", "12", "x86_64", "", "c");
    // These pointers are made-up addresses that must not be dereferenced; the test only compares
    // their values and order.
    std::vector<Package*> first{reinterpret_cast<Package*>(0x10)}, second{reinterpret_cast<Package*>(0x20)};
    b->addActions(first, {});
    b->addActions(second, {});
    // The second call adds behind the first one's entry instead of replacing it, giving 0x10 and
    // then 0x20.
    EXPECT_EQ(b->getBootstrapPackages(), (std::vector<Package*>{first[0], second[0]}));
}

TEST(BuildList, BestBuildForTheSystem)
{
    struct Case {
        const char* what;
        Opsys os;
        std::vector<std::shared_ptr<Build>> builds;
        const char* best;  ///< config of the chosen build, "" for none
    };
    const Opsys centos65("Linux", "CentOS", "6.5", "x86_64", "");
    // The order inside each list is part of the case. For instance, "six" stands before "six-five"
    // so that taking the first compatible build would fail, and the x86_64 build stands before the
    // i386 one so that skipping it on i686 is really exercised.
    const Case cases[] = {
        {"exact version wins over the major version", centos65,
         {build("CentOS", "6", "x86_64", "", "six"), build("CentOS", "6.5", "x86_64", "", "six-five")}, "six-five"},
        {"of two exact matches the later wins", centos65,
         {build("CentOS", "6.5", "x86_64", "", "first"), build("CentOS", "6.5", "x86_64", "", "second")}, "second"},
        {"without an exact match the first compatible", centos65,
         {build("Debian", "12", "x86_64", "", "debian"), build("CentOS", "6", "x86_64", "", "first"),
          build("CentOS", "6.9", "x86_64", "", "second")},
         "first"},
        {"an environment build is compatible but loses to the exact one", centos65,
         {build("CentOS", "6.5", "x86_64", "kq", "kq"), build("CentOS", "6.5", "x86_64", "", "plain")}, "plain"},
        {"an environment build alone is taken", centos65, {build("CentOS", "6.5", "x86_64", "kq", "kq")}, "kq"},
        {"i386 runs on i686", Opsys("Linux", "CentOS", "6.5", "i686", ""),
         {build("CentOS", "6.5", "x86_64", "", "64"), build("CentOS", "6.5", "i386", "", "32")}, "32"},
        {"x86_64 does not run on i686", Opsys("Linux", "CentOS", "6.5", "i686", ""),
         {build("CentOS", "6.5", "x86_64", "", "64")}, ""},
        {"other vendor", centos65, {build("RedHat", "6.5", "x86_64", "", "rh")}, ""},
        {"empty list", centos65, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildList list;
        for (const auto& b : c.builds) {
            list.add(b);
        }
        LogCapture log;
        std::shared_ptr<Build> best = list.getBestBuild(c.os);
        // A null result is mapped to the empty string, which stands for "none" in the table, so
        // each build in the cases needs a config that is not empty.
        EXPECT_EQ(best ? best->getConfig() : std::string(), c.best);
        // With a start position of 0, rfind matches only at the very beginning of the log. The
        // prefix stops before the architecture because the cases use both x86_64 and i686.
        EXPECT_EQ(log.text().rfind("DEBUG: BuildList::getBestBuild for 'CentOS' 'Linux' '6.5' '", 0), 0u)
            << log.text();
    }
}

TEST(BuildList, EmptyListLogsOnlyItsFirstLineAndIncompatibleBuildsAreNamed)
{
    LogCapture log;
    BuildList list;
    EXPECT_EQ(list.getBestBuild(Opsys("Linux", "CentOS", "6.5", "x86_64", "")), nullptr);
    EXPECT_EQ(log.text(), "DEBUG: BuildList::getBestBuild for 'CentOS' 'Linux' '6.5' 'x86_64'\n");

    // A new capture is opened for the second half, and it must hold only what is logged from here
    // on, without the line checked above.
    LogCapture second;
    list.add(build("Debian", "12", "x86_64", "", "P/D/debian.inf3"));
    // The result is ignored because the log is what matters. The system now has an environment,
    // which adds "under kq" to the first line.
    list.getBestBuild(Opsys("Linux", "CentOS", "6.5", "x86_64", "kq"));
    EXPECT_EQ(second.text(), "DEBUG: BuildList::getBestBuild for 'CentOS' 'Linux' '6.5' 'x86_64' under kq\n"
                             "DEBUG: build for Linux Debian 12 x86_64 (P/D/debian.inf3) is not compatible\n");
}

TEST(BuildList, OverriddenSystemChoosesItsBuild)
{
    const std::string builds = catalogtest::dataFile("builds_centos.txt");
    // The trailing comma leaves the fifth field, the environment, empty.
    auto x86 = testsupport::run({CATALOG_PROBE, "build-best", "--os", "Linux,CentOS,6.5,x86_64,", builds});
    ASSERT_EQ(x86.exitCode, 0) << x86.err;
    EXPECT_EQ(x86.out,
              "build for Linux CentOS 6 x86_64 (P/D/centos6.inf3) compatible\n"
              "build for Linux CentOS 6.5 x86_64 (P/D/centos65.inf3) compatible\n"
              "build for Linux CentOS 6.5 i386 (P/D/centos65-i386.inf3) not compatible\n"
              "build for Linux CentOS 6.5 x86_64 under kq (P/D/centos65-kq.inf3) compatible\n"
              "build for Linux Debian 12 x86_64 (P/D/debian12.inf3) not compatible\n"
              "best: build for Linux CentOS 6.5 x86_64 (P/D/centos65.inf3)\n");

    // The same file gives a different answer on i686: the i386 build is now the only compatible
    // one and therefore the best, although it was refused on x86_64.
    auto i686 = testsupport::run({CATALOG_PROBE, "build-best", "--os", "Linux,CentOS,6.5,i686,", builds});
    ASSERT_EQ(i686.exitCode, 0) << i686.err;
    EXPECT_EQ(i686.out,
              "build for Linux CentOS 6 x86_64 (P/D/centos6.inf3) not compatible\n"
              "build for Linux CentOS 6.5 x86_64 (P/D/centos65.inf3) not compatible\n"
              "build for Linux CentOS 6.5 i386 (P/D/centos65-i386.inf3) compatible\n"
              "build for Linux CentOS 6.5 x86_64 under kq (P/D/centos65-kq.inf3) not compatible\n"
              "build for Linux Debian 12 x86_64 (P/D/debian12.inf3) not compatible\n"
              "best: build for Linux CentOS 6.5 i386 (P/D/centos65-i386.inf3)\n");
}
