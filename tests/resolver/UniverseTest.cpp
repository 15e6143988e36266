// The resolver over the small universes of tests/resolver/data, run through
// resolver_probe as the rpm installer would run it, and compared with
// libsolv's testsolv on the testcase written from the same model.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::RunResult;

RunResult probe(const std::string& universe, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> argv = {RESOLVER_PROBE, "resolve", "--universe", std::string(RESOLVER_DATA) + "/" + universe,
                                     "--stats"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return testsupport::run(argv);
}

std::string lineStarting(const std::string& text, const std::string& prefix)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return line;
        }
    }
    return std::string();
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

// The packages testsolv installs or upgrades to, as "name-version-release.arch".
std::set<std::string> testsolvInstalls(const std::string& universe)
{
    RunResult r = testsupport::run(
        {"testsolv", "-r", std::string(RESOLVER_DATA) + "/" + universe + "/" + universe + ".t"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> installs;
    std::istringstream in(r.out);
    for (std::string word; in >> word;) {
        const std::size_t at = word.find("@available");
        if (at != std::string::npos) {
            installs.insert(word.substr(0, at));
        }
    }
    return installs;
}

// The planned packages that are not installed already.
std::set<std::string> plannedInstalls(const std::string& plan, const std::string& universe)
{
    const std::string installed = testsupport::readFile(std::string(RESOLVER_DATA) + "/" + universe + "/installed.cache");
    std::set<std::string> result;
    std::istringstream in(plan.substr(plan.find(':') + 1));
    for (std::string p; in >> p;) {
        const std::string name = p.substr(0, p.find('-'));
        if (installed.find("N:" + name + "\n") == std::string::npos) {
            result.insert(p);
        }
    }
    return result;
}

TEST(ResolverUniverse, PlansAgreeWithTestsolvWhereThePoliciesAgree)
{
    struct Case {
        const char* universe;
        const char* plan;
        const char* logged;
    };
    const Case cases[] = {
        // A build package and the repository package it needs.
        {"R1", "plan: a-1-1.x86_64 libx-1-1.x86_64", "findNecessaryPackages(): start pass 0"},
        // The higher version of one name.
        {"R2", "plan: a-1-1.x86_64 libx-2-1.x86_64", "      select currBest by cmpPriority (version (2))"},
        // The installed provider wins at level 2 and nothing new is installed for it.
        {"R10", "plan: a-1-1.x86_64 postfix-1-1.x86_64", "      select currBest: it has some version already installed."},
        // The clash of two versions restarts the attempt.
        {"R7", "plan: a-1-1.x86_64 b-1-1.x86_64 liby-1-1.x86_64 libx-2-1.x86_64",
         "Unhappy caught; try to resolve again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.universe);
        RunResult r = probe(c.universe);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string plan = lineStarting(r.out, "plan:");
        EXPECT_EQ(plan, c.plan);
        EXPECT_NE(r.err.find(c.logged), std::string::npos) << r.err;
        EXPECT_EQ(plannedInstalls(plan, c.universe), testsolvInstalls(c.universe));
    }
}

TEST(ResolverUniverse, FirstAttemptSucceedsWithOnePassLineAndCountsNewPackages)
{
    RunResult r = probe("R1");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count(r.err, "findNecessaryPackages(): start pass "), 1u);
    EXPECT_EQ(count(r.err, "Unhappy caught"), 0u);
    const std::string stats = lineStarting(r.out, "stats:");
    EXPECT_NE(stats.find(" newFromRepository=1 "), std::string::npos) << stats;
    EXPECT_NE(stats.find(" newFromBuild=1 "), std::string::npos) << stats;
}

TEST(ResolverUniverse, RestartBeginsAgainFromTheStartList)
{
    RunResult r = probe("R7");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> order = {
        "findNecessaryPackages(): start pass 0",
        " - there is another package 'libx-2-1.x86_64' with same name in necessaryList",
        "Migrating libx-1-1.x86_64 to blacklist ",
        "Unhappy caught; try to resolve again.",
        "findNecessaryPackages(): start pass 1",
        "=== Package resolving sucessfuly ends ===",
    };
    std::size_t at = 0;
    for (const std::string& line : order) {
        at = r.err.find(line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line;
    }
    EXPECT_NE(lineStarting(r.out, "counters:").find("attempts=2 "), std::string::npos) << r.out;
}

TEST(ResolverUniverse, EqualProvidersAreDeferredToTheLastLevelAndSettledByIndex)
{
    RunResult r = probe("R3");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (int level = 1; level <= 4; ++level) {
        EXPECT_NE(r.err.find("selectBestResolvers: can't resolve 'mta' on this level (" + std::to_string(level) + ")"),
                  std::string::npos)
            << level;
    }
    EXPECT_EQ(count(r.err, "can't resolve 'mta' on this level (5)"), 0u);
    EXPECT_NE(r.err.find("      select currBest by index."), std::string::npos);
    // The lower resolver index: postfix comes first in the repository.
    EXPECT_EQ(lineStarting(r.out, "plan:"), "plan: a-1-1.x86_64 postfix-1-1.x86_64");
    // testsolv too installs exactly one provider (its policy picks another).
    const std::set<std::string> theirs = testsolvInstalls("R3");
    EXPECT_EQ(theirs.size(), 2u);
    EXPECT_EQ(theirs.count("a-1-1.x86_64"), 1u);

    RunResult preferred = probe("R3", {"--preferred", "exim"});
    ASSERT_EQ(preferred.exitCode, 0) << preferred.err;
    EXPECT_EQ(lineStarting(preferred.out, "plan:"), "plan: a-1-1.x86_64 exim-1-1.x86_64");
    EXPECT_NE(preferred.err.find("      select currBest: it is a preferred package."), std::string::npos);
    EXPECT_EQ(count(preferred.err, "on this level (3)"), 0u);
}

TEST(ResolverUniverse, AnUpgradeInstalledInTwoArchitecturesBringsBoth)
{
    RunResult r = probe("R8");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lineStarting(r.out, "plan:"), "plan: libz-2-1.x86_64 libz-2-1.i686");
    EXPECT_NE(lineStarting(r.out, "stats:").find(" upgradesFromRepository=2 "), std::string::npos);
}

TEST(ResolverUniverse, UnresolvableRequestedPackageFailsWithItsReport)
{
    RunResult r = probe("R6");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out,
              "error: Unable to install the \"a-1-1.x86_64\" package.\n"
              "report:\n\nThe following could cause the installation failure:\n"
              "1) a-1-1.x86_64: No suitable solutions were found\nfor the \"libmissing\" dependency.\n\n"
              "2) The dependency for \"libmissing\" required\n by the \"a-1-1.x86_64\" package could not be "
              "resolved.\n\n");
    // It fails before the first attempt.
    EXPECT_EQ(count(r.err, "start pass"), 0u);
    // testsolv finds no way either.
    RunResult theirs = testsupport::run({"testsolv", "-r", std::string(RESOLVER_DATA) + "/R6/R6.t"});
    EXPECT_NE(theirs.out.find("nothing provides libmissing"), std::string::npos) << theirs.out;
}

}  // namespace
