#include "webpages/ProgressPage.h"

#include "common/TextUtils.h"
#include "httpd/zuhttpd.h"
#include "messages/Messages.h"
#include "webpages/BackendPages.h"
#include "webpages/HttpAnswers.h"
#include "webpages/PageTemplates.h"
#include "webpages/ProductIcons.h"
#include "webpages/Sessions.h"

#include <tinyxml.h>

using zuhttpd::HandlerArg;

namespace webpages {

namespace {

/// The status of the product's last `progress`, and its percentage; false
/// when there is no `progress` or it has no status.
bool lastProgress(const TiXmlElement* product, std::string& status, std::string& percentage, bool& hasPercentage)
{
    const TiXmlElement* last = nullptr;
    for (const TiXmlElement* progress = product->FirstChildElement("progress"); progress != nullptr;
         progress = progress->NextSiblingElement("progress")) {
        last = progress;
    }
    if (last == nullptr || last->Attribute("status") == nullptr) {
        return false;
    }
    status = last->Attribute("status");
    hasPercentage = last->Attribute("percentage") != nullptr;
    percentage = attrOrEmpty(last, "percentage");
    return true;
}

/// The inline style of a note or gauge: nothing when shown.
const char* visibility(bool shown)
{
    return shown ? "" : " style=\"display: none\"";
}

std::string gaugeImage(const std::string& file, const std::string& id, bool shown, const char* alt = nullptr)
{
    std::string image = "<img src=\"images/gauge/" + file + "\" id=\"" + id + "\"";
    if (alt != nullptr) {
        image += " alt=\"" + std::string(alt) + "\"";
    } else {
        image += " alt=\"\"";
    }
    return image + visibility(shown) + ">";
}

/// The words of a finished product's note: what its installation did.
std::string doneNote(const std::string& action)
{
    if (action == "install") {
        return Messages::getMessage("web_progress_installed");
    }
    if (action == "upgrade") {
        return Messages::getMessage("web_progress_upgraded");
    }
    // An update, or components added to or removed from an installed release.
    return Messages::getMessage("web_progress_completed");
}

void progressRow(const TiXmlElement* product, PageVariables& variables)
{
    const char* attributes[] = {"id", "name", "action", "version", "codename"};
    for (const char* name : attributes) {
        if (product->Attribute(name) == nullptr) {
            return;
        }
    }
    std::string status;
    std::string percentage;
    bool hasPercentage = false;
    if (!lastProgress(product, status, percentage, hasPercentage)) {
        return;
    }
    const std::string id = attrOrEmpty(product, "id");
    const std::string p = htmlEscape(id);
    if (status == "waiting" || status == "in_progress") {
        variables["successor_visibility"] = "style=\"display:none\"";
    }
    std::string row = "      <tr>\n        <th><div class=\"product\" style=\"background-image: url('" +
                      productIconAddress(id, true) + "');\">" + htmlEscape(attrOrEmpty(product, "name")) + " " +
                      htmlEscape(attrOrEmpty(product, "codename")) + " <span>" +
                      Messages::getMessage("web_product_version") + " " + htmlEscape(attrOrEmpty(product, "version")) +
                      "</span></div></th>\n                <td>";
    row += "<span class=\"note-wait\" id=\"" + p + "_waiting\"" + visibility(status == "waiting") + ">" +
           Messages::getMessage("web_progress_waiting") + "</span>";
    row += "<span class=\"note-ok\" id=\"" + p + "_ok\"" + visibility(status == "completed") + ">" +
           doneNote(attrOrEmpty(product, "action")) + "</span>";
    // A failed run marks every product failed, also one whose packages all
    // went in before a later step failed: the words say the run ended with
    // errors, not that nothing was done.
    row += "<span class=\"note-error\" id=\"" + p + "_error\"" + visibility(status == "failed") + ">" +
           Messages::getMessage("web_progress_failed") + "</span>";
    row += "<span class=\"note-wait\" id=\"" + p + "_inprogress\"" + visibility(status == "started") + ">" +
           Messages::getMessage("web_inprogress") + "</span>";
    // Every gauge starts empty; the first answer of the feed fills it.
    row += "<table width=\"100%\" cellspacing=\"0\" class=\"gauge\" id=\"" + p + "_progress\"" +
           visibility(status == "in_progress") + "><tr><td>" + gaugeImage("begin-empty.gif", p + "_start_image_empty", true) +
           gaugeImage("begin-filled.gif", p + "_start_image_filled", false) +
           "</td><td width=\"0%\" class=\"bar-filled\" id=\"" + p + "_filled_part\">" +
           gaugeImage("empty.gif", p + "_empty_half1", true, "0% completed") +
           gaugeImage("fill.gif", p + "_filled_half1", false, "0% completed") +
           "</td><td width=\"100%\" class=\"bar-empty\" id=\"" + p + "_empty_part\">" +
           gaugeImage("empty.gif", p + "_empty_half2", true, "100% to go") +
           gaugeImage("fill.gif", p + "_filled_half2", false, "100% to go") + "</td><td>" +
           gaugeImage("end-empty.gif", p + "_end_image_empty", true) +
           gaugeImage("end-filled.gif", p + "_end_image_filled", false) + "</td></tr></table>";
    row += "\n        </td>\n      </tr>\n";
    variables["products_status"] += row;
}

/// Drops the oldest whole lines of the console text until it holds at most
/// room bytes.
void keepNewestLines(std::string& console, std::size_t room)
{
    if (console.size() <= room) {
        return;
    }
    std::size_t cut = console.size() - room;
    const std::size_t lineEnd = console.find('\n', cut == 0 ? 0 : cut - 1);
    console.erase(0, lineEnd == std::string::npos ? console.size() : lineEnd + 1);
}

/// The body of the feed for an answer (null for none).
std::string feedText(const TiXmlElement* answer)
{
    std::string feed = "[";
    for (const TiXmlElement* element = answer; element != nullptr; element = element->NextSiblingElement()) {
        if (element->ValueStr() == "products") {
            // Objects are separated only from each other, so that a product
            // without progress leaves no dangling comma.
            std::string objects;
            for (const TiXmlElement* product = element->FirstChildElement("product"); product != nullptr;
                 product = product->NextSiblingElement("product")) {
                std::string status;
                std::string percentage;
                bool hasPercentage = false;
                if (product->Attribute("id") == nullptr ||
                    !lastProgress(product, status, percentage, hasPercentage)) {
                    continue;
                }
                if (!objects.empty()) {
                    objects += ", ";
                }
                objects += "{ \"prodId\": " + jsonString(product->Attribute("id")) + ", \"status\": " +
                           jsonString(status) + " ";
                if (hasPercentage) {
                    objects += ", \"percentage\": " + jsonString(percentage);
                }
                objects += "}";
            }
            feed += "[" + objects + "]";
        } else if (element->ValueStr() == "console") {
            feed += ", [";
            if (firstTextNode(element) != nullptr) {
                // The back end writes the new output as a complete string literal.
                feed += "{ \"output\": " + firstText(element) + "}";
            }
            feed += "]";
        }
    }
    return feed + "]";
}

}  // namespace

void progressPage(HandlerArg* arg)
{
    PageTurn turn;
    if (!turn.exchange(arg, commandRequest("get_progress"), FormHandler())) {
        return;
    }
    PageVariables& variables = turn.variables;
    setFrameVariables(variables);
    std::string console;
    if (turn.answer != nullptr) {
        variables["progress_caption"] = Messages::getMessage("web_progress_caption");
        for (const TiXmlElement* element = turn.answer; element != nullptr; element = element->NextSiblingElement()) {
            if (element->ValueStr() == "products") {
                for (const TiXmlElement* product = element->FirstChildElement("product"); product != nullptr;
                     product = product->NextSiblingElement("product")) {
                    progressRow(product, variables);
                }
            } else if (element->ValueStr() == "console") {
                console += firstText(element);
            }
        }
    }
    errorMessageBlock(variables, turn.messages, turn.errorText);
    // A long output must not push the rest of the page (its buttons) out of
    // the reply: the page is measured without it, and the output keeps its
    // newest lines that fit.
    const std::size_t start = arg->reply.used;
    sendPage(arg, progressTemplate, progressTemplateSize, variables);
    const std::size_t frame = arg->reply.used - start;
    arg->reply.used = start;
    arg->flags &= ~zuhttpd::REPLY_DONE;
    const std::size_t free = arg->reply.size > start ? arg->reply.size - start : 0;
    keepNewestLines(console, free > frame ? free - frame : 0);
    variables["console_content"] = console;
    sendPage(arg, progressTemplate, progressTemplateSize, variables);
}

void percentagePage(HandlerArg* arg)
{
    // After an error the script sees an empty feed, stops polling and shows the way out.
    PageTurn turn;
    if (!turn.exchange(arg, commandRequest("get_progress_delta"), FormHandler())) {
        return;
    }
    const std::string feed = feedText(turn.answer);
    zuhttpd::reply_printf(arg,
                          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nPragma: No-cache\r\n"
                          "Cache-Control: post-check=0, pre-check=0, no-store, no-cache, must-revalidate, "
                          "post-check=0, pre-check=0\r\n\r\n");
    appendReply(arg, feed.data(), feed.size());
    arg->flags |= zuhttpd::REPLY_DONE;
}

}  // namespace webpages
