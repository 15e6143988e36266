// Loads a distribution-size package list into the repository, links every
// requirement to its providers and asks every package for its requirers, and
// compares the time and peak memory with libsolv's installcheck on the same
// Debian Packages index, measured in the same run.
//
// Usage: repository_bench CACHE PACKAGES [ARCH]
//   CACHE     the index in the package cache line format (debian_packages_to_cache.py)
//   PACKAGES  the Debian Packages index itself, for installcheck
// Run by repository_bench.sh, which prepares both files.
#include "common/Log.h"
#include "packages/Package.h"
#include "packages/Repository.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

struct ChildRun {
    double wall = 0;
    long maxRssKb = 0;
    int status = 0;
};

// Runs argv with its output discarded; wall time and the child's peak RSS.
ChildRun runChild(const std::vector<std::string>& argv)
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
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execvp(args[0], args.data());
        _exit(127);
    }
    struct rusage usage {};
    wait4(pid, &result.status, 0, &usage);
    result.wall = seconds(start, Clock::now());
    result.maxRssKb = usage.ru_maxrss;
    return result;
}

long peakRssKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: repository_bench CACHE PACKAGES [ARCH]\n";
        return 2;
    }
    const std::string cachePath = argv[1];
    const std::string packagesPath = argv[2];
    const std::string arch = argc > 3 ? argv[3] : "amd64";

    // The reference, best of three: loading the index and checking every
    // package's installability.
    ChildRun reference;
    for (int i = 0; i < 3; ++i) {
        ChildRun run = runChild({"installcheck", arch, packagesPath});
        if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 127) {
            std::cerr << "installcheck not found (Debian package libsolv-tools)\n";
            return 2;
        }
        if (i == 0 || run.wall < reference.wall) {
            reference = run;
        }
    }

    auto start = Clock::now();
    std::FILE* file = std::fopen(cachePath.c_str(), "r");
    if (!file) {
        std::cerr << "cannot open " << cachePath << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    Repository repo;
    repo.addFromCache(file, Package::TYPE_UPDATE, Repository::dups_add_all, nullptr);
    std::fclose(file);
    auto loaded = Clock::now();
    repo.resolveRequires();
    auto resolved = Clock::now();

    // Every package asked once: the requires cache must not be rebuilt per query.
    std::ostringstream captured;
    std::ostream* savedConsole = Log::console;
    int savedLevel = Log::consoleLevel;
    Log::console = &captured;
    Log::consoleLevel = 3;
    std::size_t pairs = 0;
    for (Package* p : repo.getPackages()) {
        pairs += repo.getRequirers(p).size();
    }
    Log::console = savedConsole;
    Log::consoleLevel = savedLevel;
    auto queried = Clock::now();
    const bool rebuilt = captured.str().find("Resolve requires dependencies in repository.") != std::string::npos;

    std::size_t requirements = 0;
    for (const Package* p : repo.getPackages()) {
        requirements += p->getRequires().size();
    }
    const double ours = seconds(start, queried);
    const long rss = peakRssKb();

    // For information: the member-wise copy a trial resolution makes.
    auto copyStart = Clock::now();
    std::size_t copied = Repository(repo).getPackages().size();
    const double copyTime = seconds(copyStart, Clock::now());

    std::printf("packages                 %zu\n", repo.getPackages().size());
    std::printf("requirements kept        %zu (providers linked: %zu requirer pairs, %zu unresolved records)\n",
                requirements, pairs, repo.unresolved().size());
    std::printf("load                     %.3f s\n", seconds(start, loaded));
    std::printf("resolveRequires          %.3f s\n", seconds(loaded, resolved));
    std::printf("getRequirers, every one  %.3f s (requires cache rebuilt during queries: %s)\n",
                seconds(resolved, queried), rebuilt ? "YES" : "no");
    std::printf("total                    %.3f s, peak RSS %.1f MB\n", ours, rss / 1024.0);
    std::printf("installcheck (libsolv)   %.3f s, peak RSS %.1f MB\n", reference.wall, reference.maxRssKb / 1024.0);
    std::printf("ratio time               %.2fx (target under 2x)\n", ours / reference.wall);
    std::printf("peak RSS                 %s 400 MB\n", rss / 1024.0 < 400 ? "under" : "OVER");
    std::printf("repository copy          %.3f s (%zu records, every cache)\n", copyTime, copied);
    return rebuilt ? 1 : 0;
}
