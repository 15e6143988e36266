// page_demo: a test-only tool that runs one console page of the wizard on
// the real catalog and component code, so that pipes and terminals can drive
// the pages before the wizard's driver joins them.
//
//   page_demo [--no-clear] [--width COLUMNS] PAGE ...   (laid out to COLUMNS as in a terminal that wide)
//   page_demo [--no-clear] hello
//   page_demo [--no-clear] settings [--source S] [--target DIR] [--proxy-host H] [--proxy-port N]
//                                   [--proxy-user U] [--proxy-password P] [--retries N]
//                                   [--rc-file PATH] [--quit-only]
//   page_demo [--no-clear] yesno TEXT | yesno-strict TEXT | message TEXT | prompt QUESTION [DEFAULT]
//   page_demo [--no-clear] password PROMPT [DEFAULT]
//   page_demo action           (reads action answers until end of input, one result line each)
//   page_demo [--no-clear] releases DIR [--consent undecided] [--select RELEASE]...
//   page_demo [--no-clear] insttypes DIR RELEASE...
//   page_demo [--no-clear] components DIR RELEASE... [--type PRODUCT=TYPE]...
//   page_demo [--no-clear] options DIR RELEASE... [--install COMPONENT]... [--set ID=VALUE]...
//   page_demo [--no-clear] packages DIR RELEASE... [--install COMPONENT]...
//
// The catalog of DIR is classified against the packages in the system's
// dpkg database; the system counts as Debian 12 on x86_64. At the end the
// tool prints "result: <code>" and, for the release page, "selected: <ids>"
// and "consent: <yes|no|not asked>"; for the installation-type page
// "types: <product>=<type> ..." and "customize: <0|1>"; for the component
// page "selection: <labels>"; for the parameter page "values: <id>=<value> ...".
// The component, parameter and package pages work on the tree of the
// releases' builds, detected against the same packages. An error prints
// "error <class>,<repeat>,<state>,<support>: <text>" and exits 1.

#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/ConsoleLayout.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/OutputMode.h"
#include "common/Termination.h"
#include "common/error.h"
#include "components/BuildLoader.h"
#include "components/ComponentManager.h"
#include "components/ZuComponent.h"
#include "console/ConsoleSettings.h"
#include "console/DlgComponents.h"
#include "console/DlgInstTypes.h"
#include "console/DlgMaker.h"
#include "console/DlgOptions.h"
#include "console/DlgPackages.h"
#include "console/TextDialog.h"
#include "console/TextDlgInstTypes.h"
#include "console/TextDlgReleases.h"
#include "console/TextPages.h"
#include "packages/Downloader.h"
#include "packages/FileFetcher.h"
#include "packages/Repository.h"
#include "packages/Source.h"
#include "packages/SourceManager.h"
#include "packages/SourceSysStd.h"
#include "params/ParamManager.h"

#include <signal.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: page_demo [--no-clear] hello|settings|yesno|yesno-strict|message|prompt|password|action|"
                 "releases|insttypes|components|options|packages ...\n";
    return 2;
}

void onSignal(int signal)
{
    requestTermination(signal);
}

/// A private download directory, removed at the end.
class ScratchDir {
public:
    ScratchDir()
    {
        char pattern[] = "/tmp/page-demo.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportNone)
                << "cannot make a download directory";
        }
        path = pattern;
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    std::string path;
};

/// The catalog of a directory, classified against the system's packages.
struct LoadedCatalog {
    explicit LoadedCatalog(const std::string& dir) : fetcher(dir.back() == '/' ? dir : dir + "/", scratch.path)
    {
        system = createSystemSource(repository, Opsys::get());
        repository.getBriefInfo();
        catalog = std::make_unique<BuildManager>(&fetcher, "");
        catalog->checkInstallation(repository);
    }

    ScratchDir scratch;
    FileFetcher fetcher;
    Repository repository;
    std::unique_ptr<Source> system;
    std::unique_ptr<BuildManager> catalog;
};

std::string selectedIds(const BuildManager& catalog)
{
    std::string text;
    for (const std::string& id : catalog.getSelectedReleaseIds()) {
        text += (text.empty() ? "" : " ") + id;
    }
    return text;
}

/// Prints what every action answer read means, until end of input.
class ActionReader : public TextDialog {
public:
    [[noreturn]] void run()
    {
        for (;;) {
            std::cout << "action";
            const Action action = readAction("F/b/q", 'F');
            std::cout << "isNumber=" << action.isNumber << " number=" << action.number
                      << " letter=" << static_cast<int>(static_cast<unsigned char>(action.letter)) << "\n";
        }
    }
};

class PasswordAsker : public TextDialog {
public:
    std::string ask(const std::string& prompt, const std::string& defaultValue)
    {
        return askPassword(prompt, defaultValue);
    }
};

int settings(const std::vector<std::string>& args)
{
    std::string source = "/opt/catalog";
    std::string target = "/root/nordavine";
    Downloader::Proxy proxy;
    bool quitOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--quit-only") {
            quitOnly = true;
        } else if (!hasValue) {
            return usage();
        } else if (args[i] == "--source") {
            source = args[++i];
        } else if (args[i] == "--target") {
            target = args[++i];
        } else if (args[i] == "--proxy-host") {
            proxy.host = args[++i];
        } else if (args[i] == "--proxy-port") {
            proxy.port = std::stoi(args[++i]);
        } else if (args[i] == "--proxy-user") {
            proxy.user = args[++i];
        } else if (args[i] == "--proxy-password") {
            proxy.password = args[++i];
        } else if (args[i] == "--retries") {
            Downloader::setRetryCount(std::stoi(args[++i]));
        } else if (args[i] == "--rc-file") {
            consoleSettings::rcFilePath = args[++i];
        } else {
            return usage();
        }
    }
    auto page = newTextDlgMaker()->createAdvSettings(source, target, proxy);
    page->quitOnly = quitOnly;
    const int result = page->run();
    std::cout << "result: " << result << "\n";
    return 0;
}

int releases(const std::vector<std::string>& args)
{
    if (args.empty()) {
        return usage();
    }
    bool undecided = false;
    std::vector<std::string> preselected;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--consent" && i + 1 < args.size() && args[i + 1] == "undecided") {
            undecided = true;
            ++i;
        } else if (args[i] == "--select" && i + 1 < args.size()) {
            preselected.push_back(args[++i]);
        } else {
            return usage();
        }
    }
    std::string consent = "not asked";
    if (undecided) {
        consoleSettings::isFeedbackUndecided = [&consent] { return consent == "not asked"; };
        consoleSettings::setFeedbackEnabled = [&consent](bool enabled) { consent = enabled ? "yes" : "no"; };
    }
    LoadedCatalog loaded(args[0]);
    for (const std::string& id : preselected) {
        const std::shared_ptr<Release> release = loaded.catalog->findRelease(id);
        if (!release) {
            std::cerr << "no release " << id << "\n";
            return 2;
        }
        release->setSelected(true);
    }
    const std::unique_ptr<DlgMaker> maker = newTextDlgMaker();
    auto page = maker->createReleases(loaded.catalog.get(), &loaded.repository);
    auto settingsPage = maker->createAdvSettings(args[0], loaded.scratch.path, Downloader::Proxy());
    page->settingsPage = settingsPage.get();
    const int result = page->run();
    std::cout << "result: " << result << "\n";
    std::cout << "selected: " << selectedIds(*loaded.catalog) << "\n";
    std::cout << "consent: " << consent << "\n";
    return 0;
}

int insttypes(const std::vector<std::string>& args)
{
    if (args.empty()) {
        return usage();
    }
    LoadedCatalog loaded(args[0]);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::shared_ptr<Release> release = loaded.catalog->findRelease(args[i]);
        if (!release) {
            std::cerr << "no release " << args[i] << "\n";
            return 2;
        }
        release->setSelected(true);
    }
    SourceManager sources(loaded.repository);
    ComponentManager manager;
    ParamManager params;
    BuildLoader::guards_t guards;
    BuildLoader loader(loaded.repository, manager, loaded.fetcher, sources, &params, nullptr, guards);
    loaded.catalog->accept(loader);
    loader.commit();

    auto page = newTextDlgMaker()->createInstTypes(nullptr, &manager);
    const int result = page->run();
    std::cout << "result: " << result << "\n";
    std::cout << "types:";
    for (const auto& [product, type] : page->selection) {
        std::cout << " " << product << "=" << type;
    }
    std::cout << "\ncustomize: " << page->customize << "\n";
    return 0;
}

/// The component tree of the named releases' builds, detected against the
/// system's packages.
struct LoadedTree {
    LoadedTree(const std::string& dir, const std::vector<std::string>& releases) : loaded(dir), sources(loaded.repository)
    {
        for (const std::string& id : releases) {
            const std::shared_ptr<Release> release = loaded.catalog->findRelease(id);
            if (!release) {
                throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone)
                    << "no release " << id;
            }
            release->setSelected(true);
        }
        BuildLoader loader(loaded.repository, manager, loaded.fetcher, sources, &params, nullptr, guards);
        loaded.catalog->accept(loader);
        loader.commit();
        manager.prepare(loaded.repository, nullptr, nullptr);
    }

    /// Selects the named components of every product for installation.
    void install(const std::vector<std::string>& names)
    {
        struct Selector : ComponentManager::Visitor {
            void visit(ZuComponent* component) override
            {
                for (const std::string& name : names) {
                    if (component->name == name) {
                        component->select();
                    }
                }
            }
            std::vector<std::string> names;
        } selector;
        selector.names = names;
        manager.accept(selector);
    }

    LoadedCatalog loaded;
    SourceManager sources;
    ComponentManager manager;
    ParamManager params;
    BuildLoader::guards_t guards;
};

/// The releases, then the options of a tree command.
struct TreeArguments {
    std::vector<std::string> releases;
    std::vector<std::pair<std::string, std::string>> options;
};

TreeArguments treeArguments(const std::vector<std::string>& args)
{
    TreeArguments parsed;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].compare(0, 2, "--") == 0 && i + 1 < args.size()) {
            parsed.options.emplace_back(args[i], args[i + 1]);
            ++i;
        } else {
            parsed.releases.push_back(args[i]);
        }
    }
    return parsed;
}

std::vector<std::string> optionValues(const TreeArguments& parsed, const std::string& name)
{
    std::vector<std::string> values;
    for (const auto& [option, value] : parsed.options) {
        if (option == name) {
            values.push_back(value);
        }
    }
    return values;
}

int components(const std::vector<std::string>& args)
{
    if (args.empty()) {
        return usage();
    }
    const TreeArguments parsed = treeArguments(args);
    LoadedTree tree(args[0], parsed.releases);
    auto page = newTextDlgMaker()->createComponents(&tree.manager, tree.loaded.catalog.get());
    for (const std::string& type : optionValues(parsed, "--type")) {
        const std::string::size_type eq = type.find('=');
        tree.manager.selectComponentsByInstallationType(type.substr(eq + 1), type.substr(0, eq));
    }
    for (const auto& release : tree.loaded.catalog->getReleases()) {
        if (release->isSelected()) {
            page->customizableProducts.insert(release->getProduct()->getId());
        }
    }
    const int result = page->run();
    std::cout << "result: " << result << "\nselection:";
    for (const std::string& label : tree.manager.getSelection()) {
        std::cout << " " << label;
    }
    std::cout << "\n";
    return 0;
}

/// Prints every parameter with a value, depth first.
class ValuePrinter : public ParamManager::Visitor {
public:
    void visit(const std::shared_ptr<Param>& param) override
    {
        if (param->isValueSetFlag()) {
            std::cout << " " << param->getId() << "=" << param->getValue();
        }
    }
};

int options(const std::vector<std::string>& args)
{
    if (args.empty()) {
        return usage();
    }
    const TreeArguments parsed = treeArguments(args);
    LoadedTree tree(args[0], parsed.releases);
    tree.install(optionValues(parsed, "--install"));
    for (const std::string& assignment : optionValues(parsed, "--set")) {
        const std::string::size_type eq = assignment.find('=');
        for (const auto& param : tree.params.getParams()) {
            if (param->getId() == assignment.substr(0, eq)) {
                param->setValue(assignment.substr(eq + 1));
            }
        }
    }
    auto page = newTextDlgMaker()->createOptions(&tree.params, &tree.loaded.repository);
    const int result = page->run();
    std::cout << "result: " << result << "\nvalues:";
    ValuePrinter printer;
    tree.params.accept(printer, nullptr, false);
    std::cout << "\n";
    return 0;
}

int packages(const std::vector<std::string>& args)
{
    if (args.empty()) {
        return usage();
    }
    const TreeArguments parsed = treeArguments(args);
    LoadedTree tree(args[0], parsed.releases);
    tree.install(optionValues(parsed, "--install"));
    std::vector<const Package*> plan;
    tree.manager.getPackagesToInstall(plan, &tree.loaded.repository, nullptr);
    auto page = newTextDlgMaker()->createPackages(plan, &tree.loaded.repository);
    const int result = page->run();
    std::cout << "result: " << result << "\n";
    return 0;
}

int runPage(const std::string& command, const std::vector<std::string>& args)
{
    const std::unique_ptr<DlgMaker> maker = newTextDlgMaker();
    const std::string first = args.empty() ? std::string() : args[0];
    const std::string second = args.size() > 1 ? args[1] : std::string();
    // Each page runs before its result line starts.
    int result = 0;
    if (command == "hello") {
        result = maker->createHello()->run();
    } else if (command == "settings") {
        return settings(args);
    } else if (command == "yesno") {
        result = maker->createYesNo(first)->run();
    } else if (command == "yesno-strict") {
        result = maker->createYesNoStrict(first)->run();
    } else if (command == "message") {
        result = maker->createMessage(first)->run();
    } else if (command == "prompt") {
        auto page = maker->createPrompt(first, second);
        result = page->run();
        std::cout << "answer: " << page->answer << "\n";
    } else if (command == "password") {
        const std::string answer = PasswordAsker().ask(first, second);
        std::cout << "answer: " << answer << "\n";
        return 0;
    } else if (command == "action") {
        ActionReader().run();
    } else if (command == "releases") {
        return releases(args);
    } else if (command == "insttypes") {
        return insttypes(args);
    } else if (command == "components") {
        return components(args);
    } else if (command == "options") {
        return options(args);
    } else if (command == "packages") {
        return packages(args);
    } else {
        return usage();
    }
    std::cout << "result: " << result << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--no-clear") {
        noClear = true;
        args.erase(args.begin());
    }
    // The wizard lays its pages out to the terminal's columns.
    std::unique_ptr<ConsoleLayout> layout;
    if (args.size() >= 2 && args[0] == "--width") {
        layout = std::make_unique<ConsoleLayout>(std::cout, *Log::console, std::stoul(args[1]));
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        return usage();
    }
    // As the installer does: an interrupt is recorded, and a waiting read ends.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    opsysOverrides = OpsysOverrides{"Linux", "Debian", "12", "x86_64", ""};
    Log::consoleLevel = Log::notice;

    const std::string command = args[0];
    args.erase(args.begin());
    try {
        return runPage(command, args);
    } catch (const error& e) {
        std::cout << std::flush;
        std::cout << "\nerror " << e.e_class << "," << e.repeat << "," << e.sysState << "," << e.support << ": "
                  << e.text();
        return 1;
    }
}
