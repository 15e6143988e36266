// What a broken or hostile installation source gets from the installer binary:
// an error report naming the file, never a crash, a hang, a run away memory
// or a password in the clear. Every test runs in its own sandbox.
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using testsupport::readFile;
using testsupport::RunResult;
using testsupport::runMorvane;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const std::string exampleCatalog = std::string(MORVANE_SOURCE_DIR) + "/examples/catalog";
using testsupport::installerLog;

/// 40,000 levels hidden from a reader that takes "&#" as an ordinary character: each
/// reference reaches past an end tag to the next ";".
std::string hiddenLevels(const std::string& unit)
{
    std::string text;
    for (int i = 0; i < 40000; ++i) {
        text += unit;
    }
    return text;
}

std::string nested(int levels)
{
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
        open += "<x>";
        close += "</x>";
    }
    return open + close;
}

/// The sample catalog in a directory of its own, with one file changed.
class Catalog {
public:
    Catalog() { testsupport::sh("cp -r '" + exampleCatalog + "/.' '" + dir.path() + "'"); }

    /// Puts inner into the file just before the closing tag of its root element.
    void inject(const std::string& file, const std::string& inner)
    {
        std::string content = readFile(dir / file);
        const std::string::size_type end = content.rfind("</");
        content.insert(end, inner);
        writeFile(dir / file, content);
    }

    /// Makes products.inf3 the single build description given, with inner inside it.
    void singleBuild(const std::string& inner)
    {
        writeFile(dir / "products.inf3", readFile(dir / "quarn/12.6.1/debian-12-x86_64.inf3"));
        inject("products.inf3", inner);
    }

    TempDir dir;
};

struct Timed {
    RunResult result;
    double seconds;
};

Timed morvane(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    const auto began = std::chrono::steady_clock::now();
    RunResult r = testsupport::runMorvaneMeasured(args, env);
    return {r, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()};
}

}  // namespace

TEST(HostileCatalog, DeepOrInvalidFilesEndWithTheFilesParseError)
{
    const struct {
        const char* name;
        std::string file;  // empty: the single build description form
        std::string inner;
        std::string text;  // what the report (or for an add-on file the log) says
    } cases[] = {
        {"deep products.inf3", "products.inf3", nested(100000), "Elements nested deeper than 256 levels"},
        {"deep product file", "quarn/product.inf3", nested(100000), "Elements nested deeper than 256 levels"},
        {"deep add-on file", "addons/backup.inf3", nested(100000), "Elements nested deeper than 256 levels"},
        {"deep build description", "", nested(100000), "Elements nested deeper than 256 levels"},
        {"references hiding end tags in products.inf3", "products.inf3", hiddenLevels("<a x=\"&#x\"></a>x41;\">"),
         "Elements nested deeper than 256 levels"},
        {"references hiding end tags in a build description", "", hiddenLevels("<a>&#x</a>x41;"),
         "Elements nested deeper than 256 levels"},
        {"invalid byte in products.inf3", "products.inf3", "<x a='\xff'/>", "Invalid UTF-8 text"},
        {"invalid byte in a product file", "quarn/product.inf3", "<x a='\xc0\xaf'/>", "Invalid UTF-8 text"},
        {"invalid byte in an add-on file", "addons/backup.inf3", "\xed\xa0\x80", "Invalid UTF-8 text"},
        {"invalid byte in a build description", "", "<x>\xf8</x>", "Invalid UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Catalog catalog;
        if (c.file.empty()) {
            catalog.singleBuild(c.inner);
        } else {
            catalog.inject(c.file, c.inner);
        }
        const bool addon = c.file.rfind("addons/", 0) == 0;
        Timed text = morvane({"--show-all-releases", "--source", catalog.dir.path()});
        // Generous against a loaded machine; the unbounded parse took minutes.
        EXPECT_LT(text.seconds, testsupport::scaled(30));
        const std::string log = readFile(installerLog);
        if (addon) {
            // A faulty add-on file costs only its own add-ons.
            EXPECT_EQ(text.result.exitCode, 0) << text.result.out << text.result.err;
            EXPECT_NE(log.find("Error in parse " + catalog.dir.path()), std::string::npos) << log;
            EXPECT_NE(log.find(c.text), std::string::npos) << log;
            continue;
        }
        EXPECT_EQ(text.result.exitCode, 1) << text.result.out << text.result.err;
        EXPECT_NE(text.result.out.find("ERROR: "), std::string::npos) << text.result.out;
        EXPECT_NE(text.result.out.find(c.text), std::string::npos) << text.result.out;
        EXPECT_NE(text.result.out.find(c.file.empty() ? "products.inf3" : c.file), std::string::npos)
            << text.result.out;

        Timed xml = morvane({"--enable-xml-output", "--show-all-releases", "--source", catalog.dir.path()});
        EXPECT_LT(xml.seconds, testsupport::scaled(30));
        EXPECT_EQ(xml.result.exitCode, 0) << xml.result.err;
        EXPECT_NE(xml.result.out.find("status=\"error\""), std::string::npos) << xml.result.out;
        EXPECT_NE(xml.result.out.find(c.text), std::string::npos) << xml.result.out;
    }
}

TEST(HostileCatalog, ABrokenFeedCostsOnlyTheExtensionPackages)
{
    TempDir served;
    // Paced, so that what the server could send is little more than what
    // the installer read.
    writeFile(served / "script.json", R"({"/big": [{"size": 5242880, "chunk": 65536, "delay": 0.05}]})");
    writeFile(served / "brackets", std::string(1000000, '['));
    testsupport::LoopbackServer server({"--root", served.path(), "--script", served / "script.json"});
    const struct {
        const char* name;
        std::string url;
        std::string reason;
        const char* streamed;  ///< the scripted answer whose bytes the reader must stop taking at 1 MiB
    } cases[] = {
        {"a device", "file:///dev/zero", "Protocol \"file\" not supported", nullptr},
        {"5 MiB streamed", server.url() + "big", "the answer is larger than 1 MiB", "/big"},
        {"1 MB of brackets", server.url() + "brackets", "nested deeper than 256 levels", nullptr},
    };
    // What the same listing takes without an extension catalog, on this
    // machine: the installed-system source and the sanitizer's own memory
    // make most of it, and both vary with the host.
    long baselineKb = 0;
    {
        Catalog catalog;
        catalog.singleBuild("");
        Timed run = morvane({"--show-all-releases", "--source", catalog.dir.path()});
        ASSERT_EQ(run.result.exitCode, 0) << run.result.out << run.result.err;
        baselineKb = run.result.maxRssKb;
        ASSERT_GT(baselineKb, 0);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Catalog catalog;
        catalog.singleBuild("<ext_catalog url=\"" + c.url + "\"/>");
        Timed run = morvane({"--show-all-releases", "--source", catalog.dir.path()});
        EXPECT_EQ(run.result.exitCode, 0) << run.result.out << run.result.err;
        EXPECT_NE(run.result.out.find("quarn_12_6_1"), std::string::npos) << run.result.out;
        const std::string log = readFile(installerLog);
        EXPECT_NE(log.find("Failed to collect Extensions Catalog packages: "), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        // A bounded reader costs the answer it keeps (at most 1 MiB) and its
        // copies; a parser that built the million nested brackets into a
        // document would need hundreds of MiB more than the listing alone.
        EXPECT_LT(run.result.maxRssKb, baselineKb + 32 * 1024)
            << "peak resident memory in KiB, against " << baselineKb << " KiB without an extension catalog";
        if (c.streamed != nullptr) {
            // The reader stops at 1 MiB; what the server wrote beyond that lay
            // in the sockets' buffers when the connection closed.
            EXPECT_TRUE(testsupport::waitUntil("the end of the streamed answer", 30,
                                               [&] { return !server.sentBytes(c.streamed).empty(); }));
            for (long long sent : server.sentBytes(c.streamed)) {
                EXPECT_LT(sent, 2 * 1048576) << "bytes of the answer sent before the installer closed the connection";
            }
        }
    }
}

TEST(HostileSource, PasswordsNeverShowInTheLogTheOutputOrTheMail)
{
    TempDir home;
    const std::string mail = home / "mail";
    writeFile(mail, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + home / "mail-args" + "'\ncat > '" + home / "mail-body" +
                        "'\n");
    ::chmod(mail.c_str(), 0755);
    ::chmod(home.path().c_str(), 0755);
    const char* path = std::getenv("PATH");
    const std::vector<std::string> env = {"PATH=" + home.path() + ":" + (path ? path : "/usr/bin:/bin"),
                                          "XDG_CONFIG_HOME=" + home.path(), "LANG=C", "LC_ALL"};
    const struct {
        const char* name;
        std::string rc;
        std::vector<std::string> args;
    } cases[] = {
        {"a network source", "", {"--source", "http://u:Secr3t@127.0.0.1:1/"}},
        {"a source without the second slash", "", {"--source", "http:/u:Secr3t@127.0.0.1/"}},
        {"a command word and an equal sign", "", {"list", "--source=http:/u:Secr3t@127.0.0.1/"}},
        {"a misspelt rc key", "PROXY_PASSWD=Secr3t\n", {"--source", exampleCatalog}},
        {"a source in the rc file", "SOURCE=u:Secr3t@127.0.0.1/\n", {}},
        {"a password with a slash", "", {"--source", "http://u:Secr3t/Pa55@127.0.0.1:1/"}},
        {"a password with a blank", "", {"--source", "http://u:Secr3t Pa55@127.0.0.1:1/"}},
        {"a password with a blank in the rc file", "SOURCE=http://u:Secr3t Pa55@127.0.0.1:1/\n", {}},
        {"a proxy address with a password", "",
         {"--proxy-host", "http://u:Secr3t/Pa55@127.0.0.1", "--proxy-port", "1", "--source", "http://127.0.0.1:1/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fewest tries the program takes: one retry per download, after its pause.
        writeFile(home / ".morvanerc", "NOTIFY_EMAIL=root@localhost\nDOWNLOAD_RETRY_COUNT=1\n" + c.rc);
        std::vector<std::string> args = c.args;
        if (args.empty() || args[0] != "list") {
            args.insert(args.begin(), "--show-all-releases");
        }
        RunResult r = runMorvane(args, env);
        const std::string log = readFile(installerLog);
        EXPECT_NE(log.find("Command line arguments: "), std::string::npos);
        const std::string body = readFile(home / "mail-body");
        EXPECT_FALSE(body.empty()) << "no mail was sent";
        for (const char* secret : {"Secr3t", "Pa55"}) {
            EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
            EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
            EXPECT_EQ(log.find(secret), std::string::npos) << log;
            EXPECT_EQ(body.find(secret), std::string::npos) << body;
            EXPECT_EQ(readFile(home / "mail-args").find(secret), std::string::npos);
        }
        ::unlink((home / "mail-body").c_str());
    }
}

TEST(HostileSource, ARunsCommandLineShowsItsPasswordsMaskedWhileItRuns)
{
    // A proxy that takes the connection and never answers holds the run at
    // its first download.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    ASSERT_EQ(::fcntl(silent, F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    testsupport::Background run({MORVANE_BINARY, "--show-all-releases", "--source", "http://u:Secr3t@127.0.0.1:1/",
                                 "--proxy-host", "127.0.0.1", "--proxy-port", port, "--proxy-user", "p",
                                 "--proxy-password", "s3cret"});
    std::string cmdline;
    EXPECT_TRUE(testsupport::waitUntil("the run's arguments to be masked", 30, [&] {
        cmdline = testsupport::readProcessFile(run.pid(), "cmdline");
        // Not yet the program's own arguments (or none while it starts) hold no secret either.
        return cmdline.compare(0, std::strlen(MORVANE_BINARY), MORVANE_BINARY) == 0 &&
               cmdline.find("Secr3t") == std::string::npos && cmdline.find("s3cret") == std::string::npos;
    })) << cmdline;
    // Only the secrets are gone: the program's name and the rest stay for ps.
    const std::string shown = std::string(MORVANE_BINARY) + '\0' + "--show-all-releases" + '\0' + "--source" + '\0' +
                              "http://u:***@127.0.0.1:1/" + '\0';
    EXPECT_EQ(cmdline.compare(0, shown.size(), shown), 0) << cmdline;
    EXPECT_NE(cmdline.find(std::string("--proxy-password") + '\0' + "***" + '\0'), std::string::npos) << cmdline;
    EXPECT_LT(run.wait(0), 0) << "the run ended before it was looked at";
    // Once the download stalls at the proxy, it gives way to SIGTERM, and
    // the run ends as interrupted instead of going on to the catalog's
    // other file.
    int stalled = -1;
    EXPECT_TRUE(testsupport::waitUntil("the run's download to reach the proxy", 30, [&] {
        stalled = ::accept4(silent, nullptr, nullptr, SOCK_NONBLOCK);
        return stalled >= 0;
    }));
    // A download that noticed SIGTERM only once its stall time-out (60 s)
    // ended it would end the run as interrupted too, but that late.
    EXPECT_EQ(run.stop(testsupport::nominalBelow(10, 60)), 1) << run.out();
    if (stalled >= 0) {
        ::close(stalled);
    }
    EXPECT_NE(run.out().find("Interrupted by user"), std::string::npos) << run.out();
    ::close(silent);
}

TEST(HostileSource, AnAddressLibcurlCannotReadFailsAtOnceWithLibcurlsReason)
{
    // A "/", "@" or blank left bare in the password breaks the address
    // apart; asking again cannot mend it.
    for (const char* source : {"http://u:Sec/ret@127.0.0.1:1/", "http://u:Sec ret@127.0.0.1:1/"}) {
        SCOPED_TRACE(source);
        const auto start = std::chrono::steady_clock::now();
        RunResult r = runMorvane({"--show-all-releases", "--source", source});
        // Asked again, the address would cost the 3 + 7 + 15 s between the attempts.
        EXPECT_TRUE(testsupport::tookAtMost(testsupport::nominalBelow(6, 25), start, "the run"));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("URL using bad/illegal format or missing URL"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Sec"), std::string::npos) << r.out;
    }
}

TEST(HostileSource, ARunsPasswordsAreMaskedBeforeItSaysAWord)
{
    // The first word of a run whose user is not root is that it cannot
    // install, on its standard error: a full pipe there holds the run at it.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    const char byte = 'x';
    while (::write(ends[1], &byte, 1) == 1) {
    }
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, 0), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(devNull, 1) < 0 || ::dup2(ends[1], 2) < 0 ||
            ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(127);
        }
        ::execl(MORVANE_BINARY, MORVANE_BINARY, "--show-all-releases", "--source", "http://u:Secr3t@127.0.0.1:1/",
                "--proxy-password", "s3cret", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[1]);
    std::string call;
    EXPECT_TRUE(testsupport::waitUntil("the run to write to its full standard error", 60, [&] {
        call = testsupport::readProcessFile(pid, "syscall");
        // write(2, ...)
        return call.compare(0, 6, "1 0x2 ") == 0;
    })) << call;
    const std::string cmdline = testsupport::readProcessFile(pid, "cmdline");
    EXPECT_EQ(cmdline.find("Secr3t"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("s3cret"), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find(std::string("http://u:***@127.0.0.1:1/") + '\0' + "--proxy-password" + '\0' + "***"),
              std::string::npos)
        << cmdline;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ends[0]);
}

TEST(HostileSource, ACatalogFileOverWhatItsReaderAcceptsIsRefusedAndNotKept)
{
    Catalog catalog;
    const std::string oversized =
        R"([{"size": )" + std::to_string(16 * 1024 * 1024 + 1) + R"(, "length": null, "chunk": 1048576}])";
    writeFile(catalog.dir / "script.json",
              R"({"/big/products.inf3": )" + oversized + R"(, "/quarn/product.inf3": )" + oversized + "}");
    testsupport::LoopbackServer server({"--root", catalog.dir.path(), "--script", catalog.dir / "script.json"});
    for (const std::string file : {"big/products.inf3", "quarn/product.inf3"}) {
        SCOPED_TRACE(file);
        TempDir target;
        const std::string source = server.url() + (file == "big/products.inf3" ? file : "products.inf3");
        const RunResult r = runMorvane({"--show-all-releases", "--source", source, "--target", target.path()});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("Failed to download the file " + server.url() + file +
                             ":\nthe file is larger than 16 MiB, more than its reader accepts"),
                  std::string::npos)
            << r.out;
        // Nothing of it stays in the download folder, run after run.
        const std::string left = testsupport::sh("cd '" + target.path() + "' && find . -type f | sort").out;
        EXPECT_EQ(left, file == "big/products.inf3" ? "" : "./products.inf3\n") << left;
    }
}

TEST(HostileSource, AFailedCatalogDownloadOrAnUnknownSchemeLeavesNothing)
{
    Catalog catalog;
    writeFile(catalog.dir / "script.json", R"({"/broken/products.inf3": [{"status": 500, "body": "down"}]})");
    testsupport::LoopbackServer server({"--root", catalog.dir.path(), "--script", catalog.dir / "script.json"});
    const std::string address = server.url().substr(server.url().find("://"));
    struct Case {
        std::string source;
        std::string said;
    } cases[] = {
        {server.url() + "broken/products.inf3", "Failed to download the file " + server.url() + "broken/products.inf3"},
        {server.url() + "missing/", "Failed to download the file " + server.url() + "missing/products.inf3"},
        {"gopher" + address, "Failed to download the file gopher" + address + "products.inf3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        TempDir target;
        const RunResult r = runMorvane(
            {"--show-all-releases", "--source", c.source, "--target", target.path(), "--download-retry-count", "1"});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        const std::string left = testsupport::sh("cd '" + target.path() + "' && find . -type f").out;
        EXPECT_EQ(left, "") << left;
    }
    // The unknown scheme was refused before anything reached the server.
    for (const std::string& line : server.requests()) {
        EXPECT_EQ(line.find("gopher"), std::string::npos) << line;
    }
}
