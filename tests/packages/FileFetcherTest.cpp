/*
 * These tests run FileFetcher against a loopback server, or a plain directory, and judge it by the
 * returned path, the files left in the target directory, the error text and the requests the
 * server logged. FileFetcherTest gives a test a temporary tree, with the served files under www
 * and the target under t/target, and replaces process-wide downloader settings for the length of
 * the test. Tests that use the network write their files first, then start the server, then build
 * the fetcher from its URL. FetchAllTest adds lists of files: it runs the same list one by one and
 * several at once and compares the two outcomes.
 */
#include "packages/FileFetcher.h"

#include "common/Md5.h"
#include "common/Termination.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "packages/Downloader.h"
#include "support/LoopbackServer.h"
#include "packages/ProgressValueRender.h"
#include "packages/http_error.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

using testsupport::LogCapture;
using testsupport::LoopbackServer;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::sh;
using testsupport::writeFile;

namespace {

// The search goes on behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty, as find would then match at
// every position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::string::size_type at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

/// Seconds since the epoch of the server's logged request of path.
double requestTime(const std::vector<std::string>& requests, const std::string& path)
{
    for (const std::string& line : requests) {
        // A log line begins with the time and ends with a space and the path. The space keeps
        // "/f1" from matching a line that ends in "/dist/f1", and the size check keeps the
        // subtraction from wrapping around on a short line.
        if (line.size() > path.size() && line.compare(line.size() - path.size() - 1, std::string::npos, " " + path) == 0) {
            // stod reads the leading number and stops at the first character that cannot belong to
            // it, so the rest of the line does no harm. The first matching request wins.
            return std::stod(line);
        }
    }
    // Callers should first make sure that the request was logged: -1 would pass a test that a time
    // difference is below some limit.
    return -1;
}

// Takes the place of CurlDownloader's sleep function, so waits that go through that hook cost the
// tests no time.
void noSleep(unsigned long) {}

// F_OK asks only whether the path can be reached, not whether it can be read. A directory counts
// as existing too.
bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

std::string upper(std::string text)
{
    for (char& c : text) {
        // toupper is undefined for negative values other than EOF, which a plain char can hold,
        // hence the step through unsigned char.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Takes the digest from the system's sha256sum, so the expected value does not come from the code
// under test. Cutting to 64 characters drops the line break; if the tool fails, the result is
// shorter, which a caller can check by its size.
std::string sha256Of(const std::string& path)
{
    return sh("sha256sum " + path + " | cut -c1-64").out.substr(0, 64);
}

/// A loopback server over work/www and a target directory work/t/target.
class FileFetcherTest : public ::testing::Test {
protected:
    // The sleep hook and the retry count are static members shared by the whole process, so their
    // values are saved here for TearDown. The count is set to 1 and not 0 because the cut.deb case
    // still needs a second attempt.
    void SetUp() override
    {
        savedSleep = CurlDownloader::sleepFunction;
        CurlDownloader::sleepFunction = &noSleep;
        savedRetries = Downloader::retryCount;
        Downloader::retryCount = 1;
        // The blank that ends the first path separates the two arguments of mkdir. The target lies
        // one level down in t, so a name such as "../victim" would still land inside the temporary
        // tree, where a test can see it.
        sh("mkdir -p " + work / "www/dist " + work / "t/target");
        target = work / "t/target";
    }
    // Puts the static settings back, so that other tests in the same process do not run with the
    // replaced sleep and retry count.
    void TearDown() override
    {
        CurlDownloader::sleepFunction = savedSleep;
        Downloader::retryCount = savedRetries;
    }

    // The server pointer is null until this runs, so url() and gets() may be used only afterwards.
    // Tests that need scripted answers create the server themselves with a --script argument.
    void startServer()
    {
        server = std::make_unique<LoopbackServer>(std::vector<std::string>{"--root", work / "www"});
    }
    // Counts all requests logged since the server started, whatever the path, so the tests compare
    // it with a running total.
    std::size_t gets() const { return server->requests().size(); }

    // Declared before the server and so destroyed after it: the directory outlives the server that
    // reads from it.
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
        // As 31 is odd, the values run through all 256 bytes before they repeat, starting 7, 38,
        // 69. Zero bytes and line breaks are among them, so a copy that treated the data as text
        // would differ.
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
    // The digest is left out, so nothing can show whether the stale copy is current; the request
    // count has to rise from 1 to 2.
    fetcher.fetch("products.inf3");
    EXPECT_EQ(data, readFile(target + "/products.inf3"));
    EXPECT_EQ(2u, gets());
}

// The content is checked before it replaces the copy in place: a mismatch raises an error, logs
// the digest that was computed and leaves the older file as it was. The 32-digit digest given here
// belongs to neither file, so the copy in place does not spare the download.
TEST_F(FileFetcherTest, WrongDigestKeepsTheOlderCopyAndDropsTheDownload)
{
    writeFile(work / "www/dist/x.rpm", "new content");
    writeFile(target + "/x.rpm", "older copy");
    startServer();
    FileFetcher fetcher(server->url() + "dist/", target);
    LogCapture log(2);
    try {
        fetcher.fetch("x.rpm", "0123456789abcdef0123456789abcdef");
        // Reached only when fetch returns normally, which would otherwise let the test pass
        // without checking any error.
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        // Named by where it came from, not by the installer's own download.
        EXPECT_EQ("The MD5 checksum of the " + server->url() + "dist/x.rpm"
                  " file does not match the value specified in the configuration file.\n",
                  e.text());
        // Comparing the four fields as one vector shows them together when one of them differs.
        EXPECT_EQ((std::vector<int>{4, 1, 1, 2}), (std::vector<int>{e.e_class, e.repeat, e.sysState, e.support}));
    }
    EXPECT_NE(std::string::npos, log.text().find("MD5 mismatch: " + md5HexOfData("new content")));
    EXPECT_EQ("older copy", readFile(target + "/x.rpm"));
    EXPECT_FALSE(exists(target + "/x.rpm.tmp"));
}

// The kind of digest follows from its length: 64 hex digits are compared as SHA-256, in either
// letter case, both for a fresh download and for a copy in place.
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
    // Changes one digit and keeps the length at 64, so the value is still taken as SHA-256. A '0'
    // becomes '1' and any other digit becomes '0', so the result is sure to differ.
    wrong[10] = wrong[10] == '0' ? '1' : '0';
    EXPECT_THROW(fetcher.fetch("p.rpm", wrong), error);
    // The copy in place does not match the wrong digest, so the file is asked for once more before
    // the error: the count goes from 1 to 2.
    EXPECT_EQ(2u, gets());
}

TEST_F(FileFetcherTest, FailedTransferLeavesNothingAndKeepsTheOlderCopy)
{
    writeFile(target + "/missing.inf3", "kept");
    startServer();
    FileFetcher fetcher(server->url() + "dist/", target);
    try {
        // Without a digest the copy in place is not enough and the server is asked. It has no such
        // file and answers 404.
        fetcher.fetch("missing.inf3");
        ADD_FAILURE() << "no error";
    } catch (const http_error& e) {
        EXPECT_EQ(404, e.code);
        EXPECT_EQ(server->url() + "dist/missing.inf3", e.url);
    }
    EXPECT_FALSE(exists(target + "/missing.inf3.tmp"));
    EXPECT_EQ("kept", readFile(target + "/missing.inf3"));
    // A file never fetched before leaves nothing either.
    EXPECT_THROW(fetcher.fetch("sub/absent.inf3"), http_error);
    // The subdirectory for sub/absent.inf3 is made and stays, but it is empty: the second ls
    // prints nothing after the two names from the first.
    EXPECT_EQ("missing.inf3\nsub\n", sh("ls " + target + " && ls -A " + target + "/sub").out);
}

// Two limits are tested, each with and without an announced length: the size listed for the file,
// and maxUnlistedBytes where no size is listed. In both cases the transfer has to end early and
// the earlier copy has to survive.
TEST_F(FileFetcherTest, DownloadsStopAtTheListedSizeOrTheReadersBound)
{
    const std::uint64_t savedBound = FileFetcher::maxUnlistedBytes;
    // Lowered to 1 MiB so that the 64 MiB answers go far beyond it. The member is static, so the
    // saved value is put back at the end.
    FileFetcher::maxUnlistedBytes = 1024 * 1024;
    // 64 MiB for a file listed at 4,096 bytes (or one listed nowhere), sent
    // with and without its length.
    const std::string huge = std::to_string(64 * 1024 * 1024);
    // Each path has a single scripted answer that serves both of its cases. A null length makes
    // the server send the body without announcing its size.
    writeFile(work / "script.json", R"({"/dist/unannounced": [{"size": )" + huge +
                                        R"(, "length": null, "chunk": 65536}],
                                        "/dist/announced": [{"size": )" + huge + R"(, "chunk": 65536}]})");
    server = std::make_unique<LoopbackServer>(
        std::vector<std::string>{"--root", work / "www", "--script", work / "script.json"});
    FileFetcher fetcher(server->url() + "dist/", target);
    struct Case {
        const char* name;
        // 0 stands for a file without a listed size, which is then held to maxUnlistedBytes.
        std::uint64_t listed;
        std::string reason;
    } cases[] = {
        {"unannounced", 4096, "the file is larger than the 4096 bytes listed for it"},
        {"announced", 4096, "the file is larger than the 4096 bytes listed for it"},
        {"unannounced", 0, "the file is larger than 1 MiB, more than its reader accepts"},
        {"announced", 0, "the file is larger than 1 MiB, more than its reader accepts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " listed at " + std::to_string(c.listed));
        writeFile(target + "/" + c.name, "an earlier copy");
        // Each path is used by two cases, so the server may already hold a count from the earlier
        // one. Remembering how many there are lets the wait below notice the entry that belongs to
        // this transfer.
        const std::size_t before = server->sentBytes(std::string("/dist/") + c.name).size();
        // The last value is true only if a size is listed: 4096 gives true, 0 gives false. The
        // digest does not fit the earlier copy, so that copy cannot be used in place of a
        // transfer.
        FileFetcher::Request request{c.name, "0123456789abcdef0123456789abcdef", "", c.listed, c.listed != 0};
        EXPECT_EQ(testsupport::errorOf([&] { fetcher.fetch(request); }),
                  "1112 Failed to download the file " + server->url() + "dist/" + c.name + ":\n" + c.reason + "\n");
        // Counted at the server: the transfer stopped near the bound, not at the end of the 64 MiB.
        EXPECT_TRUE(testsupport::waitUntil("the server to see the transfer end", 30, [&] {
            return server->sentBytes(std::string("/dist/") + c.name).size() > before;
        }));
        // back() is the count of the latest transfer. The limit is a quarter of the 64 MiB and
        // well above both bounds, since bytes that the server has handed to the connection count
        // as sent even if the client no longer reads them.
        EXPECT_LT(server->sentBytes(std::string("/dist/") + c.name).back(), 16 * 1024 * 1024);
        EXPECT_FALSE(exists(target + "/" + c.name + ".tmp"));
        EXPECT_EQ(readFile(target + "/" + c.name), "an earlier copy");
    }
    FileFetcher::maxUnlistedBytes = savedBound;
}

TEST_F(FileFetcherTest, SchemesBeyondWebAndFtpAreRefusedUnasked)
{
    writeFile(work / "www/dist/f", "content");
    startServer();
    // Keeps everything from "://" on, so that another scheme can be put in front of the same host
    // and port. If the request were made after all, it would reach this server and show up in its
    // count.
    const std::string address = server->url().substr(server->url().find("://"));
    for (const std::string scheme : {"gopher", "dict"}) {
        SCOPED_TRACE(scheme);
        FileFetcher fetcher(scheme + address + "dist/", target);
        const std::string text = testsupport::errorOf([&] { fetcher.fetch("f"); });
        // Only the beginning of the message is compared; the reason that follows the colon is left
        // open.
        EXPECT_NE(text.find("Failed to download the file " + scheme + address + "dist/f:\n"), std::string::npos)
            << text;
        EXPECT_EQ(sh("ls -A " + target).out, "");
    }
    // Nothing reached the server: the schemes were refused before any transfer.
    EXPECT_EQ(gets(), 0u);
}

// fetchDocument holds a file to tinybind::maxDocumentBytes, while plain fetch does not. The bound
// itself is still accepted and one byte more is refused, whether the size is announced or only
// shows during the transfer.
TEST_F(FileFetcherTest, DocumentsOverWhatTheirReaderAcceptsAreRefusedAndNotKept)
{
    const std::size_t bound = tinybind::maxDocumentBytes;
    writeFile(work / "www/dist/at-bound.inf3", std::string(bound, 'x'));
    writeFile(work / "www/dist/announced.inf3", std::string(bound + 1, 'x'));
    // Without a length the server only shows the size by sending it all.
    writeFile(work / "script.json",
              R"({"/dist/unannounced.inf3": [{"size": )" + std::to_string(bound + 1) + R"(, "length": null}]})");
    server = std::make_unique<LoopbackServer>(
        std::vector<std::string>{"--root", work / "www", "--script", work / "script.json"});
    FileFetcher fetcher(server->url() + "dist/products.inf3", target);
    EXPECT_EQ(target + "/at-bound.inf3", fetcher.fetchDocument("at-bound.inf3"));
    EXPECT_EQ(bound, readFile(target + "/at-bound.inf3").size());
    for (const std::string name : {"announced.inf3", "unannounced.inf3"}) {
        SCOPED_TRACE(name);
        writeFile(target + "/" + name, "an earlier copy");
        EXPECT_EQ(testsupport::errorOf([&] { fetcher.fetchDocument(name); }),
                  "1112 Failed to download the file " + server->url() + "dist/" + name +
                      ":\nthe file is larger than 16 MiB, more than its reader accepts\n");
        // Asked once: another try brings the same file.
        EXPECT_EQ(server->requestTimes("/dist/" + name).size(), 1u);
        EXPECT_FALSE(exists(target + "/" + name + ".tmp"));
        EXPECT_EQ(readFile(target + "/" + name), "an earlier copy");
    }
    // Other files have no such bound.
    EXPECT_EQ(bound + 1, readFile(fetcher.fetch("unannounced.inf3")).size());
}

// A source without a scheme is a directory whose files are used where they are. The returned path
// lies in the source, the local name "other" has no effect and nothing is written to the target.
// The digest is still checked, and a missing file gives an error of its own.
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

// A name is refused if it is absolute or climbs above the target directory, and this happens
// before any request is made. Names with ".." are allowed as long as they stay inside.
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
        // The name the message has to quote: the local name if one is given, otherwise the remote
        // one.
        std::string refused;
    };
    // "P/D/../../../victim" goes down two levels and up three, so it ends one level above the
    // target. In the last two entries the remote name is fine and only the local name leads
    // outside.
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
    // The returned path keeps its "D/.." part, yet it names the same file as P/shared/x, which is
    // read here.
    EXPECT_EQ("shared file", readFile(target + "/P/shared/x"));
}

// Offsets add up from call to call and apply both to the address asked for and to the place below
// the target. A copied fetcher has an offset and a progress renderer of its own.
TEST_F(FileFetcherTest, OffsetsAndLocalNames)
{
    sh("mkdir -p " + work / "www/x/y");
    writeFile(work / "www/x/y/f", "deep");
    writeFile(work / "www/a:b*c?.rpm", "odd name");
    startServer();
    FileFetcher fetcher(server->url(), target);
    FileFetcher copy(fetcher);
    // An empty offset adds nothing, "x" gets the slash it lacks and "y/" keeps the one it has,
    // which gives "x/y/".
    fetcher.setSubdirsOffset("");
    fetcher.setSubdirsOffset("x");
    fetcher.setSubdirsOffset("y/");
    EXPECT_EQ("x/y/", fetcher.getSubdirsOffset());
    EXPECT_EQ("", copy.getSubdirsOffset());
    EXPECT_NE(fetcher.progressRenderer(), copy.progressRenderer());

    EXPECT_EQ(target + "/x/y/f", fetcher.fetch("f"));
    EXPECT_EQ("deep", readFile(target + "/x/y/f"));
    // The remote name is percent-encoded for the address: %3A, %2A and %3F stand for ':', '*' and
    // '?'. The local name comes plain, and those three characters are stored as '_'. The copy has
    // no offset, so the file lies directly in the target.
    EXPECT_EQ(target + "/a_b_c_.rpm", copy.fetch("a%3Ab%2Ac%3F.rpm", "", "a:b*c?.rpm"));
    EXPECT_EQ("odd name", readFile(target + "/a_b_c_.rpm"));
}

// The caller sets the total and the fetcher raises the current count with each file, which yields
// the "(1 of 2)" and "(2 of 2)" in the messages.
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
    // The digest matches the copy from the earlier download, so no transfer takes place. The new
    // progress value was given no total, and the expected message has no "(n of m)" part.
    fetcher.fetch("two", md5HexOfData("2"));
    EXPECT_NE(std::string::npos, log.text().find("Downloading file two: completed.")) << log.text();
}

// --- several files at once -------------------------------------------------

/// What one run over a list of files left: the error, the log and the
/// target directory (every file with the MD5 of its content).
struct Outcome {
    // Stays empty if the whole list arrives.
    std::string failure;
    std::string log;
    std::string files;
};

class FetchAllTest : public FileFetcherTest {
protected:
    /// Runs the list over a fresh server and the target as before(): one
    /// by one (maxTransfers 1) or several at once.
    Outcome fetchAll(const std::vector<FileFetcher::Request>& requests, int transfers)
    {
        // Each run starts from the same target: b.deb with the content the server has and c.deb
        // with stale content. Without this the second run would find the files of the first in
        // place and the outcomes could not be compared.
        sh("rm -rf " + target + " && mkdir -p " + target);
        writeFile(target + "/b.deb", "b content");
        writeFile(target + "/c.deb", "stale c");
        if (!exists(work / "script.json")) {
            writeFile(work / "script.json", "{}");
        }
        // A new server for each run starts the scripted answers from the beginning, so the broken
        // first answer of cut.deb occurs in both runs.
        server = std::make_unique<LoopbackServer>(
            std::vector<std::string>{"--root", work / "www", "--script", work / "script.json"});
        const int saved = FileFetcher::maxTransfers;
        // The limit is static, so it is set for this run only and put back once the fetcher is
        // done.
        FileFetcher::maxTransfers = transfers;
        Outcome outcome;
        {
            LogCapture log(3);
            FileFetcher fetcher(server->url() + "dist/", target);
            auto total = std::make_shared<ProgressValue<unsigned long>>();
            total->total = requests.size();
            fetcher.attachProgress(total);
            try {
                const std::vector<std::string> paths = fetcher.fetchAll(requests);
                // The list gives one path per request, even where two requests name the same file.
                EXPECT_EQ(requests.size(), paths.size());
            } catch (const error& e) {
                outcome.failure = e.text();
            }
            outcome.log = log.text();
        }
        FileFetcher::maxTransfers = saved;
        // Each run has its own server, whose address may differ. With the address replaced by a
        // fixed text, the logs and errors of two runs can be compared as strings.
        outcome.log = replaceAll(outcome.log, server->url(), "<server>/");
        outcome.failure = replaceAll(outcome.failure, server->url(), "<server>/");
        // Sorting fixes the order of the lines. With -r, xargs does not start md5sum when the
        // target holds no files.
        outcome.files = sh("cd " + target + " && find . -type f | sort | xargs -r md5sum").out;
        server.reset();
        return outcome;
    }

    void serve(const std::map<std::string, std::string>& files)
    {
        for (const auto& file : files) {
            writeFile(work / ("www/dist/" + file.first), file.second);
        }
    }
};

// The run with one transfer at a time is the model: error text, log and files have to be the same
// when four may run at once, even though the transfers can then finish in another order.
TEST_F(FetchAllTest, SeveralAtOnceGiveWhatOneByOneGives)
{
    sh("mkdir -p " + work / "www/dist/sub");
    serve({{"a.deb", "a content"}, {"b.deb", "b content"}, {"c.deb", "c content"}, {"d.inf3", "headers"},
           {"sub/e.deb", "e content"}, {"h.deb", "h content"}, {"i.deb", "i content"}});
    // The first answer of cut.deb breaks off after 100 of 5000 bytes; the
    // retry brings the whole file, which alone must be checked.
    std::string cut;
    for (int i = 0; i < 5000; ++i) {
        // cut.deb has no file under www; its body is made by the server from the scripted size.
        // This formula therefore has to give the same bytes as the server does, or the expected
        // digest would not fit.
        cut += static_cast<char>((i * 7 + 3) % 251);
    }
    writeFile(work / "script.json",
              R"({"/dist/cut.deb": [{"size": 100, "length": 5000}, {"size": 5000}]})");
    const std::string sha = sha256Of(work / "www/dist/sub/e.deb");
    const FileFetcher::Request a{"a.deb", md5HexOfData("a content"), ""};
    const std::vector<FileFetcher::Request> whole = {
        a,                                          // downloaded
        {"b.deb", md5HexOfData("b content"), ""},   // in place already
        {"c.deb", md5HexOfData("c content"), ""},   // in place but stale
        {"d.inf3", "", ""},                         // no digest
        {"cut.deb", md5HexOfData(cut), ""},         // retried
        {"./a.deb", md5HexOfData("a content"), ""}, // the first one again
        {"sub/e.deb", sha, ""},
        {"h.deb", md5HexOfData("h content"), "local/h.deb"},
    };
    struct Case {
        const char* name;
        std::vector<FileFetcher::Request> requests;
        const char* failure;
    };
    std::vector<FileFetcher::Request> missing = whole;
    // Goes in after d.inf3 and before cut.deb, so four files come before the failure. The files
    // behind it may already be under way when several run at once, but they must not show in the
    // outcome.
    missing.insert(missing.begin() + 4, {"missing.deb", md5HexOfData("x"), ""});
    missing.push_back({"i.deb", "", ""});
    std::vector<FileFetcher::Request> mismatch = whole;
    // The file exists on the server, but the digest is that of other content, so the list ends at
    // the fourth entry after a complete download.
    mismatch.insert(mismatch.begin() + 3, {"i.deb", md5HexOfData("not i"), ""});
    const std::vector<Case> cases = {
        {"all arrive", whole, ""},
        {"a missing file ends the list", missing, "Failed to download the file <server>/dist/missing.deb"},
        {"a wrong digest ends the list", mismatch, "The MD5 checksum of "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome single = fetchAll(c.requests, 1);
        const Outcome several = fetchAll(c.requests, 4);
        // A result of 0 means that the error begins with the expected words; the rest of the text
        // is compared only between the two runs.
        EXPECT_EQ(0u, single.failure.find(c.failure)) << single.failure;
        EXPECT_EQ(single.failure, several.failure);
        EXPECT_EQ(single.log, several.log);
        EXPECT_EQ(single.files, several.files);
        EXPECT_EQ(std::string::npos, several.log.find("MD5 mismatch: " + md5HexOfData(cut)));
    }
}

TEST_F(FetchAllTest, AtMostFourTransfersRunAtOnce)
{
    // Each answer waits a second before its body: one by one, six files
    // would take six seconds.
    std::string script = "{";
    std::vector<FileFetcher::Request> requests;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "f" + std::to_string(i);
        // Builds one object with an entry per file; the comma goes before each entry but the
        // first.
        script += std::string(i == 0 ? "" : ", ") + "\"/dist/" + name + "\": [{\"size\": 1000, \"delay\": 1}]";
        requests.push_back({name, "", ""});
    }
    writeFile(work / "script.json", script + "}");
    server = std::make_unique<LoopbackServer>(
        std::vector<std::string>{"--root", work / "www", "--script", work / "script.json"});
    FileFetcher fetcher(server->url() + "dist/", target);
    // maxTransfers is not set here, so the test depends on the default being four.
    fetcher.fetchAll(requests);

    const std::vector<std::string> log = server->requests();
    // Stops the test if a request is absent or repeated, as the time differences below would then
    // mean nothing.
    ASSERT_EQ(6u, log.size());
    const double first = requestTime(log, "/dist/f0");
    // f1 to f3 are asked for while f0 is still on its way; f4 and f5 only
    // once f0 and f1 have arrived.
    for (const char* path : {"/dist/f1", "/dist/f2", "/dist/f3"}) {
        // The limit is just under the one-second delay, so the request must have come before f0
        // could be complete.
        EXPECT_LT(requestTime(log, path) - first, 0.9) << path;
    }
    // A little less than the full second leaves room for small differences in the recorded times.
    // f4 takes the place that f0 frees, and f5 the one that f1 frees.
    EXPECT_GE(requestTime(log, "/dist/f4") - first, 0.95);
    EXPECT_GE(requestTime(log, "/dist/f5") - requestTime(log, "/dist/f1"), 0.95);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(1000u, readFile(target + "/f" + std::to_string(i)).size());
    }
}

TEST_F(FetchAllTest, InterruptStopsEveryTransferAndDropsThoseAhead)
{
    // 8 MB at 8 KB per 50 ms would take more than fifty seconds each.
    writeFile(work / "script.json", R"({"/dist/s0": [{"size": 8000000, "chunk": 8192, "delay": 0.05}],
                                        "/dist/s1": [{"size": 8000000, "chunk": 8192, "delay": 0.05}],
                                        "/dist/s2": [{"size": 8000000, "chunk": 8192, "delay": 0.05}]})");
    server = std::make_unique<LoopbackServer>(
        std::vector<std::string>{"--root", work / "www", "--script", work / "script.json"});
    // Clears a request left from earlier, which would otherwise end the downloads before they
    // begin.
    resetTermination();
    // fetchAll blocks this thread, so the interrupt has to come from another one. It waits for
    // three logged requests, so that all the transfers have begun when it strikes.
    std::thread interrupter([this] {
        testsupport::waitUntil("the three downloads to begin", 60, [this] { return server->requests().size() >= 3; });
        requestTermination(2);
    });
    FileFetcher fetcher(server->url() + "dist/", target);
    try {
        fetcher.fetchAll({{"s0", "", ""}, {"s1", "", ""}, {"s2", "", ""}});
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_EQ("Interrupted by user", e.lines.back());
    }
    // A thread that is still joinable when it is destroyed ends the whole program, so it is joined
    // before the checks go on.
    interrupter.join();
    // Counted, not timed: a transfer that went on after the interrupt takes
    // its whole body at the server's pace, however loaded the machine.
    for (const char* path : {"/dist/s0", "/dist/s1", "/dist/s2"}) {
        EXPECT_TRUE(testsupport::waitUntil(std::string("the server to see the transfer of ") + path + " end", 30,
                                           [&] { return !server->sentBytes(path).empty(); }));
        for (long long sent : server->sentBytes(path)) {
            // Half of the 8,000,000 bytes: far more than should be sent after a prompt stop, yet
            // clearly less than a transfer that ran to its end.
            EXPECT_LT(sent, 4000000) << "bytes of the 8 MB of " << path << " sent before the transfer ended";
        }
    }
    EXPECT_TRUE(wasTerminated());
    // The request stays set until it is cleared, and it would interrupt the downloads of tests
    // that run later in the same process.
    resetTermination();
    // Not even the file whose turn it was leaves a download behind.
    EXPECT_EQ("", sh("ls " + target).out);
}

}  // namespace
