/*
 * Gives the benchmarks a stopwatch around a callable, a shell runner and a Python HTTP server
 * running in the background. The server reports its port through a file next to its log, and the
 * start function polls that file before it returns. The caller gets the process id along with the
 * port, and has to stop and reap the process itself.
 */
#ifndef BENCH_BENCHSUPPORT_H
#define BENCH_BENCHSUPPORT_H

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

/// Wall-clock seconds that work takes.
inline double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Runs a shell command; a failure ends the benchmark.
inline void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

/// The loopback server of the tests, serving root and logging its requests
/// to logFile; its process and its port.
struct LoopbackServer {
    pid_t pid = 0;
    int port = 0;
};

inline LoopbackServer startLoopbackServer(const std::string& sourceDir, const std::string& root,
                                          const std::string& logFile)
{
    const std::string portFile = logFile + ".port";
    std::vector<std::string> args = {"python3", sourceDir + "/tests/support/loopback_http.py", "--root", root, "--log",
                                     logFile, "--port-file", portFile};
    std::vector<char*> argv;
    for (std::string& a : args) {
        // These pointers lead into the strings of args, so args must stay unchanged until the
        // spawn call has returned.
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    LoopbackServer server;
    if (posix_spawnp(&server.pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start python3\n");
        std::exit(1);
    }
    // Polls up to 500 times, 20 ms apart, so about 10 s at most; after that the port is still 0,
    // which a caller can test for.
    for (int i = 0; i < 500 && server.port == 0; ++i) {
        std::ifstream in(portFile);
        if (!(in >> server.port)) {
            server.port = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return server;
}

}  // namespace bench

#endif
