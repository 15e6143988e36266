#ifndef CATALOG_BUILDINFFILE_H
#define CATALOG_BUILDINFFILE_H

#include "packages/SourceBuild.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Package;
class TiXmlElement;

/// One build description file (".inf3", root "build" or "build_1"): what a
/// build consists of and how it is installed. The constructor reads the whole
/// file at once; afterwards the record is read by plain member access and
/// nothing in it changes.
///
/// Packages made by the reader are referred to by plain pointers and are never
/// freed, like every package record. Deep copies of XML elements (bootstrapper
/// and settings elements) are owned by the record and outlive the document.
class BuildInfFile : public BuildPackageSources {
public:
    using options_t = std::map<std::string, std::string>;
    using package_options_t = std::map<std::string, options_t>;

    /// A script run before or after an installation step.
    struct examine_t {
        std::string scope;  ///< "pre_" or "post_" with "upgrade", "install", "update" or "any"
        std::string name;
        std::string script;
        std::string launcher;
        std::string options;
        std::string context;  ///< set by the examination runner, empty here
    };

    /// The packages and the element copy of one "bootstrapper" element.
    struct bootstrapper_t {
        std::vector<Package*> packages;
        std::shared_ptr<TiXmlElement> element;
    };

    /// One package directory of the build.
    using repo_t = PackageDirectory;

    /// One "keypackages" element of a component; at least one list is not empty.
    struct keypackages_t {
        std::vector<std::string> keypackages;
        std::vector<std::string> nokeypackages;
        std::vector<std::string> keyprovides;
    };

    /// One component, or an include entry standing among the components.
    struct component_t {
        std::string name;
        std::string description;  ///< for an include entry: the included file
        std::string environment;
        std::vector<std::string> requires;
        std::vector<std::string> hardwired_with;
        std::vector<std::string> conflicts;
        std::vector<keypackages_t> keypackages;
        std::vector<std::string> expackages;
        std::vector<std::string> rmpackages;
        std::vector<std::string> gxtemplates;
        bool legacy = false;
        bool element_form = false;  ///< the element is named "component_1"
        package_options_t port_options;
        bootstrapper_t bootstrapper;
        std::vector<Package*> packages;
        std::vector<std::string> version_packages;
        std::vector<std::string> classes;
        std::vector<examine_t> examine;
        std::shared_ptr<TiXmlElement> settings;
        bool uninstall_support = false;
        bool hidden = false;
        bool show_installed_hidden = false;
        bool deny_implicit_removal = false;
    };
    using components_t = std::vector<std::shared_ptr<component_t>>;

    /// A display group of components; a radio group lets one member be chosen.
    struct group_t {
        std::string name;
        std::string description;
        bool radio = false;
        std::string default_member;  ///< the last member marked default="true"
        std::vector<std::string> members;
        std::vector<group_t> groups;
        bool has_switch_rules = false;
        std::vector<std::pair<std::string, std::string>> allowed_switches;  ///< (from, to)
    };

    /// A named installation type.
    struct insttype_t {
        std::string name;  ///< may hold several names separated by commas
        std::string description;
        std::vector<std::string> components;  ///< never empty
    };

    /// The name of the placeholder component that stands for an include entry.
    static const char* const includeComponentName;

    /// Reads the file at path (its local copy); config is the name the catalog
    /// fetched it by, used in messages. Throws `error` (class 1) for a file
    /// that breaks the format, tinybind::err where a required text or group
    /// member name is missing, and lets SelfUpgrade::NeedSelfUpgrade pass.
    BuildInfFile(const std::string& path, const std::string& config);
    BuildInfFile(const BuildInfFile&) = delete;
    BuildInfFile& operator=(const BuildInfFile&) = delete;
    ~BuildInfFile();

    /// The attribute's value; a missing attribute throws `error`
    /// (classRepository, repeatNoAdvice, stateStable, supportNeeded)
    /// err_missing_attr naming it.
    static std::string readRequiredAttr(const TiXmlElement* element, const std::string& name);
    /// Copies the attribute's value into target when it is present.
    static void readOptionalAttr(std::string& target, const TiXmlElement* element, const std::string& name);
    /// Reads the packages of a "bootstrapper" element (type 'b') and keeps a
    /// deep copy of it.
    static bootstrapper_t parseBootstrapper(const TiXmlElement* element);
    /// Appends the "examine" children of element to list.
    static void readExamine(const TiXmlElement* element, std::vector<examine_t>& list);
    /// Appends what the "keypackages" children of element name, as product
    /// descriptions of builds and of the catalog write them: per child the
    /// texts of its "keypackage" children as one set, and the texts of its
    /// "upgrade_code" and "product_code" children. A child whose text is
    /// ambiguous throws tinybind::err, leaving what was read before.
    static void readKeypackageSets(const TiXmlElement* element, std::vector<std::vector<std::string>>& sets,
                                   std::vector<std::string>& upgradeCodes, std::vector<std::string>& productCodes);

    std::vector<group_t> groups;
    std::vector<insttype_t> insttypes;
    // config, release_id, os_release_name, the apt repositories and the four
    // package directories are the package sources' part, in the base.

    std::string product_id;
    std::vector<std::vector<std::string>> product_keypackages;
    std::vector<std::string> upgrade_codes;
    std::vector<std::string> product_codes;

    std::string release_name;
    std::string release_codename;
    std::string release_version;  ///< also the version the extension feed is asked for
    std::string upgrade_allowed_from;
    std::string parameters_file;

    std::string os_name;
    std::string os_vendor;
    std::string os_version;
    std::string os_arch;
    std::string environment;

    std::string gx_template_prefix;
    std::string gx_template_suffix;
    std::string deprecated;  ///< as written
    bool send_feedback = false;
    bool uninstall_support = false;

    std::vector<examine_t> examine;
    std::vector<Package*> bootstrapper_packages;
    std::shared_ptr<TiXmlElement> bootstrapper_element;

    bool gpgcheck = false;
    std::string gpg_public_key;

    std::vector<Package*> update_packages;
    std::vector<Package*> thirdparty_packages;
    std::vector<Package*> ext_catalog_packages;
    /// Never read from the file; the build loader passes it on with the ports archive.
    std::string ports_version;
    package_options_t update_package_options;

    components_t components;

    std::vector<std::string> preferred_packages;
    std::vector<std::string> force_remove_packages;
    std::vector<std::string> removable_packages;

private:
    void readBuildAttributes(const TiXmlElement* root);
    void readProduct(const TiXmlElement* root);
    void readComponents(const TiXmlElement* root);
    void readComponent(const TiXmlElement* element);
    void readInclude(const TiXmlElement* element);
    void readComponentBootstrapper(const TiXmlElement* element, const std::shared_ptr<component_t>& component);
    void readKeypackages(const TiXmlElement* element, const std::shared_ptr<component_t>& component);
    void readExpackages(const TiXmlElement* element, const std::shared_ptr<component_t>& component);
    void readRmpackages(const TiXmlElement* element, const std::shared_ptr<component_t>& component);
    void readGxTemplates(const TiXmlElement* element, const std::shared_ptr<component_t>& component);
    void readRelations(const TiXmlElement* element, const std::shared_ptr<component_t>& component);
    void readComponentPackages(const TiXmlElement* element, const std::shared_ptr<component_t>& component);
    void readPortOptions(const TiXmlElement* element, const std::shared_ptr<component_t>& component);
    void readInstallationTypes(const TiXmlElement* root);
    void readComponentGroups(const TiXmlElement* root);
    static std::vector<group_t> readGroups(const TiXmlElement* element);
    void readBuildRepo(const TiXmlElement* root);
    void readUpdates(const TiXmlElement* root);
    void readThirdparty(const TiXmlElement* root);
    void readExtras(const TiXmlElement* root);
    void readExtCatalog(const TiXmlElement* root);
    void readRemovablePackages(const TiXmlElement* root);
    void readForceRemovePackages(const TiXmlElement* root);
    void readPreferredPackages(const TiXmlElement* root);
    void readSendFeedback(const TiXmlElement* root);
    void readUninstallSupport(const TiXmlElement* root);
    void readGpg(const TiXmlElement* root);
    void readBootstrapper(const TiXmlElement* root);
};

/// An element and a text: where a walk through a document stands, and why it
/// stopped when the element is none.
struct ElementHolder {
    TiXmlElement* element = nullptr;
    std::string text;
};

/// Narrows holder to the first child element named childName, and, when
/// attributeName is not empty, whose attribute of that name exists and equals
/// attributeValue. When none matches, the holder's element becomes none and its
/// text says what was not found; a holder without element stays as it is.
void findChildWithAttribute(ElementHolder& holder, const std::string& childName, const std::string& attributeName,
                            const std::string& attributeValue);

/// The first child node of element that is a text node, or null.
const char* firstTextChild(const TiXmlElement* element);

/// The components whose description is empty or is only the stand-in
/// "<name> (description empty)", in list order.
BuildInfFile::components_t componentsWithoutOwnDescription(const BuildInfFile::components_t& components);

/// The first component of the list with a key package set naming packageName
/// as a keypackage; null when there is none.
std::shared_ptr<BuildInfFile::component_t> findComponentByKeyPackage(const BuildInfFile::components_t& components,
                                                                     const std::string& packageName);

#endif
