#include "catalog/ProductInf3FileGuard.h"

#include "CatalogTestSupport.h"
#include "common/Md5.h"
#include "common/Termination.h"
#include "common/error.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

using testsupport::LogCapture;
using catalogtest::LoopbackServer;

namespace {

/// Two build descriptions served on loopback and a fetcher with its own target directory.
class GuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        newBuildAvailable = false;
        testsupport::sh("mkdir -p " + served.path() + "/P/D");
        testsupport::writeFile(served / "P/D/one.inf3", "<build>one</build>\n");
        testsupport::writeFile(served / "P/D/two.inf3", "<build>two</build>\n");
        server.reset(new LoopbackServer(served.path()));
        fetcher.reset(new FileFetcher(server->url(), target.path()));
    }
    void TearDown() override { newBuildAvailable = false; }

    std::size_t requestsFor(const std::string& name) const
    {
        const std::string log = server->requests();
        std::size_t count = 0;
        for (std::size_t at = 0; (at = log.find("GET /" + name + " ", at)) != std::string::npos; ++at) {
            ++count;
        }
        return count;
    }

    testsupport::TempDir served;
    testsupport::TempDir target;
    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<FileFetcher> fetcher;
};

const char* const newBuildLine = "Warning: A new product build is available at the server.\n";

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) {
        ++count;
    }
    return count;
}

/// The lines of the guards' verdicts, in order.
std::string verdicts(const std::string& log)
{
    std::istringstream in(log);
    std::string line, result;
    while (std::getline(in, line)) {
        if (line.rfind("ProductInf3FileGuard destroyed.", 0) == 0 || line + "\n" == newBuildLine) {
            result += line + "\n";
        }
    }
    return result;
}

}  // namespace

TEST_F(GuardTest, FetchesAndChecksumsAtConstruction)
{
    LogCapture log;
    ProductInf3FileGuard guard(*fetcher, "P/D/one.inf3");
    EXPECT_EQ(guard.getLocalPath(), target / "P/D/one.inf3");
    EXPECT_EQ(testsupport::readFile(guard.getLocalPath()), "<build>one</build>\n");
    EXPECT_EQ(guard.getMd5(), md5HexOfData(std::string("<build>one</build>\n")));
    EXPECT_EQ(requestsFor("P/D/one.inf3"), 1u);
}

TEST_F(GuardTest, UnchangedFileIsReportedAsSuch)
{
    LogCapture log;
    { ProductInf3FileGuard guard(*fetcher, "P/D/one.inf3"); }
    EXPECT_EQ(requestsFor("P/D/one.inf3"), 2u);
    EXPECT_EQ(log.text().find(newBuildLine), std::string::npos);
    EXPECT_NE(log.text().find("ProductInf3FileGuard destroyed. Build didn't change\n"), std::string::npos)
        << log.text();
    EXPECT_FALSE(newBuildAvailable);
}

TEST_F(GuardTest, ChangedFileWarnsAtTheEndOfTheRun)
{
    LogCapture log;
    {
        ProductInf3FileGuard one(*fetcher, "P/D/one.inf3");
        ProductInf3FileGuard two(*fetcher, "P/D/two.inf3");
        testsupport::writeFile(served / "P/D/one.inf3", "<build>one, rebuilt</build>\n");
        testsupport::writeFile(served / "P/D/two.inf3", "<build>two, rebuilt</build>\n");
    }
    EXPECT_TRUE(newBuildAvailable);
    EXPECT_EQ(occurrences(log.text(), newBuildLine), 2u) << log.text();
    EXPECT_EQ(occurrences(log.text(), "ProductInf3FileGuard destroyed. Build changed\n"), 2u);
}

TEST_F(GuardTest, ResultWordFollowsTheOrderOfDestruction)
{
    {
        // The changed guard goes first: the unchanged one then reports the run's new build.
        LogCapture log;
        auto changed = std::make_unique<ProductInf3FileGuard>(*fetcher, "P/D/one.inf3");
        auto unchanged = std::make_unique<ProductInf3FileGuard>(*fetcher, "P/D/two.inf3");
        testsupport::writeFile(served / "P/D/one.inf3", "<build>one, rebuilt</build>\n");
        changed.reset();
        unchanged.reset();
        EXPECT_EQ(verdicts(log.text()), std::string(newBuildLine) +
                                            "ProductInf3FileGuard destroyed. Build changed\n"
                                            "ProductInf3FileGuard destroyed. Build changed\n");
    }
    newBuildAvailable = false;
    testsupport::writeFile(served / "P/D/one.inf3", "<build>one</build>\n");
    {
        LogCapture log;
        auto changed = std::make_unique<ProductInf3FileGuard>(*fetcher, "P/D/one.inf3");
        auto unchanged = std::make_unique<ProductInf3FileGuard>(*fetcher, "P/D/two.inf3");
        testsupport::writeFile(served / "P/D/one.inf3", "<build>one, rebuilt</build>\n");
        unchanged.reset();
        changed.reset();
        EXPECT_EQ(verdicts(log.text()), "ProductInf3FileGuard destroyed. Build didn't change\n" +
                                            std::string(newBuildLine) +
                                            "ProductInf3FileGuard destroyed. Build changed\n");
    }
}

TEST_F(GuardTest, NoCheckWhileAnErrorLeavesTheRun)
{
    LogCapture log;
    try {
        ProductInf3FileGuard guard(*fetcher, "P/D/one.inf3");
        testsupport::writeFile(served / "P/D/one.inf3", "<build>one, rebuilt</build>\n");
        throw std::runtime_error("the run fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(requestsFor("P/D/one.inf3"), 1u);
    EXPECT_EQ(log.text().find("ProductInf3FileGuard"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find(newBuildLine), std::string::npos);
}

TEST_F(GuardTest, NoCheckAfterAnInterrupt)
{
    LogCapture log;
    {
        ProductInf3FileGuard guard(*fetcher, "P/D/one.inf3");
        requestTermination(2);
        EXPECT_THROW(checkTermination(), error);
        ASSERT_TRUE(wasTerminated());
    }
    resetTermination();
    EXPECT_EQ(requestsFor("P/D/one.inf3"), 1u);
    EXPECT_EQ(log.text().find("ProductInf3FileGuard"), std::string::npos) << log.text();
}

TEST_F(GuardTest, UnreachableServerAtTheEndIsOnlyLogged)
{
    LogCapture log;
    {
        ProductInf3FileGuard guard(*fetcher, "P/D/one.inf3");
        testsupport::sh("rm -rf " + served.path() + "/P");
    }
    EXPECT_EQ(log.text().find("ProductInf3FileGuard destroyed."), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("ProductInf3FileGuard: unable to check P/D/one.inf3: "), std::string::npos)
        << log.text();
    EXPECT_FALSE(newBuildAvailable);
}
