// resolver_bench DIR [SEED [SIZES]]: the package resolver against libsolv's testsolv
// on one model of Debian's package index (written by
// debian_packages_to_cache.py --resolver-universe DIR).
//
// It loads DIR/installed.cache and DIR/repo.cache as the rpm installer's
// resolution does, times the load and resolveRequires, then for start lists
// of 20, 200 and 1000 packages drawn with a fixed seed (not installed, no
// unresolved requirement, pinned to exact versions) times
// findNecessaryPackages against testsolv's solve of the same job (its time
// on the job minus its time on the empty job, which is the load), compares
// the two plans (success or failure, the packages installed and removed)
// and checks both with a closure check of its own (every requirement of a
// planned package met, no conflict between a planned package and the rest
// of the resulting system), and prints the ratios, the resolver's counters
// and peak RSS. It also times one trial's copy of the repository against a
// copy that shares nothing. Run by hand: bench/resolver_bench.sh.
//
// With the log file on, it also counts the lines the resolution wrote to it
// and what writing that many lines costs alone (each line is flushed, one
// write to the system per line, as the log must), measured in the same run.
//
// resolver_bench DIR --list FILE... takes each start list from a file of
// package names instead (one a line, "#" starts a comment), so that every
// machine measures the same jobs on the same index; the lists in bench/ were
// drawn once as above.
//
// resolver_bench DIR --compare does the same for the one job of DIR/job.t
// (the universes of synthetic_universes.py); resolver_bench DIR --job FILE
// [--no-log] resolves the start list of a job file alone, for a profiler.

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
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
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

// Processor seconds of one flushed log line, measured when the log file is
// opened: what a line costs however little the resolver does for it.
double logLineCost = 0;

// What the log file has beyond an offset: its lines and bytes, and the lines
// written inside trials, which carry a "#" per nesting after the time stamp.
struct LogGrowth {
    std::size_t lines = 0;
    std::size_t bytes = 0;
    std::size_t trialLines = 0;
};

LogGrowth logGrowth(std::size_t offset)
{
    std::ifstream in(Log::fileName(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    LogGrowth growth;
    for (std::string line; std::getline(in, line);) {
        ++growth.lines;
        growth.bytes += line.size() + 1;
        const std::size_t stamp = line.find("] ");
        growth.trialLines += stamp != std::string::npos && line.compare(stamp + 2, 1, "#") == 0 ? 1 : 0;
    }
    return growth;
}

std::size_t logSize()
{
    std::ifstream in(Log::fileName(), std::ios::binary | std::ios::ate);
    return in ? static_cast<std::size_t>(in.tellg()) : 0;
}

// Opens the log file at path after timing lines of a resolver's usual
// length written to a scratch file beside it.
void openLog(const std::string& path)
{
    const std::string scratch = path + ".calibration";
    Log::open(scratch, true);
    const std::string text(110, 'x');
    const int lines = 100000;
    Log::depth = 1;
    const double started = cpuNow();
    for (int i = 0; i < lines; ++i) {
        Log::Line(Log::info) << text;
    }
    logLineCost = (cpuNow() - started) / lines;
    Log::depth = 0;
    Log::open(path, true);
    std::remove(scratch.c_str());
}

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
    const int fileLevel = Log::fileLevel;
    Log::fileLevel = -1;
    for (int tries = 0; tries < 1000; ++tries) {
        std::vector<Package*> list = start;
        const Outcome outcome = resolve(repository, list);
        if (outcome.failure.empty()) {
            Log::fileLevel = fileLevel;
            return start;
        }
        auto bad = std::find_if(start.begin(), start.end(), [&outcome](const Package* p) {
            return outcome.failure.find("\"" + printed(*p) + "\"") != std::string::npos;
        });
        if (bad == start.end()) {
            // The failure names no start package (an installed package that
            // would have to go, say): the shortest failing prefix of the
            // list ends with one that leads to it.
            std::size_t good = 0;
            std::size_t failing = start.size();
            while (failing - good > 1) {
                const std::size_t middle = (good + failing) / 2;
                std::vector<Package*> prefix(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(middle));
                if (resolve(repository, prefix).failure.empty()) {
                    good = middle;
                } else {
                    failing = middle;
                }
            }
            bad = start.begin() + static_cast<std::ptrdiff_t>(failing - 1);
        }
        if (next >= candidates.size()) {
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
// solve timed apart; the packages the transaction installs and those it
// takes from the system (erased, upgraded or obsoleted), printed as
// name-evr.arch.
struct SolvRun {
    double load = 0;
    double solve = 0;
    int problems = 0;
    std::set<std::string> installs;
    std::set<std::string> removals;
};

SolvRun solveWithLibsolv(const std::string& path, int runs = 3)
{
    SolvRun best;
    for (int i = 0; i < runs; ++i) {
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
            const Id id = transaction->steps.elements[k];
            const Solvable* s = pool->solvables + id;
            (s->repo == pool->installed ? run.removals : run.installs).insert(pool_solvid2str(pool, id));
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
        best.problems = run.problems;
        best.installs = std::move(run.installs);
        best.removals = std::move(run.removals);
    }
    return best;
}

// The system a plan leaves, checked without the resolver's links: every
// requirement of a planned package is met by a provide of the resulting
// system, and no planned package conflicts with another package of it
// (either side declaring). An installed package leaves the system when a
// planned package of its name and architecture (or noarch) replaces it or
// one obsoletes it.
struct Closure {
    std::set<std::string> installs;
    std::set<std::string> removals;
    std::size_t unmet = 0;
    std::size_t conflicts = 0;
    std::string firstProblem;
};

class ProvideIndex {
public:
    void add(Package* p)
    {
        index[p->getName()].push_back(p);
        for (const auto& provide : p->getProvides()) {
            const std::string name = provide->name();
            if (name != p->getName()) {
                index[name].push_back(p);
            }
        }
    }
    /// The packages of the index whose provides satisfy (or, for a conflict or obsolete, hit) the entry.
    std::vector<Package*> providers(const Dependency& entry) const
    {
        std::vector<Package*> found;
        auto at = index.find(entry.name());
        if (at != index.end()) {
            for (Package* p : at->second) {
                if (p->providesFor(entry) && std::find(found.begin(), found.end(), p) == found.end()) {
                    found.push_back(p);
                }
            }
        }
        return found;
    }

private:
    std::unordered_map<std::string, std::vector<Package*>> index;
};

bool sameArchSlot(const Package* a, const Package* b)
{
    const std::string x = a->getArch();
    const std::string y = b->getArch();
    return x == y || x == "noarch" || y == "noarch";
}

Closure checkClosure(const std::vector<Package*>& installed, const std::vector<Package*>& plan)
{
    Closure result;
    std::vector<Package*> planned;
    std::unordered_set<const Package*> plannedSet;
    for (Package* p : plan) {
        if (p->getType() != Package::TYPE_SYSTEM && plannedSet.insert(p).second) {
            planned.push_back(p);
        }
    }
    ProvideIndex installedIndex;
    std::unordered_map<std::string, std::vector<Package*>> installedByName;
    for (Package* p : installed) {
        installedIndex.add(p);
        installedByName[p->getName()].push_back(p);
    }
    std::unordered_set<const Package*> removed;
    for (Package* q : planned) {
        for (Package* p : installedByName[q->getName()]) {
            if (q->getType() != Package::TYPE_DUMMY && sameArchSlot(p, q)) {
                removed.insert(p);
            }
        }
        for (const auto& obsolete : q->getObsoletes()) {
            for (Package* p : installedIndex.providers(*obsolete)) {
                removed.insert(p);
            }
        }
    }
    ProvideIndex system;
    std::vector<Package*> remaining;
    for (Package* p : installed) {
        if (removed.count(p)) {
            result.removals.insert(printed(*p));
        } else {
            remaining.push_back(p);
            system.add(p);
        }
    }
    for (Package* q : planned) {
        if (q->getType() != Package::TYPE_DUMMY) {
            result.installs.insert(printed(*q));
            system.add(q);
        }
    }
    auto problem = [&result](const std::string& text) {
        if (result.firstProblem.empty()) {
            result.firstProblem = text;
        }
    };
    std::set<std::pair<const Package*, const Package*>> clashes;
    auto clash = [&](const Package* a, const Package* b) {
        if (clashes.insert(std::minmax(a, b)).second) {
            problem(printed(*a) + " conflicts with " + printed(*b));
        }
    };
    for (Package* q : planned) {
        if (q->getType() == Package::TYPE_DUMMY) {
            continue;
        }
        for (const auto& require : q->getRequires()) {
            if (Dependency::isIgnored(require->name()) || !system.providers(*require).empty()) {
                continue;
            }
            ++result.unmet;
            std::ostringstream text;
            text << printed(*q) << " requires " << *require;
            problem(text.str());
        }
        for (const auto& conflict : q->getConflicts()) {
            for (Package* other : system.providers(*conflict)) {
                if (other != q) {
                    clash(q, other);
                }
            }
        }
    }
    for (Package* p : remaining) {
        for (const auto& conflict : p->getConflicts()) {
            for (Package* other : system.providers(*conflict)) {
                if (other != p && plannedSet.count(other)) {
                    clash(p, other);
                }
            }
        }
    }
    result.conflicts = clashes.size();
    return result;
}

// The records of the repository by printed name.
std::unordered_map<std::string, Package*> recordsByName(Repository& repository)
{
    std::unordered_map<std::string, Package*> byPrinted;
    for (Package* p : repository.getPackages()) {
        byPrinted.emplace(printed(*p), p);
    }
    return byPrinted;
}

std::vector<Package*> installedPackages(Repository& repository)
{
    std::vector<Package*> installed;
    for (Package* p : repository.getPackages()) {
        if (p->getType() == Package::TYPE_SYSTEM) {
            installed.push_back(p);
        }
    }
    return installed;
}

// "same" or the sizes and up to five names on either side only.
std::string setDifference(const std::set<std::string>& ours, const std::set<std::string>& theirs)
{
    if (ours == theirs) {
        return "same (" + std::to_string(ours.size()) + ")";
    }
    std::vector<std::string> onlyOurs;
    std::vector<std::string> onlyTheirs;
    std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(onlyOurs));
    std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(onlyTheirs));
    auto some = [](const std::vector<std::string>& names) {
        std::string text;
        for (std::size_t i = 0; i < names.size() && i < 5; ++i) {
            text += (i ? " " : "") + names[i];
        }
        return names.size() > 5 ? text + " ..." : text;
    };
    std::ostringstream os;
    os << "ours " << ours.size() << ", libsolv " << theirs.size() << "; only ours " << onlyOurs.size() << " ["
       << some(onlyOurs) << "], only libsolv " << onlyTheirs.size() << " [" << some(onlyTheirs) << "]";
    return os.str();
}

void printCounters(const PkgManager::Counters& c)
{
    std::printf("  counters               attempts %llu, calls per level %llu %llu %llu %llu %llu; trials %llu (%llu "
                "attempts in them, deepest nesting %llu, %.1f trials per level-4 call, %.3f ms cpu each), overlay "
                "records %llu, records made in trials %llu\n",
                static_cast<unsigned long long>(c.attempts), static_cast<unsigned long long>(c.selectCalls[1]),
                static_cast<unsigned long long>(c.selectCalls[2]), static_cast<unsigned long long>(c.selectCalls[3]),
                static_cast<unsigned long long>(c.selectCalls[4]), static_cast<unsigned long long>(c.selectCalls[5]),
                static_cast<unsigned long long>(c.trials), static_cast<unsigned long long>(c.trialAttempts),
                static_cast<unsigned long long>(c.maxTrialDepth),
                c.selectCalls[4] ? static_cast<double>(c.trials) / static_cast<double>(c.selectCalls[4]) : 0.0,
                c.trials ? c.trialMicroseconds / 1000.0 / static_cast<double>(c.trials) : 0.0,
                static_cast<unsigned long long>(c.overlayRecords), static_cast<unsigned long long>(c.trialRecords));
}

// Both resolvers on one job: the start list given, libsolv on the job file.
// The plans are compared and checked; true when both results are valid and
// the resolvers agree on success or failure.
bool compareOnJob(Repository& repository, const std::vector<Package*>& start, const std::string& jobPath,
                  const std::string& title)
{
    // Ours, the best of three by processor time (once when a run takes long).
    Outcome ours;
    std::vector<Package*> plan;
    LogGrowth logged;
    for (int i = 0; i < 3; ++i) {
        std::vector<Package*> list = start;
        const std::size_t offset = logSize();
        Outcome run = resolve(repository, list);
        if (i == 0) {
            logged = logGrowth(offset);
        }
        if (i == 0 || run.cpu < ours.cpu) {
            ours = run;
            plan = list;
        }
        if (run.cpu > 2.0) {
            break;
        }
    }
    // The same resolution with no log file: what the log lines cost.
    double unlogged = 0;
    {
        const int fileLevel = Log::fileLevel;
        Log::fileLevel = -1;
        std::vector<Package*> list = start;
        unlogged = resolve(repository, list).cpu;
        Log::fileLevel = fileLevel;
    }
    const SolvRun theirs = solveWithLibsolv(jobPath, ours.cpu > 2.0 ? 1 : 3);
    const double theirSolve = std::max(theirs.solve, 1e-6);
    const ChildRun testsolv = runChild({"testsolv", jobPath});

    const std::vector<Package*> installed = installedPackages(repository);
    const bool oursOk = ours.failure.empty();
    const bool theirsOk = theirs.problems == 0;
    std::printf("%s: %zu start packages\n", title.c_str(), start.size());
    std::printf("  ours                   %s, %.3f s cpu (%.3f s without the log file), %zu planned\n",
                oursOk ? "solved" : ("failed: " + ours.failure.substr(0, ours.failure.find('\n'))).c_str(), ours.cpu,
                unlogged, plan.size());
    printCounters(ours.counters);
    std::printf("  libsolv                %s, solve %.4f s cpu, %zu installs, %zu removals; testsolv peak RSS %.1f MB\n",
                theirsOk ? "solved" : (std::to_string(theirs.problems) + " problems").c_str(), theirSolve,
                theirs.installs.size(), theirs.removals.size(), testsolv.maxRssKb / 1024.0);
    std::printf("  ratio                  %.1fx (%.1fx without the log file)\n", ours.cpu / theirSolve,
                unlogged / theirSolve);
    std::printf("  log file               %zu lines (%.1f MB, %zu lines in trials); at %.2f us a flushed line, "
                "writing them alone takes %.3f s: %.1fx testsolv\n",
                logged.lines, logged.bytes / 1e6, logged.trialLines, logLineCost * 1e6, logged.lines * logLineCost,
                logged.lines * logLineCost / theirSolve);
    bool valid = oursOk == theirsOk;
    if (oursOk) {
        const Closure closure = checkClosure(installed, plan);
        std::printf("  closure of ours        %zu unmet, %zu conflicts%s%s\n", closure.unmet, closure.conflicts,
                    closure.firstProblem.empty() ? "" : "; first: ", closure.firstProblem.c_str());
        valid = valid && closure.unmet == 0 && closure.conflicts == 0;
        if (theirsOk) {
            std::printf("  installs               %s\n", setDifference(closure.installs, theirs.installs).c_str());
            std::printf("  removals               %s\n", setDifference(closure.removals, theirs.removals).c_str());
        }
    }
    if (theirsOk) {
        const auto byPrinted = recordsByName(repository);
        std::vector<Package*> theirPlan;
        std::size_t unknown = 0;
        for (const std::string& name : theirs.installs) {
            auto found = byPrinted.find(name);
            if (found == byPrinted.end()) {
                ++unknown;
            } else {
                theirPlan.push_back(found->second);
            }
        }
        const Closure closure = checkClosure(installed, theirPlan);
        std::printf("  closure of libsolv's   %zu unmet, %zu conflicts%s%s%s\n", closure.unmet, closure.conflicts,
                    unknown ? " (packages not found in the model: " : "",
                    unknown ? (std::to_string(unknown) + ")").c_str() : "",
                    closure.firstProblem.empty() ? "" : ("; first: " + closure.firstProblem).c_str());
    }
    std::printf("  agreement              %s\n", oursOk != theirsOk ? "NO" : oursOk ? "both solved" : "both failed");
    std::fflush(stdout);
    return valid;
}

// The start list of a job file (its "job install pkg" lines).
std::vector<Package*> startOfJob(Repository& repository, const std::string& path)
{
    const auto byPrinted = recordsByName(repository);
    std::vector<Package*> list;
    std::ifstream in(path);
    const std::string head = "job install pkg ";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, head.size(), head) == 0) {
            const std::string name = line.substr(head.size(), line.rfind('@') - head.size());
            auto found = byPrinted.find(name);
            if (found == byPrinted.end()) {
                std::cerr << "no package " << name << "\n";
                std::exit(2);
            }
            list.push_back(found->second);
        }
    }
    return list;
}

// The start list of a list file: for each name, the package of that name
// the index offers (not an installed one). A name the index lacks is said
// and left out.
std::vector<Package*> startOfList(Repository& repository, const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        std::cerr << "cannot open " << path << "\n";
        std::exit(2);
    }
    std::unordered_map<std::string, Package*> offered;
    for (Package* p : repository.getPackages()) {
        if (p->getType() == Package::TYPE_UPDATE) {
            offered.emplace(p->getName(), p);
        }
    }
    std::vector<Package*> list;
    std::size_t missing = 0;
    for (std::string line; std::getline(in, line);) {
        const std::string name = line.substr(0, line.find('#'));
        const std::string::size_type first = name.find_first_not_of(" \t");
        if (first == std::string::npos) {
            continue;
        }
        const std::string trimmed = name.substr(first, name.find_last_not_of(" \t") + 1 - first);
        const auto found = offered.find(trimmed);
        if (found == offered.end()) {
            std::printf("list %s: the index offers no package %s\n", path.c_str(), trimmed.c_str());
            ++missing;
        } else {
            list.push_back(found->second);
        }
    }
    if (missing != 0) {
        std::printf("list %s: %zu names left out\n", path.c_str(), missing);
    }
    return list;
}

// One resolution of the start list of a job file, for a profiler.
int resolveJob(Repository& repository, const std::string& path, bool logged)
{
    std::vector<Package*> list = startOfJob(repository, path);
    if (!logged) {
        Log::fileLevel = -1;
    }
    const std::size_t startSize = list.size();
    const std::size_t offset = logSize();
    const Outcome outcome = resolve(repository, list);
    const auto written = logGrowth(offset);
    std::printf("job %s: %zu start packages, %.3f s cpu, %zu planned, %llu trials, %zu log lines, %.3f MB of log, "
                "%zu lines in trials%s%s\n",
                path.c_str(), startSize, outcome.cpu, list.size(),
                static_cast<unsigned long long>(outcome.counters.trials), written.lines, written.bytes / 1e6,
                written.trialLines,
                outcome.failure.empty() ? "" : "; failed: ", outcome.failure.c_str());
    return outcome.failure.empty() ? 0 : 1;
}

// What a trial's copy of the repository costs against a copy that shares
// nothing, as the member-wise copy of every list and cache would.
void timeCopies(const Repository& repository)
{
    // getrusage counts in coarse steps; the process clock does not.
    auto cpu = [] {
        struct timespec now {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    const int overlays = 100000;
    double started = cpu();
    for (int i = 0; i < overlays; ++i) {
        Repository overlay(repository, Repository::overlay_t());
    }
    const double overlay = (cpu() - started) / overlays;
    const int copies = 5;
    started = cpu();
    for (int i = 0; i < copies; ++i) {
        Repository copy(repository);
        copy.unshare();
    }
    const double full = (cpu() - started) / copies;
    std::printf("repository copies        a trial's overlay %.0f ns cpu, a copy sharing nothing %.1f ms cpu (%.0fx)\n",
                overlay * 1e9, full * 1e3, full / overlay);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: resolver_bench DIR [SEED [SIZES]] | DIR --list FILE... | DIR --compare | DIR --job FILE "
                     "[--no-log]\n";
        return 2;
    }
    const std::string dir = argv[1];
    const std::string mode = argc > 2 ? argv[2] : "";
    const bool jobMode = argc > 3 && mode == "--job";
    const bool compareMode = mode == "--compare";
    const bool listMode = argc > 3 && mode == "--list";
    const bool drawMode = !jobMode && !compareMode && !listMode;
    const unsigned seed = argc > 2 && drawMode ? static_cast<unsigned>(std::stoul(argv[2])) : 20261214u;
    // The job sizes, "20,200,1000" unless given.
    std::vector<std::size_t> sizes;
    {
        std::istringstream in(argc > 3 && drawMode ? argv[3] : "20,200,1000");
        for (std::string size; std::getline(in, size, ',');) {
            sizes.push_back(static_cast<std::size_t>(std::stoul(size)));
        }
    }
    // The log goes to a file at the level of a run without --debug, as a run's does.
    std::ostringstream quiet;
    Log::console = &quiet;
    Log::consoleLevel = Log::notice;
    Log::bufferLevel = -1;
    openLog(dir + "/resolver_bench.log");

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
    std::printf("universe                 %s: %zu packages, %zu with an unresolved requirement\n", dir.c_str(),
                repository.getPackages().size(), repository.unresolved().size());
    std::printf("load                     %.3f s cpu (%.3f s wall)\n", loadCpu, loadWall);
    std::printf("resolveRequires          %.3f s cpu\n", resolveCpu);
    if (compareMode) {
        const bool valid = compareOnJob(repository, startOfJob(repository, dir + "/job.t"), dir + "/job.t", "job");
        std::printf("peak RSS                 ours %.1f MB\n", peakRssKb() / 1024.0);
        return valid ? 0 : 1;
    }
    timeCopies(repository);

    // libsolv's load, and testsolv's peak RSS, on the universe with no job.
    const std::string universe = dir + "/universe.t";
    const ChildRun empty = reference({"testsolv", "-r", universe});
    const SolvRun emptySolv = solveWithLibsolv(universe);
    std::printf("testsolv load            %.3f s cpu (libsolv's testcase read), peak RSS %.1f MB\n", emptySolv.load,
                empty.maxRssKb / 1024.0);

    bool allValid = true;
    auto writeJob = [&universe](const std::string& job, const std::vector<Package*>& start) {
        std::ifstream in(universe);
        std::ofstream out(job);
        out << in.rdbuf();
        for (const Package* p : start) {
            out << "job install pkg " << printed(*p) << "@available\n";
        }
    };
    if (listMode) {
        for (int i = 3; i < argc; ++i) {
            const std::string list = argv[i];
            const std::vector<Package*> start = startOfList(repository, list);
            const std::string name = list.substr(list.rfind('/') + 1);
            const std::string job = dir + "/" + name.substr(0, name.rfind('.')) + ".t";
            writeJob(job, start);
            const std::string title = "job " + std::to_string(start.size()) + " (fixed list " + name +
                                      (start.size() <= 200 ? ", target 10x" : "") + ")";
            allValid = compareOnJob(repository, start, job, title) && allValid;
        }
        std::printf("peak RSS                 ours %.1f MB, testsolv %.1f MB\n", peakRssKb() / 1024.0,
                    empty.maxRssKb / 1024.0);
        std::printf("both plans valid         %s\n", allValid ? "yes" : "NO");
        return allValid ? 0 : 1;
    }
    const std::vector<Package*> candidates = drawCandidates(repository, seed);
    for (std::size_t size : sizes) {
        // The list as first drawn, where the two may disagree on success.
        const std::vector<Package*> drawn(candidates.begin(),
                                          candidates.begin() + std::min(size, candidates.size()));
        const std::string first = dir + "/drawn-" + std::to_string(size) + ".t";
        writeJob(first, drawn);
        compareOnJob(repository, drawn, first, "job " + std::to_string(size) + " as drawn");
        std::size_t replaced = 0;
        const std::vector<Package*> start = drawStart(repository, candidates, size, replaced);
        const std::string job = dir + "/job-" + std::to_string(size) + ".t";
        writeJob(job, start);
        const std::string title = "job " + std::to_string(size) + " (" + std::to_string(replaced) +
                                  " start packages replaced" + (size <= 200 ? ", target 10x" : "") + ")";
        allValid = compareOnJob(repository, start, job, title) && allValid;
    }
    std::printf("peak RSS                 ours %.1f MB, testsolv %.1f MB\n", peakRssKb() / 1024.0,
                empty.maxRssKb / 1024.0);
    std::printf("both plans valid         %s\n", allValid ? "yes" : "NO");
    return allValid ? 0 : 1;
}
