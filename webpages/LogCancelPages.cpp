#include "webpages/LogCancelPages.h"

#include "common/error.h"
#include "httpd/zuhttpd.h"
#include "webpages/BackendPages.h"
#include "webpages/HttpAnswers.h"
#include "webpages/Sessions.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <tinyxml.h>

#include <cstring>
#include <vector>

using zuhttpd::HandlerArg;

namespace webpages {

namespace {

const char* const logFileName = "nordavine-installation-log.txt";
/// The most log text asked of the back end: with the headers it still fits
/// the reply space of 1 MiB.
const char* const logSizeLimit = "1000000";

std::string logRequest()
{
    TiXmlElement request("request");
    TiXmlElement* command = new TiXmlElement("command");
    command->SetAttribute("value", "get_log");
    command->SetAttribute("size", logSizeLimit);
    request.LinkEndChild(command);
    return requestText(&request);
}

/// Reads documents with their text's white space as it is for its lifetime
/// (the server process reads one request at a time).
class KeptWhiteSpace {
public:
    KeptWhiteSpace() : condensed(TiXmlBase::IsWhiteSpaceCondensed()) { TiXmlBase::SetCondenseWhiteSpace(false); }
    ~KeptWhiteSpace() { TiXmlBase::SetCondenseWhiteSpace(condensed); }
    KeptWhiteSpace(const KeptWhiteSpace&) = delete;
    KeptWhiteSpace& operator=(const KeptWhiteSpace&) = delete;

private:
    bool condensed;
};

/// Cancel and clear stop or drop the administrator's work. A program on this
/// host may ask for them without a login, as it always could; a client
/// elsewhere must be logged in like for every other page.
bool mayChangeState(HandlerArg* arg)
{
    const char* peer = zuhttpd::request_env(arg, "REMOTE_ADDR");
    if (peer != nullptr && isLoopbackAddress(peer)) {
        return true;
    }
    return sessionGate(arg);
}

/// 303 to the back end's current page, or to the summary when the back end
/// cannot say which: these pages never show a failure.
void redirectOnward(HandlerArg* arg)
{
    const std::size_t start = arg->reply.used;
    try {
        redirectToCurrentPage(arg);
    } catch (const error&) {
        arg->reply.used = start;
        zuhttpd::reply_printf(arg, "HTTP/1.1 303 See Other\r\nLocation: /summary.html\r\n\r\n");
        arg->flags |= zuhttpd::REPLY_DONE;
    }
}

/// Sends one command and answers the status the back end gave, as far as it
/// got; a failure is not the browser's concern on these pages. A "bad_page"
/// answer has already been sent on as a redirect.
std::string commandStatus(HandlerArg* arg, const char* command)
{
    TiXmlDocument document;
    std::string status;
    std::vector<std::string> messages;
    try {
        processPage(arg, document, commandRequest(command), status, messages, nullptr);
    } catch (const error&) {
    }
    if (status == "bad_page" && !(arg->flags & zuhttpd::REPLY_DONE)) {
        redirectOnward(arg);
    }
    return status;
}

void refreshToSummary(HandlerArg* arg)
{
    sendHtmlHeader(arg);
    sendRefreshToSummary(arg);
}

}  // namespace

bool isLoopbackAddress(const std::string& address)
{
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, address.c_str(), bytes) == 1) {
        return bytes[0] == 127;
    }
    if (::inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
        const in6_addr* a = reinterpret_cast<const in6_addr*>(bytes);
        return IN6_IS_ADDR_LOOPBACK(a) || (IN6_IS_ADDR_V4MAPPED(a) && bytes[12] == 127);
    }
    return false;
}

void logPage(HandlerArg* arg)
{
    if (!sessionGate(arg)) {
        return;
    }
    TiXmlDocument document;
    std::string status;
    std::vector<std::string> messages;
    TiXmlElement* answer = nullptr;
    try {
        // The log's columns and indents are part of it.
        KeptWhiteSpace kept;
        answer = processPage(arg, document, logRequest(), status, messages, nullptr);
    } catch (const error& e) {
        const std::string text = e.text();
        sendTextPlain(arg, text.data(), text.size());
        return;
    }
    if (status == "redirect" || status == "bad_page") {
        return;
    }
    for (TiXmlElement* element = answer; element != nullptr; element = element->NextSiblingElement()) {
        if (element->ValueStr() != "log") {
            continue;
        }
        const TiXmlText* text = element->FirstChild() != nullptr ? element->FirstChild()->ToText() : nullptr;
        if (text != nullptr) {
            sendAttachmentHeader(arg, logFileName, "text/plain");
            appendReply(arg, text->Value(), std::strlen(text->Value()));
        }
        break;
    }
    arg->flags |= zuhttpd::REPLY_DONE;
}

void cancelPage(HandlerArg* arg)
{
    if (!mayChangeState(arg)) {
        return;
    }
    const std::string status = commandStatus(arg, "cancel");
    if (status == "bad_page") {
        return;
    }
    if (status == "ok") {
        refreshToSummary(arg);
    } else {
        redirectOnward(arg);
    }
}

void clearPage(HandlerArg* arg)
{
    if (!mayChangeState(arg)) {
        return;
    }
    if (commandStatus(arg, "clear") != "bad_page") {
        refreshToSummary(arg);
    }
}

}  // namespace webpages
