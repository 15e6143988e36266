/*
 * Parses and prints dependency entries and decides whether one satisfies another.
 * DependencyLogical::parse() interns the name and takes a pooled version; matches(), sameName()
 * and hash() then work on the name's pointer, and matchOrder() orders the versions. Resolvers are
 * recorded through addResolver() in a process-wide table, of which the entry keeps just a slot
 * number and a small count. Lasting entries share a single reference count, by which the table
 * tells them from the others.
 */
#include "packages/Dependency.h"

#include "common/Log.h"
#include "packages/Package.h"
#include "packages/RecordStorage.h"
#include "packages/StringPool.h"
#include "packages/Version.h"

#include <cstring>
#include <new>
#include <ostream>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace {

bool in(int value, std::initializer_list<int> set)
{
    for (int v : set) {
        if (v == value) {
            return true;
        }
    }
    return false;
}

const char* relationText(int relation)
{
    switch (relation) {
    case DependencyLogical::relEq:
        return " = ";
    case DependencyLogical::relLt:
        return " < ";
    case DependencyLogical::relLe:
        return " <= ";
    case DependencyLogical::relGe:
        return " >= ";
    case DependencyLogical::relGt:
        return " > ";
    default:
        return nullptr;
    }
}

// The version order used for matching: a non-zero epoch given on one side
// only decides, an epoch of 0 on one side only is ignored, and a release
// missing on either side counts as equal.
int matchOrder(const Version& a, const Version& b)
{
    // 1:2.0 against 3.0 answers 1 at once, while 0:2.0 against 3.0 goes on to compare 2.0 with
    // 3.0. This is no order to sort by: 2.0-1 and 2.0-2 both equal 2.0, yet differ from each
    // other.
    if (a.hasEpoch() && b.hasEpoch()) {
        auto ea = static_cast<std::uint64_t>(a.epoch());
        auto eb = static_cast<std::uint64_t>(b.epoch());
        if (ea != eb) {
            return ea < eb ? -1 : 1;
        }
    } else if (a.hasEpoch() && a.epoch() != 0) {
        return 1;
    } else if (b.hasEpoch() && b.epoch() != 0) {
        return -1;
    }
    int c = Version::segmentCompare(a.versionText(), b.versionText());
    if (c == 0 && !a.releaseText().empty() && !b.releaseText().empty()) {
        c = Version::segmentCompare(a.releaseText(), b.releaseText());
    }
    return c;
}

// The one reference count of the lasting entries: it owns nothing and is
// never released.
const std::shared_ptr<void>& lastingOwner()
{
    // The null pointer comes with a deleter so that a control block exists; a default-made
    // shared_ptr has none and could not be told from an empty one. The object is not deleted, so
    // the count stays above zero even while statics are destroyed at exit.
    static auto* owner = new std::shared_ptr<void>(static_cast<void*>(nullptr), [](void*) {});
    return *owner;
}

bool isLasting(const std::shared_ptr<Dependency>& entry)
{
    return !entry.owner_before(lastingOwner()) && !lastingOwner().owner_before(entry);
}

// The resolvers of every entry that has some. The first one lies in a slot
// of a table that grows in blocks and reuses freed slots: a lasting provide
// by its address, since it never goes away, any other by a weak reference
// kept beside the table. The second and later resolvers, which few entries
// have (a requirement several packages satisfy), lie in a map beside it.
// Used by one thread at a time, like the entries themselves.
class ResolverTable {
public:
    std::uint32_t take(const std::shared_ptr<Dependency>& provide)
    {
        std::uint32_t slot;
        if (!freeSlots.empty()) {
            slot = freeSlots.back();
            freeSlots.pop_back();
        } else {
            // Raised before use, so the first slot is 1. Slot 4095 still lies in block 0; slot
            // 4096 gives 4096 / 4096 = 1 and adds block 1.
            slot = ++used;
            if (slot / perBlock >= blocks.size()) {
                blocks.emplace_back(new const Dependency*[perBlock]());
            }
        }
        if (provide && isLasting(provide)) {
            at(slot) = provide.get();
        } else {
            // A null cell sends lock() and give() to the weak map.
            at(slot) = nullptr;
            weak[slot] = provide;
        }
        return slot;
    }

    std::shared_ptr<Dependency> lock(std::uint32_t slot)
    {
        if (const Dependency* lastingEntry = at(slot)) {
            return Dependency::lasting(const_cast<Dependency*>(lastingEntry));
        }
        auto it = weak.find(slot);
        return it == weak.end() ? std::shared_ptr<Dependency>() : it->second.lock();
    }

    void give(std::uint32_t slot, const Dependency* entry, bool withMore)
    {
        // Read before the cell is cleared, since null is what tells that weak holds this slot.
        if (!at(slot)) {
            weak.erase(slot);
        }
        at(slot) = nullptr;
        freeSlots.push_back(slot);
        if (withMore) {
            more.erase(entry);
        }
    }

    std::vector<std::weak_ptr<Dependency>>& moreOf(const Dependency* entry) { return more[entry]; }

private:
    static constexpr std::uint32_t perBlock = 4096;

    const Dependency*& at(std::uint32_t slot) { return blocks[slot / perBlock][slot % perBlock]; }

    std::vector<std::unique_ptr<const Dependency*[]>> blocks;
    std::uint32_t used = 0;  // slot 0 stays unused: it means none
    std::vector<std::uint32_t> freeSlots;
    std::unordered_map<std::uint32_t, std::weak_ptr<Dependency>> weak;
    std::unordered_map<const Dependency*, std::vector<std::weak_ptr<Dependency>>> more;
};

ResolverTable& resolverTable()
{
    // Not deleted, because ~Dependency() reaches it through clearResolvers(), and entries may be
    // destroyed as late as process exit.
    static auto* table = new ResolverTable;
    return *table;
}

}  // namespace

Dependency::Dependency(Package* ownerPackage) : Dependency(ownerPackage, otherKind) {}

Dependency::Dependency(Package* ownerPackage, kind_t entryKind)
    : owner(ownerPackage ? ownerPackage : dummyMasterPackage()), resolverSlot(0), kind(entryKind), resolverCount(0)
{
}

Dependency::~Dependency()
{
    clearResolvers();
}

void Dependency::addResolver(const std::shared_ptr<Dependency>& provide)
{
    if (resolverCount == 0) {
        resolverSlot = resolverTable().take(provide);
        resolverCount = 1;
        return;
    }
    resolverTable().moreOf(this).push_back(provide);
    // The count stops at 2, so it cannot overflow its byte; the true number is the list's size
    // plus one.
    resolverCount = 2;
}

std::shared_ptr<Dependency> Dependency::getResolver(unsigned index) const
{
    if (resolverCount == 0) {
        return std::shared_ptr<Dependency>();
    }
    if (index == 0) {
        return resolverTable().lock(resolverSlot);
    }
    if (resolverCount < 2) {
        return std::shared_ptr<Dependency>();
    }
    // Index 0 is the slot, so index 1 is more[0]. A destroyed provide in the middle gives an empty
    // pointer too, so an empty answer does not prove that the end is reached.
    const std::vector<std::weak_ptr<Dependency>>& more = resolverTable().moreOf(this);
    return index - 1 < more.size() ? more[index - 1].lock() : std::shared_ptr<Dependency>();
}

void Dependency::clearResolvers()
{
    // After a first call the count is 0, so a second one does not give the slot back again, which
    // would hand it to two entries.
    if (resolverCount > 0) {
        resolverTable().give(resolverSlot, this, resolverCount > 1);
    }
    resolverSlot = 0;
    resolverCount = 0;
}

bool Dependency::isResolvedBy(Package* package) const
{
    for (unsigned k = 0;; ++k) {
        std::shared_ptr<Dependency> provide = package->getProvide(k);
        if (!provide) {
            break;
        }
        if (matches(provide)) {
            return true;
        }
    }
    return matches(package->selfProvide());
}

std::shared_ptr<Dependency> Dependency::lasting(Dependency* entry)
{
    // The aliasing constructor: the result points at entry but counts on lastingOwner(), so
    // dropping the last copy neither destroys the entry nor frees its storage.
    return std::shared_ptr<Dependency>(lastingOwner(), entry);
}

bool Dependency::isRpmlib(const char* text)
{
    return std::strncmp(text, "rpmlib(", 7) == 0;
}

bool Dependency::isIgnored(const std::string& text)
{
    return isRpmlib(text.c_str());
}

Package* Dependency::dummyMasterPackage()
{
    // Lives for the whole process, like every package record.
    static Package* master = [] {
        auto* p = new Package("dummy_masterpackage_for_dependency", "1.2.3");
        p->setType('d');
        return p;
    }();
    return master;
}

std::ostream& operator<<(std::ostream& os, const Dependency& d)
{
    return d.print(os);
}

DependencyLogical::DependencyLogical(const std::string& text, Package* ownerArgument)
    : Dependency(ownerArgument, logicalKind), relation(relNone), ownsVersion(false), depName(nullptr), version(nullptr)
{
    // Runs inside the constructor, so the virtual makeVersion() called there is this class's own,
    // not an override in a derived class.
    parse(text, ownerArgument);
}

// The name pointer is shared, being interned, while the version is copied to the heap. Resolvers
// are not taken over, as the base constructor starts with none.
DependencyLogical::DependencyLogical(const DependencyLogical& other)
    : Dependency(other.owner, logicalKind),
      relation(other.relation),
      ownsVersion(other.version != nullptr),
      depName(other.depName),
      version(other.version ? new Version(*other.version) : nullptr)
{
}

DependencyLogical::~DependencyLogical()
{
    if (ownsVersion) {
        delete version;
    }
}

std::shared_ptr<Dependency> DependencyLogical::make(const std::string& text, Package* owner)
{
    // An ordinary heap block: entries made this way (build descriptions,
    // records changed by hand) may be dropped again and give their memory back.
    return std::make_shared<DependencyLogical>(text, owner);
}

DependencyLogical::DependencyLogical(FromView, std::string_view text, Package* ownerArgument)
    : Dependency(ownerArgument, logicalKind), relation(relNone), ownsVersion(false), depName(nullptr), version(nullptr)
{
    parse(text, ownerArgument);
}

std::shared_ptr<Dependency> DependencyLogical::makeLasting(std::string_view text, Package* owner)
{
    void* storage = recordStorage::take(sizeof(DependencyLogical), alignof(DependencyLogical));
    return lasting(::new (storage) DependencyLogical(FromView(), text, owner));
}

void DependencyLogical::check(std::string_view text, Package* owner)
{
    // Building a temporary runs the same parse() as makeLasting(), so both fail on the same texts,
    // but no record storage is taken.
    const DependencyLogical entry(FromView(), text, owner);
    (void)entry;
}

// Works from the end: the last blank splits off the version, the operator stands before it, and a
// further blank ends the name. In 'perl >= 5.8-1' blank is 7 and j is 6; the scan back meets the
// blank at 4, so opStart is 5, nameEnd 3 and opLength 2, and the leading '>' gives relGe.
void DependencyLogical::parse(std::string_view text, Package* ownerArgument)
{
    if (text.empty()) {
        std::ostringstream os;
        os << "Error: empty data for dependency of package " << static_cast<const void*>(ownerArgument);
        if (ownerArgument) {
            os << " " << *ownerArgument;
        }
        Log::Line(Log::notice) << os.str();
        throw internalError("DependencyLogical", __LINE__);
    }
    const std::size_t n = text.size();
    // The first character always belongs to the name, so blanks and operators
    // are looked for from index 1 on.
    std::size_t blank = text.rfind(' ');
    if (blank == std::string_view::npos || blank < 1) {
        depName = internString(text);
        return;
    }
    std::size_t j = blank - 1;
    while (j > 0 && text[j] == ' ') {
        --j;
    }
    // With no operator before the last blank the whole text is the name, blanks included: 'foo
    // bar' is one name without a version.
    if (j < 1 || (text[j] != '<' && text[j] != '=' && text[j] != '>')) {
        depName = internString(text);
        return;
    }
    std::size_t opStart = 1;
    std::size_t nameEnd = 0;  // index of the name's last character
    for (std::size_t k = j - 1; k >= 1; --k) {
        if (text[k] == ' ') {
            opStart = k + 1;
            std::size_t e = k - 1;
            while (e > 0 && text[e] == ' ') {
                --e;
            }
            nameEnd = e;
            break;
        }
    }
    depName = internString(std::string_view(text.data(), nameEnd + 1));
    version = &makeVersion(std::string_view(text.data() + blank + 1, n - blank - 1));
    std::size_t opLength = j - opStart + 1;
    char first = text[opStart];
    if (opLength == 1) {
        relation = first == '>' ? relGt : (first == '<' ? relLt : relEq);
    } else {
        relation = first == '<' ? relLe : (first == '>' ? relGe : relEq);
    }
}

const Version& DependencyLogical::makeVersion(std::string_view text) const
{
    return Version::pooled(text);
}

std::string DependencyLogical::name() const
{
    return depName;
}

bool DependencyLogical::matches(const Dependency* other) const
{
    if (!other || !other->isLogical()) {
        return false;
    }
    auto* o = static_cast<const DependencyLogical*>(other);
    if (o->depName != depName) {
        return false;
    }
    // An entry without a version stands for every version, so equal names are enough.
    if (!version || !o->version) {
        return true;
    }
    // For 'perl >= 5.8' against 'perl = 6.0' c is negative and relGe reaches upward, so they meet;
    // 'perl < 5.8' against 'perl = 6.0' does not. At equal versions '>' meets '>', but '>' does
    // not meet '<='.
    int c = matchOrder(*version, *o->version);
    int r = relation;
    int s = o->relation;
    // The two version ranges overlap.
    if (c < 0) {
        return in(r, {relGe, relGt}) || in(s, {relLt, relLe});
    }
    if (c > 0) {
        return in(r, {relLt, relLe}) || in(s, {relGe, relGt});
    }
    return (in(r, {relEq, relLe, relGe}) && in(s, {relEq, relLe, relGe})) ||
           (in(r, {relLt, relLe}) && in(s, {relLt, relLe})) || (in(r, {relGe, relGt}) && in(s, {relGe, relGt}));
}

std::uint64_t DependencyLogical::hash() const
{
    // Built from the address of the interned name, so equal names hash alike, but the value can
    // differ between runs and must not be stored.
    auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(depName));
    return ((a << 21) | (a >> 11)) * 5;
}

bool DependencyLogical::sameName(const Dependency* other) const
{
    return other && other->isLogical() && static_cast<const DependencyLogical*>(other)->depName == depName;
}

bool DependencyLogical::equals(const std::shared_ptr<Dependency>& other) const
{
    auto* o = dynamic_cast<const DependencyLogical*>(other.get());
    if (!o || o->depName != depName || o->relation != relation) {
        return false;
    }
    // Stricter than matches(): a version on one side only makes the entries differ.
    if (!version || !o->version) {
        return !version && !o->version;
    }
    return *version == *o->version;
}

std::shared_ptr<Dependency> DependencyLogical::clone() const
{
    return std::shared_ptr<Dependency>(new DependencyLogical(*this));
}

std::ostream& DependencyLogical::print(std::ostream& os) const
{
    os << depName;
    if (version) {
        const char* op = relationText(relation);
        if (!op) {
            throw internalError("DependencyLogical", __LINE__);
        }
        os << op << version->toFullString();
    }
    return os;
}
