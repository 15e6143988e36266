#include "webpages/Login.h"

#include "common/FileDescriptor.h"
#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "httpd/zuhttpd.h"
#include "messages/Messages.h"
#include "webpages/BackendPages.h"
#include "webpages/HttpAnswers.h"
#include "webpages/LoginPolicy.h"
#include "webpages/LoginTemplates.h"
#include "webpages/PamCheck.h"
#include "webpages/PageTemplate.h"
#include "webpages/Sessions.h"
#include "webpages/WebServer.h"
#include "webui/WebSecret.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using zuhttpd::HandlerArg;

namespace webpages {

namespace {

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

/// The header of a login answer; a page with the form also hands out a new
/// proof of the visit.
void sendLoginHeader(HandlerArg* arg, const std::string& id, bool form, const std::string& more = std::string())
{
    const std::string proof = (form ? visitCookieLine(arg, loginClient(arg)) : std::string()) + more;
    zuhttpd::reply_printf(arg, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n%s%s\r\n",
                          sessionCookieLine(arg, id).c_str(), proof.c_str());
}

void render(HandlerArg* arg, const char* page, std::size_t size, PageVariables& variables)
{
    send_html_chunk(arg, page, size, variables);
    arg->flags |= zuhttpd::REPLY_DONE;
}

/// A login post as its form arrived, while its password is checked.
struct LoginForm {
    std::string locale;
    std::string login;
    LoginClient client;
    /// The nonce of the cookie of a browser that logged in before; empty without one.
    std::string device;
};

/// How a login post ended: logged in, refused by the checks, refused
/// without them (the address waits after its failures, or its network does),
/// not checked because another login of its network waited already, or not
/// checked because no check could be made in time.
enum LoginOutcome {
    loginAccepted,
    loginRefused,
    loginAddressRefused,
    loginNetworkRefused,
    loginNetworkWaiting,
    loginUnavailable
};

/// A login post whose password is checked through PAM by a child process,
/// or that waits for its turn while as many checks as allowed run; the
/// handler's state between the calls of its page. The child writes its
/// outcome into the pipe and ends, so the pipe's end of file says it is done.
struct PendingLogin {
    enum Stage { waiting, checking, decided };
    LoginForm form;
    std::string sessionId;
    Stage stage = waiting;
    /// Whether it waits before the logins without a proof of a visit.
    bool first = false;
    /// Whether it comes from a browser that logged in before: it waits
    /// before every other.
    bool known = false;
    /// What a login decided without a check ends with.
    LoginOutcome outcome = loginUnavailable;
    /// Kept only while the login waits for its turn.
    LoginPassword password;
    /// The child process, as a descriptor: a signal sent through it reaches
    /// that process or none, even after the process was reaped.
    FileDescriptor child{-1};
    FileDescriptor pipe{-1};
    /// A waiting login's timer: it goes off when its time to wait is up, or
    /// at once when its turn comes.
    FileDescriptor timer{-1};
    std::string received;
};

/// The logins under way, owned here: ending one closes its descriptors and
/// wipes its password. A handler state is one of them only when it is in here.
std::map<const PendingLogin*, std::unique_ptr<PendingLogin>>& pendingLogins()
{
    static std::map<const PendingLogin*, std::unique_ptr<PendingLogin>> pending;
    return pending;
}

/// The logins waiting for a check, those that go first before the others,
/// each kind first come first.
std::deque<PendingLogin*>& waitingLogins()
{
    static std::deque<PendingLogin*> waiting;
    return waiting;
}

std::size_t runningChecks()
{
    std::size_t running = 0;
    for (const auto& pending : pendingLogins()) {
        running += pending.second->stage == PendingLogin::checking ? 1 : 0;
    }
    return running;
}

void startWaitingLogins();

void endPendingLogin(PendingLogin* pending)
{
    const bool freesCheck = pending->stage == PendingLogin::checking;
    auto& waiting = waitingLogins();
    waiting.erase(std::remove(waiting.begin(), waiting.end(), pending), waiting.end());
    pendingLogins().erase(pending);
    if (freesCheck) {
        startWaitingLogins();
    }
}

/// Starts the check of a login's password in a child process; false when no
/// child can be started (the cause is logged).
bool startCheck(PendingLogin* pending, LoginPassword& password)
{
    if (!startPamCheck(pending->form.login, password.buffer(), pending->child, pending->pipe)) {
        return false;
    }
    pending->stage = PendingLogin::checking;
    return true;
}

/// Sets a waiting login's timer to go off after seconds, or at once for 0.
bool setTimer(PendingLogin* pending, long seconds)
{
    struct itimerspec when {};
    when.it_value.tv_sec = seconds;
    when.it_value.tv_nsec = seconds == 0 ? 1 : 0;
    return ::timerfd_settime(pending->timer.get(), 0, &when, nullptr) == 0;
}

/// Ends a login's wait without a check: it is woken to be answered so.
void decideWaitingLogin(PendingLogin* pending, LoginOutcome outcome)
{
    auto& waiting = waitingLogins();
    waiting.erase(std::remove(waiting.begin(), waiting.end(), pending), waiting.end());
    pending->stage = PendingLogin::decided;
    pending->outcome = outcome;
    pending->password.wipe();
    if (!setTimer(pending, 0)) {
        // The timer still goes off when the wait is up; the outcome is kept till then.
        Log::Line(Log::notice) << "ERROR: cannot wake a waiting login: " << std::strerror(errno);
    }
}

/// Gives the checks that are free to the logins at the head of the queue,
/// and wakes each of them. A login whose address or network was locked out
/// meanwhile is refused without a check.
void startWaitingLogins()
{
    auto& waiting = waitingLogins();
    while (!waiting.empty() && runningChecks() < maxConcurrentLogins) {
        PendingLogin* next = waiting.front();
        const Lockout locked = lockout(next->form.client);
        if (locked != notLockedOut) {
            decideWaitingLogin(next, locked == addressLockedOut ? loginAddressRefused : loginNetworkRefused);
            continue;
        }
        waiting.pop_front();
        if (!startCheck(next, next->password)) {
            next->stage = PendingLogin::decided;
            next->outcome = loginUnavailable;
        }
        next->password.wipe();
        if (!setTimer(next, 0)) {
            Log::Line(Log::notice) << "ERROR: cannot wake a waiting login: " << std::strerror(errno);
        }
    }
}

/// Whether a login of the same network as the client's (or of the prefix
/// it counts with) waits for a check.
bool unitWaits(const LoginClient& client)
{
    const std::string unit = waitingUnit(client);
    for (const PendingLogin* other : waitingLogins()) {
        if (waitingUnit(other->form.client) == unit) {
            return true;
        }
    }
    return false;
}

/// Queues a login: one from a browser that logged in before behind the
/// others of such browsers, one that goes first behind the others that do,
/// any other at the end.
void enqueueLogin(PendingLogin* pending)
{
    auto& waiting = waitingLogins();
    auto at = waiting.end();
    if (pending->known) {
        at = std::find_if(waiting.begin(), waiting.end(), [](const PendingLogin* other) { return !other->known; });
    } else if (pending->first) {
        at = std::find_if(waiting.begin(), waiting.end(),
                          [](const PendingLogin* other) { return !other->first && !other->known; });
    }
    waiting.insert(at, pending);
}

/// Reads what the child wrote so far; true once it is all there.
bool readPamOutcome(PendingLogin* pending)
{
    for (;;) {
        char chunk[4096];
        const ssize_t n = ::read(pending->pipe.get(), chunk, sizeof chunk);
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

/// One rule of the admission of login posts.
struct AdmissionRule {
    const char* reason;
    bool (*applies)(const LoginFacts& facts);
    LoginAdmission admission;
};

// The first rule that applies decides. Every failure counts for its network
// and its prefix as well as its address, so an attacker who spreads his
// posts over many addresses or networks is slowed down as one; the network
// may wait with one login at a time so that a few networks cannot fill the
// queue; and a post that proves a visit waits before the rest, so that a
// flood that keeps every check busy does not keep the administrator out.
const AdmissionRule admissionRules[] = {
    {"its address failed too often lately", [](const LoginFacts& f) { return f.locked == addressLockedOut; },
     LoginAdmission::refuseAddress},
    {"its network failed too often lately", [](const LoginFacts& f) { return f.locked == networkLockedOut; },
     LoginAdmission::refuseNetwork},
    {"only the account the server runs as logs in", [](const LoginFacts& f) { return !f.ownerLogin; },
     LoginAdmission::refuseLogin},
    {"a check is free", [](const LoginFacts& f) { return f.checkFree; }, LoginAdmission::checkNow},
    {"its browser logged in before, and a stranger gives way in a full queue",
     [](const LoginFacts& f) { return f.knownDevice && f.queueFull && f.strangerWaits; },
     LoginAdmission::displaceAndWait},
    {"its browser logged in before", [](const LoginFacts& f) { return f.knownDevice && !f.queueFull; },
     LoginAdmission::wait},
    {"another login of its network waits", [](const LoginFacts& f) { return f.unitWaits; },
     LoginAdmission::refuseWaiting},
    {"no room to wait", [](const LoginFacts& f) { return f.queueFull && !(f.first && f.canDisplace); },
     LoginAdmission::refuseBusy},
    {"it goes first in a full queue", [](const LoginFacts& f) { return f.queueFull; }, LoginAdmission::displaceAndWait},
    {"drawn out while the places fill", [](const LoginFacts& f) { return !f.first && f.drawnOut; },
     LoginAdmission::refuseBusy},
    {"every check is taken", [](const LoginFacts&) { return true; }, LoginAdmission::wait},
};


/// The last waiting login that is not from a browser that logged in
/// before, those that do not go first before those that do; null when
/// there is none.
PendingLogin* lastStranger()
{
    auto& waiting = waitingLogins();
    auto last = std::find_if(waiting.rbegin(), waiting.rend(),
                             [](const PendingLogin* other) { return !other->first && !other->known; });
    if (last == waiting.rend()) {
        last = std::find_if(waiting.rbegin(), waiting.rend(), [](const PendingLogin* other) { return !other->known; });
    }
    return last == waiting.rend() ? nullptr : *last;
}

/// The last waiting login that does not go first; null when every one does.
PendingLogin* lastDisplaceable()
{
    auto& waiting = waitingLogins();
    auto last =
        std::find_if(waiting.rbegin(), waiting.rend(),
                     [](const PendingLogin* other) { return !other->first && !other->known; });
    return last == waiting.rend() ? nullptr : *last;
}

PageVariables loginVariables()
{
    PageVariables variables;
    setVersionVariable(variables);
    variables["maker_site"] = htmlEscape(makerSiteAddress);
    return variables;
}

/// Answers a login post once it is decided: the refresh to the summary
/// under a new session id, or the form again.
void answerLoginPost(HandlerArg* arg, SessionRecord* record, const LoginForm& form, LoginOutcome outcome)
{
    if (outcome == loginAccepted) {
        // The network's count stays: one right password must not let an
        // attacker on the administrator's network guess on.
        forgetAddressFailures(form.client);
        requestSetLocale(form.locale);
        activate_session(record);
        record = renewSessionId(record);
        sendLoginHeader(arg, sessionId(record), false, deviceCookieLine(arg));
        sendRefreshToSummary(arg);
        return;
    }
    if (outcome == loginRefused && !form.login.empty()) {
        countFailure(form.client, true);
        // A stolen cookie of the administrator's browser buys one guess.
        revokeDeviceCookie(form.device);
    }
    PageVariables variables = loginVariables();
    // A typed password is never written back into the page.
    variables["current_login"] = newlineToHtml(form.login);
    variables["current_password"] = "";
    variables["language_selector"] = languageSelector(true);
    sendLoginHeader(arg, sessionId(record), true);
    switch (outcome) {
    case loginUnavailable:
        // Nothing was checked: the administrator is told to try again
        // rather than that the password was wrong.
        render(arg, uncheckedLoginTemplate, uncheckedLoginTemplateSize, variables);
        return;
    case loginNetworkWaiting:
        render(arg, networkWaitingLoginTemplate, networkWaitingLoginTemplateSize, variables);
        return;
    case loginNetworkRefused:
        // Not the password's fault: someone else of the network failed.
        render(arg, networkRefusedLoginTemplate, networkRefusedLoginTemplateSize, variables);
        return;
    case loginAddressRefused:
        // Nothing was checked: even the right password only waits, and
        // saying it was wrong would send the administrator guessing.
        render(arg, addressRefusedLoginTemplate, addressRefusedLoginTemplateSize, variables);
        return;
    default:
        break;
    }
    if (outcome == loginRefused && isSupportedLocale(form.locale) &&
        upToFirstDot(form.locale) != upToFirstDot(Messages::getLocale())) {
        // The post came from the language menu.
        requestSetLocale(form.locale);
        variables["language_selector"] = languageSelector(true);
        render(arg, loginTemplate, loginTemplateSize, variables);
        return;
    }
    render(arg, failedLoginTemplate, failedLoginTemplateSize, variables);
}

}  // namespace

bool drawnOut(std::size_t waiting, std::minstd_rand& random)
{
    if (waiting < waitingDropStart) {
        return false;
    }
    const double span = static_cast<double>(maxWaitingLogins - waitingDropStart);
    const double chance = (waitingDropPercent + (100.0 - waitingDropPercent) *
                                                    std::min(1.0, (waiting - waitingDropStart) / span)) /
                          100.0;
    return std::uniform_real_distribution<double>(0.0, 1.0)(random) < chance;
}

LoginAdmission admit(const LoginFacts& facts, const std::string& address)
{
    for (const AdmissionRule& rule : admissionRules) {
        if (rule.applies(facts)) {
            Log::Line(Log::debug) << "The login from " << address << ": " << rule.reason;
            return rule.admission;
        }
    }
    return LoginAdmission::wait;
}

LoginPassword::LoginPassword() : bytes(new char[capacity]())
{
}

LoginPassword::~LoginPassword()
{
    wipe();
}

LoginPassword& LoginPassword::operator=(LoginPassword&& other) noexcept
{
    if (this != &other) {
        wipe();
        bytes = std::move(other.bytes);
    }
    return *this;
}

void LoginPassword::wipe()
{
    if (bytes) {
        ::OPENSSL_cleanse(bytes.get(), capacity);
    }
}

LoginPost readLoginPost(HandlerArg* arg)
{
    LoginPost post;
    post.locale = formField(arg, "login_locale", 20);
    post.login = formField(arg, "login", 1024);
    // Read straight into the password's own buffer: no other copy is made.
    char* password = post.password.buffer();
    if (zuhttpd::zuhttpd_get_var("password", arg->body.data, arg->body.size, password, LoginPassword::capacity) < 0) {
        password[0] = '\0';
    }
    trimCString(password);
    // The body is the connection's own buffer, handed to the page to read;
    // the password typed must not stay in it for whatever the buffer holds next.
    ::OPENSSL_cleanse(const_cast<char*>(arg->body.data), arg->body.size);
    return post;
}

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
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "Can't get user info for pid=" << uid;
    }
    return found->pw_name;
}

bool checkLoginUser(const std::string& name)
{
    return name == processOwnerName();
}

void loginPage(HandlerArg* arg, SessionRecord* record)
{
    if (!isPost(arg)) {
        PageVariables variables = loginVariables();
        sendLoginHeader(arg, sessionId(record), true);
        variables["language_selector"] = languageSelector(true);
        variables["current_login"] = newlineToHtml(processOwnerName());
        render(arg, loginTemplate, loginTemplateSize, variables);
        return;
    }
    LoginPost post = readLoginPost(arg);
    LoginForm form;
    form.locale = std::move(post.locale);
    form.login = std::move(post.login);
    form.client = loginClient(arg);
    form.device = readDeviceCookie(arg);
    arg->body.used = arg->body.size;
    const std::string& address = form.client.address;

    LoginFacts facts;
    facts.locked = lockout(form.client);
    facts.ownerLogin = facts.locked == notLockedOut && !form.login.empty() && checkLoginUser(form.login);
    VisitProof proof;
    if (facts.ownerLogin) {
        facts.checkFree = runningChecks() < maxConcurrentLogins && waitingLogins().empty();
        facts.unitWaits = unitWaits(form.client);
        facts.queueFull = waitingLogins().size() >= maxWaitingLogins;
        // The administrator opened the login page before he posted it; a
        // flood of posts rarely did, and never from a network that keeps failing.
        if (!failedLately(form.client)) {
            proof = readVisitProof(arg, form.client);
        }
        facts.first = proof.valid;
        facts.canDisplace = lastDisplaceable() != nullptr;
        facts.knownDevice = !form.device.empty();
        facts.strangerWaits = lastStranger() != nullptr;
        static std::minstd_rand random{std::random_device{}()};
        facts.drawnOut = !facts.checkFree && drawnOut(waitingLogins().size(), random);
    }
    const LoginAdmission admission = admit(facts, address);
    switch (admission) {
    case LoginAdmission::refuseAddress: answerLoginPost(arg, record, form, loginAddressRefused); return;
    case LoginAdmission::refuseNetwork: answerLoginPost(arg, record, form, loginNetworkRefused); return;
    case LoginAdmission::refuseLogin: answerLoginPost(arg, record, form, loginRefused); return;
    case LoginAdmission::refuseWaiting:
        Log::Line(Log::info) << "A login from " << waitingUnit(form.client)
                             << " waits for a check already; the login from " << address << " is not checked";
        // Or a flood from one network would cost it nothing.
        countFailure(form.client, false);
        answerLoginPost(arg, record, form, loginNetworkWaiting);
        return;
    case LoginAdmission::refuseBusy:
        Log::Line(Log::warning) << waitingLogins().size() << " logins wait for a check already; the login from "
                                << address << " is not checked";
        answerLoginPost(arg, record, form, loginUnavailable);
        return;
    case LoginAdmission::displaceAndWait: {
        PendingLogin* last = facts.knownDevice ? lastStranger() : lastDisplaceable();
        Log::Line(Log::warning) << maxWaitingLogins << " logins wait for a check already; the login from "
                                << last->form.client.address << " gives its place up and is not checked";
        // It held a place in vain: whoever fills the places pays for them.
        countFailure(last->form.client, false);
        decideWaitingLogin(last, loginUnavailable);
        break;
    }
    case LoginAdmission::checkNow:
    case LoginAdmission::wait: break;
    }

    auto pending = std::make_unique<PendingLogin>();
    pending->form = form;
    pending->sessionId = sessionId(record);
    pending->first = facts.first;
    pending->known = facts.knownDevice;
    if (admission == LoginAdmission::checkNow) {
        // PAM may take seconds (a failed password waits on purpose): it runs
        // in a child process, and the page is answered when the child has.
        const bool started = startCheck(pending.get(), post.password);
        post.password.wipe();
        if (!started) {
            answerLoginPost(arg, record, form, loginUnavailable);
            return;
        }
        arg->wait_fd = pending->pipe.get();
    } else {
        // Every check is taken: the login waits its turn for a while rather
        // than being turned away, so that attackers who keep the checks busy
        // cannot keep the administrator out.
        pending->timer.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
        if (!pending->timer.valid() || !setTimer(pending.get(), loginWaitSeconds)) {
            Log::Line(Log::notice) << "ERROR: cannot let the login from " << address
                                   << " wait: " << std::strerror(errno);
            answerLoginPost(arg, record, form, loginUnavailable);
            return;
        }
        pending->password = std::move(post.password);
        Log::Line(Log::warning) << maxConcurrentLogins << " logins are being checked already; the login from "
                                << address << " waits for its turn"
                                << (pending->first ? ", before those without a visit" : "");
        enqueueLogin(pending.get());
        arg->wait_fd = pending->timer.get();
    }
    spendVisitProof(proof);
    arg->handler_state = pending.get();
    pendingLogins().emplace(pending.get(), std::move(pending));
}

bool isPendingLogin(const void* state)
{
    return state != nullptr && pendingLogins().count(static_cast<const PendingLogin*>(state)) != 0;
}

void continueLogin(HandlerArg* arg)
{
    PendingLogin* pending = static_cast<PendingLogin*>(arg->handler_state);
    if (arg->flags & zuhttpd::CONNECTION_CLOSING) {
        // The browser went away: its check is of no use any more, and must
        // not keep running beside the ones the limit lets in.
        if (pending->child.valid()) {
            ::syscall(SYS_pidfd_send_signal, pending->child.get(), SIGKILL, nullptr, 0);
        }
        // A place or a check held and then left costs what one held to its
        // end does, or leaving early would make holding them free.
        if (pending->stage != PendingLogin::decided) {
            countFailure(pending->form.client, false);
        }
        endPendingLogin(pending);
        arg->handler_state = nullptr;
        return;
    }
    const LoginForm form = pending->form;
    const std::string id = pending->sessionId;
    // A check that gave no answer (it was ended, say) decided nothing.
    LoginOutcome outcome = loginUnavailable;
    if (pending->stage == PendingLogin::checking) {
        // A login whose turn came was woken by its timer, which has done its work.
        pending->timer.reset(-1);
        if (!readPamOutcome(pending)) {
            arg->wait_fd = pending->pipe.get();
            return;
        }
        const std::string received = pending->received;
        endPendingLogin(pending);
        arg->handler_state = nullptr;
        const std::size_t end = received.find('\0');
        const std::string result = received.substr(0, end);
        for (std::size_t at = end == std::string::npos ? received.size() : end + 1; at < received.size();) {
            std::size_t next = received.find('\n', at);
            if (next == std::string::npos) {
                next = received.size();
            }
            const std::string line = received.substr(at, next - at);
            const std::size_t tab = line.find('\t');
            if (tab != std::string::npos) {
                Log::Line(Log::levelOf(std::atoi(line.substr(0, tab).c_str()))) << line.substr(tab + 1);
            }
            at = next + 1;
        }
        if (result.empty()) {
            Log::Line(Log::notice) << "ERROR: the PAM check of the login from " << form.client.address
                                   << " ended without an answer";
        } else if (result[0] == 'E') {
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                << result.substr(1);
        }
        outcome = result == "Y" ? loginAccepted : result == "N" ? loginRefused : loginUnavailable;
    } else {
        // Its turn came without a check, or its time to wait is up.
        const bool timedOut = pending->stage == PendingLogin::waiting;
        const bool known = pending->known;
        outcome = timedOut ? loginUnavailable : pending->outcome;
        endPendingLogin(pending);
        arg->handler_state = nullptr;
        if (timedOut && !known) {
            // Not a wrong password, but a place held in vain: were it free,
            // a crowd would keep the places full at no cost. A post from a
            // browser that logged in before is not held against its
            // network: the administrator's bad luck must not lock him out.
            countFailure(form.client, false);
            Log::Line(Log::warning) << "The login from " << form.client.address << " found no free check within "
                                    << loginWaitSeconds << " s; it counts against its network";
        } else if (timedOut) {
            Log::Line(Log::warning) << "The login from " << form.client.address << " found no free check within "
                                    << loginWaitSeconds << " s";
        }
    }
    // Other requests ran meanwhile: the session is looked up again.
    SessionRecord* record = resumeSession(id);
    if (record == nullptr) {
        sendInternalErrorPage(arg, "Too many sessions.");
        return;
    }
    answerLoginPost(arg, record, form, outcome);
}

}  // namespace webpages
