#ifndef WEBPAGES_BACKENDPAGES_H
#define WEBPAGES_BACKENDPAGES_H

#include "webpages/PageTemplate.h"

#include <tinyxml.h>

#include <functional>
#include <string>
#include <vector>

namespace zuhttpd {
struct HandlerArg;
}

/// How a page asks the web wizard's back end: one XML request per page over
/// the back-end socket, the checks of its answer, the redirects to the page
/// the back end names, and the small text helpers the pages share.
namespace webpages {

/// Whether the request's method is POST.
bool isPost(zuhttpd::HandlerArg* arg);

/// Sends one request document (text) to the back end and answers its answer
/// document. Transport failures raise `error`.
std::string backendRequest(const std::string& text);

/// The document of a request root, as the back end expects it on the wire:
/// the declaration, a line feed and the root printed compactly.
std::string requestText(const TiXmlElement* request);

/// The text of a request document with only a command: the declaration, a
/// line feed and the one-line `request`.
std::string commandRequest(const std::string& command);

/// Sends a form's request (its root `request`, printed compactly after the
/// declaration) and answers the back end's answer text; the form's body
/// counts as read.
std::string sendFormRequest(zuhttpd::HandlerArg* arg, TiXmlElement* request);

/// Reads a page's form, sends its own request and leaves the answer text.
typedef std::function<void(zuhttpd::HandlerArg* arg, std::string& answer)> FormHandler;

/// The common step of every page. A form post (with a form handler) is sent
/// by the handler: "ok" answers 303 to the current page (status becomes
/// "redirect", none is returned), "bad_values" adds the bad-values text to
/// messages and renders from that answer, and an error raises `error` (the
/// refusal while an installation is open in the page's words). Otherwise the request text is sent
/// (or, for a request from this host that passed the login gate, the file
/// the query's "unit" names is read as the answer when it is a regular file
/// owned and writable only by root; any other is ignored and logged). Every `warning` of the answer joins
/// messages; "ok", "warning" and "bad_values" give the root's first child
/// element; "error" raises `error` with the answer's message; "bad_page"
/// answers 303 to the current page; other statuses give none. Malformed
/// answers raise `error`.
TiXmlElement* processPage(zuhttpd::HandlerArg* arg, TiXmlDocument& document, const std::string& request,
                          std::string& status, std::vector<std::string>& messages, const FormHandler& form);

/// One page's exchange with the back end and what the page renders from it.
struct PageTurn {
    PageVariables variables;
    std::vector<std::string> messages;
    /// The text of an `error` from the exchange; the answer is then null.
    std::string errorText;
    std::string status;
    TiXmlDocument document;
    TiXmlElement* answer = nullptr;
    /// Whether the exchange ended without an `error`.
    bool received = false;

    /// The login gate, then processPage with the request and form, an
    /// `error` kept in errorText. False when the page has already answered:
    /// the gate's answer, or the 303 of a taken form, to the back end's
    /// current page, or to the summary while the back end prepares or starts
    /// the installer build that the catalog requires.
    bool exchange(zuhttpd::HandlerArg* arg, const std::string& request, const FormHandler& form);
};

/// Checks an answer text: false with the reason in errorText when it is not
/// a back-end answer or its status is not "ok", "warning", "bad_values" or
/// "bad_page".
bool parseBackendAnswer(const std::string& answer, std::string& errorText, std::string& status);

/// The address of the back end's current page ("/summary.html" when the
/// answer names none or an unknown one).
std::string currentPageUri();
/// The address of a page id.
std::string pageUri(const std::string& pageId);
/// 303 to the current page.
void redirectToCurrentPage(zuhttpd::HandlerArg* arg);

/// Appends to the variable error_message the error text's box, or when
/// there is none, a box per message (those that begin with a tag as they
/// are, any other escaped with its line breaks kept; addresses made links).
void errorMessageBlock(PageVariables& variables, const std::vector<std::string>& messages,
                       const std::string& errorText);

/// The text escaped for a page (htmlEscape: no character reference of the
/// text passes through), line breaks as "<br/>" and a line feed.
std::string newlineToHtml(const std::string& text);
/// Every http or https address of an HTML text as a link that opens a new
/// window; for markup that is meant as markup.
std::string linkify(const std::string& text);
/// Plain text for a page: the parts between its http or https addresses
/// through escape, which must escape them for HTML, and every address an
/// escaped link that opens a new window.
std::string textWithLinks(const std::string& text, const std::function<std::string(const std::string&)>& escape);

/// The supported locale whose texts the pages show under a locale name: its
/// code, or "en_US" where the name has no table of its own ("C", "POSIX").
std::string shownLocale(const std::string& localeName);
/// The language menu (a `select` named login_locale with the shown locale
/// selected; submitting on change when asked); empty without locales.
std::string languageSelector(bool submitOnChange);
/// Whether locale (up to its first ".") is one the catalog supports.
bool isSupportedLocale(const std::string& locale);
/// Switches the back end's and the page's language to a supported locale;
/// any other name is ignored. When the back end refuses, neither switches:
/// returns the refusal as a page shows it (empty otherwise).
std::string requestSetLocale(const std::string& locale);
/// Appends the notice of a coming self-upgrade with its reload link.
void selfUpgradeNotice(std::string& text);

/// A catalog address for an href: attribute-escaped when it begins with
/// "http://" or "https://"; empty (no link) for anything else.
std::string linkAddress(const std::string& address);
/// Compares two version texts as versions (below 0, 0, above 0); texts that
/// are no versions compare as text.
int compareVersionTexts(const std::string& a, const std::string& b);
/// A page's form field from the request body, cut to size - 1 bytes; empty
/// when absent.
std::string formVar(zuhttpd::HandlerArg* arg, const std::string& name, std::size_t size);
/// The get_releases_list request of the current session.
std::string releasesListRequest();

/// The element's first text node (null when it has none, or for a null
/// element), and its text (empty without one).
const TiXmlText* firstTextNode(const TiXmlElement* element);
std::string firstText(const TiXmlElement* element);

/// The attribute's value, or empty text; whether it is exactly "true".
std::string attrOrEmpty(const TiXmlElement* element, const char* name);
bool attrIsTrue(const TiXmlElement* element, const char* name);

}  // namespace webpages

#endif
