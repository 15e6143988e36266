/*
 * Reads the XML description of a build into plain records: system attributes, product, components,
 * groups, repositories and package lists. The constructor does all the work, parsing the document
 * and handing its root to one reader per section, in an order that matters because later readers
 * use what earlier ones stored. Sections differ in strictness: some missing data throws, some only
 * logs, and the extension feed may fail without stopping the build. Packages are handed out as raw
 * pointers kept alive for the whole process, while XML parts needed later are copied, since the
 * document is freed when the constructor ends.
 */
#include "catalog/BuildInfFile.h"

#include "catalog/CatalogSettings.h"
#include "catalog/ExtCatalogFeed.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "messages/MessageFormat.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Package.h"

#include <tinyxml.h>

#include <exception>

namespace {

/// Package records are never freed; those made here stay reachable for the
/// life of the process, whatever becomes of the record that listed them.
Package* keepPackage(std::unique_ptr<Package> package)
{
    // The vector is allocated with new and never deleted, so it also survives the destruction of
    // static objects at exit. Its growth moves only the owning pointers, not the packages, so
    // addresses returned earlier stay valid.
    static auto* packages = new std::vector<std::unique_ptr<Package>>;
    packages->push_back(std::move(package));
    return packages->back().get();
}

Package* makePackage(const TiXmlElement* element, char kind, char type)
{
    // The package is registered before its type is set. Callers get a pointer they must not delete
    // and may store in several lists.
    Package* package = keepPackage(Package::createFromElement(element, kind));
    package->setType(type);
    return package;
}

std::shared_ptr<TiXmlElement> deepCopy(const TiXmlElement* element)
{
    // The TinyXML copy constructor clones attributes and children too, so the result does not
    // depend on the document, which is gone after parsing.
    return std::make_shared<TiXmlElement>(*element);
}

tinybind::Element handle(const TiXmlElement* element)
{
    // The XML helpers take mutable handles; the readers never change the document.
    return tinybind::Element(const_cast<TiXmlElement*>(element));
}

bool isTrue(const TiXmlElement* element, const char* name)
{
    // The std::string argument picks the TinyXML overload that returns a pointer to std::string
    // instead of a C string. A missing attribute counts as false, and the comparison is exact:
    // "True" or "yes" is false here.
    const std::string* value = element->Attribute(std::string(name));
    return value != nullptr && *value == "true";
}

bool isYesOrTrue(const TiXmlElement* element, const char* name)
{
    // Wider than isTrue: both "yes" and "true" switch the flag on. A missing attribute or other
    // text leaves it off.
    const std::string* value = element->Attribute(std::string(name));
    return value != nullptr && (*value == "yes" || *value == "true");
}

/// Splits a comma list attribute of a component; a failure gets the reason of
/// the splitter as its older line and newestLine as its newest.
std::vector<std::string> splitComponentList(const std::string& text, const std::string& newestLine)
{
    try {
        return splitCommaList(text);
    } catch (error& e) {
        e.wrap(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded) << newestLine;
        throw;
    } catch (const std::exception& e) {
        // An exception of another type is first turned into an error carrying its text, then
        // wrapped in the same way as above, so callers see the same two-line form in either case.
        error failure(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded);
        failure << e.what();
        failure.wrap(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << newestLine;
        throw failure;
    }
}

enum NameUse { requiredName, optionalName };

/// Appends the "name" attribute of every child of element called item to
/// names, in document order. A child without a name throws as
/// BuildInfFile::readRequiredAttr does when the name is required, and adds an
/// empty name otherwise.
void appendNames(const TiXmlElement* element, const char* item, NameUse use, std::vector<std::string>& names)
{
    for (const TiXmlElement* e = element->FirstChildElement(item); e != nullptr; e = e->NextSiblingElement(item)) {
        if (use == requiredName) {
            names.push_back(BuildInfFile::readRequiredAttr(e, "name"));
        } else {
            // The string is created anew for each child because readOptionalAttr leaves its target
            // alone when the attribute is missing; a shared one would repeat the previous name.
            std::string name;
            BuildInfFile::readOptionalAttr(name, e, "name");
            names.push_back(name);
        }
    }
}

void readRepoAttributes(BuildInfFile::repo_t& repo, const TiXmlElement* element)
{
    // The directory is left to the callers, because its attribute has a different name in each
    // section: build_dir, thirdparty_dir or extras_dir. Missing texts keep the value the record
    // already had.
    BuildInfFile::readOptionalAttr(repo.headers_file, element, "headers_file");
    repo.persistent = isTrue(element, "persistent_repo");
    BuildInfFile::readOptionalAttr(repo.yum_repo_id, element, "yum_repo_id");
    BuildInfFile::readOptionalAttr(repo.yum_repo_name, element, "yum_repo_name");
}

}  // namespace

// Marks the placeholder entries that readInclude puts among the components. Code walking the
// components can compare names with this constant to tell an include from a real component.
const char* const BuildInfFile::includeComponentName = "dummy_component_name_for_include";

BuildInfFile::BuildInfFile(const std::string& path, const std::string& configName)
{
    // Stored before anything can fail, because readComponents names it in its error for a build
    // without components.
    config = configName;
    if (path.empty()) {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << formatMessage("err_inf_fname");
    }
    Log::Line(Log::debug) << "Load and parse component list from " << path;

    // Owned by this constructor alone. Pointers to its elements must not be kept in members; use
    // deepCopy or copy the text.
    std::unique_ptr<tinybind::Document> document;
    try {
        document.reset(new tinybind::Document(path));
    } catch (const tinybind::err& e) {
        // The XML library throws its own type, which is translated here so that callers have to
        // handle only error for a file that cannot be parsed.
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << formatMessage("err_config_parse", {path, e.message});
    }
    TiXmlElement* root = document->FirstChildElement();
    if (root == nullptr) {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << formatMessage("err_inf3_root", {path});
    }
    // The hook is optional and may be unset. It runs before the root name is tested, so it sees a
    // root of any name and can stop the reading before the message about a wrong root.
    if (catalogSettings::checkRequiredInstaller) {
        catalogSettings::checkRequiredInstaller(*root);
    }
    if (root->ValueStr() != "build" && root->ValueStr() != "build_1") {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << formatMessage("err_binf3_build", {path});
    }

    // These two run ahead of the other sections. readProduct in particular must come before
    // readExtCatalog, which needs release_version and skips the feed when it is empty.
    readBuildAttributes(root);
    readProduct(root);
    try {
        // Components come first: readExtCatalog, further down, looks through them to fill in
        // missing descriptions.
        readComponents(root);
        readInstallationTypes(root);
        readComponentGroups(root);
        readBuildRepo(root);
        readUpdates(root);
        readThirdparty(root);
        readExtras(root);
        readExtCatalog(root);
        readRemovablePackages(root);
        readForceRemovePackages(root);
        readPreferredPackages(root);
        readSendFeedback(root);
        readUninstallSupport(root);
        readGpg(root);
        readBootstrapper(root);
        readExamine(root, examine);
    } catch (error& e) {
        // The section readers do not know the file path, so it is added here once for all of them,
        // and the same error goes on to the caller.
        e.append(". Error while parse " + path);
        throw;
    }
    readOptionalAttr(apt_repository, root, "apt_repository");
    readOptionalAttr(apt_source, root, "apt_source");
    readOptionalAttr(persistent_apt_source, root, "persistent_apt_source");
}

BuildInfFile::~BuildInfFile() = default;

std::string BuildInfFile::readRequiredAttr(const TiXmlElement* element, const std::string& name)
{
    // Only absence is an error. An attribute that is present but empty is returned as an empty
    // string, so callers that need content must test for it.
    const std::string* value = element->Attribute(name);
    if (value == nullptr) {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << formatMessage("err_missing_attr", {name});
    }
    return *value;
}

void BuildInfFile::readOptionalAttr(std::string& target, const TiXmlElement* element, const std::string& name)
{
    // Leaves target untouched when the attribute is missing, so a default set beforehand survives.
    // The other side of this is that a reused variable must be cleared before the next call.
    const std::string* value = element->Attribute(name);
    if (value != nullptr) {
        target = *value;
    }
}

void BuildInfFile::readKeypackageSets(const TiXmlElement* element, std::vector<std::vector<std::string>>& sets,
                                      std::vector<std::string>& upgradeCodes, std::vector<std::string>& productCodes)
{
    // Each keypackages element gives one inner list, even an empty one, while the codes of all
    // sets go into two flat lists. Two elements with packages a, b and c give the sets {a, b} and
    // {c}; which set a code came from is not kept.
    for (auto set = tinybind::findChild(handle(element), "keypackages"); set; set.next()) {
        std::vector<std::string> names;
        for (auto name = tinybind::findChild(*set, "keypackage"); name; name.next()) {
            names.push_back(tinybind::text(*name, false));
        }
        sets.push_back(names);
        for (auto code = tinybind::findChild(*set, "upgrade_code"); code; code.next()) {
            upgradeCodes.push_back(tinybind::text(*code, false));
        }
        for (auto code = tinybind::findChild(*set, "product_code"); code; code.next()) {
            productCodes.push_back(tinybind::text(*code, false));
        }
    }
}

BuildInfFile::bootstrapper_t BuildInfFile::parseBootstrapper(const TiXmlElement* element)
{
    bootstrapper_t result;
    // The whole section is copied beside the package list, so that its other content can still be
    // read once the document is freed.
    result.element = deepCopy(element);
    for (const TiXmlElement* p = element->FirstChildElement("package"); p != nullptr;
         p = p->NextSiblingElement("package")) {
        // The package is created without a kind of its own and marked as a build package, just
        // like the packages listed directly under a component.
        Package* package = makePackage(p, Package::TYPE_NONE, Package::TYPE_BUILD);
        result.packages.push_back(package);
        Log::Line(Log::debug) << " add package " << package->getFileName();
    }
    Log::Line(Log::debug) << result.packages.size() << " build packages added from bootstrapper";
    return result;
}

void BuildInfFile::readExamine(const TiXmlElement* element, std::vector<examine_t>& list)
{
    for (const TiXmlElement* e = element->FirstChildElement("examine"); e != nullptr;
         e = e->NextSiblingElement("examine")) {
        // Serves both the build and single components, and appends to list. Scope, name and script
        // must be present; an entry is added only after all of its attributes are read, so a throw
        // never leaves a half-filled one behind.
        examine_t entry;
        entry.scope = readRequiredAttr(e, "scope");
        entry.name = readRequiredAttr(e, "name");
        entry.script = readRequiredAttr(e, "script");
        readOptionalAttr(entry.launcher, e, "launcher");
        readOptionalAttr(entry.options, e, "options");
        list.push_back(entry);
    }
}

void BuildInfFile::readBuildAttributes(const TiXmlElement* root)
{
    // The five required attributes must be present, though they may be empty; an empty
    // environment, for example, is accepted. The optional ones keep their previous value when
    // missing.
    os_name = readRequiredAttr(root, "os_name");
    os_vendor = readRequiredAttr(root, "os_vendor");
    os_version = readRequiredAttr(root, "os_version");
    os_arch = readRequiredAttr(root, "os_arch");
    environment = readRequiredAttr(root, "environment");
    readOptionalAttr(os_release_name, root, "os_release_name");
    readOptionalAttr(gx_template_prefix, root, "gx-template-prefix");
    readOptionalAttr(gx_template_suffix, root, "gx-template-suffix");
    readOptionalAttr(deprecated, root, "deprecated");
}

void BuildInfFile::readProduct(const TiXmlElement* root)
{
    // The product section is optional in practice: whatever is wrong in it
    // costs only a warning, and what was read before the fault stays.
    const char* const warning = "Warning: There is some error during read optional config section 'product': ";
    try {
        tinybind::Element product = tinybind::child(handle(root), "product");
        // The steps go from the product to its release, and each stores its result at once. A
        // fault in the release part therefore keeps the product id and key packages, but can leave
        // release_version empty, which later makes readExtCatalog skip the feed.
        product_id = tinybind::attribute(product, "id");
        readKeypackageSets(product.get(), product_keypackages, upgrade_codes, product_codes);
        tinybind::Element release = tinybind::child(product, "release");
        readOptionalAttr(release_id, release.get(), "id");
        readOptionalAttr(release_name, release.get(), "name");
        readOptionalAttr(release_codename, release.get(), "codename");
        readOptionalAttr(release_version, release.get(), "version");
        readOptionalAttr(upgrade_allowed_from, release.get(), "upgrade_allowed_from");
        readOptionalAttr(parameters_file, release.get(), "parameters_file");
    } catch (const error& e) {
        // Two handlers are needed because the shared readers throw error while the XML helpers
        // throw their own type. Neither lets the fault out, so the constructor carries on with the
        // components.
        Log::Line(Log::warning) << warning << e.text();
    } catch (const tinybind::err& e) {
        Log::Line(Log::warning) << warning << e.message;
    }
}

void BuildInfFile::readComponents(const TiXmlElement* root)
{
    // Walks all children instead of searching by name, so that components and includes keep their
    // common document order. Elements of other names are passed over here and belong to the other
    // readers.
    for (const TiXmlElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        if (e->ValueStr() == "component" || e->ValueStr() == "component_1") {
            readComponent(e);
        } else if (e->ValueStr() == "include") {
            readInclude(e);
        }
    }
    // Includes count as components here, so a build made of includes alone passes. Components that
    // readComponent dropped do not count, and a build left with none of either is refused.
    if (components.empty()) {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << formatMessage("err_binf3_comps", {config});
    }
}

void BuildInfFile::readInclude(const TiXmlElement* element)
{
    auto component = std::make_shared<component_t>();
    component->name = includeComponentName;
    // The location of the included description travels in the description field, as a placeholder
    // has no other use for it. The remaining fields keep their defaults.
    component->description = readRequiredAttr(element, "config");
    components.push_back(component);
}

void BuildInfFile::readComponent(const TiXmlElement* element)
{
    auto component = std::make_shared<component_t>();
    const std::string* uninstall = element->Attribute(std::string("uninstall_support"));
    // On unless the text is exactly "false", so a missing attribute means supported. The flags
    // read through isTrue work the other way round and are off by default.
    component->uninstall_support = uninstall == nullptr || *uninstall != "false";
    component->element_form = element->ValueStr() == "component_1";
    component->legacy = isTrue(element, "legacy");
    component->name = readRequiredAttr(element, "name");
    component->description = readRequiredAttr(element, "description");
    if (component->description.empty()) {
        // A component "web" with an empty description becomes "web (description empty)".
        // componentsWithoutOwnDescription looks for exactly this text to find components that may
        // take a name from the extension feed, so both places must change together.
        component->description = component->name + " (description empty)";
    }

    std::string list;
    readOptionalAttr(list, element, "version_packages");
    if (!list.empty()) {
        for (const std::string& name :
             splitComponentList(list, formatMessage("err_bad_keypackages", {component->name}))) {
            component->version_packages.push_back(name);
        }
    }
    // Needed because readOptionalAttr would otherwise leave the version packages in list, and a
    // component without a classes attribute would get them as its classes.
    list.clear();
    readOptionalAttr(list, element, "classes");
    if (!list.empty()) {
        const std::string failure = "Failed to parse list of classes for product component '" + component->name + "'.";
        for (const std::string& name : splitComponentList(list, failure)) {
            component->classes.push_back(name);
        }
    }
    component->hidden = isTrue(element, "hidden");
    component->show_installed_hidden = isTrue(element, "show_installed_hidden");
    component->deny_implicit_removal = isTrue(element, "deny_implicit_removal");
    readOptionalAttr(component->environment, element, "environment");

    // These readers fill the new record in place. All of them must run before the check below,
    // which judges the component by what they found.
    readComponentBootstrapper(element, component);
    readKeypackages(element, component);
    readExpackages(element, component);
    readRmpackages(element, component);
    readGxTemplates(element, component);
    readRelations(element, component);
    readComponentPackages(element, component);
    readExamine(element, component->examine);
    readPortOptions(element, component);

    // Packages in the component's bootstrapper alone do not make it installable.
    if (component->packages.empty() && component->keypackages.empty() && component->gxtemplates.empty() &&
        component->port_options.empty()) {
        Log::Line(Log::notice) << "Warning: component " << component->name << " have no build or keypackages, ignore.";
        // The component is dropped, not treated as an error, and whatever else it listed goes with
        // it. Only if no other component or include remains does readComponents fail.
        return;
    }
    components.push_back(component);
}

void BuildInfFile::readComponentBootstrapper(const TiXmlElement* element,
                                             const std::shared_ptr<component_t>& component)
{
    // Only the first bootstrapper child is used. Without one the component keeps an empty record,
    // which is not an error.
    const TiXmlElement* bootstrapper = element->FirstChildElement("bootstrapper");
    if (bootstrapper != nullptr) {
        Log::Line(Log::debug) << "parse bootstrapper for component " << component->name;
        component->bootstrapper = parseBootstrapper(bootstrapper);
    }
}

void BuildInfFile::readKeypackages(const TiXmlElement* element, const std::shared_ptr<component_t>& component)
{
    for (const TiXmlElement* e = element->FirstChildElement("keypackages"); e != nullptr;
         e = e->NextSiblingElement("keypackages")) {
        keypackages_t set;
        // The three lists differ only in element name and target, so one loop fills them all. The
        // pointers refer to the local set, which is copied into the component only after the check
        // below.
        const std::pair<const char*, std::vector<std::string>*> lists[] = {
            {"keypackage", &set.keypackages}, {"nokeypackage", &set.nokeypackages}, {"keyprovide", &set.keyprovides}};
        for (const auto& list : lists) {
            for (const TiXmlElement* k = e->FirstChildElement(list.first); k != nullptr;
                 k = k->NextSiblingElement(list.first)) {
                list.second->push_back(readRequiredAttr(k, "name"));
            }
        }
        // A set needs at least one entry of any kind: a lone nokeypackage is enough, but a
        // keypackages element with no known children throws and stops the reading of the whole
        // build.
        if (set.keypackages.empty() && set.nokeypackages.empty() && set.keyprovides.empty()) {
            throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                << formatMessage("err_binf3_compkey", {component->name});
        }
        component->keypackages.push_back(set);
    }
}

void BuildInfFile::readExpackages(const TiXmlElement* element, const std::shared_ptr<component_t>& component)
{
    // Only the first expackages section is read. An entry without a name adds an empty string to
    // the list, so users of the list have to expect one.
    if (const TiXmlElement* section = element->FirstChildElement("expackages")) {
        appendNames(section, "expackage", optionalName, component->expackages);
    }
}

void BuildInfFile::readRmpackages(const TiXmlElement* element, const std::shared_ptr<component_t>& component)
{
    // Works as for expackages, empty names included.
    if (const TiXmlElement* section = element->FirstChildElement("rmpackages")) {
        appendNames(section, "rmpackage", optionalName, component->rmpackages);
    }
}

void BuildInfFile::readGxTemplates(const TiXmlElement* element, const std::shared_ptr<component_t>& component)
{
    // The gxtemplate elements stand directly under the component, without a section around them,
    // and each must have a name. One such entry is enough to keep the component from being dropped
    // as not installable.
    appendNames(element, "gxtemplate", requiredName, component->gxtemplates);
}

void BuildInfFile::readRelations(const TiXmlElement* element, const std::shared_ptr<component_t>& component)
{
    // The related component is named by the text inside the element, not by an attribute. The
    // table ties each element name to its target list, so a new kind of relation needs one more
    // row.
    const std::pair<const char*, std::vector<std::string>*> relations[] = {
        {"hardwired_with", &component->hardwired_with},
        {"requires", &component->requires},
        {"conflicts", &component->conflicts}};
    for (const auto& relation : relations) {
        for (const TiXmlElement* e = element->FirstChildElement(relation.first); e != nullptr;
             e = e->NextSiblingElement(relation.first)) {
            // An element without a text node is skipped silently. The returned pointer belongs to
            // the document, and push_back copies the characters into a string of its own.
            if (const char* name = firstTextChild(e)) {
                relation.second->push_back(name);
            }
        }
    }
}

void BuildInfFile::readComponentPackages(const TiXmlElement* element, const std::shared_ptr<component_t>& component)
{
    for (const TiXmlElement* e = element->FirstChildElement("package"); e != nullptr;
         e = e->NextSiblingElement("package")) {
        component->packages.push_back(makePackage(e, Package::TYPE_NONE, Package::TYPE_BUILD));
        if (const TiXmlElement* settings = e->FirstChildElement("settings")) {
            // A component has room for one settings element, so when several packages carry one,
            // the last in document order wins.
            component->settings = deepCopy(settings);
        }
    }
}

void BuildInfFile::readPortOptions(const TiXmlElement* element, const std::shared_ptr<component_t>& component)
{
    const TiXmlElement* section = element->FirstChildElement("comp_ports_options");
    if (section == nullptr) {
        return;
    }
    for (const TiXmlElement* port = section->FirstChildElement("port"); port != nullptr;
         port = port->NextSiblingElement("port")) {
        // A fresh map for each port, so options do not leak from one port into the next.
        options_t options;
        for (const TiXmlElement* option = port->FirstChildElement("option"); option != nullptr;
             option = option->NextSiblingElement("option")) {
            std::string name;
            std::string value;
            readOptionalAttr(name, option, "name");
            readOptionalAttr(value, option, "value");
            options[name] = value;
        }
        std::string name;
        readOptionalAttr(name, port, "name");
        // Ports are keyed by name. A second port of the same name replaces all options of the
        // first instead of merging with them, and a port without a name is stored under the empty
        // key. An entry here also counts as content that keeps the component.
        component->port_options[name] = options;
    }
}

void BuildInfFile::readInstallationTypes(const TiXmlElement* root)
{
    const TiXmlElement* section = root->FirstChildElement("installation_types");
    if (section == nullptr) {
        return;
    }
    for (const TiXmlElement* e = section->FirstChildElement("type"); e != nullptr;
         e = e->NextSiblingElement("type")) {
        insttype_t type;
        readOptionalAttr(type.description, e, "description");
        readOptionalAttr(type.name, e, "name");
        // The components are given as element text. The name must not be empty and a type must
        // list at least one component; both cases are reported as internal errors, unlike the
        // formatted messages used for components. Whether the names exist among the components is
        // not checked here.
        for (auto c = tinybind::findChild(handle(e), "component"); c; c.next()) {
            std::string name = tinybind::text(*c, false);
            if (name.empty()) {
                throw MORVANE_INTERNAL_ERROR();
            }
            type.components.push_back(name);
        }
        if (type.components.empty()) {
            throw MORVANE_INTERNAL_ERROR();
        }
        insttypes.push_back(type);
    }
}

void BuildInfFile::readComponentGroups(const TiXmlElement* root)
{
    if (const TiXmlElement* section = root->FirstChildElement("component_groups")) {
        // The section is optional; without it groups stays as it was. The element itself is passed
        // on, as readGroups expects the parent of the group elements.
        groups = readGroups(section);
    }
}

std::vector<BuildInfFile::group_t> BuildInfFile::readGroups(const TiXmlElement* element)
{
    std::vector<group_t> result;
    for (const TiXmlElement* g = element->FirstChildElement("group"); g != nullptr;
         g = g->NextSiblingElement("group")) {
        group_t group;
        // Any type other than "radio" gives an ordinary group; an unknown type is not reported.
        group.radio = tinybind::attribute(handle(g), "type") == "radio";
        group.description = tinybind::attribute(handle(g), "description");
        group.name = tinybind::attribute(handle(g), "name");
        for (auto member = tinybind::findChild(handle(g), "component"); member; member.next()) {
            const std::string name = tinybind::requiredAttribute(*member, "name");
            group.members.push_back(name);
            if (tinybind::attribute(*member, "default") == "true") {
                // One default per group: if several members are marked, the last one replaces the
                // earlier ones.
                group.default_member = name;
            }
        }
        ElementHolder rules{const_cast<TiXmlElement*>(g), std::string()};
        // With an empty attribute name the search accepts the first switch_rules child. It
        // overwrites rules.element with the child or with null, and since rules are optional, the
        // failure text left in the holder is ignored.
        findChildWithAttribute(rules, "switch_rules", "", "");
        // Kept apart from the list of pairs, because a switch_rules element without any allow
        // entry would otherwise look the same as no rules at all.
        group.has_switch_rules = rules.element != nullptr;
        if (rules.element != nullptr) {
            for (const TiXmlElement* allow = rules.element->FirstChildElement("allow"); allow != nullptr;
                 allow = allow->NextSiblingElement("allow")) {
                group.allowed_switches.emplace_back(tinybind::attribute(handle(allow), "from"),
                                                    tinybind::attribute(handle(allow), "to"));
            }
        }
        // Groups nest, so the same reader is called for the inner ones; the recursion ends at a
        // group without group children. Members of inner groups stay in those groups and are not
        // added to the outer one.
        group.groups = readGroups(g);
        result.push_back(group);
    }
    return result;
}

void BuildInfFile::readBuildRepo(const TiXmlElement* root)
{
    // The build's own repository is described by attributes of the root, not by a section, so
    // build_dir is required in every build description.
    build_repo.directory = readRequiredAttr(root, "build_dir");
    readRepoAttributes(build_repo, root);
}

void BuildInfFile::readUpdates(const TiXmlElement* root)
{
    const TiXmlElement* section = root->FirstChildElement("updates");
    if (section == nullptr) {
        Log::Line(Log::warning) << "No updates section in this build";
        return;
    }
    // Once the section exists, its directory is required. Only headers_file is read besides it;
    // the persistent flag and the yum names are not taken from this section.
    updates_repo.directory = readRequiredAttr(section, "updates_dir");
    readOptionalAttr(updates_repo.headers_file, section, "headers_file");
    for (const TiXmlElement* e = section->FirstChildElement("package"); e != nullptr;
         e = e->NextSiblingElement("package")) {
        // The presence of the attribute decides, not its content: file="" still makes an update
        // package.
        if (e->Attribute(std::string("file")) != nullptr) {
            update_packages.push_back(makePackage(e, Package::TYPE_NONE, Package::TYPE_UPDATE));
            continue;
        }
        // Without a file the element only carries options for a package of that name.
        const std::string name = readRequiredAttr(e, "name");
        options_t options;
        for (const TiXmlElement* option = e->FirstChildElement("option"); option != nullptr;
             option = option->NextSiblingElement("option")) {
            const std::string optionName = readRequiredAttr(option, "name");
            options[optionName] = readRequiredAttr(option, "value");
        }
        // Stored by package name, so a second element for the same name replaces the earlier
        // options completely.
        update_package_options[name] = options;
    }
}

void BuildInfFile::readThirdparty(const TiXmlElement* root)
{
    const TiXmlElement* section = root->FirstChildElement("thirdparty");
    if (section == nullptr) {
        Log::Line(Log::warning) << "No thirdparty section in this build";
        return;
    }
    // The directory is required only when the section is there; a build without the section has
    // returned above with just a warning.
    thirdparty_repo.directory = readRequiredAttr(section, "thirdparty_dir");
    readRepoAttributes(thirdparty_repo, section);
    for (const TiXmlElement* e = section->FirstChildElement("package"); e != nullptr;
         e = e->NextSiblingElement("package")) {
        thirdparty_packages.push_back(makePackage(e, Package::TYPE_NONE, Package::TYPE_THIRDPARTY));
    }
}

void BuildInfFile::readExtras(const TiXmlElement* root)
{
    const TiXmlElement* section = root->FirstChildElement("extras");
    if (section == nullptr) {
        Log::Line(Log::warning) << "No extra section in this build";
        return;
    }
    // Only the location of the repository is read; package elements in this section are not looked
    // at.
    extras_repo.directory = readRequiredAttr(section, "extras_dir");
    readRepoAttributes(extras_repo, section);
}

void BuildInfFile::readExtCatalog(const TiXmlElement* root)
{
    const TiXmlElement* section = root->FirstChildElement("ext_catalog");
    if (section == nullptr) {
        Log::Line(Log::debug) << "No ext_catalog section in this build";
        return;
    }
    // The pattern may be null, which is not a reason to stop: the packages are then built from a
    // bare element further down.
    const TiXmlElement* pattern = section->FirstChildElement("package");
    if (pattern == nullptr) {
        Log::Line(Log::debug) << "No package section in ext_catalog section";
    }
    // A configured address takes precedence over the one in the file. The url attribute is
    // required only without it, and as this happens before the try below, its absence stops the
    // reading of the build instead of being logged.
    std::string url = catalogSettings::extCatalogUrl;
    if (url.empty()) {
        url = readRequiredAttr(section, "url");
    }
    // The feed is asked for the extensions of one product version.
    if (release_version.empty()) {
        Log::Line(Log::debug) << "No release version in this build, ext_catalog section skipped";
        return;
    }

    // The feed is a convenience: when it cannot be had, the build is read
    // without extension packages.
    try {
        const ExtCatalog::Feed::entries_t entries = ExtCatalog::Feed(url).load("unix", release_version);
        // The list is new but shares its records with components, so a description set through it
        // shows up in the build as well.
        components_t candidates = componentsWithoutOwnDescription(components);
        for (const auto& entry : entries) {
            const std::string& code = entry.first;
            const ExtCatalog::Feed::Entry& extension = entry.second;
            // Each extension gets its own copy of the pattern, so the pattern's other attributes
            // and children carry over while the five set below are overwritten. For code "redis"
            // the name becomes "ext-redis", and file is blanked so that one given in the pattern
            // is not taken over.
            TiXmlElement element = pattern != nullptr ? TiXmlElement(*pattern) : TiXmlElement("package");
            element.SetAttribute("name", "ext-" + code);
            element.SetAttribute("file", "");
            element.SetAttribute("version", extension.version);
            element.SetAttribute("release", extension.release);
            element.SetAttribute("arch", "noarch");
            Package* package = keepPackage(Package::createFromElement(&element, Package::TYPE_EXTCATALOG));
            // The cast is unchecked and relies on createFromElement making an ExtCatalogPackage
            // for TYPE_EXTCATALOG. A change of the kind above must be matched here.
            auto* extPackage = static_cast<ExtCatalogPackage*>(package);
            extPackage->setCode(code);
            extPackage->setDisplayName(extension.name);
            extPackage->setDownloadUrl(extension.download_url);
            ext_catalog_packages.push_back(package);

            if (!extension.name.empty()) {
                // Matches the package name against the key packages of the candidates: a component
                // with key package "ext-redis" and no description of its own takes the display
                // name of that extension.
                std::shared_ptr<component_t> component = findComponentByKeyPackage(candidates, "ext-" + code);
                if (component) {
                    component->description = extension.name;
                    for (auto it = candidates.begin(); it != candidates.end(); ++it) {
                        if (*it == component) {
                            // Taken out after its first match, so a later extension listed as
                            // another key package of the same component cannot replace the
                            // description. The erase invalidates the iterator, hence the immediate
                            // break.
                            candidates.erase(it);
                            break;
                        }
                    }
                }
            }
        }
    } catch (const error& e) {
        // Packages and descriptions taken over before the failure remain in place, so the result
        // may cover only part of the feed.
        Log::Line(Log::info) << formatMessage("err_ext_catalog_collect_packages", {e.text()});
    }
}

void BuildInfFile::readRemovablePackages(const TiXmlElement* root)
{
    const TiXmlElement* section = root->FirstChildElement("removable_packages");
    if (section == nullptr) {
        Log::Line(Log::warning) << "No removers section in this build.";
        return;
    }
    // A nameless entry throws here and stops the reading of the build, in contrast to the list of
    // packages removed by force.
    appendNames(section, "package", requiredName, removable_packages);
}

void BuildInfFile::readForceRemovePackages(const TiXmlElement* root)
{
    const TiXmlElement* section = root->FirstChildElement("force_remove_packages");
    if (section == nullptr) {
        Log::Line(Log::warning) << "No force remove packages list in this build.";
        return;
    }
    // Names are optional in this list, so a nameless entry becomes an empty string that users of
    // the list must expect.
    appendNames(section, "package", optionalName, force_remove_packages);
}

void BuildInfFile::readPreferredPackages(const TiXmlElement* root)
{
    const TiXmlElement* section = root->FirstChildElement("preferred_packages");
    if (section == nullptr) {
        Log::Line(Log::warning) << "No preferrers section in this build.";
        return;
    }
    // As with the removable packages, a missing section only logs a warning, but an entry without
    // a name is an error.
    appendNames(section, "package", requiredName, preferred_packages);
}

void BuildInfFile::readSendFeedback(const TiXmlElement* root)
{
    send_feedback = isYesOrTrue(root, "send_feedback");
}

void BuildInfFile::readUninstallSupport(const TiXmlElement* root)
{
    // Off when the attribute is missing, the opposite of the component attribute of the same name,
    // which is on unless it says "false".
    uninstall_support = isYesOrTrue(root, "uninstall_support");
}

void BuildInfFile::readGpg(const TiXmlElement* root)
{
    // Starts empty, so a missing attribute matches none of the values below and leaves checking
    // off. The host is consulted only for "deb" and "rpm": "rpm" on a Debian family host gives
    // false, while "yes" gives true on any host.
    std::string check;
    readOptionalAttr(check, root, "gpgcheck");
    // "deb" and "rpm" ask for signature checks only on hosts of that packaging family.
    gpgcheck = check == "yes" || check == "true" || (check == "deb" && Opsys::get().isDebianFamily()) ||
               (check == "rpm" && Opsys::get().isRedHatFamily());
    // The key is read whatever gpgcheck came out as, so a stored key does not mean that checks are
    // on.
    if (const TiXmlElement* key = root->FirstChildElement("gpg_public_key")) {
        gpg_public_key = tinybind::text(handle(key), false);
    }
}

void BuildInfFile::readBootstrapper(const TiXmlElement* root)
{
    if (const TiXmlElement* element = root->FirstChildElement("bootstrapper")) {
        Log::Line(Log::debug) << "parse bootstrapper for build";
        bootstrapper_t bootstrapper = parseBootstrapper(element);
        // Assigned, not appended, and separate from the bootstrapper records that components keep
        // for themselves.
        bootstrapper_packages = bootstrapper.packages;
        bootstrapper_element = bootstrapper.element;
    }
}

void findChildWithAttribute(ElementHolder& holder, const std::string& childName, const std::string& attributeName,
                            const std::string& attributeValue)
{
    // A null element is passed through with the text unchanged. Calls can therefore be chained on
    // one holder and tested once at the end, with the message of the first failure still in place.
    if (holder.element == nullptr) {
        return;
    }
    if (childName.empty()) {
        holder.text = "not specified child element name";
        holder.element = nullptr;
        return;
    }
    // Remembered because holder.element serves as input and output, and the message at the end
    // still needs the parent's name.
    TiXmlElement* parent = holder.element;
    for (TiXmlElement* e = parent->FirstChildElement(childName); e != nullptr; e = e->NextSiblingElement(childName)) {
        // Without an attribute name the first child of the right name is enough and attributeValue
        // is ignored.
        if (attributeName.empty()) {
            holder.element = e;
            return;
        }
        const std::string* value = e->Attribute(attributeName);
        if (value != nullptr && *value == attributeValue) {
            holder.element = e;
            return;
        }
    }
    // A search for child "release" with id "x" under "product" gives: not found child element
    // release in element product with attribute id="x". The null element set below is what callers
    // test for failure.
    holder.text = "not found child element " + childName + " in element " + parent->ValueStr();
    if (!attributeName.empty()) {
        holder.text += " with attribute " + attributeName + "=\"" + attributeValue + "\"";
    }
    holder.element = nullptr;
}

const char* firstTextChild(const TiXmlElement* element)
{
    for (const TiXmlNode* node = element->FirstChild(); node != nullptr; node = node->NextSibling()) {
        if (const TiXmlText* text = node->ToText()) {
            // Comments and nested elements are passed over, and text after the first text node is
            // ignored. The pointer refers to storage inside the element, so it must be copied
            // before the element changes or is freed.
            return text->Value();
        }
    }
    return nullptr;
}

BuildInfFile::components_t componentsWithoutOwnDescription(const BuildInfFile::components_t& components)
{
    BuildInfFile::components_t result;
    for (const auto& component : components) {
        // Besides an empty description, the substitute text written by readComponent counts as
        // none. The order of the components is kept, and the result shares the records instead of
        // copying them.
        if (component->description.empty() || component->description == component->name + " (description empty)") {
            result.push_back(component);
        }
    }
    return result;
}

std::shared_ptr<BuildInfFile::component_t> findComponentByKeyPackage(const BuildInfFile::components_t& components,
                                                                     const std::string& packageName)
{
    for (const auto& component : components) {
        for (const auto& set : component->keypackages) {
            // Only the keypackage names are searched, not nokeypackages or keyprovides. If several
            // components list the same package, the first in the given order is returned; without
            // a match the result is null and callers must test for it.
            for (const std::string& name : set.keypackages) {
                if (name == packageName) {
                    return component;
                }
            }
        }
    }
    return nullptr;
}
