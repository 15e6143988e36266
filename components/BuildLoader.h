#ifndef COMPONENTS_BUILDLOADER_H
#define COMPONENTS_BUILDLOADER_H

#include "catalog/BuildInfFile.h"
#include "catalog/BuildManager.h"
#include "common/checked_pointer.h"
#include "common/error.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Build;
class ComponentManager;
class ComponentParamsLoader;
class FileFetcher;
class MicroUpdateHooks;
class InstTypes;
class ProductInf3FileGuard;
class Release;
class Repository;
class SourceConfig;
class SourceConfigLazyAddon;
class SourceManager;
class ZuComponent;
class ZuGroup;

/// Turns the releases selected for a run, and the add-ons that attach to
/// them, into the component tree: per release the build for this system, its
/// description, components, package sources, parameters and bootstrap
/// actions; after the catalog walk, commit places components and groups in
/// the component manager.
///
/// Used once on the caller's stack: construct, set folimarSelected, walk the
/// catalog with it, commit when the walk did not fail.
class BuildLoader : public BuildManager::Visitor {
public:
    /// The failure to load one release (or an add-on attached to it): the
    /// caught error's lines, attributes and flags, and the release.
    class ErrLoadRelease : public error {
    public:
        ErrLoadRelease(const error& cause, const std::shared_ptr<Release>& release);
        ~ErrLoadRelease() override;

        std::weak_ptr<Release> release;
    };

    using guards_t = std::vector<std::shared_ptr<ProductInf3FileGuard>>;

    /// None of the collaborators is owned. params and patches may be null
    /// (no parameters, no patch descriptions). guards: where the fetched
    /// descriptions' guards go; it outlives the loader.
    BuildLoader(Repository& repository, ComponentManager& manager, FileFetcher& fetcher, SourceManager& sources,
                ComponentParamsLoader* params, MicroUpdateHooks* patches, guards_t& guards);
    BuildLoader(const BuildLoader&) = delete;
    BuildLoader& operator=(const BuildLoader&) = delete;
    /// Warns when commit did not run; components that never reached the tree go.
    ~BuildLoader() override;

    /// Adds the installation types of the build's description to types, with
    /// "Full" (unless the description has one) and "Custom" after them. The
    /// loader adds them for the releases it loads for a fresh installation.
    static void addInstallationTypes(InstTypes& types, const Build& build);

    void visitRelease(std::shared_ptr<Release> release) override;
    void visitAddon(Addon& addon) override;
    void visitBuild(Build&) override {}

    /// Builds the groups and places components and groups among the root
    /// nodes, makes the removers of the removable packages and passes on the
    /// feedback setting.
    void commit();

    /// A selected release of the product "folimar" is in the catalog.
    bool folimarSelected = false;

    /// The source of the packages that release builds and add-ons loaded at
    /// once declare.
    const std::shared_ptr<SourceConfig>& getCommonSource() const { return common; }

private:
    /// A component made from a build description until commit places it.
    struct Entry {
        ZuComponent* component = nullptr;
        /// Owned until a group or the root list takes it.
        std::unique_ptr<ZuComponent> owned;
        bool placed = false;
    };
    enum load_mode_t { releaseBuild = 0, addonBuild = 1, lazyAddonBuild = 2 };

    /// Fetches and reads the build's description; the guard goes to the guard list.
    void readDescription(const std::shared_ptr<Build>& build);
    void loadBuild(const std::shared_ptr<Build>& build, int mode, checked_pointer<SourceConfig> source);
    void loadBuildActions(const std::shared_ptr<Build>& build, checked_pointer<SourceConfig> source);
    void loadBuildSettings(const std::shared_ptr<Build>& build);

    void loadComponents(const std::shared_ptr<Build>& build, int mode, checked_pointer<SourceConfig> source);
    /// Sets the component's properties from its record.
    void fillComponent(ZuComponent& component, const BuildInfFile& description, const BuildInfFile::component_t& record,
                       const std::string& baseDir);
    static void makeGXTemplateName(ZuComponent& component, std::vector<std::string> names, const std::string& prefix);
    std::shared_ptr<ZuGroup> loadGroups(const BuildInfFile::group_t& record, const std::shared_ptr<Build>& build);
    /// The entry of the component of that name and product not yet placed
    /// in a group, or null.
    Entry* findMember(const std::string& name, const std::string& productId);
    /// Hands the entry's component to the manager and marks it placed.
    std::shared_ptr<ZuComponent> place(Entry& entry);

    Repository& repository;
    ComponentManager& manager;
    FileFetcher& fetcher;
    SourceManager& sources;
    ComponentParamsLoader* params;
    MicroUpdateHooks* patches;
    guards_t& guards;

    std::shared_ptr<SourceConfig> common;
    std::map<std::uint64_t, std::shared_ptr<SourceConfigLazyAddon>> lazySources;
    bool committed = false;
    bool sendFeedback = false;
    std::vector<Entry> components;
    std::vector<std::shared_ptr<ZuGroup>> groups;
    std::set<std::string> removableNames;
    std::vector<std::shared_ptr<Release>> processedReleases;
    std::vector<std::shared_ptr<Build>> loadedBuilds;
};

/// The directory part of a description path ("" when it has no "/").
std::string descriptionDirectory(const std::string& path);

#endif
