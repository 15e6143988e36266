/*
 * Keeps the list of package records and answers who provides, requires, conflicts with or
 * obsoletes whom. Reading a cache file or adding a package extends the list and marks the derived
 * caches stale; a later query rebuilds the cache it needs, and the relation caches draw on the
 * provides cache in turn. Tables are read through -> and changed through edit() or cleared(). An
 * overlay copy keeps its own requirement lists and resolver links instead of changing the records
 * it shares with its parent. Nothing here deletes a record, so plain pointers are used throughout.
 */
#include "packages/Repository.h"

#include "common/Log.h"
#include "common/Progress.h"
#include "common/Termination.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "packages/Dependency.h"
#include "packages/DependencyFile.h"
#include "packages/RecordTwins.h"
#include "packages/Source.h"
#include "packages/StringPool.h"
#include "packages/Version.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <unordered_map>

namespace {

// One hook serves every repository of the process. It is allocated and never deleted, so it can
// still be used while static objects are torn down.
Repository::downloadedHook_t& downloadedHook()
{
    static auto* hook = new Repository::downloadedHook_t;
    return *hook;
}

std::string printed(const Dependency& d)
{
    std::ostringstream os;
    d.print(os);
    return os.str();
}

// PairMap::of returns a reference, so a lookup that finds nothing needs an empty list that
// outlives the call.
const std::vector<Package*>& noPackages()
{
    static const std::vector<Package*> empty;
    return empty;
}

// Keeps the first record of those with the greatest version: a later record
// wins only when its version is strictly greater.
void keepNewer(Package*& best, Package* candidate)
{
    if (!best || candidate->version() > best->version()) {
        best = candidate;
    }
}

}  // namespace

// Compares serials rather than addresses, so the order does not depend on where the sources lie in
// memory.
bool Repository::ByCreation::operator()(const Source* a, const Source* b) const
{
    return a->getSerial() < b->getSerial();
}

// Each step multiplies by 5 and adds the byte: "ab" gives 5 * 97 + 98 = 583. Going through signed
// char makes byte 0xFF count as -1 whether or not plain char is signed; overflow wraps modulo
// 2^64.
std::uint64_t Repository::NameTraits::keyHash(const char* name)
{
    std::uint64_t h = 0;
    for (const char* c = name; *c; ++c) {
        h = 5 * h + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(*c)));
    }
    return h;
}

// Searches the whole list of a, so the cost grows with the pairs a already has. The result tells
// the caller whether the mirrored pair has to be recorded too.
bool Repository::PairMap::add(Package* a, Package* b)
{
    std::vector<Package*>& list = lists[a];
    if (std::find(list.begin(), list.end(), b) != list.end()) {
        return false;
    }
    list.push_back(b);
    return true;
}

// Compares with the last entry only, in constant time. Repeats are caught only while all pairs
// with the same b arrive in one run: b1, b1, b2 is stored as b1, b2, but b1, b2, b1 would keep b1
// twice.
void Repository::PairMap::addRun(Package* a, Package* b)
{
    std::vector<Package*>& list = lists[a];
    if (list.empty() || list.back() != b) {
        list.push_back(b);
    }
}

bool Repository::PairMap::contains(const Package* a, const Package* b) const
{
    const std::vector<Package*>& list = of(a);
    return std::find(list.begin(), list.end(), b) != list.end();
}

// Uses find instead of the index operator, so asking about a record without pairs adds no entry to
// the map.
const std::vector<Package*>& Repository::PairMap::of(const Package* a) const
{
    auto it = lists.find(a);
    return it == lists.end() ? noPackages() : it->second;
}

namespace {

// The mark an erased record leaves in the record set: no record lies at address 1.
const Package* const erasedRecord = reinterpret_cast<const Package*>(std::uintptr_t(1));

}  // namespace

// The multiplication spreads the address bits and the shift takes higher ones, since the low bits
// of aligned addresses are alike. The mask needs a slot count that is a power of two and not zero.
std::size_t Repository::RecordSet::slotOf(const Package* p) const
{
    auto h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)) * 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(h >> 17) & (slots.size() - 1);
}

void Repository::RecordSet::rehash(std::size_t slotCount)
{
    std::vector<const Package*> old(slotCount, nullptr);
    old.swap(slots);
    // Erased marks are not carried over, so after a rehash the used slots are just the live
    // records.
    used = live;
    for (const Package* p : old) {
        if (p && p != erasedRecord) {
            std::size_t k = slotOf(p);
            while (slots[k]) {
                k = (k + 1) & (slots.size() - 1);
            }
            slots[k] = p;
        }
    }
}

bool Repository::RecordSet::insert(const Package* p)
{
    // Erased marks count as used, because a probe passes over them as well. At most three quarters
    // may be taken, so an empty slot always ends a probe: in 64 slots the 49th entry triggers the
    // rehash, as 4 * 49 > 3 * 64.
    if (slots.empty() || 4 * (used + 1) > 3 * slots.size()) {
        std::size_t n = 64;
        // Sized by the live records alone, so a table filled with erased marks need not grow. With
        // 20 live records 64 slots are enough; with 48 the loop goes on to 128.
        while (n < 2 * (live + 1)) {
            n *= 2;
        }
        rehash(n);
    }
    std::size_t k = slotOf(p);
    std::size_t* firstErased = nullptr;
    std::size_t erasedSlot = 0;
    for (; slots[k]; k = (k + 1) & (slots.size() - 1)) {
        if (slots[k] == p) {
            return false;
        }
        // The first erased slot is only remembered, because p may still be stored further along
        // the chain and must not be entered twice.
        if (slots[k] == erasedRecord && !firstErased) {
            erasedSlot = k;
            firstErased = &erasedSlot;
        }
    }
    // A reused slot was already counted in used when it was first filled; only a fresh slot raises
    // the count.
    if (firstErased) {
        k = erasedSlot;
    } else {
        ++used;
    }
    slots[k] = p;
    ++live;
    return true;
}

void Repository::RecordSet::erase(const Package* p)
{
    if (slots.empty()) {
        return;
    }
    for (std::size_t k = slotOf(p); slots[k]; k = (k + 1) & (slots.size() - 1)) {
        if (slots[k] == p) {
            // A mark, not an empty slot: emptying it would cut the chain and hide records that
            // were placed behind this one. The count of used slots therefore stays.
            slots[k] = erasedRecord;
            --live;
            return;
        }
    }
}

bool Repository::RecordSet::contains(const Package* p) const
{
    if (slots.empty()) {
        return false;
    }
    for (std::size_t k = slotOf(p); slots[k]; k = (k + 1) & (slots.size() - 1)) {
        if (slots[k] == p) {
            return true;
        }
    }
    return false;
}

// Starts again without slots, which drops all erased marks; the first insert allocates the table.
// An empty list leaves no slots at all, the case erase and contains test for first.
void Repository::RecordSet::assign(const std::vector<Package*>& list)
{
    slots.clear();
    live = used = 0;
    for (const Package* p : list) {
        insert(p);
    }
}

Repository::Repository() : Repository(262144) {}

// Every cache begins stale, so the first query that needs one builds it from the list.
Repository::Repository(std::size_t providesHint)
    : names(100),
      provides(providesHint),
      namesStale(true),
      providesStale(true),
      requiresStale(true),
      conflictsStale(true),
      obsoletesStale(true)
{
}

Repository::Repository(const Repository& other) = default;

// Once the flag is set, resolveRequires and linkResolvers put their results into this copy's
// overlay maps and leave the requirement lists and links of the shared records alone.
Repository::Repository(const Repository& parent, overlay_t) : Repository(parent)
{
    overlay = true;
}

// Covers the list, the record set and every cache that is written through edit() or cleared(); a
// new table of that kind belongs here too.
void Repository::unshare()
{
    packages.edit();
    listed.edit();
    names.edit();
    provides.edit();
    providerToRequirer.edit();
    declarerToConflicting.edit();
    conflictingToDeclarer.edit();
    obsoleterToObsoleted.edit();
    obsoletedToObsoleter.edit();
    unresolvedMap.edit();
}

Repository::~Repository()
{
    for (Source* source : sources) {
        // A copied repository lists the same sources although each of them points back to one
        // repository, so only the one it points to clears the pointer.
        if (source->repo == this) {
            source->repo = nullptr;
        }
    }
}

// Ownership ends here on purpose: the list, the caches and the removers hold plain pointers, which
// stay valid even after a record has left the list.
Package* Repository::keepForever(std::unique_ptr<Package> record)
{
    return record.release();
}

void Repository::setPackageDownloadedHook(downloadedHook_t hook)
{
    downloadedHook() = std::move(hook);
}

// Only the flags change. The tables keep their old contents until a query rebuilds them.
void Repository::markAllStale()
{
    namesStale = providesStale = requiresStale = conflictsStale = obsoletesStale = true;
}

void Repository::getBriefInfo()
{
    Log::Line(Log::warning) << "repository: Get brief packages info for all sources";
    // A source may leave the set while another one reads (it cannot add
    // one), so walk a snapshot.
    std::vector<Source*> snapshot(sources.begin(), sources.end());
    for (Source* source : snapshot) {
        source->getBrief();
    }
}

void Repository::getFullInfo()
{
    Log::Line(Log::warning) << "repository: Get full packages info for all sources";
    std::vector<Source*> snapshot(sources.begin(), sources.end());
    for (Source* source : snapshot) {
        source->getFull();
    }
}

// False means only that the file could not be opened. Errors during the reading come out as
// exceptions, and the file is closed then too.
bool Repository::addFromCacheFile(const std::string& path, Package::type_t type, dups_mode_t mode, Source* source)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!file) {
        return false;
    }
    addFromCache(file.get(), type, mode, source);
    return true;
}

void Repository::addFromCache(std::FILE* file, Package::type_t type, dups_mode_t mode, Source* source)
{
    // A failed read must not leave half its records behind: a later retry of
    // the same source would list them twice.
    const std::size_t before = packages->size();
    try {
        readRecords(file, type, mode, source);
    } catch (...) {
        // The records appended by this reading start at index before. They leave the record set
        // first, while the list still names them, and only then is the list cut.
        for (std::size_t i = before; i < packages->size(); ++i) {
            listed.edit().erase((*packages)[i]);
        }
        packages.edit().resize(before);
        markAllStale();
        throw;
    }
    // The names cache that readRecords may have built does not know the records appended after it,
    // so it is stale again by now.
    markAllStale();
}

void Repository::readRecords(std::FILE* file, Package::type_t type, dups_mode_t mode, Source* source)
{
    // List positions of the records present before this call, so that a
    // replacement costs no search of the list.
    std::unordered_map<const Package*, std::size_t> position;
    // Plain appending needs neither the names cache nor the positions, so that mode skips the cost
    // of both.
    if (mode != dups_add_all) {
        updateNamesCache();
        position.reserve(packages->size());
        for (std::size_t i = 0; i < packages->size(); ++i) {
            position.emplace((*packages)[i], i);
        }
    }
    int lineCounter = 0;
    RecordTwins twins;
    for (int c; (c = getc_unlocked(file)) != EOF;) {
        checkTermination();
        if (std::isspace(c)) {
            continue;
        }
        // The first byte that is not white space belongs to the next record; it is pushed back so
        // that the parser sees the record whole.
        ungetc(c, file);
        std::unique_ptr<Package> created = Package::createFromCache(file, lineCounter, twins);
        if (!created) {
            continue;
        }
        created->setType(static_cast<char>(type));
        created->setSource(source);
        Package* record = keepForever(std::move(created));
        if (mode == dups_add_all) {
            append(record);
            continue;
        }
        Package* duplicate = nullptr;
        // The names cache still shows the state before this reading, so a new record is compared
        // with earlier ones and not with those just read. Architectures are compared by address,
        // which relies on interned texts.
        for (Package* present : names->equalRange(record->getName())) {
            if (present->getSource() == source && present->getArch() == record->getArch() &&
                present->version() == record->version()) {
                duplicate = present;
                break;
            }
        }
        // A duplicate replaced earlier in this same reading is no longer
        // listed; the record is then appended like a new one.
        auto at = duplicate ? position.find(duplicate) : position.end();
        if (at == position.end()) {
            append(record);
            continue;
        }
        duplicate->copyRelations(*record);
        // The new record takes over the old one's place, so the list keeps its order and the other
        // stored positions stay right.
        packages.edit()[at->second] = record;
        listed.edit().erase(duplicate);
        listed.edit().insert(record);
        position.erase(at);
    }
    if (twins.repeated() > 0) {
        std::ostringstream what;
        what << "The package list of ";
        if (source) {
            source->printName(what);
        } else {
            what << "the repository";
        }
        twins.log(what.str());
    }
}

// The list and the record set must change together, because addPackage asks only the set whether a
// record is listed. Stale flags are left to the callers.
void Repository::append(Package* package)
{
    packages.edit().push_back(package);
    listed.edit().insert(package);
}

// Looks before it calls edit(), so a drop that matches nothing opens neither table for writing.
// The remaining records keep their order. The predicate may run twice on a record, so it must have
// no side effects.
template <class Drop>
void Repository::dropListed(Drop drop)
{
    if (std::none_of(packages->begin(), packages->end(), drop)) {
        return;
    }
    packages_t& list = packages.edit();
    list.erase(std::remove_if(list.begin(), list.end(), drop), list.end());
    listed.edit().assign(list);
}

// Compares the pointer only: another record with the same name and version is still added. When
// the record is listed already, nothing changes, its source included.
bool Repository::addPackage(Package* package, Source* source)
{
    if (listed->contains(package)) {
        return false;
    }
    append(package);
    markAllStale();
    package->setSource(source);
    return true;
}

void Repository::keepSystemPackagesOnly()
{
    dropListed([](const Package* p) { return p->getType() != Package::TYPE_SYSTEM; });
    markAllStale();
    // The removers made so far are no longer listed; a later removal of the
    // same name must get a listed one again.
    removers.clear();
}

void Repository::purgeRemoved()
{
    dropListed([](const Package* p) { return p->getType() == Package::TYPE_REMOVED; });
}

void Repository::downloadPackages(const packages_t& list)
{
    auto remote = [](const Package* p) { return p->getSource() && p->getSource()->isRemote(); };
    Progress progress;
    // Remote packages are counted beforehand because only they make a step below: of five packages
    // with two from remote sources, the count is 2.
    progress.stage(3, static_cast<int>(std::count_if(list.begin(), list.end(), remote)));
    for (Package* package : list) {
        checkTermination();
        if (!remote(package)) {
            continue;
        }
        progress.step("download", Messages::getMessage("download_file") + package->getName());
        package->getSource()->downloadPackage(package);
        // Runs only after downloadPackage has returned; a download that throws ends the loop
        // without calling the hook for its package.
        if (downloadedHook()) {
            downloadedHook()(package->getName());
        }
    }
}

void Repository::updateNamesCache()
{
    Log::Line(Log::info) << " (update package names cache) ";
    NamesCache& cache = names.cleared();
    cache.reserve(packages->size());
    for (Package* p : *packages) {
        cache.insert(p);
    }
    namesStale = false;
}

Repository::NameRange Repository::findByName(const char* name)
{
    if (namesStale) {
        updateNamesCache();
    }
    return names->equalRange(name);
}

// Several versions of one name may be installed; the greatest wins, and among equal versions the
// one met first. Null when none is installed.
Package* Repository::getInstalledPackage(const char* name)
{
    Package* best = nullptr;
    for (Package* p : findByName(name)) {
        if (p->getType() == Package::TYPE_SYSTEM) {
            keepNewer(best, p);
        }
    }
    return best;
}

Package* Repository::getNewestPackage(const std::string& name)
{
    return findNewest(name, Package::Predicate());
}

Package* Repository::findNewest(const std::string& name, const Package::Predicate& predicate)
{
    Package* best = nullptr;
    for (Package* p : findByName(internString(name))) {
        if (predicate.accept(p)) {
            keepNewer(best, p);
        }
    }
    return best;
}

Package* Repository::findPackage(const char* name, const Version& version, const std::string& arch)
{
    for (Package* p : findByName(name)) {
        // Here arch is a std::string, so the architecture is compared as text and need not be
        // interned.
        if (p->version() == version && arch == p->getArch()) {
            return p;
        }
    }
    return nullptr;
}

void Repository::updateProvidesCacheIfStale()
{
    if (!providesStale) {
        return;
    }
    Log::Line(Log::info) << "Regenerate packages provides cache.";
    ProvidesCache& cache = provides.cleared();
    std::size_t count = 0;
    // Counting first lets the cache reserve its full size once instead of growing while it is
    // filled.
    for (const Package* p : *packages) {
        count += p->getProvides().size();
    }
    cache.reserve(count);
    for (Package* p : *packages) {
        checkTermination();
        for (const auto& provide : p->getProvides()) {
            cache.insert(provide);
        }
    }
    // Cleared last, so a rebuild ended early by an exception leaves the cache stale and the next
    // query starts over.
    providesStale = false;
}

// The range holds candidates, not answers, so callers still test each entry, with matches() or by
// name, before they use it.
Repository::ProvideRange Repository::updateProvidesCache(const Dependency& dependency)
{
    updateProvidesCacheIfStale();
    return provides->equalRange(&dependency);
}

// Several records may provide the text; the owner with the greatest version is returned, the first
// of them on a tie, and null when there is none.
Package* Repository::findProviders(const std::string& text)
{
    DependencyLogical wanted(text, nullptr);
    Package* best = nullptr;
    for (const auto& provide : updateProvidesCache(wanted)) {
        if (provide->name() == text) {
            keepNewer(best, provide->getOwner());
        }
    }
    return best;
}

// Collects for each requirement the matching provides of other packages, links them as its
// resolvers and records the requirer under each provider. A requirement the record meets itself is
// dropped. One without a provider is logged unless ignored, and for a record that is not a system
// package it is stored; a later one of the same record replaces it.
void Repository::resolveRequires()
{
    Log::Line(Log::debug) << "Resolve requires dependencies in repository.";
    PairMap& requirers = providerToRequirer.cleared();
    requiresStale = false;
    // The matching provides of one requirement; they stay in the provides
    // cache, which nothing changes while requirements are resolved.
    std::vector<std::shared_ptr<Dependency>> found;
    std::vector<std::shared_ptr<Dependency>> kept;
    for (std::size_t i = 0; i < packages->size(); ++i) {
        checkTermination();
        Package* p = (*packages)[i];
        // A trial's copy works on its own list of the record's requirements.
        const Requirements requirements = requiresOf(p);
        // The loop walks a copy because removeRequire changes the record's own list. Both drop the
        // same entry each time, so index j fits both.
        kept.assign(requirements.begin(), requirements.end());
        bool dropped = false;
        std::size_t j = 0;
        while (j < kept.size()) {
            Dependency& requirement = *kept[j];
            found.clear();
            bool removed = false;
            for (const auto& provide : updateProvidesCache(requirement)) {
                if (!requirement.matches(provide.get())) {
                    continue;
                }
                Package* q = provide->getOwner();
                if (q == p) {
                    // The record satisfies this requirement itself.
                    removed = true;
                    // Provides already collected for this requirement are thrown away by the clear
                    // at the start of the next round.
                    break;
                }
                // Another record of the same name is no provider here: it is neither linked nor
                // counted, so the requirement may still end up unresolved.
                if (q->getName() != p->getName()) {
                    found.push_back(provide);
                }
            }
            if (removed) {
                if (!overlay) {
                    p->removeRequire(static_cast<unsigned>(j));
                }
                // The next requirement moves into place j, so j is not advanced: when B is dropped
                // from A, B, C at index 1, C is looked at next, also at index 1.
                kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(j));
                dropped = true;
                continue;
            }
            linkResolvers(requirement, found);
            for (const auto& provide : found) {
                // Every pair with requirer p is recorded here, in p's turn.
                requirers.addRun(provide->getOwner(), p);
            }
            if (found.empty()) {
                std::string text = printed(requirement);
                if (!Dependency::isIgnored(text)) {
                    Log::Line(Log::warning) << "Warning: unresolved requires '" << text << "' from " << *p;
                    if (p->getType() != Package::TYPE_SYSTEM) {
                        unresolvedMap.edit()[p] = kept[j];
                    }
                }
            }
            ++j;
        }
        // Only a shortened list is stored; for the other records requiresOf falls back to the
        // record's own list.
        if (overlay && dropped) {
            overlayRequires[p] = kept;
        }
    }
}

void Repository::linkResolvers(Dependency& requirement, const std::vector<std::shared_ptr<Dependency>>& found)
{
    if (!overlay) {
        requirement.clearResolvers();
        for (const auto& provide : found) {
            requirement.addResolver(provide);
        }
        return;
    }
    // A trial's copy keeps links that differ from the record's for itself.
    bool same = true;
    // Runs one index past the end of found, so a surplus resolver counts as a difference too: with
    // two found, indexes 0 and 1 must agree and index 2 must give null.
    for (unsigned k = 0; same && k <= found.size(); ++k) {
        std::shared_ptr<Dependency> present = requirement.getResolver(k);
        same = k < found.size() ? present == found[k] : !present;
    }
    // Equal links need no entry of their own, and one left from an earlier resolving would hide
    // the record's links.
    if (same) {
        overlayResolvers.erase(&requirement);
    } else {
        overlayResolvers[&requirement] = found;
    }
}

Repository::Requirements Repository::requiresOf(const Package* package) const
{
    if (!overlayRequires.empty()) {
        auto own = overlayRequires.find(package);
        if (own != overlayRequires.end()) {
            // An entry of the overlay wins even when it is empty, which means that every
            // requirement was dropped. The range points into that list, so it must not outlive a
            // change to it.
            return Requirements(own->second.data(), own->second.data() + own->second.size());
        }
    }
    const Package::dependencies_t& requirements = package->getRequires();
    return Requirements(requirements.begin(), requirements.end());
}

// Null marks the end of the resolvers in both cases, which lets callers count upwards until they
// meet it.
std::shared_ptr<Dependency> Repository::resolverOf(const Dependency& requirement, unsigned index) const
{
    if (!overlayResolvers.empty()) {
        auto own = overlayResolvers.find(&requirement);
        if (own != overlayResolvers.end()) {
            return index < own->second.size() ? own->second[index] : std::shared_ptr<Dependency>();
        }
    }
    return requirement.getResolver(index);
}

// Looks at direct requirements only, and reads the links as the last resolving left them without
// refreshing stale ones.
bool Repository::dependsOn(const Package* package, const Package* other) const
{
    for (const auto& require : requiresOf(package)) {
        for (unsigned k = 0;; ++k) {
            std::shared_ptr<Dependency> resolver = resolverOf(*require, k);
            if (!resolver) {
                break;
            }
            if (resolver->getOwner() == other) {
                return true;
            }
        }
    }
    return false;
}

const Repository::packages_t& Repository::getRequirers(const Package* package)
{
    if (requiresStale) {
        resolveRequires();
    }
    return providerToRequirer->of(package);
}

// Reads what the last resolving recorded and never starts one itself, so call getRequirers first
// when the list has changed.
std::shared_ptr<Dependency> Repository::getUnresolved(const Package* package) const
{
    auto it = unresolvedMap->find(package);
    return it == unresolvedMap->end() ? std::shared_ptr<Dependency>() : it->second;
}

void Repository::updateConflictsCache()
{
    Log::Line(Log::info) << "(regen conflicts cache) ";
    declarerToConflicting.cleared();
    conflictingToDeclarer.cleared();
    conflictsStale = false;
    for (std::size_t i = 0; i < packages->size(); ++i) {
        // Declared conflicts come first for each record, so the file check can skip a pair that is
        // already known.
        recordDeclaredConflicts((*packages)[i]);
        recordFileConflicts((*packages)[i]);
    }
}

void Repository::recordDeclaredConflicts(Package* p)
{
    for (const auto& conflict : p->getConflicts()) {
        for (const auto& provide : updateProvidesCache(*conflict)) {
            if (!conflict->matches(provide)) {
                continue;
            }
            Package* q = provide->getOwner();
            // "Provides: X" with "Conflicts: X" is the usual way to keep other
            // providers of X away; it never makes a record conflict with itself.
            if (q == p) {
                continue;
            }
            // Only p's own pairs are searched: they are few.
            if (declarerToConflicting.edit().add(p, q)) {
                // All pairs declared by p arrive during p's turn, so checking the last entry is
                // enough on this side.
                conflictingToDeclarer.edit().addRun(q, p);
            }
        }
    }
}

// Two packages conflict by files when both provide the same file and its link target or digest
// differs. Directories are left out, since many packages may share one.
void Repository::recordFileConflicts(Package* p)
{
    for (const auto& own : p->getProvides()) {
        if (!own->isFile()) {
            continue;
        }
        auto* file = static_cast<const DependencyFile*>(own.get());
        if (file->isDirectory()) {
            continue;
        }
        for (const auto& provide : updateProvidesCache(*file)) {
            // A lookup with a file as the key must yield files only; the cast below depends on it.
            if (!provide->isFile()) {
                throw MORVANE_INTERNAL_ERROR();
            }
            auto* other = static_cast<const DependencyFile*>(provide.get());
            Package* q = other->getOwner();
            // Records of one name are left out when the architecture or the version agrees, which
            // covers p itself. Version 1.0 for i386 is thus not compared with 2.0 for i386 or 1.0
            // for x86_64, but it is with 2.0 for x86_64.
            if (q->getName() == p->getName() && (q->getArch() == p->getArch() || q->version() == p->version())) {
                continue;
            }
            // One differing file is enough for a pair, so further shared files are neither
            // compared nor logged.
            if (declarerToConflicting->contains(p, q)) {
                continue;
            }
            // An MD5 and a SHA-256 digest of the same content differ; only
            // digests of the same kind tell different contents apart.
            if (file->getMd5() && other->getMd5() && file->hasWideDigest() != other->hasWideDigest()) {
                continue;
            }
            if (file->getLink() == other->getLink() && file->md5Text() == other->md5Text()) {
                continue;
            }
            Log::Line(Log::debug) << "Warning: packages conflict by files detected: package " << *p
                                  << "\n  conflict with package " << *q << "\n  both have file " << *file
                                  << " with different md5 sum.";
            declarerToConflicting.edit().add(p, q);
            conflictingToDeclarer.edit().addRun(q, p);
        }
    }
}

// Gives the records that declare a conflict against package; getConflicted gives the opposite
// direction, those package itself declares against.
const Repository::packages_t& Repository::getConflicting(const Package* package)
{
    if (conflictsStale) {
        updateConflictsCache();
    }
    return conflictingToDeclarer->of(package);
}

const Repository::packages_t& Repository::getConflicted(const Package* package)
{
    if (conflictsStale) {
        updateConflictsCache();
    }
    return declarerToConflicting->of(package);
}

// Asks one direction only, whether a is recorded as conflicting with b; a caller that wants either
// direction has to ask twice.
bool Repository::conflicts(const Package* a, const Package* b)
{
    const packages_t& list = getConflicted(a);
    return std::find(list.begin(), list.end(), b) != list.end();
}

void Repository::updateObsoletesCache()
{
    Log::Line(Log::info) << "(regen obsoletes cache) ";
    obsoleterToObsoleted.cleared();
    obsoletedToObsoleter.cleared();
    obsoletesStale = false;
    for (Package* p : *packages) {
        recordObsoletes(p);
    }
}

void Repository::recordObsoletes(Package* p)
{
    for (const auto& obsolete : p->getObsoletes()) {
        for (const auto& provide : updateProvidesCache(*obsolete)) {
            if (!obsolete->matches(provide)) {
                continue;
            }
            Package* q = provide->getOwner();
            // Records of the same name are left out, so a package never obsoletes another version
            // of itself. The mirrored pair is added only when the first one is new.
            if (q->getName() != p->getName() && obsoleterToObsoleted.edit().add(p, q)) {
                obsoletedToObsoleter.edit().addRun(q, p);
            }
        }
    }
}

// Gives the records that obsolete package; getObsoleted gives those that package obsoletes.
const Repository::packages_t& Repository::getObsoleters(const Package* package)
{
    if (obsoletesStale) {
        updateObsoletesCache();
    }
    return obsoletedToObsoleter->of(package);
}

const Repository::packages_t& Repository::getObsoleted(const Package* package)
{
    if (obsoletesStale) {
        updateObsoletesCache();
    }
    return obsoleterToObsoleted->of(package);
}

// Makes a dummy record whose only purpose is to obsolete name. There is one for each name: a
// second call returns the first remover and adds nothing to the list.
Package* Repository::addRemoverFor(const std::string& name)
{
    auto known = removers.find(name);
    if (known != removers.end()) {
        return known->second;
    }
    auto made = std::make_unique<Package>("dummy_obsoleter_" + name, "0.0");
    made->setType(Package::TYPE_DUMMY);
    made->setFileName("dummy_remover_for_" + name);
    made->addObsolete(name);
    Package* remover = keepForever(std::move(made));
    append(remover);
    // The pairs go straight into the obsoletes caches without a full rebuild. If those caches are
    // stale at this point, the later rebuild meets the remover in the list anyway.
    recordObsoletes(remover);
    Log::Line(Log::debug) << "addRemoverFor: add package for obsolete " << name;
    removers[name] = remover;
    return remover;
}
