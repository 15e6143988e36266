#include "common/SystemCmd.h"

#include "common/ChildProcess.h"
#include "common/ExecSupport.h"
#include "common/Log.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

namespace {

using execsupport::CStringArray;

/// The caller's stream reads through this: an interrupt signal that arrives
/// while the caller waits for output is not taken for the end of the output.
ssize_t readFromCommand(void* cookie, char* buffer, size_t size)
{
    const int fd = *static_cast<int*>(cookie);
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

/// In write mode the caller's stream writes through this, so that a command
/// that stops reading makes the caller's writes fail instead of ending the
/// program with SIGPIPE. A failure answers 0: stdio takes a negative count
/// from a cookie for a huge number of bytes written.
ssize_t writeToCommand(void* cookie, const char* data, size_t size)
{
    const int fd = *static_cast<int*>(cookie);
    const ssize_t put = execsupport::writeWithoutSigpipe(fd, data, size);
    return put < 0 ? 0 : put;
}

int closeCommandEnd(void* cookie)
{
    int* fd = static_cast<int*>(cookie);
    const int result = ::close(*fd);
    delete fd;
    return result;
}

/// A stdio stream over the caller's end of the data pipe; it owns the descriptor once made.
FILE* openStream(int fd, SystemCmd::open_mode_t mode)
{
    cookie_io_functions_t functions = {nullptr, nullptr, nullptr, closeCommandEnd};
    if (mode == SystemCmd::read_mode) {
        functions.read = readFromCommand;
    } else {
        functions.write = writeToCommand;
    }
    int* cookie = new int(fd);
    FILE* stream = ::fopencookie(cookie, mode == SystemCmd::read_mode ? "r" : "w", functions);
    if (!stream) {
        delete cookie;
    }
    return stream;
}

}  // namespace

SystemCmd::SystemCmd(const std::string& commandLine, open_mode_t mode, bool checkStatus)
    : file(nullptr),
      command(commandLine),
      check(checkStatus),
      pid(0),
      status(0),
      uncaughtAtStart(std::uncaught_exceptions())
{
    Log::Line(Log::info) << "morvane: read output of " << command;

    // Everything the child needs is prepared before the fork (see ExecSupport.h).
    const CStringArray arguments({"sh", "-c", command});
    const CStringArray environment(execsupport::currentEnvironment(true));
    const std::string execFailed = Messages::getMessage("err_exec_execfail") + " (";
    const int dataEnd = mode == read_mode ? dataPipe.in() : dataPipe.out();
    const int dataTarget = mode == read_mode ? 1 : 0;
    const int errorEnd = errorPipe.in();

    const pid_t child = ::fork();
    if (child < 0) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportNone)
            << Messages::getMessage("err_exec_forkfail") << formatMessage("err_exec_cmd", {command});
    }
    if (child == 0) {
        execsupport::childUnblockSignals();
        execsupport::Redirect redirects[2] = {{errorEnd, 2}, {dataEnd, dataTarget}};
        int code = 0;
        if (execsupport::childRedirect(redirects, 2)) {
            ::execve("/bin/sh", arguments.get(), environment.get());
        }
        code = errno;
        // Descriptor 2 is the error pipe: the parent logs this line.
        execsupport::childWrite(execFailed.c_str());
        execsupport::childWrite(execsupport::errorDescription(code));
        execsupport::childWrite(")\n");
        ::_exit(127);
    }
    pid = child;

    errorPipe.closeIn();
    if (mode == read_mode) {
        dataPipe.closeIn();
        file = openStream(dataPipe.out(), mode);
        if (file) {
            dataPipe.releaseOut();
        }
    } else {
        dataPipe.closeOut();
        file = openStream(dataPipe.in(), mode);
        if (file) {
            dataPipe.releaseIn();
        }
    }
    if (!file) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportNone)
            << "SystemCmd: Can't create FILE from FD: " << std::strerror(errno);
    }

    loggerFd.reset(new int(errorPipe.out()));
    logger.reset(new std::thread(StderrLogger{*loggerFd}));
}

SystemCmd::~SystemCmd() noexcept(false)
{
    Log::Line(Log::debug) << "SystemCmd::~SystemCmd() entry";
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (pid != 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = 0;
    }
    if (logger && logger->joinable()) {
        logger->join();
    }
    // The error pipe's read end and the thread are released by the members'
    // destructors, also when the check below raises.
    if (check && exitCodeOf() != 0 && std::uncaught_exceptions() <= uncaughtAtStart) {
        throw error(error::classSystem, error::repeatLater, error::stateUnsure, error::supportMaybe)
            << "morvane: Error in execution of " << commandNameForMessage(command);
    }
    Log::Line(Log::debug) << "SystemCmd::~SystemCmd() out";
}

int SystemCmd::exitCodeOf()
{
    if (pid != 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = 0;
    }
    if (WIFSIGNALED(status)) {
        return 127;
    }
    return (status >> 8) & 0xFF;
}

void SystemCmd::StderrLogger::operator()() const
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            Log::Line line(echoedErrorLevel, Log::raw);
            line.writeRaw(buffer, static_cast<int>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            return;
        }
    }
}
