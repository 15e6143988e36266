// Reads a distribution-size headers file the way a run does and compares the
// time and peak memory with libsolv on the same Debian Packages index,
// measured in the same run:
//   - parse: the gzip headers file through the gunzip pipe of a build's
//     package source, into the repository, against `deb2solv -r` reading the
//     index and writing its solv file;
//   - whole: the parse, every requirement linked to its providers, every
//     record asked for its requirers, the conflicts and obsoletes caches
//     built, against `installcheck`, which loads the index and solves every
//     package's installability.
// It also counts the requirements left unresolved (the count must not change
// with the repository's memory layout) and times a member-wise copy of the
// repository with every cache built, as a trial resolution makes it.
//
// Usage: repository_bench HEADERS_GZ PACKAGES [ARCH]
//   HEADERS_GZ  the index in the headers-file form, gzip-compressed
//               (debian_packages_to_cache.py --headers | gzip)
//   PACKAGES    the Debian Packages index itself, for libsolv
// Run by repository_bench.sh, which prepares both files.
#include "common/Log.h"
#include "bench/BenchProcess.h"
#include "packages/Dependency.h"
#include "packages/FileFetcher.h"
#include "packages/Package.h"
#include "packages/RecordStorage.h"
#include "packages/Repository.h"
#include "packages/SourceBuild.h"
#include "packages/SourceQuarn.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace bench;

// A build whose own package directory holds the headers file.
class BenchBuild : public SourceBuild {
public:
    explicit BenchBuild(const std::string& headersFile)
    {
        sources.config = "bench.inf3";
        sources.release_id = "bench";
        sources.build_repo.directory = ".";
        sources.build_repo.headers_file = headersFile;
    }
    const BuildPackageSources* getPackageSources() const override { return &sources; }
    bool getGpgcheck() const override { return false; }
    const std::string& getGpgPublicKey() const override { return none; }
    const std::string& getBaseLocation() const override { return none; }

private:
    BuildPackageSources sources;
    std::string none;
};

struct Result {
    double parse = 0;
    double whole = 0;
    double parseCpu = 0;
    double wholeCpu = 0;
    long parseRssKb = 0;
    long wholeRssKb = 0;
    std::size_t packages = 0;
    std::size_t requirements = 0;
    std::size_t unresolved = 0;
    std::size_t unresolvedRecords = 0;
    std::size_t requirerPairs = 0;
    std::size_t conflictPairs = 0;
    std::size_t obsoletePairs = 0;
    bool rebuiltDuringQueries = false;
    long startRssKb = 0;
    std::size_t parseStorage = 0;
    std::size_t parseHeap = 0;
    std::size_t wholeStorage = 0;
    std::size_t wholeHeap = 0;
    double copy = 0;
};

Result runOurs(const std::string& directory, const std::string& headersFile)
{
    Result r;
    // The run's log lines (one per unresolved requirement) go to a buffer,
    // as they go to the log file in a run.
    std::ostringstream captured;
    Log::console = &captured;
    Log::consoleLevel = Log::debug;

    r.startRssKb = peakRssKb();
    auto start = Clock::now();
    const double cpuStart = cpuNow();
    Repository repo;
    FileFetcher fetcher(directory + "/", directory + "/target");
    auto build = std::make_shared<BenchBuild>(headersFile);
    SourceDistQuarn source(repo, fetcher, build);
    repo.getFullInfo();
    auto parsed = Clock::now();
    r.parse = seconds(start, parsed);
    r.parseCpu = cpuNow() - cpuStart;
    r.parseRssKb = peakRssKb();
    r.parseStorage = recordStorage::bytesTaken();
    r.parseHeap = mallinfo2().uordblks;

    repo.resolveRequires();
    captured.str("");
    for (Package* p : repo.getPackages()) {
        r.requirerPairs += repo.getRequirers(p).size();
    }
    r.rebuiltDuringQueries = captured.str().find("Resolve requires dependencies") != std::string::npos;
    repo.updateConflictsCache();
    repo.updateObsoletesCache();
    for (Package* p : repo.getPackages()) {
        r.conflictPairs += repo.getConflicted(p).size();
        r.obsoletePairs += repo.getObsoleted(p).size();
    }
    r.whole = seconds(start, Clock::now());
    r.wholeCpu = cpuNow() - cpuStart;

    r.packages = repo.getPackages().size();
    for (const Package* p : repo.getPackages()) {
        for (const auto& requirement : p->getRequires()) {
            ++r.requirements;
            std::ostringstream text;
            requirement->print(text);
            if (!requirement->getResolver(0) && !Dependency::isIgnored(text.str())) {
                ++r.unresolved;
            }
        }
    }
    r.unresolvedRecords = repo.unresolved().size();

    // The member-wise copy a trial resolution makes, every cache built; the
    // best of five.
    r.copy = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto copyStart = Clock::now();
        Repository copy(repo);
        double t = seconds(copyStart, Clock::now());
        if (copy.getPackages().size() != repo.getPackages().size()) {
            std::cerr << "the copy lost records\n";
            std::exit(1);
        }
        r.copy = std::min(r.copy, t);
    }
    r.wholeRssKb = peakRssKb();
    r.wholeStorage = recordStorage::bytesTaken();
    r.wholeHeap = mallinfo2().uordblks;
    Log::console = &std::cerr;
    Log::consoleLevel = Log::notice;
    return r;
}

// runOurs in a fresh process of this program, so that every run starts from
// the same state and its peak RSS counts everything a run of its own would,
// the loading of the program included.
Result runOursInChild(const std::string& directory, const std::string& headersFile)
{
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 3);
        execl("/proc/self/exe", "repository_bench", "--measure", directory.c_str(), headersFile.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    Result r;
    ssize_t got = read(fds[0], &r, sizeof r);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "the measured run failed\n";
        std::exit(1);
    }
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--measure") {
        // The child side of runOursInChild: the result goes to descriptor 3.
        Result r = runOurs(argv[2], argv[3]);
        return write(3, &r, sizeof r) == static_cast<ssize_t>(sizeof r) ? 0 : 1;
    }
    if (argc < 3) {
        std::cerr << "usage: repository_bench HEADERS_GZ PACKAGES [ARCH]\n";
        return 2;
    }
    const std::string headersPath = argv[1];
    const std::string packagesPath = argv[2];
    const std::string arch = argc > 3 ? argv[3] : "amd64";
    const std::string::size_type slash = headersPath.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : headersPath.substr(0, slash);
    const std::string headersFile = slash == std::string::npos ? headersPath : headersPath.substr(slash + 1);

    // The references first: a child forked later would count this process's
    // pages in its own peak RSS.
    ChildRun parseReference = reference({"deb2solv", "-r"}, packagesPath);
    ChildRun wholeReference = reference({"installcheck", arch, packagesPath});
    // Both sides the best of three, by processor time.
    Result ours;
    for (int i = 0; i < 3; ++i) {
        Result run = runOursInChild(directory, headersFile);
        if (i == 0 || run.parseCpu < ours.parseCpu) {
            const double whole = i == 0 ? run.wholeCpu : std::min(ours.wholeCpu, run.wholeCpu);
            const double wholeWall = i == 0 ? run.whole : std::min(ours.whole, run.whole);
            ours = run;
            ours.wholeCpu = whole;
            ours.whole = wholeWall;
        } else {
            ours.wholeCpu = std::min(ours.wholeCpu, run.wholeCpu);
            ours.whole = std::min(ours.whole, run.whole);
        }
    }

    // Processor time decides: on a loaded machine the wall time of either
    // side says more about the other processes than about the work.
    auto mb = [](long kb) { return kb / 1024.0; };
    std::printf("packages                 %zu\n", ours.packages);
    std::printf("requirements             %zu, unresolved %zu (in %zu records not installed)\n", ours.requirements,
                ours.unresolved, ours.unresolvedRecords);
    std::printf("pairs                    requirers %zu, conflicts %zu, obsoletes %zu%s\n", ours.requirerPairs,
                ours.conflictPairs, ours.obsoletePairs,
                ours.rebuiltDuringQueries ? " (REQUIRES CACHE REBUILT DURING QUERIES)" : "");
    std::printf("parse                    %.3f s cpu (%.3f s wall), peak RSS %.1f MB\n", ours.parseCpu, ours.parse,
                mb(ours.parseRssKb));
    std::printf("deb2solv -r              %.3f s cpu (%.3f s wall), peak RSS %.1f MB\n", parseReference.cpu,
                parseReference.wall, mb(parseReference.maxRssKb));
    std::printf("whole                    %.3f s cpu (%.3f s wall), peak RSS %.1f MB\n", ours.wholeCpu, ours.whole,
                mb(ours.wholeRssKb));
    std::printf("installcheck             %.3f s cpu (%.3f s wall), peak RSS %.1f MB\n", wholeReference.cpu,
                wholeReference.wall, mb(wholeReference.maxRssKb));
    std::printf("repository copy          %.1f ms\n", ours.copy * 1e3);
    std::printf("before the parse         peak RSS %.1f MB\n", mb(ours.startRssKb));
    std::printf("where the memory lies    records' storage %.1f MB, heap %.1f MB after the parse; %.1f MB and "
                "%.1f MB at the end\n",
                ours.parseStorage / 1048576.0, ours.parseHeap / 1048576.0, ours.wholeStorage / 1048576.0,
                ours.wholeHeap / 1048576.0);
    const double parseRatio = ours.parseCpu / parseReference.cpu;
    const double rssRatio = static_cast<double>(ours.wholeRssKb) / parseReference.maxRssKb;
    const double wholeRatio = ours.wholeCpu / wholeReference.cpu;
    std::printf("ratio parse time         %.2fx deb2solv (target 1.0x)\n", parseRatio);
    std::printf("ratio peak RSS           %.2fx deb2solv (target 1.5x)\n", rssRatio);
    std::printf("ratio whole time         %.2fx installcheck (target 0.8x)\n", wholeRatio);
    const bool met = parseRatio <= 1.0 && rssRatio <= 1.5 && wholeRatio <= 0.8 && ours.copy < 0.05 &&
                     !ours.rebuiltDuringQueries;
    std::printf("targets                  %s\n", met ? "met" : "NOT MET");
    return met ? 0 : 1;
}
