#include "packages/Source.h"

#include "packages/RepositoryFixture.h"
#include "common/error.h"
#include "packages/Package.h"
#include "packages/Repository.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

using namespace repofixture;

TEST(Source, FullPassRunsTheBriefPassFirstAndEachOnlyOnce)
{
    Repository repo;
    ScriptedSource source(repo, record("a", "1.0"), record("a", "1.0", "x86_64", {"R:b"}));
    source.getFull();
    source.getFull();
    source.getBrief();
    EXPECT_EQ(source.briefRuns, 1);
    EXPECT_EQ(source.fullRuns, 1);
    EXPECT_TRUE(source.isBriefLoaded() && source.isFullLoaded());
    ASSERT_EQ(repo.getPackages().size(), 1u);
    EXPECT_EQ(repo.getPackages()[0]->getRequires().size(), 1u);
}

TEST(Source, FailedPassLeavesItsFlagUnsetAndRunsAgain)
{
    Repository repo;
    ScriptedSource source(repo, record("a", "1.0"));
    source.failBrief = true;
    EXPECT_THROW(repo.getFullInfo(), error);
    EXPECT_FALSE(source.isBriefLoaded());
    EXPECT_EQ(source.fullRuns, 0);
    source.failBrief = false;
    repo.getBriefInfo();
    EXPECT_EQ(source.briefRuns, 2);
    EXPECT_TRUE(source.isBriefLoaded());
    EXPECT_EQ(repo.getPackages().size(), 1u);
}

TEST(Source, DestroyingASourceTakesExactlyItsPackagesAway)
{
    // Records outlive every repository and source that lists them.
    std::unique_ptr<Package> loose = std::make_unique<Package>("loose", "1.0");
    Repository repo;
    auto first = std::make_unique<ScriptedSource>(repo, record("a", "1.0") + record("b", "1.0"));
    ScriptedSource second(repo, record("c", "1.0"));
    repo.getBriefInfo();
    repo.addPackage(loose.get(), nullptr);
    Package* a = repo.getPackages()[0];

    first.reset();
    EXPECT_EQ(names(repo.getPackages()), "c-1.0.x86_64 loose-1.0");
    EXPECT_EQ(a->getType(), Package::TYPE_REMOVED);
    // The set of sources no longer holds it: a new pass asks the other one only.
    repo.getBriefInfo();
    EXPECT_EQ(second.briefRuns, 1);
}

TEST(Source, BaseNamesTellSourcesApart)
{
    Repository repo;
    ScriptedSource one(repo);
    ScriptedSource two(repo);
    std::ostringstream a;
    std::ostringstream b;
    a << one;
    b << two;
    EXPECT_EQ(a.str().rfind("Package_source_", 0), 0u);
    EXPECT_EQ(b.str().rfind("Package_source_", 0), 0u);
    EXPECT_NE(a.str(), b.str());
    EXPECT_FALSE(one.isRemote());
}

TEST(Source, OutlivingItsRepositoryIsHarmless)
{
    auto repo = std::make_unique<Repository>();
    ScriptedSource source(*repo, record("a", "1.0"));
    repo->getBriefInfo();
    repo.reset();
    EXPECT_THROW(source.removeOwnPackages(), error);
}
