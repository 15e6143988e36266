#ifndef WEBPAGES_HTTPANSWERS_H
#define WEBPAGES_HTTPANSWERS_H

#include "common/TextUtils.h"

#include <cstddef>
#include <string>

namespace zuhttpd {
struct HandlerArg;
}

/// The writers of the web wizard's HTTP answers. The server leaves the whole
/// answer to a page handler: status line, headers and body go into the
/// request's reply space. The writers that send a body mark the reply done;
/// the header writers leave that to the caller, who writes the body.
namespace webpages {

/// Copies a body into the reply space: whole, or (when it does not fit the
/// free space) not at all, and then the reply is marked done. Answers the
/// number of bytes written.
std::size_t appendReply(zuhttpd::HandlerArg* arg, const char* bytes, std::size_t length);

/// "200 OK" with type text/html and the end of the header block.
void sendHtmlHeader(zuhttpd::HandlerArg* arg);
/// "200 OK" for a download saved under fileName.
void sendAttachmentHeader(zuhttpd::HandlerArg* arg, const std::string& fileName, const std::string& contentType);

void sendTextPlain(zuhttpd::HandlerArg* arg, const char* bytes, std::size_t length);
void sendHtmlData(zuhttpd::HandlerArg* arg, const char* bytes, std::size_t length);
/// Scripts, style sheets and images carry their length ("Content-length").
/// Bytes that stay unchanged as long as the server runs (the compiled-in
/// files) are lasting: they are sent from where they lie to every client
/// instead of copied into each reply.
void sendJavaScript(zuhttpd::HandlerArg* arg, const char* bytes, std::size_t length, bool lasting = false);
void sendCss(zuhttpd::HandlerArg* arg, const char* bytes, std::size_t length, bool lasting = false);
void sendPng(zuhttpd::HandlerArg* arg, const char* bytes, std::size_t length, bool lasting = false);
void sendGif(zuhttpd::HandlerArg* arg, const char* bytes, std::size_t length, bool lasting = false);

/// "HTTP/1.1 403" (no reason phrase) with a page showing html.
void sendForbidden(zuhttpd::HandlerArg* arg, const std::string& html);
/// A "200 OK" page that reports an internal error; html is inserted as it is.
void sendInternalErrorPage(zuhttpd::HandlerArg* arg, const std::string& html);
/// After headers written by the caller: a page that sends the browser to
/// /summary.html at once.
void sendRefreshToSummary(zuhttpd::HandlerArg* arg);

/// The server's own "404 Not Found" error reply, for addresses the web
/// wizard does not serve.
void sendNotFound(zuhttpd::HandlerArg* arg);
/// The same form for "413 Request Entity Too Large": a body refused unread.
void sendTooLarge(zuhttpd::HandlerArg* arg);

/// Page text and attribute values are escaped by the shared text service.
using ::htmlEscape;

}  // namespace webpages

#endif
