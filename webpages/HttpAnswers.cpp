/*
 * Writes complete HTTP answers into a request's reply space. The public writers for scripts,
 * styles and images differ only in content type and go through sendWithLength, while plain text
 * and HTML data go through sendWithoutLength; both helpers print the header block first and then
 * add the body. Bodies that are copied pass through appendReply, which guards the free space.
 * REPLY_DONE is set last, once the body is in place.
 */
#include "webpages/HttpAnswers.h"

#include "httpd/zuhttpd.h"
#include "messages/Messages.h"

#include <cstring>

using zuhttpd::HandlerArg;
using zuhttpd::REPLY_DONE;
using zuhttpd::reply_printf;

namespace webpages {

namespace {

// The two branches differ in who keeps the bytes: a lasting body is attached by address, so it
// must outlive the request, while any other is copied and may be freed after the call.
void sendWithLength(HandlerArg* arg, const char* type, const char* bytes, std::size_t length, bool lasting)
{
    reply_printf(arg, "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-length: %zu\r\n\r\n", type, length);
    if (lasting) {
        zuhttpd::reply_attach(arg, bytes, length);
    } else {
        appendReply(arg, bytes, length);
    }
    arg->flags |= REPLY_DONE;
}

// With no length in the header, HTTP leaves the end of the connection as the only sign that the
// body is complete.
void sendWithoutLength(HandlerArg* arg, const char* type, const char* bytes, std::size_t length)
{
    reply_printf(arg, "HTTP/1.1 200 OK\r\nContent-Type: %s\r\n\r\n", type);
    appendReply(arg, bytes, length);
    arg->flags |= REPLY_DONE;
}

}  // namespace

std::size_t appendReply(HandlerArg* arg, const char* bytes, std::size_t length)
{
    // The first test keeps the unsigned subtraction from wrapping when used is already past size.
    // Subtracting also avoids an overflow that used + length could have. With size 100 and used
    // 90, a length of 10 still fits exactly and 11 is refused.
    if (arg->reply.used > arg->reply.size || arg->reply.size - arg->reply.used < length) {
        arg->flags |= REPLY_DONE;
        return 0;
    }
    // An empty body may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (length > 0) {
        std::memcpy(arg->reply.data + arg->reply.used, bytes, length);
    }
    arg->reply.used += length;
    return length;
}

void sendHtmlHeader(HandlerArg* arg)
{
    reply_printf(arg, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n");
}

// The file name goes in without quotes, so it has to be a single word without spaces or
// semicolons.
void sendAttachmentHeader(HandlerArg* arg, const std::string& fileName, const std::string& contentType)
{
    reply_printf(arg, "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Disposition: attachment; filename=%s\r\n\r\n",
                 contentType.c_str(), fileName.c_str());
}

void sendTextPlain(HandlerArg* arg, const char* bytes, std::size_t length)
{
    sendWithoutLength(arg, "text/plain", bytes, length);
}

void sendHtmlData(HandlerArg* arg, const char* bytes, std::size_t length)
{
    sendWithoutLength(arg, "text/html", bytes, length);
}

void sendJavaScript(HandlerArg* arg, const char* bytes, std::size_t length, bool lasting)
{
    sendWithLength(arg, "text/javascript", bytes, length, lasting);
}

void sendCss(HandlerArg* arg, const char* bytes, std::size_t length, bool lasting)
{
    sendWithLength(arg, "text/css", bytes, length, lasting);
}

void sendPng(HandlerArg* arg, const char* bytes, std::size_t length, bool lasting)
{
    sendWithLength(arg, "image/png", bytes, length, lasting);
}

void sendGif(HandlerArg* arg, const char* bytes, std::size_t length, bool lasting)
{
    sendWithLength(arg, "image/gif", bytes, length, lasting);
}

// The html goes in unescaped, so callers escape any outside text first. As an argument to %s
// rather than part of the format, it may contain percent signs.
void sendForbidden(HandlerArg* arg, const std::string& html)
{
    reply_printf(arg,
                 "HTTP/1.1 403\r\nContent-Type: text/html\r\n\r\n\r\n"
                 "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>403 Forbidden</title>\n</head>\n"
                 "<body>\n<h1>Forbidden</h1>\n%s<br>\n<hr>\n</body>\n</html>\n",
                 html.c_str());
    arg->flags |= REPLY_DONE;
}

void sendInternalErrorPage(HandlerArg* arg, const std::string& html)
{
    reply_printf(arg,
                 "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n\r\n"
                 "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>%s</title>\n</head>\n"
                 "<body>\nInternal error occured:<br>\n%s<br>\n<hr>\n</body>\n</html>\n",
                 Messages::getMessage("web_caption").c_str(), html.c_str());
    arg->flags |= REPLY_DONE;
}

void sendRefreshToSummary(HandlerArg* arg)
{
    reply_printf(arg,
                 "\r\n<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                 "<meta http-equiv=\"refresh\" content=\"0; url=/summary.html\">\n</head>\n<body>\n</body>\n</html>\n");
    arg->flags |= REPLY_DONE;
}

void sendNotFound(HandlerArg* arg)
{
    // The length is counted by hand: "Error: 404" is 10 bytes and the line break 2, giving 12. It
    // has to change together with the text, here and in sendTooLarge.
    reply_printf(arg, "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nError: 404\r\n");
    arg->flags |= REPLY_DONE;
}

void sendTooLarge(HandlerArg* arg)
{
    reply_printf(arg, "HTTP/1.1 413 Request Entity Too Large\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n"
                      "\r\nError: 413\r\n");
    arg->flags |= REPLY_DONE;
}
}  // namespace webpages
