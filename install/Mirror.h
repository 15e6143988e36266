#ifndef INSTALL_MIRROR_H
#define INSTALL_MIRROR_H

#include "catalog/BuildManager.h"
#include "packages/FileFetcher.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct PackageDirectory;
class Build;
class BuildInfFile;
class Package;
class Release;

/// Copies chosen builds of an update source into the fetcher's target
/// directory, keeping every file's path relative to the source: the build
/// descriptions, their packages, headers files, apt repositories (Release
/// files, indexes and the package files the indexes name) and yum metadata,
/// and the patch descriptions with their files. A download that fails
/// leaves nothing in the copy. Files with a checksum that
/// are already present with that checksum are not downloaded again, so a
/// repeated run updates the copy.
///
/// A walk of the catalog (BuildManager::accept) matches the requests to
/// builds; run() then copies what the walk collected.
class Mirror : public BuildManager::Visitor {
public:
    /// (release id, file name of a build description) pairs, in option order.
    typedef std::vector<std::pair<std::string, std::string>> requests_t;

    Mirror(const FileFetcher& fetcher, const requests_t& requests);
    ~Mirror() override;

    void visitRelease(std::shared_ptr<Release> release) override;
    /// Fails with err_build_notfound when a request of this release found no build.
    void leaveRelease(std::shared_ptr<Release> release) override;
    /// Fails with err_rel_notfound when requests name releases the walk never met;
    /// otherwise collects the add-on's best builds for the mirrored builds' systems.
    void visitAddon(Addon& addon) override;
    void visitBuild(Build& build) override;

    /// Mirrors every collected build once: the requested builds in catalog
    /// order, then the add-on builds.
    void run();

private:
    /// One build description being mirrored.
    struct BuildItem {
        FileFetcher fetcher;
        std::shared_ptr<BuildInfFile> description;
        /// The description's directory relative to the fetcher's offset; empty when none.
        std::string directory;
        /// A build of the catalog (not an included description): its apt
        /// repositories lie where the apt configurator finds them, below
        /// productDir, the directory of the catalog file that declared it.
        bool ofCatalog = false;
        std::string productDir;
    };

    std::unique_ptr<BuildItem> loadBuildDescription(const FileFetcher& fetcher, const std::string& path);
    /// The directory of the apt repository that an apt source's first value
    /// names, relative to the fetcher of item; false when it lies outside
    /// the source, where nothing can be mirrored.
    bool aptRepositoryPath(const BuildItem& item, const std::string& aptSource, const std::string& url,
                           std::string& path) const;
    void mirrorBuild(BuildItem& item);
    void mirrorPackages(BuildItem& item);
    /// The packages of one package directory of the build, then its headers file.
    void mirrorPart(const BuildItem& item, const PackageDirectory& part, const std::vector<Package*>& packages);
    void mirrorUpdates(const BuildItem& item);
    void mirrorThirdparty(const BuildItem& item);
    void mirrorAptIndex(BuildItem& item);
    void mirrorRepodata(const BuildItem& item);
    void mirrorPatches(const std::string& path);

    FileFetcher fetcher;
    requests_t requests;
    std::shared_ptr<Release> currentRelease;
    /// The matched builds of every release, in the order of the walk.
    std::vector<std::pair<std::shared_ptr<Release>, std::vector<Build*>>> buildsToMirror;
    std::vector<std::shared_ptr<Build>> addons_to_mirror;
};

#endif
