#include "common/ChildProcess.h"

#include "common/ConsoleLayout.h"
#include "common/ExecSupport.h"
#include "common/Log.h"
#include "common/ProcessTree.h"
#include "common/Termination.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/MessageFormat.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>

Log::level_t echoedErrorLevel = Log::notice;

namespace {

using execsupport::CStringArray;

/// The " Full command was: ..." part that every runner error ends with.
std::string commandPart(const std::string& command)
{
    return formatMessage("err_exec_cmd", {command});
}

/// The pump's longest sleep: how late a pending interrupt may be noticed
/// when its signal went to another thread.
constexpr int pumpTimeoutMs = 50;
/// Without a process descriptor the child's end is polled for more often.
constexpr int pumpTimeoutWithoutPidfdMs = 5;
/// How long the processes of an interrupted command get to end on SIGTERM
/// before they are killed, and then to vanish after SIGKILL.
constexpr int terminationGraceMs = 5000;
constexpr int killGraceMs = 2000;
constexpr size_t inputBlockSize = 4096;
constexpr size_t outputBlockSize = 8192;

long long steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// The file that path names with every link resolved; empty when there is none.
std::string realPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        return std::string();
    }
    const std::string result(resolved);
    std::free(resolved);
    return result;
}

void closeFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

// --- ChildProcess ----------------------------------------------------------

std::unique_ptr<ChildProcess> ChildProcess::create(const std::string& command, std::istream* input,
                                                   std::ostream* output, std::ostream* errorOutput)
{
    return create(command, input, output, errorOutput, std::string());
}

std::unique_ptr<ChildProcess> ChildProcess::create(const std::string& command, std::istream* input,
                                                   std::ostream* output, std::ostream* errorOutput,
                                                   const std::string& workingDirectory)
{
    return std::unique_ptr<ChildProcess>(new ChildProcess(command, input, output, errorOutput, workingDirectory));
}

ChildProcess::ChildProcess(const std::string& command, std::istream* in, std::ostream* out, std::ostream* err,
                           const std::string& workingDirectory)
    : terminateOnInterrupt(false),
      stdinPipe{-1, -1},
      stdoutPipe{-1, -1},
      stderrPipe{-1, -1},
      pid(-1),
      input(in),
      output(out),
      errorOutput(err),
      execReport(-1),
      shellExecFailed(false),
      ended(false),
      status(0),
      blockOffset(0),
      safeStopAsked(false),
      safeStopDeadlineMs(0)
{
    start(command, workingDirectory);
}

ChildProcess::~ChildProcess()
{
    for (int* pair : {stderrPipe, stdoutPipe, stdinPipe}) {
        closeFd(pair[0]);
        closeFd(pair[1]);
    }
    closeFd(execReport);
}

void ChildProcess::start(const std::string& command, const std::string& workingDirectory)
{
    Log::Line(Log::debug) << "Impl"
                          << ": " << command;

    int report[2] = {-1, -1};
    auto closeAll = [&]() {
        for (int* pair : {stderrPipe, stdoutPipe, stdinPipe, report}) {
            closeFd(pair[0]);
            closeFd(pair[1]);
        }
    };
    // The fourth pipe carries errno from a child whose exec failed, so that a
    // command that itself exits with 251 is not mistaken for a failed start.
    for (int* pair : {stdinPipe, stdoutPipe, stderrPipe, report}) {
        if (::pipe2(pair, O_CLOEXEC) != 0) {
            closeAll();
            throw error(error::classSystem, error::repeatNoAdvice, error::unset, error::supportMaybe)
                << formatMessage("err_exec_pipefail") << commandPart(command);
        }
    }

    // Everything the child needs is prepared before the fork (see ExecSupport.h).
    const CStringArray arguments({"sh", "-c", command});
    const CStringArray environment(execsupport::currentEnvironment(true));
    const char* directory = workingDirectory.empty() ? nullptr : workingDirectory.c_str();

    const pid_t child = ::fork();
    if (child < 0) {
        const int code = errno;
        closeAll();
        const std::string forkFailed = formatMessage("err_exec_forkfail");
        Log::Line(Log::warning) << forkFailed << " (" << std::strerror(code) << ").";
        throw error(error::classSystem, error::repeatNoAdvice, error::unset, error::supportMaybe)
            << forkFailed << commandPart(command);
    }
    if (child == 0) {
        // A group of its own lets an interrupt terminate the command together with everything it started.
        ::setpgid(0, 0);
        execsupport::childUnblockSignals();
        execsupport::Redirect redirects[3] = {{stdinPipe[0], 0}, {stdoutPipe[1], 1}, {stderrPipe[1], 2}};
        int code = 0;
        if (execsupport::childRedirect(redirects, 3)) {
            if (directory) {
                // A directory that cannot be entered leaves the command in the program's own.
                (void)::chdir(directory);
            }
            ::execve("/bin/sh", arguments.get(), environment.get());
        }
        code = errno;
        (void)!::write(report[1], &code, sizeof code);
        execsupport::childReportError("execl: ", code);
        ::_exit(251);
    }

    pid = child;
    // Also set from this side, so that the group exists before any SIGTERM is sent to it.
    ::setpgid(child, child);
    closeFd(report[1]);
    execReport = report[0];
    // The pump never blocks on a command that stops reading its input.
    ::fcntl(stdinPipe[1], F_SETFL, ::fcntl(stdinPipe[1], F_GETFL) | O_NONBLOCK);
    ::fcntl(execReport, F_SETFL, ::fcntl(execReport, F_GETFL) | O_NONBLOCK);
}

void ChildProcess::closeEnd(int& fd)
{
    closeFd(fd);
}

void ChildProcess::feedInput(bool echo)
{
    if (stdinPipe[1] < 0) {
        return;
    }
    if (blockOffset >= block.size()) {
        block.clear();
        blockOffset = 0;
        if (!input || input->fail() || input->eof()) {
            closeEnd(stdinPipe[1]);
            return;
        }
        block.resize(inputBlockSize);
        input->read(block.data(), static_cast<std::streamsize>(block.size()));
        block.resize(static_cast<size_t>(input->gcount()));
        if (block.empty()) {
            closeEnd(stdinPipe[1]);
            return;
        }
    }
    const ssize_t put =
        execsupport::writeWithoutSigpipe(stdinPipe[1], block.data() + blockOffset, block.size() - blockOffset);
    if (put < 0) {
        if (errno != EAGAIN) {
            closeEnd(stdinPipe[1]);
        }
        return;
    }
    if (echo && put > 0) {
        (void)!::write(2, block.data() + blockOffset, static_cast<size_t>(put));
    }
    blockOffset += static_cast<size_t>(put);
}

ssize_t ChildProcess::readOutput(int& fd, std::ostream* sink, bool echo, size_t limit)
{
    char buffer[outputBlockSize];
    ssize_t got;
    do {
        got = ::read(fd, buffer, limit < sizeof buffer ? limit : sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        if (got == 0 || errno != EAGAIN) {
            closeEnd(fd);
        }
        return got;
    }
    if (sink) {
        sink->write(buffer, got);
    }
    if (echo) {
        echoOutput(echoHeld[&fd == &stdoutPipe[0] ? 0 : 1], buffer, static_cast<size_t>(got), false);
    }
    return got;
}

void ChildProcess::echoOutput(std::string& held, const char* data, size_t size, bool last)
{
    // Commands such as apt print the repository URLs they were given, user
    // and password included; the log shows them without the password. A
    // password may hold blanks and slashes, so a line is shown only once it
    // is whole, unless it grows past any line worth keeping together.
    static const size_t longestHeldLine = 4096;
    held.append(data, size);
    size_t shown = held.size();
    if (!last) {
        const size_t lineEnd = held.find_last_of("\r\n");
        const size_t lineStart = lineEnd == std::string::npos ? 0 : lineEnd + 1;
        if (held.size() - lineStart <= longestHeldLine) {
            shown = lineStart;
        }
    }
    if (shown == 0) {
        return;
    }
    const std::string text = shownCommandOutput(held.substr(0, shown));
    held.erase(0, shown);
    Log::Line line(&held == &echoHeld[1] ? echoedErrorLevel : Log::notice, Log::raw);
    line.writeRaw(text.data(), static_cast<int>(text.size()));
}

void ChildProcess::drainOutputs(bool echo)
{
    // The command has ended, but what it wrote last may still sit in the
    // pipes. Take exactly what is buffered now: a background process that
    // inherited the pipes and keeps writing cannot hold the caller up.
    struct {
        int* fd;
        std::ostream* sink;
    } outputs[2] = {{&stdoutPipe[0], output}, {&stderrPipe[0], errorOutput}};
    for (auto& out : outputs) {
        int buffered = 0;
        if (*out.fd < 0 || ::ioctl(*out.fd, FIONREAD, &buffered) != 0 || buffered <= 0) {
            continue;
        }
        size_t left = static_cast<size_t>(buffered);
        while (left > 0 && *out.fd >= 0) {
            const ssize_t got = readOutput(*out.fd, out.sink, echo, left);
            if (got <= 0) {
                break;
            }
            left -= static_cast<size_t>(got);
        }
    }
}

void ChildProcess::readExecReport()
{
    if (execReport < 0) {
        return;
    }
    int code = 0;
    ssize_t got;
    do {
        got = ::read(execReport, &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    shellExecFailed = got == static_cast<ssize_t>(sizeof code);
    closeFd(execReport);
}

int ChildProcess::wait(bool echo)
{
    if (ended) {
        return status;
    }
    // A process descriptor becomes readable when the command ends, so the
    // pump sleeps in poll instead of spinning while a long command runs.
    int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        struct pollfd fds[4] = {{stdinPipe[1], POLLOUT, 0},
                                {stdoutPipe[0], POLLIN, 0},
                                {stderrPipe[0], POLLIN, 0},
                                {pidFd, POLLIN, 0}};
        const int ready = ::poll(fds, 4, pidFd >= 0 ? pumpTimeoutMs : pumpTimeoutWithoutPidfdMs);
        if (ready > 0) {
            if (stdinPipe[1] >= 0 && (fds[0].revents & POLLOUT)) {
                feedInput(echo);
            }
            if (fds[0].revents & (POLLHUP | POLLERR)) {
                closeEnd(stdinPipe[1]);
            }
            if (stdoutPipe[0] >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                readOutput(stdoutPipe[0], output, echo, outputBlockSize);
            }
            if (stderrPipe[0] >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
                readOutput(stderrPipe[0], errorOutput, echo, outputBlockSize);
            }
        }
        if (terminateOnInterrupt) {
            takeInterrupt();
        }
        int waited = 0;
        const pid_t result = ::waitpid(pid, &waited, WNOHANG);
        if (result == pid) {
            status = waited;
            break;
        }
        if (result < 0 && errno != EINTR) {
            const int code = errno;
            closeFd(pidFd);
            throw error(error::classSystem, error::repeatNoAdvice, error::unset, error::supportMaybe)
                << "waitpid: " << std::strerror(code);
        }
    }
    ended = true;
    closeFd(pidFd);
    awaitTerminatedTree();
    drainOutputs(echo);
    if (echo) {
        for (std::string& held : echoHeld) {
            echoOutput(held, "", 0, true);
        }
    }
    readExecReport();
    return status;
}

void ChildProcess::takeInterrupt()
{
    if (terminated) {
        return;
    }
    if (!safeStopAsked) {
        if (takeTerminationRequest()) {
            // The web wizard's cancel, which answers within seconds, stops at once.
            if (safePoint.waitMs > 0 && terminationSignal() != 0) {
                askToStopAtSafePoint();
            } else {
                terminate();
            }
        }
        return;
    }
    if (terminationRequests() > 1) {
        Log::Line(Log::info) << "Interrupted again: the command is stopped at once.";
        terminate();
    } else if (steadyMilliseconds() >= safeStopDeadlineMs) {
        Log::Line(Log::info) << "The command did not stop within " << safePoint.waitMs / 1000.0
                             << " s of the interrupt: it is stopped at once.";
        terminate();
    }
}

void ChildProcess::askToStopAtSafePoint()
{
    // Only the command itself is signalled. What it started in its process
    // group is its own to stop: apt-get runs dpkg there when it has no
    // pseudo terminal for it (Dpkg::Use-Pty off, no /dev/pts), and dpkg or
    // a maintainer script killed by the signal leaves the package half
    // installed. The shell that runs the command would die of the signal
    // and leave the command running out of sight; it passes on how the
    // command ended.
    const std::string program = realPath("/proc/" + std::to_string(pid) + "/exe");
    std::vector<pid_t> command;
    if (program == realPath("/bin/sh")) {
        command = liveChildren(pid);
    } else if (!program.empty() && program != realPath("/proc/self/exe")) {
        command.push_back(pid);
    }
    if (command.empty()) {
        // The command has not started yet or has ended: nothing of it to wait for.
        terminate();
        return;
    }
    safeStopAsked = true;
    safeStopDeadlineMs = steadyMilliseconds() + safePoint.waitMs;
    if (!safePoint.notice.empty()) {
        announceStopWait(safePoint.notice);
    }
    if (safePoint.signal == 0) {
        Log::Line(Log::debug) << "DEBUG: the command is left to end by itself.";
        return;
    }
    Log::Line(Log::debug) << "DEBUG: send signal " << safePoint.signal
                          << " to the command so that it stops at its next safe point.";
    for (pid_t process : command) {
        ::kill(process, safePoint.signal);
    }
}

void ChildProcess::terminate()
{
    Log::Line(Log::debug) << "DEBUG: send SIGTERM to child process because Nordavine Installer was canceled by user.";
    // The tree is stopped before anything is signalled: a parent that died
    // first would hand its children to init, out of reach.
    terminated.reset(new ProcessTree(pid));
    if (::kill(-pid, SIGTERM) != 0) {
        ::kill(pid, SIGTERM);
    }
    terminated->signal(SIGTERM);
}

void ChildProcess::awaitTerminatedTree()
{
    if (!terminated) {
        return;
    }
    // Processes of the command in sessions of their own (dpkg under apt-get)
    // would otherwise go on working after the program has let go of its lock.
    if (!terminated->waitForEnd(terminationGraceMs)) {
        for (pid_t left : terminated->alive()) {
            Log::Line(Log::info) << "Warning: process " << left
                                 << " of the interrupted command did not end on SIGTERM; sending SIGKILL";
        }
        terminated->signal(SIGKILL);
        if (!terminated->waitForEnd(killGraceMs)) {
            Log::Line(Log::warning) << "Warning: processes of the interrupted command are still running";
        }
    }
    terminated.reset();
}

// --- runners ---------------------------------------------------------------

void announceStopWait(const std::string& notice)
{
    const std::string text = ConsoleLayout::interruptNotice(notice);
    Log::Line(Log::notice) << text;
    if (Log::notice > Log::consoleLevel && Log::console != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(Log::mutex);
        *Log::console << text << std::endl;
    }
}

int runCommand(const std::string& command, bool echo, bool check, std::ostream* output, std::ostream* errorOutput)
{
    return runCommand(command, echo, check, output, errorOutput, SafePointStop());
}

int runCommand(const std::string& command, bool echo, bool check, std::ostream* output, std::ostream* errorOutput,
               const SafePointStop& safePoint)
{
    std::istringstream noInput;
    std::ostream discard(nullptr);
    std::unique_ptr<ChildProcess> child =
        ChildProcess::create(command, &noInput, output ? output : &discard, errorOutput ? errorOutput : &discard);
    child->terminateOnInterrupt = true;
    child->safePoint = safePoint;
    int status = 0;
    try {
        status = child->wait(echo);
    } catch (error&) {
        if (check) {
            throw;
        }
        status = 0;
    }
    // An interrupted command usually ends by the SIGTERM it was sent: the
    // user's cancel is the news, not the signal.
    checkTermination();
    if (WIFSIGNALED(status)) {
        const std::string text = formatMessage("err_exec_signal");
        Log::Line(Log::warning) << text << " (" << WTERMSIG(status) << ")";
        throw error(error::classSystem, error::repeatLater, error::unset, error::supportMaybe)
            << text << commandPart(command);
    }
    if (!WIFEXITED(status)) {
        Log::Line(Log::debug) << "DEBUG: child exit status is " << status << ", but I expected WIFEXITED(status)";
    }
    const int code = (status >> 8) & 0xFF;
    if (code == 251 && child->execFailed()) {
        throw error(error::classSystem, error::repeatNoAdvice, error::unset, error::supportNeeded)
            << formatMessage("err_exec_execfail") << commandPart(command);
    }
    if (check && code == 127) {
        throw error(error::classSystem, error::repeatNoAdvice, error::unset, error::supportNeeded)
            << formatMessage("err_exec_cmd_not_found", {commandNameForMessage(command)}) << commandPart(command);
    }
    if (check && code != 0) {
        throw error() << formatMessage("err_exec_non_zero", {commandNameForMessage(command), std::to_string(code)})
                      << commandPart(command);
    }
    return code;
}

std::vector<std::string> readCommandOutput(const std::string& command, const std::string& arguments)
{
    const std::string commandLine = arguments.empty() ? command : command + " " + arguments;
    const std::string name = commandNameForMessage(command);
    Log::Line(Log::debug) << "Get output from command '" << commandLine << "'";
    errno = 0;
    // "e": the stream's descriptor is not inherited by commands other threads start.
    FILE* stream = ::popen(commandLine.c_str(), "re");
    if (!stream) {
        const int code = errno;
        Log::Line(Log::info) << "popen() error: " << std::strerror(code);
        throw error(error::classSystem, error::repeatLater, error::stateUnsure, error::supportMaybe)
            << "Can't execute '" << name << "'";
    }
    std::vector<std::string> lines;
    char buffer[4096];
    for (;;) {
        if (std::fgets(buffer, sizeof buffer, stream)) {
            lines.push_back(trimmed(buffer));
            continue;
        }
        // An interrupt signal arriving during a read is not the end of the output.
        if (std::ferror(stream) && errno == EINTR) {
            std::clearerr(stream);
            continue;
        }
        break;
    }
    errno = 0;
    const int result = ::pclose(stream);
    if (result != 0) {
        if (errno != 0) {
            Log::Line(Log::info) << "pclose() error: " << std::strerror(errno);
        }
        Log::Line(Log::debug) << "Execution of '" << name << "' via popen() failed - pclose() returned " << result;
        throw error(error::classSystem, error::repeatLater, error::stateUnsure, error::supportMaybe)
            << "Error in execution of '" << name << "'";
    }
    return lines;
}

std::string readCommandOutputNonEmpty(const std::string& command, const std::string& arguments)
{
    std::vector<std::string> lines = readCommandOutput(command, arguments);
    if (lines.empty()) {
        throw error() << formatMessage("err_empty_output", {commandNameForMessage(command)}) << commandPart(command);
    }
    return lines.front();
}

namespace {

/// Starts program with arguments so that it outlives this process (see runDetached).
void startDetached(const std::string& command, const std::string& program, const std::vector<std::string>& argv,
                   const std::string* input)
{
    Log::Line(Log::info) << "Execute command " << command;

    int feed[2] = {-1, -1};
    if (input && ::pipe2(feed, O_CLOEXEC) != 0) {
        throw error(error::classSystem, error::repeatNoAdvice, error::unset, error::supportMaybe)
            << formatMessage("err_exec_pipefail") << commandPart(command);
    }

    // Prepared before the fork (see ExecSupport.h).
    const bool detach = fileops::is_directory(std::string(paths::cgroupRoot) + "/systemd");
    if (detach) {
        Log::Line(Log::debug) << "DEBUG: detaching from current cgroups (systemd, cpu, cpuacct)";
    }
    const CStringArray taskFiles(detach ? execsupport::cgroupTaskFiles(paths::cgroupRoot)
                                        : std::vector<std::string>());
    const CStringArray arguments(argv);
    const CStringArray environment(execsupport::currentEnvironment(false));
    const std::string execFailed = formatMessage("err_exec_execfail") + " (";

    const pid_t intermediate = ::fork();
    if (intermediate < 0) {
        const int code = errno;
        closeFd(feed[0]);
        closeFd(feed[1]);
        const std::string forkFailed = formatMessage("err_exec_forkfail");
        Log::Line(Log::warning) << forkFailed << " (" << std::strerror(code) << ").";
        throw error(error::classSystem, error::repeatNoAdvice, error::unset, error::supportMaybe)
            << forkFailed << commandPart(command);
    }
    if (intermediate == 0) {
        // Writes to /dev/null succeed and vanish, so the command never fails on its own output.
        int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devNull < 0) {
            execsupport::childWrite("Unable to read from '/dev/null'\n");
            ::_exit(251);
        }
        execsupport::Redirect redirects[3] = {{devNull, 1}, {devNull, 2}, {feed[0], 0}};
        if (!execsupport::childRedirect(redirects, input ? 3 : 2)) {
            ::_exit(251);
        }
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            ::_exit(0);
        }
        execsupport::childDetachFromCgroups(taskFiles);
        execsupport::childUnblockSignals();
        ::execve(program.c_str(), arguments.get(), environment.get());
        const int code = errno;
        execsupport::childWrite(execFailed.c_str());
        execsupport::childWrite(execsupport::errorDescription(code));
        execsupport::childWrite(")\n");
        ::_exit(251);
    }

    if (input) {
        closeFd(feed[0]);
        const char* data = input->data();
        size_t left = input->size();
        while (left > 0) {
            const ssize_t put = execsupport::writeWithoutSigpipe(feed[1], data, left);
            if (put <= 0) {
                break;
            }
            data += put;
            left -= static_cast<size_t>(put);
        }
        closeFd(feed[1]);
    }
    int ignored = 0;
    while (::waitpid(intermediate, &ignored, 0) < 0 && errno == EINTR) {
    }
}

/// Where the shell would find a command named without a "/": the first
/// executable file of that name in PATH; the name itself when there is none.
std::string programPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (name.find('/') != std::string::npos || path == nullptr) {
        return name;
    }
    std::string directories = path;
    for (std::string::size_type start = 0; start <= directories.size();) {
        std::string::size_type end = directories.find(':', start);
        if (end == std::string::npos) {
            end = directories.size();
        }
        const std::string directory = end == start ? "." : directories.substr(start, end - start);
        const std::string candidate = directory + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return name;
}

}  // namespace

void runDetached(const std::string& command, const std::string* input)
{
    startDetached(command, "/bin/sh", {"/bin/sh", "-c", command}, input);
}

void runDetachedProgram(const std::vector<std::string>& argv, const std::vector<std::string>& shown)
{
    std::string command;
    for (const std::string& argument : shown) {
        command += (command.empty() ? "" : " ") + shellQuote(argument);
    }
    startDetached(command, programPath(argv.empty() ? std::string() : argv[0]), argv, nullptr);
}

void detachFromCgroups(const std::string& root)
{
    if (!fileops::is_directory(root + "/systemd")) {
        return;
    }
    Log::Line(Log::debug) << "DEBUG: detaching from current cgroups (systemd, cpu, cpuacct)";
    for (const std::string& file : execsupport::cgroupTaskFiles(root)) {
        // Writing a pid (0: the writer itself) to a task file of a cgroup v1
        // hierarchy moves the process into that group.
        bool attached = false;
        const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0) {
            ssize_t put;
            do {
                put = ::write(fd, "0\n", 2);
            } while (put < 0 && errno == EINTR);
            attached = put == 2;
            attached = ::close(fd) == 0 && attached;
        }
        if (!attached) {
            Log::Line(Log::info) << "Warning: Failed to attach to cgroup " << file
                                 << ", installer might be unexpectedly killed later by the system";
        }
    }
}

std::string commandNameForMessage(const std::string& command)
{
    size_t pos = 0;
    for (;;) {
        pos = command.find_first_not_of(' ', pos);
        if (pos == std::string::npos) {
            return command;
        }
        size_t end = command.find(' ', pos);
        std::string word = command.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (word != "env" && word != "sh" && word.find('=') == std::string::npos) {
            return word;
        }
        if (end == std::string::npos) {
            return command;
        }
        pos = end;
    }
}
