/*
 * Checks how an add-on's version ranges decide which releases it applies to, and what that
 * decision writes to the log. The tests give an Addon its ranges through addCompatible and then
 * ask applicableTo about a Release made by the shared helper, where only the product id and the
 * version vary. A LogCapture is in scope around these calls, so that their log lines can be
 * searched.
 */
#include "catalog/Addon.h"

#include "CatalogTestSupport.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/error.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using testsupport::LogCapture;

namespace {

std::shared_ptr<Release> releaseOf(const std::string& productId, const std::string& version)
{
    return std::make_shared<Release>(std::make_shared<Product>(productId, productId, false), "r" + version,
                                     "Release " + version, "", version, "0.1");
}

}  // namespace

TEST(Addon, BoundsAreInclusive)
{
    Addon addon("ext", "Extension", "1.0", false);
    {
        LogCapture quiet;
        addon.addCompatible("quarn", "10.0", "10.5");
    }
    // Both 10.5.1 and 10.5-1 sort above 10.5, so a further number or a suffix already puts a
    // version outside the upper bound.
    for (const auto& c : std::vector<std::pair<std::string, bool>>{
             {"9.9", false}, {"10.0", true}, {"10.3", true}, {"10.5", true}, {"10.5.1", false}, {"10.5-1", false}}) {
        LogCapture quiet;
        EXPECT_EQ(addon.applicableTo(*releaseOf("quarn", c.first)), c.second) << c.first;
    }
}

TEST(Addon, RangesAreTriedInOrderAndLogged)
{
    Addon addon("ext", "Extension", "1.0", false);
    LogCapture log;
    addon.addCompatible("quarn", "1.0", "1.5");
    addon.addCompatible("quarn", "2.0", "2.5");
    EXPECT_TRUE(addon.applicableTo(*releaseOf("quarn", "2.1")));
    EXPECT_NE(log.text().find("DEBUG: Addon::addCompatible: prod_id=quarn, from=1.0, to=1.5\n"), std::string::npos);
    // Version 2.1 is above 1.5, so the first range refuses it and the second, 2.0 to 2.5, takes
    // it. Searching for one joined string also proves that the four lines are adjacent.
    const std::string expected = "Addon::applicableTo: release 2.1, addon applicable from 1.0 to 1.5\n"
                                 "DEBUG: Addon::applicableTo: version too high for quarn\n"
                                 "Addon::applicableTo: release 2.1, addon applicable from 2.0 to 2.5\n"
                                 "DEBUG: Addon::applicableTo: merge addon ext because it fit for release Release 2.1\n";
    EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
}

TEST(Addon, OtherProductsAndReversedRangesAcceptNothing)
{
    Addon addon("ext", "Extension", "1.0", true);
    LogCapture log;
    addon.addCompatible("folimar", "1.0", "9.0");
    EXPECT_FALSE(addon.applicableTo(*releaseOf("quarn", "2.0")));
    EXPECT_EQ(log.text().find("applicable from"), std::string::npos);

    addon.addCompatible("quarn", "3.0", "2.0");
    // The lower bound 3.0 already refuses 2.5, hence the line "too low", though 2.5 is above the
    // upper bound 2.0 as well.
    EXPECT_FALSE(addon.applicableTo(*releaseOf("quarn", "2.5")));
    EXPECT_NE(log.text().find("DEBUG: Addon::applicableTo: version too low for quarn\n"), std::string::npos);
    EXPECT_TRUE(addon.isLazy());
}

TEST(Addon, BadBoundFailsWithTheRange)
{
    Addon addon("ext", "Extension", "1.0", false);
    LogCapture quiet;
    try {
        addon.addCompatible("quarn", "", "2.0");
        FAIL() << "an empty bound was accepted";
    } catch (const error& e) {
        // The range is the last of two entries: the reason the bound was refused comes before it.
        EXPECT_EQ(e.lines.back(), "Wrong addon's compat info: quarn  from  to 2.0");
        EXPECT_EQ(e.lines.size(), 2u);
    }
    // The failed call must leave no range behind, or the next step would not reach the internal
    // error.
    EXPECT_FALSE(addon.hasCompatibility());
    // An add-on without ranges cannot be asked.
    try {
        addon.applicableTo(*releaseOf("quarn", "2.0"));
        FAIL() << "no internal error";
    } catch (const error& e) {
        EXPECT_EQ(e.e_class, 3);
        EXPECT_NE(e.text().find(" Addon, line 56."), std::string::npos) << e.text();
    }
    std::ostringstream os;
    os << addon;
    EXPECT_EQ(os.str(), "ext");
}
