#ifndef INSTALL_EXTENSIONSTEPS_H
#define INSTALL_EXTENSIONSTEPS_H

#include <vector>

class ExtCatalogPackage;
class Package;
class Repository;

/// The installation's two extension steps. Extensions are installed and
/// removed by the panel's extension tool, not by the system's package
/// manager; the patches and extensions subsystem implements this interface
/// and the program registers it at start-up.
class ExtensionSteps {
public:
    using cpkgs_t = std::vector<Package*>;

    virtual ~ExtensionSteps();

    /// Uninstalls the installed extensions that the plan's dummy removers remove.
    virtual void removeExtensionPackages(Repository& repository, const cpkgs_t& plan) = 0;
    /// Installs or upgrades the extension packages of the plan.
    virtual void installExtensionPackages(const cpkgs_t& plan) = 0;

    /// The registered steps, or null. Not owned.
    static ExtensionSteps* registered();
    static void setRegistered(ExtensionSteps* steps);
};

/// The plan's extension packages to install or upgrade, in plan order: those
/// of the extension catalog that are not installed ones and not dummies with
/// a requirement.
std::vector<Package*> extensionPackagesToInstall(const std::vector<Package*>& plan);

/// The plan's dummy removers (type 'd' with an obsoletes entry), in plan order.
std::vector<Package*> dummyRemovers(const std::vector<Package*>& plan);

/// The installed extension that a dummy remover removes: the newest installed
/// package of the name of its first obsoletes entry, when that is an
/// extension; null otherwise.
ExtCatalogPackage* installedExtensionRemovedBy(Repository& repository, const Package* remover);

#endif
