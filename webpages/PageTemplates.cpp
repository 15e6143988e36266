/*
 * Sets the variables of the page frame and sends whole pages: the header goes first because the
 * renderer appends to the reply, and the done flag last.
 */
#include "webpages/PageTemplates.h"

#include "httpd/zuhttpd.h"
#include "webpages/HttpAnswers.h"

namespace webpages {

void setFrameVariables(PageVariables& variables)
{
    setVersionVariable(variables);
    variables["maker_site"] = makerSiteAddress;
    variables["maker_terms"] = makerTermsAddress;
}

void sendPage(zuhttpd::HandlerArg* arg, const char* text, std::size_t length, PageVariables& variables)
{
    sendHtmlHeader(arg);
    send_html_chunk(arg, text, length, variables);
    arg->flags |= zuhttpd::REPLY_DONE;
}

}  // namespace webpages
