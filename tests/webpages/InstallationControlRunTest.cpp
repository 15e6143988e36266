// The log download, cancel and clear against the real web run mode during an
// installation of the sample product whose one package takes minutes: what
// the administrator downloads, who may stop or clear the wizard without a
// login, and which secrets never reach the log.

#include "webpages/FrontendTestSupport.h"

#include "support/HttpClient.h"
#include "support/SampleCatalog.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"
#include "support/WebRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using webtest::contains;
using webtest::Reply;

const char* const backEndLog = "/var/log/quarn/install/morvane3.log";
using webtest::loginForm;
using webtest::refreshToSummary;
/// A second address of the sandbox's host that is not loopback.
const char* const otherAddress = "10.200.0.1";

/// A GET to the web wizard over TLS from the host's address, with the
/// session's cookie when there is one.
Reply get(const std::string& address, const std::string& path, const std::string& session = std::string(),
          int seconds = 60)
{
    std::vector<std::string> args = {"-k", "-i", "--max-time", std::to_string(seconds)};
    if (!session.empty()) {
        args.insert(args.end(), {"-b", "sessionID=" + session});
    }
    args.push_back("https://" + address + ":8447" + path);
    return Reply{testsupport::curl(args).out};
}

/// The commands the back end logged as arriving, in order.
std::vector<std::string> loggedCommands()
{
    static const std::regex arriving("<command value=\"([a-z_]+)\"");
    const std::string log = testsupport::readFile(backEndLog);
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), arriving); it != std::sregex_iterator(); ++it) {
        names.push_back((*it)[1]);
    }
    return names;
}

int countOf(const std::vector<std::string>& names, const std::string& name)
{
    return static_cast<int>(std::count(names.begin(), names.end(), name));
}

TEST(InstallationControl, LogCancelAndClearDuringAnInstallation)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    testsupport::RunResult added = testsupport::sh(std::string("ip addr add ") + otherAddress + "/24 dev lo");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    testsupport::SampleCatalog sample;
    // quarn-php's installation takes five minutes.
    sample.publishSlowPhp(300);
    webrun::WebRun web({"--web-interface", "--disable-browser", "--debug", "--source", sample.url() + "products.inf3"},
                       {std::string("WEB_SECRET=") + webtest::testSecret});
    ASSERT_EQ(web.currentPage(), "summary");

    const Reply login = get("127.0.0.1", std::string("/?secret=") + webtest::testSecret);
    const std::string session = login.cookie();
    ASSERT_FALSE(session.empty()) << login.text;
    const Reply page = get("127.0.0.1", "/preferences.html", session);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(page.text, found, std::regex("name=\"csrf_token\" value=\"([0-9a-f-]{36})\"")))
        << page.text;
    const std::string token = found[1];

    // Nothing runs yet: nothing to cancel, no log to download.
    Reply reply = get("127.0.0.1", "/cancel.html");
    EXPECT_EQ(reply.status(), "HTTP/1.1 303 See Other") << reply.text;
    EXPECT_EQ(reply.header("Location"), "/summary.html");
    reply = get("127.0.0.1", "/log.html", session);
    EXPECT_EQ(reply.status(), "HTTP/1.1 303 See Other") << reply.text;

    // A choice made, then cleared from this host without a login.
    ASSERT_EQ(web.ask(webrun::command("get_releases_list")).status(), "ok");
    ASSERT_EQ(web.ask(webrun::command("product_selection", webrun::quarn1260 + "/></products>")).status(), "ok");
    ASSERT_EQ(web.currentPage(), "installation-types");
    reply = get("127.0.0.1", "/clear.html");
    EXPECT_TRUE(contains(reply.body(), refreshToSummary)) << reply.text;
    EXPECT_EQ(web.currentPage(), "summary");

    const std::string adminPassword = "adm1n-Typed-50";
    webrun::startRecommendedInstallation(web, adminPassword);
    ASSERT_TRUE(testsupport::waitForFile(testsupport::SampleCatalog::slowPhpStarted, 300))
        << testsupport::readFile(backEndLog);

    // A proxy password sent now is refused, but its request reaches the log.
    const std::string proxyPassword = "pr0xy-Typed-50";
    testsupport::RunResult refused = testsupport::curl(
        {"-k", "-i", "-b", "sessionID=" + session, "--data",
         "csrf_token=" + token + "&use_proxy=true&proxy_host=127.0.0.1&proxy_port=3128&proxy_auth=true"
                                 "&proxy_user=pxuser&proxy_pwd=" + proxyPassword,
         "https://127.0.0.1:8447/preferences.html"});
    EXPECT_TRUE(contains(refused.out, "The settings cannot be changed until the installation is finished."))
        << refused.out;

    // The log, while it grows.
    reply = get("127.0.0.1", "/log.html", session);
    EXPECT_EQ(reply.status(), "HTTP/1.1 200 OK") << reply.text.substr(0, 500);
    EXPECT_EQ(reply.header("Content-Type"), "text/plain");
    EXPECT_EQ(reply.header("Content-Disposition"), "attachment; filename=nordavine-installation-log.txt");
    EXPECT_TRUE(contains(reply.body(), "Installation started in background")) << reply.body().substr(0, 2000);
    EXPECT_LE(reply.body().size(), 1000000u);
    const Reply stranger = get("127.0.0.1", "/log.html");
    EXPECT_TRUE(contains(stranger.text, loginForm)) << stranger.text.substr(0, 500);
    EXPECT_FALSE(contains(stranger.text, "Content-Disposition"));

    // From another address, cancel and clear need a login; the installation goes on.
    const std::vector<std::string> earlier = loggedCommands();
    for (const char* path : {"/cancel.html", "/clear.html"}) {
        reply = get(otherAddress, path);
        EXPECT_TRUE(contains(reply.text, loginForm)) << path << "\n" << reply.text.substr(0, 500);
        EXPECT_FALSE(contains(reply.text, refreshToSummary)) << path;
    }
    const std::vector<std::string> commands = loggedCommands();
    EXPECT_EQ(countOf(commands, "cancel"), countOf(earlier, "cancel"));
    EXPECT_EQ(countOf(commands, "clear"), countOf(earlier, "clear"));
    webrun::Answer progress = web.ask(webrun::command("get_progress_delta"));
    const std::string running = webrun::progressStatus(progress);
    EXPECT_TRUE(running == "started" || running == "in_progress") << progress.text;

    // From this host: clear changes nothing during the installation; cancel
    // stops it within 20 s and sends the browser to the summary.
    reply = get("127.0.0.1", "/clear.html");
    EXPECT_EQ(reply.status(), "HTTP/1.1 303 See Other") << reply.text;
    EXPECT_EQ(reply.header("Location"), "/install_progress.html");
    EXPECT_EQ(web.currentPage(), "installation");
    const auto asked = std::chrono::steady_clock::now();
    // A second cancel while the first is pending waits its turn.
    Reply second;
    std::thread impatient([&second] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        second = get("127.0.0.1", "/cancel.html");
    });
    reply = get("127.0.0.1", "/cancel.html");
    EXPECT_TRUE(testsupport::tookAtMost(25, asked, "the cancel"));
    EXPECT_EQ(reply.status(), "HTTP/1.1 200 OK") << reply.text;
    EXPECT_TRUE(contains(reply.body(), refreshToSummary)) << reply.text;
    impatient.join();
    EXPECT_FALSE(second.status().empty()) << "the second cancel got no answer";
    EXPECT_EQ(webrun::waitForInstallation(web, 60), "failed");

    // Rapid requests afterwards get their answers and leave the back end serving.
    for (int i = 0; i < 5; ++i) {
        for (const char* path : {"/cancel.html", "/clear.html"}) {
            reply = get("127.0.0.1", path);
            EXPECT_TRUE(reply.status() == "HTTP/1.1 200 OK" || reply.status() == "HTTP/1.1 303 See Other")
                << path << "\n" << reply.text;
        }
    }
    EXPECT_FALSE(web.currentPage().empty());

    // The log after the end: no typed secret, session id or form token, in
    // the download or in the file.
    const std::string downloaded = get("127.0.0.1", "/log.html", session).body();
    EXPECT_TRUE(contains(downloaded, "Installation started in background")) << downloaded.substr(0, 2000);
    const std::string file = testsupport::readFile(backEndLog);
    EXPECT_TRUE(contains(file, "set_component_params"));
    EXPECT_TRUE(contains(file, "set_preferences"));
    for (const std::string& secret : {adminPassword, proxyPassword, session, token}) {
        EXPECT_FALSE(contains(downloaded, secret)) << secret;
        EXPECT_FALSE(contains(file, secret)) << secret;
    }
    EXPECT_FALSE(web.ask(webrun::command("exit")).received);
    EXPECT_EQ(web.background().wait(60), 0);
}

}  // namespace
