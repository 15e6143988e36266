#include "packages/Package.h"

#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/tinybind.h"
#include "packages/DebPackage.h"
#include "packages/Dependency.h"
#include "packages/DependencyFile.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/PackageErrors.h"
#include "packages/RPMPackage.h"
#include "packages/StringPool.h"
#include "packages/Version.h"

#include <cstring>
#include <ostream>
#include <sstream>

namespace {

std::uint64_t nextSerial = 0;

bool endsWith(const std::string& text, const char* suffix)
{
    std::size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::shared_ptr<Dependency> entryAt(const Package::dependencies_t& list, unsigned index)
{
    return index < list.size() ? list[index] : std::shared_ptr<Dependency>();
}

// Deep copies of extension package elements outlive the document they were
// read from, for the life of the process.
void keepElementCopy(TiXmlElement* copy)
{
    static auto* copies = new std::vector<std::unique_ptr<TiXmlElement>>;
    copies->emplace_back(copy);
}

}  // namespace

bool Package::Predicate::accept(const Package*) const
{
    return true;
}

Package::Package(const std::string& packageName, Version* version)
    : name(internString(packageName)),
      ver(version),
      type(TYPE_NONE),
      arch(internString("")),
      buildTime(0),
      md5{},
      installTime(0),
      size(0),
      element(nullptr),
      source(nullptr),
      serial(nextSerial++)
{
}

Package::Package(const std::string& packageName, const std::string& versionText)
    : Package(packageName, new Version(versionText))
{
}

Package::~Package() = default;

Version& Package::version() const
{
    return *ver;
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

std::shared_ptr<Dependency> Package::makeDependency(const std::string& text)
{
    if (!text.empty() && text[0] == '/') {
        return std::shared_ptr<Dependency>(new DependencyFile(text, 0, std::string(), this));
    }
    return std::shared_ptr<Dependency>(new DependencyLogical(text, this));
}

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
    p->file = fileName;
    return p;
}

std::unique_ptr<Package> Package::createFromElement(const TiXmlElement* element, char packageType)
{
    tinybind::Element e(const_cast<TiXmlElement*>(element));
    auto required = [&e](const char* attribute) -> std::string {
        const char* value = e.get() ? e->Attribute(attribute) : nullptr;
        if (!value) {
            Log::Line(1) << "No '" << attribute << "' attribute for tag 'package'";
            throw packageErrors::repositoryError("err_bad_pkgtag");
        }
        return value;
    };
    std::string packageName = required("name");
    std::string fileName = required("file");
    std::string versionText = required("version");
    std::string release = required("release");
    if (!release.empty()) {
        versionText += "-" + release;
    }
    std::unique_ptr<Package> p;
    if (packageType == TYPE_EXTCATALOG) {
        p.reset(new ExtCatalogPackage(packageName, versionText));
        auto* copy = new TiXmlElement(*element);
        keepElementCopy(copy);
        p->setElement(copy);
        p->parseRequires();
    } else {
        p = createFromFile(packageName, versionText, fileName);
    }
    p->setArch(required("arch"));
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
    sha256 = digest.size() == 64 ? digest : std::string();
}

const std::string& Package::getFileName()
{
    if (file.empty()) {
        file = std::string(name) + "-" + (ver.get() ? ver->toString() : std::string("(no version)"));
    }
    return file;
}

std::string Package::getProperty(const std::string& key) const
{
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

void Package::removeRequire(unsigned index)
{
    if (index < requireList.size()) {
        requireList.erase(requireList.begin() + index);
    }
}

void Package::copyRelations(const Package& other)
{
    requireList = other.requireList;
    provideList = other.provideList;
    conflictList = other.conflictList;
    obsoleteList = other.obsoleteList;
}

std::shared_ptr<Dependency> Package::selfProvide()
{
    if (!self) {
        self = makeDependency(std::string(name) + " = " + version().toFullString());
    }
    return self;
}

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
    if (!element.get()) {
        throw internalError("Package", __LINE__);
    }
    Log::Line(3) << "debug: Package::parseRequires " + std::string(name) + " filename " + file;
    bool hasActions = false;
    for (auto c = tinybind::findChild(element.get(), ""); c; c.next()) {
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
    if (!file.empty() || hasActions) {
        std::shared_ptr<Dependency> provide = selfProvide();
        provideList.push_back(provide);
        std::ostringstream os;
        os << "debug: Package " << name << "::parseRequires: add self provides " << *provide;
        Log::Line(3) << os.str();
    }
}

void Package::parseClasses(const std::string& text)
{
    for (const std::string& name : splitAt(text, ',')) {
        classSet.insert(name);
    }
}

std::ostream& operator<<(std::ostream& os, const Package& p)
{
    os << p.getName();
    if (p.hasVersion()) {
        os << '-' << p.version().toFullString();
    }
    if (*p.getArch()) {
        os << '.' << p.getArch();
    }
    return os;
}
