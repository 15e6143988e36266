#include "packages/SourceUrl.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::LogCapture;

namespace {

/// Runs each case from inside a scratch directory that holds a directory
/// "repo" and a file "products.inf3".
class SourceUrlTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkdir((dir / "repo").c_str(), 0755), 0);
        testsupport::writeFile(dir / "products.inf3", "x");
        char buffer[4096];
        ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
        saved = buffer;
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(::chdir(saved.c_str()), 0); }

    testsupport::TempDir dir;
    std::string saved;
};

TEST_F(SourceUrlTest, NormalizationTable)
{
    const std::string here = dir.path();
    const struct {
        std::string given;
        std::string normalized;
    } cases[] = {
        {"", ""},
        {"file://repo", here + "/repo/"},
        {"file://" + here + "/repo", here + "/repo/"},
        {here + "/products.inf3", here + "/products.inf3"},
        {"repo", here + "/repo/"},
        {"repo/", here + "/repo/"},
        {"products.inf3", here + "/products.inf3"},
        {"/no/such/dir", "/no/such/dir"},
        {"file:///no/such/dir", "/no/such/dir"},
        {"C:\\mirror", "C:\\mirror"},
        {"missing", "http://missing/"},
        {"updates.example.com/dist", "http://updates.example.com/dist/"},
        {"http://updates.example.com", "http://updates.example.com/"},
        {"ftp://mirror.example.com", "ftp://mirror.example.com/"},
        {"http://host/dir/products.inf3", "http://host/dir/products.inf3"},
        {"http://host.inf3", "http://host.inf3/"},
        {"http://host/dir/file.txt", "http://host/dir/file.txt/"},
        {"http://host/dir/", "http://host/dir/"},
        {"http://", ""},
        {"ftp://", ""},
        // Scheme tests are exact: anything else goes through the path test first.
        {"HTTP://host", "HTTP://host/"},
        {"https://host/x", "https://host/x/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SourceUrl(c.given).url, c.normalized) << "given: " << c.given;
    }
}

TEST_F(SourceUrlTest, AssignmentNormalizesAndConvertsToText)
{
    SourceUrl source(std::string("http://a/"));
    source = "repo";
    const std::string& text = source;
    EXPECT_EQ(text, dir.path() + "/repo/");
    EXPECT_TRUE(isAbsolutePath(source));
    EXPECT_FALSE(isAbsolutePath(SourceUrl(std::string("C:\\mirror"))));
    EXPECT_FALSE(isAbsolutePath(""));
}

TEST_F(SourceUrlTest, LogsBeforeAndAfterWithoutThePassword)
{
    {
        LogCapture log(3);
        SourceUrl source(std::string("http://user:s3cret@host:8080/dist"));
        EXPECT_EQ(source.url, "http://user:s3cret@host:8080/dist/");
        EXPECT_EQ(log.text().find("s3cret"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("SourceUrl: original source url is http://user:***@host:8080/dist"),
                  std::string::npos)
            << log.text();
        EXPECT_NE(log.text().find("SourceUrl: fixed url is http://user:***@host:8080/dist/"), std::string::npos);
        EXPECT_NE(log.text().find("DEBUG: SourceUrl: process as network source, 'http://' or 'ftp://' proto "
                                  "specified."),
                  std::string::npos);
    }
    {
        LogCapture log(3);
        SourceUrl empty{std::string()};
        EXPECT_NE(log.text().find("SourceUrl: original source url is"), std::string::npos);
        EXPECT_EQ(log.text().find("fixed url"), std::string::npos) << log.text();
    }
}

TEST(SourceUrlText, DirAndBaseNames)
{
    EXPECT_EQ(dirNameOf("http://host/dist/products.inf3"), "http://host/dist/");
    EXPECT_EQ(baseNameOf("http://host/dist/products.inf3"), "products.inf3");
    EXPECT_EQ(dirNameOf("http://host/dist/"), "http://host/dist/");
    EXPECT_EQ(baseNameOf("http://host/dist/"), "");
    EXPECT_EQ(dirNameOf("plain"), "/");
    EXPECT_EQ(baseNameOf("plain"), "plain");
}

TEST(SourceUrlText, RedactUrlPassword)
{
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"http://u:p@h/x", "http://u:***@h/x"},
        {"ftp://u:p:q@h", "ftp://u:***@h"},
        {"http://u:p@ss@h/x", "http://u:***@h/x"},
        {"http://u@h/x", "http://u@h/x"},
        {"http://h:8080/dist/", "http://h:8080/dist/"},
        {"--source=http://u:p@h/ --target /tmp/x", "--source=http://u:***@h/ --target /tmp/x"},
        // The user part runs to the last "@" before the host, whatever it holds.
        {"http://user:Secr3t/Pw@host/", "http://user:***@host/"},
        {"http://user:Secr3t Pw@host/", "http://user:***@host/"},
        {"http://user:Se/cr3t P@w@host/dist", "http://user:***@host/dist"},
        {"http:/user:Secr3t/Pw@host/", "http:***@host/"},
        {"http://http:/user:Secr3t/Pw@host/", "http://http:***@host/"},
        {"https:user:Secr3t Pw@host", "https:***@host"},
        {"http:Secr3t@host/", "http:***@host/"},
        {"HTTP:\\user:Secr3t\\Pw@host\\", "HTTP:***@host\\"},
        {"socks5://user:Secr3t/Pw@proxy:1080", "socks5://user:***@proxy:1080"},
        {"user:Secr3t/Pw@host/dist", "user:***@host/dist"},
        {"SourceUrl: fixed url is http://user:Secr3t Pw@host/", "SourceUrl: fixed url is http://user:***@host/"},
        // A line's end ends an address; on one line the mask reaches the last "@", so it covers more than the
        // password rather than less.
        {"from http://a:S1/x@h1/ to ftp://b:S2 y@h2/", "from http://a:***@h2/"},
        {"http://u:S1 http://x@h/", "http://u:***@h/"},
        {"http://x://u@h/", "http://x:***@h/"},
        {"u:xh://a:b@h/", "u:***@h/"},
        {"get http://h/dist\nmail root@localhost", "get http://h/dist\nmail root@localhost"},
        {"deb [trusted=yes] http://u:Secr3t/Pw@h/debian bookworm main",
         "deb [trusted=yes] http://u:***@h/debian bookworm main"},
        // Text that only looks like a user part is hidden too: a log line loses nothing that matters.
        {"http://h/a:b@c", "http://h/a:***@c"},
        {"Error: no such host", "Error: no such host"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redactUrlPassword(c.given), c.shown) << c.given;
    }
}

TEST(SourceUrlText, NoSpellingOfTheSourceShowsItsPassword)
{
    for (const char* given :
         {"http://u:Secr3t@127.0.0.1:1/", "http:/u:Secr3t@127.0.0.1/", "u:Secr3t@127.0.0.1/dist", "https://u:Secr3t@h/x.inf3",
          "ftp://u:Secr3t@h", "http:\\u:Secr3t@h\\", "HTTP://u:Sec@r3t@h/", "http://u:Secr3t@h?x=1#f",
          "http://u:Secr3t/r3t@h/", "http://u:Secr3t r3t@h/", "http:/u:Sec/r3t@h/"}) {
        LogCapture log;
        const SourceUrl url(given);
        EXPECT_EQ(redactUrlPassword(given).find("Secr3t"), std::string::npos) << given;
        EXPECT_EQ(redactUrlPassword(url.str()).find("Secr3t"), std::string::npos) << url.str();
        EXPECT_EQ(redactUrlPassword(dirNameOf(url.str())).find("Secr3t"), std::string::npos) << url.str();
        EXPECT_EQ(log.text().find("Secr3t"), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("r3t"), std::string::npos) << log.text();
    }
}

}  // namespace
