#ifndef PACKAGES_REPOSITORY_H
#define PACKAGES_REPOSITORY_H

#include "packages/ChainedHashTable.h"
#include "packages/Dependency.h"
#include "packages/HostPackageStates.h"
#include "packages/Package.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class Source;
class Version;

/// The set of all packages one run knows, with lazily rebuilt lookup caches.
///
/// Records are shared by plain pointer and never freed: dropping a record
/// from the list or destroying the repository leaves it alive, and one record
/// may be listed by several repositories at once. Package sources register
/// themselves and fill the repository in a brief and a full pass.
///
/// Five caches (names, provides, requires, conflicts, obsoletes) are rebuilt
/// on the first query after the package list changed; each has its own stale
/// flag. The names and provides caches are hash tables whose order of equal
/// elements is fixed by their insertion history (see ChainedHashTable), and
/// "first in cache order" tie-breaks of the queries follow that order.
/// Ranges and lists returned by queries stay valid until the next rebuild of
/// the cache they come from. Used by one thread at a time.
class Repository {
public:
    /// Orders records and sources by creation, so that orders "by identity"
    /// are the same from run to run.
    struct ByCreation {
        bool operator()(const Package* a, const Package* b) const { return a->getSerial() < b->getSerial(); }
        bool operator()(const Source* a, const Source* b) const;
    };

private:
    struct NameTraits {
        static std::uint64_t hash(const Package* p) { return keyHash(p->getName()); }
        static std::uint64_t keyHash(const char* name);
        static bool same(const Package* stored, const Package* p) { return stored->getName() == p->getName(); }
        static bool same(const Package* stored, const char* name) { return stored->getName() == name; }
    };
    struct ProvideTraits {
        static std::uint64_t hash(const std::shared_ptr<Dependency>& d) { return d->hash(); }
        static std::uint64_t keyHash(const Dependency* d) { return d->hash(); }
        static bool same(const std::shared_ptr<Dependency>& stored, const std::shared_ptr<Dependency>& d)
        {
            return stored->sameName(d.get());
        }
        static bool same(const std::shared_ptr<Dependency>& stored, const Dependency* d)
        {
            return stored->sameName(d);
        }
    };

    /// Pairs of records, each pair once, grouped by their first record; the
    /// second records of one first record keep the order in which they were
    /// recorded.
    class PairMap {
    public:
        /// Records (a, b) unless present (a search of a's pairs, which are
        /// few where this is used); true when it was new.
        bool add(Package* a, Package* b);
        /// Records (a, b) unless it is a's last pair: for callers that record
        /// every pair whose second record is b in one run, so that this test
        /// finds every repetition without a search.
        void addRun(Package* a, Package* b);
        bool contains(const Package* a, const Package* b) const;
        /// The second records of the pairs of a, in recording order.
        const std::vector<Package*>& of(const Package* a) const;
        void clear() { lists.clear(); }
        PairMap emptyCopy() const { return PairMap(); }

    private:
        std::unordered_map<const Package*, std::vector<Package*>> lists;
    };

    /// A set of record pointers by open addressing: one vector, cheap to copy.
    class RecordSet {
    public:
        /// False when p is in the set already.
        bool insert(const Package* p);
        void erase(const Package* p);
        bool contains(const Package* p) const;
        /// The set of exactly the records of list.
        void assign(const std::vector<Package*>& list);

    private:
        std::size_t slotOf(const Package* p) const;
        void rehash(std::size_t slotCount);

        std::vector<const Package*> slots;
        std::size_t live = 0;
        std::size_t used = 0;  // live entries and left-behind marks
    };

    /// A cache that a repository and its copies share until one of them
    /// changes it: copying a repository, which a trial resolution does
    /// again and again, copies none of the caches' contents.
    template <class T>
    class Shared {
    public:
        template <class... Args>
        explicit Shared(Args&&... args) : object(std::make_shared<T>(std::forward<Args>(args)...))
        {
        }
        const T& operator*() const { return *object; }
        const T* operator->() const { return object.get(); }
        /// The cache to add to: a copy of its own first when it is shared.
        T& edit()
        {
            if (object.use_count() > 1) {
                object = std::make_shared<T>(*object);
            }
            return *object;
        }
        /// The cache emptied for a rebuild, with its size kept; a new one when it is shared.
        T& cleared()
        {
            if (object.use_count() > 1) {
                object = std::make_shared<T>(object->emptyCopy());
            } else {
                object->clear();
            }
            return *object;
        }

    private:
        std::shared_ptr<T> object;
    };

    using NamesCache = ChainedHashTable<Package*, const char*, NameTraits>;
    using ProvidesCache = ChainedHashTable<std::shared_ptr<Dependency>, const Dependency*, ProvideTraits>;

public:
    /// How addFromCache treats a record that is already present: 0 adds
    /// every record read; 2 puts a record in the place of the present record
    /// of the same name, version, architecture and source.
    enum dups_mode_t { dups_add_all = 0, dups_replace_same_source = 2 };

    using packages_t = std::vector<Package*>;
    using NameRange = NamesCache::Range;
    using ProvideRange = ProvidesCache::Range;

    /// An empty repository with every cache stale.
    Repository();
    /// The same, with a provides cache sized for about providesHint provides
    /// rather than a distribution's, for a few records such as a fuzz
    /// target's input holds. As the cache grows, its lookups yield equal
    /// provides in another order than those of the default size.
    explicit Repository(std::size_t providesHint);
    /// The member-wise copy: the list, the sources, every cache with its
    /// order and stale flag, the unresolved map and the remover memo are
    /// copied; records, their dependencies and the sources are shared.
    Repository(const Repository& other);
    Repository& operator=(const Repository&) = delete;
    /// A trial's copy: as the member-wise copy, except that rebuilding its
    /// requirement links changes no shared record. Requirement lists and
    /// resolver links that would change are kept in the copy instead, and
    /// requiresOf and resolverOf read them there; everything else falls
    /// through to the shared records.
    struct overlay_t {};
    Repository(const Repository& parent, overlay_t);
    /// Releases the repository's own containers only; sources registered
    /// here that are still alive forget it.
    ~Repository();
    /// Gives the repository containers of its own for the list and every
    /// cache it shares with the repositories it was copied from or to: a
    /// copy followed by this costs what a copy that shared nothing would.
    void unshare();

    /// Every listed record in the order of addition.
    const packages_t& getPackages() const { return *packages; }

    /// Asks every registered source for its brief records.
    void getBriefInfo();
    /// Asks every registered source for its full records (brief first when not yet read).
    void getFullInfo();
    /// Reads records in the package cache line format to the end of file and
    /// adds them with the given type and source. A failure leaves no record
    /// of this call in the list (records that replaced a duplicate in mode 2
    /// stay), marks every cache stale and passes the reader's error on.
    void addFromCache(std::FILE* file, Package::type_t type, dups_mode_t mode, Source* source);
    /// addFromCache over the file at path; false, and nothing read, when the
    /// file cannot be opened.
    bool addFromCacheFile(const std::string& path, Package::type_t type, dups_mode_t mode, Source* source);
    /// Appends a record not yet listed and sets its source; false, and
    /// nothing changes, when the same record is listed already.
    bool addPackage(Package* package, Source* source);
    /// Drops every record that is not installed ('s'); also forgets the dummy removers made so far.
    void keepSystemPackagesOnly();
    /// Takes the records of type 'z' out of the list. The caches are not
    /// marked stale and may yield them until their next rebuild.
    void purgeRemoved();
    /// Downloads the listed records of remote sources in order, as progress stage 3.
    void downloadPackages(const packages_t& list);

    /// Rebuilds the names cache at once.
    void updateNamesCache();
    /// The records with that interned name, in cache order.
    NameRange findByName(const char* name);
    /// The installed record of that interned name with the greatest version
    /// (the first in cache order among equals), or null.
    Package* getInstalledPackage(const char* name);
    /// The record of that name with the greatest version, whatever its type;
    /// the first in cache order among equals; null when none.
    Package* getNewestPackage(const std::string& name);
    /// As getNewestPackage over the records the predicate accepts.
    Package* findNewest(const std::string& name, const Package::Predicate& predicate);
    /// The first record in cache order with that name, an equal version and exactly that architecture.
    Package* findPackage(const char* name, const Version& version, const std::string& arch);

    /// The provides that share the dependency's name (a file dependency: its
    /// path), in cache order, rebuilding the cache first when stale. They are
    /// candidates, to be tested with Dependency::matches.
    ProvideRange updateProvidesCache(const Dependency& dependency);
    /// The newest owner of a provide whose name is exactly text, or null; a
    /// versioned text therefore finds nothing.
    Package* findProviders(const std::string& text);

    /// Links every requirement of every listed record to its providers and
    /// rebuilds the provider-to-requirer cache. A requirement a record
    /// satisfies itself is removed from it; unresolved ones are logged.
    void resolveRequires();
    /// A record's requirements as this repository sees them (a trial's copy
    /// may have dropped some that the record still holds).
    class Requirements {
    public:
        using const_iterator = const std::shared_ptr<Dependency>*;
        Requirements(const_iterator first, const_iterator last) : first(first), last(last) {}
        const_iterator begin() const { return first; }
        const_iterator end() const { return last; }
        std::size_t size() const { return static_cast<std::size_t>(last - first); }
        const std::shared_ptr<Dependency>& operator[](std::size_t index) const { return first[index]; }

    private:
        const_iterator first;
        const_iterator last;
    };
    Requirements requiresOf(const Package* package) const;
    /// The requirement's resolver at index as this repository sees it; empty past the end.
    std::shared_ptr<Dependency> resolverOf(const Dependency& requirement, unsigned index) const;
    /// One of the package's requirements has a resolver owned by other, as this repository sees it.
    bool dependsOn(const Package* package, const Package* other) const;
    /// The requirement lists and resolver links a trial's copy keeps for itself.
    std::size_t overlayRecords() const { return overlayRequires.size() + overlayResolvers.size(); }

    /// The records whose requirements the given record satisfies, each once.
    const packages_t& getRequirers(const Package* package);
    /// The last requirement found unresolved for a record not of type 's', or empty.
    std::shared_ptr<Dependency> getUnresolved(const Package* package) const;
    const std::map<const Package*, std::shared_ptr<Dependency>, ByCreation>& unresolved() const
    {
        return *unresolvedMap;
    }

    void updateConflictsCache();
    /// The records that conflict with the given one from their side.
    const packages_t& getConflicting(const Package* package);
    /// The records the given one conflicts with.
    const packages_t& getConflicted(const Package* package);
    /// b is among getConflicted(a).
    bool conflicts(const Package* a, const Package* b);

    void updateObsoletesCache();
    /// The records that obsolete the given one.
    const packages_t& getObsoleters(const Package* package);
    /// The records the given one obsoletes.
    const packages_t& getObsoleted(const Package* package);

    /// The dummy record "dummy_obsoleter_<name>" (type 'd') that obsoletes
    /// every record providing name; made and listed once per name.
    Package* addRemoverFor(const std::string& name);

    /// Takes over a record made for a repository, so that it lives for the
    /// rest of the process as every listed record must; returns it. (Records
    /// made with new lie in the records' storage, which is never given back.)
    static Package* keepForever(std::unique_ptr<Package> record);

    /// A package that the system's package tool holds in a state other than
    /// installed and at rest (unfinished, reinstall-required, held or
    /// deselected while installed): the product it identifies is there,
    /// and every run must say in what state.
    struct Unfinished {
        std::shared_ptr<const Version> version;
        hostpackages::State state = hostpackages::State::atRest;
    };
    /// Replaces the unfinished packages of the system, by name; the system
    /// source sets them each time it reads the installed packages.
    void setUnfinishedPackages(std::map<std::string, Unfinished> packages) { unfinished = std::move(packages); }
    /// The unfinished package of that name, or null.
    const Unfinished* findUnfinished(const std::string& name) const
    {
        const auto found = unfinished.find(name);
        return found == unfinished.end() ? nullptr : &found->second;
    }

    /// Called with the package name after each package downloadPackages
    /// fetched; the products progress registry installs itself here.
    using downloadedHook_t = std::function<void(const std::string& packageName)>;
    static void setPackageDownloadedHook(downloadedHook_t hook);

private:
    friend class Source;

    void registerSource(Source* source) { sources.insert(source); }
    void unregisterSource(Source* source) { sources.erase(source); }
    void markAllStale();
    void updateProvidesCacheIfStale();
    void recordObsoletes(Package* package);
    /// Makes found the requirement's resolvers, in a trial's copy without changing the record.
    void linkResolvers(Dependency& requirement, const std::vector<std::shared_ptr<Dependency>>& found);
    void recordDeclaredConflicts(Package* package);
    void recordFileConflicts(Package* package);
    void readRecords(std::FILE* file, Package::type_t type, dups_mode_t mode, Source* source);
    void append(Package* package);
    template <class Drop>
    void dropListed(Drop drop);

    // The list and, for the one-record-once test of addPackage, its records
    // as a set; shared with copies like the caches.
    Shared<packages_t> packages;
    Shared<RecordSet> listed;
    std::set<Source*, ByCreation> sources;

    Shared<NamesCache> names;
    Shared<ProvidesCache> provides;
    Shared<PairMap> providerToRequirer;
    Shared<PairMap> declarerToConflicting;
    Shared<PairMap> conflictingToDeclarer;
    Shared<PairMap> obsoleterToObsoleted;
    Shared<PairMap> obsoletedToObsoleter;
    using UnresolvedMap = std::map<const Package*, std::shared_ptr<Dependency>, ByCreation>;
    Shared<UnresolvedMap> unresolvedMap;
    std::map<std::string, Package*> removers;
    std::map<std::string, Unfinished> unfinished;

    // A trial's copy: what it would have changed in shared records.
    bool overlay = false;
    std::unordered_map<const Package*, std::vector<std::shared_ptr<Dependency>>> overlayRequires;
    std::unordered_map<const Dependency*, std::vector<std::shared_ptr<Dependency>>> overlayResolvers;

    bool namesStale;
    bool providesStale;
    bool requiresStale;
    bool conflictsStale;
    bool obsoletesStale;
};

#endif
