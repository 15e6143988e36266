#include "driver/InteractiveMode.h"

#include "catalog/InstTypes.h"
#include "catalog/Product.h"
#include "catalog/ProductInf3FileGuard.h"
#include "catalog/Release.h"
#include "common/ChildProcess.h"
#include "common/ConsoleLayout.h"
#include "common/ConsoleText.h"
#include "common/HostInfo.h"
#include "common/Log.h"
#include "common/NeedSelfUpgrade.h"
#include "common/Progress.h"
#include "common/error.h"
#include "components/BuildLoader.h"
#include "components/ComponentManager.h"
#include "components/ComponentsExamine.h"
#include "components/ZuComponent.h"
#include "console/DlgAdvSettings.h"
#include "console/DlgComponents.h"
#include "console/DlgInstTypes.h"
#include "console/DlgMaker.h"
#include "console/DlgOptions.h"
#include "console/DlgPackages.h"
#include "console/DlgReleases.h"
#include "driver/AutoConfigurator.h"
#include "driver/InstallSteps.h"
#include "driver/Options.h"
#include "driver/ReleaseSelection.h"
#include "driver/SelfUpgrade.h"
#include "install/Installer.h"
#include "install/SystemSpecificConfigurator.h"
#include "messages/Messages.h"
#include "packages/FileFetcher.h"
#include "packages/Repository.h"
#include "packages/SourceManager.h"
#include "packages/Version.h"
#include "params/ParamManager.h"
#include "patches/MicroUpdateManager.h"
#include "report/ReportError.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace driver {

namespace {

std::string msg(const char* key)
{
    return Messages::getMessage(key);
}

std::string joined(const std::vector<std::string>& names, const char* separator)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : separator) + name;
    }
    return text;
}

/// The pages in the order the wizard leads through them.
enum Page { pageWelcome = 1, pageReleases, pageLoading, pageInstTypes, pageComponents, pageOptions, pagePackages,
            pageInstallation };

/// The reader of installed packages lives no longer than its repository.
struct SystemSourceGuard {
    ~SystemSourceGuard() { dropSystemPackagesSource(); }
};

/// The wizard's state for one run. Each page prepares what it shows only
/// when the pages before it changed something (the prepared level is below
/// the page), so that going back and forward again repeats no work.
///
/// The members go in the reverse order of their declaration: the choices,
/// the pages, the patch manager, the installer, the examinations, the
/// description guards, the configurator holder (which cleans up and commits
/// or rolls back the repository configuration), the parameters (which save
/// their values), the sources, the component tree, the catalog, the fetcher
/// and the repository with its reader of installed packages.
class ConsoleWizard {
public:
    explicit ConsoleWizard(Options& options)
        : options(options), configurator(!options.skipCleanup), source(options.source.str()), target(options.target)
    {
    }

    void run();

private:
    void start();
    void welcome();
    void releases();
    void loading();
    void installationTypes();
    void componentsPage();
    void componentsWork();
    void optionsPage();
    void packagesPage();
    void installation();

    [[noreturn]] void becomeRequiredInstaller();
    /// Lets go of everything made from the component tree, oldest users
    /// first, while what they use still exists.
    void dropTreeUsers();
    /// Lets go of the component tree after its users; the parameters save
    /// their values from the tree, so they go before it.
    void dropTree();
    bool handleFailure(error& e);

    Options& options;
    std::unique_ptr<Repository> repository;
    SystemSourceGuard systemSourceGuard;
    std::unique_ptr<FileFetcher> fetcher;
    std::unique_ptr<BuildManager> catalog;
    std::unique_ptr<ComponentManager> components;
    std::unique_ptr<SourceManager> sources;
    std::unique_ptr<ParamManager> params;
    auto_configurator configurator;
    BuildLoader::guards_t guards;
    std::unique_ptr<ComponentsExamine> examine;
    std::unique_ptr<Installer> installer;
    std::unique_ptr<MicroUpdateManager> microUpdates;

    std::unique_ptr<DlgMaker> maker = newTextDlgMaker();
    std::unique_ptr<DlgHello> helloPage;
    std::unique_ptr<DlgAdvSettings> settingsPage;
    std::unique_ptr<DlgReleases> releasesPage;
    std::unique_ptr<DlgInstTypes> instTypesPage;
    std::unique_ptr<DlgComponents> componentsPageObject;
    std::unique_ptr<DlgOptions> optionsPageObject;
    /// The plan as the package page reads it; lives as long as that page.
    std::vector<const Package*> planView;
    std::unique_ptr<DlgPackages> packagesPageObject;

    std::string source;
    std::string target;

    std::vector<std::string> rememberedReleases;
    std::vector<std::pair<std::string, std::string>> rememberedTypes;
    std::vector<std::string> rememberedComponents;
    std::set<std::string> customizable;
    bool customize = false;

    int page = 0;
    int result = 0;
    int prepared = 0;
    /// The wizard ends normally after this step.
    bool done = false;
};

void ConsoleWizard::run()
{
    Progress progress;
    progress.stage(1, 10);
    progress.step("check_system_packages", msg("check_system_packages"));
    configurator.reset(nullptr);
    ReportError::setSourceUrl(source);
    start();
    while (!done) {
        try {
            switch (page) {
            case pageWelcome: welcome(); break;
            case pageReleases: releases(); break;
            case pageLoading: loading(); break;
            case pageInstTypes: installationTypes(); break;
            case pageComponents: componentsPage(); break;
            case pageOptions: optionsPage(); break;
            case pagePackages: packagesPage(); break;
            case pageInstallation: installation(); break;
            default: break;
            }
        } catch (error& e) {
            if (!handleFailure(e)) {
                progress.fail(describeError(e));
                throw;
            }
            page = pageReleases;
            continue;
        }
        if (done) {
            break;
        }
        switch (result) {
        case DLG_FORWARD: ++page; break;
        case DLG_BACK: --page; break;
        case DLG_QUIT: return;
        default: break;
        }
    }
}

/// Reports the failure, unless the administrator caused it; after a build
/// description that changed on the server, offers to go through the wizard
/// again (true).
bool ConsoleWizard::handleFailure(error& e)
{
    reportFailure(e);
    if (!newBuildAvailable) {
        return false;
    }
    std::cout << consoleText(describeError(e)) << std::endl;
    if (maker->createYesNo(msg("install_again"))->run() != DLG_YES) {
        return false;
    }
    Log::Line(2) << "The product configuration was changed. This could happen because there is a new version "
                    "available.";
    return true;
}

void ConsoleWizard::start()
{
    if (!options.interactionModeGiven) {
        page = pageWelcome;
        result = 0;
        prepared = 0;
    } else if (options.selectors.empty()) {
        page = pageReleases;
        result = DLG_FORWARD;
        prepared = 1;
    } else {
        // A restart after a self-upgrade resumes with the releases chosen before.
        loadCatalog(source, target, repository, fetcher, catalog);
        // The release page marks the products of the releases selected when it
        // is made: the selection comes first, so that going back shows it.
        selectReleasesFromOptions(catalog.get());
        settingsPage = maker->createAdvSettings(source, target, options.proxy);
        releasesPage = maker->createReleases(catalog.get(), repository.get());
        releasesPage->settingsPage = settingsPage.get();
        rememberedReleases = catalog->getSelectedReleaseIds();
        page = pageLoading;
        result = DLG_FORWARD;
        prepared = 2;
    }
}

[[noreturn]] void ConsoleWizard::becomeRequiredInstaller()
{
    SelfUpgrade::downloadNewInstaller(options.source);
    // The process is replaced: the catalog only has to say what was selected.
    const checked_autoclean_pointer<BuildManager> selection(catalog.release());
    SelfUpgrade::reexecInstaller(
        SelfUpgrade::get_arguments_with_state("textUI", options.source, target, options.proxy, selection));
}

void ConsoleWizard::dropTreeUsers()
{
    packagesPageObject.reset();
    optionsPageObject.reset();
    componentsPageObject.reset();
    instTypesPage.reset();
    installer.reset();
    examine.reset();
    configurator.reset(nullptr);
}

void ConsoleWizard::dropTree()
{
    dropTreeUsers();
    microUpdates.reset();
    params.reset();
    sources.reset();
    components.reset();
}

void ConsoleWizard::welcome()
{
    if (!helloPage) {
        helloPage = maker->createHello();
    }
    result = helloPage->run();
    if (result != DLG_FORWARD || prepared != 0) {
        return;
    }
    try {
        checkHostname();
    } catch (error& e) {
        Log::Line(1) << "Hostname check failed: " << e.text();
        const std::string question = msg("hostname_check_failed") + "\n" + msg("question_continue");
        if (maker->createYesNoStrict(question)->run() != DLG_YES) {
            done = true;
            return;
        }
        ::setenv("QUARN_DISABLE_HOSTNAME_CHECKING", "1", 1);
    }
    prepared = 1;
}

void ConsoleWizard::releases()
{
    configurator->rollback();
    if (prepared <= 1) {
        settingsPage = maker->createAdvSettings(source, target, options.proxy);
        releasesPage.reset();
        dropTree();
        try {
            loadCatalog(source, target, repository, fetcher, catalog);
            catalog->selectDefaultProductLatest();
        } catch (SelfUpgrade::NeedSelfUpgrade&) {
            becomeRequiredInstaller();
        } catch (error& e) {
            const std::string question = e.text() + "\n" + msg("question_show_settings");
            if (maker->createYesNo(question)->run() != DLG_YES) {
                result = DLG_QUIT;
                return;
            }
            settingsPage->quitOnly = true;
            result = settingsPage->run();
            if (result == DLG_FORWARD) {
                // Load the catalog again with the settings as they are now.
                result = 0;
            }
            return;
        }
        releasesPage = maker->createReleases(catalog.get(), repository.get());
        releasesPage->settingsPage = settingsPage.get();
    }
    for (const std::string& caution : catalog->getCautions()) {
        maker->createMessage(caution)->run();
    }
    result = releasesPage->run();
    if (result != DLG_FORWARD) {
        return;
    }
    const std::vector<std::string> ids = catalog->getSelectedReleaseIds();
    if (ids != rememberedReleases || prepared <= 1) {
        rememberedReleases = ids;
        Log::Line(2) << "Product page: selected releases: " << joined(ids, " ");
        for (const auto& release : catalog->getReleases()) {
            if (release->isSelected()) {
                ReportError::set_product_version(release->getProduct()->getId(), release->getVersion().toString());
            }
        }
        prepared = 2;
    }
}

void ConsoleWizard::loading()
{
    if (prepared > 2) {
        return;
    }
    dropTree();
    components.reset(new ComponentManager);
    sources.reset(new SourceManager(*repository));
    params.reset(new ParamManager);
    microUpdates.reset(new MicroUpdateManager(fetcher.get(), components.get()));
    repository->keepSystemPackagesOnly();
    BuildLoader loader(*repository, *components, *fetcher, *sources, params.get(), microUpdates.get(), guards);
    loader.folimarSelected = catalog->isProductSelected("folimar");
    try {
        catalog->accept(loader);
    } catch (SelfUpgrade::NeedSelfUpgrade&) {
        becomeRequiredInstaller();
    }
    loader.commit();

    interactive::CautionCollector cautions(*maker);
    catalog->accept(cautions);

    sources->addExtCatalogSource(components.get());
    configurator.reset(createSystemConfigurator(*repository, *fetcher, source, *components, *sources).release());
    configurator->configureSystem();
    const std::string warnings = cachedConfigurationCheck(*configurator.get());
    if (!warnings.empty() && maker->createYesNo(warnings + "\n" + msg("question_continue"))->run() != DLG_YES) {
        error stop(1, 1, 1, 2);
        stop << msg("err_stopped_by_user");
        throw stop.setFlag(error::noReport);
    }
    prepared = 3;
}

void ConsoleWizard::installationTypes()
{
    if (prepared <= 3) {
        repository->getBriefInfo();
        components->prepare(*repository, configurator.get(), microUpdates.get());
        if (components->getBaseComponent(std::string())->getInstallMode() == ZuComponent::MODE_UPGRADE) {
            components->selectBaseComponent();
        }
        instTypesPage = maker->createInstTypes(nullptr, components.get());
    }
    if (instTypesPage->selection.empty()) {
        customizable = selectedNonUpdateProducts(catalog.get());
        return;
    }
    result = instTypesPage->run();
    if (result != DLG_FORWARD) {
        return;
    }
    const auto& choice = instTypesPage->selection;
    if (choice != rememberedTypes || instTypesPage->customize || customize) {
        prepared = 3;
        customize = false;
    } else if (prepared > 3) {
        return;
    }
    rememberedTypes = choice;
    customizable = selectedNonUpdateProducts(catalog.get());
    for (const auto& [productId, typeName] : choice) {
        Log::Line(2) << "Installation types page: product: " << productId << ", installation type: " << typeName;
        ComponentManager::setSelectionForAll(components->rootNodes.begin(), components->rootNodes.end(),
                                             ComponentsChangeset::REQ_LEAVE, productId, false);
        components->selectComponentsByInstallationType(typeName, productId);
        const InstTypes::product_t& product = components->installationTypes.getProduct(productId);
        if (InstTypes::getType(product, typeName).kind == InstTypes::kindCustom) {
            customizable.insert(productId);
        } else {
            customizable.erase(productId);
        }
        if (instTypesPage->customize) {
            customize = true;
            customizable.insert(productId);
        }
    }
    ReportError::listSelection(catalog.get(), components.get());
    prepared = 4;
}

void ConsoleWizard::componentsPage()
{
    if (prepared <= 4) {
        componentsPageObject = maker->createComponents(components.get(), catalog.get());
    }
    if (customizable.empty()) {
        if (prepared > 4) {
            return;
        }
    } else {
        componentsPageObject->customizableProducts = customizable;
        result = componentsPageObject->run();
        if (result != DLG_FORWARD) {
            return;
        }
        if (components->getSelection() != rememberedComponents) {
            prepared = 4;
        } else if (prepared > 4) {
            return;
        }
    }
    componentsWork();
    // Without a component page to show again, asking again would repeat the
    // same question without end: the administrator goes back instead.
    if (result == DLG_NO && customizable.empty()) {
        result = DLG_BACK;
    }
}

void ConsoleWizard::componentsWork()
{
    rememberedComponents = components->getSelection();
    Log::Line(2) << "The following components were selected: " << joined(rememberedComponents, " ");
    switchAddonRepositories(*components, *fetcher, *sources, configurator.get());

    examine.reset(new ComponentsExamine(*components, *fetcher));
    if (!options.skipComponentsCheck && !examine->doPreExamine()) {
        const std::string results = formatExamineResults(ExamineResultFormatter(), examine->getPreResults());
        const int answer = maker
                               ->createYesNoStrict(msg("examine_unpassed") + "\n" + results + "\n" +
                                                   msg("examine_skip_yesno") + "\n" + msg("question_continue"))
                               ->run();
        ReportError::reportStream(-1) << msg("examine_unpassed") << "\n" << results << "\n"
                                      << "User continued installation: " << (answer == DLG_NO ? "No" : "Yes")
                                      << "\n";
        ReportError::send(msg("examine_unpassed") + "\n");
        if (answer == DLG_NO) {
            error stop(4, 1, 1, 2);
            stop << msg("err_examine_stopped");
            stop.wrap(4, 1, 1, 2) << msg("err_stopped_by_user");
            throw stop.setFlag(error::noReport);
        }
    }

    params->prepare();
    params->loadFromOptions();
    ReportError::listSelection(catalog.get(), components.get());

    installer = makeInstaller(*repository, *components, configurator.get(), *sources);
    Installer& chosen = *checked_pointer<Installer>(installer.get());
    cpkgs_t& plan = chosen.resolvePackages();
    ReportError::listPackages(&plan, repository.get());
    if (plan.empty()) {
        installPatchesOnly(*catalog, *components, *examine, *fetcher, chosen, *microUpdates, *repository, *sources,
                           configurator);
        done = true;
        return;
    }

    microUpdates->setForceReinstall(false);
    if (!microUpdates->needsPatch(std::string()) && microUpdates->isPatchUnsafe()) {
        result = maker
                     ->createYesNoStrict(msg("warning_old_patch_is_not_reinstalled") + "\n" +
                                         msg("confirm_reinstallation_of_old_patch"))
                     ->run();
        if (result == DLG_YES) {
            Log::Line(3) << "DEBUG: old patch reinstallation is confirmed";
            microUpdates->setForceReinstall(true);
        } else {
            Log::Line(3) << "DEBUG: old patch reinstallation is cancelled";
        }
    }
    chosen.checkPackageSet();

    const std::vector<const Package*> packages(plan.begin(), plan.end());
    const std::vector<std::string> added = components->needAlsoInstall(packages);
    if (!added.empty()) {
        maker->createMessage(msg("need_also_message") + joined(added, ", "))->run();
    }
    bool denied = false;
    const std::vector<ZuComponent*> removed = components->needAlsoRemove(packages, repository.get(), &denied);
    if (removed.empty()) {
        if (result == DLG_YES) {
            result = DLG_FORWARD;
        }
        prepared = 5;
    } else if (denied) {
        maker->createMessage(msg("components_deny_implicit_remove") + "\n" + describeComponents(removed))->run();
        result = DLG_NO;
    } else if (maker
                   ->createYesNo(msg("need_also_remove_message") + "\n" + describeComponents(removed) + "\n" +
                                 msg("question_continue"))
                   ->run() == DLG_YES) {
        result = DLG_FORWARD;
        prepared = 5;
    } else {
        result = DLG_NO;
    }
}

void ConsoleWizard::optionsPage()
{
    if (params->countComponentsWithParams() == 0) {
        Log::Line(3) << "DEBUG: Skipping the component options page because no components need to be set up";
        return;
    }
    Log::Line(2) << "Custom configuration page: create";
    optionsPageObject = maker->createOptions(params.get(), repository.get());
    result = optionsPageObject->run();
    Log::Line(2) << "Custom configuration page: close";
}

void ConsoleWizard::packagesPage()
{
    const cpkgs_t& plan = checked_pointer<Installer>(installer.get())->packages();
    packagesPageObject.reset();
    planView.assign(plan.begin(), plan.end());
    packagesPageObject = maker->createPackages(planView, repository.get());
    result = packagesPageObject->run();
}

void ConsoleWizard::installation()
{
    prepared = 8;
    // No page is on screen any more: what the package tools say of the
    // installation is the administrator's to see.
    echoedErrorLevel = 0;
    installSelected(*catalog, *components, *examine, *fetcher, *checked_pointer<Installer>(installer.get()),
                    *microUpdates, *params, *repository, *sources, configurator);
    done = true;
}

}  // namespace

namespace interactive {

void CautionCollector::visitRelease(std::shared_ptr<Release> release)
{
    if (!release->isSelected()) {
        return;
    }
    const std::string caution = release->getCaution();
    if (!caution.empty()) {
        maker.createMessage(caution)->run();
    }
}

}  // namespace interactive

std::set<std::string> selectedNonUpdateProducts(checked_pointer<BuildManager> catalog)
{
    std::set<std::string> products;
    for (const auto& release : catalog->getReleases()) {
        if (!release->isSelected()) {
            continue;
        }
        const int mode = release->getUpdateMode();
        if (mode != Release::modeUpdate && mode != Release::modeUpgrade) {
            products.insert(release->getProduct()->getId());
        }
    }
    return products;
}

void work_interactive()
{
    Options& options = *Options::instance();
    // The terminal would break the pages' and the progress lines' long lines
    // inside words, and a redrawn line that wraps could not go back over itself.
    const std::size_t width = static_cast<std::size_t>(options.terminalWidth);
    ConsoleLayout layout(std::cout, *Log::console, width);
    struct ConsoleWidth {
        explicit ConsoleWidth(std::size_t width) { Log::consoleWidth = width; }
        ~ConsoleWidth() { Log::consoleWidth = 0; }
    } consoleWidth(width);
    // While pages are on screen, what commands write to their error output
    // on the way (apt-key's deprecation warning, for one) goes to the log
    // only: on the console it would land in the middle of a page.
    struct QuietErrors {
        QuietErrors() { echoedErrorLevel = 2; }
        ~QuietErrors() { echoedErrorLevel = 0; }
    } quietErrors;
    ConsoleWizard(options).run();
}

}  // namespace driver
