#ifndef COMPONENTS_PACKAGECONFIGURATOR_H
#define COMPONENTS_PACKAGECONFIGURATOR_H

#include <string>
#include <vector>

class Package;

/// What the components ask of the run's repository configurator for the
/// system's package manager (apt or yum). The installation engine implements
/// it; the components hold a pointer to it that may be null, so that the
/// component library never links the installers.
class PackageConfigurator {
public:
    virtual ~PackageConfigurator() = default;

    /// The package the system's package manager offers under name (which may
    /// carry a prefix ending in "/"), or null. Raises `err_sysconf_init` when
    /// the configurator has not been set up.
    virtual Package* getAvailablePackage(const std::string& name) = 0;
    /// Fetches the available versions of the named packages in one query.
    virtual void prepareAvailablePackagesList(const std::vector<std::string>& names) = 0;
    /// Rewrites the system's repository configuration from the current sources.
    virtual void configureSources() = 0;
};

#endif
