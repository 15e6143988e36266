#ifndef CATALOG_RELEASE_H
#define CATALOG_RELEASE_H

#include "catalog/BuildList.h"
#include "common/TextUtils.h"
#include "packages/Version.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Build;
class Opsys;
class Product;
class Repository;

/// One release of one product in the catalog: its identity and version, from
/// which installed versions it may be installed, its builds, its tags and
/// display policy, and, once classified against the installed system, whether
/// it applies and how (install, update, upgrade, or already installed).
class Release {
public:
    /// Installation state.
    enum { stateNotChecked = 0, stateNotApplicable = 1, stateApplicable = 2 };
    /// Update mode of an applicable release; modeUnset before it is classified.
    enum { modeUnset = 0, modeInstall = 1, modeUpdate = 2, modeUpgrade = 3, modeUp2date = 4 };
    /// Bits of the display hide policy: contexts, then conditions.
    enum : std::uint32_t {
        hideCli = 1, hideWeb = 2, hideQuery = 4, hideOther = 8, hideContexts = 15,
        hideFiltered = 256, hideNonFiltered = 512, hideAutoassigned = 1024
    };

    /// Another product's id to a version of it this release works best with.
    using best_with_t = std::multimap<std::string, std::string>;

    /// version and upgrade_allowed_from are parsed as package versions; a text
    /// that does not parse fails as Version does.
    Release(const std::shared_ptr<Product>& product, const std::string& id, const std::string& name,
            const std::string& codename, const std::string& version, const std::string& upgrade_allowed_from);

    void addBuild(const std::shared_ptr<Build>& build) { builds.add(build); }

    /// Classifies the release against the installed packages and the detected
    /// system: not applicable (too old, too new to upgrade from the installed
    /// version, or no build for this system), or applicable with its update mode.
    void checkInstallation(Repository& repository);
    /// The product's installed version "[epoch:]version" from the first of its
    /// key packages that the repository holds, installed or left unfinished
    /// by the package tool; "" when none is there.
    std::string calculate_current_release(Repository& repository) const;

    /// The installed version is this release's version. Fails on an unclassified release.
    bool isCurrent() const;
    /// Fails on an unclassified release.
    bool isApplicable() const;
    /// The update mode; an internal error unless the release is applicable.
    int getUpdateMode() const;
    /// "install", "update", "upgrade" or "up2date" ("update" when updates of
    /// the installed release are pending).
    std::string getModeName() const;
    /// As getModeName, but an update counts as "upgrade".
    std::string getUpdateModeName() const;
    /// 2 with a pending component update, 1 with a pending micro-update, else 0.
    int getUpdateLevel() const;
    void markComponentUpdateAvailable();
    void markMicroUpdateAvailable();
    void addUpdatableComponent(const std::string& name);

    /// "" for the installed release, else the catalog's caution.
    std::string getCaution() const;
    /// "currently installed", the tier tag the release was kept for, or its tags.
    std::string getStateLabel() const;
    /// The details address with the locale filled in for "[LOCALE]".
    std::string getDetailsText() const;
    /// Whether a listing with the given context mask (1 console, 2 web, 4
    /// command line) shows the release under its hide policy.
    bool isShownIn(std::uint32_t contextMask) const;
    /// This release's product lists the other release's product as incompatible.
    bool isIncompatibleWith(const Release& other) const;
    /// The best build for os exists and is not deprecated.
    bool hasSupportedBuild(const Opsys& os) const;

    /// The name, or the id when the name is empty.
    const std::string& displayName() const { return name.empty() ? id : name; }

    const std::shared_ptr<Product>& getProduct() const { return product; }
    const std::string& getId() const { return id; }
    const std::string& getName() const { return name; }
    const std::string& getCodename() const { return codename; }
    const Version& getVersion() const { return version; }
    /// The version part of the version, without epoch and release.
    std::string getVersionText() const { return std::string(version.versionText()); }
    const Version& getUpgradeAllowedFrom() const { return upgrade_allowed_from; }
    const std::string& getDetailsUrl() const { return details_url; }
    void setDetailsUrl(const std::string& url) { details_url = url; }
    const std::string& getZqaApiVersion() const { return zqa_api_version; }
    void setZqaApiVersion(const std::string& v) { zqa_api_version = v; }
    const std::string& getDispatcherApiVersion() const { return dispatcher_api_version; }
    void setDispatcherApiVersion(const std::string& v) { dispatcher_api_version = v; }
    int getInstallationState() const { return state; }
    /// The product's installed version as the last classification found it.
    const std::string& getInstalledVersion() const { return installed_version; }
    const std::string& getCautionText() const { return caution; }
    void setCaution(const std::string& text) { caution = text; }
    const BuildList& getBuilds() const { return builds; }
    bool isSelected() const { return selected; }
    void setSelected(bool value) { selected = value; }
    const ReleaseTags& getTags() const { return tags; }
    ReleaseTags& getTags() { return tags; }
    const std::string& getMatchedTierTag() const { return matched_tier_tag; }
    void setMatchedTierTag(const std::string& tag) { matched_tier_tag = tag; }
    std::uint32_t getHideTags() const { return hide_tags; }
    void setHideTags(std::uint32_t bits) { hide_tags = bits; }
    const best_with_t& getBestWith() const { return best_with; }
    void addBestWith(const std::string& productId, const std::string& version)
    {
        best_with.emplace(productId, version);
    }
    const std::vector<std::string>& getUpdatableComponents() const { return updatable_components; }

private:
    // The catalog lets go of the builds of a release it drops, to free the
    // release and its builds, which refer to each other.
    friend class BuildManager;

    void requireChecked() const;

    best_with_t best_with;
    std::shared_ptr<Product> product;
    std::string id;
    std::string name;
    std::string codename;
    Version version;
    Version upgrade_allowed_from;
    std::string details_url;
    std::string zqa_api_version;
    std::string dispatcher_api_version;
    int state = stateNotChecked;
    int update_mode = modeUnset;
    std::string installed_version;
    std::string caution;
    BuildList builds;
    bool selected = false;
    ReleaseTags tags;
    std::string matched_tier_tag;
    std::uint32_t hide_tags = 0;
    std::vector<std::string> updatable_components;
    bool component_update_pending = false;
    bool micro_update_pending = false;
};

/// The best build of the release for os, or an empty pointer.
std::shared_ptr<Build> SelectBestBuild(const Release& release, const Opsys& os);

#endif
