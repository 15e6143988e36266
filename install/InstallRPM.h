#ifndef INSTALL_INSTALLRPM_H
#define INSTALL_INSTALLRPM_H

#include "install/Installer.h"

/// The installer of RPM systems without a package manager the installer
/// configures: the package resolver works out the plan from the catalog's
/// packages and the installed ones, and rpm installs it group by group.
class InstallRPM : public Installer {
public:
    InstallRPM(Repository* repository, ComponentManager* componentManager, SystemSpecificConfigurator* configurator);
    ~InstallRPM() override;

    /// The bootstrapper packages and the selection's packages, completed by
    /// the resolver over every known package; a resolution that fails leaves
    /// its dependency report in the error and the error report.
    cpkgs_t& resolvePackages() override;
};

#endif
