// frontend-testd PORT [CERTIFICATE [SSL_PROTOCOLS [SSL_CIPHERS]]]
//
// Runs the web wizard's web server process on PORT (over TLS when a
// certificate is given) until SIGTERM, with three test pages added to the
// wizard's own:
//   /test/throw-error   fails with an installer error
//   /test/throw-other   fails with something that is not one
//   /test-walk.html     a page naming the style sheet, the scripts and the
//                       progress gauge's images, for the browser walk
//   /test/csrf          behind the login: the session's CSRF token
//   /test/page          behind the login: asks the back end "get_test_page"
//                       (a form post sends "set_test_page") and prints the
//                       status, the answer's first element and the message boxes
// MORVANE_TEST_LOG_LEVEL sets the level of the log lines on standard error.

#include "common/Log.h"
#include "common/error.h"
#include "webpages/BackendPages.h"
#include "webpages/HttpAnswers.h"
#include "webpages/Sessions.h"
#include "webpages/WebServer.h"

#include "httpd/zuhttpd.h"

#include <signal.h>

#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

volatile char stopRequested = 0;

void onTerm(int)
{
    stopRequested = 1;
}

void throwError(zuhttpd::HandlerArg* arg)
{
    webpages::sendHtmlHeader(arg);
    error e(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded);
    e << "The test page failed <on purpose> & loudly";
    throw e;
}

void throwOther(zuhttpd::HandlerArg*)
{
    throw 42;
}

const char walkPage[] =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>walk</title>\n"
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"css/style.css?3.20.18\">\n"
    "<script type=\"text/javascript\" src=\"/js/prototype.js\"></script>\n"
    "<script type=\"text/javascript\" src=\"/js/gui.js\"></script>\n"
    "</head>\n<body>\n<div class=\"container\"><div class=\"content\">\n"
    "<span class=\"gauge\">"
    "<img src=\"images/gauge/begin-filled.gif\"><img src=\"images/gauge/fill.gif\" width=\"40\">"
    "<img src=\"images/gauge/empty.gif\" width=\"60\"><img src=\"images/gauge/end-empty.gif\">"
    "</span><br>\n"
    "<span class=\"gauge\"><img src=\"images/gauge/begin-empty.gif\"><img src=\"images/gauge/end-filled.gif\"></span>\n"
    "<p><input type=\"checkbox\" id=\"box\" onclick=\"doOnOff(this, 'shown')\">"
    "<span id=\"shown\" style=\"display:none\">shown</span></p>\n"
    "<img src=\"images/indicator.gif\"> <img src=\"images/company_logo.png\">\n"
    "</div></div>\n</body>\n</html>\n";

void walk(zuhttpd::HandlerArg* arg)
{
    webpages::sendHtmlData(arg, walkPage, sizeof walkPage - 1);
}

void csrf(zuhttpd::HandlerArg* arg)
{
    if (webpages::sessionGate(arg)) {
        const std::string token = webpages::csrfToken();
        webpages::sendTextPlain(arg, token.data(), token.size());
    }
}

void sendTestForm(zuhttpd::HandlerArg* arg, std::string& answer)
{
    arg->body.used = arg->body.size;
    answer = webpages::backendRequest(webpages::commandRequest("set_test_page"));
}

void testPage(zuhttpd::HandlerArg* arg)
{
    if (!webpages::sessionGate(arg)) {
        return;
    }
    TiXmlDocument document;
    std::string status;
    std::vector<std::string> messages;
    std::string errorText;
    TiXmlElement* first = nullptr;
    try {
        first = webpages::processPage(arg, document, webpages::commandRequest("get_test_page"), status, messages,
                                      sendTestForm);
    } catch (const error& e) {
        errorText = e.text();
    }
    if (arg->flags & zuhttpd::REPLY_DONE) {
        return;
    }
    webpages::PageVariables variables;
    webpages::errorMessageBlock(variables, messages, errorText);
    const std::string page = "status=" + status + "\nfirst=" + (first != nullptr ? first->ValueStr() : "") + "\n" +
                             variables["error_message"];
    webpages::sendHtmlData(arg, page.data(), page.size());
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: frontend-testd PORT [CERTIFICATE [SSL_PROTOCOLS [SSL_CIPHERS]]]\n");
        return 2;
    }
    struct sigaction term;
    std::memset(&term, 0, sizeof term);
    term.sa_handler = onTerm;
    sigemptyset(&term.sa_mask);
    sigaction(SIGTERM, &term, nullptr);
    sigaction(SIGINT, &term, nullptr);
    if (const char* level = std::getenv("MORVANE_TEST_LOG_LEVEL")) {
        Log::consoleLevel = std::atoi(level);
    }
    std::string certificate = argc > 2 ? argv[2] : "";
    std::string protocols = argc > 3 ? argv[3] : "";
    std::string ciphers = argc > 4 ? argv[4] : "";
    return webpages::runWebServerWith(std::atoi(argv[1]), certificate, protocols, ciphers, &stopRequested,
                                      {{"/test/throw-error", webpages::guarded<throwError>},
                                       {"/test/throw-other", webpages::guarded<throwOther>},
                                       {"/test-walk.html", webpages::guarded<walk>},
                                       {"/test/csrf", webpages::guarded<csrf>},
                                       {"/test/page", webpages::guarded<testPage>}});
}
