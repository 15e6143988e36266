// The answer writers, writing into a reply space of their own.

#include "webpages/HttpAnswers.h"

#include "httpd/zuhttpd.h"

#include "support/EnglishCatalog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

/// A literal's bytes, NUL bytes included.
template <std::size_t N>
std::string bytes(const char (&literal)[N])
{
    // N counts the NUL the compiler puts after the literal, so N - 1 keeps just the bytes written
    // out: "ab\0c" has N = 5 and gives 4 bytes. A std::string made from the pointer alone would
    // stop at the first NUL and hold "ab".
    return std::string(literal, N - 1);
}

// What a writer left behind: the used part of the reply space, and whether it set REPLY_DONE in
// the flags.
struct Written {
    std::string text;
    bool done;
};

// Runs one writer on a zeroed HandlerArg whose reply space is a local buffer of size bytes. Tests
// of the size limit pass a small size.
Written write(const std::function<void(zuhttpd::HandlerArg*)>& writer, std::size_t size = 4096)
{
    std::string space(size, '\0');
    zuhttpd::HandlerArg arg = {};
    arg.reply.data = &space[0];
    arg.reply.size = size;
    writer(&arg);
    // The text is cut at used, not at size, so the untouched NUL bytes of the buffer stay out of
    // the comparison. It is copied here because the buffer ends with this call.
    return {std::string(arg.reply.data, arg.reply.used), (arg.flags & zuhttpd::REPLY_DONE) != 0};
}

TEST(HttpAnswers, HeadersAndBodiesOfEveryWriter)
{
    testsupport::EnglishCatalog english;
    // The NUL in the middle shows up a writer that takes the body for a C string: it would send
    // "ab" instead of the 4 bytes it is told to send.
    const char body[] = "ab\0c";
    struct Case {
        const char* name;
        std::function<void(zuhttpd::HandlerArg*)> writer;
        std::string expected;
        // False for the two writers that send only a header, as a body is still to follow; true
        // for those that write a whole answer.
        bool done;
    } cases[] = {
        {"html header", webpages::sendHtmlHeader, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", false},
        {"attachment",
         [](zuhttpd::HandlerArg* a) {
             webpages::sendAttachmentHeader(a, "nordavine-installation-log.txt", "text/plain");
         },
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
         "Content-Disposition: attachment; filename=nordavine-installation-log.txt\r\n\r\n",
         false},
        {"text", [&](zuhttpd::HandlerArg* a) { webpages::sendTextPlain(a, body, 4); },
         bytes("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nab\0c"), true},
        {"html", [&](zuhttpd::HandlerArg* a) { webpages::sendHtmlData(a, body, 4); },
         bytes("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\nab\0c"), true},
        {"script", [&](zuhttpd::HandlerArg* a) { webpages::sendJavaScript(a, body, 4); },
         bytes("HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-length: 4\r\n\r\nab\0c"), true},
        {"css", [&](zuhttpd::HandlerArg* a) { webpages::sendCss(a, body, 4); },
         bytes("HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-length: 4\r\n\r\nab\0c"), true},
        {"png", [&](zuhttpd::HandlerArg* a) { webpages::sendPng(a, body, 4); },
         bytes("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-length: 4\r\n\r\nab\0c"), true},
        {"gif", [&](zuhttpd::HandlerArg* a) { webpages::sendGif(a, body, 4); },
         bytes("HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-length: 4\r\n\r\nab\0c"), true},
        {"forbidden",
         [](zuhttpd::HandlerArg* a) {
             webpages::sendForbidden(a, "You do not have permission to access this document");
         },
         "HTTP/1.1 403\r\nContent-Type: text/html\r\n\r\n\r\n<!DOCTYPE html>\n<html>\n<head>\n"
         "<meta charset=\"utf-8\">\n<title>403 Forbidden</title>\n</head>\n<body>\n<h1>Forbidden</h1>\n"
         "You do not have permission to access this document<br>\n<hr>\n</body>\n</html>\n",
         true},
        {"internal error", [](zuhttpd::HandlerArg* a) { webpages::sendInternalErrorPage(a, "Too many sessions."); },
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n\r\n<!DOCTYPE html>\n<html>\n<head>\n"
         "<meta charset=\"utf-8\">\n<title>Quarn Installer</title>\n</head>\n<body>\nInternal error occured:<br>\n"
         "Too many sessions.<br>\n<hr>\n</body>\n</html>\n",
         true},
        {"refresh", webpages::sendRefreshToSummary,
         "\r\n<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=/summary.html\">\n</head>\n<body>\n</body>\n</html>\n",
         true},
        {"not found", webpages::sendNotFound,
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nError: 404\r\n", true},
    };
    for (const Case& c : cases) {
        Written w = write(c.writer);
        EXPECT_EQ(w.text, c.expected) << c.name;
        EXPECT_EQ(w.done, c.done) << c.name;
    }
}

TEST(HttpAnswers, ABodyIsWrittenWholeOrNotAtAll)
{
    const std::string body(100, 'x');
    // The exact fit: 100 bytes into a space of 100 go in whole, so no byte is held back for a
    // terminator, and the reply stays open for more.
    Written fits = write([&](zuhttpd::HandlerArg* a) { EXPECT_EQ(webpages::appendReply(a, body.data(), 100), 100u); },
                         100);
    EXPECT_EQ(fits.text, body);
    EXPECT_FALSE(fits.done);
    Written tooBig = write([&](zuhttpd::HandlerArg* a) { EXPECT_EQ(webpages::appendReply(a, body.data(), 100), 0u); },
                           99);
    // One byte short, appendReply returns 0, writes nothing and marks the reply done.
    EXPECT_EQ(tooBig.text, "");
    EXPECT_TRUE(tooBig.done);
    // A script whose body does not fit keeps its header and loses the body whole.
    Written script = write([&](zuhttpd::HandlerArg* a) { webpages::sendJavaScript(a, body.data(), 100); }, 120);
    // The header takes 71 of the 120 bytes and leaves 49, too few for the body. Content-length
    // still says 100.
    EXPECT_EQ(script.text, "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-length: 100\r\n\r\n");
    EXPECT_TRUE(script.done);
}

TEST(HttpAnswers, EscapesTextForPages)
{
    // Ampersands of the entities it produces are not escaped a second time: the single & of the
    // input comes out as one &amp;.
    EXPECT_EQ(webpages::htmlEscape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    EXPECT_EQ(webpages::htmlEscape("plain"), "plain");
}

}  // namespace
