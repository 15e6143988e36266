#include "common/ExecSupport.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace execsupport {

CStringArray::CStringArray(std::vector<std::string> items) : strings(std::move(items))
{
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        pointers.push_back(&s[0]);
    }
    pointers.push_back(nullptr);
}

std::vector<std::string> currentEnvironment(bool cLocale)
{
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        if (cLocale && (std::strncmp(*e, "LC_ALL=", 7) == 0 || std::strncmp(*e, "LANG=", 5) == 0)) {
            continue;
        }
        out.emplace_back(*e);
    }
    if (cLocale) {
        out.emplace_back("LC_ALL=C");
        out.emplace_back("LANG=C");
    }
    return out;
}

bool childRedirect(Redirect* redirects, int count)
{
    // A source that sits on a standard descriptor (possible when the program
    // started with one of them closed) is first moved out of the way.
    for (int i = 0; i < count; ++i) {
        if (redirects[i].from <= 2 && redirects[i].from != redirects[i].to) {
            int moved = ::fcntl(redirects[i].from, F_DUPFD_CLOEXEC, 3);
            if (moved < 0) {
                return false;
            }
            redirects[i].from = moved;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (redirects[i].from == redirects[i].to) {
            if (::fcntl(redirects[i].to, F_SETFD, 0) != 0) {
                return false;
            }
        } else {
            while (::dup2(redirects[i].from, redirects[i].to) < 0) {
                if (errno != EINTR) {
                    return false;
                }
            }
        }
    }
    return true;
}

void childUnblockSignals()
{
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void childWrite(const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t put = ::write(2, text, left);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return;
        }
        text += put;
        left -= static_cast<size_t>(put);
    }
}

const char* errorDescription(int err)
{
    // strerrordesc_np returns static English text and, unlike strerror,
    // touches neither the locale nor a buffer.
    const char* description = ::strerrordesc_np(err);
    return description ? description : "Unknown error";
}

void childReportError(const char* prefix, int err)
{
    childWrite(prefix);
    childWrite(errorDescription(err));
    childWrite("\n");
}

ssize_t writeWithoutSigpipe(int fd, const void* data, size_t size)
{
    // SIGPIPE for a pipe write is sent to the writing thread: block it for the
    // write and take a signal that the write raised before unblocking again.
    sigset_t pipeSet;
    sigset_t previous;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t put;
    do {
        put = ::write(fd, data, size);
    } while (put < 0 && errno == EINTR);
    const int code = errno;
    // A write that the reader's end cut short returns what it wrote and
    // still raises the signal, so look for it whatever the result.
    if (!wasPending) {
        sigemptyset(&pending);
        ::sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            struct timespec zero = {0, 0};
            while (::sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = code;
    return put;
}

std::vector<std::string> cgroupTaskFiles(const std::string& root)
{
    return {root + "/systemd/user/root/tasks", root + "/systemd/system.slice/tasks", root + "/cpu/tasks",
            root + "/cpuacct/tasks"};
}

void childDetachFromCgroups(const CStringArray& taskFiles)
{
    for (char* const* file = taskFiles.get(); *file; ++file) {
        int fd = ::open(*file, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ssize_t put;
        do {
            put = ::write(fd, "0\n", 2);
        } while (put < 0 && errno == EINTR);
        ::close(fd);
    }
}

}  // namespace execsupport
