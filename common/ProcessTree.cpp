#include "common/ProcessTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace {

/// How long the stopping may take: a member in an uninterruptible sleep
/// stops only when it leaves it, and the interrupt must not wait on that.
constexpr std::chrono::milliseconds freezeLimit(2000);
constexpr std::chrono::milliseconds pollInterval(5);

/// The fields of /proc/PID/stat that the tree needs.
struct Status {
    pid_t parent = 0;
    char state = '?';
    unsigned long long startTime = 0;
};

/// Reads /proc/PID/stat; false when the process is gone or the file is not
/// as expected.
bool readStatus(pid_t pid, Status& status)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The line is a few hundred bytes; the command name in it is at most 16.
    char buffer[1024];
    ssize_t got;
    do {
        got = ::read(fd, buffer, sizeof buffer - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) {
        return false;
    }
    buffer[got] = '\0';
    // The command name stands in parentheses and may itself hold ")" or blanks:
    // the fields that follow begin after the last ")".
    const char* close = std::strrchr(buffer, ')');
    if (!close || close[1] != ' ' || close[2] == '\0') {
        return false;
    }
    const char* p = close + 2;
    status.state = *p++;
    char* end = nullptr;
    status.parent = static_cast<pid_t>(std::strtol(p, &end, 10));
    // starttime is field 22; the parent's id was field 4.
    p = end;
    for (int field = 5; field < 22 && p; ++field) {
        p = std::strchr(p + 1, ' ');
    }
    if (!p) {
        return false;
    }
    status.startTime = std::strtoull(p + 1, &end, 10);
    return end != p + 1;
}

bool hasEnded(char state)
{
    return state == 'Z' || state == 'X' || state == 'x';
}

bool isStopped(char state)
{
    return state == 'T' || state == 't';
}

/// Calls visit(pid, status) for every process that /proc lists.
template <typename Visit>
void eachProcess(Visit visit)
{
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return;
    }
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        Status status;
        if (readStatus(static_cast<pid_t>(pid), status)) {
            visit(static_cast<pid_t>(pid), status);
        }
    }
    ::closedir(proc);
}

/// Every process's parent, from one pass over /proc.
std::multimap<pid_t, pid_t> childrenByParent()
{
    std::multimap<pid_t, pid_t> children;
    eachProcess([&](pid_t pid, const Status& status) { children.emplace(status.parent, pid); });
    return children;
}

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, O_CLOEXEC));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

ProcessTree::ProcessTree(pid_t root) : signalled(false)
{
    std::set<pid_t> held;
    const auto deadline = std::chrono::steady_clock::now() + freezeLimit;
    for (;;) {
        // One pass: stop every descendant not stopped yet, the root included.
        const std::multimap<pid_t, pid_t> children = childrenByParent();
        bool found = false;
        std::vector<pid_t> next{root};
        while (!next.empty()) {
            const pid_t pid = next.back();
            next.pop_back();
            const auto range = children.equal_range(pid);
            for (auto child = range.first; child != range.second; ++child) {
                next.push_back(child->second);
            }
            if (held.count(pid)) {
                continue;
            }
            Status status;
            if (!readStatus(pid, status) || hasEnded(status.state)) {
                continue;
            }
            Member member{pid, status.startTime, openPidFd(pid)};
            // The id may have passed to another process since the status was read.
            Status again;
            if (!readStatus(pid, again) || again.startTime != status.startTime) {
                if (member.pidFd >= 0) {
                    ::close(member.pidFd);
                }
                continue;
            }
            send(member, SIGSTOP);
            members.push_back(member);
            held.insert(pid);
            found = true;
        }
        // A SIGSTOP takes effect when its process is next scheduled: until
        // every member shows as stopped, one may still start a child.
        bool settled = !found;
        for (const Member& member : members) {
            Status status;
            if (settled && readStatus(member.pid, status) && status.startTime == member.startTime &&
                !hasEnded(status.state) && !isStopped(status.state)) {
                settled = false;
            }
        }
        if (settled || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

ProcessTree::~ProcessTree()
{
    for (const Member& member : members) {
        if (!signalled) {
            send(member, SIGCONT);
        }
        if (member.pidFd >= 0) {
            ::close(member.pidFd);
        }
    }
}

void ProcessTree::send(const Member& member, int signalNumber) const
{
#ifdef SYS_pidfd_send_signal
    if (member.pidFd >= 0) {
        // Through the descriptor the signal can only reach the member itself.
        ::syscall(SYS_pidfd_send_signal, member.pidFd, signalNumber, nullptr, 0);
        return;
    }
#endif
    Status status;
    if (readStatus(member.pid, status) && status.startTime == member.startTime) {
        ::kill(member.pid, signalNumber);
    }
}

void ProcessTree::signal(int signalNumber)
{
    signalled = true;
    for (const Member& member : members) {
        send(member, signalNumber);
    }
    for (const Member& member : members) {
        send(member, SIGCONT);
    }
}

bool ProcessTree::isAlive(const Member& member) const
{
    Status status;
    return readStatus(member.pid, status) && status.startTime == member.startTime && !hasEnded(status.state);
}

std::vector<pid_t> ProcessTree::alive() const
{
    std::vector<pid_t> left;
    for (const Member& member : members) {
        if (isAlive(member)) {
            left.push_back(member.pid);
        }
    }
    return left;
}

bool ProcessTree::waitForEnd(int milliseconds) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (alive().empty()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

std::vector<pid_t> liveChildren(pid_t parent)
{
    std::vector<pid_t> children;
    eachProcess([&](pid_t pid, const Status& status) {
        if (status.parent == parent && !hasEnded(status.state)) {
            children.push_back(pid);
        }
    });
    return children;
}
