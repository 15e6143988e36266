/*
 * Serves the form for source, proxy and language preferences and exchanges them with the back end
 * as XML. PreferencesForm stands in the middle of both directions: a post fills it from the form
 * fields and writes it as set_preferences, while the page fills it from the answer and copies it
 * into template variables. Verdicts on refused entries arrive as error notes in that same XML and
 * become flags and error blocks. The language is handled first in a post, because its refusal must
 * stop the post before any preferences are sent. The proxy password is sent to the back end but
 * left blank on the page.
 */
#include "webpages/PreferencesPage.h"

#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "httpd/zuhttpd.h"
#include "messages/Messages.h"
#include "webpages/BackendPages.h"
#include "webpages/PageTemplates.h"
#include "webpages/Sessions.h"

#include <tinyxml.h>

#include <vector>

using zuhttpd::HandlerArg;

namespace webpages {

// The extern is needed here: a const at namespace scope is otherwise private to its source file
// and would have to be given its value on the spot.
extern const char preferencesTemplate[];
extern const std::size_t preferencesTemplateSize;

namespace {

/// The most bytes of a form field the page takes.
const std::size_t fieldSize = 1024;

// The numbers are positions in the name table of setSourceTypeVariables, so they must stay 0 to 2
// and in the same order as that table.
enum SourceType { officialSource = 0, mirrorSource = 1, localSource = 2 };

/// A text field of the form with the back end's verdict on it.
struct Field {
    std::string text;
    bool valid = true;
    // A finished HTML block made by readFieldError, not plain text; it goes into the page as it
    // is.
    std::string error;
};

// The defaults are what the page shows when the back end gives no preferences: official source, no
// proxy, nothing marked as wrong. The overall valid flag turns false as soon as one element
// carries an error note, while the other flags tell which row to mark.
struct PreferencesForm {
    bool valid = true;
    int sourceType = officialSource;
    bool locked = false;
    Field mirror;
    Field sourcePath;
    Field targetPath;
    bool useProxy = false;
    std::string proxyHost;
    // Kept as text, so an entry that is not a number can still be sent for checking and shown
    // again.
    std::string proxyPort;
    bool proxyValid = true;
    std::string proxyError;
    bool useAuthentication = false;
    std::string proxyUser;
    std::string proxyPassword;
    bool authenticationValid = true;
    std::string authenticationError;
};

std::string preferencesRequest()
{
    return commandRequest("get_preferences");
}

/// The element's first error note: none leaves it valid; otherwise the form
/// and the element are not valid and error holds the note's block.
bool readFieldError(const TiXmlElement* element, std::string& error, PreferencesForm& form)
{
    const TiXmlElement* note = element->FirstChildElement("error");
    if (note == nullptr) {
        return true;
    }
    // This flag is only ever cleared while reading, so a later element without a note cannot hide
    // an earlier failure.
    form.valid = false;
    // A note that is empty or starts with another element still makes the field invalid, only
    // without a message.
    const TiXmlNode* text = note->FirstChild();
    if (text != nullptr && text->ToText() != nullptr) {
        // The note quotes what was typed: it is text, never markup.
        error = "<div class=\"form-error-description\">" + newlineToHtml(text->Value()) + "</div>\n";
    }
    return false;
}

// A missing attribute leaves the text as it was, which is empty for a fresh form. The note is
// looked for in either case.
void readField(const TiXmlElement* element, const char* attribute, Field& field, PreferencesForm& form)
{
    if (const char* value = element->Attribute(attribute)) {
        field.text = value;
    }
    field.valid = readFieldError(element, field.error, form);
}

// An unknown type leaves the form's source type unchanged, hence official for a fresh form. All
// three addresses are read whatever the type is, so those not in use are shown as well.
void readSource(const TiXmlElement* source, PreferencesForm& form)
{
    const std::string type = attrOrEmpty(source, "type");
    if (type == "quarn") {
        form.sourceType = officialSource;
    } else if (type == "mirror") {
        form.sourceType = mirrorSource;
    } else if (type == "local") {
        form.sourceType = localSource;
    }
    form.locked = toBool(source->Attribute("locked"));
    for (const TiXmlElement* child = source->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (child->ValueStr() == "mirror") {
            readField(child, "src", form.mirror, form);
        } else if (child->ValueStr() == "source") {
            // The inner element has the same name as the one being read; this one carries the
            // path.
            readField(child, "path", form.sourcePath, form);
        } else if (child->ValueStr() == "target") {
            readField(child, "path", form.targetPath, form);
        }
    }
}

// Attributes that are absent leave the form's defaults. The proxy and its auth element have
// separate verdicts: readFieldError looks only at direct children, so a note inside auth marks the
// authentication row and not the proxy row.
void readProxy(const TiXmlElement* proxy, PreferencesForm& form)
{
    if (const char* use = proxy->Attribute("use")) {
        form.useProxy = std::string(use) == "true";
    }
    if (const char* host = proxy->Attribute("host")) {
        form.proxyHost = host;
    }
    if (const char* port = proxy->Attribute("port")) {
        form.proxyPort = port;
    }
    if (const TiXmlElement* auth = proxy->FirstChildElement("auth")) {
        const char* user = auth->Attribute("user");
        // An explicit attribute wins over the guess from the user name: use="false" with a stored
        // user gives false, while the same user without the attribute gives true.
        if (const char* use = auth->Attribute("use")) {
            form.useAuthentication = std::string(use) == "true";
        } else {
            // The back end's answer names a stored proxy user without saying
            // that it is used: a stored user is one in use.
            form.useAuthentication = user != nullptr && *user != '\0';
        }
        if (user != nullptr) {
            form.proxyUser = user;
        }
        if (const char* password = auth->Attribute("password")) {
            form.proxyPassword = password;
        }
        form.authenticationValid = readFieldError(auth, form.authenticationError, form);
    }
    form.proxyValid = readFieldError(proxy, form.proxyError, form);
}

// The order of the elements does not matter. A source element without a type is passed over
// entirely, with its addresses.
void readPreferencesForm(const TiXmlElement* preferences, PreferencesForm& form)
{
    for (const TiXmlElement* child = preferences->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (child->ValueStr() == "source" && child->Attribute("type") != nullptr) {
            readSource(child, form);
        } else if (child->ValueStr() == "proxy") {
            readProxy(child, form);
        }
    }
}

// A missing or unknown entry counts as the official source, so a post cannot carry a type outside
// the enumeration.
int sourceTypeFromField(const std::string& text)
{
    if (text == "mirror") {
        return mirrorSource;
    }
    if (text == "local") {
        return localSource;
    }
    return officialSource;
}

void setSourceTypeVariables(PageVariables& variables, int type)
{
    static const char* const names[] = {"source_type_official_selected", "source_type_mirror_selected",
                                        "source_type_local_selected"};
    // Writes all three variables at every call, the two others as empty text, so exactly one
    // option is selected for a valid type.
    for (int i = 0; i < 3; ++i) {
        variables[names[i]] = i == type ? "selected" : "";
    }
}

const char* statusClass(bool valid)
{
    return valid ? "label" : "label form-error";
}

// Sets three variables from one name: "mirror_url" also gives mirror_url_status for the row's
// class and mirror_url_errmsg for the block below it.
void setFieldVariables(PageVariables& variables, const std::string& name, const Field& field)
{
    variables[name] = newlineToHtml(field.text);
    variables[name + "_status"] = statusClass(field.valid);
    variables[name + "_errmsg"] = field.valid ? std::string() : field.error;
}

/// The stored proxy user and password, as the back end has them; empty when
/// it cannot say.
void storedProxyAuthentication(std::string& user, std::string& password)
{
    TiXmlDocument document;
    document.Parse(backendRequest(preferencesRequest()).c_str());
    const TiXmlElement* root = document.RootElement();
    // Only "ok" is accepted. On this return the caller's strings keep what they held, so they must
    // be passed in empty for a failure to read as nothing stored.
    if (root == nullptr || attrOrEmpty(root, "status") != "ok") {
        return;
    }
    const TiXmlElement* preferences = root->FirstChildElement("preferences");
    const TiXmlElement* proxy = preferences != nullptr ? preferences->FirstChildElement("proxy") : nullptr;
    const TiXmlElement* auth = proxy != nullptr ? proxy->FirstChildElement("auth") : nullptr;
    user = attrOrEmpty(auth, "user");
    password = attrOrEmpty(auth, "password");
}

/// The preferences element of a fresh get_preferences answer, read into
/// document; null when the back end cannot give one.
const TiXmlElement* settingsInForce(TiXmlDocument& document)
{
    // A back end that cannot be reached must not end the page here: the error is logged and null
    // lets the caller show a blank form.
    try {
        const std::string answer = backendRequest(preferencesRequest());
        std::string errorText;
        std::string status;
        if (!parseBackendAnswer(answer, errorText, status) || status != "ok") {
            return nullptr;
        }
        // Parsed a second time, now into the caller's document, because the returned element is
        // part of that document and lives only as long as it does.
        document.Parse(answer.c_str());
        const TiXmlElement* root = document.RootElement();
        return root != nullptr ? root->FirstChildElement("preferences") : nullptr;
    } catch (const error& e) {
        Log::Line(Log::warning) << "The settings in force could not be read: " << e.text();
        return nullptr;
    }
}

// The parent owns the new element and frees it. The returned pointer is for setting attributes or
// adding children and must not be deleted.
TiXmlElement* appendElement(TiXmlElement* parent, const char* name)
{
    return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}

// Writes every field, also those the chosen source or an unused proxy does not need, so that their
// values are not lost on the way. Element and attribute names mirror those read by readSource and
// readProxy.
std::string sendPreferencesRequest(HandlerArg* arg, const PreferencesForm& form)
{
    TiXmlElement request("request");
    appendElement(&request, "command")->SetAttribute("value", "set_preferences");
    TiXmlElement* preferences = appendElement(&request, "preferences");
    TiXmlElement* source = appendElement(preferences, "source");
    // The words must be the ones readSource understands. Anything that is neither official nor
    // mirror is written as local.
    source->SetAttribute("type", form.sourceType == officialSource  ? "quarn"
                                 : form.sourceType == mirrorSource ? "mirror"
                                                                   : "local");
    appendElement(source, "mirror")->SetAttribute("src", form.mirror.text);
    appendElement(source, "source")->SetAttribute("path", form.sourcePath.text);
    appendElement(source, "target")->SetAttribute("path", form.targetPath.text);
    TiXmlElement* proxy = appendElement(preferences, "proxy");
    proxy->SetAttribute("use", form.useProxy ? "true" : "false");
    proxy->SetAttribute("host", form.proxyHost);
    proxy->SetAttribute("port", form.proxyPort);
    TiXmlElement* auth = appendElement(proxy, "auth");
    auth->SetAttribute("use", form.useAuthentication ? "true" : "false");
    auth->SetAttribute("user", form.proxyUser);
    auth->SetAttribute("password", form.proxyPassword);
    return sendFormRequest(arg, &request);
}

}  // namespace

void preferencesPost(HandlerArg* arg, std::string& answer)
{
    PreferencesForm form;
    // Addresses and host are trimmed, but user and password are taken exactly as typed, since a
    // space may be part of them.
    form.sourceType = sourceTypeFromField(formVar(arg, "srctype", fieldSize));
    form.mirror.text = trim(formVar(arg, "mirror_url", fieldSize));
    form.sourcePath.text = trim(formVar(arg, "source_path", fieldSize));
    form.targetPath.text = trim(formVar(arg, "target_path", fieldSize));
    form.proxyHost = trim(formVar(arg, "proxy_host", fieldSize));
    form.proxyPort = formVar(arg, "proxy_port", fieldSize);
    form.proxyUser = formVar(arg, "proxy_user", fieldSize);
    form.proxyPassword = formVar(arg, "proxy_pwd", fieldSize);
    form.useProxy = formVar(arg, "use_proxy", fieldSize) == "true";
    form.useAuthentication = formVar(arg, "proxy_auth", fieldSize) == "true";

    // The part from the first dot on is dropped, so "en_US.UTF-8" is compared as "en_US". The back
    // end is asked to change the language only when the result differs from the one shown.
    const std::string locale = upToFirstDot(formVar(arg, "login_locale", fieldSize));
    if (locale != shownLocale(Messages::getLocale())) {
        // An empty text means the language was accepted; otherwise it is the reason, which becomes
        // the text of the error raised below.
        const std::string refusal = requestSetLocale(locale);
        if (!refusal.empty()) {
            // The settings would be refused alike; the post changes nothing.
            arg->body.used = arg->body.size;
            throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone) << refusal;
        }
    }

    // The page never shows the stored password; an empty field for the same
    // user means "keep it".
    if (form.useProxy && form.useAuthentication && form.proxyPassword.empty() && !form.proxyUser.empty()) {
        std::string storedUser;
        std::string storedPassword;
        storedProxyAuthentication(storedUser, storedPassword);
        // The stored password is used only for the very user it belongs to. With "alpha" stored,
        // an empty password posted for "alpha" is filled in, but for "beta" it is sent empty.
        if (storedUser == form.proxyUser) {
            form.proxyPassword = storedPassword;
        }
    }
    answer = sendPreferencesRequest(arg, form);
}

void preferencesPage(HandlerArg* arg)
{
    PageTurn turn;
    if (!turn.exchange(arg, preferencesRequest(), preferencesPost)) {
        return;
    }
    PreferencesForm form;
    // Whether the form may be submitted: true at first if an answer was received, then corrected
    // below according to whether there are preferences to show.
    bool submit = turn.received;
    PageVariables& variables = turn.variables;
    setFrameVariables(variables);
    const TiXmlElement* preferences = turn.answer;
    // Ends at the first preferences element, or at null when the answer has none.
    while (preferences != nullptr && preferences->ValueStr() != "preferences") {
        preferences = preferences->NextSiblingElement();
    }
    // Declared outside the condition because preferences may point into it and is still read after
    // that block.
    TiXmlDocument inForce;
    if (preferences == nullptr && !turn.errorText.empty() && isPost(arg)) {
        // A refused change changed nothing: the form shows the settings in
        // force, not the blank form of a back end that cannot be asked.
        preferences = settingsInForce(inForce);
        // The settings in force can be edited and sent again, so the button follows this second
        // answer and not the refused one.
        submit = preferences != nullptr;
    }
    if (preferences != nullptr) {
        readPreferencesForm(preferences, form);
    } else {
        // The form still holds its defaults here; with the button enabled, a click would send them
        // as if they were the user's settings.
        submit = false;
    }

    variables["submit_disabled"] = submit ? "" : "disabled";
    // Reliable only after readPreferencesForm has run, since the flag is cleared while the notes
    // are read.
    variables["show_validation_warning"] = form.valid ? "no" : "yes";
    variables["language_selector"] = languageSelector(false);
    variables["source_controls_disabled"] = form.locked ? "disabled" : "";
    setSourceTypeVariables(variables, form.sourceType);
    setFieldVariables(variables, "mirror_url", form.mirror);
    setFieldVariables(variables, "source_path", form.sourcePath);
    setFieldVariables(variables, "target_path", form.targetPath);
    variables["proxy_host"] = newlineToHtml(form.proxyHost);
    variables["proxy_port"] = newlineToHtml(form.proxyPort);
    variables["proxy_user"] = newlineToHtml(form.proxyUser);
    // A stored secret never goes back to the browser.
    variables["proxy_pwd"] = "";
    variables["proxy_status"] = statusClass(form.proxyValid);
    // Goes in without conversion, being a finished block, while the typed values above pass
    // through newlineToHtml.
    variables["proxy_errmsg"] = form.proxyValid ? std::string() : form.proxyError;
    variables["proxy_auth_status"] = statusClass(form.authenticationValid);
    variables["proxy_auth_errmsg"] = form.authenticationValid ? std::string() : form.authenticationError;
    variables["use_proxy"] = form.useProxy ? "checked" : "";
    variables["proxy_auth"] = form.useAuthentication ? "checked" : "";
    variables["csrf_token"] = csrfToken();
    errorMessageBlock(variables, turn.messages, turn.errorText);
    sendPage(arg, preferencesTemplate, preferencesTemplateSize, variables);
}

}  // namespace webpages
