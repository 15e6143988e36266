#ifndef CATALOG_BUILDMANAGER_H
#define CATALOG_BUILDMANAGER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Addon;
class Build;
class FileFetcher;
class Product;
class Release;
class Repository;
class TiXmlDocument;
class TiXmlElement;

/// The product catalog of one run: every release of every product and every
/// add-on read from the catalog files of the installation source, the
/// cautions shown before the release choice, and the queries by which the run
/// modes find, select and list releases.
///
/// The constructor reads the whole catalog; the owner then classifies the
/// releases against the installed system (checkInstallation) before any query
/// that asks whether a release is installed or applicable.
class BuildManager {
public:
    using releases_t = std::vector<std::shared_ptr<Release>>;
    using addons_t = std::vector<std::shared_ptr<Addon>>;

    /// Walks the catalog: for each release visitRelease, visitBuild for each
    /// of its builds, leaveRelease; then visitAddon for each add-on.
    class Visitor {
    public:
        virtual ~Visitor();
        virtual void visitRelease(std::shared_ptr<Release> release) = 0;
        virtual void leaveRelease(std::shared_ptr<Release> release);
        virtual void visitAddon(Addon& addon) = 0;
        virtual void visitBuild(Build& build) = 0;
    };

    /// One product or add-on named by the catalog file.
    struct CatalogEntry {
        CatalogEntry(const std::string& id, const std::string& name, const std::string& reference,
                     bool hidden_to_install);

        std::string id;
        std::string name;
        /// The product or add-on file, relative to the installation source.
        std::string reference;
        bool hidden_to_install;
        /// Listed as "lazy_addon".
        bool lazy = false;
        std::vector<std::string> incompatible;
    };

    /// Reads the catalog through fetcher (used only during the construction):
    /// the file sourceFilename names, or, when it is empty, "products.inf3" and
    /// failing that "versions.inf3"; a vendor list with the product and add-on
    /// files it names, a single product file, or a single build description.
    /// Throws `error` for a catalog that cannot be fetched or read, and lets
    /// SelfUpgrade::NeedSelfUpgrade pass.
    BuildManager(FileFetcher* fetcher, const std::string& sourceFilename);
    BuildManager(const BuildManager&) = delete;
    BuildManager& operator=(const BuildManager&) = delete;
    ~BuildManager();

    void accept(Visitor& visitor);
    /// Classifies every release against the installed packages.
    void checkInstallation(Repository& repository);
    const std::vector<std::string>& getCautions() const { return cautions; }

    // Lookups: the first release in catalog order wins; ids match exactly.
    std::shared_ptr<Release> findRelease(const std::string& releaseId) const;
    std::shared_ptr<Product> findProduct(const std::string& productId) const;
    /// versionText must parse as a version.
    std::shared_ptr<Release> findReleaseByVersion(const std::string& productId, const std::string& versionText) const;
    std::string getCurrentReleaseId(const std::string& productId) const;
    std::string getCurrentReleaseVersion(const std::string& productId) const;
    std::string getInstalledVersion(const std::string& productId) const;
    /// The release of the product with the highest version (the first of
    /// equal ones); "" when the product has none above version 0.
    std::string getLatestReleaseId(const std::string& productId) const;
    std::string getSelectedReleaseId(const std::string& productId) const;
    std::string getSelectedReleaseVersion(const std::string& productId) const;
    bool isProductSelected(const std::string& productId) const;
    std::vector<std::string> getSelectedReleaseIds() const;
    /// The product of every installed release, repeats kept.
    std::vector<std::string> getInstalledProductIds() const;

    void unselectAllReleases();
    void unselectProductReleases(const std::string& productId);
    /// Drops the release from the list; an expired pointer fails with
    /// std::bad_weak_ptr (unless the list is empty).
    void removeRelease(const std::weak_ptr<Release>& release);

    // Pruning, cropping and selection of the releases, and the cautions.
    void removeNotActualReleases();
    void removeHiddenProducts();
    void cropByTags(const std::vector<std::string>& tiers, const std::vector<std::string>& keptIds);
    /// Whether cropByTags dropped a release of the installed product that is
    /// newer than its installed release.
    bool hasNewerBeyondTiers(const std::string& productId) const { return newerBeyondTiers.count(productId) != 0; }
    void selectRelease(const std::string& productId, const std::string& releaseId);
    void selectDefaultProductLatest();
    void collectCautions(const std::vector<std::string>& tiers);

    /// The panel product, chosen when a selection names no product.
    static const char* const defaultProductId;

    /// The bits of a "hide_tags" value: words separated by commas and blanks;
    /// unknown words are logged and ignored.
    static std::uint32_t parseHideTags(const std::string& value);

    const releases_t& getReleases() const { return releases; }
    const addons_t& getAddons() const { return addons; }

private:
    void load(FileFetcher* fetcher, const std::string& sourceFilename);
    std::vector<CatalogEntry> parseVendors(TiXmlDocument& document, std::vector<CatalogEntry>& addonEntries);
    void parseIncompatible(CatalogEntry& entry, TiXmlElement* element);
    void loadSingleBuild(const std::string& localPath);
    void parseProduct(const CatalogEntry& entry, const std::string& localPath);
    int parseReleases(TiXmlElement* productElement, const std::shared_ptr<Product>& product,
                      const std::string& baseLocation);
    void parseRelease(TiXmlElement* element, const std::shared_ptr<Product>& product,
                      const std::string& baseLocation);
    std::shared_ptr<Build> parseBuild(const std::shared_ptr<Release>& parent, TiXmlElement* element,
                                      const std::string& baseLocation);
    void parseBestWith(TiXmlElement* element, Release& release);
    void parseAddon(const CatalogEntry& entry, const std::string& localPath);
    void insertAddon(const std::shared_ptr<Addon>& addon);
    /// Keeps the releases keep accepts, in their order.
    void keepReleases(const std::function<bool(const Release&)>& keep);
    /// Lets the releases of the list that only the list and their own builds
    /// hold go of their builds, so that releases and builds can be freed.
    void releaseBackLinks(const releases_t& dropped) const;

    releases_t releases;
    addons_t addons;
    /// The installed products of which cropByTags dropped a newer release.
    std::set<std::string> newerBeyondTiers;
    /// The product or add-on file being read, named by the messages.
    std::string currentFileName;
    std::vector<std::string> cautions;
};

#endif
