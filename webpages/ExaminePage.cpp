/*
 * Shows the warnings the back end found before the installation and takes the administrator's
 * confirmation to go on. Control enters at examinePage, which hands PageTurn both the query for
 * the warnings and examinePost as the form's handler. The answer, messages and status left in the
 * turn then fill the page variables, with warningBox turning the warnings element into HTML.
 */
#include "webpages/ExaminePage.h"

#include "common/tinybind.h"
#include "httpd/zuhttpd.h"
#include "messages/Messages.h"
#include "webpages/BackendPages.h"
#include "webpages/HttpAnswers.h"
#include "webpages/PageTemplates.h"
#include "webpages/Sessions.h"

#include <tinyxml.h>

using zuhttpd::HandlerArg;

namespace webpages {

namespace {

/// The warning box: per warning its name and, when it has one, its text
/// with line breaks and addresses kept. The box is written even when empty.
std::string warningBox(const TiXmlElement* warnings)
{
    std::string box = "<div class=\"msg-warning\">\n";
    for (const TiXmlElement* warning = warnings != nullptr ? warnings->FirstChildElement("warning") : nullptr;
         warning != nullptr; warning = warning->NextSiblingElement("warning")) {
        // The back end names every warning; one without a name still gets
        // its (empty) name line so the texts stay apart.
        box += "<div class=\"warning-name\">" + htmlEscape(attrOrEmpty(warning, "name")) + "</div>\n";
        const TiXmlElement* text = warning->FirstChildElement("error");
        if (text == nullptr) {
            continue;
        }
        const std::string shown = textWithLinks(tinybind::text(const_cast<TiXmlElement*>(text), true), newlineToHtml);
        if (!shown.empty()) {
            box += "<div>" + shown + "</div>\n";
        }
    }
    return box + "</div>\n";
}

}  // namespace

void examinePost(HandlerArg* arg, std::string& answer)
{
    if (!isPost(arg)) {
        return;
    }
    // Only the exact text "true" counts as the tick; any other value, such as "on", sends
    // ignore="false".
    const bool ignore = formVar(arg, "strong_yes", 1024) == "true";
    TiXmlElement request("request");
    // Child nodes come from new because LinkEndChild gives them to request, which deletes them
    // when it goes out of scope.
    TiXmlElement* command = new TiXmlElement("command");
    command->SetAttribute("value", "set_pre_examine");
    request.LinkEndChild(command);
    TiXmlElement* examine = new TiXmlElement("examine");
    examine->SetAttribute("ignore", ignore ? "true" : "false");
    request.LinkEndChild(examine);
    answer = sendFormRequest(arg, &request);
}

void examinePage(HandlerArg* arg)
{
    PageTurn turn;
    if (!turn.exchange(arg, commandRequest("get_pre_examine"), examinePost)) {
        return;
    }
    PageVariables& variables = turn.variables;
    // Null without an answer or without a warnings element; warningBox accepts that and returns an
    // empty box.
    const TiXmlElement* warnings = turn.answer != nullptr ? turn.answer->FirstChildElement("warnings") : nullptr;
    errorMessageBlock(variables, turn.messages, turn.errorText);
    setFrameVariables(variables);
    variables["examine_answer"] = warningBox(warnings);
    // This status marks the confirmation as missing: the label turns into an error and the hint is
    // added. Otherwise must_checked_errmsg is not set here.
    if (turn.status == "warning") {
        variables["status"] = "label form-error";
        variables["must_checked_errmsg"] = "<div class=\"error-description\">" +
                                           Messages::getMessage("web_select_checkbox_to_continue") + "</div>";
    } else {
        variables["status"] = "label";
    }
    variables["csrf_token"] = csrfToken();
    sendPage(arg, examineTemplate, examineTemplateSize, variables);
}

}  // namespace webpages
