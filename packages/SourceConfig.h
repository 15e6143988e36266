#ifndef PACKAGES_SOURCECONFIG_H
#define PACKAGES_SOURCECONFIG_H

#include "packages/Source.h"

#include <memory>

class Build;

/// The packages that build descriptions declare themselves (component and
/// bootstrapper packages, the package lists of their updates, thirdparty and
/// extension catalog sections), added one by one by the build loader. They
/// stand in for the real sources only until the repository collects full
/// package information: the full pass takes them out again.
class SourceConfig : public Source {
public:
    explicit SourceConfig(Repository& repository);

    /// Adds a declared package to the repository as a package of this source.
    void addPackage(Package* package);

protected:
    void doGetBrief() override;
    void doGetFull() override;
};

/// The declared packages of one add-on whose build is loaded on demand.
class SourceConfigLazyAddon : public SourceConfig {
public:
    SourceConfigLazyAddon(Repository& repository, const std::shared_ptr<Build>& addonBuild);

    /// The add-on build the source serves, to tell whether a package was
    /// declared by a given add-on build.
    std::weak_ptr<Build> getAddon() const { return addonBuild; }

private:
    std::weak_ptr<Build> addonBuild;
};

#endif
