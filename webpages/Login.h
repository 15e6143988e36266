#ifndef WEBPAGES_LOGIN_H
#define WEBPAGES_LOGIN_H

#include <string>

namespace zuhttpd {
struct HandlerArg;
}

namespace webpages {

struct SessionRecord;

/// Logs the session in when the query carries the one-time secret (which
/// then is spent) and answers 303 to the current page with the session's
/// new cookie: true. Anything else: false, nothing answered.
bool secretLogin(SessionRecord* record, const char* query, zuhttpd::HandlerArg* arg);

/// The login page of a session that is not logged in; a POST of its form
/// logs in with the system password of the account the process runs as.
void loginPage(zuhttpd::HandlerArg* arg, SessionRecord* record);

/// Whether name is the account the process runs as; only it may log in.
bool checkLoginUser(const std::string& name);
/// The name of the account the process runs as.
std::string processOwnerName();
/// Checks the password of login through PAM (authentication, then the
/// account's own checks).
bool pamAuthenticate(const std::string& login, const std::string& password);
/// The PAM service the check uses: "system-auth" or "common-auth" where the
/// system has it, else "other".
std::string pamServiceName();

/// Failed logins that make a client address wait, and how long.
const int maxFailedLogins = 5;
const long failedLoginPauseSeconds = 60;
/// Forgets the failed logins of every address (for tests).
void resetFailedLogins();

}  // namespace webpages

#endif
