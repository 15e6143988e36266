#ifndef DRIVER_INSTALLSESSION_H
#define DRIVER_INSTALLSESSION_H

#include "catalog/BuildManager.h"
#include "components/BuildLoader.h"
#include "components/ComponentManager.h"
#include "components/ComponentsExamine.h"
#include "driver/AutoConfigurator.h"
#include "driver/InstallSteps.h"
#include "install/Installer.h"
#include "packages/FileFetcher.h"
#include "packages/Repository.h"
#include "packages/SourceManager.h"
#include "params/ParamManager.h"
#include "patches/MicroUpdateManager.h"

#include <memory>

namespace driver {

/// The reader of installed packages lives no longer than its repository.
struct SystemSourceGuard {
    ~SystemSourceGuard() { dropSystemPackagesSource(); }
};

/// What a wizard's installation works on, kept from page to page (the
/// console wizard) or from request to request (the web wizard's back end).
/// The members go in the reverse order of their declaration: the patch
/// manager, the installer, the examinations, the description guards, the
/// configurator holder (which cleans up and commits or rolls back the
/// repository configuration), the parameters (which save their values), the
/// sources, the component tree, the catalog, the fetcher and the repository
/// with its reader of installed packages.
struct InstallSession {
    /// cleanup: whether the configurator removes the run's repository files at its end.
    explicit InstallSession(bool cleanup) : configurator(cleanup) {}

    std::unique_ptr<Repository> repository;
    SystemSourceGuard systemSourceGuard;
    std::unique_ptr<FileFetcher> fetcher;
    std::unique_ptr<BuildManager> buildManager;
    std::unique_ptr<ComponentManager> componentManager;
    std::unique_ptr<SourceManager> sourceManager;
    std::unique_ptr<ParamManager> paramManager;
    auto_configurator configurator;
    BuildLoader::guards_t loadedBuilds;
    std::unique_ptr<ComponentsExamine> examine;
    std::unique_ptr<Installer> installer;
    /// Writes the database of applied patches when it goes.
    std::unique_ptr<MicroUpdateManager> microUpdateManager;
};

}  // namespace driver

#endif
