// Selector words of the command-word grammar read against a small catalog in
// a local directory, classified against installed packages kept in memory.
#include "driver/Options.h"

#include "ParseCommandLine.h"
#include "catalog/SelectionFixture.h"
#include "common/Log.h"
#include "common/OutputMode.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using drivertest::parseCommandLine;

namespace {

// Turns command lines into parsed options, lets those options classify their bare words against a
// catalog, and compares the outcome with expected values. A test describes products, loads them
// into a BuildManager and hands it with the words to interpret, which returns either an error text
// or an empty string and leaves the options behind for inspection. Selectors and product requests
// are flattened into short strings, so that a table row can state a whole result. Environment
// variables, rc files and the log settings are shared by the process or the sandbox, so SetUp
// resets the first two and the logging test restores the third.
typedef std::vector<std::string> Texts;

/// "kind:product:release" for each selector, joined by blanks.
std::string selectorsOf(const Options& o)
{
    // The kind is printed as its number. In the tables 2 goes with an exact release, 1 with a
    // product alone, and 0 with an install or upgrade request that names no exact release. A part
    // that is not known stays empty: "list QUARN_12_5_30" gives "2::QUARN_12_5_30", with no
    // product between the colons.
    std::string text;
    for (const OptionsSelector& s : o.selectors) {
        text += (text.empty() ? "" : " ") + std::to_string(s.kind) + ":" + s.productId + ":" + s.releaseId;
    }
    return text;
}

/// "product=operation[type](install)(remove)(classes)" for each request, joined by blanks.
std::string requestsOf(const Options& o)
{
    // The comma goes in only once text has content, so {"a", "b"} becomes "a,b" and an empty list
    // becomes "", which shows as "()" in the result.
    auto join = [](const Texts& texts) {
        std::string text;
        for (const std::string& t : texts) {
            text += (text.empty() ? "" : ",") + t;
        }
        return text;
    };
    std::string text;
    // Requests appear in the container's own order, not in that of the selectors: with two
    // products installed, the expected text for "update" has other before quarn, while the
    // selectors have quarn first. A request for "install quarn 12.5.30 --preset Full --with a,b
    // --without c" reads "quarn=4[Full](a,b)(c)()".
    for (const auto& entry : o.productRequests) {
        const ProductRequest& r = entry.second;
        text += (text.empty() ? "" : " ") + entry.first + "=" + std::to_string(r.operation) + "[" +
                r.installationType + "](" + join(r.installComponents) + ")(" + join(r.removeComponents) + ")(" +
                join(r.componentClasses) + ")";
    }
    return text;
}

// Gives the tests a known starting state and static helpers. The helpers need no fixture object,
// which lets interpret be passed to check as a plain function pointer.
class SelectorsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Must come first: a failed assertion leaves SetUp at once, so the removal of files under
        // /root below is not reached outside the sandbox.
        ASSERT_TRUE(testsupport::insideSandbox());
        // The expected error texts are English and compared word for word, so the locale may not
        // depend on the machine.
        Messages::setLocale("en_US.UTF-8");
        statusPrefix.clear();
        // TierWordsSetTheFilter leaves WEB_SECRET set. Without this, a later test in the same
        // process would get the shorter default tier filter.
        for (const char* name : {"WEB_SECRET", "XDG_CONFIG_HOME", "QUARN_INSTALLER_DEBUG"}) {
            ::unsetenv(name);
        }
        // Errors writes an rc file with a tier filter. Left in place, it would count as a selector
        // in later tests and make "add" and "remove" fail there.
        testsupport::sh("rm -rf /root/.morvanerc /root/.config/.morvanerc /root/.morvane");
    }

    /// quarn 12.5.30 (stable) and 12.6.0 (testing, release), other 1.0 (no tags).
    static void addProducts(selection::Catalog& catalog)
    {
        // The tags decide which words are tiers in this catalog: stable, testing and release.
        // Version 1.0 belongs to other alone, which lets Errors ask quarn for a version that is
        // known but not its own.
        catalog
            .product(selection::ProductSpec(
                "quarn", "Quarn",
                selection::release("QUARN_12_5_30", "12.5.30", "tags=\"stable\"") +
                    selection::release("QUARN_12_6_0", "12.6.0", "tags=\"testing,release\"")))
            .product(selection::ProductSpec("other", "Other", selection::release("OTHER_1", "1.0")));
    }

    /// Parses args and interprets the selectors against catalog; the error text
    /// when that fails, else "".
    static std::string interpret(const Texts& args, const BuildManager& catalog, std::unique_ptr<Options>& o)
    {
        // Both steps can throw, and o differs afterwards. If parsing fails, the assignment never
        // happens and o keeps its former value; if only the interpretation fails, o already holds
        // the new options, which InstalledProductsDecideTheProduct reads after an error.
        // Exceptions of other types pass through to the test framework.
        try {
            o = parseCommandLine(args);
            o->interpretSelectors(catalog);
        } catch (const error& e) {
            return e.text();
        }
        return "";
    }
};

// One table row: the words to parse and what the options must hold afterwards, with selectors and
// requests in the forms that selectorsOf and requestsOf build.
struct Expected {
    Texts args;
    // The number of the resulting action. The same command changes it with its options: "install"
    // expects 9, and 8 once --dry-run is added.
    int action;
    std::string selectors;
    std::string requests;
    // Filled just in the rows whose selector names an exact release, whether that came from a
    // release ID or from a product and version.
    Texts releaseIds;
};

// Takes interpret as a parameter because it is a protected member of the fixture: a free function
// may not name it, while the test bodies, being derived classes, may.
void check(const std::vector<Expected>& cases, const BuildManager& catalog,
           std::string (*interpret)(const Texts&, const BuildManager&, std::unique_ptr<Options>&))
{
    for (const Expected& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::unique_ptr<Options> o;
        // A failure here returns from check, since o may be null or half interpreted, and the
        // remaining rows are skipped. The caller goes on; the comparisons below it report a
        // mismatch and continue.
        ASSERT_EQ(interpret(c.args, catalog, o), "");
        EXPECT_EQ(o->action, c.action);
        EXPECT_EQ(selectorsOf(*o), c.selectors);
        EXPECT_EQ(requestsOf(*o), c.requests);
        EXPECT_EQ(o->releaseIds, c.releaseIds);
    }
}

TEST_F(SelectorsTest, NothingInstalled)
{
    selection::Catalog catalog;
    addProducts(catalog);
    const BuildManager& manager = catalog.load();
    // With nothing installed, a bare "install" falls back to quarn, but a bare "upgrade" or
    // "upgrade 12.6.0" has no product to act on and yields action 5 without selectors. "upgrade
    // quarn" only lists, action 4; adding a tier or naming a release makes it a request. Naming
    // --components on install changes operation 4 with a preset into 5 without one, and on remove
    // the names land in the second list, gathered from repeated options.
    check(
        {
            {{"list"}, 5, "", "", {}},
            {{"list", "quarn"}, 4, "1:quarn:", "", {}},
            {{"list", "all"}, 4, "1:quarn:", "", {}},
            {{"list", "other", "testing"}, 4, "1:other:", "", {}},
            {{"list", "QUARN_12_5_30"}, 7, "2::QUARN_12_5_30", "", {"QUARN_12_5_30"}},
            {{"list", "QUARN_12_5_30", "--components", "--options"}, 7, "2::QUARN_12_5_30", "", {"QUARN_12_5_30"}},
            {{"list", "12.5.30", "quarn", "--presets"}, 6, "2:quarn:QUARN_12_5_30", "", {"QUARN_12_5_30"}},
            {{"install"}, 9, "0:quarn:", "quarn=4[Custom]()()()", {}},
            {{"install", "--dry-run"}, 8, "0:quarn:", "quarn=4[Custom]()()()", {}},
            {{"install", "quarn", "12.5.30", "--preset", "Full", "--with", "a,b", "--without", "c"},
             9, "2:quarn:QUARN_12_5_30", "quarn=4[Full](a,b)(c)()", {"QUARN_12_5_30"}},
            {{"install", "QUARN_12_6_0", "--components", "x", "y"}, 9, "2:quarn:QUARN_12_6_0", "quarn=5[](x,y)()()",
             {"QUARN_12_6_0"}},
            {{"install", "other", "testing"}, 9, "0:other:", "other=4[Custom]()()()", {}},
            {{"upgrade", "QUARN_12_6_0", "--dry-run"}, 8, "2:quarn:QUARN_12_6_0", "quarn=3[]()()()", {"QUARN_12_6_0"}},
            {{"upgrade", "quarn"}, 4, "1:quarn:", "", {}},
            {{"upgrade", "quarn", "testing"}, 9, "0:quarn:", "quarn=3[]()()()", {}},
            {{"upgrade", "quarn", "testing", "--dry-run"}, 8, "0:quarn:", "quarn=3[]()()()", {}},
            {{"upgrade"}, 5, "", "", {}},
            {{"upgrade", "12.6.0"}, 5, "", "", {}},
            {{"update", "--panel-only"}, 9, "1:quarn:", "quarn=3[]()()(aspect=panel)", {}},
            {{"update", "other", "--dry-run"}, 8, "1:other:", "other=3[]()()()", {}},
            {{"remove", "quarn", "--components", "a,b", "--components", "c"}, 9, "1:quarn:", "quarn=5[]()(a,b,c)()",
             {}},
        },
        manager, &SelectorsTest::interpret);

    // Component option values reach the product's settings, each read as one name=value line.
    std::unique_ptr<Options> o;
    ASSERT_EQ(interpret({"install", "other", "--options", "a=1,2", "b=\"x y\"", "--options", "a=3"}, manager, o), "");
    // The later --options wins for the same name, so a=3 replaces a=1,2. Quotes around a value are
    // dropped, as b shows.
    EXPECT_EQ(o->componentOptions["other"]["a"], "3");
    EXPECT_EQ(o->componentOptions["other"]["b"], "x y");
    // Uses count because operator[] would itself create the entry whose absence is being checked.
    EXPECT_EQ(o->componentOptions.count("quarn"), 0u);
    ASSERT_EQ(interpret({"install", "--options", "a=1,2"}, manager, o), "");
    // Without a product word the value goes to quarn, the product a bare install picks. The comma
    // stays in the value, unlike in --with a,b, where it separates names.
    EXPECT_EQ(o->componentOptions["quarn"]["a"], "1,2");
}

TEST_F(SelectorsTest, TierWordsSetTheFilter)
{
    selection::Catalog catalog;
    addProducts(catalog);
    const BuildManager& manager = catalog.load();
    // Tier words are kept in the order given, duplicates included. The word "all" empties the
    // filter wherever it stands, so "testing all stable" leaves nothing of either neighbour.
    const struct {
        Texts args;
        Texts filter;
    } cases[] = {
        {{"list", "quarn"}, {"stable", "release", "current"}},
        {{"list", "testing", "stable"}, {"testing", "stable"}},
        {{"list", "testing", "all", "stable"}, {}},
        {{"list", "release", "release"}, {"release", "release"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::unique_ptr<Options> o;
        ASSERT_EQ(interpret(c.args, manager, o), "");
        EXPECT_EQ(o->tierFilter, c.filter);
        // The expected flag is derived from the row itself: only the first row has quarn as its
        // second word, and it alone names no tier. A new row with quarn followed by a tier would
        // need another condition.
        EXPECT_EQ(o->tierFilterIsDefault, c.args[1] == "quarn");
    }

    // The copy that the service mode starts lists the stable and release tiers by default.
    ::setenv("WEB_SECRET", "s", 1);
    std::unique_ptr<Options> o;
    ASSERT_EQ(interpret({"list", "quarn"}, manager, o), "");
    EXPECT_EQ(o->tierFilter, (Texts{"stable", "release"}));
    // A tier word replaces the default list entirely, in this mode too.
    ASSERT_EQ(interpret({"list", "testing"}, manager, o), "");
    EXPECT_EQ(o->tierFilter, (Texts{"testing"}));
}

TEST_F(SelectorsTest, InstalledProductsDecideTheProduct)
{
    // A single installed product stands in for the missing product word. "upgrade 12.6.0", which
    // selects nothing when no product is installed, now resolves to QUARN_12_6_0.
    selection::Catalog one;
    addProducts(one);
    one.installed("quarn", "12.5.30");
    check(
        {
            {{"add", "--components", "a"}, 9, "1:quarn:", "quarn=5[](a)()()", {}},
            {{"update"}, 9, "1:quarn:", "quarn=3[]()()()", {}},
            {{"upgrade"}, 4, "1:quarn:", "", {}},
            {{"upgrade", "12.6.0"}, 9, "2:quarn:QUARN_12_6_0", "quarn=3[]()()()", {"QUARN_12_6_0"}},
            {{"upgrade", "testing"}, 9, "0:quarn:", "quarn=3[]()()()", {}},
        },
        one.load(), &SelectorsTest::interpret);

    // With two products installed, "update" takes both, while a bare "upgrade" cannot settle on
    // one and falls back to action 5. "add" has to refuse, as checked below.
    selection::Catalog two;
    addProducts(two);
    two.installed("quarn", "12.5.30").installed("other", "1.0");
    const BuildManager& manager = two.load();
    check(
        {
            {{"update"}, 9, "1:quarn: 1:other:", "other=3[]()()() quarn=3[]()()()", {}},
            {{"upgrade"}, 5, "", "", {}},
            {{"remove", "other", "--components", "x"}, 9, "1:other:", "other=5[]()(x)()", {}},
        },
        manager, &SelectorsTest::interpret);
    std::unique_ptr<Options> o;
    EXPECT_EQ(interpret({"add", "--components", "a"}, manager, o),
              "Specify a product to change by adding the product ID selector to the command line. The following "
              "products are currently installed: quarn, other.\n");
    // Readable after the error because parsing had succeeded and o was set; no product had been
    // chosen when the interpretation gave up.
    EXPECT_EQ(o->prod_id_selector, "");
}

TEST_F(SelectorsTest, Errors)
{
    selection::Catalog catalog;
    addProducts(catalog);
    const BuildManager& manager = catalog.load();
    const std::string onlyOne = "Please specify only one of them on the command line.\n";
    const std::string useList = "Use either 'list' or 'list-all' command to list known entities.\n";
    // The words are matched with their case, so "Quarn" is unknown although quarn exists, and
    // naming the same product twice still counts as two. "install quarn 1.0" gets past the
    // unknown-word check because 1.0 is a version of other, and fails only when it is looked up in
    // quarn.
    const struct {
        Texts args;
        std::string text;
    } cases[] = {
        {{"list", "nosuch"},
         "Selector 'nosuch' does not match any product ID, release ID, release tier, or release version. " + useList},
        {{"list", "Quarn"},
         "Selector 'Quarn' does not match any product ID, release ID, release tier, or release version. " + useList},
        {{"list", "quarn", "quarn"}, "Cannot select multiple products at once: quarn, quarn. " + onlyOne},
        {{"install", "quarn", "other"}, "Cannot select multiple products at once: quarn, other. " + onlyOne},
        {{"list", "QUARN_12_5_30", "QUARN_12_6_0"},
         "Cannot select multiple release IDs at once: QUARN_12_5_30, QUARN_12_6_0. " + onlyOne},
        {{"list", "12.5.30", "12.6.0"}, "Cannot select multiple versions at once: 12.5.30, 12.6.0. " + onlyOne},
        {{"list", "QUARN_12_5_30", "12.6.0"},
         "Cannot select release ID 'QUARN_12_5_30' and version '12.6.0' at once. " + onlyOne},
        {{"list", "12.5.30"}, "A product ID must be specified along with the version '12.5.30' to specify a release\n"},
        {{"install", "12.5.30"},
         "A product ID must be specified along with the version '12.5.30' to specify a release\n"},
        {{"install", "quarn", "1.0"}, "Cannot find the release with version '1.0' in the product 'quarn'\n"},
        {{"upgrade", "quarn", "1.0"}, "Cannot find the release with version '1.0' in the product 'quarn'\n"},
        {{"list", "--components"},
         "Options --presets, --components, and --options require exact release to be specified either as release ID "
         "or product ID and version\n"},
        {{"list", "quarn", "--options"},
         "Options --presets, --components, and --options require exact release to be specified either as release ID "
         "or product ID and version\n"},
        {{"update", "stable"}, "Only the product ID selector is allowed for the 'update' command.\n"},
        {{"remove", "all", "--components", "a"}, "Only the product ID selector is allowed for the 'remove' command.\n"},
        {{"add", "quarn", "12.5.30", "--components", "a"},
         "Only the product ID selector is allowed for the 'add' command.\n"},
        {{"update", "--panel-only", "other"},
         "The --panel-only option requires the product ID selector to be 'quarn', specified: 'other'\n"},
        {{"update"}, "No products are installed yet. Use the 'install' command to install one first.\n"},
        {{"add", "--components", "a"},
         "No products are installed yet. Use the 'install' command to install one first.\n"},
        // The checks that the long-option grammar makes at once come last here.
        {{"upgrade", "QUARN_12_6_0", "--repatch", "--skip-patch"},
         Messages::getMessage("err_opt_repatch_skip_patch_conflict") + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::unique_ptr<Options> o;
        // The options are not looked at, so a row whose parsing already fails is fine here. A row
        // that wrongly succeeds returns "" and shows up as a mismatch.
        EXPECT_EQ(interpret(c.args, manager, o), c.text);
    }

    // A tier filter from the rc file counts as a selector for add, remove and update.
    testsupport::writeFile("/root/.morvanerc", "RELEASE_TIERS_FILTER=testing\n");
    // This command has no tier word, yet gets the same refusal as a release or tier word would. It
    // runs after the table because the file would affect the rows above.
    std::unique_ptr<Options> o;
    EXPECT_EQ(interpret({"add", "quarn", "--components", "a"}, manager, o),
              "Only the product ID selector is allowed for the 'add' command.\n");
}

TEST_F(SelectorsTest, WordsThatMeanTwoThingsAreAmbiguous)
{
    // Built for collisions: "testing" is both a product ID and a tag, "all" is both a release ID
    // and the word that lifts the tier filter, and version 1.0 exists in quarn and in third.
    selection::Catalog catalog;
    catalog
        .product(selection::ProductSpec("quarn", "Quarn",
                                        selection::release("QUARN_1", "1.0", "tags=\"testing\"") +
                                            selection::release("all", "2.0")))
        .product(selection::ProductSpec("testing", "Testing", selection::release("T_1", "3.0")))
        .product(selection::ProductSpec("third", "Third", selection::release("THIRD_1", "1.0")));
    const BuildManager& manager = catalog.load();
    const std::string useList = "Use either 'list' or 'list-all' command to list known entities.\n";
    std::unique_ptr<Options> o;
    EXPECT_EQ(interpret({"install", "testing"}, manager, o), "Selector 'testing' is ambiguous. " + useList);
    EXPECT_EQ(interpret({"list", "all"}, manager, o), "Selector 'all' is ambiguous. " + useList);

    // A version of two products is one word; the product says which release it is.
    ASSERT_EQ(interpret({"list", "third", "1.0"}, manager, o), "");
    EXPECT_EQ(selectorsOf(*o), "2:third:THIRD_1");
    ASSERT_EQ(interpret({"list", "1.0", "quarn"}, manager, o), "");
    // The product may come after the version: all words are classified before the release is
    // looked up.
    EXPECT_EQ(selectorsOf(*o), "2:quarn:QUARN_1");
}

TEST_F(SelectorsTest, SampleCatalog)
{
    selection::detectDebian12();
    testsupport::TempDir target;
    // The manager is given this object's address, so the fetcher is declared first and destroyed
    // after it; the target directory outlives both.
    FileFetcher fetcher(std::string(MORVANE_SOURCE_DIR) + "/examples/catalog/", target.path());
    BuildManager manager(&fetcher, "");
    Repository repository;
    manager.checkInstallation(repository);

    std::unique_ptr<Options> o;
    EXPECT_EQ(interpret({"list", "quarn", "quarn"}, manager, o),
              "Cannot select multiple products at once: quarn, quarn. Please specify only one of them on the command "
              "line.\n");
    EXPECT_EQ(interpret({"list", "nosuch"}, manager, o),
              "Selector 'nosuch' does not match any product ID, release ID, release tier, or release version. Use "
              "either 'list' or 'list-all' command to list known entities.\n");
    EXPECT_EQ(interpret({"install", "12.5.30"}, manager, o),
              "A product ID must be specified along with the version '12.5.30' to specify a release\n");
    ASSERT_EQ(interpret({"upgrade", "quarn", "current", "--dry-run"}, manager, o), "");
    EXPECT_EQ(o->action, Options::actionShowPackages);
    EXPECT_EQ(selectorsOf(*o), "0:quarn:");
    // Release IDs of the sample catalog are in lower case, unlike those of the catalog built by
    // addProducts.
    ASSERT_EQ(interpret({"list", "quarn_12_6_0", "--presets"}, manager, o), "");
    EXPECT_EQ(o->action, Options::actionShowInstallationTypes);
}

TEST_F(SelectorsTest, LongOptionsAreLeftAlone)
{
    // The interpretation also runs for the long-option grammar and must not add anything: the tier
    // comes from --tier, the selector names quarn though no word did, and no product request
    // appears.
    selection::Catalog catalog;
    addProducts(catalog);
    const BuildManager& manager = catalog.load();
    std::unique_ptr<Options> o;
    ASSERT_EQ(interpret({"--show-releases", "--tier", "testing"}, manager, o), "");
    EXPECT_EQ(o->action, Options::actionShowReleases);
    EXPECT_EQ(selectorsOf(*o), "1:quarn:");
    EXPECT_EQ(o->tierFilter, (Texts{"testing"}));
    EXPECT_TRUE(o->productRequests.empty());
}

TEST_F(SelectorsTest, DebugLines)
{
    selection::Catalog catalog;
    addProducts(catalog);
    const BuildManager& manager = catalog.load();
    std::ostringstream lines;
    // The log's target and level are shared by the process, so both are saved before they are
    // pointed at the local stream.
    std::ostream* savedConsole = Log::console;
    const int savedLevel = Log::consoleLevel;
    Log::console = &lines;
    Log::consoleLevel = Log::debug;
    std::unique_ptr<Options> o;
    // The result is stored rather than asserted at once: a failed assertion would leave the test
    // with Log::console still pointing at a stream about to be destroyed.
    const std::string failure = interpret({"list", "quarn", "all", "12.6.0", "--presets"}, manager, o);
    Log::console = savedConsole;
    Log::consoleLevel = savedLevel;
    ASSERT_EQ(failure, "");
    const std::string log = lines.str();
    // The known names are listed in sorted order, each once, not in the order they were added.
    // "all" is classified as a tag although it is not among the valid ones, and "~empty" marks a
    // selector that was not given.
    for (const char* line : {
             "Options::interpretSelectors(): valid product ids: 'other' 'quarn'\n",
             "Options::interpretSelectors(): valid tags (tiers): 'release' 'stable' 'testing'\n",
             "Options::interpretSelectors(): valid release ids: 'OTHER_1' 'QUARN_12_5_30' 'QUARN_12_6_0'\n",
             "Options::interpretSelectors(): valid versions: '1.0' '12.5.30' '12.6.0'\n",
             "Options::interpretSelectors(): classified selectors: prod_ids = ( 'quarn'), tags = ( 'all'), "
             "rel_ids = (), versions = ( '12.6.0')\n",
             "Options::interpretSelectors(): prod_id_selector=quarn, rel_id_selector=~empty, "
             "version_selector=12.6.0\n",
         }) {
        // Searches the whole captured text, so other log lines may come between these and their
        // order is not checked.
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    // Product and version together name an exact release, which --presets requires; the extra
    // "all" does not get in the way.
    EXPECT_EQ(o->action, Options::actionShowInstallationTypes);
}

}  // namespace
