// The trial resolutions that choose between providers and between conflicting packages, and
// the taking again of a remembered trial.

#include "resolver/PkgManager.h"

#include "common/Log.h"
#include "common/Termination.h"
#include "common/error.h"
#include "packages/Package.h"
#include "resolver/FunctionTracer.h"
#include "resolver/PkgManagerInternal.h"
#include "resolver/TrialMemo.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

using pkgManagerInternal::favourSole;
using pkgManagerInternal::addReasonTo;

// Trials: complete resolutions run on copies, to compare alternatives.

std::set<std::string> PkgManager::reportedConflictNames;
PkgManager::DependencySet PkgManager::reportedObsoletes;
PkgManager::DependencySet PkgManager::reportedHardwired;

namespace {

// The nesting of trials now running, for the counters.
std::uint64_t trialNesting = 0;

std::uint64_t threadCpuMicroseconds()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// Raises the log's nesting depth for the time of the trials, whatever way they end.
class TrialDepth {
public:
    TrialDepth()
    {
        ++Log::depth;
        ++trialNesting;
    }
    ~TrialDepth() { release(); }
    /// Ends the raise before the end of the scope.
    void release()
    {
        if (raised) {
            raised = false;
            --Log::depth;
            --trialNesting;
        }
    }
    TrialDepth(const TrialDepth&) = delete;
    TrialDepth& operator=(const TrialDepth&) = delete;

private:
    bool raised = true;
};

// The one line a trial taken from the memo writes: the number it ran under
// and its outcome, as the comparison of branches (or, when given, the choice
// of the package to give up) reads it.
void logTrialTakenAgain(const TrialMemo::TrialEntry& trial, bool given)
{
    Log::Line line(Log::info);
    pkgManagerInternal::takenAgain(line, "Trial", trial.number) << ": ";
    if (!trial.ok) {
        // The first line of the error names what failed.
        line << "it fails: " << trial.failure.substr(0, trial.failure.find('\n'));
    } else if (given) {
        // What the choice of the package to give up compares.
        line << "it adds " << trial.added.totalNew << " packages to install and " << trial.added.totalRemovals
             << " to remove";
    } else {
        // What the comparison of branches compares.
        line << "it adds " << trial.added.newFromRepository << " packages to install and " << trial.added.removals
             << " to remove";
    }
}

}  // namespace

// A resolver over a copy of its parent's repository that changes nothing the
// parent can see, and a list of its own, with the parent's options, black
// list and os_arch.
class PkgManager::Trial {
public:
    Trial(const PkgManager& parent, std::vector<Package*> start, std::size_t handedOver)
        : repository(*parent.repository, Repository::overlay_t()),
          list(std::move(start)),
          handed(handedOver),
          parentSize(parent.repository->getPackages().size()),
          resolver(&repository, &list, parent.options)
    {
        resolver.inheritedBlackList = &parent;
        resolver.blackMarks = parent.blackMarks;
        resolver.rootResolver = parent.rootResolver;
        resolver.os_arch = parent.os_arch;
    }

    Repository repository;
    std::vector<Package*> list;
    // How many packages at the start of the list its parent handed over:
    // its list began with them, and begins with them whatever it does.
    std::size_t handed;
    std::size_t parentSize;
    PkgManager resolver;
};

bool PkgManager::runTrial(Trial& trial, bool fromLast, Statistics& statistics, std::string& failure)
{
    PkgManager& resolver = trial.resolver;
    ++counters.trials;
    counters.maxTrialDepth = std::max<std::uint64_t>(counters.maxTrialDepth, trialNesting);
    // What the trial did counts here however it ends.
    // The processor clock is read around the trials of the main resolution
    // only: a nested trial's time is within its parent's, and a clock read
    // costs as much as a small trial.
    struct Absorb {
        PkgManager& parent;
        Trial& trial;
        bool timed = trialNesting == 1;
        std::uint64_t started = timed ? threadCpuMicroseconds() : 0;
        ~Absorb()
        {
            if (timed) {
                parent.counters.trialMicroseconds += threadCpuMicroseconds() - started;
            }
            const Counters& child = trial.resolver.counters;
            parent.counters.trials += child.trials;
            parent.counters.trialAttempts += child.attempts + child.trialAttempts;
            parent.counters.maxTrialDepth = std::max(parent.counters.maxTrialDepth, child.maxTrialDepth);
            parent.counters.overlayRecords += child.overlayRecords + trial.repository.overlayRecords();
            parent.counters.trialRecords += child.trialRecords + trial.repository.getPackages().size() - trial.parentSize;
            parent.counters.trialsRemembered += child.trialsRemembered;
            parent.counters.spreadsRemembered += child.spreadsRemembered;
        }
    } absorb{*this, trial};
    try {
        // A trial from an empty list has nothing to resolve.
        if (!trial.list.empty()) {
            resolver.findNecessaryPackages(fromLast);
        }
        // What the trial added to the list it was handed: the trials compared
        // are handed the same list, so its own counts would add alike to both.
        statistics = Statistics();
        resolver.countPackages(trial.list, trial.handed, trial.list.size(), statistics);
        return true;
    } catch (const error& e) {
        if (e.e_class != error::classDependencies) {
            throw;
        }
        failure = e.text();
        return false;
    }
}

bool PkgManager::rememberedTrial(const std::vector<Package*>& handed, Package* candidate, Package* given,
                                 const std::shared_ptr<Reason>& reason, Statistics& statistics, std::string& failure)
{
    TrialMemo* remembered = trialMemo();
    // A branch trial is handed this resolver's list and walks its candidate
    // first: what it reads of the list lies in its answers. A trial that
    // rejects a package first walks the whole list it is handed.
    const std::size_t prefix = given ? 0 : handed.size();
    // The list the trial starts from, made only when it runs.
    auto startList = [&handed, candidate] {
        std::vector<Package*> start;
        start.reserve(handed.size() + 1);
        start.assign(handed.begin(), handed.end());
        if (candidate) {
            start.push_back(candidate);
        }
        return start;
    };
    std::optional<TrialMemo::Key> key;
    if (remembered) {
        if (given) {
            noteWholeRead();
        }
        std::vector<std::uintptr_t> words;
        words.reserve(stateWords().size() + handed.size() - prefix + 9);
        words.push_back(given ? 2u : 1u);
        words.insert(words.end(), stateWords().begin(), stateWords().end());
        if (given) {
            words.push_back(reinterpret_cast<std::uintptr_t>(given));
            addReasonTo(words, reason.get());
        }
        // The length of the list handed over is not part of it: only the
        // answers it gave are.
        words.push_back(handed.size() - prefix + (candidate ? 1 : 0));
        for (std::size_t k = prefix; k < handed.size(); ++k) {
            words.push_back(reinterpret_cast<std::uintptr_t>(handed[k]));
        }
        if (candidate) {
            words.push_back(reinterpret_cast<std::uintptr_t>(candidate));
        }
        key.emplace(std::move(words));
        if (const TrialMemo::TrialEntry* hit = remembered->findTrial(*key, IndexView(*this), prefix)) {
            checkTermination();
            remembered->noteReads(hit->reads);
            logTrialTakenAgain(*hit, given != nullptr);
            ++counters.trialsRemembered;
            statistics = hit->added;
            failure = hit->failure;
            return hit->ok;
        }
    }
    std::optional<TrialMemo::Scope> scope;
    std::uint64_t number = 0;
    if (remembered) {
        // The number lets a trial taken again name this one instead of
        // writing its lines again.
        number = TrialMemo::numberStep();
        if (given) {
            Log::Line(Log::info) << "Trial " << number << ": resolving without " << *given;
        } else {
            Log::Line(Log::info) << "Trial " << number << ": resolving with " << *candidate;
        }
        scope.emplace(*remembered, prefix);
    }
    bool ok = true;
    {
        Trial trial(*this, startList(), prefix);
        if (given) {
            try {
                trial.resolver.addBlackPackage(given, reason);
            } catch (const error& e) {
                if (e.e_class != error::classDependencies) {
                    throw;
                }
                failure = e.text();
                ok = false;
            }
        }
        if (ok) {
            ok = runTrial(trial, !given, statistics, failure);
        }
    }
    if (remembered) {
        TrialMemo::TrialEntry entry;
        entry.key = std::move(*key);
        bool whole = false;
        const bool again = scope->finish(&entry.reads, &whole) != nullptr;
        if (whole) {
            entry.reads = {TrialMemo::readWhole, prefix};
            for (std::size_t k = 0; k < prefix; ++k) {
                entry.reads.push_back(reinterpret_cast<std::uintptr_t>(handed[k]));
            }
        }
        entry.number = number;
        entry.ok = ok;
        entry.failure = failure;
        entry.added = statistics;
        if (again) {
            remembered->store(std::move(entry));
        }
    }
    return ok;
}

int PkgManager::compareBranches(Package* currBest, Package* currTest)
{
    FunctionTracer tracer("compareBranches");
    Statistics statistics[2];
    Package* candidates[2] = {currBest, currTest};
    int failedTrial = -1;
    {
        TrialDepth depth;
        for (int k = 0; k < 2 && failedTrial < 0; ++k) {
            std::string failure;
            if (!rememberedTrial(*necessaryList, candidates[k], nullptr, nullptr, statistics[k], failure)) {
                failedTrial = k;
            }
        }
    }
    if (failedTrial == 0) {
        Log::Line(Log::debug) << "      reject currBest by resolving of branch error.";
        return -1;
    }
    if (failedTrial == 1) {
        Log::Line(Log::debug) << "      select currBest by resolving of currTest branch error.";
        return 1;
    }
    // Both trials were handed this resolver's list: comparing what each
    // added compares the whole lists.
    const Statistics& best = statistics[0];
    const Statistics& test = statistics[1];
    if (int r = favourSole(best.removals < test.removals, best.removals > test.removals,
                           "      select currBest: less packages to remove.",
                           "      reject currBest: more packages to remove.")) {
        return r;
    }
    return favourSole(best.newFromRepository < test.newFromRepository,
                      best.newFromRepository > test.newFromRepository, "      select currBest: less packages to install.",
                      "      reject currBest: more packages to install.");
}

int PkgManager::selectBlackPackage(Package* a, Package* b, const std::shared_ptr<Reason>& reason)
{
    const bool aRequested = isRequested(a);
    const bool bRequested = isRequested(b);
    if (aRequested && bRequested) {
        Log::Line(Log::warning) << "selectBlackPackage: both packages is requested to be installed";
        return 2;
    }
    if (aRequested || bRequested) {
        Log::Line(Log::debug) << "  selectBlackPackage: package " << *(aRequested ? a : b)
                              << " is requested to install";
        return aRequested ? 1 : 0;
    }
    Log::Line(Log::debug) << "selectBlackPackage: " << *a << " or " << *b << ": select with pre-resolving";
    // fake1 goes on without b, fake2 without a.
    Statistics statistics[2];
    bool failed[2] = {false, false};
    const char* names[2] = {"fake1", "fake2"};
    Package* given[2] = {b, a};
    TrialDepth depth;
    for (int k = 0; k < 2; ++k) {
        std::string failure;
        failed[k] = !rememberedTrial(startList, nullptr, given[k], reason, statistics[k], failure);
        if (failed[k]) {
            Log::Line(Log::debug) << "Resolving " << names[k] << " ends with error: " << failure;
        }
    }
    depth.release();
    if (failed[0] && failed[1]) {
        Log::Line(Log::info) << "selectBlackPackage: both branch of resolving ends with error";
        return 2;
    }
    if (failed[0] || failed[1]) {
        Log::Line(Log::debug) << "  selectBlackPackage: resolving with " << *(failed[0] ? a : b) << " ends with error.";
        return failed[0] ? 0 : 1;
    }
    const Statistics& fake1 = statistics[0];
    const Statistics& fake2 = statistics[1];
    if (fake1.totalRemovals != fake2.totalRemovals) {
        const bool fewerInFake1 = fake1.totalRemovals < fake2.totalRemovals;
        Log::Line(Log::debug) << "  selectBlackPackage: with " << *(fewerInFake1 ? a : b)
                              << " less packages to remove.";
        return fewerInFake1 ? 1 : 0;
    }
    if (fake1.totalNew != fake2.totalNew) {
        // The names in these lines are the other way round; the texts are kept as they are known.
        const bool fewerInFake1 = fake1.totalNew < fake2.totalNew;
        Log::Line(Log::debug) << "  selectBlackPackage: with " << *(fewerInFake1 ? b : a)
                              << " great packages to install.";
        return fewerInFake1 ? 1 : 0;
    }
    Log::Line(Log::debug) << "  selectBlackPackage: compare by index.";
    return a->getSerial() > b->getSerial() ? 1 : 0;
}
