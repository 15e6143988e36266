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
#include "driver/InstallSession.h"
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
#include "packages/HostPackageStates.h"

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

/// The wizard's state for one run. Each page prepares what it shows only
/// when the pages before it changed something (the prepared level is below
/// the page), so that going back and forward again repeats no work.
///
/// The members go in the reverse order of their declaration: the choices,
/// the pages, then the objects the installation works on (InstallSession
/// says in which order those go).
class ConsoleWizard {
public:
    explicit ConsoleWizard(Options& options)
        : options(options), session(!options.skipCleanup), source(options.source.str()), target(options.target)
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
    InstallSession session;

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
    /// What dpkg left unfinished of the installed products, shown with the
    /// release page; found when the catalog is loaded.
    std::string unfinishedWarning;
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
    session.configurator.reset(nullptr);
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
                progress.fail(describeFailure(e).progress);
                throw;
            }
            // The wizard starts over at the releases: what fails next is
            // about no package until the packages are worked on again.
            endPackageWork();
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
    const std::unique_ptr<DlgYesNo> question = maker->createYesNo(msg("install_again"));
    question->prose = true;
    if (question->run() != DLG_YES) {
        return false;
    }
    Log::Line(Log::info) << "The product configuration was changed. This could happen because there is a new version "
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
        loadCatalog(source, target, session.repository, session.fetcher, session.buildManager);
        // The release page marks the products of the releases selected when it
        // is made: the selection comes first, so that going back shows it.
        selectReleasesFromOptions(session.buildManager.get());
        settingsPage = maker->createAdvSettings(source, target, options.proxy);
        releasesPage = maker->createReleases(session.buildManager.get(), session.repository.get());
        releasesPage->settingsPage = settingsPage.get();
        rememberedReleases = session.buildManager->getSelectedReleaseIds();
        page = pageLoading;
        result = DLG_FORWARD;
        prepared = 2;
    }
}

[[noreturn]] void ConsoleWizard::becomeRequiredInstaller()
{
    SelfUpgrade::downloadNewInstaller(options.source);
    // The process is replaced: the catalog only has to say what was selected.
    const checked_autoclean_pointer<BuildManager> selection(session.buildManager.release());
    SelfUpgrade::reexecInstaller(
        SelfUpgrade::get_arguments_with_state("textUI", options.source, target, options.proxy, selection));
}

void ConsoleWizard::dropTreeUsers()
{
    packagesPageObject.reset();
    optionsPageObject.reset();
    componentsPageObject.reset();
    instTypesPage.reset();
    session.installer.reset();
    session.examine.reset();
    session.configurator.reset(nullptr);
}

void ConsoleWizard::dropTree()
{
    dropTreeUsers();
    session.microUpdateManager.reset();
    session.paramManager.reset();
    session.sourceManager.reset();
    session.componentManager.reset();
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
        Log::Line(Log::warning) << "Hostname check failed: " << e.text();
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
    session.configurator->rollback();
    if (prepared <= 1) {
        settingsPage = maker->createAdvSettings(source, target, options.proxy);
        releasesPage.reset();
        dropTree();
        try {
            loadCatalog(source, target, session.repository, session.fetcher, session.buildManager);
            session.buildManager->selectDefaultProductLatest();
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
        releasesPage = maker->createReleases(session.buildManager.get(), session.repository.get());
        releasesPage->settingsPage = settingsPage.get();
        // The release page has selected the installed releases: their trees
        // name the components of the packages dpkg left unfinished.
        unfinishedWarning =
            unfinishedPackagesOfSelection(*session.buildManager, *session.repository, *session.fetcher);
    }
    for (const std::string& caution : session.buildManager->getCautions()) {
        maker->createMessage(caution)->run();
    }
    // Every installation fails over such a package until it is finished or
    // its component removed: the administrator learns it, and the ways out,
    // before choosing anything.
    if (!unfinishedWarning.empty()) {
        maker->createMessage(unfinishedWarning)->run();
    }
    result = releasesPage->run();
    if (result != DLG_FORWARD) {
        return;
    }
    const std::vector<std::string> ids = session.buildManager->getSelectedReleaseIds();
    if (ids != rememberedReleases || prepared <= 1) {
        rememberedReleases = ids;
        Log::Line(Log::info) << "Product page: selected releases: " << joined(ids, " ");
        for (const auto& release : session.buildManager->getReleases()) {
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
    session.componentManager.reset(new ComponentManager);
    session.sourceManager.reset(new SourceManager(*session.repository));
    session.paramManager.reset(new ParamManager);
    session.microUpdateManager.reset(new MicroUpdateManager(session.fetcher.get(), session.componentManager.get()));
    session.repository->keepSystemPackagesOnly();
    BuildLoader loader(*session.repository, *session.componentManager, *session.fetcher, *session.sourceManager,
                       session.paramManager.get(), session.microUpdateManager.get(), session.loadedBuilds);
    loader.folimarSelected = session.buildManager->isProductSelected("folimar");
    try {
        session.buildManager->accept(loader);
    } catch (SelfUpgrade::NeedSelfUpgrade&) {
        becomeRequiredInstaller();
    }
    loader.commit();

    interactive::CautionCollector cautions(*maker);
    session.buildManager->accept(cautions);

    session.sourceManager->addExtCatalogSource(session.componentManager.get());
    session.configurator.reset(createSystemConfigurator(*session.repository, *session.fetcher, source,
                                                        *session.componentManager, *session.sourceManager)
                                   .release());
    session.configurator->configureSystem();
    const std::string warnings = cachedConfigurationCheck(*session.configurator.get());
    if (!warnings.empty() && maker->createYesNo(warnings + "\n" + msg("question_continue"))->run() != DLG_YES) {
        error stop(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportMaybe);
        stop << msg("err_stopped_by_user");
        throw stop.setFlag(error::noReport);
    }
    prepared = 3;
}

void ConsoleWizard::installationTypes()
{
    if (prepared <= 3) {
        session.repository->getBriefInfo();
        session.componentManager->prepare(*session.repository, session.configurator.get(),
                                          session.microUpdateManager.get());
        if (session.componentManager->getBaseComponent(std::string())->getInstallMode() == ZuComponent::MODE_UPGRADE) {
            session.componentManager->selectBaseComponent();
        }
        instTypesPage = maker->createInstTypes(nullptr, session.componentManager.get());
    }
    if (instTypesPage->selection.empty()) {
        customizable = selectedNonUpdateProducts(session.buildManager.get());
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
    customizable = selectedNonUpdateProducts(session.buildManager.get());
    for (const auto& [productId, typeName] : choice) {
        Log::Line(Log::info) << "Installation types page: product: " << productId
                             << ", installation type: " << typeName;
        ComponentManager::setSelectionForAll(session.componentManager->rootNodes.begin(),
                                             session.componentManager->rootNodes.end(), ComponentsChangeset::REQ_LEAVE,
                                             productId, false);
        session.componentManager->selectComponentsByInstallationType(typeName, productId);
        const InstTypes::product_t& product = session.componentManager->installationTypes.getProduct(productId);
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
    ReportError::listSelection(session.buildManager.get(), session.componentManager.get());
    prepared = 4;
}

void ConsoleWizard::componentsPage()
{
    if (prepared <= 4) {
        componentsPageObject = maker->createComponents(session.componentManager.get(), session.buildManager.get());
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
        if (session.componentManager->getSelection() != rememberedComponents) {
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
    rememberedComponents = session.componentManager->getSelection();
    Log::Line(Log::info) << "The following components were selected: " << joined(rememberedComponents, " ");
    switchAddonRepositories(*session.componentManager, *session.fetcher, *session.sourceManager,
                            session.configurator.get());

    session.examine.reset(new ComponentsExamine(*session.componentManager, *session.fetcher));
    if (!options.skipComponentsCheck && !session.examine->doPreExamine()) {
        const std::string results = formatExamineResults(ExamineResultFormatter(), session.examine->getPreResults());
        const int answer = maker
                               ->createYesNoStrict(msg("examine_unpassed") + "\n" + results + "\n" +
                                                   msg("examine_skip_yesno") + "\n" + msg("question_continue"))
                               ->run();
        ReportError::reportStream(ReportError::reportOnly) << msg("examine_unpassed") << "\n" << results << "\n"
                                                           << "User continued installation: "
                                                           << (answer == DLG_NO ? "No" : "Yes") << "\n";
        ReportError::send(msg("examine_unpassed") + "\n");
        if (answer == DLG_NO) {
            error stop(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe);
            stop << msg("err_examine_stopped");
            stop.wrap(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << msg("err_stopped_by_user");
            throw stop.setFlag(error::noReport);
        }
    }

    session.paramManager->prepare();
    session.paramManager->loadFromOptions();
    ReportError::listSelection(session.buildManager.get(), session.componentManager.get());

    // The administrator may have changed packages while the pages were
    // shown: the installation's step reads the host's states afresh.
    hostpackages::Snapshot::forget();
    beginPackageWork();
    session.installer = makeInstaller(*session.repository, *session.componentManager, session.configurator.get(),
                                      *session.sourceManager);
    Installer& chosen = *checked_pointer<Installer>(session.installer.get());
    refuseHeldProductPackages(*session.componentManager, cpkgs_t(), true);
    cpkgs_t& plan = chosen.resolvePackages();
    planPackageWork(plan);
    ReportError::listPackages(&plan, session.repository.get());
    if (plan.empty()) {
        installPatchesOnly(*session.buildManager, *session.componentManager, *session.examine, *session.fetcher, chosen,
                           *session.microUpdateManager, *session.repository, *session.sourceManager,
                           session.configurator);
        done = true;
        return;
    }

    session.microUpdateManager->setForceReinstall(false);
    if (!session.microUpdateManager->needsPatch(std::string()) && session.microUpdateManager->isPatchUnsafe()) {
        result = maker
                     ->createYesNoStrict(msg("warning_old_patch_is_not_reinstalled") + "\n" +
                                         msg("confirm_reinstallation_of_old_patch"))
                     ->run();
        if (result == DLG_YES) {
            Log::Line(Log::debug) << "DEBUG: old patch reinstallation is confirmed";
            session.microUpdateManager->setForceReinstall(true);
        } else {
            Log::Line(Log::debug) << "DEBUG: old patch reinstallation is cancelled";
        }
    }
    chosen.checkPackageSet();

    const std::vector<const Package*> packages(plan.begin(), plan.end());
    const std::vector<std::string> added = session.componentManager->needAlsoInstall(packages);
    if (!added.empty()) {
        maker->createMessage(msg("need_also_message") + joined(added, ", "))->run();
    }
    bool denied = false;
    const std::vector<ZuComponent*> removed =
        session.componentManager->needAlsoRemove(packages, session.repository.get(), &denied);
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
    if (session.paramManager->countComponentsWithParams() == 0) {
        Log::Line(Log::debug) << "DEBUG: Skipping the component options page because no components need to be set up";
        return;
    }
    Log::Line(Log::info) << "Custom configuration page: create";
    optionsPageObject = maker->createOptions(session.paramManager.get(), session.repository.get());
    result = optionsPageObject->run();
    Log::Line(Log::info) << "Custom configuration page: close";
}

void ConsoleWizard::packagesPage()
{
    const cpkgs_t& plan = checked_pointer<Installer>(session.installer.get())->packages();
    packagesPageObject.reset();
    planView.assign(plan.begin(), plan.end());
    packagesPageObject = maker->createPackages(planView, session.repository.get());
    result = packagesPageObject->run();
}

void ConsoleWizard::installation()
{
    prepared = 8;
    // No page is on screen any more: what the package tools say of the
    // installation is the administrator's to see.
    echoedErrorLevel = Log::notice;
    installSelected(*session.buildManager, *session.componentManager, *session.examine, *session.fetcher,
                    *checked_pointer<Installer>(session.installer.get()), *session.microUpdateManager,
                    *session.paramManager, *session.repository, *session.sourceManager, session.configurator);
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
        QuietErrors() { echoedErrorLevel = Log::info; }
        ~QuietErrors() { echoedErrorLevel = Log::notice; }
    } quietErrors;
    ConsoleWizard(options).run();
}

}  // namespace driver
