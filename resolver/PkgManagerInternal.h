#ifndef RESOLVER_PKGMANAGERINTERNAL_H
#define RESOLVER_PKGMANAGERINTERNAL_H

// What the resolver's sources share, and nothing else includes: small
// helpers on packages, the view of the list's index that the memo of trials
// reads, and the record of a spreading rejection.

#include "common/Log.h"
#include "packages/Package.h"
#include "packages/Version.h"
#include "resolver/PkgManager.h"
#include "resolver/Reason.h"
#include "resolver/TrialMemo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace pkgManagerInternal {

inline std::string text(const Package& p)
{
    std::ostringstream os;
    os << p;
    return os.str();
}

inline char typeOf(const Package* p)
{
    return static_cast<char>(p->getType());
}

inline bool sameArch(const Package* a, const Package* b)
{
    return std::strcmp(a->getArch(), b->getArch()) == 0;
}

// Same name, an equal version and the same architecture text.
inline bool sameNameVersionArch(const Package* a, const Package* b)
{
    return a->getName() == b->getName() && a->version() == b->version() && sameArch(a, b);
}

// The records of a name as a list of their own: the calls made for each of
// them may add records to the repository and so rebuild its caches.
inline std::vector<Package*> byName(Repository* repository, const char* name)
{
    std::vector<Package*> result;
    for (Package* p : repository->findByName(name)) {
        result.push_back(p);
    }
    return result;
}

// Of two candidates, the one that alone has a property wins: 1 (currBest)
// or -1 (currTest), with the line that says why; 0 when both or neither have it.
inline int favourSole(bool bestHas, bool testHas, const char* bestWins, const char* testWins)
{
    if (bestHas && !testHas) {
        Log::Line(Log::debug) << bestWins;
        return 1;
    }
    if (testHas && !bestHas) {
        Log::Line(Log::debug) << testWins;
        return -1;
    }
    return 0;
}

inline int clampLevel(int level)
{
    return level < 1 ? 1 : (level > 5 ? 5 : level);
}

// A reason as the words of a memo key: its kind and what it names.
inline void addReasonTo(std::vector<std::uintptr_t>& words, const Reason* reason)
{
    auto word = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
    if (auto* unresolved = dynamic_cast<const ReasonUnresolved*>(reason)) {
        words.insert(words.end(), {1u, word(unresolved->dependency.get())});
    } else if (auto* clash = dynamic_cast<const ReasonClash*>(reason)) {
        words.insert(words.end(), {2u, word(clash->first), word(clash->second)});
    } else {
        words.insert(words.end(), {3u, word(reason)});
    }
}

// The start of the one line a trial or a spreading taken again from the
// memo writes instead of its own: the number it ran under, which its first
// line gave, so that the reader finds what it did there.
inline Log::Line& takenAgain(Log::Line& line, const char* step, std::uint64_t number)
{
    return line << step << " " << number << " again, as it ran";
}

}  // namespace pkgManagerInternal

// The index answers what a trial asks of the list its parent hands it.
class PkgManager::IndexView : public TrialMemo::ListView {
public:
    explicit IndexView(const PkgManager& resolver) : resolver(resolver) { resolver.syncIndex(); }

    void named(const char* name, std::size_t limit, std::vector<std::uintptr_t>& out) const override
    {
        const auto range = resolver.listedByName.equal_range(name);
        const std::size_t countAt = out.size();
        out.push_back(0);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.position < limit) {
                out.push_back(it->second.position);
                out.push_back(reinterpret_cast<std::uintptr_t>(it->second.package));
            }
        }
        const std::size_t count = (out.size() - countAt - 1) / 2;
        out[countAt] = count;
        if (count > 1) {
            // Position order, whatever order the index keeps them in.
            std::vector<std::pair<std::uintptr_t, std::uintptr_t>> pairs;
            for (std::size_t k = 0; k < count; ++k) {
                pairs.emplace_back(out[countAt + 1 + 2 * k], out[countAt + 2 + 2 * k]);
            }
            std::sort(pairs.begin(), pairs.end());
            for (std::size_t k = 0; k < count; ++k) {
                out[countAt + 1 + 2 * k] = pairs[k].first;
                out[countAt + 2 + 2 * k] = pairs[k].second;
            }
        }
    }

    void dummies(std::size_t limit, std::vector<std::uintptr_t>& out) const override
    {
        const std::size_t countAt = out.size();
        out.push_back(0);
        for (std::size_t position : resolver.listedDummies) {
            if (position < limit) {
                out.push_back(position);
                out.push_back(reinterpret_cast<std::uintptr_t>((*resolver.necessaryList)[position]));
                ++out[countAt];
            }
        }
    }

    Package* at(std::size_t position) const override { return (*resolver.necessaryList)[position]; }

private:
    const PkgManager& resolver;
};

// A spreading of a rejection that is remembered: what it asked of the black
// list, the packages it rejected, and the recording of the part run here,
// which follows the part taken from a remembered spreading when there is one.
struct PkgManager::Spread {
    Spread(TrialMemo& owner, TrialMemo::Key spreadKey) : memo(owner), key(std::move(spreadKey)) {}

    // A question whether a package is on the black list, in the part run
    // here. What matters is the answer before the spreading began: a package
    // on the list then cannot have been rejected by it, one it rejected was
    // not on the list before, so the answers are sorted out at the end.
    void asked(const Package* package, bool black)
    {
        if (scope) {
            questions.emplace_back(package, black);
        }
    }

    // Ends the recording of the part run here and remembers the spreading as
    // far as it went: to its end, or cut at the first of pending, which it
    // just rejected and which was requested.
    void remember(bool cut)
    {
        std::shared_ptr<const TrialMemo::Recording> recording = scope->finish();
        scope.reset();
        if (!recording) {
            return;
        }
        auto entry = std::make_shared<TrialMemo::CascadeEntry>();
        entry->key = key;
        if (base) {
            entry->segments = base->segments;
            entry->numbers = base->numbers;
            entry->rejected = base->rejected;
        }
        entry->segments.push_back(std::move(recording));
        entry->numbers.push_back(number);
        entry->rejected.emplace_back(rejected, rejected->packages.size());
        auto own = [&entry](const Package* package) {
            for (const auto& [packages, count] : entry->rejected) {
                if (packages->indexOf(package, count)) {
                    return true;
                }
            }
            return false;
        };
        std::vector<const Package*> queried;
        std::vector<const Package*> answered;
        queried.reserve(questions.size());
        for (const auto& [package, black] : questions) {
            if (!black) {
                queried.push_back(package);
            } else if (!own(package)) {
                queried.push_back(package);
                answered.push_back(package);
            }
        }
        // Sorted, for the questions of a later spreading of the same key.
        auto merged = [](const std::vector<const Package*>* before, std::vector<const Package*> all) {
            if (before) {
                all.insert(all.end(), before->begin(), before->end());
            }
            std::sort(all.begin(), all.end());
            all.erase(std::unique(all.begin(), all.end()), all.end());
            return all;
        };
        entry->queried = merged(base ? &base->queried : nullptr, std::move(queried));
        entry->answered = merged(base ? &base->answered : nullptr, std::move(answered));
        entry->cut = cut;
        if (cut) {
            entry->pending.assign(pending->begin(), pending->end());
        }
        memo.store(std::move(entry));
    }

    TrialMemo& memo;
    TrialMemo::Key key;
    // The remembered spreading this one goes on from, if any.
    std::shared_ptr<const TrialMemo::CascadeEntry> base;
    // The part run here: its recording while it lasts, the packages it
    // rejected, and the questions about the black list it asked with their
    // answers then.
    std::optional<TrialMemo::Scope> scope;
    // Its number in a trial, which its first line gives; 0 in the main resolution.
    std::uint64_t number = 0;
    std::shared_ptr<RejectedPackages> rejected;
    std::vector<std::pair<const Package*, bool>> questions;
    // The packages the part run here still has to visit.
    const NewBlacks* pending = nullptr;
};

#endif
