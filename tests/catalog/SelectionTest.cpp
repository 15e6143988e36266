// Pruning, cropping and selection of releases, and the cautions before the choice.

#include "catalog/BuildManager.h"

#include "CatalogTestSupport.h"
#include "SelectionFixture.h"
#include "catalog/Release.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using testsupport::errorOf;
using testsupport::LogCapture;
using selection::Catalog;
using selection::ProductSpec;
using selection::release;

namespace {

// The order matters: a release that is granted several tags reports the one that comes first here,
// so "Release, Stable" gives stable.
const std::vector<std::string> allTiers = {"stable", "release", "current"};

}  // namespace

// Runs cropByTags on a freshly loaded catalog per case. Releases are taken in list order, product
// by product; with a tier filter, a release stays if it is granted a tag not yet taken in its
// product, is the installed version, or is named in the kept ids.
TEST(Crop, EachTierTagGoesToTheFirstReleaseOfAProductThatCarriesIt)
{
    struct Case {
        const char* what;
        std::string quarn;
        std::string folimar;
        std::vector<std::string> tiers;
        std::vector<std::string> kept;
        std::string installed;
        std::string result;
        std::string matched;  ///< matched tier tags of the kept releases, in order
        bool newerBeyondTiers = false;  ///< a dropped release of quarn is newer than its installed one
    };
    // In the third case r1 stays as the installed 2.0 and keepme by its id, while r3 is dropped;
    // 2.2 is above 2.0, so quarn has something newer beyond the tiers. In the fourth the dropped
    // release is 1.0, below the installed 2.0, and the answer is no.
    const std::vector<Case> cases = {
        {"an untagged release counts as stable, and the tag is taken already",
         release("r1", "1.0", "tags=\"stable\"") + release("r2", "1.1") + release("r3", "1.2", "tags=\"stable\""),
         "", allTiers, {}, "", "r1", "stable"},
        {"a release takes every tag it carries; its matched tag follows the filter's order",
         release("r1", "1.0", "tags=\"Release, Stable\"") + release("r2", "1.1", "tags=\"release\""), "", allTiers,
         {}, "", "r1", "stable"},
        {"the installed release and a kept id survive without a tag",
         release("r1", "2.0", "tags=\"beta\"") + release("keepme", "2.1", "tags=\"beta\"") +
             release("r3", "2.2", "tags=\"beta\""),
         "", allTiers, {"keepme"}, "2.0", "r1 keepme", "|", true},
        {"releases older than the installed one are not newer",
         release("r1", "1.0", "tags=\"beta\"") + release("r2", "2.0", "tags=\"beta\""), "", {"stable"}, {}, "2.0",
         "r2", "", false},
        {"products are cropped independently", release("r1", "1.0"), release("f1", "1.0") + release("f2", "1.1"),
         {"stable"}, {}, "", "r1 f1", "stable|stable"},
        {"without a tier filter nothing is cropped, kept ids or not",
         release("r1", "1.0", "tags=\"beta\"") + release("r2", "1.1"), "", {}, {"r2"}, "", "r1 r2", "|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Catalog catalog;
        catalog.product({"quarn", "Quarn", c.quarn});
        if (!c.folimar.empty()) {
            catalog.product({"folimar", "Folimar", c.folimar});
        }
        if (!c.installed.empty()) {
            catalog.installed("quarn", c.installed);
        }
        catalog.load().cropByTags(c.tiers, c.kept);
        EXPECT_EQ(catalog.ids(), c.result);
        std::string matched;
        for (const auto& r : catalog.manager->getReleases()) {
            // The separator depends on the position, not just on the text so far: two releases
            // without a matched tag must give "|", and testing for an empty text alone would lose
            // it.
            matched += (matched.empty() && r == catalog.manager->getReleases().front() ? "" : "|") +
                       r->getMatchedTierTag();
        }
        EXPECT_EQ(matched, c.matched);
        EXPECT_EQ(catalog.manager->hasNewerBeyondTiers("quarn"), c.newerBeyondTiers);
        EXPECT_FALSE(catalog.manager->hasNewerBeyondTiers("folimar"));
    }
}

TEST(Crop, LogsTheFilterAndTheKeptIds)
{
    Catalog catalog;
    catalog.product({"quarn", "Quarn", release("r1", "1.0")});
    // Loaded before the capture starts, since the log is compared as a whole and not searched.
    catalog.load();
    {
        LogCapture log;
        catalog.manager->cropByTags(allTiers, {});
        EXPECT_EQ(log.text(), "DEBUG: Cropping releases by tags ( 'stable' 'release' 'current')\n");
    }
    LogCapture log;
    // An empty filter is still logged, as (), and the line on kept ids appears once there are ids
    // to keep.
    catalog.manager->cropByTags({}, {"a", "b"});
    EXPECT_EQ(log.text(), "DEBUG: Cropping releases by tags ()\nDEBUG: Keep releases ( 'a' 'b')\n");
}

// Pruning has to come before cropping. r1 is first in the list, so cropping first would give it
// the stable tag and drop r2, and pruning would then remove r1 as well, leaving nothing. r3 goes
// because its build is for CentOS, not for the Debian host.
TEST(Prune, ReleasesThatDoNotApplyGoBeforeTheTiersAreGranted)
{
    Catalog catalog;
    // 1.0 is older than the installed 2.0, so the stable tag goes to 2.5.
    catalog.product({"quarn", "Quarn",
                     release("r1", "1.0", "tags=\"stable\"") + release("r2", "2.5", "tags=\"stable\"") +
                         release("r3", "2.6", "tags=\"stable\"", "", false)});
    catalog.installed("quarn", "2.0");
    BuildManager& manager = catalog.load();
    LogCapture log;
    manager.removeNotActualReleases();
    EXPECT_EQ(catalog.ids(), "r2");
    EXPECT_EQ(log.text(), "DEBUG: Removing not actual releases...\nDEBUG: Removing not actual releases: done\n");
    manager.cropByTags({"stable"}, {});
    EXPECT_EQ(catalog.ids(), "r2");
    EXPECT_EQ(manager.getReleases().front()->getMatchedTierTag(), "stable");
}

// A conflict may be declared in either product's entry, but it removes releases just when one of
// the two is installed. The installed quarn keeps its r1, and zuz, which has no part in the
// conflict, keeps x1 in each case.
TEST(Prune, ProductsThatConflictWithAnInstalledProductGoEitherWay)
{
    struct Case {
        const char* what;
        std::vector<std::string> quarnIncompatible;
        std::vector<std::string> folimarIncompatible;
        bool quarnInstalled;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"the installed product lists the other", {"folimar"}, {}, true, "r1 x1"},
        {"the other product lists the installed one", {}, {"quarn"}, true, "r1 x1"},
        {"nothing conflicts while neither is installed", {"folimar"}, {}, false, "r1 f1 f2 x1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Catalog catalog;
        catalog.product({"quarn", "Quarn", release("r1", "2.0"), c.quarnIncompatible});
        catalog.product({"folimar", "Folimar", release("f1", "1.0") + release("f2", "1.1"), c.folimarIncompatible});
        catalog.product({"zuz", "ZUZ", release("x1", "1.0")});
        if (c.quarnInstalled) {
            // The installed version has to be in the repository before load(), because load()
            // classifies the releases against it.
            catalog.installed("quarn", "2.0");
        }
        BuildManager& manager = catalog.load();
        LogCapture log;
        manager.removeNotActualReleases();
        EXPECT_EQ(catalog.ids(), c.result);
        if (c.quarnInstalled) {
            EXPECT_NE(log.text().find("DEBUG: drop f1 because version 2.0 of conflicting product 'quarn' is already "
                                      "installed.\nDEBUG: drop f2 because version 2.0 of conflicting product 'quarn' "
                                      "is already installed.\n"),
                      std::string::npos)
                << log.text();
        }
    }
}

TEST(Prune, HiddenProductsAreOfferedOnlyWhereTheyAreInstalled)
{
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "installed" : "not installed");
        Catalog catalog;
        ProductSpec hidden{"folimar", "Folimar", release("f1", "1.0") + release("f2", "2.0")};
        // Set before product(), which stores a copy of the spec.
        hidden.hidden = true;
        catalog.product(hidden).product({"quarn", "Quarn", release("r1", "1.0")});
        if (installed) {
            catalog.installed("folimar", "1.0");
        }
        BuildManager& manager = catalog.load();
        manager.removeNotActualReleases();
        LogCapture log;
        manager.removeHiddenProducts();
        // An installed hidden product keeps both its installed 1.0 and the newer 2.0, so it can
        // still be upgraded; otherwise the product goes entirely.
        EXPECT_EQ(catalog.ids(), installed ? "f1 f2 r1" : "r1");
        EXPECT_EQ(log.text(),
                  "DEBUG: Removing releases of products that are hidden for clean installation...\n"
                  "DEBUG: Removing releases of products that are hidden for clean installation: done\n");
    }
}

TEST(Select, AFailedSelectionNamesTheProductAndLeavesNothingOfItSelected)
{
    Catalog catalog;
    catalog.product({"quarn", "Quarn", release("r1", "1.0") + release("r2", "1.1")});
    catalog.product({"folimar", "Folimar", release("f1", "1.0")});
    BuildManager& manager = catalog.load();
    manager.selectRelease("folimar", "f1");
    manager.selectRelease("quarn", "r1");
    // Listed in catalog order, not in the order of the calls: quarn was added first.
    EXPECT_EQ(catalog.selected(), "r1 f1");

    const std::string advice = "\n" + formatMessage("err_no_prod_rel_id_advice") + "\n";
    EXPECT_EQ(errorOf([&] { manager.selectRelease("quarn", "nope"); }),
              "2112 " + formatMessage("err_no_release_id", {"nope", "quarn"}) + advice);
    // The earlier choice r1 is gone although nope was not found; f1 belongs to another product and
    // stays.
    EXPECT_EQ(catalog.selected(), "f1");
    EXPECT_EQ(errorOf([&] { manager.selectRelease("zuz", "r1"); }),
              "2112 " + formatMessage("err_no_product_id", {"zuz"}) + advice);
    EXPECT_EQ(catalog.selected(), "f1");

    // Without a product every release takes part: the one found is the only one selected.
    manager.selectRelease("", "r2");
    EXPECT_EQ(catalog.selected(), "r2");
    EXPECT_EQ(errorOf([&] { manager.selectRelease("", "nope"); }),
              "2112 " + formatMessage("err_no_release_id", {"nope", "<default=quarn>"}) + advice);
    // Without a product the failed call clears the choice in the whole catalog, and the error
    // names the default product in place of the missing id.
    EXPECT_EQ(catalog.selected(), "");
}

TEST(Select, AnEmptyCatalogNamesTheDefaultProduct)
{
    Catalog catalog;
    BuildManager& manager = catalog.load();
    // With no products at all, the missing product is reported, not the missing release r1.
    EXPECT_EQ(errorOf([&] { manager.selectRelease("", "r1"); }),
              "2112 " + formatMessage("err_no_product_id", {"<default=quarn>"}) + "\n" +
                  formatMessage("err_no_prod_rel_id_advice") + "\n");
}

TEST(Select, TheDefaultProductsLatestReleaseUnlessSomethingIsInstalled)
{
    const std::string prefix = "DEBUG: Selecting release of default product if no releases are current";
    {
        Catalog catalog;
        catalog.product({"quarn", "Quarn", release("r1", "12.0") + release("r2", "12.5") + release("r3", "12.5")});
        BuildManager& manager = catalog.load();
        LogCapture log;
        manager.selectDefaultProductLatest();
        // r2 and r3 share the highest version 12.5; the one earlier in the list wins.
        EXPECT_EQ(catalog.selected(), "r2");
        EXPECT_EQ(log.text(), prefix + "...\n" + prefix + ": done, selected quarn/r2\n");
    }
    {
        Catalog catalog;
        catalog.product({"quarn", "Quarn", release("r1", "12.0")});
        catalog.product({"folimar", "Folimar", release("f1", "1.0")});
        catalog.installed("folimar", "1.0");
        BuildManager& manager = catalog.load();
        LogCapture log;
        manager.selectDefaultProductLatest();
        // An installed release of another product is enough to stop the default choice, even
        // though quarn is on offer.
        EXPECT_EQ(catalog.selected(), "");
        EXPECT_EQ(log.text(), prefix + "...\n" + prefix + ": nothing to do, there are current releases\n");
    }
    {
        Catalog catalog;
        catalog.product({"folimar", "Folimar", release("f1", "1.0")});
        BuildManager& manager = catalog.load();
        LogCapture log;
        manager.selectDefaultProductLatest();
        // Without quarn in the catalog nothing is chosen in its place and no error is thrown; the
        // log line gives the reason.
        EXPECT_EQ(catalog.selected(), "");
        EXPECT_EQ(log.text(),
                  prefix + "...\n" + prefix + ": nothing to do, cannot select latest release id for quarn\n");
    }
}

// A caution is due when a newer release within the given tiers does not accept the installed
// version, while another newer release does and can serve as the step between. Installed here is
// 11.0.
TEST(Cautions, AnInstalledProductThatCannotReachItsNewestReleasesInOneStep)
{
    struct Case {
        const char* what;
        std::string releases;
        std::vector<std::string> tiers;
        bool caution;
    };
    const std::string r115 = release("r115", "11.5", "", "", true, "10.0");
    // With 12.0 allowed from 11.5 on, 11.0 is too old for it and has to pass through 11.5; allowed
    // from 10.0 on, 11.0 may go straight there and no caution is needed. In the fourth case 11.5
    // is not in the catalog, so there is no step to recommend.
    const std::vector<Case> cases = {
        {"12.0 needs 11.5 first: the caution names 11.5", r115 + release("r120", "12.0", "", "", true, "11.5"),
         {"stable"}, true},
        {"12.0 may be installed over 11.0", r115 + release("r120", "12.0", "", "", true, "10.0"), {"stable"},
         false},
        {"a restricting release outside the tiers is ignored",
         r115 + release("r120", "12.0", "tags=\"beta\"", "", true, "11.5"), {"stable", "release"}, false},
        {"no newer release applies", release("r120", "12.0", "", "", true, "11.5"), {"stable"}, false},
        {"no tier at all", r115 + release("r120", "12.0", "", "", true, "11.5"), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Catalog catalog;
        ProductSpec quarn{"quarn", "Quarn", release("r110", "11.0") + c.releases};
        quarn.kbArticle = "https://kb.example/1";
        catalog.product(quarn).installed("quarn", "11.0");
        BuildManager& manager = catalog.load();
        manager.collectCautions(c.tiers);
        std::vector<std::string> expected;
        if (c.caution) {
            // The arguments are the installed release, the step to take first and the article from
            // the product file.
            expected.push_back(
                formatMessage("upgrade_from_not_supported_versions",
                            {"Quarn 11.0", "Quarn 11.5", "https://kb.example/1"}));
        }
        EXPECT_EQ(manager.getCautions(), expected);
        // Collecting again replaces the list.
        manager.collectCautions(c.tiers);
        EXPECT_EQ(manager.getCautions(), expected);
    }
}

TEST(Cautions, NothingInstalledOnALinuxHostGivesNone)
{
    Catalog catalog;
    // The release accepts upgrades from 0.5 on, but with nothing installed there is no version for
    // that limit to turn away.
    catalog.product({"quarn", "Quarn", release("r1", "1.0", "", "", true, "0.5")});
    BuildManager& manager = catalog.load();
    manager.collectCautions(allTiers);
    EXPECT_TRUE(manager.getCautions().empty());
}

namespace {

/// Runs in a process of its own: the detected system is fixed there for good.
void expectWindowsCaution(const std::string& version, bool quarnInstalled, const char* key)
{
    // Must come before the Catalog is built: its constructor sets the Debian overrides and calls
    // Opsys::get() again, and Windows stays in effect because the first detection holds.
    opsysOverrides = OpsysOverrides{"Windows-server", "Microsoft", version, "x86_64", ""};
    Opsys::get();
    Catalog catalog;
    catalog.product({"quarn", "Quarn",
                     "<release id=\"w\" name=\"w\" version=\"1.0\" upgrade_allowed_from=\"0\"><build "
                     "os_name=\"Windows-server\" os_vendor=\"Microsoft\" os_version=\"" +
                         version + "\" os_arch=\"x86_64\" config=\"b.inf3\"/></release>"});
    if (quarnInstalled) {
        catalog.installed("quarn", "1.0");
    }
    BuildManager& manager = catalog.load();
    manager.collectCautions(allTiers);
    std::vector<std::string> expected;
    if (key) {
        expected.push_back(formatMessage(key));
    }
    // The result goes back through the exit code, as a failed expectation in this child process
    // would not by itself reach the parent's test result.
    const bool good = manager.getCautions() == expected;
    // std::exit() does not destroy local objects, so the manager is released by hand.
    catalog.manager.reset();
    std::exit(good ? 0 : 1);
}

}  // namespace

// Each EXPECT_EXIT starts a child process and passes when it exits with 0, that is, when the
// cautions were as expected.
TEST(CautionsDeathTest, UnsupportedWindowsReleases)
{
    // The threadsafe style runs the test binary anew for each child, so Opsys starts undetected
    // there; a plain fork would inherit a system that an earlier test had already detected.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(expectWindowsCaution("5.2", false, "os_win2003_not_supported"), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(expectWindowsCaution("6.0", true, "os_win2008_not_supported_product_installed"),
                testing::ExitedWithCode(0), "");
    EXPECT_EXIT(expectWindowsCaution("6.0", false, "os_win2008_not_supported_product_not_installed"),
                testing::ExitedWithCode(0), "");
    // Windows Server 2008 R2 is still supported.
    EXPECT_EXIT(expectWindowsCaution("6.1", true, nullptr), testing::ExitedWithCode(0), "");
}
