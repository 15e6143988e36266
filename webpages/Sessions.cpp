#include "webpages/Sessions.h"

#include "common/Log.h"
#include "common/TextUtils.h"
#include "httpd/zuhttpd.h"
#include "webpages/BackendPages.h"
#include "webpages/HttpAnswers.h"
#include "webpages/Login.h"
#include "webui/WebSecret.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

using zuhttpd::HandlerArg;

namespace webpages {

namespace {

const std::size_t sessionIdLength = 24;
const std::size_t maxCookieValue = 5000;
const std::size_t maxCookieName = 5001;

typedef std::map<std::string, SessionRecord> SessionTable;

SessionTable& table()
{
    static SessionTable sessions;
    return sessions;
}

SessionRecord* current = nullptr;
/// The handed-over id is taken once per process, so a purge cannot make it
/// a way in again.
bool adoptionUsed = false;
bool gatePassed = false;

struct timeval now()
{
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    return tv;
}

bool earlier(const struct timeval& a, const struct timeval& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

/// Whether a record's time has not run out: neither its silence nor its age
/// since the login (a session in use is kept alive by its use, but not for
/// ever: a login taken over unnoticed ends with the session's lifetime).
bool unexpired(const SessionRecord& record)
{
    const struct timeval t = now();
    return earlier(t, record.expiry) && t.tv_sec - record.loggedInAt < sessionMaxLifetimeSeconds;
}

std::string drawFreeId()
{
    std::string id;
    do {
        id = randomLetters(sessionIdLength);
    } while (table().count(id) != 0);
    return id;
}

/// A new record under id; the table must have room.
SessionRecord* store(const std::string& id)
{
    SessionRecord& record = table()[id];
    record.cookies.clear();
    record.cookies["sessionID"] = id;
    record.active = false;
    record.loggedInAt = 0;
    session_expiry(&record);
    record.csrf_token = randomUuid();
    return &record;
}

/// Room for one more record: false when the table stays full after a purge.
bool makeRoom()
{
    if (table().size() >= maxSessions) {
        purge_session();
    }
    return table().size() < maxSessions;
}

/// Parses a Cookie header into cookies; false when it is malformed.
bool parseCookies(const char* header, std::map<std::string, std::string>& cookies)
{
    const char* p = header;
    for (;;) {
        while (*p == ' ' || *p == '\t') {
            ++p;
        }
        const char* name = p;
        while (*p != '=') {
            if (*p == '\0' || *p == ';' || *p == '\r' || *p == '\n') {
                return false;
            }
            if (static_cast<std::size_t>(p - name) >= maxCookieName) {
                return false;
            }
            ++p;
        }
        std::string key(name, p);
        const char* value = ++p;
        while (*p != '\0' && *p != ';' && *p != '\r' && *p != '\n') {
            ++p;
        }
        if (static_cast<std::size_t>(p - value) > maxCookieValue) {
            return false;
        }
        cookies[key] = std::string(value, p);
        if (*p != ';') {
            return true;
        }
        ++p;
    }
}

}  // namespace

SessionRecord* currentSession()
{
    return current;
}

SessionRecord* resumeSession(const std::string& id)
{
    auto found = table().find(id);
    if (found != table().end()) {
        current = &found->second;
        return current;
    }
    SessionRecord* record = nullptr;
    if (create_session(record) != SESSION_VALID) {
        return nullptr;
    }
    current = record;
    return record;
}

std::string sessionId(const SessionRecord* record)
{
    auto it = record->cookies.find("sessionID");
    return it != record->cookies.end() ? it->second : std::string();
}

void session_expiry(SessionRecord* record)
{
    record->expiry = now();
    record->expiry.tv_sec += sessionLifetimeSeconds;
}

bool refresh_session(SessionRecord* record)
{
    if (unexpired(*record)) {
        session_expiry(record);
        return true;
    }
    record->active = false;
    return false;
}

void activate_session(SessionRecord* record)
{
    for (auto& entry : table()) {
        entry.second.active = false;
    }
    record->active = true;
    record->loggedInAt = now().tv_sec;
    session_expiry(record);
}

void purge_session()
{
    SessionTable& sessions = table();
    auto first = sessions.begin();
    while (first != sessions.end() && first->second.active) {
        ++first;
    }
    auto chosen = sessions.end();
    for (auto it = first; it != sessions.end(); ++it) {
        // The logged-in administrator is never pushed out by other requests.
        if (it->second.active) {
            continue;
        }
        if (chosen == sessions.end() || earlier(it->second.expiry, chosen->second.expiry)) {
            chosen = it;
        }
    }
    if (chosen == sessions.end()) {
        return;
    }
    if (current == &chosen->second) {
        current = nullptr;
    }
    sessions.erase(chosen);
}

int create_session(SessionRecord*& out)
{
    if (!makeRoom()) {
        return SESSION_FULL;
    }
    out = store(drawFreeId());
    return SESSION_VALID;
}

int adopt_session(SessionRecord*& out, const std::string& id)
{
    if (!makeRoom()) {
        return SESSION_FULL;
    }
    adoptionUsed = true;
    out = store(id);
    activate_session(out);
    return SESSION_ADOPTED;
}

SessionRecord* renewSessionId(SessionRecord* record)
{
    SessionRecord moved = *record;
    const std::string oldId = sessionId(record);
    const std::string id = drawFreeId();
    table().erase(oldId);
    SessionRecord& stored = table()[id];
    stored = moved;
    stored.cookies["sessionID"] = id;
    stored.csrf_token = randomUuid();
    current = &stored;
    return &stored;
}

namespace {

/// The cookies of a Cookie header and the session id among them; false when
/// the header is malformed or names no session.
bool readSessionCookie(const char* header, std::map<std::string, std::string>& cookies, std::string& id)
{
    if (!parseCookies(header, cookies)) {
        return false;
    }
    auto found = cookies.find("sessionID");
    if (found == cookies.end()) {
        return false;
    }
    id = found->second;
    return true;
}

/// Whether id is the one the back end hands over, not taken yet.
bool handedOver(const std::string& id)
{
    const std::string handed = getEnv("ZU_WEB_UI_SESSION_ID");
    return !adoptionUsed && !handed.empty() && handed == id;
}

/// Whether a Cookie header names a logged-in session whose time has not run
/// out, or the id the back end hands over; asks without changing anything.
bool namesValidSession(const char* header)
{
    std::map<std::string, std::string> cookies;
    std::string id;
    if (header == nullptr || !readSessionCookie(header, cookies, id)) {
        return false;
    }
    auto found = table().find(id);
    if (found != table().end()) {
        return found->second.active && unexpired(found->second);
    }
    return handedOver(id);
}

/// The body length a request announces; 0 when it announces none.
unsigned long long announcedBody(HandlerArg* arg)
{
    const char* length = zuhttpd::request_header(arg, "Content-Length");
    return length != nullptr ? std::strtoull(length, nullptr, 10) : 0;
}

}  // namespace

int checkSession(const char* header, SessionRecord*& out)
{
    out = nullptr;
    if (header == nullptr || *header == '\0') {
        int code = create_session(out);
        current = out;
        return code == SESSION_VALID ? SESSION_NEW : code;
    }
    std::map<std::string, std::string> cookies;
    std::string id;
    if (!readSessionCookie(header, cookies, id)) {
        return SESSION_MALFORMED;
    }
    auto found = table().find(id);
    if (found != table().end()) {
        out = &found->second;
        current = out;
        out->cookies = cookies;
        return out->active && refresh_session(out) ? SESSION_VALID : SESSION_NEW;
    }
    if (handedOver(id)) {
        int code = adopt_session(out, id);
        current = out;
        return code;
    }
    return SESSION_UNKNOWN;
}

std::string csrfToken()
{
    if (current == nullptr) {
        return std::string();
    }
    Log::Line(Log::debug) << "A csrf_token was handed out for the current session";
    return current->csrf_token;
}

bool checkCsrfToken(HandlerArg* arg)
{
    char given[40];
    if (zuhttpd::zuhttpd_get_var("csrf_token", arg->body.data, arg->body.size, given, sizeof given) < 0) {
        Log::Line(Log::debug) << "zuhttpd_get_var(csrf_token, ...) failed";
        return false;
    }
    const std::string expected = current != nullptr ? current->csrf_token : std::string();
    if (expected.empty() || !constantTimeEquals(given, expected)) {
        Log::Line(Log::debug) << "Invalid csrf_token: the form's token is not the session's";
        return false;
    }
    return true;
}

void localeFromQuery(HandlerArg* arg)
{
    const char* query = zuhttpd::request_env(arg, "QUERY_STRING");
    if (query == nullptr) {
        return;
    }
    char locale[20];
    if (zuhttpd::zuhttpd_get_var("locale", query, std::strlen(query), locale, sizeof locale) > 0 &&
        locale[0] != '\0') {
        requestSetLocale(locale);
    }
}

std::string requestCookie(HandlerArg* arg, const std::string& name)
{
    const char* header = zuhttpd::request_header(arg, "Cookie");
    std::map<std::string, std::string> cookies;
    if (header == nullptr || !parseCookies(header, cookies)) {
        return std::string();
    }
    auto found = cookies.find(name);
    return found != cookies.end() ? found->second : std::string();
}

std::string sessionCookieLine(HandlerArg* arg, const std::string& id)
{
    const bool https = zuhttpd::request_env(arg, "HTTPS") != nullptr;
    return "Set-Cookie: sessionID=" + id + (https ? "; secure" : "") + "; HttpOnly; SameSite=Lax\r\n";
}

void sendSessionRedirect(HandlerArg* arg, SessionRecord* record)
{
    sendSessionRedirect(arg, record, currentPageUri());
}

void sendSessionRedirect(HandlerArg* arg, SessionRecord* record, const std::string& location)
{
    zuhttpd::reply_printf(arg, "HTTP/1.1 303 See Other\r\nLocation: %s\r\n%s\r\n", location.c_str(),
                          sessionCookieLine(arg, sessionId(record)).c_str());
    arg->flags |= zuhttpd::REPLY_DONE;
}

bool requestOfLoggedInSession(HandlerArg* arg)
{
    return namesValidSession(zuhttpd::request_header(arg, "Cookie"));
}

bool sessionGate(HandlerArg* arg)
{
    const bool post = isPost(arg);
    gatePassed = false;
    // A login post whose password is being checked is this page's business
    // until it is answered, whatever page the form was posted to.
    if (isPendingLogin(arg->handler_state)) {
        continueLogin(arg);
        return false;
    }
    if (arg->flags & zuhttpd::CONNECTION_CLOSING) {
        return false;
    }
    // Without a login nothing but a small form may be posted: a larger body
    // would only hold a connection for as long as it takes to trickle in.
    if (post && announcedBody(arg) > maxBodyWithoutSession &&
        !namesValidSession(zuhttpd::request_header(arg, "Cookie"))) {
        sendTooLarge(arg);
        return false;
    }
    // Wait for the whole form, unless it fills the body buffer and never can arrive whole.
    if (post && (arg->flags & zuhttpd::MORE_BODY_EXPECTED) && !(arg->flags & zuhttpd::BODY_BUFFER_FULL)) {
        return false;
    }
    SessionRecord* record = nullptr;
    int code = checkSession(zuhttpd::request_header(arg, "Cookie"), record);
    switch (code) {
    case SESSION_VALID:
        localeFromQuery(arg);
        if (!post || checkCsrfToken(arg)) {
            gatePassed = true;
            return true;
        }
        sendForbidden(arg, "You do not have permission to access this document");
        return false;
    case SESSION_UNKNOWN:
    case SESSION_MALFORMED:
        if (create_session(record) == SESSION_FULL) {
            sendInternalErrorPage(arg, "Too many sessions.");
            return false;
        }
        current = record;
        break;
    case SESSION_FULL:
        sendInternalErrorPage(arg, "Too many sessions.");
        return false;
    case SESSION_ADOPTED:
        sendSessionRedirect(arg, record);
        localeFromQuery(arg);
        return false;
    case SESSION_NEW:
        break;
    default:
        sendInternalErrorPage(arg, "Undefined result from checkSession() function.");
        return false;
    }
    if (secretLogin(record, zuhttpd::request_env(arg, "QUERY_STRING"), arg)) {
        localeFromQuery(arg);
    } else {
        loginPage(arg, record);
    }
    return false;
}

bool requestPassedGate()
{
    return gatePassed;
}

void forgetGatePass()
{
    gatePassed = false;
}

void resetSessions()
{
    table().clear();
    current = nullptr;
    adoptionUsed = false;
    gatePassed = false;
}

std::size_t sessionCount()
{
    return table().size();
}

}  // namespace webpages
