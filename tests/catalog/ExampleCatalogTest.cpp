// The sample catalog under examples/ is what demonstrations and later tests
// start from: it must load, locally and over HTTP, with every build
// description it names.

#include "catalog/Addon.h"
#include "catalog/Build.h"
#include "catalog/BuildInfFile.h"
#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "CatalogTestSupport.h"
#include "common/Opsys.h"
#include "packages/FileFetcher.h"
#include "packages/Repository.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testsupport::LogCapture;
using catalogtest::LoopbackServer;

namespace {

const std::string exampleDir = std::string(MORVANE_SOURCE_DIR) + "/examples/catalog";

std::vector<std::string> summary(const BuildManager& catalog)
{
    std::vector<std::string> lines;
    for (const auto& r : catalog.getReleases()) {
        std::string line = r->getProduct()->getId() + " " + r->getId() + " " + r->getVersion().toFullString() + " " +
                           r->getTags().join();
        for (const auto& b : r->getBuilds()) {
            line += " " + b->getOsVendor() + "-" + b->getOsVersion();
        }
        lines.push_back(line);
    }
    for (const auto& a : catalog.getAddons()) {
        lines.push_back("addon " + a->getId() + " " + a->getVersion() + " builds " +
                        std::to_string(a->getBuilds().size()));
    }
    return lines;
}

const std::vector<std::string> expected = {
    "quarn quarn_12_5_30 12.5.30 stable Debian-12 CentOS-7",
    "quarn quarn_12_6_0 12.6.0 release Debian-12 CentOS-7",
    "quarn quarn_12_6_1 12.6.1 current Debian-12 CentOS-7",
    "addon quarn_backup_1_2 1.2 builds 2",
};

}  // namespace

TEST(ExampleCatalog, LoadsWithEveryBuildDescription)
{
    testsupport::TempDir target;
    FileFetcher fetcher(exampleDir + "/", target.path());
    LogCapture log;
    BuildManager catalog(&fetcher, "");
    EXPECT_EQ(summary(catalog), expected);

    std::vector<std::shared_ptr<Build>> builds;
    for (const auto& r : catalog.getReleases()) {
        builds.insert(builds.end(), r->getBuilds().begin(), r->getBuilds().end());
    }
    for (const auto& a : catalog.getAddons()) {
        builds.insert(builds.end(), a->getBuilds().begin(), a->getBuilds().end());
    }
    for (const auto& b : builds) {
        const BuildInfFile description(fetcher.fetch(b->getConfig()), b->getConfig());
        EXPECT_EQ(description.os_vendor, b->getOsVendor()) << b->getConfig();
        EXPECT_EQ(description.os_version, b->getOsVersion()) << b->getConfig();
        EXPECT_FALSE(description.components.empty()) << b->getConfig();
        if (const std::shared_ptr<Release>& r = b->getParent()) {
            EXPECT_EQ(description.product_id, r->getProduct()->getId()) << b->getConfig();
            EXPECT_EQ(description.release_id, r->getId()) << b->getConfig();
            EXPECT_EQ(description.release_version, r->getVersion().toFullString()) << b->getConfig();
        }
    }
}

TEST(ExampleCatalog, ServedOverHttpAndClassifiedOnDebian12)
{
    opsysOverrides = OpsysOverrides{"Linux", "Debian", "12", "x86_64", ""};
    LoopbackServer server(exampleDir);
    testsupport::TempDir target;
    FileFetcher fetcher(server.url(), target.path());
    LogCapture log;
    BuildManager catalog(&fetcher, "");
    EXPECT_EQ(summary(catalog), expected);

    // Nothing of the panel is installed here: every release is a fresh
    // installation with its Debian build, and the add-on fits each of them.
    Repository repository;
    catalog.checkInstallation(repository);
    for (const auto& r : catalog.getReleases()) {
        ASSERT_TRUE(r->isApplicable()) << r->getId();
        EXPECT_EQ(r->getUpdateMode(), Release::modeInstall) << r->getId();
        EXPECT_EQ(SelectBestBuild(*r, Opsys::get())->getOsVendor(), "Debian");
        EXPECT_TRUE(catalog.getAddons().front()->applicableTo(*r)) << r->getId();
    }
    EXPECT_EQ(catalog.getLatestReleaseId("quarn"), "quarn_12_6_1");
}
