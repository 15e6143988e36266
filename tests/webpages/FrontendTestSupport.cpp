/*
 * Runs the web front end as a child process, with a scripted back end behind it on a fixed socket
 * where a test needs one, and lets tests talk to both. Requests are written as raw HTTP text, sent
 * over plain TCP or through openssl, and the replies are taken apart by string search. The
 * scripted back end is steered by files in its directory and inspected through its log. A
 * logged-in session gets its cookie once and asks for a token before each post. Browser walks run
 * in node under a time limit.
 */
#include "webpages/FrontendTestSupport.h"

#include "common/SystemPaths.h"
#include "support/TimeScale.h"
#include "webui/WebCertificate.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace webtest {

Frontend::Frontend(bool tls, const std::vector<std::string>& env) : tls(tls)
{
    testsupport::writeFile(dir / "index.html", "<html>start directory</html>\n");
    // A password file that would put every page behind a login if the server
    // looked for one in the directory it was started from.
    testsupport::writeFile(dir / ".htpasswd", "someone:morvane:0123456789abcdef0123456789abcdef\n");
    // Bash takes the directory as $0 and the program with its arguments as $@. exec replaces the
    // shell, so the process started here is the server itself and not a shell around it.
    std::vector<std::string> argv = {"/bin/bash", "-c", "cd \"$0\" && exec \"$@\"", dir.path(), FRONTEND_TESTD,
                                     std::to_string(port())};
    // The certificate's path is the additional argument that makes the server speak TLS.
    if (tls) {
        pem = WebCertificate::makeWhenMissing();
        argv.push_back(pem);
    }
    // The pages' texts are compared in English.
    std::vector<std::string> environment = {"LC_ALL=en_US.UTF-8", "LANG=en_US.UTF-8"};
    environment.insert(environment.end(), env.begin(), env.end());
    process.reset(new testsupport::Background(argv, environment));
    // A constructor cannot use ASSERT, which returns, so a server that does not listen in time is
    // reported by an exception with its error output.
    const testing::AssertionResult listening = testsupport::waitForListener(port(), 60);
    if (!listening) {
        throw std::runtime_error("frontend-testd did not start (" + std::string(listening.message()) +
                                 "): " + process->err());
    }
}

bool Frontend::holdToUsualDescriptors() const
{
    // Sets the soft and the hard limit of the running server from outside; the null pointer means
    // that the old limits are not asked for.
    const rlimit usual = {1024, 1024};
    return ::prlimit(pid(), RLIMIT_NOFILE, &usual, nullptr) == 0;
}

int Frontend::port() const
{
    return paths::webServerPort;
}

std::string Frontend::url(const std::string& path) const
{
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + path;
}

std::string Frontend::exchange(const std::string& request) const
{
    if (!tls) {
        return testsupport::exchange("127.0.0.1", port(), request);
    }
    // s_client prints its own lines before the reply; -quiet keeps them to stderr.
    testsupport::RunResult r = testsupport::run({"timeout", std::to_string(testsupport::scaled(60)), "openssl",
                                                 "s_client", "-quiet", "-ign_eof", "-connect",
                                                 "127.0.0.1:" + std::to_string(port())},
                                                {}, request);
    return r.out;
}

testsupport::RunResult Frontend::curl(std::vector<std::string> args) const
{
    // -i puts the status line and headers in front of the body in the output.
    args.insert(args.begin(), {"-k", "-i"});
    return testsupport::curl(args);
}

std::string Reply::status() const
{
    // Without a line end find gives npos and the whole text is returned, so an empty reply has an
    // empty status.
    return text.substr(0, text.find("\r\n"));
}

std::string Reply::header(const std::string& name) const
{
    const std::string head = text.substr(0, text.find("\r\n\r\n"));
    // The leading line end keeps the name from matching inside another header. The comparison is
    // case-sensitive.
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = head.find(key);
    if (at == std::string::npos) {
        return std::string();
    }
    const std::size_t start = at + key.size();
    // The last header has no line end after it in head; find then gives npos and substr stops at
    // the end of the text.
    return head.substr(start, head.find("\r\n", start) - start);
}

std::string Reply::cookie() const
{
    const std::string line = header("Set-Cookie");
    const std::string prefix = "sessionID=";
    if (line.compare(0, prefix.size(), prefix) != 0) {
        return std::string();
    }
    // "sessionID=abc; Path=/" has its semicolon at 13, and 13 - 10 leaves the 3 characters "abc".
    // Without a semicolon the rest of the line is taken.
    return line.substr(prefix.size(), line.find(';') - prefix.size());
}

std::string Reply::body() const
{
    return testsupport::bodyOf(text);
}

Reply request(const Frontend& server, const std::string& method, const std::string& path, const std::string& session,
              const std::string& form)
{
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!session.empty()) {
        text += "Cookie: sessionID=" + session + "\r\n";
    }
    // The length is sent for an empty form too, as 0, so the server knows that no body follows.
    if (method == "POST") {
        text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
                "\r\n";
    }
    return Reply{server.exchange(text + "\r\n" + form)};
}

testsupport::RunResult webWalk(const std::vector<std::string>& args, int seconds)
{
    const testsupport::Limit limit(seconds, "the browser walk to end");
    std::vector<std::string> argv = {"timeout", std::to_string(testsupport::scaled(seconds)), "node", WEBWALK};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunResult r = testsupport::run(argv, {std::string("NODE_PATH=") + WEBWALK_MODULES});
    // 124 is the exit code of timeout when it had to end the command; the note tells this from a
    // walk that failed by itself.
    if (r.exitCode == 124) {
        r.err += "\n" + limit.waited() + "\n";
    }
    return r;
}

FakeBackend::FakeBackend()
{
    ::unlink("/tmp/morvane_webui_socket");
    // The old socket file is removed first, because the wait below would otherwise be satisfied by
    // one left from an earlier process.
    process.reset(new testsupport::Background(
        {testsupport::python3(), FAKE_BACKEND, "--answers", dir.path(), "--log", dir / "requests.log"}));
    if (!testsupport::waitForFile("/tmp/morvane_webui_socket", 60)) {
        throw std::runtime_error("fake_backend.py did not start: " + process->err());
    }
    // An answer for the current page is there from the start; a test may replace it.
    answer("get_current_page", "<morvane status=\"ok\"><page id=\"summary\"/></morvane>");
}

void FakeBackend::answer(const std::string& command, const std::string& document)
{
    ::unlink((dir / (command + ".close")).c_str());
    // The .close mark is removed before this, so a command given to closeOn() earlier is answered
    // again.
    testsupport::writeFile(dir / (command + ".xml"), document);
}

void FakeBackend::closeOn(const std::string& command)
{
    // The file's existence is the signal, its content is empty.
    testsupport::writeFile(dir / (command + ".close"), "");
}

std::vector<std::string> FakeBackend::requests() const
{
    std::vector<std::string> lines;
    // A log that does not exist yet gives no lines and so an empty list.
    std::ifstream in(dir / "requests.log");
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> FakeBackend::requests(const std::string& command) const
{
    std::vector<std::string> found;
    for (const std::string& line : requests()) {
        // The tab belongs to the comparison, so asking for "get_components" does not find
        // "get_components_list".
        if (line.compare(0, command.size() + 1, command + "\t") == 0) {
            found.push_back(line);
        }
    }
    return found;
}

std::string FakeBackend::lastRequest(const std::string& command) const
{
    const std::vector<std::string> found = requests(command);
    return found.empty() ? std::string() : found.back();
}

std::vector<std::string> FakeBackend::commands() const
{
    std::vector<std::string> names;
    for (const std::string& line : requests()) {
        names.push_back(line.substr(0, line.find('\t')));
    }
    return names;
}

// Given to the server in WEB_SECRET and repeated in the login address; the two must agree.
const char* const testSecret = "abcdefghijklmnopqrst";

LoggedIn::LoggedIn(bool tls) : server(tls, {std::string("WEB_SECRET=") + testSecret})
{
    Reply login = request(server, "GET", std::string("/?secret=") + testSecret);
    id = login.cookie();
    // Without a session cookie every later request would fail for the wrong reason, so it stops
    // here and shows the reply.
    if (id.empty()) {
        throw std::runtime_error("the secret login failed: " + login.text);
    }
}

Reply LoggedIn::get(const std::string& path) const
{
    return request(server, "GET", path, id);
}

Reply LoggedIn::post(const std::string& path, const std::string& form) const
{
    // The token is fetched anew for each post. An empty form adds no "&", which leaves just the
    // token field.
    return request(server, "POST", path, id, "csrf_token=" + token() + (form.empty() ? "" : "&" + form));
}

std::string LoggedIn::token() const
{
    return request(server, "GET", "/test/csrf", id).body();
}

// Shared by the tests of a suite; it has to be set before show() is called, which uses it
// unchecked.
LoggedIn* LoggedInSuite::site = nullptr;

std::string LoggedInSuite::show(const std::string& path, const std::string& command, const std::string& answer)
{
    // The answer has to be in place before the page is requested, since the page is built from it.
    site->backend.answer(command, answer);
    Reply reply = site->get(path);
    EXPECT_EQ(reply.status(), "HTTP/1.1 200 OK") << reply.text;
    return reply.body();
}

}  // namespace webtest
