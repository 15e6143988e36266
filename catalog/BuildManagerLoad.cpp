// Reading the catalog files: the catalog file with its three forms, the
// product files and the add-on files.

#include "catalog/BuildManager.h"

#include "catalog/Addon.h"
#include "catalog/Build.h"
#include "catalog/BuildInfFile.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "catalog/RequiredInstaller.h"
#include "common/Log.h"
#include "common/Termination.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/tinybind.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/FileFetcher.h"
#include "packages/Version.h"

#include <algorithm>
#include <memory>

namespace {

// Turns the catalog files into the lists of releases and add-ons. The load takes the first catalog
// file that can be fetched, tells its form by the root element, and then reads the product files
// before the add-on files. Product files are read top down, from product to release to build, and
// a fault there ends the whole load, while a fault in the content of an add-on file is only
// logged. The name of the file being read is shared state that has to be set before its elements
// are parsed, because the error messages use it. A release and its builds refer to each other, so
// the failure paths must break that ring before the exception leaves.
std::string attributeOf(const TiXmlElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? value : "";
}

/// The product name of a catalog made of one build description.
std::string productNameFor(const std::string& productId)
{
    // A build description supplies only the product id here, so the display name comes from this
    // table; an unlisted id serves as its own name.
    if (productId == "quarn") {
        return "Quarn";
    }
    if (productId == "folimar") {
        return "Folimar";
    }
    if (productId == "zuz") {
        return "ZUZ";
    }
    return productId;
}

/// A location from the catalog, relative to the directory of the file that names it.
std::string joinBase(const std::string& base, const std::string& location)
{
    // With base "PROD_2" and location "dist/build.inf3" the result is "PROD_2/dist/build.inf3". An
    // empty base adds no slash, which would otherwise turn the location into an absolute path.
    return base.empty() ? location : base + "/" + location;
}

// Returns the error instead of throwing it, so that the throw stands visibly at the caller. The
// values fill the placeholders of the message the key names, so their order must suit that
// message.
error catalogFileError(const char* key, std::initializer_list<std::string> values)
{
    error e(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded);
    e << formatMessage(key, values);
    return e;
}

}  // namespace

BuildManager::BuildManager(FileFetcher* fetcher, const std::string& sourceFilename)
{
    try {
        load(fetcher, sourceFilename);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws. Destroying the
        // vector alone would leave the releases and builds read so far holding each other in
        // memory, so the links are cut here first.
        releaseBackLinks(releases);
        throw;
    }
}

void BuildManager::load(FileFetcher* fetcher, const std::string& sourceFilename)
{
    Log::Line(Log::debug) << "BuildManager::BuildManager: source_filename=" << sourceFilename;
    // The fallback exists only for an empty name: a file asked for by name is the sole candidate,
    // and a failure to fetch it is final.
    const std::vector<std::string> candidates =
        sourceFilename.empty() ? std::vector<std::string>{"products.inf3", "versions.inf3"}
                               : std::vector<std::string>{sourceFilename};
    std::string localPath;
    bool fetched = false;
    // Collects one line for each failed candidate. It is shown only if none could be fetched; a
    // later success discards it.
    std::string failures;
    for (const std::string& candidate : candidates) {
        try {
            localPath = fetcher->fetchDocument(candidate);
            fetched = true;
            break;
        } catch (const error& e) {
            // An interrupt is raised once: the next candidate would wait on
            // a stalled server again with nothing left to stop it.
            if (wasTerminated()) {
                throw;
            }
            failures += "Can't process " + candidate + ": " + e.text() + "\n";
        }
    }
    if (!fetched) {
        // Named by where it was looked for: the reasons below name only the candidates.
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_read_prodsinfo") << fetcher->addressOf(candidates.front()) << ": " << failures;
    }

    try {
        std::vector<CatalogEntry> productEntries;
        std::vector<CatalogEntry> addonEntries;
        {
            // The document lives only in this block. The entries keep their own strings, so the
            // tree can go before the product files are read; form refers into the tree and must
            // not be used after it.
            tinybind::Document document(localPath);
            const tinybind::Element root = tinybind::root(document, "");
            const std::string& form = root->ValueStr();
            if (form == "vendors") {
                // Runs before the entries are read, so that a catalog asking for a different
                // version of the program is stopped first. The NeedSelfUpgrade it may raise is
                // meant to reach the caller, so do not widen the handler below to catch it.
                SelfUpgrade::check_required_ZU_version(*root);
                productEntries = parseVendors(document, addonEntries);
            } else if (form == "product") {
                SelfUpgrade::check_required_ZU_version(*root);
                // The catalog file is itself the product file here. It becomes the one entry, and
                // the loop below fetches it again under its bare file name, so that parseProduct
                // reads it just like a file named by a vendor list.
                productEntries.emplace_back(tinybind::attribute(root, "id"), tinybind::attribute(root, "name"),
                                            fileops::basename(localPath),
                                            toBool(tinybind::attribute(root, "hidden_to_install")));
            } else if (form == "build" || form == "build_1") {
                // Adds its release directly and leaves both entry lists empty, so the two loops
                // below have nothing to do.
                loadSingleBuild(localPath);
            } else {
                throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                    << "Unsupported config file";
            }
        }
        // Entries are taken in file order, which fixes the catalog order on which the lookups by
        // first match depend.
        for (const CatalogEntry& entry : productEntries) {
            parseProduct(entry, fetcher->fetchDocument(entry.reference));
        }
        for (const CatalogEntry& entry : addonEntries) {
            // The fetch happens outside parseAddon and its handlers, so an error raised while
            // fetching ends the load, unlike a fault in the content of the file.
            parseAddon(entry, fetcher->fetchDocument(entry.reference));
        }
    } catch (const tinybind::err& e) {
        // Parser exceptions are converted here so that callers have to handle just `error` for an
        // unreadable catalog.
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "Can't parse " << localPath << ": " << e.message;
    }
}

// Products are returned and add-ons appended to addonEntries. The entries of all vendors are
// merged in file order, and the vendor itself is not recorded.
std::vector<BuildManager::CatalogEntry> BuildManager::parseVendors(TiXmlDocument& document,
                                                                    std::vector<CatalogEntry>& addonEntries)
{
    std::vector<CatalogEntry> productEntries;
    const tinybind::Element root = tinybind::root(document, "vendors");
    for (auto vendor = tinybind::findChild(root, "vendor"); vendor; vendor.next()) {
        const tinybind::Element products = tinybind::child(*vendor, "products");
        for (auto item = tinybind::findChild(products, ""); item; item.next()) {
            const std::string id = tinybind::attribute(*item, "id");
            const std::string name = tinybind::attribute(*item, "name");
            const std::string reference = tinybind::attribute(*item, "reference");
            const bool hidden = toBool(tinybind::attribute(*item, "hidden_to_install"));
            // The loop takes children of whatever name, so this name decides; an element of
            // another kind is skipped without a message.
            const std::string& kind = item->ValueStr();
            if (kind == "product") {
                productEntries.emplace_back(id, name, reference, hidden);
                // Works on the entry just appended, so it has to follow the emplace_back directly.
                parseIncompatible(productEntries.back(), item->ToElement());
            } else if (kind == "addon" || kind == "lazy_addon") {
                // Add-ons are entered as not hidden, whatever the attribute says, and their
                // incompatibilities are not read.
                addonEntries.emplace_back(id, name, reference, false);
                addonEntries.back().lazy = kind == "lazy_addon";
            }
        }
    }
    return productEntries;
}

void BuildManager::parseIncompatible(CatalogEntry& entry, TiXmlElement* element)
{
    for (auto other = tinybind::findChild(element, "incompatible_with"); other; other.next()) {
        entry.incompatible.push_back(tinybind::requiredAttribute(*other, "prod_id"));
    }
}

void BuildManager::loadSingleBuild(const std::string& localPath)
{
    // The build's configuration is recorded by file name alone, without the local directory the
    // file was fetched into.
    const std::string config = fileops::basename(localPath);
    const BuildInfFile file(localPath, config);

    auto product = std::make_shared<Product>(file.product_id, productNameFor(file.product_id), false);
    product->setKeypackages(file.product_keypackages);
    product->setUpgradeCodes(file.upgrade_codes);
    product->setProductCodes(file.product_codes);

    // The release has to exist before its build, which takes it as parent. From addBuild on the
    // two refer to each other, and once the release is in the list, releaseBackLinks can reach it.
    auto release = std::make_shared<Release>(product, file.release_id, file.release_name, file.release_codename,
                                             file.release_version, file.upgrade_allowed_from);
    release->addBuild(std::make_shared<Build>(release, file.os_name, file.os_vendor, file.os_version, file.os_arch,
                                              file.os_release_name, file.environment, config, file.deprecated));
    releases.push_back(release);
}

void BuildManager::parseProduct(const CatalogEntry& entry, const std::string& localPath)
{
    currentFileName = localPath;
    Log::Line(Log::debug) << "Try to read and parse " << localPath;
    // Held by pointer so that the try block covers only the parsing, while the tree stays alive
    // for the rest of the method.
    std::unique_ptr<tinybind::Document> document;
    try {
        document.reset(new tinybind::Document(localPath));
    } catch (const tinybind::err& e) {
        throw catalogFileError("err_inf3_parse", {localPath, e.message});
    }
    TiXmlElement* root = document->FirstChildElement();
    if (root == nullptr) {
        throw catalogFileError("err_inf3_root", {localPath});
    }
    if (root->ValueStr() != "product") {
        throw catalogFileError("err_inf3_nonprod", {localPath});
    }
    // The file must carry an id, but its value is not compared with the entry: the product below
    // takes the id and name from the catalog entry.
    if (attributeOf(root, "id").empty()) {
        throw catalogFileError("err_inf3_noid", {localPath});
    }
    SelfUpgrade::check_required_ZU_version(*root);

    Product::keypackages_t keypackages;
    std::vector<std::string> upgradeCodes;
    std::vector<std::string> productCodes;
    BuildInfFile::readKeypackageSets(root, keypackages, upgradeCodes, productCodes);
    // At least one key package set is required and the first one must not be empty; later sets are
    // not tested here.
    if (keypackages.empty() || keypackages.front().empty()) {
        throw catalogFileError("err_prod_keypkg", {localPath});
    }

    auto product = std::make_shared<Product>(entry.id, entry.name, entry.hidden_to_install);
    product->setKeypackages(keypackages);
    product->setUpgradeCodes(upgradeCodes);
    product->setProductCodes(productCodes);
    product->setIncompatibleProducts(entry.incompatible);
    // This element and the three after it are optional. When one is absent its setter is not
    // called, and the product keeps what its constructor gave it.
    if (const TiXmlElement* e = root->FirstChildElement("active_icon")) {
        product->setActiveIcon(attributeOf(e, "src"));
    }
    if (const TiXmlElement* e = root->FirstChildElement("disabled_icon")) {
        product->setDisabledIcon(attributeOf(e, "src"));
    }
    if (const TiXmlElement* e = root->FirstChildElement("product_site")) {
        product->setProductSite(attributeOf(e, "src"));
    }
    if (const TiXmlElement* e = root->FirstChildElement("kb_article_upgrade_from_not_supported_versions")) {
        product->setKbArticleUpgradeFromNotSupportedVersions(attributeOf(e, "src"));
    }

    // Locations inside the file are relative to its own directory: for the reference
    // "PROD_2/product.inf3" the base is "PROD_2". The releases enter the list during this call;
    // only the count comes back.
    if (parseReleases(root, product, fileops::dirname(entry.reference)) == 0) {
        throw catalogFileError("err_inf3_norel", {localPath});
    }
}

int BuildManager::parseReleases(TiXmlElement* productElement, const std::shared_ptr<Product>& product,
                                const std::string& baseLocation)
{
    int count = 0;
    for (auto element = tinybind::findChild(productElement, ""); element; element.next()) {
        // Both element names are read in the same way. The other children, such as icons, are
        // passed over.
        if (element->ValueStr() == "release" || element->ValueStr() == "release_1") {
            parseRelease(element->ToElement(), product, baseLocation);
            // Counts the elements read, not the releases kept: one that parseRelease drops for
            // having no builds still counts, so it does not lead to the "no releases" error.
            ++count;
        }
    }
    return count;
}

void BuildManager::parseRelease(TiXmlElement* element, const std::shared_ptr<Product>& product,
                                const std::string& baseLocation)
{
    // TinyXML's row and column already count from 1.
    const std::string position =
        " (row " + std::to_string(element->Row()) + ", col " + std::to_string(element->Column()) + ")";
    // Pairs each mandatory attribute with the message for its absence. The order decides what is
    // reported: a release lacking both name and version fails with err_inf3_relname.
    static const char* const required[][2] = {{"id", "err_inf3_relid"},
                                              {"name", "err_inf3_relname"},
                                              {"version", "err_inf3_relver"},
                                              {"upgrade_allowed_from", "err_inf3_upgalw"}};
    for (const auto& attribute : required) {
        // Only a missing attribute fails; one that is present but empty passes and reaches the
        // Release constructor as an empty string.
        if (element->Attribute(attribute[0]) == nullptr) {
            throw catalogFileError(attribute[1], {currentFileName, position});
        }
    }

    auto release = std::make_shared<Release>(product, attributeOf(element, "id"), attributeOf(element, "name"),
                                             attributeOf(element, "codename"), attributeOf(element, "version"),
                                             attributeOf(element, "upgrade_allowed_from"));
    // Everything that can fail once builds are attached belongs inside this block, because its
    // handler is what unties the release from them.
    try {
        if (const char* value = element->Attribute("details_url")) {
            release->setDetailsUrl(value);
        }
        if (const char* value = element->Attribute("tags")) {
            release->getTags().assign(value);
        }
        if (const char* value = element->Attribute("hide_tags")) {
            release->setHideTags(parseHideTags(value));
        }
        if (const char* value = element->Attribute("zqa_api_version")) {
            release->setZqaApiVersion(value);
        }
        if (const char* value = element->Attribute("dispatcher_api_version")) {
            release->setDispatcherApiVersion(value);
        }
        if (const TiXmlElement* caution = element->FirstChildElement("caution")) {
            // The caution is taken only if the very first child is text. If a comment or a nested
            // element comes first, the release gets no caution.
            const TiXmlNode* first = caution->FirstChild();
            if (first != nullptr && first->ToText() != nullptr) {
                release->setCaution(first->ValueStr());
            }
        }
        for (auto build = tinybind::findChild(element, "build"); build; build.next()) {
            release->addBuild(parseBuild(release, build->ToElement(), baseLocation));
        }
        // Not an error: the release is left out of the list and the load goes on. With no builds
        // there is no ring to break before returning.
        if (release->getBuilds().empty()) {
            Log::Line(Log::warning) << "In release " << release->getId() << " no builds";
            return;
        }
        parseBestWith(element, *release);
        // Comes last, so that a release whose best_with data turns out faulty never enters the
        // list.
        releases.push_back(release);
    } catch (...) {
        // This release is not in the list yet, so the cleanup in the constructor would not find
        // it. Emptying its builds here lets both sides be freed.
        release->builds = BuildList();
        throw;
    }
}

std::shared_ptr<Build> BuildManager::parseBuild(const std::shared_ptr<Release>& parent, TiXmlElement* element,
                                                const std::string& baseLocation)
{
    const std::string position = " (" + currentFileName + ": row " + std::to_string(element->Row()) + ", col " +
                                 std::to_string(element->Column()) + ")";
    // Fetches a mandatory attribute or throws with the given key. As the calls below run in order,
    // the first missing attribute is the one reported; an empty value is accepted.
    auto required = [&](const char* name, const char* key) {
        const char* value = element->Attribute(name);
        if (value == nullptr) {
            throw catalogFileError(key, {currentFileName, position});
        }
        return std::string(value);
    };
    const std::string osName = required("os_name", "err_inf3_osname");
    const std::string osVendor = required("os_vendor", "err_inf3_vndr");
    const std::string osVersion = required("os_version", "err_inf3_osver");
    const std::string osArch = required("os_arch", "err_inf3_osarch");
    const std::string environment = attributeOf(element, "environment");
    const std::string config = joinBase(baseLocation, required("config", "err_inf3_bcfg"));

    // The empty argument is the operating system's release name, which is filled only for a
    // catalog made of a single build description. A missing environment or deprecated attribute
    // likewise becomes an empty string.
    auto build = std::make_shared<Build>(parent, osName, osVendor, osVersion, osArch, std::string(), environment,
                                         config, attributeOf(element, "deprecated"));
    build->setBaseLocation(baseLocation);
    if (const char* patches = element->Attribute("patches")) {
        // The whole attribute is taken as one location, so the list has exactly one element.
        build->setPatches({joinBase(baseLocation, patches)});
    }
    return build;
}

void BuildManager::parseBestWith(TiXmlElement* element, Release& release)
{
    TiXmlElement* info = element->FirstChildElement("compatibility_info");
    // Optional for a release, while parseAddon treats the same element as mandatory.
    if (info == nullptr) {
        Log::Line(Log::debug) << "parseBestWith: no compatibility info in " << release.getId();
        return;
    }
    for (auto bestWith = tinybind::findChild(info, "best_with"); bestWith; bestWith.next()) {
        const std::string productId = tinybind::attribute(*bestWith, "product_id");
        if (productId.empty()) {
            // Neither parseRelease nor its callers absorb this error, so one empty product id ends
            // the load of the whole catalog.
            throw error() << "Empty prod_id in best_with";
        }
        for (auto version = tinybind::findChild(*bestWith, "version"); version; version.next()) {
            const std::string text = tinybind::text(*version, false);
            if (text.empty()) {
                throw error() << "Empty version in prod_id=" << productId << " in best_with";
            }
            Log::Line(Log::debug) << "parseBestWith: product " << release.getId() << " best with " << productId << " "
                                  << text;
            // Called once for each version: a best_with naming one product with versions 1.0 and
            // 1.1 adds two pairs with the same product id.
            release.addBestWith(productId, text);
        }
    }
}

void BuildManager::parseAddon(const CatalogEntry& entry, const std::string& localPath)
{
    Log::Line(Log::debug) << "DEBUG: BuildManager::parseAddon: " << localPath;
    currentFileName = localPath;
    // A faulty add-on file costs only its own add-ons, never the catalog.
    try {
        tinybind::Document document(localPath);
        const tinybind::Element root = tinybind::root(document, "addon");
        const std::string baseLocation = fileops::dirname(entry.reference);
        for (auto element = tinybind::findChild(root, "release"); element; element.next()) {
            auto addon = std::make_shared<Addon>(tinybind::attribute(*element, "id"),
                                                 tinybind::attribute(*element, "name"),
                                                 tinybind::attribute(*element, "version"), entry.lazy);
            TiXmlElement* info = element->FirstChildElement("compatibility_info");
            if (info == nullptr) {
                // Leaves the loop, so the remaining releases of this file are not read; add-ons
                // inserted before this point stay in the list.
                throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                    << "Absent compatibility_info in addon";
            }
            for (auto range = tinybind::findChild(info, "compatible"); range; range.next()) {
                addon->addCompatible(tinybind::attribute(*range, "product_id"),
                                     tinybind::attribute(*range, "from_version"),
                                     tinybind::attribute(*range, "to_version"));
            }
            // Catches an element that is present but gave no usable range, for example one without
            // a single "compatible" child.
            if (!addon->hasCompatibility()) {
                throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                    << "Absent compatibility info in addon " << addon->getId();
            }
            // Inserted before its builds are read. The list shares the object, so builds added
            // below show up there, and a fault in one of them leaves the add-on with those read
            // before it.
            insertAddon(addon);
            for (auto buildElement = tinybind::findChild(*element, "build"); buildElement; buildElement.next()) {
                // The builds of an add-on have no parent release, so no ring arises and the
                // failure path needs no unlinking.
                const std::shared_ptr<Build> build = parseBuild(nullptr, buildElement->ToElement(), baseLocation);
                addon->getBuilds().add(build);
                Log::Line(Log::debug) << "Addon add " << *build;
            }
            // Only a warning: unlike a release without builds, the add-on stays in the list.
            if (addon->getBuilds().empty()) {
                Log::Line(Log::warning) << "In Addon " << addon->getId() << " no builds";
            }
        }
    } catch (const error& e) {
        Log::Line(Log::info) << "Error in parse " << localPath << ": " << e.text();
    } catch (const tinybind::err& e) {
        Log::Line(Log::info) << "Error in parse " << localPath << ": " << e.message;
    }
}

// The binary search needs a list already in version order, so add-ons must enter through here
// only. With 1.0, 2.0 and 2.0 present, a new 1.5 goes to index 1 and another 2.0 to the end.
void BuildManager::insertAddon(const std::shared_ptr<Addon>& addon)
{
    // Ordered by version; an add-on goes after those of an equal version.
    const auto at = std::upper_bound(addons.begin(), addons.end(), addon,
                                     [](const std::shared_ptr<Addon>& a, const std::shared_ptr<Addon>& b) {
                                         // Compares parsed versions, since as plain text "10.0"
                                         // would sort before "9.0".
                                         return Version(a->getVersion()) < Version(b->getVersion());
                                     });
    addons.insert(at, addon);
}
