/*
 * Joins adjacent string literals from shared macros, at compile time, into the plain login form
 * and five error variants of it. The pieces fit in one order only, since later ones close elements
 * that earlier ones open. Each text begins with the CR LF that ends an HTTP header, so the header
 * lines must already stand in the reply. The brace tags are left for the renderer; the script's
 * opening brace passes through it as text because a line break follows it.
 */
#include "webpages/LoginTemplates.h"

namespace webpages {

namespace {

// The head, the introduction and the footer are the same on every page; the
// form differs in its error box and in the password field, which every page
// with an error box leaves empty.
#define LOGIN_HEAD                                                                                                   \
    "\r\n<!DOCTYPE html>\n"                                                                                          \
    "<html>\n<head>\n<meta charset=\"utf-8\">\n<title>{web_caption}</title>\n"                                       \
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"css/style.css?{@zu_version}\">\n"                             \
    "<script type=\"text/javascript\">\n"                                                                            \
    "function show_note() {\n"                                                                                       \
    "    document.getElementById('submitter').disabled = true;\n"                                                    \
    "    document.getElementById('wait_note').style.display = 'block';\n"                                            \
    "    return true;\n"                                                                                             \
    "}\n"                                                                                                            \
    "</script>\n"                                                                                                    \
    "</head>\n<body class=\"login\">\n<div class=\"container\">\n"                                                   \
    "<h1>{web_intro1} <span>{web_intro2}</span></h1>\n"                                                              \
    "<form method=\"post\" action=\"\" onsubmit=\"return show_note();\">\n"

// Ends inside an open paragraph, after the password label: what follows must supply the password
// input and the closing p tag. The value of current_login lands in a quoted attribute and the
// renderer escapes nothing, so it has to be HTML-escaped before it is set.
#define LOGIN_FIELDS_START                                                                                           \
    "<fieldset>\n"                                                                                                   \
    "<p><label for=\"login_locale\">{web_language}</label>\n{@language_selector}</p>\n"                              \
    "<p>{web_user_notice}</p>\n"                                                                                     \
    "<p><label for=\"login\">{web_login}</label>\n"                                                                  \
    "<input type=\"text\" name=\"login\" id=\"login\" value=\"{@current_login}\"></p>\n"                             \
    "<p><label for=\"password\">{web_password}</label>\n"

// The ids submitter and wait_note are the ones show_note() in the head looks up; if they differ,
// the script stops with an error before the note appears.
#define LOGIN_FOOT                                                                                                   \
    "<p><input type=\"submit\" id=\"submitter\" value=\"{web_submit_user}\"></p>\n"                                  \
    "<p id=\"wait_note\" style=\"display:none\"><img src=\"images/indicator.gif\" alt=\"\"> {web_wait_note}</p>\n"   \
    "</fieldset>\n</form>\n"                                                                                         \
    "<div class=\"footer\"><a href=\"{@maker_site}\" target=\"_blank\">"                                             \
    "<img src=\"images/company_logo.png\" alt=\"\"></a>\n"                                                           \
    "<p>{web_copyright} {web_copyright_notice}</p></div>\n"                                                          \
    "</div>\n</body>\n</html>\n"

// The argument must be a string literal, since it is joined to the brace literals:
// "web_login_unchecked" becomes the catalog tag {web_login_unchecked}.
#define LOGIN_ERROR_PAGE(text)                                                                                       \
    LOGIN_HEAD "<div class=\"msg-error\">{" text "}</div>\n" LOGIN_FIELDS_START                                        \
               "<input type=\"password\" name=\"password\" id=\"password\" value=\"\"></p>\n" LOGIN_FOOT

}  // namespace

// The one form that puts a password back into its field; like current_login, current_password must
// arrive escaped.
const char loginTemplate[] = LOGIN_HEAD LOGIN_FIELDS_START
    "<input type=\"password\" name=\"password\" id=\"password\" value=\"{@current_password}\"></p>\n" LOGIN_FOOT;

// LOGIN_ERROR_PAGE has no place for the hidden field, which must stand inside the form element
// that the head leaves open. If csrf_token is not set, the field is rendered empty.
const char failedLoginTemplate[] = LOGIN_HEAD
    "<input type=\"hidden\" name=\"csrf_token\" value=\"{@csrf_token}\">\n"
    "<div class=\"msg-error\">{web_bad_login}</div>\n" LOGIN_FIELDS_START
    "<input type=\"password\" name=\"password\" id=\"password\" value=\"\"></p>\n" LOGIN_FOOT;

const char uncheckedLoginTemplate[] = LOGIN_ERROR_PAGE("web_login_unchecked");
const char networkWaitingLoginTemplate[] = LOGIN_ERROR_PAGE("web_login_network_waiting");
const char networkRefusedLoginTemplate[] = LOGIN_ERROR_PAGE("web_login_network_refused");
const char addressRefusedLoginTemplate[] = LOGIN_ERROR_PAGE("web_login_address_refused");

// sizeof counts the terminating NUL, which would otherwise be copied into the page: for "abc" it
// is 4 and the size 3. The header's declarations give no array length, so other files need these
// constants.
const std::size_t loginTemplateSize = sizeof loginTemplate - 1;
const std::size_t failedLoginTemplateSize = sizeof failedLoginTemplate - 1;
const std::size_t uncheckedLoginTemplateSize = sizeof uncheckedLoginTemplate - 1;
const std::size_t networkWaitingLoginTemplateSize = sizeof networkWaitingLoginTemplate - 1;
const std::size_t networkRefusedLoginTemplateSize = sizeof networkRefusedLoginTemplate - 1;
const std::size_t addressRefusedLoginTemplateSize = sizeof addressRefusedLoginTemplate - 1;

}  // namespace webpages
