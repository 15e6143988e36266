#ifndef WEBPAGES_LOGIN_H
#define WEBPAGES_LOGIN_H

#include "webpages/LoginPolicy.h"
#include "webpages/PamCheck.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
/// The password is checked by a child process, so that PAM (which makes a
/// failed password wait on purpose) never holds up other clients: the page
/// then returns unanswered, with the check in the handler's state and its
/// pipe as the descriptor to wait for, and continueLogin answers it.
void loginPage(zuhttpd::HandlerArg* arg, SessionRecord* record);
/// Whether a handler state is a login post whose password is being checked.
bool isPendingLogin(const void* state);
/// Goes on with the login post in the handler's state: waits again while
/// the check runs, drops it when the connection is closing, and otherwise
/// answers the post (logged in, or the form again). A PAM that cannot start
/// raises `error`.
void continueLogin(zuhttpd::HandlerArg* arg);

/// Whether name is the account the process runs as; only it may log in.
bool checkLoginUser(const std::string& name);
/// The name of the account the process runs as.
std::string processOwnerName();
/// A password typed into the login form. Its bytes live in one buffer of
/// their own, which a move hands over without copying and which is wiped
/// when the password goes.
class LoginPassword {
public:
    /// The longest password read, with its terminating NUL.
    static const std::size_t capacity = 1024;
    LoginPassword();
    ~LoginPassword();
    LoginPassword(LoginPassword&& other) noexcept = default;
    LoginPassword& operator=(LoginPassword&& other) noexcept;
    LoginPassword(const LoginPassword&) = delete;
    LoginPassword& operator=(const LoginPassword&) = delete;

    const char* c_str() const { return bytes ? bytes.get() : ""; }
    bool empty() const { return !bytes || bytes[0] == '\0'; }
    /// The whole buffer (capacity bytes), for reading the field into it.
    char* buffer() { return bytes.get(); }
    /// Overwrites every byte of the buffer; the password is empty after.
    void wipe();

private:
    std::unique_ptr<char[]> bytes;
};

/// The fields of a login post, each trimmed of white space.
struct LoginPost {
    std::string locale;
    std::string login;
    LoginPassword password;
};
/// Reads the login post's fields from the request body and then wipes the
/// body, so that the returned password is the only copy left.
LoginPost readLoginPost(zuhttpd::HandlerArg* arg);
}  // namespace webpages

#endif
