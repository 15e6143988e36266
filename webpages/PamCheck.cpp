// The check of a login's password through PAM, in a child process of its
// own: PAM modules make a failed password wait on purpose, and the web
// server serves every other client meanwhile.

#include "webpages/PamCheck.h"

#include "common/FileDescriptor.h"
#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <security/pam_appl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace webpages {

namespace {

/// The PAM transaction: pam_end is called by whoever ends the check; the
/// destructor only catches a transaction left open by an exception and
/// never throws.
class PamHandle {
public:
    PamHandle() = default;
    ~PamHandle()
    {
        if (handle != nullptr && ::pam_end(handle, status) != PAM_SUCCESS) {
            Log::Line(Log::notice) << "ERROR: pam_end() return error";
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
[[noreturn]] void runPamCheck(int out, const std::string& login, char* password)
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
    ::OPENSSL_cleanse(password, std::strlen(password));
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

}  // namespace

bool startPamCheck(const std::string& login, char* password, FileDescriptor& checker, FileDescriptor& outcome)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        Log::Line(Log::notice) << "ERROR: cannot start the PAM check: pipe: " << std::strerror(errno);
        return false;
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
        Log::Line(Log::notice) << "ERROR: cannot start the PAM check: fork: " << std::strerror(forkErrno);
        ::close(ends[0]);
        return false;
    }
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    checker.reset(handle);
    outcome.reset(ends[0]);
    return true;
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

bool pamAuthenticate(const std::string& login, const char* password, PamLog& log)
{
    const std::string service = pamServiceName();
    ConversationData data = {password, &log};
    struct pam_conv conversation = {pamConversation, &data};
    PamHandle pam;
    pam.status = ::pam_start(service.c_str(), login.c_str(), &conversation, &pam.handle);
    if (pam.status != PAM_SUCCESS) {
        const int started = pam.status;
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "unable to start PAM facility " << service << ": " << started << " - "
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
    const int ended = pam.end();
    if (ended == PAM_SYSTEM_ERR) {
        log.emplace_back(0, "ERROR: pam_end() return error");
    } else if (ended != PAM_SUCCESS) {
        throw MORVANE_INTERNAL_ERROR();
    }
    return accepted;
}

}  // namespace webpages
