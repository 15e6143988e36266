#ifndef COMMON_CHILDPROCESS_H
#define COMMON_CHILDPROCESS_H

#include "common/Log.h"
#include "common/SystemPaths.h"

#include <sys/types.h>

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class ProcessTree;

/// How an interrupt stops a command that must not be cut off in the middle
/// of a step: apt-get, while dpkg unpacks or removes a package, stops on
/// SIGINT once the running dpkg call has ended and starts no other, where
/// SIGTERM to everything would leave the package half-installed. A second
/// interrupt, or a command that is still running when the wait is over, is
/// terminated at once as any other. Only an interrupt by a signal waits:
/// the web wizard's cancel stops at once. rpm is not signalled at all: it
/// acts on a signal between two database changes, in the middle of an
/// upgrade, and is left to end its transaction by itself.
struct SafePointStop {
    /// Sent to the processes of the command's own process group (the shell
    /// that runs the command left out); 0: none is sent.
    int signal = 0;
    /// How long the command then gets to end by itself; 0: the command is
    /// terminated at once.
    int waitMs = 0;
    /// Shown on the console when the wait begins: what is waited for.
    std::string notice;
};

/// One external command run through "/bin/sh -c" with LC_ALL=C and LANG=C,
/// its three standard streams on pipes that ChildProcess::wait pumps: the
/// input stream feeds the command's standard input, its standard output and
/// standard error go to the two output streams (null pointers: empty input,
/// discarded output). The command runs in a process group of its own, so that
/// terminating it on an interrupt reaches every process it started.
class ChildProcess {
public:
    /// Starts the command; an empty working directory keeps the program's own
    /// (one that cannot be entered is ignored). The streams are borrowed and
    /// must outlive wait(). Raises the catalog's pipe or fork error.
    static std::unique_ptr<ChildProcess> create(const std::string& command, std::istream* input,
                                                std::ostream* output, std::ostream* errorOutput);
    static std::unique_ptr<ChildProcess> create(const std::string& command, std::istream* input,
                                                std::ostream* output, std::ostream* errorOutput,
                                                const std::string& workingDirectory);

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    /// Closes the descriptors still open; does not wait for the command.
    ~ChildProcess();

    /// Pumps the streams until the command has ended, copies the output it
    /// left in the pipes, and returns the wait status as waitpid stores it.
    /// With echo, the output is also logged (level 0) and the input copied to
    /// the program's standard error. With terminateOnInterrupt set, a pending
    /// interrupt request sends SIGTERM to the command's process group and to
    /// every process descending from it, in whatever group or session; once
    /// the command has ended, wait() gives those processes a few seconds to
    /// end too, then kills what is left with SIGKILL.
    int wait(bool echo);

    /// True when the shell itself could not be started (the command then
    /// ended with status 251); known once wait() has returned.
    bool execFailed() const { return shellExecFailed; }

    bool terminateOnInterrupt;
    /// With terminateOnInterrupt: how the first interrupt stops the command.
    SafePointStop safePoint;

private:
    ChildProcess(const std::string& command, std::istream* input, std::ostream* output, std::ostream* errorOutput,
                 const std::string& workingDirectory);
    void start(const std::string& command, const std::string& workingDirectory);
    void closeEnd(int& fd);
    void feedInput(bool echo);
    ssize_t readOutput(int& fd, std::ostream* sink, bool echo, size_t limit);
    void echoOutput(std::string& held, const char* data, size_t size, bool last);
    void drainOutputs(bool echo);
    void readExecReport();
    void takeInterrupt();
    void askToStopAtSafePoint();
    void terminate();
    void awaitTerminatedTree();

    int stdinPipe[2];
    int stdoutPipe[2];
    int stderrPipe[2];
    pid_t pid;
    std::istream* input;
    std::ostream* output;
    std::ostream* errorOutput;
    int execReport;  // read end of the pipe on which the child reports a failed exec
    bool shellExecFailed;
    bool ended;
    int status;
    // The end of each output stream's echo that may be the first half of a
    // URL with a password, kept until the rest arrives.
    std::string echoHeld[2];
    std::vector<char> block;  // the input block being written
    size_t blockOffset;
    std::unique_ptr<ProcessTree> terminated;  // what an interrupt signalled, until it has ended
    bool safeStopAsked;
    long long safeStopDeadlineMs;  // on the steady clock
};

/// Runs a command to its end with empty input; its standard output and error
/// go to the given streams (null: discarded), and with echo into the log too.
/// An interrupt terminates the command and raises the user-cancel error.
/// Raises the signal error when a signal ended the command and the exec error
/// when the shell could not start; with check, exit status 127 raises the
/// command-not-found error and any other non-zero status the non-zero error.
/// Returns the exit status (0 to 255).
int runCommand(const std::string& command, bool echo, bool check, std::ostream* output = nullptr,
               std::ostream* errorOutput = nullptr);
/// Says what a stop waits for: in the log, and on the terminal also where
/// the console shows nothing else (the web wizard's), so that the one who
/// pressed Ctrl-C learns why the program goes on.
void announceStopWait(const std::string& notice);
/// runCommand for a command that an interrupt stops at its next safe point.
int runCommand(const std::string& command, bool echo, bool check, std::ostream* output, std::ostream* errorOutput,
               const SafePointStop& safePoint);

/// The lines that "command arguments" prints (through popen, environment
/// unchanged), each trimmed of surrounding white space. Raises when the
/// command cannot be started or does not exit with 0.
std::vector<std::string> readCommandOutput(const std::string& command, const std::string& arguments);

/// The first line of readCommandOutput; raises the empty-output error when there is none.
std::string readCommandOutputNonEmpty(const std::string& command, const std::string& arguments);

/// Starts a command that outlives the program: through "/bin/sh -c" with the
/// program's environment, standard output and error on /dev/null, standard
/// input fed with *input (or the program's own when input is null), out of the
/// inherited cgroups. Returns once the command is started; never waits for it.
void runDetached(const std::string& command, const std::string* input = nullptr);
/// Starts a program from its argument vector as runDetached starts a
/// command, but without a shell in between: argv[0] is the program, looked
/// up in PATH when it holds no "/". Nothing but the program itself then
/// holds this process's environment. The log shows shown, argv with its
/// secrets masked, in its place.
void runDetachedProgram(const std::vector<std::string>& argv, const std::vector<std::string>& shown);

/// Moves the calling process into the root systemd, cpu and cpuacct groups of
/// the cgroup hierarchies under root, so that stopping the service that
/// started the installer does not kill it. Never fails; tests pass a temporary root.
void detachFromCgroups(const std::string& root = paths::cgroupRoot);

/// The word that names a command in messages: its first blank-separated word
/// that is neither "env" nor "sh" and holds no "=", or the whole command when
/// there is none.
std::string commandNameForMessage(const std::string& command);

/// The log level of a command's standard error where it is echoed: notice,
/// so that the console shows it, unless a console page is on screen, whose text
/// it would break into; the log file keeps it at any level.
extern Log::level_t echoedErrorLevel;

#endif
