#include "packages/Downloader.h"

#include "common/Termination.h"
#include "common/error.h"
#include "support/LoopbackServer.h"
#include "packages/ProgressValueRender.h"
#include "packages/http_error.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using testsupport::LogCapture;
using testsupport::LoopbackServer;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

/// The waits between attempts, one entry per second slept; tests do not sleep.
std::vector<unsigned long> sleeps;
std::function<void()> onSleep;

void recordSleep(unsigned long seconds)
{
    sleeps.push_back(seconds);
    if (onSleep) {
        onSleep();
    }
}

/// Records the text of a counter at every notification.
class TextRecorder : public ProgressValueObserver {
public:
    explicit TextRecorder(std::shared_ptr<ProgressValue<unsigned long>> watched) : value(std::move(watched)) {}
    void update() override { texts.push_back(value->text); }
    std::shared_ptr<ProgressValue<unsigned long>> value;
    std::vector<std::string> texts;
};

std::string randomBytes(std::size_t size)
{
    std::string data(size, '\0');
    unsigned state = 12345;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 23);
    }
    return data;
}

/// A loopback port with nothing listening on it.
int closedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedProxy = Downloader::proxy;
        savedRetries = Downloader::retryCount;
        savedSleep = CurlDownloader::sleepFunction;
        savedStall = CurlDownloader::stallSeconds;
        CurlDownloader::sleepFunction = &recordSleep;
        sleeps.clear();
        onSleep = nullptr;
        resetTermination();
    }
    void TearDown() override
    {
        Downloader::proxy = savedProxy;
        Downloader::retryCount = savedRetries;
        CurlDownloader::sleepFunction = savedSleep;
        CurlDownloader::stallSeconds = savedStall;
        onSleep = nullptr;
        resetTermination();
    }

    /// A server whose scripted paths answer as given (JSON), serving files from the work directory.
    std::unique_ptr<LoopbackServer> serve(const std::string& script, std::vector<std::string> extra = {})
    {
        writeFile(work / "script.json", script);
        std::vector<std::string> args = {"--root", work / "www", "--script", work / "script.json"};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<LoopbackServer>(args);
    }

    std::unique_ptr<CurlDownloader> downloader(const std::string& base, const std::string& relative)
    {
        std::unique_ptr<CurlDownloader> d(new CurlDownloader(work / "out/file", relative));
        d->addSource(base);
        return d;
    }

    TempDir work;
    Downloader::Proxy savedProxy;
    int savedRetries = 3;
    void (*savedSleep)(unsigned long) = nullptr;
    long savedStall = 60;
};

TEST_F(DownloaderTest, ServedFileArrivesByteForByteAndOnlyOnce)
{
    const std::string data = randomBytes(300000);
    testsupport::sh("mkdir -p " + work / "www/dist");
    writeFile(work / "www/dist/pkg.rpm", data);
    auto server = serve("{}");

    // The source URL gets its "/"; the relative path follows it.
    std::unique_ptr<CurlDownloader> d(new CurlDownloader(work / "out/sub/pkg.rpm", "pkg.rpm"));
    d->addSource(server->url() + "dist");
    EXPECT_EQ(server->url() + "dist/", d->sources.front());
    d->download();

    EXPECT_EQ(data, readFile(work / "out/sub/pkg.rpm"));
    EXPECT_EQ(CurlDownloader::stateDone, d->state);
    EXPECT_EQ(data.size(), d->bytes->current);
    EXPECT_EQ(data.size(), d->bytes->total);
    EXPECT_EQ(0u, d->attempts->current);

    d->download();  // a downloader transfers once
    EXPECT_EQ(1u, server->requests().size());
}

TEST_F(DownloaderTest, FailedAttemptsFollowTheRetrySchedule)
{
    struct Case {
        int retries;
        std::vector<unsigned long> waits;  // seconds slept, in order
    };
    const std::vector<Case> cases = {
        {3, std::vector<unsigned long>(3 + 7 + 15, 1)},
        {1, std::vector<unsigned long>(3, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retries);
        sleeps.clear();
        Downloader::retryCount = c.retries;
        auto server = serve(R"({"/always500": [{"status": 500, "body": "broken"}]})");
        auto d = downloader(server->url(), "always500");
        EXPECT_EQ(static_cast<unsigned long>(c.retries), d->attempts->total);
        auto recorder = std::make_shared<TextRecorder>(d->attempts);
        d->attempts->addObserver(recorder);
        try {
            d->download();
            ADD_FAILURE() << "no error";
        } catch (const http_error& e) {
            EXPECT_EQ(500, e.code);
            EXPECT_EQ(server->url() + "always500", e.url);
            EXPECT_EQ((std::vector<int>{1, 2, 1, 2}), (std::vector<int>{e.e_class, e.repeat, e.sysState, e.support}));
            EXPECT_EQ("Failed to download the file " + server->url() +
                          "always500:\nThe requested URL returned error: 500\n",
                      e.text());
        }
        EXPECT_EQ(c.waits, sleeps);
        EXPECT_EQ(static_cast<std::size_t>(c.retries + 1), server->requests().size());
        EXPECT_EQ(CurlDownloader::stateFailed, d->state);
        // The wait is counted down second by second, then cleared for the next attempt.
        ASSERT_GE(recorder->texts.size(), 4u);
        EXPECT_EQ("The requested URL returned error: 500. Will retry in 3 second(s)...", recorder->texts[0]);
        EXPECT_EQ("The requested URL returned error: 500. Will retry in 2 second(s)...", recorder->texts[1]);
        EXPECT_EQ("The requested URL returned error: 500. Will retry in 1 second(s)...", recorder->texts[2]);
        EXPECT_EQ("", recorder->texts[3]);
        // After the last attempt the counter shows the transfer error text.
        EXPECT_EQ("The requested URL returned error: 500", recorder->texts.back());
    }
}

TEST_F(DownloaderTest, StopCodesFailAtOnceOtherCodesAreRetried)
{
    Downloader::retryCount = 1;
    for (int code : {401, 402, 403, 404, 418, 405, 500}) {
        SCOPED_TRACE(code);
        sleeps.clear();
        const std::string path = "/code" + std::to_string(code);
        auto server = serve("{\"" + path + "\": [{\"status\": " + std::to_string(code) + "}]}");
        auto d = downloader(server->url(), path.substr(1));
        try {
            d->download();
            ADD_FAILURE() << "no error";
        } catch (const http_error& e) {
            EXPECT_EQ(code, e.code);
        }
        const bool retried = code == 405 || code == 500;
        EXPECT_EQ(retried ? 2u : 1u, server->requests().size());
        EXPECT_EQ(retried ? 3u : 0u, sleeps.size());
    }
}

TEST_F(DownloaderTest, ServerThatFailsTwiceThenAnswersGivesTheWholeFile)
{
    Downloader::retryCount = 3;
    auto server = serve(R"({"/flaky": [{"status": 503}, {"status": 500}, {"size": 70000}]})");
    auto d = downloader(server->url(), "flaky");
    d->download();
    EXPECT_EQ(70000u, readFile(work / "out/file").size());
    EXPECT_EQ(CurlDownloader::stateDone, d->state);
    EXPECT_EQ(std::vector<unsigned long>(3 + 7, 1), sleeps);
    EXPECT_EQ(2u, d->attempts->current);
    EXPECT_EQ(3u, server->requests().size());
}

TEST_F(DownloaderTest, ShorterAnswerOnRetryLeavesNoStaleBytes)
{
    // The first answer announces 5000 bytes and breaks off after 2000.
    auto server = serve(R"({"/shrink": [{"body": ")" + std::string(2000, 'a') +
                        R"(", "length": 5000}, {"body": ")" + std::string(100, 'b') + R"("}]})");
    auto d = downloader(server->url(), "shrink");
    d->download();
    EXPECT_EQ(std::string(100, 'b'), readFile(work / "out/file"));
}

TEST_F(DownloaderTest, RealWaitBetweenAttemptsIsThreeSeconds)
{
    CurlDownloader::sleepFunction = savedSleep;
    Downloader::retryCount = 1;
    auto server = serve(R"({"/down": [{"status": 500}]})");
    auto d = downloader(server->url(), "down");
    EXPECT_THROW(d->download(), http_error);
    const std::vector<double> times = server->requestTimes("/down");
    ASSERT_EQ(2u, times.size());
    EXPECT_GE(times[1] - times[0], 2.9);
    EXPECT_LT(times[1] - times[0], 4.5);
}

TEST_F(DownloaderTest, FtpFailureCarriesNoResponseCode)
{
    Downloader::retryCount = 1;
    auto d = downloader("ftp://127.0.0.1:" + std::to_string(closedPort()) + "/pub", "x.rpm");
    try {
        d->download();
        ADD_FAILURE() << "no error";
    } catch (const http_error& e) {
        EXPECT_EQ(0, e.code);
        EXPECT_NE(std::string::npos, e.text().find("Failed to download the file ftp://127.0.0.1:"));
    }
    EXPECT_EQ(3u, sleeps.size());
}

TEST_F(DownloaderTest, FullDiskFailsAtOnce)
{
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    auto server = serve(R"({"/big": [{"size": 300000}]})");
    CurlDownloader d("/dev/full", "big");
    d.addSource(server->url());
    try {
        d.download();
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_EQ("File could not be downloaded, probably due to insufficient amount of free disk space.\n\n",
                  e.text());
        EXPECT_EQ((std::vector<int>{4, 1, 1, 2}), (std::vector<int>{e.e_class, e.repeat, e.sysState, e.support}));
    }
    EXPECT_EQ(1u, server->requests().size());
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(DownloaderTest, FailuresBeforeTheTransfer)
{
    // No source: nothing is written and the downloader stays ready.
    {
        CurlDownloader d(work / "out/none", "x");
        try {
            d.download();
            ADD_FAILURE() << "no error";
        } catch (const error& e) {
            EXPECT_EQ((std::vector<int>{3, 1, 1, 3}), (std::vector<int>{e.e_class, e.repeat, e.sysState, e.support}));
        }
        EXPECT_FALSE(testsupport::sh("test -e " + work / "out/none").exitCode == 0);
        EXPECT_EQ(CurlDownloader::stateReady, d.state);
    }
    // The target's directory cannot be made: a plain file stands in its way.
    writeFile(work / "plain", "x");
    try {
        CurlDownloader d(work / "plain/sub/file", "x");
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_EQ("Unable to create the directory " + work / "plain/sub" + ".", e.lines.back());
        EXPECT_EQ(4, e.e_class);
    }
    // The target is a directory: it cannot be opened for writing.
    testsupport::sh("mkdir -p " + work / "dir");
    CurlDownloader d(work / "dir", "x");
    d.addSource("http://127.0.0.1:1/");
    try {
        d.download();
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(0u, e.text().find("Failed to open the file " + work / "dir" + " for writing: "));
    }
    EXPECT_EQ(CurlDownloader::stateReady, d.state);
}

TEST_F(DownloaderTest, OneRedirectIsFollowedTwoAreNot)
{
    Downloader::retryCount = 1;
    auto server = serve(R"({"/target": [{"body": "content"}],
        "/one": [{"status": 302, "headers": {"Location": "/target"}}],
        "/two": [{"status": 302, "headers": {"Location": "/one"}}]})");
    auto one = downloader(server->url(), "one");
    one->download();
    EXPECT_EQ("content", readFile(work / "out/file"));

    auto two = downloader(server->url(), "two");
    EXPECT_THROW(two->download(), http_error);
    EXPECT_EQ(3u, sleeps.size());  // the second redirect fails the attempt, which is retried
}

TEST_F(DownloaderTest, RedirectToALocalFileFailsAtOnceWithoutReadingIt)
{
    Downloader::retryCount = 3;
    writeFile(work / "secret", "local content");
    auto server = serve(R"({"/local": [{"status": 302, "headers": {"Location": "file://)" + work / "secret" + R"("}}]})");
    auto d = downloader(server->url(), "local");
    try {
        d->download();
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_NE(e.text().find("Failed to download the file " + server->url() + "local:\n"), std::string::npos)
            << e.text();
    }
    EXPECT_EQ(readFile(work / "out/file").find("local content"), std::string::npos);
    EXPECT_EQ(1u, server->requests().size());
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(DownloaderTest, ATransferThatStallsFailsItsAttemptAndIsRetried)
{
    CurlDownloader::stallSeconds = 2;
    Downloader::retryCount = 1;
    // One byte a second, well below the bound; the second answer comes at once.
    auto server = serve(R"({"/slow": [{"size": 600, "chunk": 1, "delay": 1}, {"body": "whole"}],
        "/stuck": [{"size": 600, "chunk": 1, "delay": 1}]})");
    auto slow = downloader(server->url(), "slow");
    slow->download();
    EXPECT_EQ("whole", readFile(work / "out/file"));
    EXPECT_EQ(3u, sleeps.size());

    sleeps.clear();
    auto stuck = downloader(server->url(), "stuck");
    const auto began = std::chrono::steady_clock::now();
    try {
        stuck->download();
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_NE(e.text().find("Failed to download the file " + server->url() + "stuck:\nOperation too slow. Less "
                                "than 10 bytes/sec transferred the last 2 seconds"),
                  std::string::npos)
            << e.text();
    }
    // An attempt that never stalled out would take its 600 s.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
              testsupport::scaledBelow(60.0, 600.0));
    EXPECT_EQ(2u, server->requestTimes("/stuck").size());
}

TEST_F(DownloaderTest, InterruptDuringTransferEndsItWithUserCancel)
{
    // 8 MB at 8 KB per 50 ms would take more than fifty seconds.
    auto server = serve(R"({"/slow": [{"size": 8000000, "chunk": 8192, "delay": 0.05}]})");
    auto d = downloader(server->url(), "slow");
    std::thread interrupter([&d] {
        testsupport::waitUntil("the first bytes of the transfer", 60, [&d] { return d->bytes->current != 0; },
                               std::chrono::milliseconds(10));
        requestTermination(2);
    });
    try {
        d->download();
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(2, e.e_class);
        EXPECT_EQ("Interrupted by user", e.lines.back());
    }
    interrupter.join();
    // Counted, not timed: a transfer that went on after the interrupt takes
    // the whole body at the server's pace, however loaded the machine.
    EXPECT_TRUE(testsupport::waitUntil("the server to see the transfer end", 30,
                                       [&server] { return !server->sentBytes("/slow").empty(); }));
    for (long long sent : server->sentBytes("/slow")) {
        EXPECT_LT(sent, 4000000) << "bytes of the 8 MB sent before the transfer ended";
    }
    EXPECT_TRUE(wasTerminated());
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(DownloaderTest, InterruptDuringWaitLetsTheNextAttemptFinishFirst)
{
    Downloader::retryCount = 3;
    auto server = serve(R"({"/later": [{"status": 500}, {"size": 5000}]})");
    auto d = downloader(server->url(), "later");
    onSleep = [] { requestTermination(0); };
    EXPECT_THROW(d->download(), error);
    EXPECT_EQ(2u, server->requests().size());
    EXPECT_EQ(5000u, readFile(work / "out/file").size());
    EXPECT_TRUE(wasTerminated());
}

TEST_F(DownloaderTest, FailureInsideTheProgressCallbackLeavesAfterTheTransfer)
{
    // A renderer that fails while the transfer runs: libcurl must see only an
    // abort, and the failure itself must reach the caller, without a retry.
    class Failing : public ProgressValueObserver {
    public:
        explicit Failing(std::shared_ptr<ProgressValue<unsigned long>> v) : value(std::move(v)) {}
        void update() override
        {
            if (value->current > 0) {
                throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                    << "renderer failed";
            }
        }
        std::shared_ptr<ProgressValue<unsigned long>> value;
    };
    auto server = serve(R"({"/file": [{"size": 100000}]})");
    auto d = downloader(server->url(), "file");
    auto failing = std::make_shared<Failing>(d->bytes);
    d->bytes->addObserver(failing);
    try {
        d->download();
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_EQ("renderer failed", e.lines.back());
    }
    EXPECT_EQ(CurlDownloader::stateFailed, d->state);
    EXPECT_EQ(1u, server->requests().size());
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(DownloaderTest, ProxyWithAuthenticationCarriesTheDownload)
{
    auto server = serve(R"({"/via": [{"body": "through the proxy"}]})");
    LoopbackServer proxy({"--proxy", "--proxy-auth", "pxuser:px-s3cret"});
    Downloader::setProxy("127.0.0.1", proxy.port);
    Downloader::setProxyCredentials("pxuser", "px-s3cret");
    {
        LogCapture log(3);
        auto d = downloader(server->url(), "via");
        d->download();
        EXPECT_EQ("through the proxy", readFile(work / "out/file"));
        EXPECT_EQ(std::string::npos, log.text().find("px-s3cret"));
    }
    ASSERT_EQ(1u, proxy.requests().size());
    EXPECT_NE(std::string::npos, proxy.requests()[0].find("PROXY " + server->url() + "via"));

    // A wrong password gets 407, which is retried like any other failure.
    Downloader::retryCount = 1;
    Downloader::setProxyCredentials("pxuser", "wrong");
    auto d = downloader(server->url(), "via");
    try {
        d->download();
        ADD_FAILURE() << "no error";
    } catch (const http_error& e) {
        EXPECT_EQ(407, e.code);
    }
    EXPECT_EQ(3u, proxy.requests().size());
    EXPECT_EQ(1u, server->requests().size());

    // An empty host switches the proxy off.
    Downloader::setProxy("", 0);
    auto direct = downloader(server->url(), "via");
    direct->download();
    EXPECT_EQ(3u, proxy.requests().size());
}

TEST_F(DownloaderTest, AProxyThatCannotBeReachedIsNamedAsTheProxy)
{
    auto server = serve(R"({"/via": [{"body": "never reached"}]})");
    const int port = closedPort();
    Downloader::setProxy("127.0.0.1", port);
    Downloader::retryCount = 1;
    auto d = downloader(server->url(), "via");
    const std::string text = testsupport::errorOf([&] { d->download(); });
    // libcurl names only an address; the proxy's port could as well be the server's.
    EXPECT_NE(text.find("Failed to download the file " + server->url() + "via:\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" (through the proxy server 127.0.0.1:" + std::to_string(port) + ")\n"), std::string::npos)
        << text;
    EXPECT_TRUE(server->requests().empty());

    // The server's own refusal through a working proxy is no proxy failure.
    LoopbackServer proxy({"--proxy"});
    Downloader::setProxy("127.0.0.1", proxy.port);
    auto missing = downloader(server->url(), "missing");
    const std::string refused = testsupport::errorOf([&] { missing->download(); });
    EXPECT_EQ(refused.find("through the proxy server"), std::string::npos) << refused;
}

TEST_F(DownloaderTest, ServerAuthentication)
{
    testsupport::sh("mkdir -p " + work / "www");
    writeFile(work / "www/secret.txt", "for members");
    auto server = serve("{}", {"--auth", "member:pw"});
    auto anonymous = downloader(server->url(), "secret.txt");
    try {
        anonymous->download();
        ADD_FAILURE() << "no error";
    } catch (const http_error& e) {
        EXPECT_EQ(401, e.code);
    }
    auto member = downloader(server->url(), "secret.txt");
    member->setAuth("member", "pw");
    member->download();
    EXPECT_EQ("for members", readFile(work / "out/file"));
}

TEST_F(DownloaderTest, CertificatesAreVerified)
{
    if (!testsupport::insideSandbox()) {
        GTEST_SKIP() << "trusting a test certificate needs the sandbox";
    }
    const std::string cert = work / "cert.pem";
    const std::string key = work / "key.pem";
    ASSERT_EQ(0, testsupport::sh("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                 " -addext subjectAltName=IP:127.0.0.1 -keyout " +
                                 key + " -out " + cert + " 2>/dev/null")
                     .exitCode);
    testsupport::sh("mkdir -p " + work / "www");
    writeFile(work / "www/icon.png", "secure bytes");
    auto server = serve("{}", {"--tls", cert, key});

    Downloader::retryCount = 1;
    auto untrusted = downloader(server->url("https"), "icon.png");
    try {
        untrusted->download();
        ADD_FAILURE() << "a self-signed certificate was accepted";
    } catch (const http_error& e) {
        EXPECT_NE(std::string::npos, e.text().find("certificate")) << e.text();
    }

    // Trusted by the system's bundle (inside the sandbox only), it works.
    const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
    const std::string saved = readFile(bundle);
    writeFile(bundle, saved + readFile(cert));
    auto trusted = downloader(server->url("https"), "icon.png");
    EXPECT_NO_THROW(trusted->download());
    writeFile(bundle, saved);
    EXPECT_EQ("secure bytes", readFile(work / "out/file"));
}

TEST_F(DownloaderTest, PasswordInTheSourceUrlIsNeverShown)
{
    auto server = serve("{}");
    const std::string base = "http://reader:hunter2@127.0.0.1:" + std::to_string(server->port) + "/missing/";
    LogCapture log(3);
    auto d = downloader(base, "products.inf3");
    try {
        d->download();
        ADD_FAILURE() << "no error";
    } catch (const http_error& e) {
        EXPECT_EQ(404, e.code);
        EXPECT_EQ(base + "products.inf3", e.url);  // callers compare the real URL
        EXPECT_EQ(std::string::npos, e.text().find("hunter2"));
        EXPECT_NE(std::string::npos, e.text().find("reader:***@127.0.0.1"));
    }
    EXPECT_EQ(std::string::npos, log.text().find("hunter2"));
    EXPECT_NE(std::string::npos, log.text().find("CurlDownloader: save url 'http://reader:***@"));
}

}  // namespace
