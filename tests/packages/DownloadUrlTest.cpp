#include "packages/DownloadUrl.h"

#include "common/error.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <chrono>

using testsupport::LoopbackServer;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

std::string asText(const std::vector<unsigned char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

class DownloadUrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(work / "script.json", R"({
            "/icon10k": [{"size": 10240}],
            "/big5m": [{"size": 5242880, "chunk": 65536}],
            "/moved": [{"status": 302, "headers": {"Location": "/icon10k"}, "body": "moved away"}],
            "/silent": [{"body": "late", "delay": 20}]})");
        server = std::make_unique<LoopbackServer>(
            std::vector<std::string>{"--root", work.path(), "--script", work / "script.json"});
    }

    TempDir work;
    std::unique_ptr<LoopbackServer> server;
};

TEST_F(DownloadUrlTest, BodiesAreReturnedAsTheServerSendsThem)
{
    EXPECT_EQ(10240u, downloadUrlToMemory(server->url() + "icon10k").size());
    // An error answer is content too, and a redirect is not followed.
    EXPECT_EQ("<html><body>not found</body></html>", asText(downloadUrlToMemory(server->url() + "missing")));
    EXPECT_EQ("moved away", asText(downloadUrlToMemory(server->url() + "moved")));
    EXPECT_EQ(3u, server->requests().size());
}

TEST_F(DownloadUrlTest, ResourceAboveOneMebibyteFails)
{
    try {
        downloadUrlToMemory(server->url() + "big5m");
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_EQ("File could not be downloaded, probably due to insufficient amount of free disk space.\n\n",
                  e.text());
        EXPECT_EQ((std::vector<int>{4, 1, 1, 2}), (std::vector<int>{e.e_class, e.repeat, e.sysState, e.support}));
    }
}

TEST_F(DownloadUrlTest, FailuresNameTheUrl)
{
    struct Case {
        std::string url;
        long timeout;
    };
    const std::vector<Case> cases = {
        {"file:///etc/hostname", 120},                        // only web schemes
        {"ftp://127.0.0.1:" + std::to_string(server->port) + "/x", 2},  // no FTP greeting comes
        {"http://127.0.0.1:1/icon.png", 120},                 // nothing listens
        {server->url() + "silent", 1},                        // never answers in time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto start = std::chrono::steady_clock::now();
        try {
            // The time-outs stretched as the limit below is.
            downloadUrlToMemory(c.url, static_cast<long>(testsupport::scaled(c.timeout)));
            ADD_FAILURE() << "no error";
        } catch (const error& e) {
            EXPECT_EQ(0u, e.text().find("Failed to download the file " + c.url + ":\n")) << e.text();
            EXPECT_EQ(4, e.e_class);
        }
        // Far below the 120 s a wait for the time-out would take.
        EXPECT_TRUE(testsupport::tookAtMost(30, start, "the failed download"));
    }
}

TEST_F(DownloadUrlTest, FtpIsAllowedBesideTheWebSchemes)
{
    // Icons may lie on an FTP server: the transfer is tried (and here fails to
    // connect), it is not refused as a disabled protocol.
    try {
        downloadUrlToMemory("ftp://127.0.0.1:1/icon.png", 5);
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(0u, e.text().find("Failed to download the file ftp://127.0.0.1:1/icon.png:\n")) << e.text();
        EXPECT_EQ(std::string::npos, e.text().find("not supported or disabled")) << e.text();
        EXPECT_NE(std::string::npos, e.text().find("onnect")) << e.text();
    }
}

TEST_F(DownloadUrlTest, EmptyUrlIsAnInternalError)
{
    try {
        downloadUrlToMemory("");
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(3, e.e_class);
        EXPECT_EQ(3, e.support);
        EXPECT_NE(std::string::npos, e.text().find("DownloadUrl")) << e.text();
    }
}

}  // namespace
