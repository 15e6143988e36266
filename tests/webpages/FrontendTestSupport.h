#ifndef TESTS_WEBPAGES_FRONTENDTESTSUPPORT_H
#define TESTS_WEBPAGES_FRONTENDTESTSUPPORT_H

#include "support/HttpClient.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace webtest {

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

/// frontend-testd serving on the wizard's own port (the test sandbox keeps
/// it private) for the lifetime of the object. It is started from a
/// directory of its own that holds an index.html and a .htpasswd, which it
/// must never serve nor obey.
class Frontend {
public:
    /// tls: listen with the wizard's certificate (made when missing); env
    /// entries ("NAME=value") are added to the server's environment.
    explicit Frontend(bool tls = false, const std::vector<std::string>& env = {});
    int port() const;
    std::string url(const std::string& path) const;
    /// One raw request and its reply, over TLS when the server speaks it.
    std::string exchange(const std::string& request) const;
    /// curl with -k (the certificate is self-signed) and -i; out holds the reply.
    testsupport::RunResult curl(std::vector<std::string> args) const;
    /// The certificate file of a TLS server.
    const std::string& certificate() const { return pem; }
    int stop() { return process->stop(); }
    bool running() { return process->wait(0) < 0; }
    int pid() const { return process->pid(); }
    /// Holds the server to the usual 1,024 descriptors of a process, a
    /// limit it cannot raise; false when that fails.
    bool holdToUsualDescriptors() const;
    std::string err() const { return process->err(); }
    const std::string& startDirectory() const { return dir.path(); }

private:
    bool tls;
    std::string pem;
    testsupport::TempDir dir;
    std::unique_ptr<testsupport::Background> process;
};

/// One HTTP answer of the server, taken apart.
struct Reply {
    std::string text;
    /// The status line without its CR LF.
    std::string status() const;
    /// The value of the first header line of that name (case kept); "" when absent.
    std::string header(const std::string& name) const;
    /// The id of a "Set-Cookie: sessionID=..." line; "" when there is none.
    std::string cookie() const;
    std::string body() const;
};

/// One request to the server: method and path, the session cookie when
/// given, and a form body for a POST.
Reply request(const Frontend& server, const std::string& method, const std::string& path,
              const std::string& session = std::string(), const std::string& form = std::string());

/// webwalk (headless Chromium) with args: "URL [EXPRESSION EXPECTED]..." or
/// "--steps JSON". out ends with "walk: ok" when nothing failed.
/// The walk ends after seconds at most.
testsupport::RunResult webWalk(const std::vector<std::string>& args, int seconds = 300);

/// fake_backend.py on the back-end socket: answers each command with the
/// document set for it and records the requests.
class FakeBackend {
public:
    FakeBackend();
    /// The answer to command from now on.
    void answer(const std::string& command, const std::string& document);
    /// command is answered by closing the connection.
    void closeOn(const std::string& command);
    /// The requests so far, one line each: the command, a tab, the request.
    std::vector<std::string> requests() const;
    /// The requests of one command so far, and the last of them ("" for none).
    std::vector<std::string> requests(const std::string& command) const;
    std::string lastRequest(const std::string& command) const;
    /// The names of the commands received so far, in order.
    std::vector<std::string> commands() const;
    void stop() { process->stop(); }

private:
    testsupport::TempDir dir;
    std::unique_ptr<testsupport::Background> process;
};

/// What a page that sends the browser on to the summary holds.
constexpr const char* refreshToSummary = "<meta http-equiv=\"refresh\" content=\"0; url=/summary.html\">";
/// What the login page holds.
constexpr const char* loginForm = "name=\"password\"";

/// The one-time secret the logged-in helpers start the server with.
extern const char* const testSecret;

/// A fake back end and frontend-testd (plain HTTP unless tls), logged in
/// with the one-time secret: the pages as an administrator sees them.
class LoggedIn {
public:
    explicit LoggedIn(bool tls = false);
    Reply get(const std::string& path) const;
    /// A form post carrying the session's CSRF token before form's fields.
    Reply post(const std::string& path, const std::string& form) const;
    const std::string& session() const { return id; }
    std::string token() const;

    FakeBackend backend;
    Frontend server;

private:
    std::string id;
};

/// A suite whose tests share one logged-in site, started before its first
/// test and stopped after its last.
class LoggedInSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { site = new LoggedIn; }
    static void TearDownTestSuite()
    {
        delete site;
        site = nullptr;
    }
    /// The body of the page at path, with command answered by answer from
    /// now on; the page must answer 200.
    static std::string show(const std::string& path, const std::string& command, const std::string& answer);
    static std::string lastRequest(const std::string& command) { return site->backend.lastRequest(command); }
    static LoggedIn* site;
};

}  // namespace webtest

#endif
