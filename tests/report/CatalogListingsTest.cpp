/*
 * Compares the listings of operating systems and products, character by character, with expected
 * text for a fixture catalog. A test first sets the release selection, the output mode and the
 * command, then runs a reporter through print, or through failure when an error is expected;
 * failure also hands back what was printed before the error. The mode and the command are shared
 * settings, so they must be set before the reporter runs.
 */
#include "report/OSListReporter.h"
#include "report/ProductsReporter.h"

#include "ListingFixture.h"
#include "common/OutputMode.h"
#include "common/error.h"
#include "report/ReportSettings.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace listingtest;
using testsupport::expectAttributes;

namespace {

class CatalogListings : public testing::Test {
protected:
    // Declared before the catalog, so it is set up first and torn down last.
    ListingEnvironment environment;
    FixtureCatalog sample{sampleCatalogFiles(), sampleInstalled()};
};

}  // namespace

TEST_F(CatalogListings, OsListShowsEveryBuildOfTheSelectedReleases)
{
    // System names are right-aligned to 13 characters: "CentOS7" gets six blanks, while the 19
    // characters of "CloudLinuxServer7.9" run past the column.
    sample.release("folimar-1.0-long-release-id").setSelected(true);
    sample.release("q17").setSelected(true);
    // Catalog order, builds in release order; a long system name is not cut.
    EXPECT_EQ(print<OSListReporter>(&sample.catalog()),
              "      CentOS7: q17.inf3\n"
              "      CentOS7: centos7.inf3\n"
              "CloudLinuxServer7.9: cloudlinux79.inf3\n");
    // With nothing selected the output is empty, without even a heading.
    sample.catalog().unselectAllReleases();
    EXPECT_EQ(print<OSListReporter>(&sample.catalog()), "");
}

TEST_F(CatalogListings, OsListRefusesXmlOutput)
{
    // A selected release rules out an empty selection as the cause of the refusal.
    sample.release("q17").setSelected(true);
    xmlOutput = true;
    std::string printed;
    error e = failure<OSListReporter>(&sample.catalog(), printed);
    EXPECT_EQ(e.text(), "The options --enable-xml-output and --show-os-list cannot be used at once.\n");
    expectAttributes(e, 2, 1, 1, 2);
    // The refusal comes before any output, so no partial list is left behind.
    EXPECT_EQ(printed, "");
}

TEST_F(CatalogListings, ProductsAreListedOnceAtTheirFirstRelease)
{
    // Descriptions start at the same column in the heading and the rows, and trailing blanks are
    // part of the expected text.
    const std::string table = "--- prod_id  (description) ---                       \n"
                              "quarn        (Quarn)                                 \n"
                              "folimar      (Folimar)                               \n";
    EXPECT_EQ(print<ProductsReporter>(&sample.catalog()), table);

    xmlOutput = true;
    const std::string out = print<ProductsReporter>(&sample.catalog());
    EXPECT_EQ(out, statusDocument("<products><product id=\"quarn\" description=\"Quarn\" />"
                                  "<product id=\"folimar\" description=\"Folimar\" /></products>"));
    EXPECT_EQ(xmllintProblems(out), "");
}

TEST_F(CatalogListings, ProductsForUpgradeFailAfterTheTableOrInsteadOfTheDocument)
{
    // With this value the reporter demands an explicit release, as the error text for 'upgrade'
    // shows.
    reportSettings::command = 3;
    for (bool xml : {false, true}) {
        xmlOutput = xml;
        std::string printed;
        error e = failure<ProductsReporter>(&sample.catalog(), printed);
        EXPECT_EQ(e.text(), "The 'upgrade' command requires the release to be explicitly specified. Start by adding to "
                            "the command line the ID of the product you wish to upgrade to from the table above or "
                            "from the 'list' command output.\n");
        expectAttributes(e, 2, 1, 1, 2);
        // In text mode the table is printed before the error, which refers to "the table above";
        // in XML mode nothing is printed.
        EXPECT_EQ(printed.empty(), xml) << printed;
    }
}

TEST(CatalogListingsEdges, ProductsOfAnEmptyCatalogIsAFailureReport)
{
    ListingEnvironment environment;
    // The product has a release but no build in it, and nothing is installed, which leaves no
    // product to list.
    FixtureCatalog empty({{"products.inf3",
                           "<product id=\"quarn\" name=\"Quarn\"><keypackages><keypackage>q</keypackage></keypackages>"
                           "<release id=\"r\" name=\"R\" version=\"1\" upgrade_allowed_from=\"0\"/></product>"}},
                         {});
    // The same command raises an error in the test above. Here the empty result is reported first,
    // as ordinary output, and nothing is thrown.
    reportSettings::command = 3;
    EXPECT_EQ(print<ProductsReporter>(&empty.catalog()), "\nERROR: There are no suitable product versions.\n");
}
