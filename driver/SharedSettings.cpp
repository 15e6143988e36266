/*
 * Pushes values from one parsed Options object into the settings of the catalog, component,
 * console, install, patch and report code, so that those read their own settings instead of
 * Options. A second function hooks up services and takes no options. Most of what is published
 * reflects Options at the time of the call, so a later change to Options needs another publishing
 * call.
 */
#include "driver/SharedSettings.h"

#include "catalog/CatalogSettings.h"
#include "components/ComponentHooks.h"
#include "components/ComponentSettings.h"
#include "console/ConsoleSettings.h"
#include "driver/Options.h"
#include "install/Bootstrapper.h"
#include "install/InstallSettings.h"
#include "driver/RcFile.h"
#include "packages/SourceManager.h"
#include "patches/ExtensionTool.h"
#include "patches/MUInstalledDB.h"
#include "patches/PatchSettings.h"
#include "report/FeedbackConsent.h"
#include "report/ProductsProgress.h"
#include "report/ReportSettings.h"

namespace driver {

void publishSettings(const Options& options)
{
    catalogSettings::extCatalogUrl = options.extCatalogUrl;
    catalogSettings::disableSelfUpgrade = options.disableSelfUpgrade;
    catalogSettings::tierFilter = options.tierFilter;
    catalogSettings::listAllReleases = options.action == Options::actionShowAllReleases;

    componentSettings::showHiddenComponents = options.showHiddenComponents;
    componentSettings::strict = options.strict;
    componentSettings::componentOptions = options.componentOptions;
    componentSettings::storedComponentOptions = options.storedComponentOptions;
    componentSettings::skipComponentsCheck = options.skipComponentsCheck;

    consoleSettings::rcFilePath = rcFileCandidates().back();
    consoleSettings::isFeedbackUndecided = ::isFeedbackUndecided;
    consoleSettings::setFeedbackEnabled = ::setFeedbackEnabled;

    SourceManager::setUseUpdates(options.useUpdates);

    installSettings::skipCleanup = options.skipCleanup;
    installSettings::debug = options.debug;
    installSettings::skipGpgCheck = options.skipGpgCheck;
    // Console and web mode count as installing whatever the action is; command-line mode does so
    // only for two actions. For example, modeCommandLine with actionShowAllReleases gives false.
    installSettings::installing =
        options.runMode == Options::modeConsole || options.runMode == Options::modeWeb ||
        (options.runMode == Options::modeCommandLine &&
         (options.action == Options::actionInstall || options.action == Options::actionShowPackages));
    installSettings::removePackagesTree = options.forceRemovePackagesTree;
    installSettings::tries = options.tries;
    installSettings::packageStopWait = options.packageStopWait;

    patchSettings::reinstallPatch = options.reinstallPatch;
    patchSettings::skipPatch = options.skipPatch;

    reportSettings::command = options.command;
    reportSettings::showOptions = options.showOptions;
    // The database instance is requested when the callback runs, not here. The explicit return
    // type keeps the result a reference; a deduced one would be a value.
    reportSettings::appliedPatches = []() -> const AppliedPatchesView& { return MUInstalledDB::instance(); };
    // Null stands for no selectors, and assigning it also drops a callback left by an earlier
    // call.
    if (options.selectors.empty()) {
        reportSettings::isProdIDSelected = nullptr;
    } else {
        // The callback keeps this pointer, so options must outlive every use of it.
        const Options* settings = &options;
        reportSettings::isProdIDSelected = [settings](const std::string& productId) {
            return settings->isProdIDSelected(productId);
        };
    }
}

void connectServices()
{
    Bootstrapper::connectHooks();
    ProductsProgress::connectHooks();
    ExtensionTool::connect();
    componentHooks::feedbackAllowed = ::feedbackAllowed;
}

}  // namespace driver
