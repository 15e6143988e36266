#ifndef WEBPAGES_LOGIN_H
#define WEBPAGES_LOGIN_H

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
/// Failed logins that make a client address, or its network, wait, and how long.
const int maxFailedLogins = 5;
const long failedLoginPauseSeconds = 60;
/// The network whose failed logins count together with those of address:
/// "a.b.c.0/24" for an IPv4 address, its /64 for an IPv6 one; empty for a
/// text that is neither.
std::string addressNetwork(const std::string& address);
/// The wider prefix of address ("a.b.0.0/16", an IPv6 /48) whose networks
/// count as one network once prefixNetworks of them failed a login within
/// recentFailureSeconds; empty for a text that is neither.
std::string addressPrefix(const std::string& address);
const std::size_t prefixNetworks = 3;
const long recentFailureSeconds = 60;
/// Passwords checked at once. A login post beyond them waits for a free
/// check up to loginWaitSeconds (and no more than maxWaitingLogins of them),
/// and is then answered that it could not be checked, which counts as no
/// failure. One post at most waits per network (or prefix counting as one):
/// another is answered at once and counts as a failure of its network. A
/// post that proves a visit of the login page within visitProofSeconds (by
/// the cookie that page sets) from a network without a failure within
/// recentFailureSeconds waits before every other; the others wait first
/// come, first served. A proof is signed for the network it was handed to
/// (the /24 or /64 of the client), and serves one such post.
const std::size_t maxConcurrentLogins = 4;
const long loginWaitSeconds = 20;
const std::size_t maxWaitingLogins = 64;
const long visitProofSeconds = 300;
/// Proofs spent within visitProofSeconds that are remembered; past them no
/// post goes first until the oldest expire.
const std::size_t maxSpentVisitProofs = 4096;
/// Makes the key that signs the login page's proof of a visit: random, new
/// at every start of the web server, never written anywhere.
void makeLoginVisitKey();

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
/// Forgets the failed logins of every address (for tests).
void resetFailedLogins();

}  // namespace webpages

#endif
