#ifndef BENCH_BENCHPROCESS_H
#define BENCH_BENCHPROCESS_H

// Timing and memory of this process and of reference tools run as children,
// for the benchmarks.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

inline double cpuSeconds(const struct rusage& u)
{
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

/// Processor time of this process and of its waited-for children.
inline double cpuNow()
{
    struct rusage self {};
    struct rusage children {};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return cpuSeconds(self) + cpuSeconds(children);
}

struct ChildRun {
    double wall = 0;
    double cpu = 0;
    long maxRssKb = 0;
    int status = 0;
};

/// Runs argv with standard input from inputPath and standard output into
/// outputPath (standard error discarded); wall and processor time and the
/// child's peak RSS.
inline ChildRun runChild(const std::vector<std::string>& argv, const std::string& inputPath = "/dev/null",
                         const std::string& outputPath = "/dev/null")
{
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    ChildRun result;
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(inputPath.c_str(), O_RDONLY);
        int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || err < 0) {
            _exit(126);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    struct rusage usage {};
    wait4(pid, &result.status, 0, &usage);
    result.wall = seconds(start, Clock::now());
    result.cpu = cpuSeconds(usage);
    result.maxRssKb = usage.ru_maxrss;
    return result;
}

/// The best of three runs (by processor time); exits when the tool is
/// missing or fails.
inline ChildRun reference(const std::vector<std::string>& argv, const std::string& inputPath = "/dev/null",
                          const std::string& outputPath = "/dev/null")
{
    ChildRun best;
    for (int i = 0; i < 3; ++i) {
        ChildRun run = runChild(argv, inputPath, outputPath);
        if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) == 127) {
            std::cerr << argv[0] << " not found or failed (Debian package libsolv-tools)\n";
            std::exit(2);
        }
        if (i == 0 || run.cpu < best.cpu) {
            best = run;
        }
    }
    return best;
}

/// This process's peak RSS so far.
inline long peakRssKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

}  // namespace bench

#endif
