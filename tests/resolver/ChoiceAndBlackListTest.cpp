/*
 * Checks how the package resolver ranks rival packages, rejects packages, explains conflicts,
 * plans removals and counts the result. Each test fills a Repository from short text records,
 * builds a Resolution on it with a list of start packages, which count as requested, and then
 * calls PkgManager methods directly. What happened is read from the package list, the black list,
 * the report lines, thrown errors and the captured log. The order in which caches are added
 * matters where two packages have the same text.
 */
#include "resolver/PkgManager.h"

#include "common/Log.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "packages/Dependency.h"
#include "packages/Package.h"
#include "packages/RepositoryFixture.h"
#include "resolver/ResolutionFixture.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using repofixture::addCache;
using repofixture::byText;
using repofixture::names;
using repofixture::record;
using testsupport::LogCapture;
using resolutionfixture::Resolution;
using resolutionfixture::rec;

TEST(PkgManagerChoice, SameNameRivalsGoByRequestOriginVersionAndArchitecture)
{
    Repository repo;
    addCache(repo, rec("tool", "1-1"), Package::TYPE_SYSTEM);
    addCache(repo, rec("tool", "1-1") + rec("tool", "0.5-1", {}, "i686") + rec("tool", "0.5-1", {}, "i386") +
                       rec("a", "1-1", {"R:tool"}) + rec("lib", "1-1") + rec("lib", "2-1"));
    addCache(repo, rec("lib", "1.5-1"), Package::TYPE_BUILD);
    Resolution run(repo, {byText(repo, "a-1-1.x86_64")});
    PkgManager& r = *run.resolver;
    // One comparison of two rivals. A positive sign means that best stays ahead of test; logged is
    // the line naming the step that decided.
    struct Case {
        const char* best;
        const char* test;
        int sign;
        const char* logged;
    };
    // Installed beats repository at the origin step; a build package is
    // compared by version before the origin; i686 beats i386 for an i386 system.
    const Case cases[] = {
        {"tool-1-1.x86_64", "tool-0.5-1.i686", 1, "      select currBest by cmpPriority (dir priority (1))"},
        {"lib-1.5-1.x86_64", "lib-2-1.x86_64", -1, "      reject currBest by cmpPriority (requested version)"},
        {"lib-2-1.x86_64", "lib-1-1.x86_64", 1, "      select currBest by cmpPriority (version (2))"},
        {"tool-0.5-1.i386", "tool-0.5-1.i686", -1, "      reject currBest by cmpPriority (arch priority (3))"},
        {"a-1-1.x86_64", "a-1-1.x86_64", 0, ""},
    };
    // The resolver treats i386 as i686, which is why the i686 tool wins over the i386 one of the
    // same version.
    r.os_arch = "i386";
    EXPECT_EQ(r.getOsArch(), "i686");
    repo.updateNamesCache();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.best + std::string(" vs ") + c.test);
        LogCapture log(3);
        Package* best = byText(repo, c.best);
        // The installed tool is the first of the two of that text.
        if (std::string(c.best) == "tool-1-1.x86_64") {
            best = repo.getInstalledPackage(best->getName());
        }
        const int got = r.cmpPriority(best, byText(repo, c.test));
        // Reduces the result to -1, 0 or 1, since only its sign matters. A result of 5, for
        // example, gives 1 - 0 = 1.
        EXPECT_EQ((got > 0) - (got < 0), c.sign);
        // A tie is decided by no step and so logs nothing.
        EXPECT_EQ(log.text(), c.sign ? std::string(c.logged) + "\n" : std::string());
    }
    // The start package is requested; requested wins before anything else.
    LogCapture log(3);
    EXPECT_GT(r.cmpPriority(byText(repo, "a-1-1.x86_64"), byText(repo, "lib-2-1.x86_64")), 0);
    EXPECT_EQ(log.text(), "      select currBest by cmpPriority (requested)\n");
}

TEST(PkgManagerChoice, OriginOrderAndArchitectureNeedTheirInputs)
{
    Repository repo;
    addCache(repo, rec("p", "1-1") + rec("p", "1-1", {}, "i386"));
    Package* removed = Repository::keepForever(std::make_unique<Package>("gone", "1-1"));
    // A type that cmpDirPriority has no rank for, so the comparison must end in an internal error
    // instead of an arbitrary order.
    removed->setType('z');
    Package* p = byText(repo, "p-1-1.x86_64");
    Resolution run(repo, {p});
    EXPECT_NE(testsupport::caughtError([&] { run.resolver->cmpDirPriority(p, removed); }).text().find(
                  "An internal error occured"),
              std::string::npos);
    // Without a system architecture there is no way to prefer one of two different architectures,
    // so the comparison throws.
    run.resolver->os_arch.clear();
    EXPECT_EQ(testsupport::errorOf([&] { run.resolver->cmpArchPriority(p, byText(repo, "p-1-1.i386")); }),
              "3113 os_arch is not defined in packages resolver\n");
    // Equal texts need no system architecture.
    EXPECT_EQ(run.resolver->cmpArchPriority(p, p), 0);
    EXPECT_TRUE(PkgManager::isSameArch("i386", "i686"));
    EXPECT_FALSE(PkgManager::isSameArch("i386", "x86_64"));
}

TEST(PkgManagerChoice, RpmlibRequirementWithoutProvidersIsSettled)
{
    Repository repo;
    addCache(repo, rec("a", "1-1"));
    Package* a = byText(repo, "a-1-1.x86_64");
    Resolution run(repo, {a});
    // An rpmlib requirement names a feature of rpm itself, not something a package in the
    // repository provides. It has to count as met, with the list unchanged and nothing rejected.
    auto rpmlib = DependencyLogical::make("rpmlib(PayloadIsXz) <= 5.2-1", a);
    EXPECT_TRUE(run.resolver->selectBestResolvers(rpmlib, 1, 0));
    EXPECT_EQ(names(run.list), "a-1-1.x86_64");
    EXPECT_TRUE(run.resolver->getBlackList().empty());
}

TEST(PkgManagerChoice, DeferredRequirementsOfOneNameAreKeptOnce)
{
    Repository repo;
    addCache(repo, rec("a", "1-1"));
    Package* a = byText(repo, "a-1-1.x86_64");
    Resolution run(repo, {a});
    LogCapture log(3);
    run.resolver->addDeferred(DependencyLogical::make("x >= 1", a));
    // Differs from the first only in its version. The name alone decides, so this one is skipped
    // and is the only one to log a line.
    run.resolver->addDeferred(DependencyLogical::make("x >= 2", a));
    EXPECT_EQ(log.text(), " is already in deffered list, skip\n");
}

TEST(PkgManagerBlackList, TwinsAndPackagesLeftWithoutProviderGoToo)
{
    Repository repo;
    addCache(repo, rec("p", "1-1", {"P:cap"}) + rec("user", "1-1", {"R:cap"}) + rec("other", "1-1", {"R:p"}) +
                       rec("z", "1-1"));
    addCache(repo, rec("p", "1-1", {"P:cap"}));
    // The twins have the same text, so they are taken by position: the first cache supplies
    // packages 0 to 3 and the second cache package 4.
    Package* p = repo.getPackages()[0];
    Package* twin = repo.getPackages()[4];
    Resolution run(repo, {byText(repo, "z-1-1.x86_64")});
    LogCapture log(2);
    // Rejecting p starts a chain. Its twin goes as well, which leaves cap without a provider for
    // user and p without one for other. None of them is requested, so the result is the unhappy
    // exception and not an error for the user.
    EXPECT_THROW(run.resolver->appendBlackPackage(p, std::make_shared<ReasonClash>(p, byText(repo, "user-1-1.x86_64"))),
                 PkgManager::unhappy);
    const std::string text = log.text();
    EXPECT_NE(text.find("Black list package p-1-1.x86_64 too (same name,ver,arch)\n"), std::string::npos) << text;
    for (const char* requirer : {"user-1-1.x86_64", "other-1-1.x86_64"}) {
        EXPECT_NE(text.find(std::string("Add package ") + requirer + " to black list because its dependency '"),
                  std::string::npos)
            << requirer << "\n"
            << text;
    }
    EXPECT_NE(text.find("appendBlackPackage: throw unhappy exception"), std::string::npos);
    const auto& black = run.resolver->getBlackList();
    // p, its twin, user and other; z depends on none of them and stays off the list.
    EXPECT_EQ(black.size(), 4u);
    EXPECT_EQ(black.count(p) + black.count(twin), 2u);

    // Rejecting a black package again keeps its first reason.
    const std::shared_ptr<Reason> first = black.at(p);
    // The second call brings a different reason, which must not replace the one stored for p.
    run.resolver->addBlackPackage(p, std::make_shared<ReasonReport>(std::vector<std::string>{"x"}));
    EXPECT_EQ(black.at(p), first);
}

TEST(PkgManagerBlackList, ARequestedPackageIsRejectedWithAnErrorUnlessANewerOneReplacesIt)
{
    Repository repo;
    addCache(repo, rec("a", "1-1") + rec("a", "2-1"));
    Package* a1 = byText(repo, "a-1-1.x86_64");
    Package* a2 = byText(repo, "a-2-1.x86_64");
    Resolution run(repo, {a1});
    LogCapture log(1);
    // a1 is requested, but a2 has the same name and a higher version, so the rejection only logs
    // the replacement: nothing is thrown and no report line is added.
    run.resolver->addBlackPackage(a1, std::make_shared<ReasonClash>(a1, a2));
    EXPECT_EQ(log.lines().back(), "  with newer package a-2-1.x86_64");
    EXPECT_TRUE(run.resolver->getReportLines().empty());

    Repository other;
    addCache(other, rec("b", "1-1"));
    Package* b = byText(other, "b-1-1.x86_64");
    Resolution second(other, {b});
    // Here no newer package can take the place of the requested b, so its rejection ends in an
    // error. The two texts of the reason become two report lines.
    error e = testsupport::caughtError([&] {
        second.resolver->addBlackPackage(b, std::make_shared<ReasonReport>(std::vector<std::string>{"one", "two"}));
    });
    testsupport::expectAttributes(e, 5, 1, 1, 3);
    EXPECT_EQ(e.text(), "Unable to install the \"b-1-1.x86_64\" package.\n");
    EXPECT_EQ(second.resolver->getReportLines().size(), 2u);
}

TEST(PkgManagerReport, EntriesAreNumberedAndCutAfterThree)
{
    const std::string head = "\n\n" + formatMessage("deps_report_head") + "\n";
    struct Case {
        int entries;
        std::string report;
    };
    // A single entry is printed without a number, and two or more get numbers up to 3. With four
    // entries the fourth is left out, and a pointer to the log file follows.
    const Case cases[] = {
        {1, head + "e1\n"},
        {3, head + "1) e1\n2) e2\n3) e3\n"},
        {4, head + "1) e1\n2) e2\n3) e3\n" + formatMessage("deps_long_report", {Log::fileName()}) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        Repository repo;
        addCache(repo, rec("b", "1-1"));
        Package* b = byText(repo, "b-1-1.x86_64");
        Resolution run(repo, {b});
        std::vector<std::string> lines;
        for (int k = 1; k <= c.entries; ++k) {
            lines.push_back("e" + std::to_string(k));
        }
        // The error is expected, since b is requested. The report lines are stored all the same,
        // and dependencyReport reads them afterwards.
        EXPECT_THROW(run.resolver->addBlackPackage(b, std::make_shared<ReasonReport>(lines)), error);
        EXPECT_EQ(run.resolver->dependencyReport(), c.report);
    }
    // The rows above build their expected text from the same message, so its real wording is
    // checked once here.
    EXPECT_NE(formatMessage("deps_long_report", {"L"}).find("refer to the log file: L.\n"), std::string::npos);
}

TEST(PkgManagerReport, ClashesAreExplainedAsDowngradeFileOrDependencyConflict)
{
    Repository repo;
    // Three kinds of clash: a has two versions, a 1-1 and b both provide the same path, and c
    // declares a conflict with d. The package user requires d, which gives the explanation a
    // reason for selecting d.
    addCache(repo, rec("a", "1-1", {"P:/usr/bin/tool", "m:33188"}) + rec("a", "2-1") +
                       rec("b", "1-1", {"P:/usr/bin/tool", "m:33188"}) +
                       rec("c", "1-1", {"C:d"}) + rec("d", "1-1") + rec("user", "1-1", {"R:d"}));
    Resolution run(repo, {byText(repo, "user-1-1.x86_64"), byText(repo, "d-1-1.x86_64")});
    PkgManager& r = *run.resolver;
    r.explainReason(byText(repo, "a-1-1.x86_64"), byText(repo, "a-2-1.x86_64"));
    r.explainReason(byText(repo, "a-1-1.x86_64"), byText(repo, "b-1-1.x86_64"));
    r.explainReason(byText(repo, "c-1-1.x86_64"), byText(repo, "d-1-1.x86_64"));
    const std::vector<std::string> lines(r.getReportLines().begin(), r.getReportLines().end());
    // Each call to explainReason adds one entry, however many lines of text that entry holds.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], formatMessage("err_pkg_downgrade", {"a", "1-1", "2-1"}) + "\n");
    EXPECT_EQ(lines[1], formatMessage("err_pkg_clash", {"a-1-1.x86_64", "b-1-1.x86_64"}) + "\n" +
                            formatMessage("err_pkg_fileconfl", {"/usr/bin/tool"}) + "\n");
    EXPECT_EQ(lines[2], formatMessage("err_pkg_clash", {"c-1-1.x86_64", "d-1-1.x86_64"}) + "\n" +
                            formatMessage("err_pkg_depconfl", {"c-1-1.x86_64", "d"}) + "\n" +
                            formatMessage("pkg_select_reason", {"d-1-1.x86_64"}) + "\n" +
                            formatMessage("pkg_select_depend", {"d", "user-1-1.x86_64"}) + "\n");
}

TEST(PkgManagerRemovals, ARemovalNeedsPermissionAndNeverTakesARequestedPackage)
{
    Repository repo;
    addCache(repo, rec("old", "1-1") + rec("kept", "1-1"), Package::TYPE_SYSTEM);
    addCache(repo, rec("a", "1-1"));
    Package* old = byText(repo, "old-1-1.x86_64");
    Package* kept = byText(repo, "kept-1-1.x86_64");
    Resolution denied(repo, {byText(repo, "a-1-1.x86_64")});
    // Without the third argument of Resolution, removals are not permitted, so the attempt throws
    // and names the package that is in the way.
    error e = testsupport::caughtError([&] { denied.resolver->removeModeSolution(old); });
    testsupport::expectAttributes(e, 5, 1, 1, 2);
    EXPECT_EQ(e.text(),
              "Unable to proceed with the installation until the package old-1-1.x86_64 is removed from the system.\n");

    Resolution allowed(repo, {byText(repo, "a-1-1.x86_64"), kept}, true);
    allowed.resolver->removeModeSolution(old);
    // kept is among the start packages, so this call changes nothing: the list below holds a
    // removal for old only.
    allowed.resolver->removeModeSolution(kept);
    // A removal appears in the list as a dummy package that obsoletes the old one; getStatistics
    // counts it as a removal.
    EXPECT_EQ(names(allowed.list), "a-1-1.x86_64 kept-1-1.x86_64 dummy_obsoleter_old-0.0");
    PkgManager::Statistics s;
    allowed.resolver->getStatistics(s);
    EXPECT_EQ(s.removals, 1u);
    EXPECT_EQ(s.totalRemovals, 1u);
}

TEST(PkgManagerStatistics, CountsByTypeWithOtherVendorsApart)
{
    Repository repo;
    addCache(repo, rec("app", "1-1"), Package::TYPE_SYSTEM);
    addCache(repo, rec("app", "2-1") + record("b", "1-1", "x86_64", {"s:1000"}), Package::TYPE_BUILD);
    addCache(repo, record("u", "1-1", "x86_64", {"s:100"}));
    addCache(repo, record("t", "1-1", "x86_64", {"s:2048"}), Package::TYPE_THIRDPARTY);
    Package* remover = repo.addRemoverFor("gone");
    Package* requirer = Repository::keepForever(std::make_unique<Package>("dummy_requirer", "1-1"));
    // A helper package of this type is in the list below but adds to none of the counts.
    requirer->setType('d');
    // app 1-1 is the installed version, so app 2-1 counts as an upgrade and not as new. b and u
    // are new, from the build and the repository, and t is from another vendor.
    Resolution run(repo, {byText(repo, "app-1-1.x86_64"), byText(repo, "app-2-1.x86_64"), byText(repo, "b-1-1.x86_64"),
                   byText(repo, "u-1-1.x86_64"), byText(repo, "t-1-1.x86_64"), remover, requirer});
    PkgManager::Statistics s;
    run.resolver->getStatistics(s);
    EXPECT_EQ(s.upgradesFromBuild, 1u);
    EXPECT_EQ(s.newFromBuild, 1u);
    EXPECT_EQ(s.buildSize, 1000u);
    EXPECT_EQ(s.newFromRepository, 1u);
    EXPECT_EQ(s.repositorySize, 100u);
    EXPECT_EQ(s.removals, 1u);
    EXPECT_EQ(s.newOther, 1u);
    EXPECT_EQ(s.otherSize, 2048u);
    // Only b and u: the package of another vendor is counted in newOther and left out of this
    // total.
    EXPECT_EQ(s.totalNew, 2u);
    EXPECT_EQ(s.totalUpgrades, 1u);
    // The size total does include the other vendor: 1000 + 100 + 2048 = 3148.
    EXPECT_EQ(s.totalSize, 1000u + 100u + 2048u);
}

}  // namespace
