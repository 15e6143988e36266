// Requests: bad requests and their error replies, the path's decoding and
// normalisation, form variables and request headers.

#include "httpd/HttpdTestSupport.h"

#include "httpd/zuhttpd.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace httpdtest;

namespace {

// Drives a running daemon with hand-written requests and compares its replies with tables of
// expected results. The tests built on this fixture share one server, so each of them also relies
// on the requests before it having left that server able to answer. Raw sockets carry requests
// whose exact bytes or timing matter, and curl carries the rest. The form variable test needs no
// server and calls the decoder directly.
class Requests : public SharedServer {};

TEST_F(Requests, BadRequestsGetTheirErrorReplies)
{
    struct Case {
        std::string request;
        int status;
        const char* reason;
    };
    // 16384 characters with the slash: too long for a URI, yet far below the 1048576 bytes that
    // draw "Request is too big".
    const std::string longPath = "/" + std::string(16383, 'a');
    // The NUL is added as a std::string of its own because a plain literal would end there. A
    // repeated Content-Length is refused even when both values agree and the names differ in case.
    // "/a%2ehtpasswd" is forbidden only if the path is decoded to "/a.htpasswd" before the check.
    const Case cases[] = {
        {"GET / HTTP/2.0\r\n\r\n", 505, "HTTP version not supported"},
        {"GET /hello\tHTTP/1.1\r\n\r\n", 400, "Bad request"},
        {"GET /he" + std::string(1, '\0') + "lo HTTP/1.1\r\n\r\n", 400, "Bad request"},
        {"GET /hello HTTP/1.1\r\nX: \x01\r\n\r\n", 400, "Bad request"},
        {"GET /hello HTTP/1.1\r\nX: \x7f\r\n\r\n", 400, "Bad request"},
        {"GET /\r\n\r\n", 400, "Bad request"},
        {"FOO / HTTP/1.1\r\n\r\n", 501, "Method Not Implemented"},
        {"GET / HTTP/1.1 x\r\n\r\n", 400, "Bad HTTP version"},
        {"GET  HTTP/1.1\r\nHost: x\r\n\r\n", 400, "Bad HTTP version"},
        {"GET / HTTP/1.x\r\nHost: x\r\n\r\n", 400, "Bad HTTP version"},
        {"GET / http/1.1\r\nHost: x\r\n\r\n", 400, "Bad HTTP version"},
        {std::string(1048576, 'a'), 400, "Request is too big"},
        {"POST /echo-body HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc", 400, "Bad request"},
        {"POST /echo-body HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabc", 400, "Bad request"},
        {"GET " + longPath + " HTTP/1.1\r\n\r\n", 400, "URI is too long"},
        {"GET x HTTP/1.1\r\nHost: x\r\n\r\n", 400, "Bad URI"},
        {"GET x/../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 400, "Bad URI"},
        {"GET /no/such/page HTTP/1.1\r\n\r\n", 404, "Not Found"},
        {"GET /hello/.htpasswd HTTP/1.1\r\n\r\n", 403, "Forbidden"},
        {"GET /a%2ehtpasswd HTTP/1.1\r\n\r\n", 403, "Forbidden"},
        {"GETX /hel HTTP/1.1\r\n\r\n", 404, "Not Found"},
    };
    for (const Case& c : cases) {
        // Cut short because one of the requests is a mebibyte long.
        SCOPED_TRACE(c.request.substr(0, 40));
        EXPECT_EQ(exchange("127.0.0.1", server->port(), c.request), errorReply(c.status, c.reason));
    }
    // The server is still there.
    EXPECT_EQ(curl({server->url("/hello")}).out, "hello\n");
}

TEST_F(Requests, PathNeverClimbsAboveTheRoot)
{
    struct Case {
        const char* path;
        const char* seen;
    };
    // Dots after a separator are dropped, not resolved: "a/../b" becomes "a/b", not "b". Encoded
    // slashes and backslashes count as separators, so "..%2f..%2fx" ends as "x". Dots inside a
    // name stay, as do malformed escapes such as "%zz".
    const Case cases[] = {
        {"/echo-path/%2e%2e/%2e%2e/etc/passwd", "/echo-path/etc/passwd"},
        {"/echo-path/..%2f..%2fx", "/echo-path/x"},
        {"/echo-path/.%5c..%5cx", "/echo-path/x"},
        {"/echo-path//./x", "/echo-path/x"},
        {"/echo-path/a/../b", "/echo-path/a/b"},
        {"/echo-path/.x", "/echo-path/x"},
        {"/echo-path/a..b/%41+b", "/echo-path/a..b/A b"},
        {"/echo-path/%zz%4", "/echo-path/%zz%4"},
        {"/%2e%2e/echo-path", "/echo-path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Without --path-as-is curl would resolve plain dot segments itself and the server would
        // never see them.
        EXPECT_EQ(curl({"--path-as-is", server->url(c.path)}).out, std::string(c.seen) + "\n");
    }
    // The query reaches the handler undecoded.
    EXPECT_NE(curl({server->url("/echo-env?x=1%26")}).out.find("QUERY_STRING=x=1%26\n"), std::string::npos);
}

TEST_F(Requests, HeaderBlockSplitAtEveryByteIsParsedOnceItEnds)
{
    const std::string request = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
    // The request has 32 bytes, so split runs from 1 to 31 and neither part is empty.
    for (std::size_t split = 1; split < request.size(); ++split) {
        SCOPED_TRACE(split);
        int fd = connectTo("127.0.0.1", server->port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, request.substr(0, split)));
        // Gives the server time to read the first part alone; sent back to back, both could arrive
        // in one read.
        usleep(5000);
        ASSERT_TRUE(sendAll(fd, request.substr(split)));
        EXPECT_EQ(bodyOf(readReply(fd)), "hello\n");
        close(fd);
    }
}

TEST_F(Requests, RequestHeaderGivesTheValueOfTheFirstLineBeginningWithTheName)
{
    struct Case {
        const char* headers;
        const char* name;
        // The brackets tell an empty value, "[]", from a missing header, "(null)".
        const char* value;
    };
    const Case cases[] = {
        {"Cookie: a=1\r\nCookie: b=2\r\n", "Cookie", "[a=1]"},
        {"cOOKIE: a=1\r\n", "Cookie", "[a=1]"},
        {"X-Other: 1\r\n", "Cookie", "(null)"},
        {"Cookie2: c\r\nCookie: d\r\n", "Cookie", "[ c]"},
        {"Cookie:\r\n", "Cookie", "[]"},
        {"Host: h\r\n", "Host", "[h]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        std::string reply = exchange("127.0.0.1", server->port(),
                                     std::string("GET /echo-header?name=") + c.name + " HTTP/1.1\r\n" + c.headers +
                                         "\r\n");
        EXPECT_EQ(bodyOf(reply), std::string(c.value) + "\n");
    }
}

TEST(FormVariables, ValueOfANameAtTheStartOrAfterAnAmpersandIsDecoded)
{
    struct Case {
        const char* text;
        const char* name;
        // The expected return value: the decoded length, or -1 when the name is not found.
        int length;
        const char* value;
    };
    const Case cases[] = {
        {"a=1&ba=2", "a", 1, "1"},
        {"a=1&ba=2", "b", -1, ""},
        {"a=1&ba=2", "BA", 1, "2"},
        {"x=%41+b", "x", 3, "A b"},
        {"x=", "x", 0, ""},
        {"xx=1&x=2&x=3", "x", 1, "2"},
        {"x=%4", "x", 2, "%4"},
        {"x=%zz&y", "x", 3, "%zz"},
        {"x", "x", -1, ""},
        {"", "x", -1, ""},
        {"q=0123456789abcdef", "q", 7, "0123456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.name);
        // Room for seven characters and the terminating NUL, so the sixteen of "q" are cut to
        // "0123456" and 7 is returned.
        char value[8] = "unset";
        int got = zuhttpd::zuhttpd_get_var(c.name, c.text, std::strlen(c.text), value, sizeof value);
        EXPECT_EQ(got, c.length);
        if (got >= 0) {
            EXPECT_STREQ(value, c.value);
        }
    }
    // Only the given length counts: a name beyond it is not found.
    char value[8];
    // The first 4 bytes are "a=1&", which end just before "b".
    EXPECT_EQ(zuhttpd::zuhttpd_get_var("b", "a=1&b=2", 4, value, sizeof value), -1);
}

}  // namespace
