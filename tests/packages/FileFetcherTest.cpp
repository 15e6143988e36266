#include "packages/FileFetcher.h"

#include "common/Md5.h"
#include "common/Termination.h"
#include "common/error.h"
#include "packages/Downloader.h"
#include "support/LoopbackServer.h"
#include "packages/ProgressValueRender.h"
#include "packages/http_error.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>

using testsupport::LogCapture;
using testsupport::LoopbackServer;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::sh;
using testsupport::writeFile;

namespace {

void noSleep(unsigned long) {}

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

std::string upper(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string sha256Of(const std::string& path)
{
    return sh("sha256sum " + path + " | cut -c1-64").out.substr(0, 64);
}

/// A loopback server over work/www and a target directory work/t/target.
class FileFetcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedSleep = CurlDownloader::sleepFunction;
        CurlDownloader::sleepFunction = &noSleep;
        savedRetries = Downloader::retryCount;
        Downloader::retryCount = 1;
        sh("mkdir -p " + work / "www/dist " + work / "t/target");
        target = work / "t/target";
    }
    void TearDown() override
    {
        CurlDownloader::sleepFunction = savedSleep;
        Downloader::retryCount = savedRetries;
    }

    void startServer()
    {
        server = std::make_unique<LoopbackServer>(std::vector<std::string>{"--root", work / "www"});
    }
    std::size_t gets() const { return server->requests().size(); }

    TempDir work;
    std::string target;
    std::unique_ptr<LoopbackServer> server;
    void (*savedSleep)(unsigned long) = nullptr;
    int savedRetries = 3;
};

TEST_F(FileFetcherTest, NetworkFileArrivesAndAMatchingCopyIsUsedAgain)
{
    std::string data;
    for (int i = 0; i < 50000; ++i) {
        data += static_cast<char>(i * 31 + 7);
    }
    writeFile(work / "www/dist/products.inf3", data);
    startServer();
    const std::string md5 = md5HexOfData(data);

    // The fetcher fetches below the directory of the source it is given.
    FileFetcher fetcher(server->url() + "dist/products.inf3", target);
    EXPECT_EQ(target + "/products.inf3", fetcher.fetch("products.inf3", md5, ""));
    EXPECT_EQ(data, readFile(target + "/products.inf3"));
    EXPECT_FALSE(exists(target + "/products.inf3.tmp"));
    EXPECT_EQ(1u, gets());

    // A matching copy is used again, whatever the case of the expected digest.
    EXPECT_EQ(target + "/products.inf3", fetcher.fetch("products.inf3", md5, ""));
    EXPECT_EQ(target + "/products.inf3", fetcher.fetch("products.inf3", upper(md5), ""));
    EXPECT_EQ(1u, gets());

    // Without a digest the file is downloaded every time and replaces the copy.
    writeFile(target + "/products.inf3", "stale");
    fetcher.fetch("products.inf3");
    EXPECT_EQ(data, readFile(target + "/products.inf3"));
    EXPECT_EQ(2u, gets());
}

TEST_F(FileFetcherTest, WrongDigestKeepsTheOlderCopyAndTheDownload)
{
    writeFile(work / "www/dist/x.rpm", "new content");
    writeFile(target + "/x.rpm", "older copy");
    startServer();
    FileFetcher fetcher(server->url() + "dist/", target);
    LogCapture log(2);
    try {
        fetcher.fetch("x.rpm", "0123456789abcdef0123456789abcdef");
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_EQ("The MD5 checksum of the " + target + "/x.rpm.tmp"
                  " file does not match the value specified in the configuration file.\n",
                  e.text());
        EXPECT_EQ((std::vector<int>{4, 1, 1, 2}), (std::vector<int>{e.e_class, e.repeat, e.sysState, e.support}));
    }
    EXPECT_NE(std::string::npos, log.text().find("MD5 mismatch: " + md5HexOfData("new content")));
    EXPECT_EQ("older copy", readFile(target + "/x.rpm"));
    EXPECT_EQ("new content", readFile(target + "/x.rpm.tmp"));
}

TEST_F(FileFetcherTest, SixtyFourDigitDigestsAreSha256)
{
    writeFile(work / "www/dist/p.rpm", "package bytes");
    startServer();
    FileFetcher fetcher(server->url() + "dist/", target);
    const std::string sha = sha256Of(work / "www/dist/p.rpm");
    ASSERT_EQ(64u, sha.size());
    EXPECT_EQ(target + "/p.rpm", fetcher.fetch("p.rpm", sha));
    EXPECT_EQ(target + "/p.rpm", fetcher.fetch("p.rpm", upper(sha)));
    EXPECT_EQ(1u, gets());
    std::string wrong = sha;
    wrong[10] = wrong[10] == '0' ? '1' : '0';
    EXPECT_THROW(fetcher.fetch("p.rpm", wrong), error);
    EXPECT_EQ(2u, gets());
}

TEST_F(FileFetcherTest, FailedTransferLeavesOnlyTheTmpFile)
{
    writeFile(target + "/missing.inf3", "kept");
    startServer();
    FileFetcher fetcher(server->url() + "dist/", target);
    try {
        fetcher.fetch("missing.inf3");
        ADD_FAILURE() << "no error";
    } catch (const http_error& e) {
        EXPECT_EQ(404, e.code);
        EXPECT_EQ(server->url() + "dist/missing.inf3", e.url);
    }
    EXPECT_TRUE(exists(target + "/missing.inf3.tmp"));
    EXPECT_EQ("kept", readFile(target + "/missing.inf3"));
}

TEST_F(FileFetcherTest, LocalSourceIsUsedInPlace)
{
    const std::string source = work / "www/dist";
    writeFile(source + "/products.inf3", "catalog");
    FileFetcher fetcher(source + "/", target);
    EXPECT_EQ(source + "/products.inf3", fetcher.fetch("products.inf3", md5HexOfData("catalog"), "other"));
    EXPECT_EQ("", sh("ls -A " + target).out);

    try {
        fetcher.fetch("products.inf3", md5HexOfData("something else"));
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_NE(std::string::npos, e.text().find("The MD5 checksum of the " + source + "/products.inf3 file"));
    }
    try {
        fetcher.fetch("absent.inf3");
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_EQ("The file " + source + "/absent.inf3 was not found.\n", e.text());
        EXPECT_EQ((std::vector<int>{4, 2, 1, 1}), (std::vector<int>{e.e_class, e.repeat, e.sysState, e.support}));
    }
    EXPECT_EQ("", sh("ls -A " + target).out);
}

TEST_F(FileFetcherTest, NamesThatLeaveTheTargetDirectoryAreRefused)
{
    sh("mkdir -p " + work / "www/P/shared");
    writeFile(work / "www/P/shared/x", "shared file");
    writeFile(work / "t/victim", "untouched");
    startServer();
    FileFetcher fetcher(server->url(), target);
    const std::string before = sh("cd " + work.path() + " && find . -path ./www -prune -o -print | sort").out;

    struct Case {
        std::string remote;
        std::string local;
        std::string refused;
    };
    const std::vector<Case> cases = {
        {"../../etc/passwd", "", "../../etc/passwd"},
        {"../victim", "", "../victim"},
        {"/etc/evil", "", "/etc/evil"},
        {"P/D/../../../victim", "", "P/D/../../../victim"},
        {"P/shared/x", "../victim", "../victim"},
        {"P/shared/x", "/tmp/evil", "/tmp/evil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote + " as " + c.local);
        try {
            fetcher.fetch(c.remote, "", c.local);
            ADD_FAILURE() << "not refused";
        } catch (const error& e) {
            EXPECT_EQ("Refusing to store a downloaded file outside the target directory: " + c.refused + "\n",
                      e.text());
            EXPECT_EQ((std::vector<int>{1, 1, 1, 3}), (std::vector<int>{e.e_class, e.repeat, e.sysState, e.support}));
        }
    }
    EXPECT_EQ(0u, gets());
    EXPECT_EQ(before, sh("cd " + work.path() + " && find . -path ./www -prune -o -print | sort").out);
    EXPECT_EQ("untouched", readFile(work / "t/victim"));

    // A name that comes back into the target directory works as before.
    EXPECT_EQ(target + "/P/D/../shared/x", fetcher.fetch("P/D/../shared/x"));
    EXPECT_EQ("shared file", readFile(target + "/P/shared/x"));
}

TEST_F(FileFetcherTest, OffsetsAndLocalNames)
{
    sh("mkdir -p " + work / "www/x/y");
    writeFile(work / "www/x/y/f", "deep");
    writeFile(work / "www/a:b*c?.rpm", "odd name");
    startServer();
    FileFetcher fetcher(server->url(), target);
    FileFetcher copy(fetcher);
    fetcher.setSubdirsOffset("");
    fetcher.setSubdirsOffset("x");
    fetcher.setSubdirsOffset("y/");
    EXPECT_EQ("x/y/", fetcher.getSubdirsOffset());
    EXPECT_EQ("", copy.getSubdirsOffset());
    EXPECT_NE(fetcher.progressRenderer(), copy.progressRenderer());

    EXPECT_EQ(target + "/x/y/f", fetcher.fetch("f"));
    EXPECT_EQ("deep", readFile(target + "/x/y/f"));
    EXPECT_EQ(target + "/a_b_c_.rpm", copy.fetch("a%3Ab%2Ac%3F.rpm", "", "a:b*c?.rpm"));
    EXPECT_EQ("odd name", readFile(target + "/a_b_c_.rpm"));
}

TEST_F(FileFetcherTest, ProgressCountsFilesAgainstTheCallersTotal)
{
    writeFile(work / "www/one", "1");
    writeFile(work / "www/two", "2");
    startServer();
    FileFetcher fetcher(server->url(), target);
    auto total = std::make_shared<ProgressValue<unsigned long>>();
    total->total = 2;
    fetcher.attachProgress(total);
    LogCapture log(0);
    fetcher.fetch("one");
    fetcher.fetch("two", md5HexOfData("2"));  // downloaded
    EXPECT_EQ(2u, total->current);
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("Downloading file (1 of 2) one: 100% was finished.")) << text;
    EXPECT_NE(std::string::npos, text.find("Downloading file (2 of 2) two: 100% was finished.")) << text;
    EXPECT_NE(std::string::npos, text.find("All files were downloaded.")) << text;

    // A copy found in place is reported as completed.
    fetcher.attachProgress(std::make_shared<ProgressValue<unsigned long>>());
    fetcher.fetch("two", md5HexOfData("2"));
    EXPECT_NE(std::string::npos, log.text().find("Downloading file two: completed.")) << log.text();
}

}  // namespace
