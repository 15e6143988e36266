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

#include <fcntl.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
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

/// What the PAM conversation needs: the password, and where the messages
/// PAM shows go (they are logged by the web server process).
struct ConversationData {
    const char* password;
    PamLog* log;
};

int pamConversation(int count, const struct pam_message** messages, struct pam_response** responses, void* data)
{
    const ConversationData* conversation = static_cast<const ConversationData*>(data);
    const char* password = conversation->password;
    if (count <= 0) {
        *responses = nullptr;
        return PAM_CONV_ERR;
    }
    auto* reply = static_cast<struct pam_response*>(std::calloc(count, sizeof(struct pam_response)));
    if (reply == nullptr) {
        conversation->log->emplace_back(0, "ERROR: PAM memory allocation error");
        *responses = nullptr;
        return PAM_CONV_ERR;
    }
    for (int i = 0; i < count; ++i) {
        const std::string text = messages[i]->msg != nullptr ? messages[i]->msg : "";
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            reply[i].resp = password != nullptr ? ::strdup(password) : nullptr;
            break;
        case PAM_PROMPT_ECHO_ON:
        case PAM_BINARY_PROMPT:
            break;
        case PAM_ERROR_MSG: conversation->log->emplace_back(0, "ERROR: PAM Error: " + text); break;
        case PAM_TEXT_INFO: conversation->log->emplace_back(0, "Notice: PAM Message: " + text); break;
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

/// A login post as its form arrived, while its password is checked.
struct LoginForm {
    std::string locale;
    std::string login;
    std::string address;  ///< the client's
};

/// A login post whose password a child process checks through PAM; the
/// handler's state between the calls of its page. The child writes its
/// outcome into the pipe and ends, so the pipe's end of file says it is done.
struct PendingLogin {
    LoginForm form;
    std::string sessionId;
    /// The child process, as a descriptor: a signal sent through it reaches
    /// that process or none, even after the process was reaped.
    int child = -1;
    int pipe = -1;
    std::string received;
};

/// The logins under way; a handler state is one of them only when it is in here.
std::set<PendingLogin*>& pendingLogins()
{
    static std::set<PendingLogin*> pending;
    return pending;
}

void endPendingLogin(PendingLogin* pending)
{
    if (pending->pipe >= 0) {
        ::close(pending->pipe);
    }
    if (pending->child >= 0) {
        ::close(pending->child);
    }
    pendingLogins().erase(pending);
    delete pending;
}

/// Closes every descriptor above keep: the check must not hold the clients'
/// connections or the listening socket open while PAM makes it wait.
void closeDescriptorsAbove(int keep)
{
    if (::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0) {
        return;
    }
    rlimit limit{};
    const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur
                                                                                                     : 65536;
    for (rlim_t fd = static_cast<rlim_t>(keep) + 1; fd < last; ++fd) {
        ::close(static_cast<int>(fd));
    }
}

/// The child's side: checks the password, writes the outcome into out and
/// ends. Nothing here logs or throws: the log lines travel with the outcome.
[[noreturn]] void runPamCheck(int out, const std::string& login, std::string& password)
{
    // An orphaned check has nobody to answer.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // PAM modules that start helpers wait for them themselves.
    ::signal(SIGCHLD, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGALRM, SIG_DFL);
    if (out != 3) {
        if (::dup3(out, 3, O_CLOEXEC) != 3) {
            ::_exit(1);
        }
        out = 3;
    }
    closeDescriptorsAbove(out);
    ::alarm(static_cast<unsigned>(pamTimeLimitSeconds));
    std::string record;
    PamLog log;
    try {
        record = pamAuthenticate(login, password, log) ? "Y" : "N";
    } catch (const error& e) {
        record = "E" + e.text();
    }
    std::fill(password.begin(), password.end(), '\0');
    record += '\0';
    for (const auto& line : log) {
        record += std::to_string(line.first) + "\t" + line.second + "\n";
    }
    for (std::size_t sent = 0; sent < record.size();) {
        const ssize_t n = ::write(out, record.data() + sent, record.size() - sent);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    ::_exit(0);
}

/// Starts the check of a login's password in a child process; null when no
/// child can be started (the cause is logged).
PendingLogin* startPamCheck(const std::string& login, std::string& password)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        Log::Line(0) << "ERROR: cannot start the PAM check: pipe: " << std::strerror(errno);
        return nullptr;
    }
    // The child is not reaped before it has its descriptor.
    sigset_t childSignal, previous;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &childSignal, &previous);
    const pid_t child = ::fork();
    if (child == 0) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        ::close(ends[0]);
        runPamCheck(ends[1], login, password);
    }
    const int forkErrno = errno;
    // Called directly: the C library's own declaration cannot be linked from C++ here.
    const int handle = child > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, child, 0)) : -1;
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::close(ends[1]);
    if (child < 0) {
        Log::Line(0) << "ERROR: cannot start the PAM check: fork: " << std::strerror(forkErrno);
        ::close(ends[0]);
        return nullptr;
    }
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    PendingLogin* pending = new PendingLogin();
    pending->child = handle;
    pending->pipe = ends[0];
    pendingLogins().insert(pending);
    return pending;
}

/// Reads what the child wrote so far; true once it is all there.
bool readPamOutcome(PendingLogin* pending)
{
    for (;;) {
        char chunk[4096];
        const ssize_t n = ::read(pending->pipe, chunk, sizeof chunk);
        if (n > 0) {
            // Far more than any outcome: a child gone wrong cannot fill the memory.
            if (pending->received.size() < 65536) {
                pending->received.append(chunk, static_cast<std::size_t>(n));
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

PageVariables loginVariables()
{
    PageVariables variables;
    setVersionVariable(variables);
    variables["maker_site"] = htmlEscape(makerSiteAddress);
    return variables;
}

/// How a login post ended: logged in, refused by the checks, or refused
/// without them (the address waits after failures, or too many checks run).
enum LoginOutcome { loginAccepted, loginRefused, loginNotChecked };

/// Answers a login post once it is decided: the refresh to the summary
/// under a new session id, or the form again.
void answerLoginPost(HandlerArg* arg, SessionRecord* record, const LoginForm& form, LoginOutcome outcome)
{
    if (outcome == loginAccepted) {
        failedLogins().erase(form.address);
        requestSetLocale(form.locale);
        activate_session(record);
        record = renewSessionId(record);
        sendLoginHeader(arg, sessionId(record));
        sendRefreshToSummary(arg);
        return;
    }
    if (outcome == loginRefused && !form.login.empty()) {
        countFailure(form.address);
    }
    PageVariables variables = loginVariables();
    // A typed password is never written back into the page.
    variables["current_login"] = newlineToHtml(form.login);
    variables["current_password"] = "";
    sendLoginHeader(arg, sessionId(record));
    if (outcome == loginRefused && isSupportedLocale(form.locale) &&
        upToFirstDot(form.locale) != upToFirstDot(Messages::getLocale())) {
        // The post came from the language menu.
        requestSetLocale(form.locale);
        variables["language_selector"] = languageSelector(true);
        render(arg, loginTemplate, loginTemplateSize, variables);
        return;
    }
    variables["language_selector"] = languageSelector(true);
    render(arg, failedLoginTemplate, failedLoginTemplateSize, variables);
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

bool pamAuthenticate(const std::string& login, const std::string& password, PamLog& log)
{
    const std::string service = pamServiceName();
    std::string secret = password;
    ConversationData data = {secret.c_str(), &log};
    struct pam_conv conversation = {pamConversation, &data};
    PamHandle pam;
    pam.status = ::pam_start(service.c_str(), login.c_str(), &conversation, &pam.handle);
    if (pam.status != PAM_SUCCESS) {
        const int started = pam.status;
        throw error(4, 1, 1, 3) << "unable to start PAM facility " << service << ": " << started << " - "
                                << ::pam_strerror(pam.handle, started);
    }
    bool accepted = false;
    // An account without a password never logs in, whatever the service allows.
    pam.status = ::pam_authenticate(pam.handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (pam.status != PAM_SUCCESS) {
        log.emplace_back(2, "DEBUG: pam_authenticate failed. facility=" + service + ": " + std::to_string(pam.status) +
                                " - " + ::pam_strerror(pam.handle, pam.status));
    } else {
        // A right password is not enough: an expired or locked account stays out.
        pam.status = ::pam_acct_mgmt(pam.handle, 0);
        if (pam.status == PAM_SUCCESS) {
            accepted = true;
        } else if (pam.status == PAM_NEW_AUTHTOK_REQD) {
            log.emplace_back(1, "The password of " + login + " has expired and must be changed; the login is accepted");
            accepted = true;
        } else {
            log.emplace_back(2, "DEBUG: pam_acct_mgmt failed. facility=" + service + ": " +
                                    std::to_string(pam.status) + " - " + ::pam_strerror(pam.handle, pam.status));
        }
    }
    std::fill(secret.begin(), secret.end(), '\0');
    const int ended = pam.end();
    if (ended == PAM_SYSTEM_ERR) {
        log.emplace_back(0, "ERROR: pam_end() return error");
    } else if (ended != PAM_SUCCESS) {
        throw MORVANE_INTERNAL_ERROR();
    }
    return accepted;
}

void loginPage(HandlerArg* arg, SessionRecord* record)
{
    if (!isPost(arg)) {
        PageVariables variables = loginVariables();
        sendLoginHeader(arg, sessionId(record));
        variables["language_selector"] = languageSelector(true);
        variables["current_login"] = newlineToHtml(processOwnerName());
        render(arg, loginTemplate, loginTemplateSize, variables);
        return;
    }
    LoginForm form;
    form.locale = formField(arg, "login_locale", 20);
    form.login = formField(arg, "login", 1024);
    std::string password = formField(arg, "password", 1024);
    form.address = clientAddress(arg);
    arg->body.used = arg->body.size;
    if (isLockedOut(form.address)) {
        std::fill(password.begin(), password.end(), '\0');
        answerLoginPost(arg, record, form, loginNotChecked);
        return;
    }
    if (form.login.empty() || !checkLoginUser(form.login)) {
        std::fill(password.begin(), password.end(), '\0');
        answerLoginPost(arg, record, form, loginRefused);
        return;
    }
    if (pendingLogins().size() >= maxConcurrentLogins) {
        std::fill(password.begin(), password.end(), '\0');
        Log::Line(1) << maxConcurrentLogins << " logins are being checked already; the login from " << form.address
                     << " is refused without asking PAM";
        answerLoginPost(arg, record, form, loginNotChecked);
        return;
    }
    // PAM may take seconds (a failed password waits on purpose): it runs in
    // a child process, and the page is answered when the child has answered.
    PendingLogin* pending = startPamCheck(form.login, password);
    std::fill(password.begin(), password.end(), '\0');
    if (pending == nullptr) {
        answerLoginPost(arg, record, form, loginNotChecked);
        return;
    }
    pending->form = form;
    pending->sessionId = sessionId(record);
    arg->handler_state = pending;
    arg->wait_fd = pending->pipe;
}

bool isPendingLogin(const void* state)
{
    return state != nullptr && pendingLogins().count(static_cast<PendingLogin*>(const_cast<void*>(state))) != 0;
}

void continueLogin(HandlerArg* arg)
{
    PendingLogin* pending = static_cast<PendingLogin*>(arg->handler_state);
    if (arg->flags & zuhttpd::CONNECTION_CLOSING) {
        // The browser went away: its check is of no use any more, and must
        // not keep running beside the ones the limit lets in.
        if (pending->child >= 0) {
            ::syscall(SYS_pidfd_send_signal, pending->child, SIGKILL, nullptr, 0);
        }
        endPendingLogin(pending);
        arg->handler_state = nullptr;
        return;
    }
    if (!readPamOutcome(pending)) {
        arg->wait_fd = pending->pipe;
        return;
    }
    const std::string outcome = pending->received;
    const LoginForm form = pending->form;
    const std::string id = pending->sessionId;
    endPendingLogin(pending);
    arg->handler_state = nullptr;

    const std::size_t end = outcome.find('\0');
    const std::string result = outcome.substr(0, end);
    for (std::size_t at = end == std::string::npos ? outcome.size() : end + 1; at < outcome.size();) {
        std::size_t next = outcome.find('\n', at);
        if (next == std::string::npos) {
            next = outcome.size();
        }
        const std::string line = outcome.substr(at, next - at);
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos) {
            Log::Line(std::atoi(line.substr(0, tab).c_str())) << line.substr(tab + 1);
        }
        at = next + 1;
    }
    if (result.empty()) {
        Log::Line(0) << "ERROR: the PAM check of the login from " << form.address << " ended without an answer";
    } else if (result[0] == 'E') {
        throw error(4, 1, 1, 3) << result.substr(1);
    }
    // Other requests ran meanwhile: the session is looked up again.
    SessionRecord* record = resumeSession(id);
    if (record == nullptr) {
        sendInternalErrorPage(arg, "Too many sessions.");
        return;
    }
    answerLoginPost(arg, record, form, result == "Y" ? loginAccepted : loginRefused);
}

void resetFailedLogins()
{
    failedLogins().clear();
}

}  // namespace webpages
