// CGI programs below the root: the reply made from their output, their
// environment and standard input, and programs that misbehave.

#include "httpd/HttpdTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace httpdtest;

namespace {

// Gives the body a shell line and the execute bits, without which the server could not start the
// file as a program.
void script(const std::string& path, const std::string& body)
{
    testsupport::writeFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

/// Children of a process, zombies included.
int childrenOf(int pid)
{
    int count = 0;
    for (int other : testsupport::processIds()) {
        const std::string text = testsupport::readProcessFile(other, "stat");
        // The command name stands in parentheses and may itself hold spaces or a parenthesis, so
        // the search runs from the end. From "42 (a) b) S 7" the rest is "S 7": state S, parent 7.
        std::size_t close = text.rfind(')');
        // A process can end between the listing and the read; its text then has no parenthesis and
        // it is passed over.
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        count += ppid == pid;
    }
    return count;
}

class Cgi : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dir / "www";
        testsupport::sh("mkdir -p " + root + "/bin");
        script(root + "/bin/status.cgi", "echo 'Status: 404'\necho 'X-Mine: yes'\necho\necho gone\n");
        script(root + "/bin/moved.cgi", "printf 'Location: /elsewhere\\r\\n\\r\\n'\n");
        // The first echo ends the header. $$ is the shell's own process id, so the script prints
        // the environment block it was started with, in its order, with the NUL after each
        // variable turned into a line end.
        script(root + "/bin/env.cgi", "echo\ntr '\\0' '\\n' < /proc/$$/environ\n");
        // Reads just CONTENT_LENGTH bytes, so the script ends without waiting for its input to be
        // closed.
        script(root + "/bin/post.cgi", "echo 'Content-Type: text/plain'\necho\nhead -c \"$CONTENT_LENGTH\"\n");
        script(root + "/bin/noblank.cgi", "echo 'Content-Type: text/plain'\n");
        script(root + "/bin/nothing.cgi", "exit 0\n");
        script(root + "/bin/badheader.cgi", "printf 'X: \\001\\n\\n'\n");
        // Two MiB are more than a pipe normally holds, so the program can finish only if the
        // server reads while it is still writing.
        script(root + "/bin/big.cgi", "echo\nhead -c 2097152 /dev/zero | tr '\\0' x\n");
        // Runs for three seconds after its first output, long enough for a client to leave in the
        // middle.
        script(root + "/bin/slow.cgi", "echo\necho started\nsleep 3\necho done\n");
        // Closes its output a second before it exits, so the end of the output and the end of the
        // process come apart.
        script(root + "/bin/early.cgi", "echo\necho partial\nexec 1>&-\nsleep 1\n");
        script(root + "/bin/length.cgi", "printf 'Content-Length: 3\\n\\nabc'\n");
    }

    testsupport::TempDir dir;
    std::string root;
};

TEST_F(Cgi, ProgramOutputBecomesTheReply)
{
    Server server({"-root", root});
    testsupport::RunResult r = curl({"-D-", server.url("/bin/status.cgi")});
    // The Status header sets the number in the first line, while the words after it stay OK. The
    // program's own header lines follow unchanged, with their bare line feeds.
    EXPECT_EQ(r.out, "HTTP/1.1 404 OK\r\nStatus: 404\nX-Mine: yes\n\ngone\n");
    r = curl({"-D-", server.url("/bin/moved.cgi")});
    // A Location header without a Status makes the reply a 302.
    EXPECT_EQ(r.out, "HTTP/1.1 302 OK\r\nLocation: /elsewhere\r\n\r\n");
    EXPECT_EQ(exchange("127.0.0.1", server.port(), "HEAD /bin/status.cgi HTTP/1.0\r\n\r\n"),
              errorReply(501, "Bad method "));
    // The 18 bytes of the body, line feed included, reach the program's standard input and come
    // back unchanged.
    EXPECT_EQ(curl({"--data-binary", "the body\nof a post", server.url("/bin/post.cgi")}).out, "the body\nof a post");
    // One program never ends its header with an empty line, the other prints nothing; both get the
    // same error reply.
    for (const char* name : {"/bin/noblank.cgi", "/bin/nothing.cgi"}) {
        EXPECT_EQ(curl({"-D-", server.url(name)}).out, errorReply(500, "Error running CGI")) << name;
    }
    EXPECT_EQ(curl({"-D-", server.url("/bin/badheader.cgi")}).out, errorReply(500, "Bad headers sent"));
    EXPECT_EQ(curl({server.url("/bin/big.cgi")}).out, std::string(2097152, 'x'));
    EXPECT_EQ(curl({server.url("/bin/early.cgi")}).out, "partial\n");

    // A program's Content-Length lets the connection carry the next request.
    int fd = connectTo("127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    // Both requests go out in one piece, so the second is already waiting while the first is
    // answered. Its Connection: close ends the exchange, which readUntilClosed depends on.
    ASSERT_TRUE(sendAll(fd, "GET /bin/length.cgi HTTP/1.1\r\n\r\nGET /bin/length.cgi HTTP/1.1\r\nConnection: close\r\n\r\n"));
    std::string both = readUntilClosed(fd);
    close(fd);
    // The second status line follows straight after abc: the first reply was exactly its three
    // bytes long.
    EXPECT_EQ(both, "HTTP/1.1 200 OK\r\nContent-Length: 3\n\nabcHTTP/1.1 200 OK\r\nContent-Length: 3\n\nabc");
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(server.err().find("AddressSanitizer"), std::string::npos) << server.err();
}

TEST_F(Cgi, EnvironmentInItsOrderWithinItsLimits)
{
    Server server({"-root", root, "-cgi_env", "EXTRA=1"});
    for (const char* host : {"127.0.0.1", "::1"}) {
        // A Proxy header would turn into HTTP_PROXY, which many programs read as their own proxy
        // setting, so it must not be passed on. The -g keeps curl from reading the brackets of an
        // IPv6 address as a pattern.
        std::string env = curl({"-g", "-H", "Proxy: http://evil:1", "-H", "X-Test-Header: v",
                                server.url("/bin/env.cgi/more/info?q=1%26", host)})
                              .out;
        std::vector<std::string> names;
        std::istringstream lines(env);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) {
                names.push_back(line.substr(0, line.find('=')));
            }
        }
        // The first 16 names must match in this order; what follows them, such as EXTRA and the
        // request headers, is only looked up by content.
        const std::vector<std::string> first = {
            "GATEWAY_INTERFACE", "SERVER_PROTOCOL", "REDIRECT_STATUS", "SERVER_PORT",  "SERVER_NAME",
            "SERVER_ROOT",       "DOCUMENT_ROOT",   "REQUEST_METHOD",  "REMOTE_ADDR",  "REMOTE_PORT",
            "REQUEST_URI",       "SCRIPT_NAME",     "SCRIPT_FILENAME", "PATH_TRANSLATED", "QUERY_STRING",
            "PATH_INFO",
        };
        ASSERT_GE(names.size(), first.size()) << env;
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + first.size()), first) << env;
        EXPECT_NE(env.find("\nREMOTE_ADDR=" + std::string(host) + "\n"), std::string::npos) << env;
        // The query string stays encoded (%26 is not turned into &), and what follows the
        // program's name in the path becomes PATH_INFO.
        EXPECT_NE(env.find("\nQUERY_STRING=q=1%26\nPATH_INFO=/more/info\n"), std::string::npos) << env;
        EXPECT_NE(env.find("\nSCRIPT_NAME=/bin/env.cgi\nSCRIPT_FILENAME=env.cgi\n"), std::string::npos) << env;
        EXPECT_NE(env.find("\nEXTRA=1\n"), std::string::npos);
        EXPECT_NE(env.find("\nHTTP_X_TEST_HEADER=v\n"), std::string::npos);
        EXPECT_EQ(env.find("HTTP_PROXY"), std::string::npos) << env;
    }

    // Many long headers: the block stays within 62 variables and 4096 bytes.
    std::string request = "GET /bin/env.cgi HTTP/1.0\r\n";
    for (int i = 0; i < 100; ++i) {
        // Headers 0, 12, 24 and so on carry 3000 bytes, the others 20. The first long one fits
        // into 4096 bytes, but a second would bring the values alone to 6000.
        request += "X-Long-" + std::to_string(i) + ": " + std::string(i % 12 == 0 ? 3000 : 20, 'v') + "\r\n";
    }
    std::string reply = exchange("127.0.0.1", server.port(), request + "\r\n");
    // The status line takes 17 characters with its line end, and the script's empty line is the
    // 18th; the environment starts after that.
    ASSERT_EQ(reply.substr(0, 18), "HTTP/1.1 200 OK\r\n\n");
    std::string env = reply.substr(18);
    std::istringstream lines(env);
    std::size_t count = 0, bytes = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            ++count;
            // The added one stands for the NUL behind each variable in the block, which the script
            // printed as a line end.
            bytes += line.size() + 1;
        }
    }
    EXPECT_LE(count, 62u);
    EXPECT_LE(bytes, 4096u);
    // A short header that comes after a long one still gets its place.
    EXPECT_NE(env.find("HTTP_X_LONG_1=vvvv"), std::string::npos) << env.substr(0, 3000);
    EXPECT_EQ(env.find("HTTP_X_LONG_12="), std::string::npos);  // a second long one no longer fits
}

TEST_F(Cgi, ClientsThatLeaveEarlyLeaveNoProgramOrDescriptorBehind)
{
    Server server({"-root", root});
    int pid = server.background().pid();
    // The server's descriptors, as "number:target" words.
    auto listDescriptors = [&] {
        const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
        // If the directory cannot be opened, the list stays empty: the loop tests d before each
        // read.
        DIR* d = opendir(dir.c_str());
        std::vector<std::string> list;
        for (dirent* e; d != nullptr && (e = readdir(d)) != nullptr;) {
            char target[256];
            // readlinkat writes no terminating NUL, so the length it returns bounds the string.
            // For "." and "..", which are not links, it returns -1 and the target is left empty.
            const ssize_t length = readlinkat(dirfd(d), e->d_name, target, sizeof target);
            list.push_back(std::string(e->d_name) + ":" + std::string(target, length > 0 ? length : 0));
        }
        if (d != nullptr) {
            closedir(d);
        }
        return list;
    };
    auto countDescriptors = [&] { return listDescriptors().size(); };
    // Taken before the first request, so the sockets in it are the server's own and not a
    // client's.
    const std::vector<std::string> listening = listDescriptors();
    EXPECT_EQ(curl({server.url("/hello")}).out, "hello\n");
    // The count to come back to, once the server has closed the first
    // request's connection: curl may have its answer before that.
    EXPECT_TRUE(testsupport::waitUntil("the first request's connection to be closed", 10, [&] {
        const std::vector<std::string> now = listDescriptors();
        return std::none_of(now.begin(), now.end(), [&](const std::string& entry) {
            // A whole entry is compared, number and target together. The target of a socket names
            // its inode, so a new connection that reuses an old number still counts as new.
            return entry.find(":socket:") != std::string::npos &&
                   std::find(listening.begin(), listening.end(), entry) == listening.end();
        });
    }, std::chrono::milliseconds(50)));
    const std::size_t descriptors = countDescriptors();
    for (int i = 0; i < 10; ++i) {
        int fd = connectTo("127.0.0.1", server.port());
        ASSERT_GE(fd, 0);
        sendAll(fd, "GET /bin/slow.cgi HTTP/1.0\r\n\r\n");
        // Gives the program time to start, so that the client leaves while nearly three seconds of
        // its run remain.
        usleep(200000);
        close(fd);
    }
    // The server must answer others while the abandoned programs are still running.
    EXPECT_EQ(curl({server.url("/hello")}).out, "hello\n");
    // The programs run out their three seconds and are reaped.
    // Counted before the next request, which keeps the server going, so that
    // its connection is not counted as one left behind.
    EXPECT_TRUE(testsupport::waitUntil("the programs to be reaped and their descriptors closed", 60, [&] {
        // Both must hold at once: childrenOf also counts zombies, so a program that has ended but
        // was not waited for still keeps this from passing.
        if (childrenOf(pid) == 0 && countDescriptors() == descriptors) {
            return true;
        }
        curl({server.url("/hello")});
        return false;
    }, std::chrono::milliseconds(100)))
        << childrenOf(pid) << " children, " << countDescriptors() << " descriptors";
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace

namespace {

TEST_F(Cgi, IncludePagesIncludeRunAndChoose)
{
    testsupport::sh("mkdir -p " + root + "/ssi");
    testsupport::writeFile(root + "/ssi/inc.html", "[inc]");
    testsupport::writeFile(root + "/ssi/page.shtml",
                           "A<!--#include virtual=\"/ssi/inc.html\" -->B<!-- plain comment -->C"
                           "<!--#exec \"echo%20hi\" -->D<!--#if x -->HIDDEN<!--#else -->SHOWN<!--#endif -->E"
                           "<!--#include file=\"inc.html\" --><!--#include \"" + root + "/ssi/inc.html\" -->"
                           "<!--#unknown -->F\n");
    // Each page includes the next, so the chain is deeper than the server follows; n7 names an n8
    // that is never written, which does not matter because n7 is not reached.
    for (int i = 1; i <= 7; ++i) {
        testsupport::writeFile(root + "/ssi/n" + std::to_string(i) + ".shtml",
                               "L" + std::to_string(i) + "<!--#include file=\"n" + std::to_string(i + 1) +
                                   ".shtml\" -->.");
    }
    // A page that includes itself ends only through the nesting limit.
    testsupport::writeFile(root + "/ssi/loop.shtml", "x<!--#include file=\"loop.shtml\" -->");
    testsupport::writeFile(root + "/ssi/open.shtml", "before<!--#include virtual=\"/never-closed");
    testsupport::writeFile(root + "/ssi/long.shtml", "a<!--#" + std::string(600, 'x') + "-->b");
    testsupport::writeFile(root + "/ssi/call.shtml", "a<!--#call f -->dropped");
    Server server({"-root", root});
    testsupport::RunResult r = curl({"-D-", server.url("/ssi/page.shtml")});
    EXPECT_EQ(r.out.substr(0, 23), "HTTP/1.1 200 OK\r\nDate: ");
    // virtual= is taken from the root, file= from the page's directory, and the bare form as a
    // full path. The command is decoded (%20 becomes a space) and its output keeps its line end;
    // the plain comment and the unknown directive pass through.
    EXPECT_EQ(bodyOf(r.out), "A[inc]B<!-- plain comment -->Chi\nDSHOWNE[inc][inc]<!--#unknown -->F\n");
    // Six pages are expanded. The include inside n6 gives nothing, but the rest of each page still
    // follows, hence six dots.
    EXPECT_EQ(curl({server.url("/ssi/n1.shtml")}).out, "L1L2L3L4L5L6......");
    EXPECT_EQ(curl({server.url("/ssi/loop.shtml")}).out, "xxxxxx");
    EXPECT_EQ(curl({server.url("/ssi/open.shtml")}).out, "before<!--#include virtual=\"/never-closed");
    // A directive of 600 characters is not carried out but copied to the reply as it stands.
    EXPECT_EQ(curl({server.url("/ssi/long.shtml")}).out, "a<!--#" + std::string(600, 'x') + "-->b");
    EXPECT_EQ(curl({server.url("/ssi/call.shtml")}).out, "a");
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.err().find("ssi: #include: maximum nested level reached"), std::string::npos);
    EXPECT_EQ(server.err().find("AddressSanitizer"), std::string::npos) << server.err();
}

}  // namespace

namespace {

/// The address list and the client's address against a second address of the
/// sandbox's loopback device, over IPv4 and IPv6.
TEST_F(Cgi, AddressListAndClientAddresses)
{
    // The next command changes the loopback device, so the test must stop here when it runs
    // outside the sandbox.
    ASSERT_TRUE(testsupport::insideSandbox());
    // With nodad the IPv6 address skips duplicate detection and can be used at once.
    ASSERT_EQ(testsupport::sh("ip addr add 10.200.0.1/24 dev lo && ip -6 addr add fd00:200::1/64 dev lo nodad")
                  .exitCode,
              0);
    script(root + "/addr.cgi", "echo\necho \"$REMOTE_ADDR\"\n");
    Server open({"-root", root});
    // A connection to one of the machine's own addresses normally also comes from that address, so
    // the program should print the host it was asked at.
    for (const char* host : {"127.0.0.1", "::1", "10.200.0.1", "fd00:200::1"}) {
        EXPECT_EQ(curl({"-g", open.url("/addr.cgi", host)}).out, std::string(host) + "\n") << host;
    }
    Server guarded({"-root", root, "-acl", "-0.0.0.0/0,+127.0.0.1"});
    EXPECT_EQ(curl({"-g", guarded.url("/addr.cgi", "127.0.0.1")}).out, "127.0.0.1\n");
    EXPECT_EQ(curl({"-g", guarded.url("/addr.cgi", "::1")}).out, "::1\n");
    for (const char* host : {"10.200.0.1", "fd00:200::1"}) {
        testsupport::RunResult r = curl({"-g", guarded.url("/addr.cgi", host)});
        // A refused client gets no HTTP reply at all, so curl fails and prints nothing.
        EXPECT_NE(r.exitCode, 0) << host;
        EXPECT_EQ(r.out, "") << host;
    }
    EXPECT_EQ(guarded.stop(), 0);
    EXPECT_NE(guarded.err().find("10.200.0.1 is not allowed to connect"), std::string::npos) << guarded.err();
    EXPECT_NE(guarded.err().find("fd00:200::1 is not allowed to connect"), std::string::npos) << guarded.err();
    // A rule for one IPv4 network says nothing of another IPv6 client.
    Server narrow({"-root", root, "-acl", "-10.200.0.0/24"});
    EXPECT_EQ(curl({"-g", narrow.url("/addr.cgi", "fd00:200::1")}).out, "fd00:200::1\n");
    EXPECT_NE(curl({"-g", narrow.url("/addr.cgi", "10.200.0.1")}).exitCode, 0);
    testsupport::sh("ip addr del 10.200.0.1/24 dev lo; ip -6 addr del fd00:200::1/64 dev lo");
}

}  // namespace
