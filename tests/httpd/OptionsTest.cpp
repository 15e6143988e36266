// Options: arguments and configuration files, the fatal configuration
// errors, the administration page, inetd mode and the access log.

#include "httpd/HttpdTestSupport.h"

#include "httpd/core.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>

using namespace httpdtest;
using testsupport::TempDir;

namespace {

/// A reply a page handler wrote: the server ends its connection after it.
std::string handlerReply(const std::string& reply)
{
    // The reply must contain a CRLF. For "HTTP/1.1 200 OK" it is found at 15, so the new line goes
    // in at 17, ahead of the handler's own headers.
    const std::size_t statusLineEnd = reply.find("\r\n") + 2;
    return reply.substr(0, statusLineEnd) + "Connection: close\r\n" + reply.substr(statusLineEnd);
}

TEST(ServerOptions, ConfigurationErrorsEndTheServerWithTheirMessage)
{
    TempDir dir;
    testsupport::writeFile(dir / "bad.conf", "root /tmp\nports\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Several rows sit just past a bound: 0 threads, 256 in an address, 33 bits of mask. Zero, a
    // word and an empty value for threads share one message that quotes the value as given.
    const Case cases[] = {
        {{"-x", "1"}, "no such option: [x]"},
        {{"-threads", "0"}, "threads must be at least 1: [0]"},
        {{"-threads", "two"}, "threads must be at least 1: [two]"},
        {{"-threads", ""}, "threads must be at least 1: []"},
        {{"/nonexistent/zuhttpd.conf"}, "cannot open config file /nonexistent/zuhttpd.conf: No such file or directory"},
        {{dir / "bad.conf"}, "line 2 in " + dir / "bad.conf" + " is invalid"},
        {{"-uid", "no-such-user"}, "set_uid: unknown user [no-such-user]"},
        {{"-ports", "0s"}, "cannot add SSL socket, please specify certificate file"},
        {{"-ports", "70000"}, "cannot open port 70000"},
        {{"-access_log", "/nonexistent/access.log"},
         "cannot open log file /nonexistent/access.log: No such file or directory"},
        {{"-acl", "*1.2.3.4"}, "flag must be + or -: [*1.2.3.4]"},
        {{"-acl", "+256.1.1.1"}, "bad ip address: [+256.1.1.1]"},
        {{"-acl", "+10.0.0.0/33"}, "bad subnet mask: 33 [+10.0.0.0/33]"},
        {{"-acl", "+10.0.0"}, "[+10.0.0]: subnet must be [+|-]x.x.x.x[/x]"},
        {{"-acl", "+1.2.3.4/x"}, "[+1.2.3.4/x]: subnet must be [+|-]x.x.x.x[/x]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        testsupport::RunResult r = runDaemon(c.args);
        EXPECT_EQ(r.exitCode, 1);
        // The added newline makes the message end its line, so longer text after it would fail;
        // text before it is allowed.
        EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << r.err;
    }
}

TEST(ServerOptions, ArgumentsOfAnotherShapeGiveTheUsageText)
{
    // The first list is an option without its value, the second has one file name too many.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-ports"}, std::vector<std::string>{"a.conf", "b.conf"}}) {
        testsupport::RunResult r = runDaemon(args);
        EXPECT_EQ(r.exitCode, 1);
        // Position 0 means that nothing may be printed ahead of the usage text. The program name
        // in it is the whole HTTPD_TESTD path, since the default launcher leaves the daemon's
        // argv[0] as that path.
        EXPECT_EQ(r.err.find("ZUHTTPD version 1.41\nusage: " + std::string(HTTPD_TESTD) +
                             " [options] [config_file]\n  -A <htpasswd_file> <realm> <user> <passwd>\n"
                             "  -root\t\tWeb root directory (default: .)\n"),
                  0u)
            << r.err;
        EXPECT_NE(r.err.find("\n  -ssl_cert\tSSL certificate file\n"), std::string::npos);
        EXPECT_NE(r.err.find("\n  -auth_realm\tAuthentication domain name (default: localhost)\n"), std::string::npos);
        EXPECT_NE(r.err.find("\n  -threads\tNumber of worker threads (default: 1)\n"), std::string::npos);
    }
}

TEST(ServerOptions, TakenPortEndsTheServer)
{
    // This server has to stay alive through the second start, as it is what holds the port.
    Server first;
    const std::string port = std::to_string(first.port());
    testsupport::RunResult r = runDaemon({"-ports", port});
    EXPECT_EQ(r.exitCode, 1);
    // Two lines are expected in this order: the failed system call with its reason, then the fatal
    // message.
    EXPECT_NE(r.err.find("open_listening_port(" + port + "): Address already in use\ncannot open port " + port + "\n"),
              std::string::npos)
        << r.err;
}

TEST(ServerOptions, ArgumentPairWinsOverTheConfigurationFile)
{
    TempDir dir;
    // Both places set ports, but only the file sets access_log. A port other than 1 shows that the
    // argument won, and the log's existence shows that the rest of the file still took effect. The
    // comment and the blank line must be skipped.
    testsupport::writeFile(dir / "my.conf", "# test\n\nports 1\naccess_log " + dir / "access.log" + "\n");
    Server server({"-ports", "0", dir / "my.conf"});
    EXPECT_NE(server.port(), 1);
    EXPECT_EQ(curl({server.url("/hello")}).out, "hello\n");
    EXPECT_NE(server.err().find("Loading config file " + dir / "my.conf" + "\n"), std::string::npos);
    EXPECT_TRUE(testsupport::waitForFile(dir / "access.log", 20));
}

TEST(ServerOptions, BooleansAreTrueOnlyForFourWordsWrittenInLowerCase)
{
    for (const char* yes : {"1", "yes", "true", "jawohl"}) {
        EXPECT_TRUE(zuhttpd::isTrue(yes)) << yes;
    }
    // Capitals and the trailing blank in "yes " show that the value is compared exactly, with
    // neither case folding nor trimming.
    for (const char* no : {"Yes", "TRUE", "no", "0", "", "on", "yes "}) {
        EXPECT_FALSE(zuhttpd::isTrue(no)) << no;
    }
    // A null pointer has to answer false and not be read as a string.
    EXPECT_FALSE(zuhttpd::isTrue(nullptr));
}

// These cases need the test to run as root: only then does the file it writes belong to root, and
// only then can chown and chgrp hand it to 65534.
TEST(ServerOptions, DefaultConfigurationFileIsReadOnlyWhenOnlyRootCouldHaveWrittenIt)
{
    struct Case {
        const char* name;
        const char* make;  // shell commands run in the directory
        bool read;
    };
    // Each refused row breaks the rule in its own way: owner, group write access, write access for
    // all, or file type. The FIFO keeps mode 644, so only its type can rule it out; opening one
    // for reading normally blocks until a writer comes, which would hold up the start.
    const Case cases[] = {
        {"root, 0644", "chmod 644 zuhttpd.conf", true},
        {"root, 0600", "chmod 600 zuhttpd.conf", true},
        {"another owner", "chown 65534 zuhttpd.conf; chmod 644 zuhttpd.conf", false},
        {"another group, group-writable", "chgrp 65534 zuhttpd.conf; chmod 664 zuhttpd.conf", false},
        {"world-writable", "chmod 646 zuhttpd.conf", false},
        {"a FIFO", "rm zuhttpd.conf; mkfifo -m 644 zuhttpd.conf", false},
        {"a directory", "rm zuhttpd.conf; mkdir zuhttpd.conf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        testsupport::writeFile(dir / "zuhttpd.conf", "access_log " + dir / "access.log" + "\n");
        ASSERT_EQ(testsupport::sh("cd " + dir.path() + " && " + c.make).exitCode, 0);
        // No file is named as an argument, so only the default one in the current directory can be
        // picked up. The cd comes before the exec, so HTTPD_TESTD must be an absolute path.
        Server server({}, {}, "cd " + dir.path() + " && exec -a httpd-testd");
        EXPECT_EQ(curl({server.url("/hello")}).out, "hello\n");
        const std::string ignored = "Ignoring config file zuhttpd.conf: not a regular file owned and writable only by root\n";
        if (c.read) {
            EXPECT_NE(server.err().find("Loading config file zuhttpd.conf\n"), std::string::npos) << server.err();
            EXPECT_TRUE(testsupport::waitForFile(dir / "access.log", 20));
        } else {
            EXPECT_NE(server.err().find(ignored), std::string::npos) << server.err();
            EXPECT_EQ(server.err().find("Loading config file"), std::string::npos) << server.err();
            // Stopping first makes the next check final, as a running server could still create
            // the log afterwards.
            server.stop();
            EXPECT_NE(access((dir / "access.log").c_str(), F_OK), 0);
        }
    }
}

TEST(ServerOptions, AdministrationPageIsForbiddenWithoutACheckedDigestUser)
{
    Server server({"-cfg_uri", "/admin"});
    EXPECT_EQ(exchange("127.0.0.1", server.port(), "GET /admin HTTP/1.0\r\n\r\n"),
              handlerReply(errorReply(403, "Forbidden")));
    // A known option, an unknown one and an empty body must all get the same reply, so a refused
    // client cannot tell option names apart.
    for (const char* body : {"o=ports&v=1", "o=x&v=1", ""}) {
        SCOPED_TRACE(body);
        std::string request = "POST /admin HTTP/1.0\r\nContent-Length: " + std::to_string(std::strlen(body)) +
                              "\r\n\r\n" + body;
        EXPECT_EQ(exchange("127.0.0.1", server.port(), request), handlerReply(errorReply(403, "Forbidden")));
    }
    EXPECT_EQ(curl({server.url("/hello")}).out, "hello\n");
}

TEST(ServerOptions, AccessLogHasOneLinePerRequest)
{
    TempDir dir;
    Server server({"-access_log", dir / "access.log"});
    // The requests run one after another, which fixes the order of the log lines checked below.
    EXPECT_EQ(curl({"-A", "agent/1", "-e", "http://ref/", server.url("/hello")}).out, "hello\n");
    exchange("127.0.0.1", server.port(), "GET /nothing HTTP/1.0\r\n\r\n");
    exchange("::1", server.port(), "GET /hello HTTP/1.0\r\n\r\n");
    // The hello page's reply, with the Connection line the server adds to a handler's reply.
    const std::string hello =
        std::to_string(handlerReply("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello\n").size());
    std::vector<std::string> lines;
    testsupport::waitUntil("three lines in the access log", 20, [&] {
        std::istringstream in(testsupport::readFile(dir / "access.log"));
        // Each poll reads the file from its start, so lines kept from the last round would be
        // counted twice.
        lines.clear();
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        // With at least three the wait also ends on surplus lines, which the exact count below
        // then reports.
        return lines.size() >= 3;
    }, std::chrono::milliseconds(10));
    ASSERT_EQ(lines.size(), 3u);
    const std::string date = R"(\[\d\d/[A-Z][a-z][a-z]/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\])";
    // The logged size covers header and body. For the hello page that is 17 for the status line,
    // 19 for Connection, 26 for Content-Type, 2 for the blank line and 6 for the body: 70.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(127\.0\.0\.1 - - )" + date +
                                                      R"( "GET /hello HTTP/1\.1" 200 )" + hello +
                                                      R"( "http://ref/" "agent/1")")))
        << lines[0];
    // This client sends neither referrer nor agent, and each is logged as a bare dash without
    // quotes.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(127\.0\.0\.1 - - )" + date +
                                                      R"( "GET /nothing HTTP/1\.0" 404 )" +
                                                      std::to_string(errorReply(404, "Not Found").size()) + " - -")))
        << lines[1];
    // The IPv6 address is logged without the brackets it would have in a URL.
    EXPECT_TRUE(std::regex_match(lines[2],
                                 std::regex(R"(::1 - - )" + date + R"( "GET /hello HTTP/1\.0" 200 )" + hello + " - -")))
        << lines[2];
}

TEST(ServerOptions, WorkerThreadsServeEveryClient)
{
    Server server({"-threads", "3"});
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    // Twelve clients meet three workers, so connections have to share them. Even numbers ask for
    // the slow page and odd ones for the quick page, six of each.
    for (int i = 0; i < 12; ++i) {
        clients.emplace_back([&server, &answered, i] {
            std::string expected = i % 2 ? "hello\n" : "call 1\ncall 2\ncall 3\n";
            if (curl({server.url(i % 2 ? "/hello" : "/slow")}).out == expected) {
                // The threads only count matches; the one check on the total comes after the
                // joins.
                ++answered;
            }
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_EQ(answered, 12);
    EXPECT_EQ(server.stop(), 0);
    // The sanitizer reports on the error output, so this is read after the stop, when reports made
    // at exit are there too.
    EXPECT_EQ(server.err().find("AddressSanitizer"), std::string::npos) << server.err();
}

TEST(ServerOptions, InetdModeServesTheConnectionOnStandardInputAndEnds)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    TempDir dir;
    const std::string portFile = dir / "ports";
    pid_t pid = fork();
    if (pid == 0) {
        // The socket becomes standard input, where inetd mode expects its connection. Both
        // original descriptors are then closed: a copy of pair[0] left in the child would keep it
        // from seeing the end of input when the test closes its own.
        dup2(pair[1], 0);
        close(pair[0]);
        close(pair[1]);
        execl(HTTPD_TESTD, HTTPD_TESTD, portFile.c_str(), "-inetd", "yes", static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit leaves without running the exit handlers copied from
        // the test process.
        _exit(127);
    }
    // Without this the test would hold the daemon's end open itself and could never read an end of
    // stream.
    close(pair[1]);
    ASSERT_TRUE(sendAll(pair[0], "GET /hello HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(bodyOf(readReply(pair[0])), "hello\n");
    // Closing before waitpid gives a daemon that still reads an end of input, so the wait cannot
    // hang on it.
    close(pair[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Nothing is listening in this mode, so the port file has no numbers in it.
    EXPECT_EQ(testsupport::readFile(portFile), "");
}

}  // namespace
