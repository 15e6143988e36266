#include "webpages/Login.h"

#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "httpd/zuhttpd.h"
#include "messages/Messages.h"
#include "webpages/BackendPages.h"
#include "webpages/HttpAnswers.h"
#include "webpages/LoginTemplates.h"
#include "webpages/PageTemplate.h"
#include "webpages/Sessions.h"
#include "webpages/WebServer.h"
#include "webui/WebSecret.h"

#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using zuhttpd::HandlerArg;

namespace webpages {

namespace {

// Failed logins per client address. A client that failed too often gets the
// failed-login page for a while without PAM being asked; the request loop
// never sleeps, so other clients are served meanwhile.
struct FailedLogins {
    int count = 0;
    time_t lockedUntil = 0;
};

const std::size_t maxTrackedAddresses = 1024;

std::map<std::string, FailedLogins>& failedLogins()
{
    static std::map<std::string, FailedLogins> addresses;
    return addresses;
}

time_t monotonicSeconds()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

bool isLockedOut(const std::string& address)
{
    auto it = failedLogins().find(address);
    if (it == failedLogins().end() || it->second.lockedUntil == 0) {
        return false;
    }
    if (monotonicSeconds() < it->second.lockedUntil) {
        return true;
    }
    failedLogins().erase(it);
    return false;
}

void countFailure(const std::string& address)
{
    auto& addresses = failedLogins();
    if (addresses.size() >= maxTrackedAddresses && addresses.count(address) == 0) {
        // Keep the table bounded: addresses that are not locked out are forgotten first.
        const time_t now = monotonicSeconds();
        for (auto it = addresses.begin(); it != addresses.end();) {
            it = it->second.lockedUntil <= now ? addresses.erase(it) : std::next(it);
        }
        if (addresses.size() >= maxTrackedAddresses) {
            return;
        }
    }
    FailedLogins& entry = addresses[address];
    if (++entry.count >= maxFailedLogins && entry.lockedUntil == 0) {
        entry.lockedUntil = monotonicSeconds() + failedLoginPauseSeconds;
        Log::Line(1) << "Too many failed logins from " << address << "; its logins are refused for "
                     << failedLoginPauseSeconds << " s";
    }
}

/// A form field of the login post, trimmed; empty when absent.
std::string formField(HandlerArg* arg, const char* name, std::size_t size)
{
    std::vector<char> buffer(size, '\0');
    if (zuhttpd::zuhttpd_get_var(name, arg->body.data, arg->body.size, buffer.data(), size) < 0) {
        return std::string();
    }
    trimCString(buffer.data());
    return buffer.data();
}

std::string clientAddress(HandlerArg* arg)
{
    const char* address = zuhttpd::request_env(arg, "REMOTE_ADDR");
    return address != nullptr ? address : "";
}

void sendLoginHeader(HandlerArg* arg, const std::string& id)
{
    zuhttpd::reply_printf(arg, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n%s\r\n",
                          sessionCookieLine(arg, id).c_str());
}

void render(HandlerArg* arg, const char* page, std::size_t size, PageVariables& variables)
{
    send_html_chunk(arg, page, size, variables);
    arg->flags |= zuhttpd::REPLY_DONE;
}

/// The PAM transaction: pam_end is called by whoever ends the check; the
/// destructor only catches a transaction left open by an exception and
/// never throws.
class PamHandle {
public:
    PamHandle() = default;
    ~PamHandle()
    {
        if (handle != nullptr && ::pam_end(handle, status) != PAM_SUCCESS) {
            Log::Line(0) << "ERROR: pam_end() return error";
        }
    }
    PamHandle(const PamHandle&) = delete;
    PamHandle& operator=(const PamHandle&) = delete;

    int end()
    {
        int result = ::pam_end(handle, status);
        handle = nullptr;
        return result;
    }

    pam_handle_t* handle = nullptr;
    int status = PAM_SUCCESS;
};

int pamConversation(int count, const struct pam_message** messages, struct pam_response** responses,
                               void* data)
{
    const char* password = static_cast<const char*>(data);
    if (count <= 0) {
        *responses = nullptr;
        return PAM_CONV_ERR;
    }
    auto* reply = static_cast<struct pam_response*>(std::calloc(count, sizeof(struct pam_response)));
    if (reply == nullptr) {
        Log::Line(0) << "ERROR: PAM memory allocation error";
        *responses = nullptr;
        return PAM_CONV_ERR;
    }
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            reply[i].resp = password != nullptr ? ::strdup(password) : nullptr;
            break;
        case PAM_PROMPT_ECHO_ON:
        case PAM_BINARY_PROMPT:
            break;
        case PAM_ERROR_MSG:
            Log::Line(0) << "ERROR: PAM Error: " << (messages[i]->msg != nullptr ? messages[i]->msg : "");
            break;
        case PAM_TEXT_INFO:
            Log::Line(0) << "Notice: PAM Message: " << (messages[i]->msg != nullptr ? messages[i]->msg : "");
            break;
        default:
            for (int k = 0; k < i; ++k) {
                std::free(reply[k].resp);
            }
            std::free(reply);
            *responses = nullptr;
            return PAM_CONV_ERR;
        }
        reply[i].resp_retcode = 0;
    }
    *responses = reply;
    return PAM_SUCCESS;
}

}  // namespace

bool secretLogin(SessionRecord* record, const char* query, HandlerArg* arg)
{
    std::string& secret = webSecret();
    if (secret.empty() || query == nullptr) {
        return false;
    }
    char given[256];
    if (zuhttpd::zuhttpd_get_var("secret", query, std::strlen(query), given, sizeof given) <= 0 ||
        !constantTimeEquals(given, secret)) {
        return false;
    }
    // Where to go is asked first: a back end that cannot answer must not
    // cost the administrator the secret.
    const std::string location = currentPageUri();
    secret.clear();
    activate_session(record);
    sendSessionRedirect(arg, renewSessionId(record), location);
    return true;
}

std::string processOwnerName()
{
    const uid_t uid = ::getuid();
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        throw error(4, 1, 1, 3) << "Can't get user info for pid=" << uid;
    }
    return found->pw_name;
}

bool checkLoginUser(const std::string& name)
{
    return name == processOwnerName();
}

std::string pamServiceName()
{
    if (fileops::exists("/etc/pam.d/system-auth")) {
        return "system-auth";
    }
    if (fileops::exists("/etc/pam.d/common-auth")) {
        return "common-auth";
    }
    return "other";
}

bool pamAuthenticate(const std::string& login, const std::string& password)
{
    const std::string service = pamServiceName();
    std::string secret = password;
    struct pam_conv conversation = {pamConversation, &secret[0]};
    PamHandle pam;
    pam.status = ::pam_start(service.c_str(), login.c_str(), &conversation, &pam.handle);
    if (pam.status != PAM_SUCCESS) {
        const int started = pam.status;
        throw error(4, 1, 1, 3) << "unable to start PAM facility " << service << ": " << started << " - "
                                << ::pam_strerror(pam.handle, started);
    }
    bool accepted = false;
    pam.status = ::pam_authenticate(pam.handle, 0);
    if (pam.status != PAM_SUCCESS) {
        Log::Line(2) << "DEBUG: pam_authenticate failed. facility=" << service << ": " << pam.status << " - "
                     << ::pam_strerror(pam.handle, pam.status);
    } else {
        // A right password is not enough: an expired or locked account stays out.
        pam.status = ::pam_acct_mgmt(pam.handle, 0);
        if (pam.status == PAM_SUCCESS) {
            accepted = true;
        } else if (pam.status == PAM_NEW_AUTHTOK_REQD) {
            Log::Line(1) << "The password of " << login << " has expired and must be changed; the login is accepted";
            accepted = true;
        } else {
            Log::Line(2) << "DEBUG: pam_acct_mgmt failed. facility=" << service << ": " << pam.status << " - "
                         << ::pam_strerror(pam.handle, pam.status);
        }
    }
    std::fill(secret.begin(), secret.end(), '\0');
    const int ended = pam.end();
    if (ended == PAM_SYSTEM_ERR) {
        Log::Line(0) << "ERROR: pam_end() return error";
    } else if (ended != PAM_SUCCESS) {
        throw MORVANE_INTERNAL_ERROR();
    }
    return accepted;
}

void loginPage(HandlerArg* arg, SessionRecord* record)
{
    PageVariables variables;
    setVersionVariable(variables);
    variables["maker_site"] = htmlEscape(makerSiteAddress);
    if (!isPost(arg)) {
        sendLoginHeader(arg, sessionId(record));
        variables["language_selector"] = languageSelector(true);
        variables["current_login"] = newlineToHtml(processOwnerName());
        render(arg, loginTemplate, loginTemplateSize, variables);
        return;
    }
    const std::string locale = formField(arg, "login_locale", 20);
    const std::string login = formField(arg, "login", 1024);
    std::string password = formField(arg, "password", 1024);
    arg->body.used = arg->body.size;
    const std::string address = clientAddress(arg);
    const bool locked = isLockedOut(address);
    if (!locked && !login.empty() && checkLoginUser(login) && pamAuthenticate(login, password)) {
        std::fill(password.begin(), password.end(), '\0');
        failedLogins().erase(address);
        requestSetLocale(locale);
        activate_session(record);
        record = renewSessionId(record);
        sendLoginHeader(arg, sessionId(record));
        sendRefreshToSummary(arg);
        return;
    }
    std::fill(password.begin(), password.end(), '\0');
    if (!login.empty() && !locked) {
        countFailure(address);
    }
    // A typed password is never written back into the page.
    variables["current_login"] = newlineToHtml(login);
    variables["current_password"] = "";
    sendLoginHeader(arg, sessionId(record));
    if (!locked && isSupportedLocale(locale) && upToFirstDot(locale) != upToFirstDot(Messages::getLocale())) {
        // The post came from the language menu.
        requestSetLocale(locale);
        variables["language_selector"] = languageSelector(true);
        render(arg, loginTemplate, loginTemplateSize, variables);
        return;
    }
    variables["language_selector"] = languageSelector(true);
    render(arg, failedLoginTemplate, failedLoginTemplateSize, variables);
}

void resetFailedLogins()
{
    failedLogins().clear();
}

}  // namespace webpages
