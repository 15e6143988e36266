// The black list: rejecting a package, spreading the rejection through the packages that
// need it, and taking a remembered spreading again.

#include "resolver/PkgManager.h"

#include "common/Log.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "packages/Dependency.h"
#include "packages/Package.h"
#include "packages/Version.h"
#include "resolver/FunctionTracer.h"
#include "resolver/PkgManagerInternal.h"
#include "resolver/TrialMemo.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

using pkgManagerInternal::text;
using pkgManagerInternal::sameArch;
using pkgManagerInternal::sameNameVersionArch;
using pkgManagerInternal::byName;
using pkgManagerInternal::addReasonTo;

// The black list.

void PkgManager::appendBlackPackage(Package* package, const std::shared_ptr<Reason>& reason)
{
    FunctionTracer tracer([&] { return "appendBlackPackage " + text(*package); });
    if (blackState(package, true)) {
        Log::Line(Log::debug) << " DEBUG: something wrong happened. " << *package << " is already in black list!";
        return;
    }
    if (TrialMemo* remembered = trialMemo()) {
        // The main resolution's black list only grows, so its size tells its
        // content; what trials added is read through the spreading's questions.
        std::vector<std::uintptr_t> words = {3u, rootResolver->blackList.size()};
        addRecordsTo(words);
        words.push_back(reinterpret_cast<std::uintptr_t>(package));
        addReasonTo(words, reason.get());
        Spread spread(*remembered, TrialMemo::Key(std::move(words)));
        findRememberedSpread(spread);
        struct UnderWay {
            PkgManager& resolver;
            Spread* saved;
            ~UnderWay() { resolver.spreadUnderWay = saved; }
        } underWay{*this, spreadUnderWay};
        spreadUnderWay = &spread;
        if (spread.base) {
            ++counters.spreadsRemembered;
            repeatSpread(spread);
            if (spread.base->cut) {
                spreadRejection(package, reason, &spread.base->pending);
            }
        } else {
            spreadRejection(package, reason, nullptr);
        }
    } else {
        spreadRejection(package, reason, nullptr);
    }
    Log::Line(Log::info) << "appendBlackPackage: throw unhappy exception";
    logNecessaryList(Log::debug);
    throw unhappy();
}

void PkgManager::findRememberedSpread(Spread& spread) const
{
    const auto entries = spread.memo.cascadesOf(spread.key);
    if (entries.empty()) {
        return;
    }
    // The main resolution's part of the black list is told by the key.
    const std::vector<const Package*> added = trialBlackPackages();
    auto black = [this](const Package* p) { return blackReason(p) || p->getType() == Package::TYPE_REMOVED; };
    std::shared_ptr<const TrialMemo::CascadeEntry> best;
    std::size_t bestReach = 0;
    for (const auto& entry : entries) {
        const bool alike =
            std::all_of(entry->answered.begin(), entry->answered.end(), black) &&
            std::all_of(added.begin(), added.end(), [&entry](const Package* p) {
                return !std::binary_search(entry->queried.begin(), entry->queried.end(), p) ||
                       std::binary_search(entry->answered.begin(), entry->answered.end(), p);
            });
        // Of those that answer alike, the one that went furthest.
        std::size_t reach = entry->cut ? 0 : std::size_t(-1);
        for (std::size_t k = 0; entry->cut && k < entry->rejected.size(); ++k) {
            reach += entry->rejected[k].second;
        }
        if (alike && (!best || reach > bestReach)) {
            best = entry;
            bestReach = reach;
        }
    }
    spread.base = std::move(best);
}

namespace {

// The one line a part of a spreading taken again in a trial writes instead
// of its lines: the spreading that wrote them and what it black-listed. A
// part that stops at or goes on after a requested package, which is
// explained afresh, names it.
void logSpreadTakenAgain(std::uint64_t number, const RejectedPackages& rejected, std::size_t from, std::size_t to,
                         bool after, bool asFar)
{
    Log::Line line(Log::info);
    pkgManagerInternal::takenAgain(line, "Spreading", number);
    if (after && from > 0) {
        line << ", after " << *rejected.packages[from - 1].first;
    }
    if (asFar && to > 0) {
        line << ", as far as " << *rejected.packages[to - 1].first;
    }
    line << ": it black-lists " << to - from << " packages";
}

}  // namespace

void PkgManager::repeatSpread(Spread& spread)
{
    const TrialMemo::CascadeEntry& base = *spread.base;
    // The requested packages among those it rejected, in the order it
    // rejected them: at each, the spreading stops to explain it.
    std::vector<std::pair<std::size_t, std::size_t>> requestedAt;
    const std::vector<const Package*>& requested = sortedRequested();
    for (std::size_t part = 0; part < base.rejected.size(); ++part) {
        const auto& [packages, count] = base.rejected[part];
        for (const Package* p : requested) {
            if (const auto at = packages->indexOf(p, count)) {
                requestedAt.emplace_back(part, *at);
            }
        }
    }
    std::sort(requestedAt.begin(), requestedAt.end());
    requestedAt.erase(std::unique(requestedAt.begin(), requestedAt.end()), requestedAt.end());

    // In a trial the rejected packages join the black list as shared sets;
    // the main resolution's black list takes them one by one.
    const bool shared = this != rootResolver;
    const std::size_t firstTaken = takenRejections.size();
    if (shared) {
        for (const auto& rejected : base.rejected) {
            takenRejections.emplace_back(rejected.first, 0);
        }
    }
    std::size_t part = 0;
    std::size_t black = 0;
    std::size_t written = 0;
    std::size_t asked = 0;
    // Rejects up to and asks whether requested the packages before (toPart,
    // toPackage), writing the lines up to the point where it would ask about that one.
    auto goTo = [&](std::size_t toPart, std::size_t toPackage, std::size_t toItem) {
        for (; part <= toPart && part < base.rejected.size(); ++part) {
            const auto& [packages, count] = base.rejected[part];
            const std::size_t end = part == toPart ? toPackage : count;
            const std::size_t from = black;
            if (shared) {
                takenRejections[firstTaken + part].second = end;
                for (std::size_t k = black; k < end; ++k) {
                    markBlack(packages->packages[k].first);
                }
            } else {
                for (; black < end; ++black) {
                    addToBlackList(packages->packages[black].first, packages->packages[black].second);
                }
            }
            asked += end - black;
            black = end;
            const auto& segment = base.segments[part];
            const std::size_t lines = part == toPart ? toItem : segment->items.size();
            if (shared && base.numbers[part] != 0) {
                if (written < lines) {
                    logSpreadTakenAgain(base.numbers[part], *packages, from, end, written > 0,
                                        lines < segment->items.size());
                }
            } else {
                spread.memo.repeat(segment, written, lines);
            }
            written = lines;
            if (part == toPart) {
                return;
            }
            black = 0;
            written = 0;
        }
    };
    for (const auto& [at, index] : requestedAt) {
        const auto& packages = *base.rejected[at].first;
        goTo(at, index + 1, packages.items[index]);
        Package* requested = packages.packages[index].first;
        try {
            rejectRequested(requested, packages.packages[index].second);
        } catch (...) {
            noteRejectedAsked(spread, asked);
            if (FunctionTracer::traced()) {
                FunctionTracer::exitLine("addBlackPackage " + text(*requested), true);
            }
            throw;
        }
    }
    goTo(base.rejected.size(), 0, 0);
    noteRejectedAsked(spread, asked);
}

void PkgManager::noteRejectedAsked(const Spread& spread, std::size_t asked) const
{
    // Whether each of the first packages it rejected was requested is a
    // question about the list a trial was handed: by name for a few, the
    // whole list for many.
    TrialMemo* remembered = rootResolver->memo.get();
    if (!remembered || !remembered->inTrial()) {
        return;
    }
    if (asked > 32) {
        remembered->noteWhole();
        return;
    }
    for (const auto& [packages, count] : spread.base->rejected) {
        for (std::size_t k = 0; k < count && asked > 0; ++k, --asked) {
            noteNameRead(packages->packages[k].first->getName());
        }
    }
}

void PkgManager::spreadRejection(Package* package, const std::shared_ptr<Reason>& reason,
                                 const std::vector<std::pair<Package*, std::shared_ptr<Reason>>>* pending)
{
    Spread* spread = spreadUnderWay;
    if (spread) {
        if (this != rootResolver) {
            // In a trial the spreading gets a number, so that one taken again
            // can name it in one line. The line stays out of the recording:
            // the main resolution writes that again as its own lines.
            spread->number = TrialMemo::numberStep();
            Log::Line line(Log::info);
            line << "Spreading " << spread->number << ": the rejection of " << *package;
            if (pending) {
                line << ", going on after " << *pending->front().first;
            }
        }
        spread->scope.emplace(spread->memo);
        spread->rejected = std::make_shared<RejectedPackages>();
        if (this != rootResolver) {
            takenRejections.emplace_back(spread->rejected, std::size_t(-1));
        }
    }
    NewBlacks newBlacks;
    if (pending) {
        newBlacks.insert(pending->begin(), pending->end());
    } else {
        blackSamePackages(newBlacks, package, reason);
        for (const auto& entry : newBlacks) {
            if (entry.first != package) {
                Log::Line(Log::info) << "Black list package " << *entry.first << " too (same name,ver,arch)";
            }
        }
    }
    if (spread) {
        spread->pending = &newBlacks;
    }
    bool resumed = pending != nullptr;
    while (!newBlacks.empty()) {
        const auto first = newBlacks.begin();
        Package* black = first->first;
        const std::shared_ptr<Reason> why = first->second;
        if (resumed) {
            // The remembered spreading went as far as the question whether
            // this package, which it had just rejected, was requested.
            resumed = false;
            if (FunctionTracer::traced()) {
                FunctionTracer::exitLine("addBlackPackage " + text(*black), false);
            }
        } else {
            Log::Line(Log::info) << "Migrating " << *black << " to blacklist ";
            addBlackPackage(black, why);
        }
        newBlacks.erase(first);
        std::vector<Edge> local;
        for (const Edge& edge : reverseEdges(black, local)) {
            Package* requirer = edge.requirer;
            const std::shared_ptr<Dependency>& require = edge.require;
            bool satisfied = false;
            for (unsigned i = 0; !satisfied; ++i) {
                std::shared_ptr<Dependency> resolver = resolverOf(*require, i);
                if (!resolver) {
                    break;
                }
                Package* owner = resolver->getOwner();
                satisfied = !blackState(owner, true) && !sameNameVersionArch(owner, black);
            }
            if (satisfied || blackState(requirer, true)) {
                continue;
            }
            newBlacks[requirer] = std::make_shared<ReasonUnresolved>(require);
            Log::Line(Log::info) << "Add package " << *requirer << " to black list"
                                 << " because its dependency '" << *require
                                 << "' resolved only by black-listed package " << *black << ".";
        }
    }
    if (spread && spread->scope) {
        spread->remember(false);
    }
}

const std::vector<PkgManager::Edge>& PkgManager::reverseEdges(Package* package, std::vector<Edge>& local)
{
    // The requirements of the main repository do not change while it is
    // resolved; a trial's copy that made records of its own or rebuilt
    // links keeps them apart, and is asked itself.
    const Repository* main = rootResolver->repository;
    const bool shared = repository == main || (repository->getPackages().size() == main->getPackages().size() &&
                                               repository->overlayRecords() == main->overlayRecords());
    std::vector<Edge>* edges = &local;
    if (shared) {
        const auto [known, added] = rootResolver->reverseEdgeCache.try_emplace(package);
        if (!added) {
            return known->second;
        }
        edges = &known->second;
    }
    // A requirement the package resolves shares a name, and so a hash, with
    // one of its provides.
    std::vector<std::uint64_t> provided = {package->selfProvide()->hash()};
    for (const auto& provide : package->getProvides()) {
        provided.push_back(provide->hash());
    }
    std::sort(provided.begin(), provided.end());
    for (Package* requirer : repository->getRequirers(package)) {
        for (const auto& require : repository->requiresOf(requirer)) {
            if (std::binary_search(provided.begin(), provided.end(), require->hash()) &&
                require->isResolvedBy(package)) {
                edges->push_back(Edge{requirer, require});
            }
        }
    }
    return *edges;
}

void PkgManager::blackSamePackages(NewBlacks& newBlacks, Package* package, const std::shared_ptr<Reason>& reason)
{
    FunctionTracer tracer([&] { return "blackSamePackages for " + text(*package); });
    Log::Line(Log::debug) << "DEBUG: blackSamePackages " << *package << " because \"" << *reason << "\"";
    for (Package* twin : byName(repository, package->getName())) {
        if (!(twin->version() == package->version()) || !sameArch(twin, package)) {
            continue;
        }
        if (newBlacks.count(twin)) {
            Log::Line(Log::debug) << "it is already in newBlacks list, skipping.";
            continue;
        }
        if (blackState(twin, false)) {
            Log::Line(Log::debug) << "it is already in blackList, skipping.";
            continue;
        }
        if (auto* unresolved = dynamic_cast<const ReasonUnresolved*>(reason.get())) {
            Log::Line(Log::debug) << "Debug: PkgManager::blackSamePackages: find " << *unresolved->dependency << " in "
                                  << *twin;
            std::shared_ptr<Dependency> own;
            for (const auto& require : repository->requiresOf(twin)) {
                if (require->equals(unresolved->dependency)) {
                    own = require;
                    break;
                }
            }
            if (own) {
                newBlacks[twin] = std::make_shared<ReasonUnresolved>(own);
            } else {
                Log::Line(Log::debug) << "Debug: package " << *twin << " not black listed!";
            }
        } else if (auto* clash = dynamic_cast<const ReasonClash*>(reason.get())) {
            Package* other = package == clash->first ? clash->second : clash->first;
            newBlacks[twin] = std::make_shared<ReasonClash>(twin, other);
        } else if (dynamic_cast<const ReasonReport*>(reason.get())) {
            newBlacks[twin] = reason;
        } else {
            Log::Line(Log::info) << "DEBUG: reason is undefined type";
        }
    }
}

void PkgManager::addBlackPackage(Package* package, const std::shared_ptr<Reason>& reason)
{
    FunctionTracer tracer([&] { return "addBlackPackage " + text(*package); });
    if (blackState(package, false)) {
        Log::Line(Log::debug) << "already in blacklisted, skip";
        return;
    }
    // A spreading under way in a trial puts the packages it rejects in a set of its own.
    Spread* spread = spreadUnderWay;
    const bool recorded = spread && spread->scope;
    if (!recorded || this == rootResolver) {
        addToBlackList(package, reason);
    }
    Log::Line(Log::debug) << "addBlackPackage: " << package->getFileName() << " (" << static_cast<const void*>(package)
                          << ")";
    if (recorded) {
        spread->rejected->add(package, reason, spread->memo.itemsRecorded());
        markBlack(package);
    }
    if (!isRequested(package)) {
        return;
    }
    if (recorded) {
        // What follows reads the list under way: the spreading is
        // remembered up to here, to go on from here where it is not requested.
        spread->remember(true);
    }
    rejectRequested(package, reason);
}

void PkgManager::rejectRequested(Package* package, const std::shared_ptr<Reason>& reason)
{
    Log::Line(Log::warning) << "The requested package \"" << package->getName()
                            << "\" could not be installed: " << reason->text();
    if (auto* clash = dynamic_cast<const ReasonClash*>(reason.get())) {
        if (clash->second == package) {
            throw MORVANE_INTERNAL_ERROR();
        }
        if (clash->second->getName() == package->getName() && clash->second->version() > package->version()) {
            Log::Line(Log::warning) << "Allow to replace build package" << *package << "\n  with newer package "
                                    << *clash->second;
            return;
        }
    }
    Log::Line(Log::info) << "    ---- start dependency problems explanation -----";
    std::vector<const Package*> explained;
    explainProblem(package, explained);
    Log::Line(Log::info) << "    ---- end dependency problems explanation -----";
    throw error(error::classDependencies, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
        << formatMessage("err_deps_resolve_build", {text(*package)});
}
