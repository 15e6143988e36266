// components_probe packages (the options of tree) [--product ID]
//                  [--install NAME,...] [--remove NAME,...] [--plan FILE]
//                  [--reprocess]...
//
// Loads and prepares the tree as tree does, resolves and applies the removal
// and install requests by name (as changeset does), and prints:
//   with each --reprocess, one walk of the repository processor with the
//   stand-in configurator: the builds whose sources are present afterwards
//   (by release id) and how often the configuration was rewritten so far;
//   the install list and the bootstrapper list (their log lines go to the
//   log, see --log-level);
//   with --plan, the components that plan installs and removes beyond the
//   selection. The plan file holds one package a line: a name stands for the
//   repository's newest package of that name, "remove NAME" for the
//   repository's remover of the name; "#" starts a comment line.
// A failure prints its text and exits 1.

#include "../FakeConfigurator.h"
#include "ProbeCommands.h"

#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/RepositoryProcessor.h"
#include "components/ZuComponent.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/SourceManager.h"
#include "packages/SourceQuarn.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Requests {
    SelectionRequests selection;
    std::string plan;
    int reprocess = 0;
};

template <class List, class Print>
std::string joined(const List& list, Print print)
{
    std::string text;
    for (const auto& item : list) {
        text += (text.empty() ? "" : " ") + print(item);
    }
    return text.empty() ? "-" : text;
}

std::string printed(const Package* package)
{
    std::ostringstream os;
    os << *package;
    return os.str();
}

std::vector<const Package*> readPlan(Repository& repository, const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "cannot open " << path;
    }
    std::vector<const Package*> plan;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.rfind("remove ", 0) == 0) {
            plan.push_back(repository.addRemoverFor(line.substr(7)));
            continue;
        }
        const Package* package = repository.getNewestPackage(line);
        if (package == nullptr) {
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << "no package " << line << " for the plan";
        }
        plan.push_back(package);
    }
    return plan;
}

std::string activeBuilds(const SourceManager& sources)
{
    std::vector<std::string> ids;
    for (const auto& source : sources.getSources()) {
        if (const auto* own = dynamic_cast<const SourceDistQuarn*>(source.get())) {
            ids.push_back(own->getName());
        }
    }
    return joined(ids, [](const std::string& id) { return id; });
}

int run(LoadedTree& tree, const Requests& requests)
{
    try {
        ComponentsChangeset changeset;
        markRequests(tree.manager, requests.selection, changeset);
        tree.manager.resolveAndApply(&changeset);
        for (int pass = 0; pass < requests.reprocess; ++pass) {
            RepositoryProcessor processor(&tree.fetcher, &tree.sources, &tree.configurator);
            tree.manager.accept(processor);
            std::cout << "sources: " << activeBuilds(tree.sources)
                      << " (configured " << tree.configurator.configureCount << " times)\n";
        }
        std::vector<const Package*> list;
        tree.manager.getPackagesToInstall(list, &tree.repository, &tree.configurator);
        std::cout << "packages: " << joined(list, printed) << "\n";
        list.clear();
        tree.manager.getBootstrapperPackagesToInstall(list, &tree.repository);
        std::cout << "bootstrapper packages: " << joined(list, printed) << "\n";
        if (!requests.plan.empty()) {
            const std::vector<const Package*> plan = readPlan(tree.repository, requests.plan);
            const std::vector<std::string> added = tree.manager.needAlsoInstall(plan);
            std::cout << "need also install: " << joined(added, [](const std::string& id) { return id; }) << "\n";
            bool denied = false;
            const std::vector<ZuComponent*> removed = tree.manager.needAlsoRemove(plan, &tree.repository, &denied);
            std::cout << "need also remove: "
                      << joined(removed, [](const ZuComponent* c) { return c->getLabel(); })
                      << (denied ? " (denied)" : "") << "\n";
        }
    } catch (const error& e) {
        std::cout << "error: " << e.text();
        return 1;
    }
    return 0;
}

}  // namespace

int packagesCommand(const std::vector<std::string>& args)
{
    Requests requests;
    const auto option = [&requests](const std::vector<std::string>& argv, std::size_t& i) {
        const bool hasValue = i + 1 < argv.size();
        if (argv[i] == "--plan" && hasValue) {
            requests.plan = argv[++i];
        } else if (argv[i] == "--reprocess") {
            ++requests.reprocess;
        } else {
            return takeSelectionOption(requests.selection, argv, i);
        }
        return true;
    };
    return loadTree(
        args, [&requests](LoadedTree& tree) { return run(tree, requests); }, option);
}
