#ifndef WEBPAGES_SESSIONS_H
#define WEBPAGES_SESSIONS_H

#include <sys/time.h>

#include <cstddef>
#include <map>
#include <string>

namespace zuhttpd {
struct HandlerArg;
}

/// The web wizard's login sessions. They live only in the web server
/// process, which serves one request at a time, so nothing here is locked.
/// A browser is tied to its session by the cookie "sessionID"; one session
/// at a time is the logged-in (active) one.
namespace webpages {

struct SessionRecord {
    /// The cookies of the request that last used the record; a new record
    /// holds only "sessionID" with its own id.
    std::map<std::string, std::string> cookies;
    bool active = false;
    struct timeval expiry = {0, 0};
    /// When the record was logged in (seconds since the epoch); 0 before.
    long loggedInAt = 0;
    /// The token every form post of the session must carry; fixed for the
    /// record's life.
    std::string csrf_token;
};

/// What checkSession found.
enum SessionCheck {
    SESSION_VALID = 0,      ///< active, not expired; its expiry moved on
    SESSION_UNKNOWN = 2,    ///< the cookie names an id the table does not hold
    SESSION_NEW = 3,        ///< a new session was made, or the session is inactive or just expired
    SESSION_MALFORMED = 4,  ///< the Cookie header is malformed or has no sessionID
    SESSION_FULL = 5,       ///< the table is full and nothing could be purged
    SESSION_ADOPTED = 6,    ///< the id handed over by the back end became the active session
};

/// The most sessions the table holds.
const std::size_t maxSessions = 32;
/// Seconds of silence after which a session needs a new login.
const long sessionLifetimeSeconds = 3600;
/// Seconds after its login at which a session needs a new login however
/// busy it was.
const long sessionMaxLifetimeSeconds = 12 * 3600;
/// The largest form a request without a valid session may post (the login
/// form is far smaller); a larger one is refused before it is read.
const unsigned long maxBodyWithoutSession = 4096;

/// Lets the request through (true) or answers it (false): a valid session
/// goes on (a form post only with its CSRF token); any other request opens
/// or renews a session and gets the login (or is logged in by the one-time
/// secret of its query). A form post whose body has not fully arrived gives
/// false without an answer; the server calls again with more. So does a
/// login post while its password is checked (the handler's state then holds
/// the check), until the call that answers it.
bool sessionGate(zuhttpd::HandlerArg* arg);

/// Whether the request's Cookie names the logged-in session (the server's
/// trust hook: such a request is never closed to make room for others).
bool requestOfLoggedInSession(zuhttpd::HandlerArg* arg);

/// Finds or makes the session of a request's Cookie header (null: none) and
/// points current at it (null when there is none).
int checkSession(const char* header, SessionRecord*& current);
/// A new inactive session: SESSION_VALID, or SESSION_FULL.
int create_session(SessionRecord*& out);
/// Stores id as the active session: SESSION_ADOPTED, or SESSION_FULL.
int adopt_session(SessionRecord*& out, const std::string& id);
/// Makes the record the only active one, logged in now, and moves its expiry on.
void activate_session(SessionRecord* record);
/// Moves the expiry on when it has not passed and the session is younger
/// than sessionMaxLifetimeSeconds; otherwise the record becomes inactive and
/// the answer is false.
bool refresh_session(SessionRecord* record);
void session_expiry(SessionRecord* record);
/// Removes one record from a full table: from the first inactive record on
/// in id order, the one that expires first; never the active one.
void purge_session();

/// Moves the record to a freshly drawn id with a new CSRF token; the old id
/// leaves the table. A login does this, so an id known before the login is
/// worth nothing after it. Answers the moved record (also the current one).
SessionRecord* renewSessionId(SessionRecord* record);

/// The current session (the one the last checkSession chose); null before.
SessionRecord* currentSession();
/// The stored record of id, made the current one; when the table no longer
/// holds it, a new inactive session instead (null when the table is full).
SessionRecord* resumeSession(const std::string& id);
/// The id of a record.
std::string sessionId(const SessionRecord* record);

/// The current session's CSRF token, for the pages' hidden form field.
std::string csrfToken();
/// Whether the form field csrf_token of the request's body is the current
/// session's token (compared in constant time).
bool checkCsrfToken(zuhttpd::HandlerArg* arg);
/// Switches the language to the query's "locale", when it names a supported one.
void localeFromQuery(zuhttpd::HandlerArg* arg);
/// The value of the request's cookie name; "" when it has none or its
/// Cookie header is malformed.
std::string requestCookie(zuhttpd::HandlerArg* arg, const std::string& name);
/// The Set-Cookie header line (with its CR LF) for a session id.
std::string sessionCookieLine(zuhttpd::HandlerArg* arg, const std::string& id);
/// 303 to the current page, setting the session's cookie.
void sendSessionRedirect(zuhttpd::HandlerArg* arg, SessionRecord* record);
/// 303 to location, setting the session's cookie.
void sendSessionRedirect(zuhttpd::HandlerArg* arg, SessionRecord* record, const std::string& location);

/// Whether the request being served passed sessionGate; every page call
/// starts without it (forgetGatePass).
bool requestPassedGate();
void forgetGatePass();

/// Forgets every session, the adoption included (for tests).
void resetSessions();
/// The number of stored sessions.
std::size_t sessionCount();

}  // namespace webpages

#endif
