/*
 * Checks the listing of installation types per product, as text and as XML, and the errors for a
 * table with nothing to list. The types are added by hand to an InstTypes table keyed by builds
 * from the sample catalog, and the fixture's print() and failure() run the reporter on it. The
 * output mode is a global that ListingEnvironment resets at the end of a test.
 */
#include "report/InstallationTypesReporter.h"

#include "ListingFixture.h"
#include "catalog/Build.h"
#include "catalog/InstTypes.h"
#include "common/OutputMode.h"
#include "common/error.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace listingtest;

TEST(InstallationTypesListing, TypesPerProductInTextAndXml)
{
    // Has to come before the catalog, which is classified for the system set here.
    ListingEnvironment environment;
    FixtureCatalog sample(sampleCatalogFiles(), sampleInstalled());
    const Build& folimar = **sample.release("folimar-1.0-long-release-id").getBuilds().begin();
    const Build& quarn = **sample.release("q18").getBuilds().begin();
    InstTypes table;
    // Of the two names only the first is printed, in both formats.
    table.add(folimar, {{"Standard", "Recommended"}, "Web & mail", InstTypes::kindListed, {"base", "mail"}});
    table.add(folimar, {{"Full"}, "Install all components.", InstTypes::kindFull, {}});
    table.add(quarn, {{"Custom"}, "Custom components selection.", InstTypes::kindCustom, {}});

    EXPECT_EQ(print<InstallationTypesReporter>(&table),
              "Installation types for Folimar:\n"
              "    Standard - Web & mail\n"
              "    Full - Install all components.\n"
              "Installation types for Quarn:\n"
              "    Custom - Custom components selection.\n");

    xmlOutput = true;
    const std::string out = print<InstallationTypesReporter>(&table);
    EXPECT_EQ(out, statusDocument("<products><product id=\"folimar\" name=\"Folimar\"><installation_types>"
                                  "<type name=\"Standard\" description=\"Web &amp; mail\" />"
                                  "<type name=\"Full\" description=\"Install all components.\" />"
                                  "</installation_types></product>"
                                  "<product id=\"quarn\" name=\"Quarn\"><installation_types>"
                                  "<type name=\"Custom\" description=\"Custom components selection.\" />"
                                  "</installation_types></product></products>"));
    EXPECT_EQ(xmllintProblems(out), "");
}

// The error must come before any output in either mode, so printed stays empty.
TEST(InstallationTypesListing, EmptyTableFailsWithTheFixedText)
{
    ListingEnvironment environment;
    InstTypes table;
    for (bool xml : {false, true}) {
        xmlOutput = xml;
        std::string printed;
        error e = failure<InstallationTypesReporter>(&table, printed);
        EXPECT_EQ(e.text(), "Installation types may be shown only for not yet installed products.\n\n");
        EXPECT_EQ(e.e_class, 2);
        EXPECT_EQ(e.repeat, 1);
        EXPECT_EQ(e.sysState, 1);
        EXPECT_EQ(e.support, 1);
        EXPECT_EQ(printed, "");
    }
    std::string printed;
    // A null table is another error than an empty one, class 3 instead of 2. The table type is
    // spelled out because it cannot be deduced from nullptr.
    error e = failure<InstallationTypesReporter, InstTypes>(nullptr, printed);
    EXPECT_EQ(e.e_class, 3);
}
