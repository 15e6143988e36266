/*
 * Serves product icons as PNG replies and builds the addresses that pages use to ask for them. The
 * request handlers pass their form to productIconPage, which takes the product id from the query,
 * asks the back end for the icon, decodes the base64 text and sends the bytes. When a step yields
 * no usable image, control goes to sendDefaultProductIcon instead. The size check has to come
 * before sendPng.
 */
#include "webpages/ProductIcons.h"

#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "httpd/zuhttpd.h"
#include "webpages/BackendPages.h"
#include "webpages/HttpAnswers.h"
#include "webpages/StaticResources.h"

#include <tinyxml.h>

#include <cstring>

using zuhttpd::HandlerArg;

namespace webpages {

namespace {

// Gives the 6-bit value of a base64 character, 0 to 63, or -1 for others, which lets decodeBase64
// skip line breaks inside the text.
int sextet(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

/// The reply header of sendPng for a body of length bytes, as long as it is written.
std::size_t pngHeaderLength(std::size_t length)
{
    // The fixed text is 62 bytes and the digits of the length come on top, so a 1500-byte image
    // has a 66-byte header. This text must stay in step with what sendPng writes, or the fit check
    // in productIconPage goes wrong.
    return std::strlen("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-length: \r\n\r\n") +
           std::to_string(length).size();
}

std::string iconRequest(const std::string& productId, bool enabled)
{
    TiXmlElement request("request");
    TiXmlElement* command = new TiXmlElement("command");
    command->SetAttribute("value", "get_product_icon");
    command->SetAttribute("prod_id", productId);
    command->SetAttribute("enabled", enabled ? "true" : "false");
    // The request takes ownership of the command here, so it must not be deleted separately.
    request.LinkEndChild(command);
    return requestText(&request);
}

}  // namespace

void decodeBase64(const char* begin, const char* end, std::vector<unsigned char>& out)
{
    const char* at = begin;
    for (;;) {
        int values[4];
        int count = 0;
        while (count < 4 && at < end && *at != '=') {
            const int value = sextet(*at++);
            if (value >= 0) {
                values[count++] = value;
            }
        }
        // One character carries only 6 bits, too few for a byte. A count of 0 is the normal end
        // after complete groups.
        if (count < 2) {
            return;
        }
        // Four 6-bit values make three bytes: "TWFu" gives 19, 22, 5, 46 and so 77, 97, 110. With
        // "TQ==" only 19 and 16 are read, which gives the single byte 77.
        out.push_back(static_cast<unsigned char>(values[0] << 2 | values[1] >> 4));
        if (count >= 3) {
            out.push_back(static_cast<unsigned char>((values[1] & 15) << 4 | values[2] >> 2));
        }
        if (count == 4) {
            out.push_back(static_cast<unsigned char>((values[2] & 3) << 6 | values[3]));
        } else {
            return;
        }
    }
}

void sendDefaultProductIcon(HandlerArg* arg, bool enabled)
{
    const StaticFile* icon = findStaticFile(enabled ? "/images/icon_default_product.png"
                                                    : "/images/icon_default_product_disabled.png");
    if (icon == nullptr) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
            << "The default product icon is missing";
    }
    sendPng(arg, reinterpret_cast<const char*>(icon->bytes), icon->size, true);
}

void productIconPage(HandlerArg* arg, bool enabled)
{
    char productId[1024] = "";
    if (const char* query = zuhttpd::request_env(arg, "QUERY_STRING")) {
        if (zuhttpd::zuhttpd_get_var("prod_id", query, std::strlen(query), productId, sizeof productId) < 0) {
            // Whatever a failed lookup left in the buffer is dropped, so it counts as no id.
            productId[0] = '\0';
        }
    }
    // A page may name a product without an id; nothing to ask then.
    if (productId[0] == '\0') {
        sendDefaultProductIcon(arg, enabled);
        return;
    }
    std::vector<unsigned char> image;
    try {
        TiXmlDocument document;
        std::string status;
        std::vector<std::string> messages;
        TiXmlElement* data = processPage(arg, document, iconRequest(productId, enabled), status, messages, nullptr);
        // A status other than "ok" gets the default icon, even when data came with it.
        if (data == nullptr || status != "ok") {
            sendDefaultProductIcon(arg, enabled);
            return;
        }
        const char* text = data->GetText();
        if (text != nullptr) {
            decodeBase64(text, text + std::strlen(text), image);
        }
    } catch (const error& e) {
        Log::Line(Log::debug) << "The icon of " << quoteString(productId) << " is not available: " << e.text();
        sendDefaultProductIcon(arg, enabled);
        return;
    }
    // An image that cannot be answered whole would reach the browser as a
    // header that promises a body it never gets.
    const std::size_t free = arg->reply.used < arg->reply.size ? arg->reply.size - arg->reply.used : 0;
    if (image.empty() || pngHeaderLength(image.size()) + image.size() > free) {
        if (!image.empty()) {
            Log::Line(Log::info) << "The icon of " << quoteString(productId) << " (" << image.size()
                                 << " bytes) does not fit the reply; the default icon is shown";
        }
        sendDefaultProductIcon(arg, enabled);
        return;
    }
    sendPng(arg, reinterpret_cast<const char*>(image.data()), image.size());
}

void enabledProductIconPage(HandlerArg* arg)
{
    productIconPage(arg, true);
}

void disabledProductIconPage(HandlerArg* arg)
{
    productIconPage(arg, false);
}

std::string productIconAddress(const std::string& productId, bool enabled)
{
    // The parameter name must stay the one productIconPage looks up, prod_id.
    return std::string(enabled ? "/get_enabled_product_icon?prod_id=" : "/get_disabled_product_icon?prod_id=") +
           percentEncode(productId);
}

}  // namespace webpages
