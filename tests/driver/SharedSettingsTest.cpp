#include "driver/SharedSettings.h"

#include "catalog/CatalogSettings.h"
#include "components/ComponentSettings.h"
#include "console/ConsoleSettings.h"
#include "driver/RcFile.h"
#include "packages/SourceManager.h"
#include "report/ReportSettings.h"
#include "ParseCommandLine.h"

#include <gtest/gtest.h>

// The catalog readers, the source manager and the listings lie below the
// settings object; what the command line says must reach them.
TEST(SharedSettings, CommandLineReachesTheLowerLayers)
{
    auto options = drivertest::parseCommandLine({"--show-releases", "--disable-quarn-sys-updates", "--ext-catalog-url",
                                                 "https://feed.example/api", "--disable-self-upgrade", "--tier",
                                                 "current", "--show-hidden-components"});
    driver::publishSettings(*options);
    EXPECT_FALSE(SourceManager::useUpdates());
    EXPECT_TRUE(componentSettings::showHiddenComponents);
    EXPECT_EQ(catalogSettings::extCatalogUrl, "https://feed.example/api");
    EXPECT_TRUE(catalogSettings::disableSelfUpgrade);
    EXPECT_EQ(catalogSettings::tierFilter, std::vector<std::string>{"current"});
    EXPECT_FALSE(catalogSettings::listAllReleases);
    ASSERT_TRUE(static_cast<bool>(reportSettings::isProdIDSelected));
    EXPECT_TRUE(reportSettings::isProdIDSelected("quarn"));
    EXPECT_FALSE(reportSettings::isProdIDSelected("other"));
    // The settings page names the rc file in the home directory.
    EXPECT_EQ(consoleSettings::rcFilePath, rcFileCandidates().back());
    EXPECT_NE(consoleSettings::rcFilePath.find("/.morvanerc"), std::string::npos);

    options = drivertest::parseCommandLine({"--show-all-releases"});
    driver::publishSettings(*options);
    EXPECT_TRUE(SourceManager::useUpdates());
    EXPECT_TRUE(catalogSettings::listAllReleases);
    EXPECT_TRUE(catalogSettings::extCatalogUrl.empty());
    EXPECT_FALSE(componentSettings::showHiddenComponents);
}
