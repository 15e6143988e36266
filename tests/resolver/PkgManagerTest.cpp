/*
 * Runs PkgManager in process over small repositories built from cache text, checking how a
 * resolution starts, repeats and ends: an empty start list, the limit on attempts, refused
 * options, a requirement cycle, a termination request and the planning of one install step.
 * Universe keeps the records, the start list and the options together, and its resolver() links
 * them into a manager that works through pointers to the first two. Caches therefore have to be
 * added before resolver() is called, and the Universe has to outlive the manager.
 */
#include "resolver/PkgManager.h"

#include "common/Termination.h"
#include "common/error.h"
#include "packages/Dependency.h"
#include "packages/Package.h"
#include "packages/RepositoryFixture.h"
#include "packages/StringPool.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::howOften;
using repofixture::addCache;
using repofixture::byText;
using repofixture::names;
using repofixture::record;
using testsupport::LogCapture;

// A record of version 1-1 that provides its own name, as package headers do.
std::string ownRecord(const std::string& name, std::vector<std::string> lines = {}, const std::string& arch = "x86_64")
{
    lines.push_back("P:" + name + " = 1-1");
    return record(name, "1-1", arch, lines);
}


// A resolver whose conflict search always voids the attempt.
class AlwaysUnhappy : public PkgManager {
public:
    using PkgManager::PkgManager;

protected:
    // The exception ends the pass but not the loop over passes, so with this override the pass
    // limit alone ends the resolution.
    void findConflicts(Package*) override { throw unhappy(); }
};

struct Universe {
    Repository repo;
    std::vector<Package*> list;
    PkgManager::Options options;

    // Refills the one shared list, which an earlier resolver of the same Universe still points to,
    // so only the newest resolver should be run. This also drops the plan that an earlier run left
    // in the list.
    std::unique_ptr<PkgManager> resolver(const std::vector<std::string>& start)
    {
        list.clear();
        for (const std::string& p : start) {
            list.push_back(byText(repo, p));
        }
        repo.resolveRequires();
        auto r = std::make_unique<PkgManager>(&repo, &list, options);
        r->os_arch = "x86_64";
        return r;
    }
};

TEST(PkgManagerAttempts, EmptyStartListFailsBeforeAnyResolving)
{
    Universe u;
    addCache(u.repo, record("a", "1-1"));
    auto resolver = u.resolver({});
    // Opened after the resolver is built, so the empty log expected below speaks for
    // findNecessaryPackages() alone.
    LogCapture log(2);
    error e = testsupport::caughtError([&] { resolver->findNecessaryPackages(false); });
    testsupport::expectAttributes(e, 3, 0, 0, 2);
    EXPECT_EQ(e.text(), "start packages list for resolver is empty\n");
    EXPECT_EQ(log.text(), "");
}

TEST(PkgManagerAttempts, AttemptsAreBoundedByTheRepositorySizeAndAtLeastThree)
{
    for (int size : {2, 500}) {
        SCOPED_TRACE(size);
        Universe u;
        std::string cache;
        for (int i = 0; i < size; ++i) {
            cache += record("p" + std::to_string(i), "1-1");
        }
        addCache(u.repo, cache);
        u.repo.resolveRequires();
        u.list = {byText(u.repo, "p0-1-1.x86_64")};
        AlwaysUnhappy resolver(&u.repo, &u.list, u.options);
        LogCapture log(2);
        EXPECT_EQ(testsupport::errorOf([&] { resolver.findNecessaryPackages(false); }),
                  "5113 Unable to install the selected components because of package dependency problems.\n");
        // Two records give the minimum of 3 attempts and 500 records give 500. Passes are numbered
        // from 0, so the last start line names pass 2 or pass 499.
        const std::size_t limit = size > 3 ? size : 3;
        EXPECT_EQ(resolver.getCounters().attempts, limit);
        EXPECT_EQ(howOften(log.text(), "findNecessaryPackages(): start pass "), limit);
        EXPECT_NE(log.text().find("findNecessaryPackages(): start pass " + std::to_string(limit - 1) + "\n"),
                  std::string::npos);
        EXPECT_NE(log.text().find("passCount is reached passLimit"), std::string::npos);
    }
}

TEST(PkgManagerAttempts, OnlyTheDefinedOptionsAreAccepted)
{
    Universe u;
    addCache(u.repo, record("a", "1-1"));
    u.list = {byText(u.repo, "a-1-1.x86_64")};
    PkgManager::Options other;
    other.mode = 2;
    EXPECT_EQ(testsupport::caughtError([&] { PkgManager(&u.repo, &u.list, other); }).text().find(
                  "An internal error occured"),
              0u);
    // Mode 1 is tried only together with versionFirst, so this shows that the pair is refused, not
    // which half of it is.
    other.mode = 1;
    other.versionFirst = true;
    EXPECT_THROW(PkgManager(&u.repo, &u.list, other), error);
}

TEST(PkgManagerAttempts, BadInputEndsWithTheDocumentedResult)
{
    // A requirement cycle, and an installed start package that is not searched.
    Universe u;
    addCache(u.repo, ownRecord("a", {"R:b"}) + ownRecord("b", {"R:a"}));
    // Nothing provides missing, so following this requirement would fail the run; the start
    // package's system type keeps it from being searched.
    addCache(u.repo, ownRecord("sys", {"R:missing"}), Package::TYPE_SYSTEM);
    auto resolver = u.resolver({"a-1-1.x86_64", "sys-1-1.x86_64"});
    resolver->findNecessaryPackages(false);
    EXPECT_EQ(names(u.list), "a-1-1.x86_64 sys-1-1.x86_64 b-1-1.x86_64");
    EXPECT_EQ(resolver->getCounters().attempts, 1u);

    // A termination request ends the resolution at the next attempt.
    auto again = u.resolver({"a-1-1.x86_64"});
    requestTermination(2);
    const std::string cancelled = testsupport::errorOf([&] { again->findNecessaryPackages(false); });
    // The request outlasts the call it ended, so it is withdrawn before another resolution can run
    // into it.
    resetTermination();
    EXPECT_EQ(cancelled.substr(0, 5), "2221 ");
}

TEST(PkgManagerAttempts, TheInstallStepPlannerDefersNothing)
{
    Universe u;
    addCache(u.repo, ownRecord("a", {"R:ghost"}) + ownRecord("b", {"R:a"}));
    u.repo.resolveRequires();
    u.list.clear();
    PkgManager planner(&u.repo, &u.list, u.options);
    planner.os_arch = "x86_64";
    planner.level = 5;
    std::vector<Package*> needed;
    // The step covers direct requirements only: b needs a, and a is accepted although nothing
    // provides the ghost it needs in turn.
    EXPECT_TRUE(planner.planInstallStep(byText(u.repo, "b-1-1.x86_64"), {}, needed));
    EXPECT_EQ(names(needed), "a-1-1.x86_64");

    // The first unresolvable requirement black-lists its owner; the next
    // try finds the owner black and fails.
    LogCapture log(3);
    EXPECT_EQ(testsupport::errorOf([&] { planner.planInstallStep(byText(u.repo, "a-1-1.x86_64"), {}, needed); }),
              "5112 Can't find solution for 'ghost' of a-1-1.x86_64.\n");
    EXPECT_EQ(howOften(log.text(), "Will try to resolve it later"), 0u);
    // a, and b, whose only provider of a is now black.
    EXPECT_EQ(planner.getBlackList().size(), 2u);
}

}  // namespace
