#include "packages/Dependency.h"

#include "common/Log.h"
#include "packages/Package.h"
#include "packages/StringPool.h"
#include "packages/Version.h"

#include <cstring>
#include <ostream>
#include <sstream>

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

}  // namespace

Dependency::Dependency(Package* ownerPackage) : owner(ownerPackage ? ownerPackage : dummyMasterPackage()) {}

Dependency::~Dependency() = default;

void Dependency::addResolver(const std::shared_ptr<Dependency>& provide)
{
    resolvers.push_back(provide);
}

std::shared_ptr<Dependency> Dependency::getResolver(unsigned index) const
{
    if (index >= resolvers.size()) {
        return std::shared_ptr<Dependency>();
    }
    return resolvers[index].lock();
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
    : Dependency(ownerArgument), depName(nullptr), relation(relNone)
{
    parse(text, ownerArgument);
}

DependencyLogical::DependencyLogical(const DependencyLogical& other)
    : Dependency(other.owner),
      depName(other.depName),
      version(other.version.get() ? new Version(*other.version) : nullptr),
      relation(other.relation)
{
}

DependencyLogical::~DependencyLogical() = default;

void DependencyLogical::parse(const std::string& text, Package* ownerArgument)
{
    if (text.empty()) {
        std::ostringstream os;
        os << "Error: empty data for dependency of package " << static_cast<const void*>(ownerArgument);
        if (ownerArgument) {
            os << " " << *ownerArgument;
        }
        Log::Line(0) << os.str();
        throw internalError("DependencyLogical", __LINE__);
    }
    const std::size_t n = text.size();
    // The first character always belongs to the name, so blanks and operators
    // are looked for from index 1 on.
    std::size_t blank = text.rfind(' ');
    if (blank == std::string::npos || blank < 1) {
        depName = internString(text);
        return;
    }
    std::size_t j = blank - 1;
    while (j > 0 && text[j] == ' ') {
        --j;
    }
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
    version = makeVersion(text.substr(blank + 1, n - blank - 1));
    std::size_t opLength = j - opStart + 1;
    char first = text[opStart];
    if (opLength == 1) {
        relation = first == '>' ? relGt : (first == '<' ? relLt : relEq);
    } else {
        relation = first == '<' ? relLe : (first == '>' ? relGe : relEq);
    }
}

Version* DependencyLogical::makeVersion(const std::string& text) const
{
    return new Version(text);
}

std::string DependencyLogical::name() const
{
    return depName;
}

bool DependencyLogical::matches(const Dependency* other) const
{
    auto* o = dynamic_cast<const DependencyLogical*>(other);
    if (!o || o->depName != depName) {
        return false;
    }
    if (!version.get() || !o->version.get()) {
        return true;
    }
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
    auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(depName));
    return ((a << 21) | (a >> 11)) * 5;
}

bool DependencyLogical::sameName(const Dependency* other) const
{
    auto* o = dynamic_cast<const DependencyLogical*>(other);
    return o && o->depName == depName;
}

bool DependencyLogical::equals(const std::shared_ptr<Dependency>& other) const
{
    auto* o = dynamic_cast<const DependencyLogical*>(other.get());
    if (!o || o->depName != depName || o->relation != relation) {
        return false;
    }
    if (!version.get() || !o->version.get()) {
        return !version.get() && !o->version.get();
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
    if (version.get()) {
        const char* op = relationText(relation);
        if (!op) {
            throw internalError("DependencyLogical", __LINE__);
        }
        os << op << version->toFullString();
    }
    return os;
}
