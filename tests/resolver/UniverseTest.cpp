// The resolver over the small universes of tests/resolver/data, run through
// resolver_probe as the rpm installer would run it, and compared with
// libsolv's testsolv on the testcase written from the same model.

#include "support/RpmBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::howOften;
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

// The planned packages that are not installed already: new ones and upgrades.
std::set<std::string> plannedInstalls(const std::string& plan, const std::string& universe)
{
    std::set<std::string> installed;
    std::istringstream cache(testsupport::readFile(std::string(RESOLVER_DATA) + "/" + universe + "/installed.cache"));
    std::string name, version, release;
    for (std::string line; std::getline(cache, line);) {
        const std::string value = line.size() > 2 ? line.substr(2) : std::string();
        if (line.compare(0, 2, "N:") == 0) {
            name = value;
        } else if (line.compare(0, 2, "V:") == 0) {
            version = value;
        } else if (line.compare(0, 2, "L:") == 0) {
            release = value;
        } else if (line.compare(0, 2, "A:") == 0) {
            installed.insert(name + "-" + version + "-" + release + "." + value);
        }
    }
    std::set<std::string> result;
    std::istringstream in(plan.substr(plan.find(':') + 1));
    for (std::string p; in >> p;) {
        if (!installed.count(p)) {
            result.insert(p);
        }
    }
    return result;
}

// A recipe for rpmbuild from one record of a universe's cache file.
std::string specOf(const std::string& record)
{
    std::string name, version, release, arch, tags;
    std::istringstream in(record);
    for (std::string line; std::getline(in, line);) {
        const std::string tag = line.substr(0, 2);
        const std::string value = line.size() > 2 ? line.substr(2) : std::string();
        if (tag == "N:") {
            name = value;
        } else if (tag == "V:") {
            version = value;
        } else if (tag == "L:") {
            release = value;
        } else if (tag == "A:") {
            arch = value;
        } else if (tag == "P:" && value != name + " = " + version + "-" + release) {
            tags += "Provides: " + value + "\n";
        } else if (tag == "R:") {
            tags += "Requires: " + value + "\n";
        } else if (tag == "C:") {
            tags += "Conflicts: " + value + "\n";
        } else if (tag == "O:") {
            tags += "Obsoletes: " + value + "\n";
        }
    }
    return "Name: " + name + "\nVersion: " + version + "\nRelease: " + release + "\nSummary: " + name +
           "\nLicense: none\nBuildArch: " + arch + "\n" + tags + "%description\n" + name + "\n%files\n";
}

// Real RPMs of every record of a cache file, built into dir.
std::vector<std::string> buildPackages(const std::string& cacheFile, const std::string& dir)
{
    std::vector<std::string> files;
    std::istringstream cache(testsupport::readFile(cacheFile));
    std::string record;
    for (std::string line; std::getline(cache, line);) {
        if (line == "X:") {
            for (const std::string& file : testsupport::rpm::buildText(specOf(record), dir)) {
                files.push_back(file);
            }
            record.clear();
        } else {
            record += line + "\n";
        }
    }
    return files;
}

// What dnf would install or upgrade to for the universe's start list: the
// installed records in an install root's rpm database, the others in a
// repository indexed by createrepo_c; as "name-version-release.arch".
std::set<std::string> dnfInstalls(const std::string& universe)
{
    testsupport::TempDir t;
    const std::string data = std::string(RESOLVER_DATA) + "/" + universe;
    const std::vector<std::string> installed = buildPackages(data + "/installed.cache", t / "installed");
    buildPackages(data + "/repo.cache", t / "repo");
    testsupport::sh("mkdir -p " + t / "repos");
    testsupport::writeFile(t / "repos/universe.repo",
                           "[universe]\nname=universe\nbaseurl=file://" + t.path() + "/repo\ngpgcheck=0\n");
    std::vector<std::string> justDb = {"rpm", "--root", t / "root", "-i", "--nodeps", "--justdb", "--noscripts"};
    justDb.insert(justDb.end(), installed.begin(), installed.end());
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"createrepo_c", "-q", t / "repo"},
          std::vector<std::string>{"rpm", "--root", t / "root", "--initdb"}, justDb}) {
        const RunResult r = testsupport::run(step);
        EXPECT_EQ(r.exitCode, 0) << step[0] << ": " << r.out << r.err;
    }
    std::vector<std::string> dnf = {"dnf", "--installroot", t / "root", "--setopt=reposdir=" + t / "repos",
                                    "--setopt=install_weak_deps=False", "--releasever=1", "install", "--assumeno"};
    std::istringstream starts(testsupport::readFile(data + "/start.txt"));
    for (std::string start; starts >> start;) {
        dnf.push_back(start);
    }
    const RunResult r = testsupport::run(dnf);
    // --assumeno ends the run with status 1 once the transaction is shown.
    std::set<std::string> installs;
    std::istringstream in(r.out);
    bool listing = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "Installing:" || line == "Upgrading:" || line == "Installing dependencies:") {
            listing = true;
            continue;
        }
        std::istringstream words(line);
        std::string name, arch, version;
        if (listing && line.compare(0, 1, " ") == 0 && (words >> name >> arch >> version) && name != "replacing") {
            installs.insert(name + "-" + version + "." + arch);
        } else if (line.empty() || line.compare(0, 11, "Transaction") == 0) {
            listing = false;
        }
    }
    EXPECT_FALSE(installs.empty()) << r.out << r.err;
    return installs;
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
        // A conflict with an installed package settled by its upgrade, nothing removed.
        {"R5", "plan: a-1-1.x86_64 old-2-1.x86_64", "Upgrade mode solution: select from packages:"},
        // An obsoleted package that an installed one still needs: another provider replaces it.
        {"R9", "plan: a-1-1.x86_64 libnew-1-1.x86_64", "   try search replace mode solution. select from:"},
        // A conflict between two listed packages: the trials show which one to give up.
        {"R11", "plan: a-1-1.x86_64 b-1-1.x86_64 p-1-1.x86_64 q-1-1.x86_64",
         "  selectBlackPackage: resolving with p-2-1.x86_64 ends with error."},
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
    EXPECT_EQ(howOften(r.err, "findNecessaryPackages(): start pass "), 1u);
    EXPECT_EQ(howOften(r.err, "Unhappy caught"), 0u);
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
    EXPECT_EQ(howOften(r.err, "can't resolve 'mta' on this level (5)"), 0u);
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
    EXPECT_EQ(howOften(preferred.err, "on this level (3)"), 0u);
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
    EXPECT_EQ(howOften(r.err, "start pass"), 0u);
    // testsolv finds no way either.
    RunResult theirs = testsupport::run({"testsolv", "-r", std::string(RESOLVER_DATA) + "/R6/R6.t"});
    EXPECT_NE(theirs.out.find("nothing provides libmissing"), std::string::npos) << theirs.out;
}

TEST(ResolverUniverse, AConflictWithAnInstalledPackageNeedsItsRemoval)
{
    RunResult refused = probe("R4");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(lineStarting(refused.out, "error:"),
              "error: Unable to proceed with the installation until the package old-1-1.x86_64 is removed from the "
              "system.");
    EXPECT_NE(refused.err.find("A dependency problem is found: required package a-1-1.x86_64 conflicts with "
                               "old-1-1.x86_64. No upgrade or obsolete solution was found for old. Try to add old to "
                               "removable list."),
              std::string::npos)
        << refused.err;
    // testsolv sees the same problem.
    RunResult theirs = testsupport::run({"testsolv", "-r", std::string(RESOLVER_DATA) + "/R4/R4.t"});
    EXPECT_NE(theirs.out.find("conflicts with old"), std::string::npos) << theirs.out;

    RunResult allowed = probe("R4", {"--allow-removals"});
    ASSERT_EQ(allowed.exitCode, 0) << allowed.err;
    EXPECT_EQ(lineStarting(allowed.out, "plan:"), "plan: a-1-1.x86_64 dummy_obsoleter_old-0.0");
    EXPECT_NE(lineStarting(allowed.out, "stats:").find(" removals=1 "), std::string::npos) << allowed.out;
}

TEST(ResolverUniverse, AHardwiredDependencyTriesItsSolutionsInOrderBeforeTheRemoval)
{
    RunResult r = probe("R12", {"--allow-removals"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lineStarting(r.out, "plan:"), "plan: o-2-1.x86_64 dummy_obsoleter_r-0.0");
    const std::vector<std::string> order = {
        "Hardwired package detected: dependency 'cap1' of package r-1-1.x86_64 is resolved by old o-1-1.x86_64 but "
        "not resolved by necessary o-2-1.x86_64",
        "findNewerNonBlackPackage: for r-1-1.x86_64",
        "   try search replace mode solution. select from:",
        "   try obsoleteModeSolution, select from:",
        "Unresolved dependency: necessary package o-2-1.x86_64 has older version o-1-1.x86_64. After upgrade we will "
        "have unresolved dependency 'cap1' of package r-1-1.x86_64, add to removable list r",
    };
    std::size_t at = 0;
    for (const std::string& line : order) {
        at = r.err.find(line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << r.err;
    }
}

// The '#' characters that precede the first log file line holding text.
int depthOf(const std::string& log, const std::string& text)
{
    const std::size_t at = log.find(text);
    if (at == std::string::npos) {
        return -1;
    }
    int depth = 0;
    for (std::size_t k = at; k > 0 && log[k - 1] == '#'; --k) {
        ++depth;
    }
    return depth;
}

TEST(ResolverUniverse, LevelFourTrialsChooseTheProviderThatPullsInFewerPackages)
{
    testsupport::TempDir dir;
    const std::string logFile = dir.path() + "/resolver.log";
    RunResult r = probe("R13", {"--log-file", logFile});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lineStarting(r.out, "plan:"), "plan: a-1-1.x86_64 y-1-1.x86_64 y1-1-1.x86_64");
    const bool rejected = r.err.find("      reject currBest: more packages to install.") != std::string::npos;
    const bool selected = r.err.find("      select currBest: less packages to install.") != std::string::npos;
    EXPECT_TRUE(rejected || selected) << r.err;
    // Two trials for each ordered pair of the two providers; the reversed
    // pair's are the same trials, taken with their lines from the first.
    const std::string counters = lineStarting(r.out, "counters:");
    EXPECT_NE(counters.find(" trials=2 "), std::string::npos) << counters;
    EXPECT_NE(counters.find(" trialsRemembered=2 "), std::string::npos) << counters;
    EXPECT_NE(counters.find(" trialDepth=1 "), std::string::npos) << counters;
    // Trial lines carry one more '#' than their parent's.
    const std::string log = testsupport::readFile(logFile);
    EXPECT_EQ(depthOf(log, "PkgManager: start resolving packages"), 0);
    EXPECT_EQ(depthOf(log, "Find directly required packages for x-1-1.x86_64"), 1);
    EXPECT_EQ(depthOf(log, "Find directly required packages for y1-1-1.x86_64"), 1);
    EXPECT_EQ(depthOf(log, "on this level (4)"), -1);
    // testsolv installs a with one provider too (its policy takes the other).
    const std::set<std::string> theirs = testsolvInstalls("R13");
    EXPECT_EQ(theirs.count("a-1-1.x86_64"), 1u);
    EXPECT_EQ(theirs.count("x-1-1.x86_64") + theirs.count("y-1-1.x86_64"), 1u);
}

TEST(ResolverUniverse, PlansAgreeWithDnfOnRealPackages)
{
    ASSERT_TRUE(testsupport::insideSandbox()) << "dnf runs inside the test sandbox only";
    // A conflict settled by an upgrade, and an obsoleted provider replaced by another.
    for (const char* universe : {"R5", "R9"}) {
        SCOPED_TRACE(universe);
        const RunResult r = probe(universe);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(plannedInstalls(lineStarting(r.out, "plan:"), universe), dnfInstalls(universe));
    }
}

}  // namespace

namespace {

// The start list of a synthetic universe's job, in the form resolver_probe reads.
std::string writeStartOfJob(const std::string& universe)
{
    std::istringstream job(testsupport::readFile(universe + "/job.t"));
    std::ostringstream start;
    const std::string head = "job install pkg ";
    for (std::string line; std::getline(job, line);) {
        if (line.compare(0, head.size(), head) == 0) {
            start << line.substr(head.size(), line.rfind('@') - head.size()) << "\n";
        }
    }
    const std::string path = universe + "/start.txt";
    testsupport::writeFile(path, start.str());
    return path;
}

// Log text without its time stamps and with the records' addresses, which
// change from run to run, left out.
std::string withoutStamps(const std::string& log)
{
    std::istringstream in(log);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[') {
            const std::size_t end = line.find("] ");
            if (end != std::string::npos) {
                line.erase(0, end + 2);
            }
        }
        for (std::size_t at = line.find("0x"); at != std::string::npos; at = line.find("0x", at + 2)) {
            std::size_t end = at + 2;
            while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end]))) {
                ++end;
            }
            line.erase(at + 2, end - at - 2);
        }
        out += line + "\n";
    }
    return out;
}

// The probe's result and log on one universe, with or without the memo of
// trials, and its counters apart.
struct Resolved {
    std::string out;
    std::string err;
    std::string log;
    std::string counters;
    // The lines the main resolution wrote itself, outside every trial.
    std::string main;
};

// The log lines written outside every trial: those whose time stamp no "#"
// of a trial's nesting follows, with the lines that continue them.
std::string mainLines(const std::string& log)
{
    std::istringstream in(log);
    std::string out;
    bool inTrial = false;
    for (std::string line; std::getline(in, line);) {
        const std::size_t stamp = line.compare(0, 1, "[") == 0 ? line.find("] ") : std::string::npos;
        if (stamp != std::string::npos) {
            inTrial = line.compare(stamp + 2, 1, "#") == 0;
        }
        if (!inTrial) {
            out += line + "\n";
        }
    }
    return out;
}

// A counter's value in the probe's counters line.
unsigned long counter(const std::string& counters, const std::string& name)
{
    const std::size_t at = counters.find(" " + name + "=");
    return at == std::string::npos ? 0 : std::stoul(counters.substr(at + name.size() + 2));
}

Resolved resolveAt(const std::string& universe, std::vector<std::string> options, bool memo, int logLevel,
                   const std::string& logFile)
{
    std::vector<std::string> argv = {RESOLVER_PROBE, "resolve", "--universe", universe, "--stats", "--log-level",
                                     std::to_string(logLevel), "--log-file", logFile};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!memo) {
        argv.push_back("--no-memo");
    }
    const RunResult r = testsupport::run(argv);
    Resolved result;
    // The counters tell how much was run, which is what the memo changes.
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 9, "counters:") != 0) {
            result.out += line + "\n";
        } else {
            result.counters = line;
        }
    }
    result.out += "exit " + std::to_string(r.exitCode) + "\n";
    result.err = withoutStamps(r.err);
    const std::string log = testsupport::readFile(logFile);
    result.log = withoutStamps(log);
    result.main = withoutStamps(mainLines(log));
    return result;
}

Resolved expectSameWithAndWithoutMemo(const std::string& universe, const std::vector<std::string>& options,
                                      int logLevel, const std::string& scratch)
{
    const Resolved remembered = resolveAt(universe, options, true, logLevel, scratch + "/remembered.log");
    const Resolved run = resolveAt(universe, options, false, logLevel, scratch + "/run.log");
    EXPECT_EQ(remembered.out, run.out);
    EXPECT_EQ(remembered.main == run.main, true) << "the main resolution's lines differ";
    EXPECT_FALSE(run.main.empty());
    EXPECT_LE(counter(remembered.counters, "trials"), counter(run.counters, "trials")) << remembered.counters;
    return remembered;
}

// The synthetic universes of the resolver benchmark, made in dir; their names.
std::vector<std::string> makeSynthetic(const std::string& dir)
{
    const RunResult made = testsupport::run(
        {testsupport::python3(), std::string(RESOLVER_DATA) + "/../../../bench/synthetic_universes.py", dir});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::vector<std::string> names;
    std::istringstream in(made.out);
    for (std::string name; std::getline(in, name);) {
        names.push_back(name);
    }
    return names;
}

}  // namespace

// Trials and the spreading of rejections are taken from the memo when they
// ran before in a state that answers their questions alike: the plan, the
// statistics, the error with its report and every line the main resolution
// writes itself (with --debug) are the same as when each runs again. In
// spreads-n40 every trial of a provider rejects the same base package, and
// the spreading of that rejection stops at each trial's own candidate, a
// different one each time, in a state that differs from trial to trial.
TEST(ResolverMemo, SamePlanStatisticsAndMainLinesWithAndWithoutTheMemo)
{
    testsupport::TempDir dir;
    for (const char* universe : {"R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8", "R9", "R10", "R11", "R12", "R13"}) {
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, std::vector<std::string>{"--allow-removals"}}) {
            SCOPED_TRACE(std::string(universe) + (options.empty() ? "" : " " + options[0]));
            expectSameWithAndWithoutMemo(std::string(RESOLVER_DATA) + "/" + universe, options, 3, dir.path());
        }
    }
    // One of each shape of the benchmark's synthetic universes: equal
    // providers told apart by trials, with three and with six of them, in
    // each order; a chain of nested choices; a spreading that stops at each
    // trial's candidate; conflicts; obsoletes; multilib. Their larger
    // siblings only take longer without the memo (minutes for nested-d12).
    const std::string synthetic = dir.path() + "/synthetic";
    makeSynthetic(synthetic);
    for (const char* name :
         {"level4-k3-first", "level4-k6-first", "level4-k3-last", "level4-k6-last", "level4-k3-equal",
          "level4-k6-equal", "level4-k3-nested", "level4-k6-nested", "nested-d4", "spreads-n40", "conflicts-d5",
          "obsoletes-l20", "multilib-m20"}) {
        SCOPED_TRACE(name);
        const std::string universe = synthetic + "/" + name;
        const Resolved remembered =
            expectSameWithAndWithoutMemo(universe, {"--start-file", writeStartOfJob(universe)}, 3, dir.path());
        if (std::string(name) == "spreads-n40") {
            EXPECT_GE(counter(remembered.counters, "spreadsRemembered"), 4u) << remembered.counters;
            EXPECT_GE(counter(remembered.counters, "trialsRemembered"), 1u) << remembered.counters;
        }
    }
}

namespace {

// Records and provides entries of a universe's cache files.
std::size_t cacheEntries(const std::string& universe, const std::string& tag)
{
    std::size_t n = 0;
    for (const char* file : {"installed.cache", "repo.cache"}) {
        n += howOften("\n" + testsupport::readFile(universe + "/" + file), "\n" + tag);
    }
    return n;
}

}  // namespace

// A trial taken from the memo writes one line naming the trial it repeats,
// so the log of a resolution grows with its packages and their alternatives,
// not with the nesting of its choices: at the default log level, at most
// 20 lines per package and provides entry of the universe (a package's own
// name is one of its provides; the universes below write 1 to 12). Without
// this the 25 packages of nested-d12 wrote 9.3 million lines. Every
// repeated trial names one that ran before.
TEST(ResolverMemo, TheLogGrowsWithThePackagesAndAlternativesOnly)
{
    testsupport::TempDir dir;
    const std::string synthetic = dir.path() + "/synthetic";
    makeSynthetic(synthetic);
    for (const char* name : {"nested-d12", "level4-k6-equal", "conflicts-d5"}) {
        SCOPED_TRACE(name);
        const std::string universe = synthetic + "/" + name;
        const Resolved r = resolveAt(universe, {"--start-file", writeStartOfJob(universe)}, true, 2,
                                     dir.path() + "/bound.log");
        const std::size_t packages = cacheEntries(universe, "N:");
        const std::size_t alternatives = cacheEntries(universe, "P:");
        EXPECT_LE(howOften(r.log, "\n"), 20 * (packages + alternatives)) << packages << " packages, " << alternatives
                                                                       << " provides; " << r.counters;
        std::set<std::string> ran;
        std::size_t repeated = 0;
        std::istringstream in(r.log);
        for (std::string line; std::getline(in, line);) {
            const std::size_t at = line.find("Trial ");
            if (at == std::string::npos || line.find_first_not_of('#') != at) {
                continue;
            }
            const std::size_t end = line.find_first_not_of("0123456789", at + 6);
            const std::string number = line.substr(at + 6, end - at - 6);
            if (line.compare(end, 2, ": ") == 0) {
                EXPECT_TRUE(ran.insert(number).second) << line;
            } else if (line.compare(end, 17, " again, as it ran") == 0) {
                EXPECT_EQ(ran.count(number), 1u) << line;
                ++repeated;
            }
        }
        EXPECT_EQ(ran.size(), counter(r.counters, "trials")) << r.counters;
        EXPECT_EQ(repeated, counter(r.counters, "trialsRemembered")) << r.counters;
    }
}

namespace {

// A line of the black list's spreading: a package rejected, one left
// without a provider, a twin.
bool blackListLine(const std::string& text)
{
    return text.compare(0, 10, "Migrating ") == 0 || text.compare(0, 12, "Add package ") == 0 ||
           text.compare(0, 19, "Black list package ") == 0;
}

}  // namespace

// In spreads-n40 the trials reject the same base package again and again,
// in states that answer alike: a spreading that runs in a trial writes its
// lines once, after "Spreading N: ...", and one taken again writes one line
// naming it and what it black-lists, with no line of its own after it. The
// distinct lines of the spreadings are all there at level 2, as when every
// spreading runs again, and fewer lines are written.
TEST(ResolverMemo, ASpreadingTakenAgainWritesOneLineNamingTheOneThatRan)
{
    testsupport::TempDir dir;
    makeSynthetic(dir.path());
    const std::string universe = dir.path() + "/spreads-n40";
    const std::vector<std::string> start = {"--start-file", writeStartOfJob(universe)};
    const Resolved remembered = resolveAt(universe, start, true, 2, dir.path() + "/remembered.log");
    const Resolved run = resolveAt(universe, start, false, 2, dir.path() + "/run.log");
    ASSERT_EQ(remembered.out, run.out);

    // The packages each spreading that ran black-listed, by its number.
    std::map<std::string, std::size_t> ran;
    std::string current;
    std::size_t again = 0;
    bool afterAgain = false;
    std::set<std::string> distinct;
    std::size_t blackListLines = 0;
    std::istringstream in(remembered.log);
    for (std::string line; std::getline(in, line);) {
        const std::string text = line.substr(std::min(line.find_first_not_of('#'), line.size()));
        const bool black = blackListLine(text);
        if (black) {
            EXPECT_FALSE(afterAgain) << "a spreading taken again wrote its lines: " << line;
            distinct.insert(text);
            ++blackListLines;
            if (!current.empty() && text.compare(0, 10, "Migrating ") == 0) {
                ++ran[current];
            }
            continue;
        }
        current.clear();
        afterAgain = false;
        if (text.compare(0, 10, "Spreading ") != 0) {
            continue;
        }
        const std::size_t end = text.find_first_not_of("0123456789", 10);
        const std::string number = text.substr(10, end - 10);
        if (text.compare(end, 2, ": ") == 0) {
            EXPECT_TRUE(ran.emplace(number, 0).second) << line;
            current = number;
        } else {
            ASSERT_EQ(text.compare(end, 17, " again, as it ran"), 0) << line;
            ASSERT_EQ(ran.count(number), 1u) << "names no spreading that ran before: " << line;
            ++again;
            afterAgain = true;
            // Taken whole, it black-lists what it did when it ran.
            const std::string whole = " again, as it ran: it black-lists ";
            if (text.compare(end, whole.size(), whole) == 0) {
                EXPECT_EQ(text.substr(end + whole.size()), std::to_string(ran[number]) + " packages") << line;
            }
        }
    }
    EXPECT_GE(again, 3u) << remembered.counters;

    std::set<std::string> distinctRun;
    std::size_t blackListLinesRun = 0;
    std::istringstream inRun(run.log);
    for (std::string line; std::getline(inRun, line);) {
        const std::string text = line.substr(std::min(line.find_first_not_of('#'), line.size()));
        if (blackListLine(text)) {
            distinctRun.insert(text);
            ++blackListLinesRun;
        }
    }
    EXPECT_EQ(distinct, distinctRun);
    EXPECT_LT(blackListLines, blackListLinesRun);
}

// A chain of choices between two equal providers, each of which needs the
// next choice: every trial meets the choices below it again, with another
// list above it that it asks nothing about, so each of them runs once per
// provider (without the memo, 3^d trials).
TEST(ResolverMemo, NestedEqualAlternativesRunTwoTrialsPerLevel)
{
    testsupport::TempDir dir;
    makeSynthetic(dir.path());
    for (int depth : {4, 8, 12}) {
        SCOPED_TRACE(depth);
        const std::string universe = dir.path() + "/nested-d" + std::to_string(depth);
        const RunResult r = testsupport::run({RESOLVER_PROBE, "resolve", "--universe", universe, "--start-file",
                                              writeStartOfJob(universe), "--log-level", "1"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(counter(lineStarting(r.out, "counters:"), "trials"), 2u * depth) << r.out;
        EXPECT_EQ(counter(lineStarting(r.out, "counters:"), "trialDepth"), static_cast<unsigned long>(depth));
    }
}
