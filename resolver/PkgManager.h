#ifndef RESOLVER_PKGMANAGER_H
#define RESOLVER_PKGMANAGER_H

#include "common/Log.h"
#include "packages/Repository.h"
#include "resolver/Reason.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class Dependency;
class Package;
class TrialMemo;
struct RejectedPackages;

/// The RPM package resolver. Given the repository of every known package and
/// a start list, it grows the list in place until every requirement of every
/// listed package is met by a listed or an installed package. A candidate
/// that cannot be used goes on the black list with its reason; a black-listing
/// that voids the current attempt raises `unhappy`, and the attempt starts
/// again from the start list with the black list kept. Attempts are bounded
/// by the repository's size.
///
/// One resolver serves one resolution on one thread.
class PkgManager {
public:
    /// The current attempt is void; not an `error`, so every handler of
    /// errors lets it pass.
    class unhappy {};

    struct Options {
        /// The one resolution mode the resolver knows.
        static constexpr std::int32_t standardMode = 1;
        std::int32_t mode = standardMode;
        bool versionFirst = false;
        /// --force-remove-packages-tree: installed packages may be removed.
        bool allowRemovals = false;
    };

    struct Statistics {
        std::uint32_t newFromRepository = 0;
        std::uint32_t upgradesFromRepository = 0;
        std::uint32_t removals = 0;
        std::uint64_t repositorySize = 0;
        std::uint32_t newFromBuild = 0;
        std::uint32_t upgradesFromBuild = 0;
        std::uint64_t buildSize = 0;
        std::uint32_t totalNew = 0;
        std::uint32_t totalUpgrades = 0;
        std::uint32_t totalRemovals = 0;
        /// Build, repository and other packages together.
        std::uint64_t totalSize = 0;
        /// Other vendors' packages and extras ('t', 'x'), which the fields
        /// above leave out; the comparisons read none of these three.
        std::uint32_t newOther = 0;
        std::uint32_t upgradesOther = 0;
        std::uint64_t otherSize = 0;
    };

    /// Counters for measurements; they decide nothing.
    struct Counters {
        std::uint64_t attempts = 0;
        std::uint64_t selectCalls[6] = {};
        /// Trial resolutions run, nested ones included, and the attempts they made.
        std::uint64_t trials = 0;
        std::uint64_t trialAttempts = 0;
        /// The deepest nesting of trials seen (1: a trial of the main resolution).
        std::uint64_t maxTrialDepth = 0;
        /// Requirement lists and resolver links that trials kept in their
        /// overlays instead of changing shared records, and records (dummy
        /// removers) that trials made.
        std::uint64_t overlayRecords = 0;
        std::uint64_t trialRecords = 0;
        /// Processor time of this thread in the trials of the main
        /// resolution, in microseconds; nested trials are within them.
        std::uint64_t trialMicroseconds = 0;
        /// Trials, and spreadings of a rejection through reverse
        /// dependencies, taken with their log lines from an earlier one in
        /// the same state instead of being run again.
        std::uint64_t trialsRemembered = 0;
        std::uint64_t spreadsRemembered = 0;
    };

    /// Whether a resolution remembers its trials and the spreading of its
    /// rejections (it does unless a measurement or a test says otherwise).
    static bool rememberSteps;

    /// Only standardMode without versionFirst is supported: anything else raises the internal error.
    PkgManager(Repository* repository, std::vector<Package*>* necessaryList, const Options& options);
    PkgManager(const PkgManager&) = delete;
    PkgManager& operator=(const PkgManager&) = delete;
    virtual ~PkgManager();

    /// The rpm installer's package resolution: resolves the repository's
    /// requirements, black-lists the packages with an unresolved one and
    /// grows list into the plan. On an error the dependency report (empty
    /// when there is none) is left in report before the error passes on.
    static Statistics resolvePackages(Repository& repository, std::vector<Package*>& list, const Options& options,
                                      const std::string& osArch, std::string& report);

    /// The install-step planner's search for one package of an install group
    /// at level 5: up to 100 tries, each from an empty list. True with the
    /// list of packages the step needs; false when every try ended unhappy.
    bool planInstallStep(Package* package, const std::vector<Package*>& installList, std::vector<Package*>& needed);

    void addRequestedPackages(const std::vector<Package*>& packages);
    void addUnresolvedToBlackList();
    void findNecessaryPackages(bool fromLast);
    void getStatistics(Statistics& statistics) const;
    /// The report for the user of why the resolution failed.
    std::string dependencyReport() const;

    /// The packages this resolver black-listed itself; a trial's black list
    /// starts with its parent's, which this leaves out.
    const std::map<Package*, std::shared_ptr<Reason>, Repository::ByCreation>& getBlackList() const
    {
        return blackList;
    }
    const std::list<std::string>& getReportLines() const { return reportLines; }
    const Counters& getCounters() const { return counters; }

    // The resolver's steps, public for the callers that drive them one by one.
    void findRequiredFor(Package* package);
    void resolveDefferedDependencies();
    void addDeferred(const std::shared_ptr<Dependency>& dependency);
    bool appendNecessaryPackage(Package* package);
    void addToNecessaryList(Package* package);
    void createRemover(const std::string& name);
    void removeModeSolution(Package* package);
    void findArchDependencies(Package* package);
    [[noreturn]] void blackListMasterAndThrowUnhappy(const std::shared_ptr<Dependency>& dependency);
    bool blackState(Package* package, bool quiet) const;
    Package* findNewerNonBlackPackage(Package* package);
    bool isRequested(const Package* package) const;
    std::string getOsArch() const;

    std::size_t countDependencies(const Package* package);
    bool countObsoletedRequires(const Package* package, const Package* other) const;
    bool conflictsWithInstalledOrNecessary(const Package* package);
    static bool isSameArch(const std::string& a, const std::string& b);
    static std::string dependencyText(const std::shared_ptr<Dependency>& dependency);
    /// The log line of one package of a list.
    static void logPackageLine(Log::level_t logLevel, Package* package);

    // Choice among providers. A dependency already resolved is skipped
    // unless force holds forceResolveAgain.
    static constexpr unsigned forceResolveAgain = 1;
    bool selectBestResolvers(const std::shared_ptr<Dependency>& dependency, int onLevel, unsigned force);
    int compareResolvers(const std::shared_ptr<Dependency>& dependency, Package* currBest, Package* currTest,
                         int onLevel);
    int cmpPriority(Package* currBest, Package* currTest);
    int cmpDirPriority(const Package* a, const Package* b) const;
    int cmpArchPriority(const Package* a, const Package* b) const;

    // The black list and the reasons.
    void appendBlackPackage(Package* package, const std::shared_ptr<Reason>& reason);
    using NewBlacks = std::map<Package*, std::shared_ptr<Reason>, Repository::ByCreation>;
    void blackSamePackages(NewBlacks& newBlacks, Package* package, const std::shared_ptr<Reason>& reason);
    void addBlackPackage(Package* package, const std::shared_ptr<Reason>& reason);
    void explainProblem(Package* package, std::vector<const Package*>& explained);
    void explainReason(Package* first, Package* second);

    // The solutions of the conflict, obsoletes and hardwired searches.
    bool obsoleteModeSolution(Package* package);
    bool upgradeModeSolution(Package* package);
    bool archModeSolution(const std::shared_ptr<Dependency>& dependency, Package* necessary);
    bool replaceModeSolution(const std::shared_ptr<Dependency>& dependency, Package* old, Package* necessary);
    void findHardwired(Package* necessary, Package* old, Package* requirer);

protected:
    // The conflict, obsoletes and hardwired searches, the trial comparison
    // and the trial choice of the package to give up.
    virtual void findHardwiredDependencies(Package* package);
    virtual void findObsoletesDependencies(Package* package);
    virtual void findConflicts(Package* package);
    virtual void findBackConflicts(Package* package);
    virtual int compareBranches(Package* currBest, Package* currTest);
    virtual int selectBlackPackage(Package* a, Package* b, const std::shared_ptr<Reason>& reason);

private:
    class Trial;
    class IndexView;
    struct Spread;
    struct DependencyHash {
        std::size_t operator()(const std::shared_ptr<Dependency>& d) const;
    };
    struct DependencyEqual {
        bool operator()(const std::shared_ptr<Dependency>& a, const std::shared_ptr<Dependency>& b) const;
    };

    using DependencySet = std::unordered_set<std::shared_ptr<Dependency>, DependencyHash, DependencyEqual>;
    // Names and dependencies whose removal line was written once in this
    // process; trials share them.
    static std::set<std::string> reportedConflictNames;
    static DependencySet reportedObsoletes;
    static DependencySet reportedHardwired;

    /// Runs the candidates attached to a solution's dependency through the
    /// choice among providers, deferring it when no choice is made.
    bool settleSolution(const std::shared_ptr<Dependency>& dependency, bool taken);
    /// The conflicts (back: from the other side) of a necessary package with installed ones.
    void solveConflicts(Package* package, bool back);
    /// Runs a trial to its end; false when it failed with a dependency
    /// error, whose text is then in failure. The statistics are those of the
    /// packages the trial added to the list it was handed.
    bool runTrial(Trial& trial, bool fromLast, Statistics& statistics, std::string& failure);
    /// A trial from the list handed, taken from the memo when one ran in a
    /// state that answers alike: a branch trial of the candidate appended to
    /// it when given is null, which starts from the candidate; otherwise one
    /// that rejects given for reason first and starts from the beginning.
    bool rememberedTrial(const std::vector<Package*>& handed, Package* candidate, Package* given,
                         const std::shared_ptr<Reason>& reason, Statistics& statistics, std::string& failure);
    /// The memo of the main resolution, when steps are remembered.
    TrialMemo* trialMemo();
    /// What a step taken in this resolver's state depends on besides its
    /// own arguments: the black list it sees and the repository's records.
    void addStateTo(std::vector<std::uintptr_t>& words) const;
    /// addStateTo's words, made again only when the state changed.
    const std::vector<std::uintptr_t>& stateWords() const;
    /// The records beyond the main repository's (those trials made).
    void addRecordsTo(std::vector<std::uintptr_t>& words) const;
    /// Asks one of the report sets whether the key is new (adding it).
    bool reportOnce(int set, const std::string& name, const std::shared_ptr<Dependency>& dependency);
    /// Adds to report set 0 (conflict names), 1 (obsoletes) or 2 (hardwired
    /// conflicts); false when it was there already.
    /// requestedSet, sorted on the first call after it changed.
    const std::vector<const Package*>& sortedRequested() const;
    static bool insertReported(int set, const std::string& name, const std::shared_ptr<Dependency>& dependency);
    /// The spreading of a rejection: the package and its twins are
    /// black-listed, then every package left without an acceptable provider.
    /// Given the packages a remembered spreading still had to visit, the
    /// first of them just rejected, it goes on from there.
    void spreadRejection(Package* package, const std::shared_ptr<Reason>& reason,
                         const std::vector<std::pair<Package*, std::shared_ptr<Reason>>>* pending);
    /// A remembered spreading of the spreading's key that asked about the
    /// black list what it answers now, the one that went furthest, becomes
    /// the one it goes on from.
    void findRememberedSpread(Spread& spread) const;
    /// The remembered spreading taken again: its lines and rejections, a
    /// requested package among them explained as the spreading would.
    void repeatSpread(Spread& spread);
    /// Notes for the trials under way that the spreading asked whether each
    /// of the first packages it took again was requested.
    void noteRejectedAsked(const Spread& spread, std::size_t asked) const;
    /// A requirement of a package that another one resolves.
    struct Edge {
        Package* requirer;
        std::shared_ptr<Dependency> require;
    };
    /// The requirements the package resolves, by requirer (in the order of
    /// getRequirers) and in each requirer's order; remembered for the main
    /// repository, made in local for a trial's copy with records of its own.
    const std::vector<Edge>& reverseEdges(Package* package, std::vector<Edge>& local);
    /// The end of addBlackPackage for a requested package: the report, and
    /// the error unless a newer package of its name replaces it.
    void rejectRequested(Package* package, const std::shared_ptr<Reason>& reason);
    /// A newer requirer is of no use when it needs only what the necessary package no longer provides.
    bool newerRequirerUsable(const Package* requirer, const Package* necessary);
    /// A copy of the package's requirements as the repository sees them,
    /// for walks whose calls may rebuild the repository's lists.
    std::vector<std::shared_ptr<Dependency>> requirementsOf(const Package* package) const;
    std::shared_ptr<Dependency> resolverOf(const Dependency& dependency, unsigned index) const
    {
        return repository->resolverOf(dependency, index);
    }

    /// The reason a package is black-listed for, here or in the resolvers
    /// a trial descends from; null when it is not.
    const std::shared_ptr<Reason>* blackReason(const Package* package) const;
    /// Puts a package on this resolver's black list.
    void addToBlackList(Package* package, const std::shared_ptr<Reason>& reason);
    /// Marks a package black in blackMarks.
    void markBlack(const Package* package);
    /// The packages trials added to the black list, here and in the trials
    /// this one descends from.
    std::vector<const Package*> trialBlackPackages() const;

    bool removalPlaceholderListed(const char* name);
    /// Whether a package of the name is listed, through the index of the list.
    bool nameListed(const char* name);
    /// The listed packages of a name, in no particular order.
    std::vector<Package*> listedOfName(const char* name);
    bool isListed(const Package* package);
    void syncIndex() const;
    void rebuildIndex() const;
    void pushListed(Package* package);
    /// Tells the trials under way that the list they were handed was asked
    /// about a name, about its removers, or read whole.
    void noteNameRead(const char* name) const;
    void noteDummiesRead() const;
    void noteWholeRead() const;
    /// logPackageLine for every package of the necessary list.
    void logNecessaryList(Log::level_t logLevel);
    /// The statistics of the packages of the list from begin to end, added to statistics.
    void countPackages(const std::vector<Package*>& list, std::size_t begin, std::size_t end,
                       Statistics& statistics) const;

    // The resolver's record, in its order; the caller sets level and os_arch.
    Repository* repository;
    std::vector<Package*>* necessaryList;
    Options options;

public:
    /// The level handed to the choice among providers; the install-step planner uses 5.
    std::int32_t level = 1;

private:
    std::vector<Package*> startList;
    std::vector<Package*> requested;

public:
    /// The operating system's architecture; "i386" counts as "i686".
    std::string os_arch;

private:
    std::list<std::shared_ptr<Dependency>> deferredList;
    DependencySet resolvedDependencies;
    std::map<Package*, std::shared_ptr<Reason>, Repository::ByCreation> blackList;
    // The same by hash, for the questions asked of it most.
    std::unordered_map<const Package*, const std::shared_ptr<Reason>*> blackIndex;
    // In a trial, the packages spreadings rejected are on its black list
    // too, each set up to the count given; a set a remembered spreading
    // rejected is shared, not copied.
    std::vector<std::pair<std::shared_ptr<const RejectedPackages>, std::size_t>> takenRejections;
    // One bit per package record, by creation serial, set for every package
    // black here or in the resolvers a trial descends from: most questions
    // are about packages that are not, and are answered by it alone.
    std::vector<std::uint64_t> blackMarks;
    // A trial's black list starts as its parent's, which stays unchanged
    // while the trial runs: it is read through the parent, not copied.
    const PkgManager* inheritedBlackList = nullptr;
    // The main resolution, whose memo its trials share.
    PkgManager* rootResolver = this;
    std::unique_ptr<TrialMemo> memo;
    // The spreading of a rejection under way, when it is remembered.
    Spread* spreadUnderWay = nullptr;
    // The last stateWords, and the sizes that tell whether they still hold.
    mutable std::vector<std::uintptr_t> stateCache;
    mutable std::array<std::size_t, 4> stateShown = {};
    // The main resolution's reverseEdges.
    std::unordered_map<const Package*, std::vector<Edge>> reverseEdgeCache;
    std::list<std::string> reportLines;

    // The necessary list by name, with each package's position: its
    // membership tests need no scan. It follows the list through every
    // change the resolver makes, and is built again when the list's size
    // shows a change made elsewhere. The positions of the dummy packages
    // answer the questions about removers that trials note.
    struct Listed {
        Package* package;
        std::size_t position;
    };
    mutable std::unordered_multimap<const char*, Listed> listedByName;
    mutable std::vector<std::size_t> listedDummies;
    mutable std::size_t indexedSize = 0;
    // The packages of requested and startList, sorted when requestedSorted
    // holds; sorted on the first question, as many trials never ask one.
    mutable std::vector<const Package*> requestedSet;
    mutable bool requestedSorted = false;
    Counters counters;
};

#endif
