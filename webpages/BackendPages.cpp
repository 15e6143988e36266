#include "webpages/BackendPages.h"

#include "common/ConsoleText.h"
#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "httpd/zuhttpd.h"
#include "messages/Messages.h"
#include "packages/Version.h"
#include "webpages/LogCancelPages.h"
#include "webpages/Sessions.h"
#include "webui/BackendErrors.h"
#include "webui/WebUiTransport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <tinyxml.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

using zuhttpd::HandlerArg;

namespace webpages {

namespace {

/// The largest answer file a page reads in place of the back end's answer.
const std::size_t maxUnitBytes = 16 * 1024 * 1024;

const char* const unknownBackendError = "Unknown error occured in backend.";

error badAnswer(const std::string& text)
{
    error e(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe);
    e << text;
    return e;
}

/// The back end's error text as a page shows it: its refusal of a change
/// while an installation is open in the page's own language, saying what to do.
std::string shownBackendError(const std::string& text)
{
    // The back end's message ends with its line break.
    const std::string message = text.substr(0, text.find_last_not_of(" \n") + 1);
    return message == installationOpenRefusal ? Messages::getMessage("web_finish_installation_first") : text;
}

/// Why a unit file may not stand in for the back end's answer; empty when it
/// may. Only a file nobody but root can have written is trusted: any local
/// user could otherwise put words into the back end's mouth.
std::string unitFileRefusal(const struct stat& st)
{
    if (!S_ISREG(st.st_mode)) {
        return "it is not a regular file";
    }
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "it is not owned and writable only by root";
    }
    if (static_cast<std::size_t>(st.st_size) > maxUnitBytes) {
        return "it is too large";
    }
    return std::string();
}

/// The type /proc/self/mountinfo gives the mounted file system of device;
/// empty when it is not listed.
std::string mountedFileSystemType(dev_t device)
{
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        if (numbers != wanted) {
            continue;
        }
        // The optional fields end with a lone "-", then comes the type.
        std::string field;
        while (fields >> field && field != "-") {
        }
        fields >> field;
        return field;
    }
    return std::string();
}

/// Why the file system of an open unit file makes it untrustworthy; empty
/// when it is one that holds files as they were written. The kernel's own
/// file systems show root-owned read-only files whose text other users
/// choose (the command line of a set-user-ID program in /proc, say), and
/// a user may mount a FUSE file system of his own.
std::string unitFileSystemRefusal(int fd, const struct stat& st)
{
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) {
        return std::strerror(errno);
    }
    static const unsigned long diskFileSystems[] = {
        0xEF53,      // ext2, ext3, ext4
        0x58465342,  // xfs
        0x9123683E,  // btrfs
        0x2FC12FC1,  // zfs
        0xF2F52010,  // f2fs
        0x3153464A,  // jfs
        0x52654973,  // reiserfs
        0x73717368,  // squashfs
        0x794C7630,  // overlay
    };
    const unsigned long type = static_cast<unsigned long>(fs.f_type);
    for (unsigned long known : diskFileSystems) {
        if (type == known) {
            return std::string();
        }
    }
    // devtmpfs reports itself as tmpfs; only the mount table tells them apart.
    if (type == 0x01021994 && mountedFileSystemType(st.st_dev) == "tmpfs") {
        return std::string();
    }
    std::ostringstream text;
    text << "it does not lie on a disk file system (type 0x" << std::hex << type << ")";
    return text.str();
}

/// Why the place of a unit file makes it untrustworthy; empty when the
/// file and every directory above it are root's and writable by nobody else
/// (a directory anyone may write to lets him swap the file). resolved is
/// the file's path with every link followed.
std::string unitPlaceRefusal(const std::string& resolved)
{
    for (std::string::size_type slash = 0; slash != std::string::npos && slash < resolved.size();
         slash = resolved.find('/', slash + 1)) {
        const std::string directory = slash == 0 ? "/" : resolved.substr(0, slash);
        struct stat st;
        if (::lstat(directory.c_str(), &st) != 0) {
            return directory + ": " + std::strerror(errno);
        }
        if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return "the directory " + quoteString(directory) + " is not owned and writable only by root";
        }
    }
    return std::string();
}

/// Opens a unit file that may be trusted; -1 with the reason in refusal
/// otherwise. Opened without blocking and checked before it is read, so a
/// FIFO or a device cannot hold up the server.
int openUnitFile(const char* unit, std::string& refusal)
{
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(unit, nullptr), &std::free);
    if (real == nullptr) {
        refusal = std::strerror(errno);
        return -1;
    }
    const std::string resolved = real.get();
    refusal = unitPlaceRefusal(resolved);
    if (!refusal.empty()) {
        return -1;
    }
    // The directories are root's alone, so the path cannot change under us
    // any more; the last step still follows no link.
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        refusal = std::strerror(errno);
        return -1;
    }
    struct stat st;
    refusal = ::fstat(fd, &st) == 0 ? unitFileRefusal(st) : std::string(std::strerror(errno));
    if (refusal.empty()) {
        refusal = unitFileSystemRefusal(fd, st);
    }
    if (!refusal.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// Reads the file named by the query's "unit" into document; false when
/// there is none, when it may not be used or does not hold an XML document.
/// The file is used only for an administrator logged in from this host
/// itself, so that a link from another site cannot point a page at it.
bool loadUnit(HandlerArg* arg, TiXmlDocument& document)
{
    const char* query = zuhttpd::request_env(arg, "QUERY_STRING");
    if (query == nullptr) {
        return false;
    }
    char unit[256];
    if (zuhttpd::zuhttpd_get_var("unit", query, std::strlen(query), unit, sizeof unit) <= 0 || unit[0] == '\0') {
        return false;
    }
    if (!requestPassedGate()) {
        return false;
    }
    const char* peer = zuhttpd::request_env(arg, "REMOTE_ADDR");
    if (peer == nullptr || !isLoopbackAddress(peer)) {
        Log::Line(Log::warning) << "The unit file " << quoteString(unit) << " is ignored: the request comes from "
                                << (peer != nullptr ? peer : "an unknown address") << ", not from this host";
        return false;
    }
    std::string refusal;
    const int fd = openUnitFile(unit, refusal);
    if (fd < 0) {
        Log::Line(Log::warning) << "The unit file " << quoteString(unit) << " is ignored: " << refusal;
        return false;
    }
    std::string text;
    bool ok = true;
    while (ok) {
        char chunk[65536];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
        ok = text.size() <= maxUnitBytes;
    }
    ::close(fd);
    if (!ok) {
        return false;
    }
    TiXmlDocument loaded;
    loaded.Parse(text.c_str());
    if (loaded.Error() || loaded.RootElement() == nullptr) {
        return false;
    }
    document = loaded;
    return true;
}

/// Whether markup holds a script element or an event attribute ("onclick=" ...).
bool holdsScript(const std::string& markup)
{
    static const std::regex script(R"(<\s*script\b|<[^>]*[\s/]on[a-z]+\s*=)", std::regex::icase);
    return std::regex_search(markup, script);
}

void parseAnswer(const std::string& answer, TiXmlDocument& document)
{
    document.Clear();
    document.Parse(answer.c_str());
}

/// The root of a back-end answer, with its status; null with the reason in
/// errorText when the document is no back-end answer.
TiXmlElement* answerRoot(TiXmlDocument& document, std::string& errorText, std::string& status)
{
    TiXmlElement* root = document.RootElement();
    if (root == nullptr) {
        errorText = Messages::getMessage("web_err_pl_responce_no_root");
        return nullptr;
    }
    if (root->ValueStr() != "morvane") {
        errorText = Messages::getMessage("web_err_pl_responce_wrong_root");
        return nullptr;
    }
    const char* statusText = root->Attribute("status");
    if (statusText == nullptr) {
        errorText = Messages::getMessage("web_err_pl_responce_no_status");
        return nullptr;
    }
    status = statusText;
    return root;
}

/// Whether the document is a back-end answer whose status is "ok",
/// "warning", "bad_values" or "bad_page"; else false with the reason in errorText.
bool acceptedAnswer(TiXmlDocument& document, std::string& errorText, std::string& status)
{
    TiXmlElement* root = answerRoot(document, errorText, status);
    if (root == nullptr) {
        return false;
    }
    if (status == "ok" || status == "warning" || status == "bad_values" || status == "bad_page") {
        return true;
    }
    const char* message = root->Attribute("error_message");
    errorText = message != nullptr ? message : unknownBackendError;
    return false;
}

/// Checks the answer's root, collects its warnings and follows its status.
TiXmlElement* dispatch(HandlerArg* arg, TiXmlDocument& document, std::string& status,
                       std::vector<std::string>& messages)
{
    std::string errorText;
    TiXmlElement* root = answerRoot(document, errorText, status);
    if (root == nullptr) {
        throw badAnswer(errorText);
    }
    for (TiXmlElement* warning = root->FirstChildElement("warning"); warning != nullptr;
         warning = warning->NextSiblingElement("warning")) {
        messages.push_back(tinybind::text(warning, false));
    }
    if (status == "ok" || status == "warning" || status == "bad_values") {
        return root->FirstChildElement();
    }
    if (status == "error") {
        const char* message = root->Attribute("error_message");
        throw badAnswer(message != nullptr ? message : unknownBackendError);
    }
    if (status == "bad_page") {
        redirectToCurrentPage(arg);
    }
    return nullptr;
}

std::unique_ptr<WebUiTransport>& transport()
{
    static std::unique_ptr<WebUiTransport> kept;
    return kept;
}

/// An http or https address inside a text.
const std::regex& addressPattern()
{
    static const std::regex address("(https?://[\\w:#@%/$~_?+\\-=.&\\\\]+)");
    return address;
}

}  // namespace

bool isPost(HandlerArg* arg)
{
    const char* method = zuhttpd::request_env(arg, "REQUEST_METHOD");
    return method != nullptr && std::strcmp(method, "POST") == 0;
}

std::string backendRequest(const std::string& text)
{
    if (!transport()) {
        transport().reset(new WebUiTransport(WebUiTransport::frontEnd));
    }
    return transport()->request(text);
}

std::string requestText(const TiXmlElement* request)
{
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    request->Accept(&printer);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n" + printer.Str();
}

std::string sendFormRequest(HandlerArg* arg, TiXmlElement* request)
{
    arg->body.used = arg->body.size;
    return backendRequest(requestText(request) + "\n");
}

std::string commandRequest(const std::string& command)
{
    TiXmlElement request("request");
    TiXmlElement* element = new TiXmlElement("command");
    element->SetAttribute("value", command);
    request.LinkEndChild(element);
    return requestText(&request);
}

TiXmlElement* processPage(HandlerArg* arg, TiXmlDocument& document, const std::string& request,
                          std::string& status, std::vector<std::string>& messages, const FormHandler& form)
{
    if (form && isPost(arg)) {
        std::string answer;
        form(arg, answer);
        parseAnswer(answer, document);
        std::string errorText;
        if (!acceptedAnswer(document, errorText, status)) {
            throw badAnswer(shownBackendError(errorText));
        }
        if (status == "ok") {
            // A form that was taken always leads on to the back end's current page.
            redirectToCurrentPage(arg);
            status = "redirect";
            return nullptr;
        }
        if (status == "bad_values") {
            messages.push_back(Messages::getMessage("web_bad_fields_values"));
        }
    } else if (!loadUnit(arg, document)) {
        parseAnswer(backendRequest(request), document);
    }
    return dispatch(arg, document, status, messages);
}

bool PageTurn::exchange(HandlerArg* arg, const std::string& request, const FormHandler& form)
{
    if (!sessionGate(arg)) {
        return false;
    }
    try {
        answer = processPage(arg, document, request, status, messages, form);
        received = true;
    } catch (const error& e) {
        errorText = e.text();
        answer = nullptr;
    }
    // While the back end fetches or starts the installer build that the
    // catalog requires, it answers nothing else: the summary says so and
    // follows the work, a page of the wizard would only show itself empty.
    if (status == "prepare_self_upgrade" || status == "start_self_upgrade") {
        zuhttpd::reply_printf(arg, "HTTP/1.1 303 See Other\r\nLocation: /summary.html\r\n\r\n");
        arg->flags |= zuhttpd::REPLY_DONE;
        status = "redirect";
    }
    return status != "redirect" && status != "bad_page";
}

bool parseBackendAnswer(const std::string& answer, std::string& errorText, std::string& status)
{
    TiXmlDocument document;
    document.Parse(answer.c_str());
    return acceptedAnswer(document, errorText, status);
}

std::string pageUri(const std::string& pageId)
{
    static const std::pair<const char*, const char*> pages[] = {
        {"summary", "/summary.html"},
        {"releases", "/iup.html"},
        {"installation-types", "/installation_types.html"},
        {"components", "/select_components.html"},
        {"examine", "/examine.html"},
        {"params", "/cp.html"},
        {"installation", "/install_progress.html"},
        {"update_components", "/update_components.html"},
    };
    for (const auto& page : pages) {
        if (pageId == page.first) {
            return page.second;
        }
    }
    return "/summary.html";
}

std::string currentPageUri()
{
    TiXmlDocument document;
    document.Parse(backendRequest(commandRequest("get_current_page")).c_str());
    TiXmlElement* root = document.RootElement();
    const char* status = root != nullptr ? root->Attribute("status") : nullptr;
    if (root == nullptr || root->ValueStr() != "morvane" || status == nullptr || std::strcmp(status, "ok") != 0) {
        return pageUri("");
    }
    TiXmlElement* page = root->FirstChildElement("page");
    const char* id = page != nullptr ? page->Attribute("id") : nullptr;
    return pageUri(id != nullptr ? id : "");
}

void redirectToCurrentPage(HandlerArg* arg)
{
    const std::string location = currentPageUri();
    zuhttpd::reply_printf(arg, "HTTP/1.1 303 See Other\r\nLocation: %s\r\n\r\n", location.c_str());
    arg->flags |= zuhttpd::REPLY_DONE;
}

void errorMessageBlock(PageVariables& variables, const std::vector<std::string>& messages,
                       const std::string& errorText)
{
    // Errors and plain warnings are mostly catalog texts, whose character
    // references ("&apos;", "&lt;") are read as their characters first, as on
    // the console; the escaper then shows every character as it is.
    std::string& block = variables["error_message"];
    if (!errorText.empty()) {
        block += "\t<div class=\"msg-error\">" + newlineToHtml(consoleText(errorText)) + "\t</div>\n";
        return;
    }
    for (const std::string& message : messages) {
        if (message.empty()) {
            continue;
        }
        // Warnings that are markup by design begin with a tag; any other is
        // text, whoever wrote it.
        const std::size_t first = message.find_first_not_of(" \t\r\n");
        const bool html = first != std::string::npos && message[first] == '<';
        if (html && holdsScript(message)) {
            // Shown as it is all the same: an administrator should know that
            // the catalog had the browser run something.
            Log::Line(Log::warning)
                << "Warning: a message shown as markup holds a script element or an event attribute: "
                << quoteString(message);
        }
        const std::string shown =
            html ? linkify(message)
                 : textWithLinks(consoleText(message),
                                 [](const std::string& text) { return newlinesToBr(htmlEscape(text)); });
        block += "\t<div class=\"msg-warning\">" + shown + "\t</div>\n";
    }
}

std::string newlineToHtml(const std::string& text)
{
    // The pages' one escaper: nothing of the text passes as markup, not even
    // something that looks like a character reference, so it shows as it is.
    const std::string escaped = htmlEscape(text);
    std::string html;
    html.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        if (c == '\n' || c == '\r') {
            // A line feed and a carriage return after it make one break.
            if (c == '\n' && i + 1 < escaped.size() && escaped[i + 1] == '\r') {
                ++i;
            }
            html += "<br/>\n";
        } else {
            html += c;
        }
    }
    return html;
}

std::string linkify(const std::string& text)
{
    return std::regex_replace(text, addressPattern(), "<a href=\"$1\" target=\"_blank\">$1</a>");
}

std::string textWithLinks(const std::string& text, const std::function<std::string(const std::string&)>& escape)
{
    // The addresses are found in the text itself: escaping first would cut
    // an address at the entity of its first "&".
    std::string html;
    std::size_t done = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), addressPattern()), end; it != end; ++it) {
        const std::size_t at = static_cast<std::size_t>(it->position(0));
        html += escape(text.substr(done, at - done));
        const std::string address = htmlEscape(it->str(0));
        html += "<a href=\"" + address + "\" target=\"_blank\">" + address + "</a>";
        done = at + static_cast<std::size_t>(it->length(0));
    }
    return html + escape(text.substr(done));
}

std::string shownLocale(const std::string& localeName)
{
    // "C", "POSIX" and unsupported names are served the English catalog; a
    // menu that selects none of its entries would post its first one.
    const std::string current = upToFirstDot(localeName);
    for (const auto& locale : Messages::supportedLocales()) {
        if (locale.first == current) {
            return current;
        }
    }
    return "en_US";
}

std::string languageSelector(bool submitOnChange)
{
    const auto locales = Messages::supportedLocales();
    if (locales.empty()) {
        return std::string();
    }
    const std::string current = shownLocale(Messages::getLocale());
    std::string menu = std::string("<select name=\"login_locale\"") + (submitOnChange ? " onChange=\"submit()\"" : "") +
                       ">\n";
    for (const auto& locale : locales) {
        menu += "<option value=\"" + htmlEscape(locale.first) + "\"" + (locale.first == current ? " selected" : "") +
                ">" + htmlEscape(locale.second) + "</option>\n";
    }
    return menu + "</select>\n";
}

bool isSupportedLocale(const std::string& locale)
{
    const std::string code = upToFirstDot(locale);
    if (code.empty()) {
        return false;
    }
    for (const auto& supported : Messages::supportedLocales()) {
        if (upToFirstDot(supported.first) == code) {
            return true;
        }
    }
    return false;
}

std::string requestSetLocale(const std::string& locale)
{
    // The name reaches the back end's environment and the page's catalog:
    // only the locales the catalog knows are passed on.
    if (!isSupportedLocale(locale)) {
        if (!locale.empty()) {
            Log::Line(Log::info) << "The unsupported locale " << quoteString(locale) << " is ignored";
        }
        return std::string();
    }
    TiXmlElement request("request");
    TiXmlElement* command = new TiXmlElement("command");
    command->SetAttribute("value", "set_locale");
    request.LinkEndChild(command);
    TiXmlElement* name = new TiXmlElement("locale");
    name->SetAttribute("name", locale);
    request.LinkEndChild(name);
    std::string refusal;
    std::string status;
    if (!parseBackendAnswer(backendRequest(requestText(&request)), refusal, status)) {
        // The back end keeps its language, and so do the pages: the texts it
        // sends must not come in another language than theirs.
        Log::Line(Log::warning) << "The back end refused to switch to the locale " << quoteString(locale) << ": "
                                << refusal;
        return shownBackendError(refusal);
    }
    Messages::setLocale(locale);
    return std::string();
}

void selfUpgradeNotice(std::string& text)
{
    text += "<p style=\"text-align: center;\">" + Messages::getMessage("web_selfupgrade_autorefresh1") +
            "<a href=\"/?locale=" + htmlEscape(Messages::getLocale()) + "\">" +
            Messages::getMessage("web_selfupgrade_autorefresh2") + "</a>" +
            Messages::getMessage("web_selfupgrade_autorefresh3") + "</p>\n";
}

std::string linkAddress(const std::string& address)
{
    if (address.compare(0, 7, "http://") == 0 || address.compare(0, 8, "https://") == 0) {
        return htmlEscape(address);
    }
    return std::string();
}

int compareVersionTexts(const std::string& a, const std::string& b)
{
    try {
        return Version(a).compare(Version(b));
    } catch (const error&) {
        return a.compare(b);
    }
}

std::string formVar(HandlerArg* arg, const std::string& name, std::size_t size)
{
    // A field's name arrives encoded as browsers encode form data; names
    // made of ids from the catalog may hold any character.
    static const char digits[] = "0123456789ABCDEF";
    std::string key;
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            key += ch;
        } else if (c == ' ') {
            key += '+';
        } else {
            key += '%';
            key += digits[c >> 4];
            key += digits[c & 15];
        }
    }
    std::vector<char> buffer(size, '\0');
    if (arg->body.data == nullptr ||
        zuhttpd::zuhttpd_get_var(key.c_str(), arg->body.data, arg->body.size, buffer.data(), size) < 0) {
        return std::string();
    }
    return buffer.data();
}

std::string releasesListRequest()
{
    TiXmlElement request("request");
    TiXmlElement* command = new TiXmlElement("command");
    command->SetAttribute("value", "get_releases_list");
    const SessionRecord* session = currentSession();
    command->SetAttribute("session_id", session != nullptr ? sessionId(session) : std::string());
    request.LinkEndChild(command);
    return requestText(&request);
}

const TiXmlText* firstTextNode(const TiXmlElement* element)
{
    for (const TiXmlNode* node = element != nullptr ? element->FirstChild() : nullptr; node != nullptr;
         node = node->NextSibling()) {
        if (const TiXmlText* text = node->ToText()) {
            return text;
        }
    }
    return nullptr;
}

std::string firstText(const TiXmlElement* element)
{
    const TiXmlText* text = firstTextNode(element);
    return text != nullptr ? text->ValueStr() : std::string();
}

std::string attrOrEmpty(const TiXmlElement* element, const char* name)
{
    const char* value = element != nullptr ? element->Attribute(name) : nullptr;
    return value != nullptr ? value : std::string();
}

bool attrIsTrue(const TiXmlElement* element, const char* name)
{
    return attrOrEmpty(element, name) == "true";
}

}  // namespace webpages
