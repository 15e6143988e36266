#ifndef INSTALL_INSTALLYUM_H
#define INSTALL_INSTALLYUM_H

#include "install/Installer.h"

#include <set>
#include <string>

class YumConfigurator;

/// The installer of the yum family. Dependency resolution and installation
/// are left to yum, through the yum installation script: its solve run names
/// the installed packages yum's transaction would remove, which join the
/// plan; its perform run installs and removes the whole plan in one yum
/// transaction.
class InstallYum : public Installer {
public:
    using names_t = std::set<std::string>;

    /// The configurator must be the yum one.
    InstallYum(Repository* repository, ComponentManager* componentManager, SystemSpecificConfigurator* configurator);
    ~InstallYum() override;

    cpkgs_t& resolvePackages() override;
    void installPackages(cpkgs_t& list) override;
    /// yum fetches the packages itself during the perform run.
    void downloadPackages() override;

    /// The names to install ("name" or "name@arch") and to remove; extension
    /// packages are left to the extension tool.
    void splitPackages(const cpkgs_t& list, names_t& install, names_t& remove);
    /// The script's command line for mode "-s" or "-p".
    std::string helperCommand(const std::string& mode, const names_t& install, const names_t& remove);
    /// The names of the "- name" lines of the script's solve run: the
    /// installed packages yum's transaction would remove.
    static names_t removalsOf(const std::string& solveOutput);

private:
    YumConfigurator& yumConfigurator();
};

#endif
