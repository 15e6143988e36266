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

#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

int examine(ComponentManager& manager, const std::string& catalog, const SelectionRequests& requests, bool post,
            const std::string& targetDir)
{
    ComponentsChangeset changeset;
    markRequests(manager, requests, changeset);
    manager.resolveAndApply(&changeset);

    std::string source = catalog;
    if (source.back() != '/') {
        source += '/';
    }
    FileFetcher fetcher(source, targetDir + "/");
    ComponentsExamine examine(manager, fetcher);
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
    std::string catalog;
    bool post = false;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--catalog") {
            catalog = args[i + 1];
        }
    }
    const auto option = [&](const std::vector<std::string>& argv, std::size_t& i) {
        if (takeSelectionOption(requests, argv, i)) {
            return true;
        }
        if (argv[i] == "--phase" && i + 1 < argv.size()) {
            const std::string phase = argv[++i];
            if (phase != "pre" && phase != "post") {
                return false;
            }
            post = phase == "post";
        } else {
            return false;
        }
        return true;
    };
    char pattern[] = "/tmp/components-examine.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::cerr << "cannot make a target directory\n";
        return 1;
    }
    const std::string targetDir = pattern;
    int code = 1;
    try {
        code = loadTree(
            args,
            [&](ComponentManager& manager) {
                try {
                    return examine(manager, catalog, requests, post, targetDir);
                } catch (const error& e) {
                    std::cout << "error: " << e.text();
                    return 1;
                }
            },
            option);
    } catch (...) {
        std::filesystem::remove_all(targetDir);
        throw;
    }
    std::filesystem::remove_all(targetDir);
    return code;
}
