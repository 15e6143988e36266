#include "driver/CommandLineMode.h"

#include "catalog/BuildManager.h"
#include "catalog/ReleasesCompatibilityChecker.h"
#include "common/HostInfo.h"
#include "common/Log.h"
#include "common/NeedSelfUpgrade.h"
#include "common/OutputMode.h"
#include "common/Progress.h"
#include "common/error.h"
#include "driver/InstallSteps.h"
#include "driver/Options.h"
#include "driver/ReleaseSelection.h"
#include "driver/Run.h"
#include "driver/SelfUpgrade.h"
#include "driver/SharedSettings.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/FileFetcher.h"
#include "packages/Repository.h"
#include "packages/SourceUrl.h"
#include "report/OSListReporter.h"
#include "report/ProductsReporter.h"
#include "report/ReleasesReporter.h"
#include "report/StatusServer.h"

#include <cstdlib>
#include <iostream>
#include <memory>

namespace driver {

namespace {

// --- Services that land with later work ------------------------------------

/// Makes an undecided error-report consent count as yes (error reports).
void placeholderSetFeedbackDefaultOn() {}
/// Remembers the source and product versions for error reports (error reports).
void placeholderReportErrorSetSourceUrl(const std::string&) {}
void placeholderReportErrorSetProductVersion(const std::string&, const std::string&) {}

/// What this build cannot do yet ends the run with an error that says so,
/// never with a success that did nothing.
[[noreturn]] void notInThisBuild(const char* what)
{
    throw error(4, 1, 1, 1) << "This build of " << Messages::getMessage("Morvane") << " cannot " << what << ".";
}

[[noreturn]] void printAndSucceed(const Reporter& report)
{
    report.put(std::cout);
    exitWithSuccess();
}

/// The consent actions write the error-report consent files.
void runConsentAction(int action)
{
    switch (action) {
    case 10:
    case 11:
    case 12:
    case 13: notInThisBuild("change the error-report settings");
    default: break;
    }
}

/// The host-name check only warns: an installation may still work behind NAT.
void checkHostName()
{
    try {
        checkHostname();
    } catch (error& e) {
        Log::Line(0) << formatMessage("ignored_hostname_chk", {e.text()});
        ::setenv("QUARN_DISABLE_HOSTNAME_CHECKING", "1", 1);
    }
}

/// The reader of installed packages lives no longer than its repository.
struct SystemSourceGuard {
    ~SystemSourceGuard() { dropSystemPackagesSource(); }
};

/// Reads the catalog; a catalog that requires another installer build makes
/// the program fetch that build and become it.
std::unique_ptr<BuildManager> readCatalog(FileFetcher& fetcher, const Options& options)
{
    try {
        return std::unique_ptr<BuildManager>(new BuildManager(&fetcher, baseNameOf(options.source.str())));
    } catch (SelfUpgrade::NeedSelfUpgrade&) {
        SelfUpgrade::downloadNewInstaller(options.source);
        SelfUpgrade::reexecInstaller(SelfUpgrade::savedArgumentVector());
    }
}

void checkCompatibility(BuildManager& catalog, Repository& repository)
{
    ReleasesCompatibilityChecker checker(catalog, repository);
    catalog.accept(checker);
    if (checker.isWarning()) {
        Log::Line(0) << "Warning: " << checker.getWarnings();
    }
    if (checker.isError()) {
        throw error(2, 1, 1, 1) << checker.getErrors();
    }
}

}  // namespace

void work_non_interactive()
{
    Options& options = *Options::instance();
    // The run's writer of the shared progress record; the installation steps
    // report their stages through it.
    [[maybe_unused]] Progress progress;

    // 1-3: status server and error-report consent.
    startStatusServer(options.statusCookie);
    runConsentAction(options.action);
    placeholderSetFeedbackDefaultOn();

    // 4-7: host name, installed packages, catalog source and fetcher.
    checkHostName();
    std::unique_ptr<Repository> repository(new Repository);
    SystemSourceGuard systemSourceGuard;
    createSystemPackagesSource(*repository, true);
    placeholderReportErrorSetSourceUrl(options.source.str());
    std::unique_ptr<FileFetcher> fetcher(new FileFetcher(dirNameOf(options.source.str()), options.target));

    // 8-9: the catalog, classified against the installed system.
    std::unique_ptr<BuildManager> catalog = readCatalog(*fetcher, options);
    repository->getBriefInfo();
    catalog->checkInstallation(*repository);
    options.interpretSelectors(*catalog);
    publishSettings(options);

    // 10: release filtering, and the listings that need no selection.
    switch (options.action) {
    case 2:
        catalog->cropByTags({}, {});
        printAndSucceed(ReleasesReporter(catalog.get(), nullptr, ReleasesReporter::modeAll));
    case 5:
        catalog->removeNotActualReleases();
        printAndSucceed(ProductsReporter(catalog.get()));
    case 3: break;
    default:
        catalog->removeNotActualReleases();
        catalog->cropByTags(options.tierFilter, options.releaseIds);
        break;
    }

    // 11-13: the releases the selectors name.
    if (options.selectors.empty()) {
        throw error(2, 1, 1, 2) << Messages::getMessage("releases_no_selected");
    }
    try {
        selectReleasesFromOptions(catalog.get());
        for (const OptionsSelector& selector : options.selectors) {
            placeholderReportErrorSetProductVersion(selector.productId,
                                                    catalog->getSelectedReleaseVersion(selector.productId));
        }
    } catch (error&) {
        if (options.action == 4) {
            printAndSucceed(ReleasesReporter(catalog.get(), nullptr, ReleasesReporter::modeAll));
        }
        throw;
    }

    // 14: the operating systems of the selected releases' builds.
    if (options.action == 3) {
        printAndSucceed(OSListReporter(catalog.get()));
    }

    // 15: the selected releases must fit together.
    checkCompatibility(*catalog, *repository);

    // 16-21: the component tree of the selected builds, their package
    // sources, parameters and patches. The release listings read none of it
    // but the patch columns, which stay empty without patch descriptions.
    switch (options.action) {
    case 4: printAndSucceed(ReleasesReporter(catalog.get(), nullptr, ReleasesReporter::modeAll));
    case 1: printAndSucceed(ReleasesReporter(catalog.get(), nullptr, ReleasesReporter::modeUpdates));
    case 6: notInThisBuild("list installation types: it has no component handling");
    case 7: notInThisBuild("list components: it has no component handling");
    case 8: notInThisBuild("resolve packages: it has no component handling");
    default: notInThisBuild("install or remove components: it has no component handling");
    }
}

}  // namespace driver
