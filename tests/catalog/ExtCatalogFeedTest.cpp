#include "catalog/ExtCatalogFeed.h"

#include "CatalogTestSupport.h"
#include "support/LoopbackServer.h"
#include "catalog/BuildInfFile.h"
#include "catalog/CatalogSettings.h"
#include "catalog/ExtCatalogCurlFeedDownloader.h"
#include "common/error.h"
#include "packages/ExtCatalogPackage.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>
#include <sstream>
#include <string>

using testsupport::LogCapture;
using catalogtest::LoopbackServer;

namespace {

/// Hands out a fixed feed text and records what it was asked for.
class FixedFeed : public ExtCatalog::IFeedDownloader {
public:
    explicit FixedFeed(std::string text) : text(std::move(text)) {}
    std::string download(const std::string& platform, const std::string& version) override
    {
        asked = platform + " " + version;
        return text;
    }
    std::string text;
    std::string asked;
};

ExtCatalog::Feed::entries_t loadText(const std::string& text)
{
    return ExtCatalog::Feed(std::make_shared<FixedFeed>(text)).load("unix", "12.0");
}

std::string describe(const ExtCatalog::Feed::entries_t& entries)
{
    std::string out;
    for (const auto& e : entries) {
        out += e.first + ":" + e.second.name + "|" + e.second.version + "|" + e.second.release + "|" +
               e.second.download_url + ";";
    }
    return out;
}

std::string errorText(const std::function<void()>& action, int expectedClass)
{
    try {
        action();
    } catch (const error& e) {
        EXPECT_EQ(e.e_class, expectedClass) << e.text();
        return e.text();
    }
    ADD_FAILURE() << "no error";
    return std::string();
}

const char* const twoExtensions = R"([
  {"code": "b", "name": "Bravo", "version": "2.0", "release": 3, "download_url": "https://ext.example/b.zip"},
  {"code": "a", "name": "Alpha", "version": "1.5", "release": "1", "download_url": "https://ext.example/a.zip",
   "extra": {"ignored": true}}
])";

/// A feed directory served on loopback.
struct ServedFeed {
    explicit ServedFeed(const std::string& body)
    {
        testsupport::writeFile(dir / "feed.json", body);
    }
    testsupport::TempDir dir;
    LoopbackServer server{dir.path()};
};

}  // namespace

TEST(ExtCatalogFeed, ItemsBecomeEntriesByCode)
{
    LogCapture log;
    const std::string expected = "a:Alpha|1.5|1|https://ext.example/a.zip;b:Bravo|2.0|3|https://ext.example/b.zip;";
    EXPECT_EQ(describe(loadText(twoExtensions)), expected);
    // An object root gives the same entries; the items' own keys mean nothing.
    EXPECT_EQ(describe(loadText(R"({"x": {"code": "b", "name": "Bravo", "version": "2.0", "release": "3",
        "download_url": "https://ext.example/b.zip"}, "y": {"code": "a", "name": "Alpha", "version": "1.5",
        "release": "1", "download_url": "https://ext.example/a.zip"}})")),
              expected);
    EXPECT_EQ(log.text(), "Downloading Extensions Catalog feed...\nDownloading Extensions Catalog feed...\n");
}

TEST(ExtCatalogFeed, BadItemsAreSkippedAndTheLastOfACodeWins)
{
    LogCapture log;
    const auto entries = loadText(R"([
        {"name": "No code", "version": "1", "release": "1", "download_url": "u0"},
        {"code": "a", "name": "First", "version": "1", "release": "1", "download_url": "u1"},
        {"code": "a", "name": "Second", "version": "2", "release": "2", "download_url": "u2"},
        {"code": "c", "version": "1", "release": "1", "download_url": "u3"},
        "not an object"
    ])");
    EXPECT_EQ(describe(entries), "a:Second|2|2|u2;");
    std::size_t skipped = 0;
    for (std::size_t at = 0; (at = log.text().find("Failed to parse Extensions Catalog feed item: ", at)) !=
                             std::string::npos;
         ++at) {
        ++skipped;
    }
    EXPECT_EQ(skipped, 3u) << log.text();

    for (const char* empty : {"[]", "{}"}) {
        LogCapture quiet;
        EXPECT_TRUE(loadText(empty).empty());
        EXPECT_EQ(quiet.text(), "Downloading Extensions Catalog feed...\n");
    }
}

TEST(ExtCatalogFeed, TextThatIsNotJsonFails)
{
    LogCapture log;
    const std::string text = errorText([] { loadText("<html><body>Not Found</body></html>"); }, 4);
    EXPECT_EQ(text.rfind("Failed to parse Extensions Catalog feed: ", 0), 0u) << text;
}

TEST(ExtCatalogFeed, DeepNestingIsRefusedBeforeTheParserDescends)
{
    LogCapture log;
    const std::string brackets = errorText([] { loadText(std::string(1000000, '[')); }, 4);
    EXPECT_EQ(brackets, "Failed to parse Extensions Catalog feed: arrays and objects nested deeper than 256 "
                        "levels.\n");
    // Brackets inside strings are text; a shallow feed with them reads.
    const auto entries = loadText(R"([{"code": "a[[[", "name": "{{{\"[[", "version": "1", "release": "1",
        "download_url": "u"}])");
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, "a[[[");
}

TEST(ExtCatalogFeed, ImpossibleArgumentsAreInternalErrors)
{
    errorText([] { ExtCatalog::CurlFeedDownloader(""); }, 3);
    errorText([] { ExtCatalog::Feed(std::shared_ptr<ExtCatalog::IFeedDownloader>()); }, 3);
    ExtCatalog::CurlFeedDownloader downloader("http://127.0.0.1:9/feed");
    errorText([&] { downloader.download("", "1"); }, 3);
    errorText([&] { downloader.download("unix", ""); }, 3);
}

TEST(ExtCatalogCurlFeedDownloader, AsksTheServiceForPlatformAndVersion)
{
    ServedFeed feed(twoExtensions);
    LogCapture log;
    const auto entries = ExtCatalog::Feed(feed.server.url() + "feed.json").load("unix", "12.0");
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(feed.server.requests(), "GET /feed.json?platform=unix&version=12.0&zu-compatible 200\n");
    EXPECT_NE(log.text().find("Debug: download extension catalog feed: " + feed.server.url() +
                              "feed.json?platform=unix&version=12.0&zu-compatible\n"),
              std::string::npos)
        << log.text();

    // A query already in the feed URL is not merged.
    ExtCatalog::CurlFeedDownloader withQuery(feed.server.url() + "feed.json?channel=beta");
    EXPECT_EQ(withQuery.requestUrl("unix", "1"),
              feed.server.url() + "feed.json?channel=beta?platform=unix&version=1&zu-compatible");
}

TEST(ExtCatalogCurlFeedDownloader, TransportFailuresAndErrorPages)
{
    ServedFeed feed(twoExtensions);
    LogCapture log;
    // An error page is a body like any other; it fails as JSON.
    const std::string notFound =
        errorText([&] { ExtCatalog::Feed(feed.server.url() + "missing.json").load("unix", "1"); }, 4);
    EXPECT_EQ(notFound.rfind("Failed to parse Extensions Catalog feed: ", 0), 0u) << notFound;

    const std::string refused = errorText([] { ExtCatalog::Feed("http://127.0.0.1:9/feed").load("unix", "1"); }, 4);
    EXPECT_EQ(refused.rfind("Failed to download Extension Catalog feed by the URL "
                            "http://127.0.0.1:9/feed?platform=unix&version=1&zu-compatible:\n",
                            0),
              0u)
        << refused;

    // Credentials in the feed address stay out of the log and the message.
    const std::string secret = errorText(
        [] { ExtCatalog::Feed("http://user:secret@127.0.0.1:9/feed").load("unix", "1"); }, 4);
    EXPECT_EQ(secret.find("secret"), std::string::npos) << secret;
    EXPECT_EQ(log.text().find("secret"), std::string::npos);
}

TEST(ExtCatalogCurlFeedDownloader, OnlyTheWebSchemesAndABoundedAnswer)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "script.json", R"({
        "/big": [{"size": 5242880, "chunk": 65536}],
        "/to-file": [{"status": 302, "headers": {"Location": "file:///dev/zero"}}]
    })");
    testsupport::LoopbackServer server({"--root", dir.path(), "--script", dir / "script.json"});
    LogCapture log;
    const struct {
        std::string url;
        std::string reason;  // what the download error says after the URL
    } cases[] = {
        {"file:///dev/zero", "Protocol \"file\" not supported"},
        {server.url() + "to-file", "Protocol \"file\" not supported"},
        {server.url() + "big", "the answer is larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        const std::string text = errorText([&] { ExtCatalog::Feed(c.url).load("unix", "1"); }, 4);
        EXPECT_EQ(text.rfind("Failed to download Extension Catalog feed by the URL " + c.url, 0), 0u) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
}

TEST(BuildInfFileExtCatalog, FeedEntriesBecomePackagesInCodeOrder)
{
    ServedFeed feed(R"([
      {"code": "b", "name": "Bravo", "version": "2.0", "release": "3", "download_url": "https://ext.example/b.zip"},
      {"code": "a", "name": "Alpha", "version": "1.5", "release": "1", "download_url": "https://ext.example/a.zip"},
      {"code": "c", "name": "", "version": "1", "release": "0", "download_url": "https://ext.example/c.zip"}
    ])");
    const std::string path = catalogtest::writeFixture("ext.inf3", R"(<build os_name="Linux" os_vendor="Debian"
        os_version="12" os_arch="x86_64" environment="" build_dir="base">
      <product id="quarn"><release id="r" version="18.0"/></product>
      <component name="own" description="Own words"><keypackages><keypackage name="ext-a"/></keypackages></component>
      <component name="first" description=""><keypackages><keypackage name="ext-a"/></keypackages></component>
      <component name="second" description=""><keypackages><keypackage name="ext-a"/></keypackages></component>
      <component name="cee" description=""><keypackages><keypackage name="ext-c"/></keypackages></component>
      <ext_catalog url=")" + feed.server.url() + R"(feed.json">
        <package name="template" file="x.rpm" version="0" release="0" arch="x86_64" classes="extension"/>
      </ext_catalog>
    </build>)");
    LogCapture log;
    BuildInfFile file(path, "ext.inf3");

    EXPECT_EQ(feed.server.requests(), "GET /feed.json?platform=unix&version=18.0&zu-compatible 200\n");
    ASSERT_EQ(file.ext_catalog_packages.size(), 3u);
    const char* const names[] = {"ext-a", "ext-b", "ext-c"};
    const char* const versions[] = {"1.5-1", "2.0-3", "1-0"};
    for (std::size_t i = 0; i < 3; ++i) {
        auto* p = static_cast<ExtCatalogPackage*>(file.ext_catalog_packages[i]);
        EXPECT_STREQ(p->getName(), names[i]);
        EXPECT_EQ(p->getType(), Package::TYPE_EXTCATALOG);
        EXPECT_STREQ(p->getArch(), "noarch");
        EXPECT_EQ(p->getCode(), std::string(names[i]).substr(4));
        std::ostringstream printed;
        printed << *p;
        EXPECT_EQ(printed.str(), std::string(names[i]) + "-" + versions[i] + ".noarch");
        // The template's other attributes stay on the package's element.
        EXPECT_STREQ(p->getElement()->Attribute("classes"), "extension");
        EXPECT_STREQ(p->getElement()->Attribute("file"), "");
        EXPECT_EQ(p->classes().count("extension"), 1u);
    }
    auto* alpha = static_cast<ExtCatalogPackage*>(file.ext_catalog_packages[0]);
    EXPECT_EQ(alpha->getDisplayName(), "Alpha");
    EXPECT_EQ(alpha->getDownloadUrl(), "https://ext.example/a.zip");

    // The name goes to the first component without its own description only;
    // an entry without a name changes nothing.
    ASSERT_EQ(file.components.size(), 4u);
    EXPECT_EQ(file.components[0]->description, "Own words");
    EXPECT_EQ(file.components[1]->description, "Alpha");
    EXPECT_EQ(file.components[2]->description, "second (description empty)");
    EXPECT_EQ(file.components[3]->description, "cee (description empty)");
}

TEST(BuildInfFileExtCatalog, UnreachableFeedStillLoadsTheBuild)
{
    const std::string path = catalogtest::writeFixture("ext-down.inf3", R"(<build os_name="Linux" os_vendor="Debian"
        os_version="12" os_arch="x86_64" environment="" build_dir="base">
      <product id="quarn"><release id="r" version="18.0"/></product>
      <component name="c" description="C"><keypackages><keypackage name="k"/></keypackages></component>
      <ext_catalog url="http://127.0.0.1:9/feed"/>
      <preferred_packages><package name="after-the-feed"/></preferred_packages>
    </build>)");
    LogCapture log;
    BuildInfFile file(path, "ext-down.inf3");
    EXPECT_TRUE(file.ext_catalog_packages.empty());
    EXPECT_EQ(file.preferred_packages, std::vector<std::string>{"after-the-feed"});
    EXPECT_NE(log.text().find("No package section in ext_catalog section\n"), std::string::npos);
    EXPECT_NE(log.text().find("Failed to collect Extensions Catalog packages: Failed to download Extension Catalog "
                              "feed by the URL http://127.0.0.1:9/feed?platform=unix&version=18.0&zu-compatible:\n"),
              std::string::npos)
        << log.text();
}

TEST(BuildInfFileExtCatalog, BuildWithoutReleaseVersionAsksNoFeed)
{
    ServedFeed feed(twoExtensions);
    const std::string path = catalogtest::writeFixture("ext-noversion.inf3", R"(<build os_name="Linux"
        os_vendor="Debian" os_version="12" os_arch="x86_64" environment="" build_dir="base">
      <product id="quarn"><release id="r"/></product>
      <component name="c" description="C"><keypackages><keypackage name="k"/></keypackages></component>
      <ext_catalog url=")" + feed.server.url() + R"(feed.json"/>
    </build>)");
    LogCapture log(3);
    BuildInfFile file(path, "ext-noversion.inf3");
    EXPECT_TRUE(file.ext_catalog_packages.empty());
    EXPECT_NE(log.text().find("No release version in this build, ext_catalog section skipped\n"), std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("internal error"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("Failed to collect"), std::string::npos) << log.text();
}

TEST(BuildInfFileExtCatalog, SettingOverridesTheUrlAttribute)
{
    ServedFeed feed(R"([{"code": "z", "name": "Zulu", "version": "1", "release": "1", "download_url": "u"}])");
    // Without a "url" attribute the setting alone is enough.
    const std::string path = catalogtest::writeFixture("ext-setting.inf3", R"(<build os_name="Linux"
        os_vendor="Debian" os_version="12" os_arch="x86_64" environment="" build_dir="base">
      <product id="quarn"><release id="r" version="18.0"/></product>
      <component name="c" description="C"><keypackages><keypackage name="k"/></keypackages></component>
      <ext_catalog/>
    </build>)");
    LogCapture log;
    catalogSettings::extCatalogUrl = feed.server.url() + "feed.json";
    std::unique_ptr<BuildInfFile> file;
    EXPECT_NO_THROW(file.reset(new BuildInfFile(path, "ext-setting.inf3")));
    catalogSettings::extCatalogUrl.clear();
    ASSERT_TRUE(file);
    ASSERT_EQ(file->ext_catalog_packages.size(), 1u);
    EXPECT_STREQ(file->ext_catalog_packages[0]->getName(), "ext-z");
}
