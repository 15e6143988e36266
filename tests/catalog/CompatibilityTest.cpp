// The compatibility check of the chosen releases, and the installation types.

#include "catalog/ReleasesCompatibilityChecker.h"

#include "CatalogTestSupport.h"
#include "SelectionFixture.h"
#include "catalog/Build.h"
#include "catalog/InstTypes.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using testsupport::errorOf;
using testsupport::LogCapture;
using selection::Catalog;
using selection::ProductSpec;
using selection::release;

namespace {

// Builds the XML fragment by which a release names the versions of another product it works best
// with, one version element for each entry. The values are inserted without escaping, so they must
// not contain XML special characters.
std::string bestWith(const std::string& productId, const std::vector<std::string>& versions)
{
    std::string text = "<compatibility_info><best_with product_id=\"" + productId + "\">";
    for (const std::string& v : versions) {
        text += "<version>" + v + "</version>";
    }
    return text + "</best_with></compatibility_info>";
}

/// Loads the catalog, selects the given releases and runs the check over it.
struct Checked {
    // The steps depend on each other: the catalog is loaded, the releases are selected, and only
    // then does accept lead the checker over the manager. A log capture meant to see the check
    // must exist before this constructor runs.
    Checked(Catalog& catalog, const std::vector<std::pair<std::string, std::string>>& chosen)
    {
        // A catalog that a test has already loaded is reused, so load is not called a second time.
        BuildManager& manager = catalog.manager ? *catalog.manager : catalog.load();
        for (const auto& c : chosen) {
            manager.selectRelease(c.first, c.second);
        }
        checker.reset(new ReleasesCompatibilityChecker(manager, catalog.repository));
        manager.accept(*checker);
    }
    // Kept so that tests can query the results after the run. The checker was given the catalog's
    // manager and repository, which is why the tests declare the catalog before this object and so
    // destroy it afterwards.
    std::unique_ptr<ReleasesCompatibilityChecker> checker;
};

}  // namespace

TEST(Compatibility, AChosenReleaseThatNamesOtherVersionsOfTheOtherProductIsWarnedAbout)
{
    struct Case {
        const char* what;
        std::string otherVersion;
        std::string warnings;
    };
    // Release a names folimar 2.0 and 3.0. With 2.5 chosen neither matches, and the warning
    // recommends 3.0, the higher of the two; with 3.0 chosen there is nothing to say. The expected
    // text starts with a newline because each warning is preceded by one.
    const std::vector<Case> cases = {
        {"the best version named is the highest", "2.5", "\na works better with Folimar 3.0, but b was selected"},
        {"the chosen version is among those named", "3.0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Catalog catalog;
        catalog.product({"quarn", "Quarn", release("a", "1.0", "", bestWith("folimar", {"2.0", "3.0"}))});
        catalog.product({"folimar", "Folimar", release("b", c.otherVersion)});
        LogCapture log;
        Checked run(catalog, {{"quarn", "a"}, {"folimar", "b"}});
        EXPECT_FALSE(run.checker->isError());
        EXPECT_EQ(run.checker->getWarnings(), c.warnings);
        EXPECT_EQ(run.checker->isWarning(), !c.warnings.empty());
        if (c.warnings.empty()) {
            EXPECT_TRUE(run.checker->getBestWith().empty());
            // Without a warning there is no record, and the calls to front below would have
            // nothing to refer to.
            continue;
        }
        ASSERT_EQ(run.checker->getBestWith().size(), 1u);
        const auto& record = run.checker->getBestWith().front();
        // The record describes the release that carries the recommendation, and its items describe
        // the other products: here quarn 1.0 holds one item for folimar, with 3.0 as best and 2.5
        // as selected.
        EXPECT_EQ(record.product_id + " " + record.product_name + " " + record.version, "quarn Quarn 1.0");
        ASSERT_EQ(record.items.size(), 1u);
        const auto& item = record.items.front();
        EXPECT_EQ(item.product_id + " " + item.product_name + " " + item.best_version + " " + item.selected_version,
                  "folimar Folimar 3.0 2.5");
        // The three messages are searched as one block, so they must follow each other directly
        // and in this order.
        EXPECT_NE(log.text().find("ReleasesCompatibilityChecker: check a\n"
                                  "  secondary is b checked and current, check it\n"
                                  "debug: ReleasesCompatibilityChecker::isBestWith: have products a and b any best "
                                  "with link?... yes\n"),
                  std::string::npos)
            << log.text();
    }
}

TEST(Compatibility, BestWithOfAnotherReleaseOfTheProductOnlyOpensTheCheck)
{
    // a names only zuz; a2 (not chosen) names folimar, so the check runs for
    // a and b but finds nothing of a's own to report.
    Catalog catalog;
    catalog.product({"quarn", "Quarn",
                     release("a", "1.0", "", bestWith("zuz", {"1.0"})) +
                         release("a2", "1.1", "", bestWith("folimar", {"9.0"}))});
    catalog.product({"folimar", "Folimar", release("b", "2.5")});
    Checked run(catalog, {{"quarn", "a"}, {"folimar", "b"}});
    // The question is answered for the two products rather than the two releases, so the link held
    // by a2 is enough to make it true for a and b.
    EXPECT_TRUE(run.checker->isBestWith(*catalog.manager->findRelease("a"), *catalog.manager->findRelease("b")));
    EXPECT_FALSE(run.checker->isWarning());
    EXPECT_FALSE(run.checker->isError());
}

TEST(Compatibility, WarningsAndErrorsGoBothWays)
{
    Catalog catalog;
    // The last list names the products this one is incompatible with. Both products name each
    // other, and each also recommends a version of the other that is not chosen, so both kinds of
    // message arise from both sides.
    catalog.product({"quarn", "Quarn", release("a", "1.0", "", bestWith("folimar", {"2.0"})), {"folimar"}});
    catalog.product({"folimar", "Folimar", release("b", "2.5", "", bestWith("quarn", {"0.9"})), {"quarn"}});
    Checked run(catalog, {{"quarn", "a"}, {"folimar", "b"}});
    // Errors are separated by a newline with none in front, unlike the warnings below, which each
    // begin with one. The order follows the products: quarn's complaint comes before folimar's.
    EXPECT_EQ(run.checker->getErrors(), formatMessage("err_incompatible_products", {"Quarn", "Folimar"}) + "\n" +
                                            formatMessage("err_incompatible_products", {"Folimar", "Quarn"}));
    EXPECT_EQ(run.checker->getWarnings(),
              "\na works better with Folimar 2.0, but b was selected\nb works better with Quarn 0.9, but a was "
              "selected");
    // One record for each release that has a recommendation to report.
    EXPECT_EQ(run.checker->getBestWith().size(), 2u);
}

TEST(Compatibility, OneChosenReleaseOrAnInstalledOneIsNotChecked)
{
    {
        Catalog catalog;
        // The declared conflict with folimar has no effect here because no folimar release is
        // chosen.
        catalog.product({"quarn", "Quarn", release("a", "1.0"), {"folimar"}});
        catalog.product({"folimar", "Folimar", release("b", "2.5")});
        Checked run(catalog, {{"quarn", "a"}});
        EXPECT_FALSE(run.checker->isError());
        EXPECT_FALSE(run.checker->isWarning());
    }
    {
        // a is the installed release: skipped as the checked release and as the other one.
        Catalog catalog;
        catalog.product({"quarn", "Quarn", release("a", "1.0", "", bestWith("folimar", {"2.0"})), {"folimar"}});
        catalog.product({"folimar", "Folimar", release("b", "2.5"), {"quarn"}});
        // Version 1.0 is that of release a, which makes the chosen release the installed one.
        catalog.installed("quarn", "1.0");
        LogCapture log;
        Checked run(catalog, {{"quarn", "a"}, {"folimar", "b"}});
        EXPECT_FALSE(run.checker->isError());
        EXPECT_FALSE(run.checker->isWarning());
        // The first message comes from taking a as the release to check, the second from meeting a
        // while checking b. Both skips are needed: folimar also declares quarn incompatible, so
        // without the second one b would still raise an error.
        EXPECT_NE(log.text().find("a is currently installed, skip check\n"), std::string::npos);
        EXPECT_NE(log.text().find("  secondary a is current, skip\n"), std::string::npos);
    }
}

TEST(Compatibility, TwoReleasesOfOneProductAreNotComparedForBestWith)
{
    Catalog catalog;
    catalog.product({"quarn", "Quarn", release("a", "1.0") + release("a2", "1.1")});
    BuildManager& manager = catalog.load();
    ReleasesCompatibilityChecker checker(manager, catalog.repository);
    // isBestWith is called directly, with no release selected, since it requires two different
    // products and must raise an error for two releases of the same one.
    const std::string text =
        errorOf([&] { checker.isBestWith(*manager.findRelease("a"), *manager.findRelease("a2")); });
    EXPECT_EQ(text.substr(0, 5), "3113 ");
    // The message carries the source position of the failed check, so moving that check within the
    // checker's source also changes the text expected here.
    EXPECT_NE(text.find(" ReleasesCompatibilityChecker, line 98."), std::string::npos) << text;
}

namespace {

// Makes an installation type whose description comes from its first name, "Standard" giving
// "Standard set". With no names the description stays empty, since front must not be called on an
// empty vector.
InstTypes::insttype_t type(const std::vector<std::string>& names, std::uint32_t kind,
                           const std::vector<std::string>& components = {})
{
    InstTypes::insttype_t t;
    t.names = names;
    t.description = names.empty() ? "" : names.front() + " set";
    t.kind = kind;
    t.components = components;
    return t;
}

}  // namespace

TEST(InstallationTypes, TypesAreKeptByProductAndFoundByAnyOfTheirNames)
{
    auto quarn = std::make_shared<Product>("quarn", "Quarn", false);
    auto folimar = std::make_shared<Product>("folimar", "Folimar", false);
    // Two releases of the same product, so that types added through their separate builds should
    // end up under one product entry.
    auto r1 = std::make_shared<Release>(quarn, "r1", "r1", "", "1.0", "0");
    auto r2 = std::make_shared<Release>(quarn, "r2", "r2", "", "2.0", "0");
    auto f1 = std::make_shared<Release>(folimar, "f1", "f1", "", "1.0", "0");
    Build b1(r1, "Linux", "Debian", "12", "x86_64", "", "", "b.inf3", "");
    Build b2(r2, "Linux", "Debian", "12", "x86_64", "", "", "b.inf3", "");
    Build bf(f1, "Linux", "Debian", "12", "x86_64", "", "", "b.inf3", "");

    InstTypes types;
    // findProduct reports an unknown product by returning end, whereas getProduct raises an error
    // that names the id.
    EXPECT_EQ(types.findProduct("quarn"), types.end());
    EXPECT_EQ(errorOf([&] { types.getProduct("quarn"); }), "3113 InstTypes data: can't get product by id='quarn'\n");

    // The product is reached through the build's parent release. The quarn additions are
    // deliberately interrupted by a folimar one, which checks both the grouping and the order of
    // the entries.
    types.add(b1, type({"Standard", "Recommended"}, InstTypes::kindListed, {"core"}));
    types.add(bf, type({"Full"}, InstTypes::kindFull));
    types.add(b2, type({"Custom"}, InstTypes::kindCustom));
    // Three additions give two entries, because b1 and b2 both belong to quarn.
    ASSERT_EQ(types.size(), 2u);
    const InstTypes::product_t& product = types.getProduct("quarn");
    EXPECT_EQ(product.name, "Quarn");
    ASSERT_EQ(product.types.size(), 2u);
    // Searching by the second name finds the same type, whose first name is still "Standard".
    EXPECT_EQ(InstTypes::getType(product, "Recommended").names.front(), "Standard");
    EXPECT_EQ(InstTypes::getType(product, "Custom").kind, InstTypes::kindCustom);
    // Entries keep the order in which their products were first added; the later quarn type joins
    // the existing entry without moving it.
    EXPECT_EQ(types.begin()->id, "quarn");
    EXPECT_EQ((types.begin() + 1)->id, "folimar");

    // Names are compared with regard to case: "Custom" exists, "custom" does not.
    EXPECT_EQ(errorOf([&] { InstTypes::getType(product, "custom"); }),
              "3113 InstTypes data: can't get install type from product: quarn/custom\n");
    // An empty name gets its own message instead of being reported as a type that was not found.
    EXPECT_EQ(errorOf([&] { InstTypes::getType(product, ""); }), "3113 InstTypes data: tname is empty in request\n");
}

TEST(InstallationTypes, ATypeWithoutNameOrAListedTypeWithoutComponentsIsRefused)
{
    auto quarn = std::make_shared<Product>("quarn", "Quarn", false);
    auto r1 = std::make_shared<Release>(quarn, "r1", "r1", "", "1.0", "0");
    Build b1(r1, "Linux", "Debian", "12", "x86_64", "", "", "b.inf3", "");
    InstTypes types;
    // Components are supplied here and a name is supplied in the next call, so each call breaks
    // exactly one rule. The source position in each message tells which of the two checks refused
    // the type.
    const std::string noName = errorOf([&] { types.add(b1, type({}, InstTypes::kindListed, {"core"})); });
    EXPECT_NE(noName.find(" InstTypes, line 83."), std::string::npos) << noName;
    const std::string noComponents = errorOf([&] { types.add(b1, type({"Minimal"}, InstTypes::kindListed)); });
    EXPECT_NE(noComponents.find(" InstTypes, line 84."), std::string::npos) << noComponents;
    // A refused type leaves no trace, not even an empty entry for its product.
    EXPECT_TRUE(types.empty());
    // The full and custom kinds need no components; the description does not matter.
    InstTypes::insttype_t full = type({"Full"}, InstTypes::kindFull);
    full.description.clear();
    types.add(b1, full);
    EXPECT_EQ(types.getProduct("quarn").types.size(), 1u);
}
