// Writing log lines to the log file, timed against the same lines written by
// fprintf and fflush (one write to the system per line, as the log does), in
// the same run and directory. The lines are those the package resolver
// writes most: a package list, one line per package, and lines made of
// several pieces. Best of several rounds; the ratio is ours / reference.
//
//   cmake --build build/bench --target log_bench
//   build/bench/bench/log_bench [lines] [rounds] [directory]
#include "BenchSupport.h"
#include "common/Log.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

using bench::seconds;

int main(int argc, char** argv)
{
    const int lines = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string base = argc > 3 ? argv[3] : "/tmp";
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        names.push_back("libexample" + std::to_string(i) + "-1.2." + std::to_string(i % 7) + "-3+deb12u1.x86_64.rpm");
    }
    std::ostringstream quiet;
    Log::console = &quiet;
    Log::consoleLevel = Log::notice;
    Log::fileLevel = Log::info;
    const std::string ourFile = base + "/log_bench.log";
    const std::string referenceFile = base + "/log_bench.reference";

    double ours = 1e9;
    double reference = 1e9;
    for (int round = 0; round < rounds; ++round) {
        Log::open(ourFile, true);
        ours = std::min(ours, seconds([&] {
                            for (int i = 0; i < lines; ++i) {
                                const std::string& name = names[static_cast<std::size_t>(i) % names.size()];
                                if (i % 2 == 0) {
                                    Log::Line(Log::info) << " (" << 'u' << ") " << name;
                                } else {
                                    Log::Line(Log::info)
                                        << "Find directly required packages for " << name << " pass " << i;
                                }
                            }
                        }));
        std::FILE* file = std::fopen(referenceFile.c_str(), "w");
        reference = std::min(reference, seconds([&] {
                                 for (int i = 0; i < lines; ++i) {
                                     const std::string& name = names[static_cast<std::size_t>(i) % names.size()];
                                     struct timeval tv;
                                     gettimeofday(&tv, nullptr);
                                     struct tm local;
                                     time_t now = tv.tv_sec;
                                     localtime_r(&now, &local);
                                     std::fprintf(file, "[%04d-%02d-%02d %02d:%02d:%02d.%06ld] ",
                                                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                                  local.tm_min, local.tm_sec, static_cast<long>(tv.tv_usec));
                                     if (i % 2 == 0) {
                                         std::fprintf(file, " (%c) %s\n", 'u', name.c_str());
                                     } else {
                                         std::fprintf(file, "Find directly required packages for %s pass %d\n",
                                                      name.c_str(), i);
                                     }
                                     std::fflush(file);
                                 }
                             }));
        std::fclose(file);
    }
    std::printf("%d log lines: log %.3f s (%.0f lines/s), fprintf+fflush %.3f s (%.0f lines/s), ratio %.2f\n", lines,
                ours, lines / ours, reference, lines / reference, ours / reference);
    std::remove(ourFile.c_str());
    std::remove(referenceFile.c_str());
    return 0;
}
