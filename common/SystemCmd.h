#ifndef COMMON_SYSTEMCMD_H
#define COMMON_SYSTEMCMD_H

#include "common/Pipe.h"

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

/// Runs one command through "/bin/sh -c" (LC_ALL=C, LANG=C) and hands the
/// caller its output (read mode) or its input (write mode) as a stdio stream,
/// for parsing listings while the command runs. The command's standard error
/// is copied into the log at level 0 by a thread of its own as it arrives.
/// Lives on the caller's stack for one command; used by one thread.
class SystemCmd {
public:
    enum open_mode_t { read_mode = 0, write_mode = 1 };

    /// Starts the command; on return it runs and file is open. Raises the
    /// pipe, fork or stream error; a shell that cannot start ends with 127.
    SystemCmd(const std::string& command, open_mode_t mode, bool check);
    SystemCmd(const SystemCmd&) = delete;
    SystemCmd& operator=(const SystemCmd&) = delete;

    /// Closes file, waits for the command and the error logger, and, with
    /// check set and no other exception on its way, raises error
    /// (classSystem, repeatLater, stateUnsure, supportMaybe) "morvane: Error
    /// in execution of <name>" for a non-zero exit status.
    virtual ~SystemCmd() noexcept(false);

    /// Waits for the command unless that was done already; its exit status,
    /// or 127 when a signal ended it.
    int exitCodeOf();

    /// The caller's end: the command's standard output ("r") in read mode,
    /// its standard input ("w") in write mode. Read to the end; never closed by the caller.
    FILE* file;

    /// Copies the command's standard error into the log.
    struct StderrLogger {
        int fd;
        void operator()() const;
    };

private:
    std::string command;
    bool check;
    pid_t pid;
    int status;
    Pipe dataPipe;
    Pipe errorPipe;
    std::unique_ptr<int> loggerFd;
    std::unique_ptr<std::thread> logger;
    int uncaughtAtStart;
};

#endif
