// The progress registry by release: states and percentages, its hooks and
// its lock against a concurrent reader.

#include "report/ProductsProgress.h"

#include "catalog/Product.h"
#include "catalog/Release.h"
#include "components/ComponentHooks.h"
#include "packages/RepositoryFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::shared_ptr<Release> makeRelease(const std::string& id)
{
    auto product = std::make_shared<Product>("quarn", "Quarn", false);
    return std::make_shared<Release>(product, id, id, "", "1.0", "0");
}

/// "id:state:percent" of every answer, joined by blanks.
std::string answers(const std::vector<ProductsProgress::ReleaseProgress>& result)
{
    std::string text;
    for (const auto& r : result) {
        text += (text.empty() ? "" : " ") + r.release->getId() + ":" + std::to_string(r.state) + ":" +
                std::to_string(r.percent);
    }
    return text;
}

TEST(ProductsProgress, StatesAndPercentagesByRelease)
{
    struct Step {
        std::string release;  // empty: set_progress only
        std::string package;
        int stage;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        bool started;
        std::string expected;
    } cases[] = {
        {"two downloaded, one installed",
         {{"R1", "a", 1}, {"R1", "b", 1}, {"R1", "c", 3}, {"R1", "d", 0}},
         false,
         "R1:2:41"},
        {"all installed", {{"R1", "a", 3}, {"R1", "b", 3}}, false, "R1:2:100"},
        {"one failed", {{"R1", "a", 3}, {"R1", "b", -10000}}, false, "R1:-10000:50"},
        {"started, nothing done", {{"R1", "a", 0}}, true, "R1:1:0"},
        {"not started", {{"R1", "a", 0}}, false, "R1:0:0"},
        {"first registration decides the order", {{"R2", "z", 1}, {"R1", "a", 3}}, false, "R2:2:33 R1:2:100"},
        {"an unknown name changes nothing", {{"R1", "a", 0}, {"", "nosuch", 3}}, false, "R1:0:0"},
        {"registering again moves the package and resets it",
         {{"R1", "a", 3}, {"R1", "b", 0}, {"R2", "a", 0}},
         false,
         "R1:0:0 R2:0:0"},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::shared_ptr<Release>> releases{{"R1", makeRelease("R1")}, {"R2", makeRelease("R2")}};
        ProductsProgress progress;
        if (c.started) {
            progress.setStarted();
        }
        for (const Step& step : c.steps) {
            if (!step.release.empty()) {
                progress.add_product_package(releases[step.release], step.package);
            }
            progress.set_progress(step.stage, step.package);
        }
        std::vector<ProductsProgress::ReleaseProgress> result;
        progress.get_progress(result);
        EXPECT_EQ(answers(result), c.expected) << c.name;
    }
}

TEST(ProductsProgress, AnswersUpdateTheCallersEntriesInPlace)
{
    auto r1 = makeRelease("R1");
    auto other = makeRelease("other");
    ProductsProgress progress;
    std::vector<ProductsProgress::ReleaseProgress> result{{other, 7, 7}, {r1, 0, 0}};
    {
        testsupport::LogCapture log(3);
        progress.get_progress(result);
        EXPECT_EQ(log.text(), "ProductsProgress::get_progress: no data for now\n");
    }
    EXPECT_EQ(answers(result), "other:7:7 R1:0:0");
    progress.add_product_package(r1, "a");
    progress.set_progress(3, "a");
    progress.get_progress(result);
    EXPECT_EQ(answers(result), "other:7:7 R1:2:100");
}

TEST(ProductsProgress, HooksReachTheLiveRegistryOnly)
{
    ProductsProgress::connectHooks();
    auto r1 = makeRelease("R1");
    Repository repository;
    repofixture::ScriptedSource remote(repository, repofixture::record("p", "1.0"));
    remote.remote = true;
    repository.getBriefInfo();
    // Without a registry the hooks do nothing.
    componentHooks::productPackage(r1, "p");
    repository.downloadPackages(repository.getPackages());

    ProductsProgress progress;
    componentHooks::productPackage(r1, "p");
    std::vector<ProductsProgress::ReleaseProgress> result;
    progress.get_progress(result);
    EXPECT_EQ(answers(result), "R1:0:0");
    repository.downloadPackages(repository.getPackages());
    progress.get_progress(result);
    EXPECT_EQ(answers(result), "R1:2:33");
    componentHooks::productPackage = nullptr;
    Repository::setPackageDownloadedHook(nullptr);
}

TEST(ProductsProgress, AReaderAlwaysSeesAConsistentAnswer)
{
    std::vector<std::shared_ptr<Release>> releases{makeRelease("R1"), makeRelease("R2")};
    ProductsProgress progress;
    for (int i = 0; i < 200; ++i) {
        progress.add_product_package(releases[i % 2], "p" + std::to_string(i));
    }
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (unsigned n = 0; !stop; ++n) {
            progress.set_progress(n % 4 == 2 ? 1 : static_cast<int>(n % 4), "p" + std::to_string(n % 200));
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int reads = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::vector<ProductsProgress::ReleaseProgress> result;
        progress.get_progress(result);
        ASSERT_EQ(result.size(), 2u);
        for (const auto& r : result) {
            ASSERT_GE(r.percent, 0);
            ASSERT_LE(r.percent, 100);
            ASSERT_TRUE(r.state == 0 || r.state == 2) << r.state;
        }
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    writer.join();
    EXPECT_GT(reads, 10);
}

}  // namespace
