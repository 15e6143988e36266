// components_probe examine (the options of tree) [--product ID] --install NAME,...
//                  [--remove NAME,...] [--strict] [--phase pre|post]
//
// Loads and prepares the tree as tree does, selects the named components
// through a resolved changeset, collects the examinations of the selection
// and runs those of the phase (pre by default) with the catalog as the
// installation source. Prints the collected examinations, the outcome and
// the formatted results; exits 1 when an examination failed.

#include "ProbeCommands.h"

#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/ComponentsExamine.h"
#include "packages/FileFetcher.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

int examine(LoadedTree& tree, const SelectionRequests& requests, bool post)
{
    ComponentsChangeset changeset;
    markRequests(tree.manager, requests, changeset);
    tree.manager.resolveAndApply(&changeset);

    // The catalog is the installation source; scripts of a served catalog
    // are downloaded beside the descriptions.
    FileFetcher fetcher(tree.fetcher);
    ComponentsExamine examine(tree.manager, fetcher);
    for (const auto* list : {&examine.getPreExaminations(), &examine.getPostExaminations()}) {
        std::cout << (list == &examine.getPreExaminations() ? "pre:" : "post:");
        for (const auto& examination : *list) {
            std::cout << " " << examination.name << "@" << examination.context;
        }
        std::cout << "\n";
    }
    const bool passed = post ? examine.doPostExamine() : examine.doPreExamine();
    const auto& results = post ? examine.getPostResults() : examine.getPreResults();
    std::cout << "passed: " << (passed ? "yes" : "no") << ", critical: " << (hasCriticalResult(results) ? "yes" : "no")
              << "\n"
              << formatExamineResults(ExamineResultFormatter(), results);
    return passed ? 0 : 1;
}

}  // namespace

int examineCommand(const std::vector<std::string>& args)
{
    SelectionRequests requests;
    bool post = false;
    const auto option = [&](const std::vector<std::string>& argv, std::size_t& i) {
        if (takeSelectionOption(requests, argv, i)) {
            return true;
        }
        if (argv[i] != "--phase" || i + 1 == argv.size()) {
            return false;
        }
        const std::string phase = argv[++i];
        post = phase == "post";
        return post || phase == "pre";
    };
    return loadTree(
        args,
        [&](LoadedTree& tree) {
            try {
                return examine(tree, requests, post);
            } catch (const error& e) {
                std::cout << "error: " << e.text();
                return 1;
            }
        },
        option);
}
