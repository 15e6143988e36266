#ifndef COMMON_EXECSUPPORT_H
#define COMMON_EXECSUPPORT_H

#include <sys/types.h>

#include <string>
#include <vector>

/// Helpers shared by the command runners. Everything named "child..." runs
/// between fork and exec, where another thread of the program may have held
/// the log mutex, the environment lock or the allocator's lock at the moment
/// of the fork: these functions call only async-signal-safe system calls and
/// use only memory prepared before the fork.
namespace execsupport {

/// An argument vector or environment array built before the fork.
class CStringArray {
public:
    explicit CStringArray(std::vector<std::string> items);
    CStringArray(const CStringArray&) = delete;
    CStringArray& operator=(const CStringArray&) = delete;
    char* const* get() const { return pointers.data(); }

private:
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

/// The program's environment as it is now, optionally with LC_ALL and LANG
/// replaced by "C" so that parsed command output does not depend on the locale.
std::vector<std::string> currentEnvironment(bool cLocale);

/// One descriptor to put in place in the child.
struct Redirect {
    int from;
    int to;
};

/// Puts every from descriptor onto its to descriptor (clearing close-on-exec)
/// without one move clobbering a source of another. False on failure.
bool childRedirect(Redirect* redirects, int count);

/// Unblocks every signal, so that a command started from a thread that
/// blocks some signals can still be interrupted.
void childUnblockSignals();

/// Writes prefix, the system's description of err and a newline to
/// descriptor 2.
void childReportError(const char* prefix, int err);

/// The system's English description of err, from static storage.
const char* errorDescription(int err);

/// Writes to descriptor 2.
void childWrite(const char* text);

/// write(2) that never lets SIGPIPE end the program: a reader that went away
/// yields -1 with errno EPIPE instead.
ssize_t writeWithoutSigpipe(int fd, const void* data, size_t size);

/// Moves the calling process into the root groups of the cgroup hierarchies
/// under root, using only open/write/close (for a freshly forked child).
/// The task file paths must be prepared by the caller with cgroupTaskFiles.
void childDetachFromCgroups(const CStringArray& taskFiles);

/// The task files that detaching writes, in order.
std::vector<std::string> cgroupTaskFiles(const std::string& root);

}  // namespace execsupport

#endif
