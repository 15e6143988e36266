#ifndef PACKAGES_SOURCEBUILD_H
#define PACKAGES_SOURCEBUILD_H

#include <string>

/// One package directory of a product build, as its build description names it.
struct PackageDirectory {
    std::string directory;
    std::string headers_file;
    bool persistent = false;
    std::string yum_repo_id;
    std::string yum_repo_name;
};

/// What the package sources read of a build description: where its package
/// directories lie and which apt repositories it names. The catalog's build
/// description fills it.
struct BuildPackageSources {
    /// Where the build description lies, relative to the installation source.
    std::string config;
    std::string release_id;
    std::string os_release_name;
    std::string apt_repository;
    std::string apt_source;
    std::string persistent_apt_source;

    PackageDirectory build_repo;
    PackageDirectory updates_repo;
    PackageDirectory thirdparty_repo;
    PackageDirectory extras_repo;
};

/// A product build as its package sources see it. The catalog's builds
/// implement it, so that the sources need not know the catalog; a source
/// keeps the build it was made for only to tell which sources to drop with it.
class SourceBuild {
public:
    virtual ~SourceBuild() = default;

    /// The loaded build description, or null until the build loader has read it.
    virtual const BuildPackageSources* getPackageSources() const = 0;
    virtual bool getGpgcheck() const = 0;
    virtual const std::string& getGpgPublicKey() const = 0;
    virtual const std::string& getBaseLocation() const = 0;
};

#endif
