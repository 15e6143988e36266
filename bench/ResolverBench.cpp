// resolver_bench DIR [SEED [SIZES]]: the package resolver against libsolv's testsolv
// on one model of Debian's package index (written by
// debian_packages_to_cache.py --resolver-universe DIR).
//
// It loads DIR/installed.cache and DIR/repo.cache as the rpm installer's
// resolution does, times the load and resolveRequires, then for start lists
// of 20, 200 and 1000 packages drawn with a fixed seed (not installed, no
// unresolved requirement, pinned to exact versions) times
// findNecessaryPackages against testsolv's solve of the same job (its time
// on the job minus its time on the empty job, which is the load), checks that
// every requirement of every planned package is met by a planned or
// installed package, and prints the ratios and peak RSS. Run by hand:
// bench/resolver_bench.sh.

#include "bench/BenchProcess.h"
#include "common/Log.h"
#include "common/error.h"
#include "packages/Dependency.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "resolver/PkgManager.h"

extern "C" {
#include <solv/pool.h>
#include <solv/queue.h>
#include <solv/repo.h>
#include <solv/solver.h>
#include <solv/testcase.h>
#include <solv/transaction.h>
}

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using namespace bench;

void readCache(Repository& repository, const std::string& path, Package::type_t type)
{
    if (!repository.addFromCacheFile(path, type, Repository::dups_add_all, nullptr)) {
        std::cerr << "cannot open " << path << "\n";
        std::exit(2);
    }
}

std::string printed(const Package& p)
{
    std::ostringstream os;
    os << p;
    return os.str();
}

// The candidates for start lists, in a fixed random order.
std::vector<Package*> drawCandidates(Repository& repository, unsigned seed)
{
    std::vector<Package*> candidates;
    std::set<const char*> names;
    for (Package* p : repository.getPackages()) {
        if (p->getType() != Package::TYPE_UPDATE || repository.getInstalledPackage(p->getName()) ||
            repository.getUnresolved(p) || !names.insert(p->getName()).second) {
            continue;
        }
        candidates.push_back(p);
    }
    std::mt19937 random(seed);
    std::shuffle(candidates.begin(), candidates.end(), random);
    return candidates;
}

struct Outcome {
    std::string failure;
    double cpu = 0;
    PkgManager::Counters counters;
};

Outcome resolve(Repository& repository, std::vector<Package*>& list)
{
    Outcome outcome;
    PkgManager::Options options;
    PkgManager resolver(&repository, &list, options);
    resolver.os_arch = "x86_64";
    try {
        resolver.addUnresolvedToBlackList();
        const double cpu = cpuNow();
        resolver.findNecessaryPackages(false);
        outcome.cpu = cpuNow() - cpu;
    } catch (const error& e) {
        outcome.failure = e.text();
    }
    outcome.counters = resolver.getCounters();
    return outcome;
}

// A start list of count candidates that this resolver can install: a start
// package whose requirements lead only to rejected packages (which libsolv
// cannot install either, or only by another reading of a version) is
// replaced by the next candidate.
std::vector<Package*> drawStart(Repository& repository, const std::vector<Package*>& candidates, std::size_t count,
                                std::size_t& replaced)
{
    std::vector<Package*> start(candidates.begin(), candidates.begin() + std::min(count, candidates.size()));
    std::size_t next = start.size();
    replaced = 0;
    for (int tries = 0; tries < 1000; ++tries) {
        std::vector<Package*> list = start;
        const Outcome outcome = resolve(repository, list);
        if (outcome.failure.empty()) {
            return start;
        }
        auto bad = std::find_if(start.begin(), start.end(), [&outcome](const Package* p) {
            return outcome.failure.find("\"" + printed(*p) + "\"") != std::string::npos;
        });
        if (bad == start.end() || next >= candidates.size()) {
            std::cerr << "cannot draw a start list: " << outcome.failure;
            std::exit(1);
        }
        *bad = candidates[next++];
        ++replaced;
    }
    std::cerr << "cannot draw a start list of " << count << "\n";
    std::exit(1);
}

// libsolv on one testcase, as testsolv runs it: the read (the load) and the
// solve timed apart; the packages the transaction installs.
struct SolvRun {
    double load = 0;
    double solve = 0;
    int installs = 0;
    int problems = 0;
};

SolvRun solveWithLibsolv(const std::string& path)
{
    SolvRun best;
    for (int i = 0; i < 3; ++i) {
        SolvRun run;
        Pool* pool = pool_create();
        std::FILE* file = std::fopen(path.c_str(), "r");
        if (!file) {
            std::cerr << "cannot open " << path << "\n";
            std::exit(2);
        }
        Queue job;
        queue_init(&job);
        double cpu = cpuNow();
        Solver* solver = testcase_read(pool, file, path.c_str(), &job, nullptr, nullptr);
        run.load = cpuNow() - cpu;
        std::fclose(file);
        if (!solver) {
            std::cerr << "libsolv cannot read " << path << "\n";
            std::exit(2);
        }
        cpu = cpuNow();
        run.problems = solver_solve(solver, &job);
        run.solve = cpuNow() - cpu;
        Transaction* transaction = solver_create_transaction(solver);
        for (int k = 0; k < transaction->steps.count; ++k) {
            const Solvable* s = pool->solvables + transaction->steps.elements[k];
            run.installs += s->repo != pool->installed;
        }
        transaction_free(transaction);
        solver_free(solver);
        queue_free(&job);
        pool_free(pool);
        if (i == 0 || run.solve < best.solve) {
            best.solve = run.solve;
        }
        if (i == 0 || run.load < best.load) {
            best.load = run.load;
        }
        best.installs = run.installs;
        best.problems = run.problems;
    }
    return best;
}

// Requirements of planned packages that no planned or installed package meets.
std::size_t unmet(const std::vector<Package*>& plan)
{
    std::unordered_set<const Package*> planned(plan.begin(), plan.end());
    std::size_t missing = 0;
    for (const Package* p : plan) {
        if (p->getType() == Package::TYPE_SYSTEM) {
            continue;
        }
        for (const auto& require : p->getRequires()) {
            bool met = false;
            for (unsigned i = 0; !met; ++i) {
                std::shared_ptr<Dependency> provide = require->getResolver(i);
                if (!provide) {
                    break;
                }
                met = provide->getOwner()->getType() == Package::TYPE_SYSTEM || planned.count(provide->getOwner());
            }
            missing += met ? 0 : 1;
        }
    }
    return missing;
}

// One resolution of the start list of a job file written by an earlier run
// (its "job install pkg" lines), for a profiler: resolver_bench DIR --job
// FILE [--no-log].
int resolveJob(Repository& repository, const std::string& path, bool logged)
{
    std::unordered_map<std::string, Package*> byPrinted;
    for (Package* p : repository.getPackages()) {
        byPrinted.emplace(printed(*p), p);
    }
    std::vector<Package*> list;
    std::ifstream in(path);
    const std::string head = "job install pkg ";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, head.size(), head) == 0) {
            const std::string name = line.substr(head.size(), line.rfind('@') - head.size());
            auto found = byPrinted.find(name);
            if (found == byPrinted.end()) {
                std::cerr << "no package " << name << "\n";
                return 2;
            }
            list.push_back(found->second);
        }
    }
    if (!logged) {
        Log::fileLevel = -1;
    }
    const std::size_t startSize = list.size();
    const Outcome outcome = resolve(repository, list);
    std::printf("job %s: %zu start packages, %.3f s cpu, %zu planned, %llu trials%s%s\n", path.c_str(),
                startSize, outcome.cpu, list.size(), static_cast<unsigned long long>(outcome.counters.trials),
                outcome.failure.empty() ? "" : "; failed: ", outcome.failure.c_str());
    return outcome.failure.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: resolver_bench DIR [SEED [SIZES]] | DIR --job FILE [--no-log]\n";
        return 2;
    }
    const std::string dir = argv[1];
    const bool jobMode = argc > 3 && std::string(argv[2]) == "--job";
    const unsigned seed = argc > 2 && !jobMode ? static_cast<unsigned>(std::stoul(argv[2])) : 20261214u;
    // The job sizes, "20,200,1000" unless given.
    std::vector<std::size_t> sizes;
    {
        std::istringstream in(argc > 3 && !jobMode ? argv[3] : "20,200,1000");
        for (std::string size; std::getline(in, size, ',');) {
            sizes.push_back(static_cast<std::size_t>(std::stoul(size)));
        }
    }
    // The log goes to a file at the level of a run without --debug, as a run's does.
    std::ostringstream quiet;
    Log::console = &quiet;
    Log::consoleLevel = 0;
    Log::open(dir + "/resolver_bench.log", true);

    Repository repository;
    auto start = Clock::now();
    double cpu = cpuNow();
    readCache(repository, dir + "/installed.cache", Package::TYPE_SYSTEM);
    readCache(repository, dir + "/repo.cache", Package::TYPE_UPDATE);
    const double loadCpu = cpuNow() - cpu;
    const double loadWall = seconds(start, Clock::now());
    cpu = cpuNow();
    repository.resolveRequires();
    const double resolveCpu = cpuNow() - cpu;
    // The caches the first query would build: part of the load, as
    // libsolv's whatprovides index is part of its.
    repository.updateNamesCache();
    repository.updateConflictsCache();
    repository.updateObsoletesCache();
    if (jobMode) {
        return resolveJob(repository, argv[3], !(argc > 4 && std::string(argv[4]) == "--no-log"));
    }
    std::printf("universe                 %zu packages, %zu with an unresolved requirement\n",
                repository.getPackages().size(), repository.unresolved().size());
    std::printf("load                     %.3f s cpu (%.3f s wall)\n", loadCpu, loadWall);
    std::printf("resolveRequires          %.3f s cpu\n", resolveCpu);

    // libsolv's load, and testsolv's peak RSS, on the universe with no job.
    const std::string universe = dir + "/universe.t";
    const ChildRun empty = reference({"testsolv", "-r", universe});
    const SolvRun emptySolv = solveWithLibsolv(universe);
    std::printf("testsolv load            %.3f s cpu (libsolv's testcase read), peak RSS %.1f MB\n", emptySolv.load,
                empty.maxRssKb / 1024.0);

    bool allMet = true;
    const std::vector<Package*> candidates = drawCandidates(repository, seed);
    for (std::size_t size : sizes) {
        std::size_t replaced = 0;
        const std::vector<Package*> start = drawStart(repository, candidates, size, replaced);
        std::vector<Package*> list = start;
        const std::string job = dir + "/job-" + std::to_string(size) + ".t";
        {
            std::ifstream in(universe);
            std::ofstream out(job);
            out << in.rdbuf();
            for (const Package* p : list) {
                out << "job install pkg " << printed(*p) << "@available\n";
            }
        }
        const SolvRun theirs = solveWithLibsolv(job);
        const double theirSolve = std::max(theirs.solve, 1e-6);

        // Ours, the best of three by processor time.
        Outcome ours;
        for (int i = 0; i < 3; ++i) {
            list = start;
            Outcome run = resolve(repository, list);
            if (i == 0 || run.cpu < ours.cpu) {
                ours = run;
            }
        }
        // The same resolution with no log file: what the log lines cost.
        double unlogged = 0;
        {
            const int fileLevel = Log::fileLevel;
            Log::fileLevel = -1;
            list = start;
            unlogged = resolve(repository, list).cpu;
            Log::fileLevel = fileLevel;
        }
        const std::string& failure = ours.failure;
        const double ourSolve = ours.cpu;
        const std::size_t missing = failure.empty() ? unmet(list) : 0;
        allMet = allMet && failure.empty() && missing == 0;
        const PkgManager::Counters& c = ours.counters;
        std::printf("job %-4zu                 ours %.3f s cpu (%zu planned, %llu attempts, calls per level %llu %llu "
                    "%llu %llu %llu), libsolv solve %.4f s cpu (%zu installs), ratio %.2fx%s; unmet %zu; %zu start "
                    "packages replaced%s%s\n",
                    size, ourSolve, list.size(), static_cast<unsigned long long>(c.attempts),
                    static_cast<unsigned long long>(c.selectCalls[1]), static_cast<unsigned long long>(c.selectCalls[2]),
                    static_cast<unsigned long long>(c.selectCalls[3]), static_cast<unsigned long long>(c.selectCalls[4]),
                    static_cast<unsigned long long>(c.selectCalls[5]), theirSolve,
                    static_cast<std::size_t>(theirs.installs), ourSolve / theirSolve,
                    size <= 200 ? " (target 10x)" : "", missing, replaced, failure.empty() ? "" : "; failed: ",
                    failure.c_str());
        std::printf("                         without the log file %.3f s cpu, ratio %.2fx\n", unlogged,
                    unlogged / theirSolve);
        std::printf("                         trials %llu (%llu attempts in them, deepest nesting %llu), overlay "
                    "records %llu, records made in trials %llu\n",
                    static_cast<unsigned long long>(c.trials), static_cast<unsigned long long>(c.trialAttempts),
                    static_cast<unsigned long long>(c.maxTrialDepth), static_cast<unsigned long long>(c.overlayRecords),
                    static_cast<unsigned long long>(c.trialRecords));
        std::fflush(stdout);
    }
    std::printf("peak RSS                 ours %.1f MB, testsolv %.1f MB\n", peakRssKb() / 1024.0,
                empty.maxRssKb / 1024.0);
    std::printf("every requirement met    %s\n", allMet ? "yes" : "NO");
    return allMet ? 0 : 1;
}
