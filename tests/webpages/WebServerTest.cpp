// The web server process: its option list, the addresses it answers, and
// that no page failure and no hostile client ends it.

#include "webpages/FrontendTestSupport.h"

#include "httpd/core.h"
#include "webpages/StaticResources.h"
#include "webpages/WebServer.h"
#include "webui/WebSecret.h"

#include "support/HttpClient.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <boost/algorithm/string/join.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

/// A reply as the server sends it for a page: it closes the connection
/// after every page, and says so after the status line.
std::string closing(const std::string& reply)
{
    // A reply without any line end comes back unchanged. Otherwise the cut falls two characters
    // after the start of the first CRLF, so the status line keeps its line end and the added
    // header comes before all others.
    const std::size_t line = reply.find("\r\n");
    return line == std::string::npos ? reply : reply.substr(0, line + 2) + "Connection: close\r\n" + reply.substr(line + 2);
}


using webtest::Frontend;

// The port stays 8447 in each case, and the certificate decides the form. With one, the port gets
// an "s" and the TLS options may follow. Without one, protocols and ciphers are dropped even when
// set, as the second row shows.
TEST(WebServerArguments, PlainOrTlsWithOnlyTheSetTexts)
{
    struct Case {
        const char* certificate;
        const char* protocols;
        const char* ciphers;
        const char* expected;
    } cases[] = {
        {"", "", "", "morvane -ports 8447"},
        {"", "TLSv1.2", "HIGH", "morvane -ports 8447"},
        {"/c.pem", "", "", "morvane -ports 8447s -ssl_cert /c.pem"},
        {"/c.pem", "TLSv1.2", "", "morvane -ports 8447s -ssl_cert /c.pem -ssl_protocols TLSv1.2"},
        {"/c.pem", "", "HIGH", "morvane -ports 8447s -ssl_cert /c.pem -ssl_ciphers HIGH"},
        {"/c.pem", "TLSv1.2", "HIGH:!aNULL",
         "morvane -ports 8447s -ssl_cert /c.pem -ssl_protocols TLSv1.2 -ssl_ciphers HIGH:!aNULL"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = webpages::serverArguments(8447, c.certificate, c.protocols, c.ciphers);
        // Joining with spaces keeps the table readable but hides where one argument ends and the
        // next begins. The size check after the loop covers that.
        EXPECT_EQ(boost::algorithm::join(args, " "), c.expected)
            << c.certificate << " " << c.protocols << " " << c.ciphers;
    }
    // The five are the program name, "-ports", "8447s", "-ssl_cert" and "/c.pem". An option glued
    // to its value, or an empty argument for an unset text, would change the count.
    EXPECT_EQ(webpages::serverArguments(8447, "/c.pem", "", "").size(), 5u);
}

// The secret and the environment belong to the whole process, so the steps build on each other and
// their order matters. The test also has to start with no secret loaded and must leave none
// behind.
TEST(WebServerSecret, ANonEmptyVariableBecomesTheSecretAndLeavesTheEnvironment)
{
    ::unsetenv("WEB_SECRET");
    webpages::loadWebSecret();
    EXPECT_EQ(webpages::webSecret(), "");
    ::setenv("WEB_SECRET", "", 1);
    // A variable that is set but empty counts as no secret, just like one that is not set.
    webpages::loadWebSecret();
    EXPECT_EQ(webpages::webSecret(), "");
    ::setenv("WEB_SECRET", "abcdefghijabcdefghij", 1);
    // The pointer has to be taken before the load, because afterwards getenv no longer finds the
    // name. It points at the environment's own text, not at a copy.
    const char* text = ::getenv("WEB_SECRET");
    webpages::loadWebSecret();
    EXPECT_EQ(webpages::webSecret(), "abcdefghijabcdefghij");
    // Gone, and its text wiped where the environment kept it.
    EXPECT_EQ(::getenv("WEB_SECRET"), nullptr);
    // This reads through the old pointer. An empty result means that the text now starts with a
    // zero byte.
    EXPECT_EQ(std::string(text), "");
    // A process that took no new one keeps the secret it has.
    webpages::loadWebSecret();
    // The variable is gone by now, so this load finds nothing. It must not overwrite the stored
    // secret with an empty one.
    EXPECT_EQ(webpages::webSecret(), "abcdefghijabcdefghij");
    // A build that replaces the process gets a secret nobody knows.
    renewTakenWebSecret();
    // The renewal speaks through the environment, which a program started in place of this one
    // inherits. The variable is therefore set again although the load had removed it.
    const char* fresh = ::getenv("WEB_SECRET");
    // This has to be fatal, since building a std::string from a null pointer in the next lines is
    // undefined.
    ASSERT_NE(fresh, nullptr);
    // The new secret has the length of the one it replaces, 20 characters, but must differ from
    // it.
    EXPECT_EQ(std::string(fresh).size(), 20u);
    EXPECT_NE(std::string(fresh), "abcdefghijabcdefghij");
    ::unsetenv("WEB_SECRET");
    // webSecret() hands out a reference to the stored text, so clearing it here resets the process
    // for whatever test runs next.
    webpages::webSecret().clear();
}

/// The static files as the pages name them, with their types.
const struct {
    // The address is the lookup key for findStaticFile and is also sent in the request line, so it
    // carries the leading slash and no query string.
    const char* address;
    // This is compared literally as the value of the Content-Type header, so a charset added by
    // the server would fail the test.
    const char* type;
} staticAddresses[] = {
    {"/images/collapse.gif", "image/gif"},
    {"/images/dropdown-arrow-active.gif", "image/gif"},
    {"/images/dropdown-arrow.gif", "image/gif"},
    {"/images/expand.gif", "image/gif"},
    {"/images/indicator.gif", "image/gif"},
    {"/images/arr_collapse.png", "image/png"},
    {"/images/arr_expand.png", "image/png"},
    {"/images/att_small.png", "image/png"},
    {"/images/company_logo.png", "image/png"},
    {"/images/error.png", "image/png"},
    {"/images/header_add_remove_components_bg.png", "image/png"},
    {"/images/header_install_upgrade_product_bg.png", "image/png"},
    {"/images/header_login_bg.png", "image/png"},
    {"/images/header_main_bg.png", "image/png"},
    {"/images/header_repair_products_bg.png", "image/png"},
    {"/images/header_uninstall_patch_bg.png", "image/png"},
    {"/images/header_uninstall_product_bg.png", "image/png"},
    {"/images/header_update_components_bg.png", "image/png"},
    {"/images/icon_add_remove_components_bg.png", "image/png"},
    {"/images/icon_add_remove_components_disabled_bg.png", "image/png"},
    {"/images/icon_arrow.png", "image/png"},
    {"/images/icon_arrow_disabled_bg.png", "image/png"},
    {"/images/icon_default_bg.png", "image/png"},
    {"/images/icon_default_product.png", "image/png"},
    {"/images/icon_default_product_disabled.png", "image/png"},
    {"/images/icon_install_upgrade_product_bg.png", "image/png"},
    {"/images/icon_installed_bg.png", "image/png"},
    {"/images/icon_not_installed_bg.png", "image/png"},
    {"/images/icon_partly_installed_bg.png", "image/png"},
    {"/images/icon_qncp.png", "image/png"},
    {"/images/icon_qnfm.png", "image/png"},
    {"/images/icon_repair_product_bg.png", "image/png"},
    {"/images/icon_uninstall_patch_bg.png", "image/png"},
    {"/images/icon_uninstall_product_bg.png", "image/png"},
    {"/images/icon_update_components_bg.png", "image/png"},
    {"/images/icon_updates_available_bg.png", "image/png"},
    {"/images/installed.png", "image/png"},
    {"/images/mixed.png", "image/png"},
    {"/images/not-installed.png", "image/png"},
    {"/images/ok.png", "image/png"},
    {"/css/style.css", "text/css"},
    {"/js/gui.js", "text/javascript"},
    {"/js/prototype.js", "text/javascript"},
    {"/images/gauge/begin-empty.gif", "image/gif"},
    {"/images/gauge/begin-filled.gif", "image/gif"},
    {"/images/gauge/empty.gif", "image/gif"},
    {"/images/gauge/fill.gif", "image/gif"},
    {"/images/gauge/end-empty.gif", "image/gif"},
    {"/images/gauge/end-filled.gif", "image/gif"},
};

std::string fileBytes(const webpages::StaticFile& file)
{
    // The size is passed explicitly because image data may contain zero bytes, at which a
    // conversion from a plain C string would stop.
    return std::string(reinterpret_cast<const char*>(file.bytes), file.size);
}

// The tests of this fixture share one running server. Each of them must leave it able to serve, or
// the tests after it fail too.
class WebServer : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite, so the server is started once
    // and not for each test.
    static void SetUpTestSuite() { server = new Frontend(); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    // The pointer is static because the suite's set-up and tear-down are static functions, which
    // run outside any one test object.
    static Frontend* server;
};

Frontend* WebServer::server = nullptr;

TEST_F(WebServer, ServesEveryStaticFileWithItsTypeAndLength)
{
    // A file added to the server without a line in the table above makes the counts differ, so the
    // table cannot silently fall behind.
    EXPECT_EQ(webpages::staticFileCount, sizeof staticAddresses / sizeof staticAddresses[0]);
    for (const auto& entry : staticAddresses) {
        const webpages::StaticFile* file = webpages::findStaticFile(entry.address);
        // The loop body reads the file's size and bytes, so an unknown address has to end the test
        // here.
        ASSERT_NE(file, nullptr) << entry.address;
        // A query string and the method change nothing.
        for (const std::string& suffix : {std::string(), std::string("?3.20.18&x=1")}) {
            // Each file is asked for four times: with and without a query string, by GET and by
            // POST. The Content-Length of 0 tells the server that no body follows the POST.
            for (const char* method : {"GET", "POST"}) {
                std::string reply = server->exchange(std::string(method) + " " + entry.address + suffix +
                                                     " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
                // The whole head is spelled out, so the order of the headers and the spelling
                // "Content-length" are part of what is checked.
                std::string head = std::string("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: ") + entry.type +
                                   "\r\nContent-length: " + std::to_string(file->size) + "\r\n\r\n";
                // Comparing the complete reply also catches extra bytes after the body or a body
                // that is cut short.
                EXPECT_EQ(reply, head + fileBytes(*file)) << method << " " << entry.address << suffix;
            }
        }
    }
    const webpages::StaticFile* prototype = webpages::findStaticFile("/js/prototype.js");
    // The loop above takes its expected bytes from the same lookup table, so wrong contents in the
    // table would pass there. This check compares one file with its source on disk.
    EXPECT_EQ(fileBytes(*prototype), testsupport::readFile(PROTOTYPE_JS));
}

TEST_F(WebServer, AnswersNotFoundForPagesAndEverythingElse)
{
    // The list mixes names that exist nowhere with near misses: directories with a trailing slash,
    // a known script with a suffix added, and a page name with a further path behind it.
    const std::vector<std::string> addresses = {"/etc/passwd",   "/images/unknown.gif",   "/index.html",
                                                "/.htpasswd",    "/css/",                 "/images/gauge/",
                                                "/unknown",      "/js/prototype.js.orig", "/summary.html/x"};
    // All these addresses must give the same reply byte for byte, so the answer does not tell an
    // existing system file from an invented name.
    const std::string notFound = closing(testsupport::errorReply(404, "Not Found"));
    for (const std::string& address : addresses) {
        EXPECT_EQ(server->exchange("GET " + address + " HTTP/1.1\r\nHost: x\r\n\r\n"), notFound) << address;
        // A secret parameter in the query must not change the answer for an unknown address.
        EXPECT_EQ(server->exchange("GET " + address + "?secret=x HTTP/1.1\r\nHost: x\r\n\r\n"), notFound)
            << address;
    }
    // curl would fold the dots away; the server must do the same and stay below its pages.
    testsupport::RunResult r = server->curl({"--path-as-is", server->url("/../../etc/shadow")});
    // The output of curl is compared with a full reply, so here it includes the status line and
    // the headers.
    EXPECT_EQ(r.out, notFound);
    // Neither the start directory's index page nor its password file plays a
    // part: "/" is the wizard's own page, behind its login.
    r = server->curl({server->url("/")});
    // The first 17 characters are the complete status line with its line end, so only an exact 200
    // passes.
    EXPECT_EQ(r.out.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0) << r.out;
    // The password field marks the login form, which is what a client without a session gets for
    // "/".
    EXPECT_NE(r.out.find("name=\"password\""), std::string::npos);
    EXPECT_EQ(r.out.find("start directory"), std::string::npos);
    // A password file applied by the server itself would show up as a 401 challenge instead of the
    // login form.
    EXPECT_EQ(r.out.find("401"), std::string::npos);
}

// Two kinds of failure are covered. One carries a message, which is shown with its markup
// characters escaped, so "<on purpose>" appears as "&lt;on purpose&gt;". The other has no usable
// message and gets a fixed text.
TEST_F(WebServer, AFailingPageAnswersTheErrorPageAndServingGoesOn)
{
    struct Case {
        const char* address;
        const char* shown;
    } cases[] = {
        {"/test/throw-error", "The test page failed &lt;on purpose&gt; &amp; loudly<br/>"},
        {"/test/throw-other", "Unexpected exception"},
    };
    for (const Case& c : cases) {
        // The second round shows that the same page can fail again in the same way, so the first
        // failure left nothing broken behind.
        for (int round = 0; round < 2; ++round) {
            std::string reply = server->exchange(std::string("GET ") + c.address + " HTTP/1.1\r\nHost: x\r\n\r\n");
            // The error page goes out with status 200 like any other page. The head ends at the
            // first empty line, and the additional CRLF before the doctype already belongs to the
            // body.
            EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n\r\n<!DOCTYPE html>", 0), 0u)
                << reply;
            EXPECT_NE(reply.find("<title>Quarn Installer</title>"), std::string::npos) << reply;
            EXPECT_NE(reply.find(std::string("Internal error occured:<br>\n") + c.shown + "<br>\n<hr>"),
                      std::string::npos)
                << reply;
            // What the page wrote before it failed is gone.
            EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << reply;
        }
    }
    EXPECT_EQ(server->exchange("GET /js/gui.js HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_TRUE(server->running());
}

TEST_F(WebServer, SurvivesMalformedOversizedAndManyClients)
{
    // These cover a header line of 2 MiB, a path of 20001 characters, odd versions and methods,
    // bodies shorter than announced or one byte over 1 MiB, and a long cookie. The request with a
    // zero byte gives its length, 33, because the string would otherwise end at that byte.
    std::vector<std::string> requests = {
        "GET /summary.html HTTP/1.1\r\nHost: x\r\n" + std::string(2 * 1024 * 1024, 'a') + "\r\n\r\n",
        "GET /" + std::string(20000, 'x') + " HTTP/1.1\r\n\r\n",
        "GET /css/style.css HTTP/9.9\r\n\r\n",
        "BREW /js/gui.js HTTP/1.1\r\n\r\n",
        "GET /cp.html\r\n\r\n",
        std::string("GET /cp.html HTTP/1.1\r\nX: a\0b\r\n\r\n", 33),
        "POST /summary.html HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\nabc",
        "POST /test/throw-error HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n" + std::string(1048577, 'b'),
        "GET /images/ok.png HTTP/1.1\r\nCookie: sessionID=" + std::string(6000, 'c') + "\r\n\r\n",
    };
    for (const std::string& request : requests) {
        int fd = testsupport::connectTo("127.0.0.1", server->port());
        // Connecting anew for each request also proves that the server survived the one before.
        ASSERT_GE(fd, 0);
        testsupport::sendAll(fd, request);
        // Whatever the answer, the connection does not hang on: not even
        // until a client that sends nothing more is given up on.
        shutdown(fd, SHUT_WR);
        // The limit has to stay below the server's own time limit for a request. Otherwise a
        // connection closed only by that limit would pass as closed promptly. The message is cut
        // to 40 characters to keep megabytes of filler out of the log.
        EXPECT_TRUE(testsupport::closedWithin(fd, testsupport::nominalBelow(5, zuhttpd::REQUEST_SECONDS)))
            << request.substr(0, 40);
        close(fd);
    }
    // 40 clients at once, each half a request, then each its answer.
    std::vector<int> clients;
    // All 40 connections are opened and left unfinished before any is completed, so the server has
    // to hold them side by side.
    for (int i = 0; i < 40; ++i) {
        int fd = testsupport::connectTo("127.0.0.1", server->port());
        ASSERT_GE(fd, 0);
        // Only the request line is sent. Without the empty line that ends the headers, the server
        // cannot answer yet.
        testsupport::sendAll(fd, "GET /images/mixed.png HTTP/1.1\r\n");
        clients.push_back(fd);
    }
    // The text stops right after the length, since it is only compared with the start of the
    // reply.
    const std::string expected = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: image/png\r\nContent-length: " +
                                 std::to_string(webpages::findStaticFile("/images/mixed.png")->size);
    // The requests are completed in a loop of their own, so no client waits for its answer while
    // others are still unfinished.
    for (int fd : clients) {
        testsupport::sendAll(fd, "Host: x\r\n\r\n");
    }
    for (int fd : clients) {
        // Reading one after another is fine, because a reply that is ready early waits in its
        // socket.
        EXPECT_EQ(testsupport::readUntilClosed(fd, 60).rfind(expected, 0), 0u);
        close(fd);
    }
    EXPECT_TRUE(server->running());
    EXPECT_EQ(server->exchange("GET /js/gui.js HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
}

// This test starts its own server with TLS and does not use the shared one, so it can also stop it
// at the end and check the exit status.
TEST(WebServerTls, ServesStaticFilesAndFailingPagesOverTls)
{
    Frontend server(true);
    std::string reply = server.exchange("GET /js/gui.js?x HTTP/1.1\r\nHost: x\r\n\r\n");
    const webpages::StaticFile* gui = webpages::findStaticFile("/js/gui.js");
    // TLS must not change the reply: the expected head and body are laid out as they are over
    // plain HTTP.
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/javascript\r\nContent-length: " +
                         std::to_string(gui->size) + "\r\n\r\n" + fileBytes(*gui));
    for (int round = 0; round < 2; ++round) {
        reply = server.exchange("GET /test/throw-other HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_NE(reply.find("Internal error occured:<br>\nUnexpected exception<br>"), std::string::npos) << reply;
    }
    testsupport::RunResult r = server.curl({server.url("/no-such-page.html")});
    EXPECT_EQ(r.out, closing(testsupport::errorReply(404, "Not Found"))) << r.err;
    // Plain HTTP to the TLS port is no reason to stop.
    testsupport::exchange("127.0.0.1", server.port(), "GET / HTTP/1.1\r\n\r\n", 10);
    // The image goes to /dev/null, so the status code that -w prints can be looked for in the
    // output.
    r = server.curl({server.url("/images/ok.png"), "-o", "/dev/null", "-w", "%{http_code}"});
    EXPECT_NE(r.out.find("200"), std::string::npos);
    EXPECT_TRUE(server.running());
    // A status of 0 after the failing pages and the broken handshake shows that none of them
    // marked the run as failed.
    EXPECT_EQ(server.stop(), 0);
}

TEST(WebServerStop, TheStopRequestEndsTheLoopWithStatusZero)
{
    Frontend server;
    // The server's error output is attached because a wrong exit status alone would not say what
    // went wrong.
    EXPECT_EQ(server.stop(), 0) << server.err();
}

}  // namespace
