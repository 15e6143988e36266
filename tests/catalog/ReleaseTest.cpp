#include "catalog/Release.h"

#include "CatalogTestSupport.h"
#include "catalog/Build.h"
#include "catalog/BuildManager.h"
#include "catalog/CatalogSettings.h"
#include "catalog/Product.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "packages/DebPackage.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using testsupport::errorOf;
using testsupport::LogCapture;

namespace {

/// Every test classifies against a Debian 12 x86_64 host.
void detectDebian12()
{
    opsysOverrides = OpsysOverrides{"Linux", "Debian", "12", "x86_64", ""};
    Opsys::get();
}

std::shared_ptr<Product> product(const Product::keypackages_t& keys, const std::string& id = "quarn")
{
    auto p = std::make_shared<Product>(id, id == "quarn" ? "Quarn" : id, false);
    p->setKeypackages(keys);
    return p;
}

/// A release with one build for the given vendor and version (x86_64); the
/// build does not point back, so the pair is freed with the test.
std::shared_ptr<Release> release(const std::shared_ptr<Product>& p, const std::string& version,
                                 const std::string& allowedFrom, const std::string& vendor = "Debian",
                                 const std::string& osVersion = "12", const std::string& deprecated = "")
{
    auto r = std::make_shared<Release>(p, "r" + version, "Quarn " + version, "", version, allowedFrom);
    r->addBuild(std::make_shared<Build>(nullptr, "Linux", vendor, osVersion, "x86_64", "", "", "b.inf3", deprecated));
    return r;
}

/// Records live for the whole process, as every record handed to a repository does.
void install(Repository& repository, const std::string& name, const std::string& version)
{
    repository.addPackage(Repository::keepForever(std::make_unique<Package>(name, version)), nullptr);
}

}  // namespace

TEST(Release, ClassificationAgainstTheInstalledVersion)
{
    detectDebian12();
    struct Case {
        std::string installed, version, allowedFrom, vendor;
        int state, mode;
        std::string logLine;
    };
    const std::vector<Case> cases = {
        // Not installed: every release with a build for this system is a fresh
        // installation, whatever it may be installed over.
        {"", "1.0", "5.0", "Debian", 2, 1, "Release r1.0 no previously installed\n"},
        {"2.0", "1.9", "1.0", "Debian", 1, 0, "Release r1.9 too old: 2.0 is installed.\n"},
        {"1.0", "2.0", "1.5", "Debian", 1, 0,
         "Release r2.0 not fit because too new: upgrade are allowed only begins from 1.5 version\n"},
        {"1.0", "1.0", "1.0", "Debian", 2, 4, "Release r1.0 is currently installed\n"},
        {"1.5", "2.0", "1.5", "Debian", 2, 3, "Release r2.0 is actual\n"},
        {"17.8.11", "17.9", "17.0", "Debian", 2, 2, "Release r17.9 is actual\n"},
        {"17.8.11", "018.0", "17.0", "Debian", 2, 3, "Release r018.0 is actual\n"},
        {"1.0", "1.0", "1.0", "CentOS", 1, 0, "Release r1.0 contains no any build for this OS\n"},
        // "Too old" is decided before the builds are looked at.
        {"2.0", "1.0", "1.0", "CentOS", 1, 0, "Release r1.0 too old: 2.0 is installed.\n"},
    };
    for (const Case& c : cases) {
        Repository repository;
        if (!c.installed.empty()) {
            install(repository, "quarn-core", c.installed + "-1");
        }
        auto r = release(product({{"quarn-core"}}), c.version, c.allowedFrom, c.vendor);
        LogCapture log;
        r->checkInstallation(repository);
        EXPECT_EQ(r->getInstallationState(), c.state) << c.version;
        EXPECT_EQ(r->getInstalledVersion(), c.installed) << c.version;
        if (c.state == Release::stateApplicable) {
            EXPECT_EQ(r->getUpdateMode(), c.mode) << c.version;
        }
        EXPECT_NE(log.text().find(c.logLine), std::string::npos) << log.text();
    }
}

TEST(Release, InstalledReleaseWithoutBuildIsStillCurrent)
{
    detectDebian12();
    Repository repository;
    install(repository, "quarn-core", "1.0-3");
    auto r = release(product({{"quarn-core"}}), "1.0", "1.0", "CentOS", "7");
    r->checkInstallation(repository);
    EXPECT_FALSE(r->isApplicable());
    EXPECT_TRUE(r->isCurrent());
    EXPECT_EQ(r->getStateLabel(), "currently installed");
}

TEST(Release, InstalledVersionFromKeyPackages)
{
    struct Case {
        Product::keypackages_t keys;
        std::vector<std::pair<std::string, std::string>> packages;
        std::string installed;
    };
    const std::vector<Case> cases = {
        // Names are a priority order: the first one present decides.
        {{{"a", "b"}, {"c"}}, {{"c", "3.0-1"}}, "3.0"},
        {{{"a", "b"}}, {{"b", "9.0-1"}, {"a", "1.0-1"}}, "1.0"},
        {{{"a"}}, {{"a", "1.0-1"}, {"a", "1.2-1"}, {"a", "1.1-1"}}, "1.2"},
        {{{"a"}}, {{"a", "2:1.0-7"}}, "2:1.0"},
        // An explicit epoch 0 is no epoch, or every catalog version would sort below it.
        {{{"a"}}, {{"a", "0:17.8.11-2"}}, "17.8.11"},
        {{{"a"}}, {{"z", "1.0-1"}}, ""},
        // A product made from one build description may name no key package at all.
        {{}, {{"a", "1.0-1"}}, ""},
        {{{}, {"a"}}, {{"a", "1.0-1"}}, "1.0"},
    };
    for (const Case& c : cases) {
        Repository repository;
        for (const auto& p : c.packages) {
            install(repository, p.first, p.second);
        }
        EXPECT_EQ(release(product(c.keys), "1.0", "1.0")->calculate_current_release(repository), c.installed);
    }
}

TEST(Release, DebianKeyPackageIsCutAtItsRevision)
{
    Repository repository;
    repository.addPackage(Repository::keepForever(std::make_unique<DebPackage>("bash", "5.2.15-2+b8")), nullptr);
    EXPECT_EQ(release(product({{"bash"}}), "1.0", "1.0")->calculate_current_release(repository), "5.2.15");
}

// An upgrade that dpkg broke off leaves the new key package unpacked: the
// product is installed at that version, not absent, and the key packages'
// order still decides.
TEST(Release, UnfinishedKeyPackageCountsAsInstalled)
{
    Repository repository;
    install(repository, "b", "1.0-1");
    EXPECT_EQ(release(product({{"a"}, {"b"}}), "1.0", "1.0")->calculate_current_release(repository), "1.0");
    repository.setUnfinishedPackages({{"a", {std::make_shared<DebVersion>("0:2.0-1"), hostpackages::State::unpacked}}});
    EXPECT_EQ(release(product({{"a"}, {"b"}}), "1.0", "1.0")->calculate_current_release(repository), "2.0");
    EXPECT_EQ(release(product({{"b"}, {"a"}}), "1.0", "1.0")->calculate_current_release(repository), "1.0");
    EXPECT_EQ(release(product({{"c"}}), "1.0", "1.0")->calculate_current_release(repository), "");
}

TEST(Release, EpochZeroInstalledReleaseIsUpToDate)
{
    detectDebian12();
    Repository repository;
    install(repository, "quarn-core", "0:17.8.11-2");
    auto r = release(product({{"quarn-core"}}), "17.8.11", "17.0");
    r->checkInstallation(repository);
    ASSERT_TRUE(r->isApplicable());
    EXPECT_EQ(r->getUpdateMode(), Release::modeUp2date);
}

TEST(Release, QueriesBeforeClassificationFail)
{
    auto r = release(product({{"a"}}), "1.0", "1.0");
    EXPECT_EQ(errorOf([&] { r->isCurrent(); }),
              "3113 release Quarn 1.0 installation state not checked yet\n");
    EXPECT_EQ(errorOf([&] { r->isApplicable(); }),
              "3113 release Quarn 1.0 installation state not checked yet\n");
    EXPECT_NE(errorOf([&] { r->getUpdateMode(); }).find("An internal error occured"), std::string::npos);
    EXPECT_EQ(errorOf([&] { r->getModeName(); }), "3113 release Quarn 1.0: update mode is not calculated.\n");
    EXPECT_EQ(errorOf([&] { r->getUpdateModeName(); }),
              "3113 release Quarn 1.0: update mode is not calculated.\n");
    // A release that is not applicable has no update mode either.
    detectDebian12();
    Repository repository;
    auto other = release(product({{"a"}}), "1.0", "1.0", "CentOS", "7");
    other->checkInstallation(repository);
    EXPECT_NE(errorOf([&] { other->getUpdateMode(); }).find("An internal error occured"), std::string::npos);
    // The internal error names the place the support team knows it by.
    EXPECT_NE(errorOf([&] { other->getUpdateMode(); }).find(" Release, line 332."), std::string::npos);
}

TEST(Release, ModeWords)
{
    detectDebian12();
    struct Case {
        std::string installed, version;
        std::string modeName, updateModeName;
    };
    for (const Case& c : std::vector<Case>{{"", "1.0", "install", "install"},
                                           {"1.0", "1.1", "update", "upgrade"},
                                           {"1.0", "2.0", "upgrade", "upgrade"},
                                           {"1.0", "1.0", "up2date", "up2date"}}) {
        Repository repository;
        if (!c.installed.empty()) {
            install(repository, "a", c.installed);
        }
        auto r = release(product({{"a"}}), c.version, "0.1");
        r->checkInstallation(repository);
        EXPECT_EQ(r->getModeName(), c.modeName) << c.version;
        EXPECT_EQ(r->getUpdateModeName(), c.updateModeName) << c.version;
    }
}

TEST(Release, PendingUpdatesOfTheInstalledRelease)
{
    detectDebian12();
    Repository repository;
    install(repository, "a", "1.0");
    auto current = release(product({{"a"}}), "1.0", "0.1");
    auto newer = release(product({{"a"}}), "1.1", "0.1");
    current->checkInstallation(repository);
    newer->checkInstallation(repository);

    newer->markMicroUpdateAvailable();
    newer->markComponentUpdateAvailable();
    newer->addUpdatableComponent("web");
    EXPECT_EQ(newer->getUpdateLevel(), 0);
    EXPECT_TRUE(newer->getUpdatableComponents().empty());

    current->markMicroUpdateAvailable();
    EXPECT_EQ(current->getUpdateLevel(), 1);
    EXPECT_EQ(current->getModeName(), "update");
    EXPECT_EQ(current->getUpdateModeName(), "update");
    current->markComponentUpdateAvailable();
    current->addUpdatableComponent("web");
    EXPECT_EQ(current->getUpdateLevel(), 2);
    EXPECT_EQ(current->getUpdatableComponents(), std::vector<std::string>{"web"});
}

TEST(Release, CautionLabelAndDetails)
{
    detectDebian12();
    Repository repository;
    install(repository, "a", "1.0");
    auto current = release(product({{"a"}}), "1.0", "0.1");
    auto newer = release(product({{"a"}}), "1.1", "0.1");
    for (auto& r : {current, newer}) {
        r->setCaution("Back up first.");
        r->checkInstallation(repository);
    }
    EXPECT_EQ(current->getCaution(), "");
    EXPECT_EQ(newer->getCaution(), "Back up first.");

    EXPECT_EQ(newer->getStateLabel(), "stable");
    newer->getTags().assign("Beta");
    EXPECT_EQ(newer->getStateLabel(), "beta");
    newer->setMatchedTierTag("release");
    EXPECT_EQ(newer->getStateLabel(), "release");

    // Only the locale is filled in; other bracketed words stay.
    newer->setDetailsUrl("http://kb.example/[LOCALE]/notes?x=[OTHER]&l=[LOCALE]");
    const std::string details = newer->getDetailsText();
    EXPECT_EQ(details.find("[LOCALE]"), std::string::npos) << details;
    EXPECT_NE(details.find("[OTHER]"), std::string::npos) << details;
}

TEST(Release, HidePolicyPerDisplay)
{
    detectDebian12();
    struct Case {
        std::string words;
        std::string tags;
        std::vector<std::string> tierFilter;
        bool listAll;
        bool console, web, query;
    };
    const std::vector<Case> cases = {
        {"", "", {"stable"}, false, true, true, true},
        // Contexts without a condition hide nothing.
        {"cli", "", {"stable"}, false, true, true, true},
        {"cli,inanycase", "", {"stable"}, false, false, true, true},
        {"all,inanycase", "beta", {}, true, false, false, false},
        {"web,autoassigned", "", {"stable"}, false, true, false, true},
        {"web,autoassigned", "stable", {"stable"}, false, true, true, true},
        {"query,nonfiltered", "", {"stable"}, false, true, true, true},
        {"query,nonfiltered", "", {"stable"}, true, true, true, false},
        {"query,nonfiltered", "", {}, false, true, true, false},
        {"query,filtered", "", {"stable"}, false, true, true, false},
        {"query,filtered", "", {"stable"}, true, true, true, true},
    };
    const auto savedFilter = catalogSettings::tierFilter;
    for (const Case& c : cases) {
        Repository repository;
        install(repository, "a", "1.0");
        auto r = release(product({{"a"}}), "2.0", "0.1");
        r->getTags().assign(c.tags);
        {
            LogCapture quiet;
            r->setHideTags(BuildManager::parseHideTags(c.words));
        }
        r->checkInstallation(repository);
        catalogSettings::tierFilter = c.tierFilter;
        catalogSettings::listAllReleases = c.listAll;
        EXPECT_EQ(r->isShownIn(1), c.console) << c.words << " / " << c.tags;
        EXPECT_EQ(r->isShownIn(2), c.web) << c.words << " / " << c.tags;
        EXPECT_EQ(r->isShownIn(4), c.query) << c.words << " / " << c.tags;
    }
    // The installed release is always listed.
    Repository repository;
    install(repository, "a", "2.0");
    auto current = release(product({{"a"}}), "2.0", "0.1");
    current->setHideTags(1807);
    current->checkInstallation(repository);
    EXPECT_TRUE(current->isShownIn(1));
    catalogSettings::tierFilter = savedFilter;
    catalogSettings::listAllReleases = false;
}

TEST(Release, IncompatibilityIsOneWay)
{
    auto a = product({{"a"}}, "a");
    a->setIncompatibleProducts({"b"});
    auto ra = release(a, "1.0", "1.0");
    auto rb = release(product({{"b"}}, "b"), "1.0", "1.0");
    EXPECT_TRUE(ra->isIncompatibleWith(*rb));
    EXPECT_FALSE(rb->isIncompatibleWith(*ra));
    EXPECT_FALSE(ra->isIncompatibleWith(*ra));
}

TEST(Release, SupportedBuildIsNotDeprecated)
{
    detectDebian12();
    LogCapture log;
    EXPECT_TRUE(release(product({{"a"}}), "1.0", "1.0")->hasSupportedBuild(Opsys::get()));
    EXPECT_FALSE(release(product({{"a"}}), "1.0", "1.0", "Debian", "12", "true")->hasSupportedBuild(Opsys::get()));
    EXPECT_FALSE(release(product({{"a"}}), "1.0", "1.0", "CentOS", "7")->hasSupportedBuild(Opsys::get()));
    EXPECT_NE(log.text().find("Select best build of r1.0 for current OS\n"), std::string::npos);
    EXPECT_NE(log.text().find("The SelectBestBuild function has selected the build b.inf3 for installation.\n"),
              std::string::npos);
}

TEST(HideTags, WordsToBits)
{
    struct Case {
        std::string value;
        std::uint32_t bits;
        int unrecognized;
    };
    const std::vector<Case> cases = {
        {"cli,web", 3, 0},
        {"cli, web", 3, 0},
        {"cli,, web", 3, 0},
        {"interactive", 3, 0},
        {"all,inanycase", 1807, 0},
        {"query filtered", 260, 0},
        {"other,nonfiltered,autoassigned", 1544, 0},
        {"none", 0, 0},
        // Words are case-sensitive; a separator at either end leaves an empty word.
        {"Cli", 0, 1},
        {"", 0, 1},
        {"cli,", 1, 1},
        {",web", 2, 1},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(BuildManager::parseHideTags(c.value), c.bits) << c.value;
        const std::string text = log.text();
        int unrecognized = 0;
        for (std::size_t at = 0; (at = text.find("Unrecognized control word '", at)) != std::string::npos; ++at) {
            ++unrecognized;
        }
        EXPECT_EQ(unrecognized, c.unrecognized) << c.value << "\n" << text;
    }
    LogCapture log;
    BuildManager::parseHideTags("Cli,none");
    EXPECT_EQ(log.text(), "Unrecognized control word 'Cli' in display tag hide policy (hide_tags attribute)\n"
                          "Added control word 'none' to display tag hide policy\n");
}

TEST(Release, AddonBuildJoinsItsReleaseQuietly)
{
    auto first = release(product({{"a"}}), "1.0", "1.0");
    auto second = release(product({{"a"}}), "2.0", "1.0");
    auto build = std::make_shared<Build>(nullptr, "Linux", "Debian", "12", "x86_64", "", "", "addon.inf3", "");
    LogCapture log;
    build->setParent(first);
    EXPECT_EQ(log.text(), "");
    build->setParent(second);
    EXPECT_EQ(log.text(), "DEBUG: Build (addon?) build for Linux Debian 12 x86_64 (addon.inf3) change parent from "
                          "Quarn 1.0 to Quarn 2.0\n");
    EXPECT_EQ(build->getParent(), second);
    EXPECT_THROW(build->setParent(nullptr), error);
}
