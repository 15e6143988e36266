// The web wizard's run mode through the installer binary: the web server
// process it forks, the requests of its socket answered turn by turn (sent
// by the same frame client the transport tests use), and its ways to end.
// Every test runs in a sandbox of its own, where port 8447 and the socket
// path are private.
#include "support/LoopbackServer.h"
#include "support/SampleCatalog.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"
#include "support/WebRun.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using testsupport::Background;
using testsupport::readFile;
using testsupport::RunResult;
using testsupport::SampleCatalog;
using testsupport::sh;
using testsupport::TempDir;
using testsupport::writeFile;
using webrun::Answer;
using webrun::command;
using webrun::commandLineHas;
using webrun::descendantsOf;
using webrun::frameClient;
using webrun::quarn1260;
using webrun::socketPath;
using webrun::startRecommendedInstallation;
using webrun::waitForInstallation;
using webrun::WebRun;

namespace {

using testsupport::installerLog;

std::vector<std::string> webArgs(const std::string& source)
{
    std::vector<std::string> args{"--web-interface", "--without-ssl", "--disable-browser"};
    if (!source.empty()) {
        args.insert(args.end(), {"--source", source});
    }
    return args;
}

bool listening8447()
{
    return sh("ss -Hltn 'sport = :8447'").out.find("8447") != std::string::npos;
}

std::string programOf(int pid)
{
    char program[4096] = {};
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), program, sizeof program - 1);
    return n > 0 ? std::string(program, static_cast<std::size_t>(n)) : std::string();
}

/// The back end's children that run its own program: its web server, not
/// the commands of an installation.
std::vector<int> webServersOf(int backEnd)
{
    const std::string program = programOf(backEnd);
    std::vector<int> servers;
    for (int child : webrun::childrenOf(backEnd)) {
        if (!program.empty() && programOf(child) == program) {
            servers.push_back(child);
        }
    }
    return servers;
}

class WebMode : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testsupport::insideSandbox()); }
};

/// Signals the back end and checks that the mode ends as a command-line run
/// on a signal does: at once, exit 1 with the cancellation, its lock free,
/// its web server, socket and whatever else it started gone.
void expectEndOnSignal(WebRun& web, int signal, double seconds)
{
    const int backEnd = web.background().pid();
    const std::vector<int> started = descendantsOf(backEnd);
    ASSERT_FALSE(started.empty()) << "no web server";
    ASSERT_EQ(::kill(backEnd, signal), 0);
    EXPECT_EQ(web.background().wait(seconds), 1) << web.background().out() << web.background().err();
    EXPECT_NE(web.background().out().find("ERROR: Interrupted by user"), std::string::npos)
        << web.background().out();
    for (int pid : started) {
        EXPECT_TRUE(testsupport::waitForEnd(pid, 10, "a process the web mode started"));
    }
    EXPECT_FALSE(listening8447());
    EXPECT_NE(::access(socketPath, F_OK), 0);
    const RunResult status = testsupport::runMorvane({"--query-status"});
    EXPECT_EQ(status.out.rfind("\nQuarn Installer is not running.\n\nMorvane failed: Interrupted by user\n", 0), 0u)
        << status.out;
}

}  // namespace

TEST_F(WebMode, EndsOnASignalWhileItStarts)
{
    SampleCatalog sample;
    // A catalog whose answer never comes holds the first load.
    TempDir served;
    writeFile(served / "script.json", R"({"/products.inf3": [{"size": 100000, "chunk": 1, "delay": 3600}]})");
    testsupport::LoopbackServer stalling({"--script", served / "script.json"});
    struct Row {
        const char* moment;
        int signal;
        std::string source;
        bool waitForTheCatalog;
    } rows[] = {
        {"the web server listens", SIGTERM, sample.url() + "products.inf3", false},
        {"the catalog loads", SIGTERM, stalling.url() + "products.inf3", true},
        {"the catalog loads", SIGINT, stalling.url() + "products.inf3", true},
        {"the catalog loads", SIGHUP, stalling.url() + "products.inf3", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.moment) + ", signal " + std::to_string(row.signal));
        const std::size_t asked = stalling.requests().size();
        WebRun web(webArgs(row.source));
        ASSERT_TRUE(testsupport::waitUntil("the web server to listen", 60, listening8447,
                                           std::chrono::milliseconds(20)));
        if (row.waitForTheCatalog) {
            ASSERT_TRUE(testsupport::waitUntil("the catalog to be asked for", 30, [&] {
                return stalling.requests().size() > asked;
            }, std::chrono::milliseconds(20)));
        }
        expectEndOnSignal(web, row.signal, 30);
    }
}

TEST_F(WebMode, EndsOnASignalDuringAnInstallation)
{
    SampleCatalog sample;
    // quarn-php's installation takes five minutes.
    sample.publishSlowPhp(300);
    WebRun web(webArgs(sample.url() + "products.inf3"));
    startRecommendedInstallation(web);
    ASSERT_TRUE(testsupport::waitForFile(SampleCatalog::slowPhpStarted, 300)) << readFile(installerLog);
    // The first signal waits for dpkg's step, the script's sleep of minutes;
    // at the second the installation's commands (apt-get, dpkg, the
    // sleeping script) are stopped and waited for, as on a cancel.
    ASSERT_EQ(::kill(web.background().pid(), SIGTERM), 0);
    EXPECT_TRUE(testsupport::waitUntil("the run to wait for dpkg's step", 30, [&] {
        return readFile(installerLog).find("Waiting for dpkg to finish the package step") != std::string::npos;
    }, std::chrono::milliseconds(100))) << readFile(installerLog);
    expectEndOnSignal(web, SIGTERM, 60);
}

TEST_F(WebMode, StartsTheWebServerAnswersAndEndsOnExit)
{
    SampleCatalog sample;
    WebRun web(webArgs(sample.url() + "products.inf3"));
    EXPECT_EQ(web.currentPage(), "summary");

    // The child owns the port; the announced address is plain HTTP.
    const std::vector<int> children = webrun::childrenOf(web.background().pid());
    ASSERT_EQ(children.size(), 1u);
    const std::string sockets = sh("ss -Hltnp 'sport = :8447'").out;
    EXPECT_NE(sockets.find("pid=" + std::to_string(children[0]) + ","), std::string::npos) << sockets;
    EXPECT_NE(web.background().err().find("Web interface is now started.\n  Please visit http://"),
              std::string::npos)
        << web.background().err();

    // Exit gets no answer; the run ends well and leaves nothing behind.
    EXPECT_FALSE(web.ask(command("exit")).received);
    EXPECT_EQ(web.background().wait(60), 0) << web.background().err();
    EXPECT_NE(::access(socketPath, F_OK), 0);
    EXPECT_FALSE(listening8447());
    EXPECT_NE(::kill(children[0], 0), 0);
    EXPECT_NE(testsupport::runMorvane({"--query-status"}).out.find("\nMorvane finished. \n"), std::string::npos);
}

TEST_F(WebMode, TheWebServerEndsWithItsBackEndHoweverThatEnds)
{
    SampleCatalog sample;
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        WebRun web(webArgs(sample.url() + "products.inf3"));
        ASSERT_EQ(web.currentPage(), "summary");
        const std::vector<testsupport::ProcessInfo> children = testsupport::descendantsOf(web.background().pid());
        ASSERT_EQ(children.size(), 1u);
        ASSERT_EQ(::kill(web.background().pid(), signal), 0);
        // SIGTERM is an interrupt: the back end ends as a cancelled run does.
        EXPECT_EQ(web.background().wait(60), signal == SIGTERM ? 1 : 128 + signal);
        // The web server goes too, and the port is free for the next wizard.
        EXPECT_TRUE(testsupport::waitUntil("the web server to end with its back end and free the port", 20, [&] {
            return !testsupport::stillRuns(children[0]) && !listening8447();
        }, std::chrono::milliseconds(100)))
            << "the web server " << children[0].pid << " outlived its back end";
        ::unlink(socketPath);
    }
}

TEST_F(WebMode, AWebServerThatEndsIsStartedAgainAFewTimesAMinute)
{
    const std::string secret = "abcdefghijabcdefghij";
    WebRun web(webArgs("/nonexistent/products.inf3"), {"WEB_SECRET=" + secret});
    ASSERT_EQ(web.ask(command("ping"), 60).status(), "ok");
    const int backEnd = web.background().pid();
    auto server = [&] {
        const std::vector<int> servers = webServersOf(backEnd);
        return servers.size() == 1 ? servers[0] : 0;
    };
    // The root page sends a login to the current page and shows the login
    // page to anyone else.
    TempDir browser;
    auto rootPage = [&](const std::string& query) {
        return sh("curl -s -o /dev/null -D - -b " + browser / "jar" + " -c " + browser / "jar" +
                  " 'http://127.0.0.1:8447/" + query + "'")
            .out;
    };
    ASSERT_NE(rootPage("?secret=" + secret).find("HTTP/1.1 303"), std::string::npos);
    // The summary page hands the browser's login to the back end.
    sh("curl -s -o /dev/null -b " + browser / "jar" + " http://127.0.0.1:8447/summary.html");

    for (int restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE(restart);
        const int ended = server();
        ASSERT_GT(ended, 0);
        ASSERT_EQ(::kill(ended, SIGKILL), 0);
        EXPECT_TRUE(testsupport::waitUntil("the pages to answer again", 10, [&] {
            const int now = server();
            return now != 0 && now != ended && rootPage("").find("HTTP/1.1 ") != std::string::npos;
        }, std::chrono::milliseconds(100)))
            << readFile(installerLog);
        ASSERT_EQ(web.ask(command("ping"), 30).status(), "ok");
    }
    // The login goes on; the secret, used or not, logs in no more.
    EXPECT_NE(rootPage("").find("HTTP/1.1 303"), std::string::npos);
    EXPECT_EQ(sh("curl -s -o /dev/null -D - 'http://127.0.0.1:8447/?secret=" + secret + "'").out.find("HTTP/1.1 303"),
              std::string::npos);
    EXPECT_EQ(testsupport::howOften(readFile(installerLog), "WARNING: starting the web server again"), 3u);

    // A fourth end within the minute ends the wizard, and its lock.
    ASSERT_EQ(::kill(server(), SIGKILL), 0);
    EXPECT_EQ(web.background().wait(30), 1);
    // Both say why: the server kept ending, not that it never started.
    const std::string why = "Can't start build-in web-server: the web server ended 4 times within a minute.";
    EXPECT_NE(web.background().out().find("ERROR: " + why), std::string::npos)
        << web.background().out() << web.background().err();
    const RunResult status = testsupport::runMorvane({"--query-status"});
    EXPECT_EQ(status.out.rfind("\nQuarn Installer is not running.\n\nMorvane failed: " + why, 0), 0u) << status.out;
    // The wizard touched no package: its end says nothing of packages, nor does the status.
    for (const std::string& shown : {web.background().out(), status.out}) {
        for (const char* advice : {"packages were installed", "install the packages again", "install packages again",
                                   "inoperable"}) {
            EXPECT_EQ(shown.find(advice), std::string::npos) << shown;
        }
    }
}

TEST_F(WebMode, ARestartedWebServerThatEndsAtOnceIsOneOfTheRestarts)
{
    WebRun web(webArgs("/nonexistent/products.inf3"));
    ASSERT_EQ(web.ask(command("ping"), 60).status(), "ok");
    const int backEnd = web.background().pid();
    auto server = [&] {
        const std::vector<int> servers = webServersOf(backEnd);
        return servers.size() == 1 ? servers[0] : 0;
    };
    const int first = server();
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // The restarted server ends as soon as it is seen, while it starts.
    int second = 0;
    ASSERT_TRUE(testsupport::waitUntil("the web server to be started again", 10, [&] {
        second = server();
        return second != 0 && second != first;
    }, std::chrono::milliseconds(5)));
    ASSERT_EQ(::kill(second, SIGKILL), 0);

    // That end is one more restart, not the end of the wizard.
    EXPECT_TRUE(testsupport::waitUntil("a third web server to serve", 20, [&] {
        const int third = server();
        return third != 0 && third != second && listening8447();
    }, std::chrono::milliseconds(50)))
        << readFile(installerLog);
    EXPECT_LT(web.background().wait(0), 0) << web.background().out();
    EXPECT_EQ(web.ask(command("ping"), 30).status(), "ok");
    EXPECT_EQ(testsupport::howOften(readFile(installerLog), "WARNING: starting the web server again"), 2u);
}

TEST_F(WebMode, RefusesWhatItCannotDo)
{
    SampleCatalog sample;
    WebRun web(webArgs(sample.url() + "products.inf3"));
    struct Case {
        std::string request;
        std::string status;
        std::string message;
        std::string errorClass;
    } cases[] = {
        {command("component_selection", "<products/>"), "bad_page", "", ""},
        {command("get_progress"), "bad_page", "", ""},
        {command("cancel"), "bad_page", "", ""},
        {command("frob"), "error", "Unknown command 'frob'", "internal"},
        {"<request><command/></request>", "error", "Unknown command ''", "internal"},
        {"<morvane><command value=\"ping\"/></morvane>", "error",
         "XML root node in request must have named 'request'.", "internal"},
        {"<request/>", "error", "command", "user"},
        {command("another_command"), "error", "not implemented yet", "internal"},
        {command("get_product_icon", "", " prod_id=\"nosuch\" enabled=\"true\""), "error",
         "A URL for a product icon is not defined.", "internal"},
        {command("ping"), "ok", "", ""},
    };
    for (Case& c : cases) {
        Answer answer = web.ask(c.request);
        EXPECT_EQ(answer.status(), c.status) << c.request << "\n" << answer.text;
        if (c.status == "bad_page") {
            EXPECT_EQ(answer.page(), "summary") << answer.text;
        }
        EXPECT_NE(answer.errorMessage().find(c.message), std::string::npos) << c.request << "\n" << answer.text;
        EXPECT_EQ(answer.errorClass(), c.errorClass) << c.request << "\n" << answer.text;
    }
    // A client that goes before its answer costs the next one nothing.
    testsupport::run({testsupport::python3(), frameClient, "--no-read", command("get_releases_list")});
    EXPECT_EQ(web.ask(command("get_releases_list")).status(), "ok");
}

TEST_F(WebMode, APortInUseEndsTheRun)
{
    Background holder({testsupport::python3(), "-c",
                       "import socket,time\ns=socket.socket()\ns.bind(('0.0.0.0',8447))\ns.listen()\ntime.sleep(300)"});
    ASSERT_TRUE(testsupport::waitUntil("the holder to listen on port 8447", 15, listening8447,
                                       std::chrono::milliseconds(50)));
    const RunResult r = testsupport::runMorvane(webArgs("/nonexistent/products.inf3"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE((r.out + r.err).find("Can't start build-in web-server"), std::string::npos) << r.out << r.err;
    EXPECT_NE(::access(socketPath, F_OK), 0);
}

// A web server that never comes to listen (its certificate is a pipe that
// no one writes, which it waits to read) is given up after a minute, not
// waited for for ever: the run ends as when the server cannot start, the
// server stopped and the installer free.
TEST_F(WebMode, AWebServerThatNeverListensIsGivenUpAfterAMinute)
{
    const std::string certificate = "/tmp/certificate.fifo";
    ASSERT_EQ(::mkfifo(certificate.c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    Background web({MORVANE_BINARY, "--web-interface", "--disable-browser", "--ssl-cert", certificate, "--source",
                    "/nonexistent/products.inf3"});
    EXPECT_EQ(web.wait(90), 1) << web.out() << web.err();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_NE((web.out() + web.err()).find("Can't start build-in web-server"), std::string::npos)
        << web.out() << web.err();
    const std::string log = readFile(installerLog);
    EXPECT_NE(log.find(" did not start to serve within 60 seconds"), std::string::npos) << log;
    const std::size_t named = log.find("DEBUG: web server PID: ");
    ASSERT_NE(named, std::string::npos) << log;
    const int server = std::stoi(log.substr(named + 23));
    EXPECT_TRUE(testsupport::waitForEnd(server, 10, "the web server that never listened"));
    EXPECT_FALSE(listening8447());
    const RunResult status = testsupport::runMorvane({"--query-status"});
    EXPECT_EQ(status.out.rfind("\nQuarn Installer is not running.\n", 0), 0u) << status.out;
}

TEST_F(WebMode, ABrowserLauncherThatStaysDoesNotHoldTheWizard)
{
    TempDir bin;
    writeFile(bin / "xdg-open", "#!/bin/sh\necho \"$$ $*\" > " + bin / "called" + "\nexec sleep infinity\n");
    ASSERT_EQ(::chmod((bin / "xdg-open").c_str(), 0755), 0);
    // The launcher is detached from the run: it goes with the test, whatever
    // the test finds.
    struct LauncherGuard {
        std::string called;
        ~LauncherGuard()
        {
            int pid = 0;
            std::istringstream(readFile(called)) >> pid;
            if (pid > 0) {
                ::kill(pid, SIGKILL);
            }
        }
    } launcherGuard{bin / "called"};
    const auto start = std::chrono::steady_clock::now();
    WebRun web({"--web-interface", "--without-ssl", "--source", "/nonexistent/products.inf3"},
               {"DISPLAY=:99", "PATH=" + bin.path() + ":" + std::getenv("PATH")});
    EXPECT_EQ(web.ask(command("ping"), 60).status(), "ok");
    // The start, then the first answer at once.
    EXPECT_TRUE(testsupport::tookAtMost(20, start, "the start and the first answer"));
    ASSERT_TRUE(testsupport::waitForFile(bin / "called", 10));
    std::istringstream called(readFile(bin / "called"));
    int launcher = 0;
    std::string address;
    called >> launcher >> address;
    EXPECT_EQ(address.compare(0, 7, "http://"), 0) << address;
    EXPECT_EQ(address.substr(address.size() - 6), ":8447/") << address;
    EXPECT_GT(launcher, 0);
}

TEST_F(WebMode, InactivityEndsTheRunOnlyWithoutAnInstallation)
{
    Background web({MORVANE_SHORT_TIMEOUT, "--web-interface", "--without-ssl", "--disable-browser", "--source",
                    "/nonexistent/products.inf3"});
    EXPECT_EQ(web.wait(120), 0) << web.err();
    EXPECT_NE(web.err().find("Quarn Installer was closed because of a long period of inactivity."),
              std::string::npos)
        << web.err();
    EXPECT_NE(::access(socketPath, F_OK), 0);
    EXPECT_FALSE(listening8447());
}

TEST_F(WebMode, CatalogFailuresAreAnsweredUntilAnotherSourceIsSet)
{
    SampleCatalog sample;
    // Without a source the built-in update server is asked, which the
    // sandbox cannot reach; one retry of each file is enough to wait for.
    WebRun web({"--web-interface", "--without-ssl", "--disable-browser", "--download-retry-count", "1"});
    for (const char* name : {"get_releases_list", "product_selection", "get_components_list"}) {
        Answer answer = web.ask(command(name, "<products/>"));
        EXPECT_EQ(answer.status(), "error") << name << "\n" << answer.text;
        EXPECT_NE(answer.errorMessage().find("updates.nordavine.example"), std::string::npos) << answer.text;
    }
    Answer preferences = web.ask(command("get_preferences"));
    ASSERT_EQ(preferences.status(), "ok") << preferences.text;

    const std::string source = sample.url() + "products.inf3";
    Answer set = web.ask(command("set_preferences", "<preferences><source type=\"mirror\"><mirror src=\"" + source +
                                                        "\"/><target path=\"\"/></source></preferences>"));
    EXPECT_EQ(set.status(), "ok") << set.text;
    Answer list = web.ask(command("get_releases_list"));
    EXPECT_EQ(list.status(), "ok") << list.text;
    EXPECT_NE(list.text.find("quarn_12_6_0"), std::string::npos) << list.text;
}

TEST_F(WebMode, ABuildThatCannotBeLoadedIsAnsweredUntilTheWizardStartsAgain)
{
    SampleCatalog sample;
    writeFile(sample.served() + "/quarn/12.6.1/debian-12-x86_64.inf3", "<build broken");
    WebRun web(webArgs(sample.url() + "products.inf3"));
    ASSERT_EQ(web.ask(command("get_releases_list")).status(), "ok");
    Answer chosen = web.ask(command("product_selection", "<products><product id=\"quarn\" "
                                                         "release_id=\"quarn_12_6_1\"/></products>"));
    ASSERT_EQ(chosen.status(), "error") << chosen.text;
    // The summary and the release page ask for the list next: they must show
    // why nothing can be chosen rather than an empty catalog.
    for (int turn = 0; turn < 2; ++turn) {
        Answer list = web.ask(command("get_releases_list"));
        EXPECT_EQ(list.status(), "error") << list.text;
        EXPECT_EQ(list.errorMessage(), chosen.errorMessage());
    }
    ASSERT_EQ(web.ask(command("clear")).status(), "ok");
    // The release list again, with the catalog's caution as its warning.
    Answer fresh = web.ask(command("get_releases_list"));
    EXPECT_EQ(fresh.status(), "warning") << fresh.text;
    EXPECT_NE(fresh.text.find("quarn_12_6_1"), std::string::npos) << fresh.text;
}

TEST_F(WebMode, ASourceGivenOnTheCommandLineIsLocked)
{
    std::vector<std::string> args = webArgs("http://127.0.0.1:9/products.inf3");
    args.insert(args.end(), {"--download-retry-count", "1"});
    WebRun web(args);
    Answer preferences = web.ask(command("get_preferences"));
    ASSERT_EQ(preferences.status(), "ok") << preferences.text;
    EXPECT_NE(preferences.text.find("locked=\"true\""), std::string::npos) << preferences.text;
    web.ask(command("set_preferences",
                    "<preferences><source type=\"mirror\"><mirror src=\"http://127.0.0.1:10/products.inf3\"/>"
                    "<target path=\"\"/></source></preferences>"));
    preferences = web.ask(command("get_preferences"));
    EXPECT_NE(preferences.text.find("http://127.0.0.1:9/products.inf3"), std::string::npos) << preferences.text;
}

namespace {

std::string installedSample()
{
    return sh("dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\\n' 'quarn-*' 2>/dev/null | grep ' ii'").out;
}

}  // namespace

TEST_F(WebMode, InstallsTheSampleProductOverTheSocket)
{
    SampleCatalog sample;
    WebRun web(webArgs(sample.url() + "products.inf3"));
    Answer list = web.ask(command("get_releases_list"));
    ASSERT_EQ(list.status(), "ok") << list.text;
    EXPECT_NE(list.text.find("quarn_12_6_0"), std::string::npos) << list.text;

    ASSERT_EQ(web.ask(command("product_selection", quarn1260 + "/></products>")).status(), "ok");
    EXPECT_EQ(web.currentPage(), "installation-types");
    // Components may be chosen only once their page is reached.
    EXPECT_EQ(web.ask(command("component_selection", "<products/>")).status(), "bad_page");

    Answer custom = web.ask(command("installation_type_selection",
                                    quarn1260 + " installation_type=\"Custom\"/></products>"));
    ASSERT_EQ(custom.status(), "ok") << custom.text;
    EXPECT_EQ(web.currentPage(), "components");
    Answer components = web.ask(command("get_components_list"));
    ASSERT_EQ(components.status(), "ok") << components.text;
    EXPECT_NE(components.text.find("nginx"), std::string::npos) << components.text;

    std::string chosen;
    for (const char* name : {"base", "nginx", "php", "database", "mail", "imap"}) {
        chosen += std::string("<component id=\"") + name + "\" state=\"install\"/>";
    }
    Answer selection = web.ask(command("component_selection",
                                       "<products><product id=\"quarn\"><components>" + chosen +
                                           "</components></product></products>"));
    ASSERT_EQ(selection.status(), "ok") << selection.text;
    // The panel's core asks for its port and administrator's password.
    ASSERT_EQ(web.currentPage(), "params") << readFile(installerLog);
    Answer params = web.ask(command("set_component_params",
                                    "<products><product id=\"quarn\"><settings>"
                                    "<setting id=\"port\" value=\"8443\"/>"
                                    "<setting id=\"admin_password\" value=\"s3cret-pass\"/>"
                                    "</settings></product></products>"));
    ASSERT_EQ(params.status(), "ok") << params.text;
    EXPECT_EQ(web.currentPage(), "installation");

    // Until the clean-up after it, nothing may change the selection.
    Answer busy = web.ask(command("product_selection", quarn1260 + "/></products>"));
    EXPECT_EQ(busy.errorMessage(), "background installation task in progress\n") << busy.text;
    const std::string status = waitForInstallation(web, 900);
    EXPECT_EQ(status, "completed") << readFile(installerLog);
    EXPECT_NE(installedSample().find("quarn-core 12.6.0-1"), std::string::npos) << installedSample();

    // The whole console text is the installer's output as HTML text.
    Answer whole = web.ask(command("get_progress"));
    TiXmlElement* console = whole.child("console");
    ASSERT_NE(console, nullptr) << whole.text;
    const std::string text = console->GetText() != nullptr ? console->GetText() : "";
    EXPECT_NE(text.find("<br />"), std::string::npos) << text;
    EXPECT_NE(text.find("Installation started in background"), std::string::npos) << text;

    // After the end: the list is read anew and shows the installed release.
    Answer after = web.ask(command("get_releases_list"));
    EXPECT_EQ(after.status(), "ok") << after.text;
    EXPECT_EQ(web.currentPage(), "summary");
    EXPECT_EQ(web.ask(command("exit")).received, false);
    EXPECT_EQ(web.background().wait(60), 0);
}

TEST_F(WebMode, AChoiceWhosePackagePlanFailsCanBeChangedOnTheComponentPage)
{
    SampleCatalog sample;
    sample.withdraw("12.6.0", "main", "quarn-dns");
    WebRun web(webArgs(sample.url() + "products.inf3"));
    ASSERT_EQ(web.ask(command("get_releases_list")).status(), "ok");
    ASSERT_EQ(web.ask(command("product_selection", quarn1260 + "/></products>")).status(), "ok");
    ASSERT_EQ(web.ask(command("installation_type_selection",
                              quarn1260 + " installation_type=\"Custom\"/></products>"))
                  .status(),
              "ok");
    const auto choice = [](bool withDns) {
        std::string chosen;
        for (const char* name : {"base", "nginx", "php", "database"}) {
            chosen += std::string("<component id=\"") + name + "\" state=\"install\"/>";
        }
        chosen += std::string("<component id=\"dns\" state=\"") + (withDns ? "install" : "leave") + "\"/>";
        return command("component_selection",
                       "<products><product id=\"quarn\"><components>" + chosen + "</components></product></products>");
    };
    Answer failed = web.ask(choice(true));
    ASSERT_EQ(failed.status(), "error") << failed.text;
    // Elsewhere the failure stands; the component page shows the failed
    // choice again, to be changed.
    EXPECT_EQ(web.ask(command("get_releases_list")).errorMessage(), failed.errorMessage());
    Answer tree = web.ask(command("get_components_list"));
    ASSERT_EQ(tree.status(), "ok") << tree.text;
    const std::string::size_type at = tree.text.find("id=\"dns\"");
    ASSERT_NE(at, std::string::npos) << tree.text;
    const std::string dnsElement = tree.text.substr(at, tree.text.find('>', at) - at);
    EXPECT_NE(dnsElement.find("markedForInstall=\"true\""), std::string::npos) << dnsElement;
    EXPECT_EQ(web.currentPage(), "components");

    Answer changed = web.ask(choice(false));
    ASSERT_EQ(changed.status(), "ok") << changed.text;
    EXPECT_EQ(web.currentPage(), "params") << readFile(installerLog);
    EXPECT_EQ(web.ask(command("get_releases_list")).status(), "ok");
}

TEST_F(WebMode, ServiceModeHandsOutASecretThatLogsIn)
{
    SampleCatalog sample;
    webrun::DetachedCopies copies;
    // The copy is handed the source's password, which the log never shows.
    const RunResult r = testsupport::runMorvane(
        {"--service-mode", "--source", "http://u:Se%20cr3t%40@" + sample.url().substr(7) + "products.inf3"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string log = readFile(installerLog);
    const std::string::size_type started = log.find("Execute command ");
    ASSERT_NE(started, std::string::npos) << log;
    const std::string line = log.substr(started, log.find('\n', started) - started);
    EXPECT_NE(line.find("'--source' 'http://u:***@127.0.0.1:"), std::string::npos) << line;
    for (const char* piece : {"Se%20cr3t", "Se cr3t", "cr3t"}) {
        EXPECT_EQ(log.find(piece), std::string::npos) << piece << "\n" << log;
    }
    const std::string marker = "Secret: ";
    const std::size_t at = r.out.rfind(marker);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string secret = r.out.substr(at + marker.size());
    EXPECT_EQ(secret.size(), 20u) << r.out;
    EXPECT_EQ(secret.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << r.out;

    // The detached copy serves the wizard over TLS once its start check is
    // over, which only asking again tells.
    RunResult login;
    EXPECT_TRUE(testsupport::waitUntil("the detached copy to let the secret log in", 60, [&] {
        login = sh("curl -sk -o /dev/null -D - 'https://127.0.0.1:8447/?secret=" + secret + "'");
        return login.out.find("HTTP/1.1 303") != std::string::npos;
    }, std::chrono::milliseconds(500)))
        << login.out << login.err;
    EXPECT_NE(login.out.find("; secure"), std::string::npos) << login.out;
    // Neither copy keeps the secret in its environment, where every command
    // it runs would find it, and nothing that started them does either.
    const std::vector<int> running = webrun::DetachedCopies::running();
    EXPECT_GE(running.size(), 2u);
    for (int pid : running) {
        EXPECT_FALSE(testsupport::readProcessFile(pid, "environ").empty()) << pid;
    }
    auto network = [](const std::string& process) {
        char target[256] = {};
        return std::string(target, std::max<ssize_t>(0, ::readlink(("/proc/" + process + "/ns/net").c_str(), target,
                                                                     sizeof target - 1)));
    };
    for (int pid : testsupport::processIds()) {
        if (network(std::to_string(pid)) == network("self")) {
            EXPECT_EQ(testsupport::readProcessFile(pid, "environ").find(secret), std::string::npos)
                << pid << " " << testsupport::readProcessFile(pid, "cmdline");
        }
    }

    // The copy ends on exit like any web mode.
    EXPECT_TRUE(copies.end());
    EXPECT_NE(::access(socketPath, F_OK), 0);
    EXPECT_FALSE(listening8447());
}

TEST_F(WebMode, CancelStopsARunningInstallationWhichInactivityDoesNot)
{
    SampleCatalog sample;
    // quarn-php's installation takes five minutes.
    sample.publishSlowPhp(300);

    // The short inactivity limit of three seconds passes during the installation.
    WebRun web(webArgs(sample.url() + "products.inf3"), {}, MORVANE_SHORT_TIMEOUT);
    startRecommendedInstallation(web);
    const int backEnd = web.background().pid();
    ASSERT_TRUE(testsupport::waitForFile(SampleCatalog::slowPhpStarted, 300)) << readFile(installerLog);
    // The web server is a fork of the back end, which another thread must
    // not share: one that ends now is started again after the installation.
    const std::vector<int> servers = webServersOf(backEnd);
    ASSERT_EQ(servers.size(), 1u);
    ::kill(servers[0], SIGKILL);
    // Longer than the inactivity limit.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_LT(web.background().wait(0), 0) << "the inactivity limit ended the installation";
    EXPECT_TRUE(webServersOf(backEnd).empty()) << "a web server was started during the installation";

    struct Refusal {
        std::string request;
        std::string status;
        std::string message;
        std::string errorClass;
    } refusals[] = {
        {command("exit"), "error", "Unable to exit now. Background job is active", "user"},
        {command("set_locale", "<locale name=\"de_DE\"/>"), "error", "background installation task in progress",
         "internal"},
        {command("product_selection", quarn1260 + "/></products>"), "error",
         "background installation task in progress", "internal"},
        {command("clear"), "bad_page", "", ""},
        {command("get_components_for_update"), "bad_page", "", ""},
    };
    for (Refusal& r : refusals) {
        Answer answer = web.ask(r.request);
        EXPECT_EQ(answer.status(), r.status) << r.request << "\n" << answer.text;
        EXPECT_NE(answer.errorMessage().find(r.message), std::string::npos) << answer.text;
        EXPECT_EQ(answer.errorClass(), r.errorClass) << answer.text;
        if (r.status == "bad_page") {
            EXPECT_EQ(answer.page(), "installation");
        }
    }

    const auto asked = std::chrono::steady_clock::now();
    Answer cancel = web.ask(command("cancel"));
    EXPECT_EQ(cancel.status(), "ok") << cancel.text;
    EXPECT_TRUE(testsupport::tookAtMost(25, asked, "the cancel"));
    EXPECT_EQ(waitForInstallation(web, 60), "failed");
    // The web server is started again, and only it is left of what the back end started.
    EXPECT_TRUE(testsupport::waitUntil("the web server to be started again", 10,
                                       [&] { return listening8447() && webServersOf(backEnd).size() == 1; }));
    const std::vector<int> left = descendantsOf(backEnd);
    EXPECT_EQ(left.size(), 1u);
    for (int pid : left) {
        EXPECT_FALSE(commandLineHas(pid, "apt") || commandLineHas(pid, "dpkg") || commandLineHas(pid, "sleep"))
            << testsupport::readProcessFile(pid, "cmdline");
    }
    // A second cancel finds the installation over; the answer comes at once.
    EXPECT_EQ(web.ask(command("cancel")).status(), "ok");
    EXPECT_FALSE(web.ask(command("exit")).received);
    EXPECT_EQ(web.background().wait(60), 0);
    // The mode's end tells how its installation ended.
    const RunResult status = testsupport::runMorvane({"--query-status"});
    EXPECT_NE(status.out.find("\nMorvane failed: Interrupted by user\n"), std::string::npos) << status.out;
}

TEST_F(WebMode, CautionsOfTheChosenReleasesComeAsWarningsInCatalogOrder)
{
    TempDir catalog;
    ASSERT_EQ(sh("cp -r " + std::string(MORVANE_TEST_DIR) + "/webui/data/cat/. " + catalog.path()).exitCode, 0);
    for (const std::string product : {"quarn", "folimar"}) {
        const std::string path = catalog / (product + "/product.inf3");
        std::string text = readFile(path);
        const std::size_t release = text.find("upgrade_allowed_from=\"0\">");
        ASSERT_NE(release, std::string::npos);
        text.insert(release + 25, "<caution>Caution of " + product + "</caution>");
        writeFile(path, text);
    }
    WebRun web(webArgs(catalog / "products.inf3"));
    ASSERT_EQ(web.ask(command("get_releases_list")).status(), "ok");
    // Asked in the other order: the warnings keep the catalog's.
    const std::string both = "<products><product id=\"folimar\" release_id=\"F1\"/>"
                             "<product id=\"quarn\" release_id=\"R1\"/></products>";
    Answer first = web.ask(command("product_selection", both));
    EXPECT_EQ(first.status(), "warning") << first.text;
    const std::size_t quarn = first.text.find("Caution of quarn");
    const std::size_t folimar = first.text.find("Caution of folimar");
    ASSERT_NE(quarn, std::string::npos) << first.text;
    ASSERT_NE(folimar, std::string::npos) << first.text;
    EXPECT_LT(quarn, folimar);
    EXPECT_NE(first.text.find("<products"), std::string::npos) << first.text;
    // The same choice again goes on.
    Answer second = web.ask(command("product_selection", both));
    EXPECT_EQ(second.text.find("Caution of"), std::string::npos) << second.text;
}
