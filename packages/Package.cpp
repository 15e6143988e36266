/*
 * Builds package records and answers how they relate to one another. createFromElement reads a
 * repository element, picks the record class by package type or file suffix, and fills in the
 * fields. Relation texts pass through makeDependency into four DependencyList members, which
 * dependsOn, providesFor and conflictsWith later read. Records and list arrays live in
 * recordStorage, which gets nothing back from a single record, so destructors here run apart from
 * any freeing of memory. Rarely used fields sit in an Extras block that is made on the first
 * write.
 */
#include "packages/Package.h"

#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/tinybind.h"
#include "packages/DebPackage.h"
#include "packages/Dependency.h"
#include "packages/DependencyFile.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/InputScope.h"
#include "packages/PackageErrors.h"
#include "packages/RPMPackage.h"
#include "packages/RecordStorage.h"
#include "packages/StringPool.h"
#include "packages/Version.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>

namespace {

// Each constructed record takes the next number; releasing a scope's records does not set the
// count back.
std::uint64_t nextSerial = 0;

// The length test comes first because text.size() - n would wrap round for a text shorter than the
// suffix; such a text simply does not match.
bool endsWith(const std::string& text, const char* suffix)
{
    std::size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// An index past the end gives a null pointer instead of an error, so callers of getRequire and its
// siblings can count upwards until they get null.
std::shared_ptr<Dependency> entryAt(const Package::dependencies_t& list, unsigned index)
{
    return index < list.size() ? list[index] : std::shared_ptr<Dependency>();
}

// A copy of text in the records' storage, or null for the empty text.
const char* storedText(const std::string& text)
{
    return text.empty() ? nullptr : recordStorage::copy(text);
}

// Deep copies of extension package elements outlive the document they were
// read from, for the life of the process.
void keepElementCopy(TiXmlElement* copy)
{
    // The vector itself is allocated and not deleted, so no destructor at process exit frees
    // elements that records still point to.
    static auto* copies = new std::vector<std::unique_ptr<TiXmlElement>>;
    copies->emplace_back(copy);
}

}  // namespace

// Grows by doubling from at least 4 until wanted fits: an empty list asked for 9 goes 4, 8, 16,
// while one that take() sized to exactly 5 and is asked for 6 goes to 10. Pointers into the old
// array are invalid afterwards.
void DependencyList::reserve(std::size_t wanted)
{
    if (wanted <= capacity) {
        return;
    }
    std::size_t grown = capacity < 4 ? 4 : 2 * static_cast<std::size_t>(capacity);
    while (grown < wanted) {
        grown *= 2;
    }
    // The old storage is left behind: lists grow only while a record is made
    // from a build description or changed by hand, never in bulk.
    auto* fresh = static_cast<value_type*>(recordStorage::take(grown * sizeof(value_type), alignof(value_type)));
    // The fresh array is raw memory, so each entry is constructed in place; the emptied original
    // is destroyed by hand because nothing else will run its destructor.
    for (std::uint32_t k = 0; k < count; ++k) {
        new (&fresh[k]) value_type(std::move(items[k]));
        items[k].~value_type();
    }
    items = fresh;
    capacity = static_cast<std::uint32_t>(grown);
}

void DependencyList::push_back(const value_type& entry)
{
    reserve(static_cast<std::size_t>(count) + 1);
    new (&items[count]) value_type(entry);
    ++count;
}

// Closes the gap by moving later entries down one place, so order is kept. Erasing index 1 of a,
// b, c moves c into slot 1 and then destroys slot 2. An index past the end changes nothing.
void DependencyList::erase(std::size_t index)
{
    if (index >= count) {
        return;
    }
    for (std::size_t k = index; k + 1 < count; ++k) {
        items[k] = std::move(items[k + 1]);
    }
    --count;
    items[count].~value_type();
}

// Drops the references but keeps the array and its capacity, so a later assign() or take() that
// fits reuses it.
void DependencyList::clear()
{
    for (std::uint32_t k = 0; k < count; ++k) {
        items[k].~value_type();
    }
    count = 0;
}

// Copies the shared pointers, not the dependencies, so both lists refer to the same objects
// afterwards. The self test is needed because clear() would otherwise empty the source before it
// is read.
void DependencyList::assign(const DependencyList& other)
{
    if (&other == this) {
        return;
    }
    clear();
    reserve(other.count);
    for (std::uint32_t k = 0; k < other.count; ++k) {
        new (&items[k]) value_type(other.items[k]);
    }
    count = other.count;
}

// Replaces the content with the caller's entries by moving them, and leaves the caller's vector
// empty for reuse.
void DependencyList::take(std::vector<value_type>& entries)
{
    clear();
    if (entries.size() > capacity) {
        // Exactly sized: most lists are made once, by a reader.
        items = static_cast<value_type*>(
            recordStorage::take(entries.size() * sizeof(value_type), alignof(value_type)));
        capacity = static_cast<std::uint32_t>(entries.size());
    }
    for (std::size_t k = 0; k < entries.size(); ++k) {
        new (&items[k]) value_type(std::move(entries[k]));
    }
    count = static_cast<std::uint32_t>(entries.size());
    entries.clear();
}

bool Package::Predicate::accept(const Package*) const
{
    return true;
}

namespace {

// While an InputScope lives, the records made in it that are still there, in
// the order they were made: the scope ends them before it gives back their
// storage, so that what they hold elsewhere goes with them.
std::vector<void*>* recordsInScope = nullptr;

}  // namespace

// Records made while a scope is active are noted here, before the constructor runs. If the
// constructor throws, the language calls the matching operator delete, which strikes the record
// off again.
void* Package::operator new(std::size_t bytes)
{
    void* record = recordStorage::take(bytes, alignof(std::max_align_t));
    if (recordsInScope) {
        recordsInScope->push_back(record);
    }
    return record;
}

// Gives no memory back; it only strikes the record off the scope's list, so that releaseRecords()
// does not destroy it a second time.
void Package::operator delete(void* record) noexcept
{
    if (recordsInScope) {
        // The search runs from the newest record backwards. A reverse iterator's base() lies one
        // element further on, hence the std::next before converting it for erase.
        const auto made = std::find(recordsInScope->rbegin(), recordsInScope->rend(), record);
        if (made != recordsInScope->rend()) {
            recordsInScope->erase(std::next(made).base());
        }
    }
}

void inputScope::markRecords()
{
    recordsInScope = new std::vector<void*>;
}

// Needs an earlier markRecords(). The list is detached before the loop, so a record deleted by
// another's destructor cannot alter the vector being walked. Destructors are called directly,
// newest first, and the memory stays until releaseStorage(). The cast requires the Package part to
// lie at the start of every record.
void inputScope::releaseRecords()
{
    const std::unique_ptr<std::vector<void*>> records(recordsInScope);
    recordsInScope = nullptr;
    for (auto record = records->rbegin(); record != records->rend(); ++record) {
        static_cast<Package*>(*record)->~Package();
    }
}

// A non-null version passes into the record's ownership and is deleted with it; null makes a
// record without a version, on which version() raises an error.
Package::Package(const std::string& packageName, Version* version)
    : name(internString(packageName)),
      ver(version),
      arch(internString("")),
      file(nullptr),
      sha256(nullptr),
      buildTime(0),
      installTime(0),
      size(0),
      source(nullptr),
      md5{},
      serial(static_cast<std::uint32_t>(nextSerial++)),
      type(TYPE_NONE),
      ownsVersion(version != nullptr)
{
}

Package::Package(const std::string& packageName, const Version& pooledVersion)
    : Package(packageName, const_cast<Version*>(&pooledVersion))
{
    // The constructor delegated to has just claimed ownership of the non-null pointer. Without
    // this reset the destructor would delete a version that belongs to the pool and may be shared
    // by other records.
    ownsVersion = false;
}

Package::Package(const std::string& packageName, const std::string& versionText)
    : Package(packageName, Version::pooled(versionText))
{
}

Package::~Package()
{
    if (ownsVersion) {
        delete ver;
    }
}

Version& Package::version() const
{
    // A record without a version raises the null-pointer internal error.
    return *checked_pointer<Version>(ver);
}

// Called for writing. The const accessors test the pointer themselves and return a shared empty
// container, so reading a plain record does not allocate this block.
Package::Extras& Package::extras()
{
    if (!more) {
        more.reset(new Extras);
    }
    return *more;
}

std::map<std::string, std::string>& Package::properties()
{
    return extras().props;
}

const std::map<std::string, std::string>& Package::properties() const
{
    static const std::map<std::string, std::string> none;
    return more ? more->props : none;
}

const std::vector<Bootstrapper::Action*>& Package::actions() const
{
    static const std::vector<Bootstrapper::Action*> none;
    return more ? more->actionList : none;
}

void Package::addAction(Bootstrapper::Action* action)
{
    extras().actionList.push_back(action);
}

TiXmlElement* Package::getElement() const
{
    // An absent element raises the null-pointer internal error.
    return checked_pointer<TiXmlElement>(more ? more->element : nullptr).operator->();
}

// Stores the pointer only; the caller must keep the element alive, as createFromElement does
// through keepElementCopy.
void Package::setElement(TiXmlElement* e)
{
    extras().element = e;
}

const std::set<std::string>& Package::classes() const
{
    static const std::set<std::string> none;
    return more ? more->classSet : none;
}

bool Package::providesFor(const Dependency& dependency) const
{
    for (const auto& provide : provideList) {
        if (dependency.matches(provide)) {
            return true;
        }
    }
    return false;
}

// A leading slash decides the kind: "/bin/sh" becomes a file dependency, "quarn-common = 12.6" a
// logical one. Either way this package is passed along as the one it belongs to.
std::shared_ptr<Dependency> Package::makeDependency(const std::string& text)
{
    if (!text.empty() && text[0] == '/') {
        return DependencyFile::make(text, 0, std::string(), this);
    }
    return DependencyLogical::make(text, this);
}

// The suffix match is case-sensitive, and any other name, the empty one included, throws.
std::unique_ptr<Package> Package::createFromFile(const std::string& packageName, const std::string& versionText,
                                                 const std::string& fileName)
{
    std::unique_ptr<Package> p;
    if (endsWith(fileName, ".rpm")) {
        p.reset(new RPMPackage(packageName, versionText));
    } else if (endsWith(fileName, ".deb")) {
        p.reset(new DebPackage(packageName, versionText));
    } else {
        throw error() << "Unable to create package object from file " << fileName;
    }
    p->file = storedText(fileName);
    return p;
}

std::unique_ptr<Package> Package::createFromElement(const TiXmlElement* element, char packageType)
{
    tinybind::Element e(const_cast<TiXmlElement*>(element));
    // Only a missing attribute is an error; an empty value is returned as it is, and the code
    // below handles it.
    auto required = [&e](const char* attribute) -> std::string {
        const char* value = e.get() ? e->Attribute(attribute) : nullptr;
        if (!value) {
            Log::Line(Log::warning) << "No '" << attribute << "' attribute for tag 'package'";
            throw packageErrors::repositoryError("err_bad_pkgtag");
        }
        return value;
    };
    std::string packageName = required("name");
    std::string fileName = required("file");
    std::string versionText = required("version");
    std::string release = required("release");
    if (!release.empty()) {
        // Version "12.6.0" with release "1" gives "12.6.0-1"; an empty release adds no dash.
        versionText += "-" + release;
    }
    std::unique_ptr<Package> p;
    if (packageType == TYPE_EXTCATALOG) {
        p.reset(new ExtCatalogPackage(packageName, versionText));
        auto* copy = new TiXmlElement(*element);
        keepElementCopy(copy);
        // Must come before parseRequires(), which reads its relations from this element and throws
        // when none is set.
        p->setElement(copy);
        p->parseRequires();
    } else {
        p = createFromFile(packageName, versionText, fileName);
    }
    p->setArch(required("arch"));
    // Only an extension catalog package can get here with an empty file name, since createFromFile
    // has already thrown for the others. Without a file, the digest, build time and size are not
    // required.
    if (!fileName.empty()) {
        p->setMd5(required("md5"));
        p->setBuildTimeText(required("buildtime"));
        p->setSize(required("size"));
    }
    p->setType(packageType);
    if (const char* classes = element->Attribute("classes")) {
        p->parseClasses(classes);
    }
    return p;
}

void Package::setArch(const std::string& text)
{
    arch = internString(text.empty() ? std::string("noarch") : text);
}

void Package::setBuildTimeText(const std::string& text)
{
    buildTime = static_cast<std::uint64_t>(parseNumber(text));
}

void Package::setSize(const std::string& text)
{
    size = parseNumber(text);
}

void Package::setMd5(const char* text)
{
    std::string digest = text ? text : "";
    parseMd5Text(md5, digest);
    // The first 32 characters fill the MD5 field; a SHA-256 digest is kept
    // whole so that the package file can be checked against all of it.
    sha256 = digest.size() == 64 ? recordStorage::copy(digest) : nullptr;
}

// A record without a file name gets one made from its name and version, and keeps it: from then on
// it counts as having a file, which parseRequires also tests.
const std::string& Package::getFileName()
{
    if (!file) {
        file = recordStorage::copy(std::string(name) + "-" +
                                   (ver ? ver->toString() : std::string("(no version)")));
    }
    Extras& e = extras();
    // The string is copied into the extras once, so the returned reference stays valid and
    // repeated calls do not rebuild it.
    if (!e.fileCopied) {
        e.file = file;
        e.fileCopied = true;
    }
    return e.file;
}

void Package::setFileName(const std::string& fileName)
{
    file = storedText(fileName);
    // Brings the string that getFileName() returned earlier up to date, so references already
    // handed out show the new name.
    if (more && more->fileCopied) {
        more->file = fileName;
    }
}

std::string Package::getProperty(const std::string& key) const
{
    // In this const method the const overload is chosen, so looking up a key does not create the
    // extras block.
    const std::map<std::string, std::string>& props = properties();
    auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
}

std::shared_ptr<Dependency> Package::getRequire(unsigned index) const
{
    return entryAt(requireList, index);
}

std::shared_ptr<Dependency> Package::getProvide(unsigned index) const
{
    return entryAt(provideList, index);
}

std::shared_ptr<Dependency> Package::getConflict(unsigned index) const
{
    return entryAt(conflictList, index);
}

std::shared_ptr<Dependency> Package::getObsolete(unsigned index) const
{
    return entryAt(obsoleteList, index);
}

// Besides null and empty texts, this drops those that Dependency::isRpmlib recognises; the other
// three relations have no such filter.
void Package::addRequire(const char* text)
{
    if (!text || !*text || Dependency::isRpmlib(text)) {
        return;
    }
    requireList.push_back(makeDependency(text));
}

void Package::addProvide(const char* text)
{
    if (!text || !*text) {
        return;
    }
    provideList.push_back(makeDependency(text));
}

void Package::addConflict(const char* text)
{
    if (!text || !*text) {
        return;
    }
    conflictList.push_back(makeDependency(text));
}

void Package::addObsolete(const char* text)
{
    if (!text || !*text) {
        return;
    }
    obsoleteList.push_back(makeDependency(text));
}

// Later requirements move down one index, so a caller looping by index must look at the same index
// again after a removal.
void Package::removeRequire(unsigned index)
{
    if (index < requireList.size()) {
        requireList.erase(index);
    }
}

void Package::copyRelations(const Package& other)
{
    requireList.assign(other.requireList);
    provideList.assign(other.provideList);
    conflictList.assign(other.conflictList);
    obsoleteList.assign(other.obsoleteList);
}

// The array order is fixed: requires, provides, conflicts, obsoletes. All four vectors are empty
// afterwards.
void Package::takeRelations(std::vector<std::shared_ptr<Dependency>> (&lists)[4])
{
    requireList.take(lists[0]);
    provideList.take(lists[1]);
    conflictList.take(lists[2]);
    obsoleteList.take(lists[3]);
}

// Made on the first call and then kept, so its text holds the version of that moment. It raises an
// error for a record without a version, and it does not add itself to the provides; parseRequires
// does that.
std::shared_ptr<Dependency> Package::selfProvide()
{
    if (!self) {
        self = makeDependency(std::string(name) + " = " + version().toFullString());
    }
    return self;
}

// Looks at direct requirements only, and one resolver owned by other is enough. Resolvers are read
// by index until the first null, so a requirement without any contributes nothing.
bool Package::dependsOn(const Package* other) const
{
    for (const auto& require : requireList) {
        for (unsigned k = 0;; ++k) {
            std::shared_ptr<Dependency> resolver = require->getResolver(k);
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

// Checks one direction only: this package's conflicts against what other provides. A caller who
// needs both must ask both ways. The package itself is excluded because it may provide a name it
// also conflicts with.
bool Package::conflictsWith(const Package* other) const
{
    if (other == this) {
        return false;
    }
    for (const auto& conflict : conflictList) {
        if (other->providesFor(*conflict)) {
            return true;
        }
    }
    return false;
}

void Package::parseRequires()
{
    TiXmlElement* element = more ? more->element : nullptr;
    if (!element) {
        throw internalError("Package", __LINE__);
    }
    Log::Line(Log::debug) << "debug: Package::parseRequires " + std::string(name) + " filename " + (file ? file : "");
    bool hasActions = false;
    for (auto c = tinybind::findChild(element, ""); c; c.next()) {
        const std::string tag = c->Value();
        if (tag == "requires") {
            addRequire(tinybind::text(*c, false));
        } else if (tag == "provides") {
            addProvide(tinybind::text(*c, false));
        } else if (tag == "conflicts") {
            addConflict(tinybind::text(*c, false));
        } else if (tag == "obsoletes") {
            addObsolete(tinybind::text(*c, false));
        } else if (tag == "actions") {
            hasActions = true;
        }
    }
    // Runs after the loop, so the package's own "name = version" follows the provides read from
    // the element. A record with neither a file nor an actions child does not provide itself.
    if (file || hasActions) {
        std::shared_ptr<Dependency> provide = selfProvide();
        provideList.push_back(provide);
        std::ostringstream os;
        os << "debug: Package " << name << "::parseRequires: add self provides " << *provide;
        Log::Line(Log::debug) << os.str();
    }
}

// Adds to the classes already there; the set drops repeats, so "a,b,a" leaves two.
void Package::parseClasses(const std::string& text)
{
    for (const std::string& piece : splitAt(text, ',')) {
        extras().classSet.insert(piece);
    }
}

std::ostream& operator<<(std::ostream& os, const Package& p)
{
    os << p.getName();
    if (p.hasVersion()) {
        os << '-' << p.version().toFullString();
    }
    // The constructor leaves the architecture empty, and only setArch() turns an empty text into
    // "noarch"; a record on which it was not called prints without this suffix.
    if (*p.getArch()) {
        os << '.' << p.getArch();
    }
    return os;
}
