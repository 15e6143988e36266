// components_probe changeset|apply (the options of tree) [--product ID]
//                  [--install NAME,...] [--remove NAME,...] [--strict]
//                  [--upgrade-classes CLASS,...|-]
//
// Loads and prepares the tree as tree does, writes the removals, then the
// installs, as explicit requests by name into a changeset (or, with
// --upgrade-classes, lets the upgrade marking collect them; "-" for every
// upgradable component), and then:
//   changeset: prints the changeset before and after its resolution, the
//              result, the implicit, denied and conflicting ids;
//   apply:     resolves and applies it (the upgrade marking's own apply with
//              --upgrade-classes), prints a failure's text, then every
//              component's mark and selection and the extra upgrade packages.
// A failure exits 1.

#include "ProbeCommands.h"

#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/ComponentSettings.h"
#include "components/MarkComponentsByName.h"
#include "components/ZuComponent.h"
#include "packages/Package.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using CS = ComponentsChangeset;

// Joins with single spaces and gives "-" when nothing remains, so that every output line has a
// value: "a" and "b" become "a b", an empty list "-".
std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items) {
        text += (text.empty() ? "" : " ") + item;
    }
    return text.empty() ? "-" : text;
}

// The upgrade flag is kept apart from the class list because an empty list has a meaning of its
// own: every upgradable component. When the flag is set, run does not look at the selection.
struct Requests {
    SelectionRequests selection;
    bool upgrade = false;
    std::vector<std::string> upgradeClasses;
};

void printLists(const CS& changeset)
{
    std::vector<std::string> denied;
    for (const ZuComponent* component : changeset.getDeniedImplicitRemovals()) {
        denied.push_back(component->name);
    }
    std::cout << "implicit installs: " << joined(changeset.getImplicitInstalls()) << "\n"
              << "implicit removals: " << joined(changeset.getImplicitRemovals()) << "\n"
              << "implicit leaves: " << joined(changeset.getImplicitLeaves()) << "\n"
              << "denied implicit removals: " << joined(denied) << "\n"
              << "conflicts: " << joined(changeset.getConflicts()) << "\n";
}

// Prints through a visitor that the manager leads over its components. The selection is written as
// its number, for example 2 for install.
void printSelections(const ComponentManager& manager)
{
    struct Marks : ComponentManager::Visitor {
        void visit(ZuComponent* component) override
        {
            std::cout << "  " << component->getMark() << " " << component->getLabel()
                      << " selection=" << component->selection << (component->isRequired() ? " required" : "")
                      << (component->isPartialUpgrade() ? " partial" : "") << "\n";
        }
    } marks;
    std::cout << "selections:\n";
    manager.accept(marks);
    std::vector<std::string> extra;
    for (const Package* package : manager.extraUpgrades) {
        // Packages can only be written to a stream here, so each one is turned into text first and
        // joined then treats them like names.
        std::ostringstream os;
        os << *package;
        extra.push_back(os.str());
    }
    std::cout << "extra upgrades: " << joined(extra) << "\n";
}

int run(ComponentManager& manager, const Requests& requests, bool apply)
{
    CS written;
    ComponentManager::MarkComponentsForUpgrade upgrade(requests.upgradeClasses);
    // This must stay a reference. upgrade.apply works on the changeset inside the visitor, and a
    // copy would print the state from before the resolution as "after".
    CS& changeset = requests.upgrade ? upgrade.changeset : written;
    int code = 0;
    try {
        if (requests.upgrade) {
            manager.accept(upgrade);
        } else {
            markRequests(manager, requests.selection, changeset);
        }
        std::cout << "before: " << changeset << "\n";
        // The changeset command ends in this branch: it resolves without applying. The lists are
        // printed for unresolved conflicts too, and only the exit code differs.
        if (!apply) {
            const bool resolved = manager.resolveComponents(&changeset);
            std::cout << "after: " << changeset << "\n"
                      << "result: " << (resolved ? "succeeded" : "conflicts") << "\n";
            printLists(changeset);
            return resolved ? 0 : 1;
        }
        if (requests.upgrade) {
            upgrade.apply(&manager);
        } else {
            manager.resolveAndApply(&changeset);
        }
        std::cout << "after: " << changeset << "\n";
    } catch (const error& e) {
        // No line break is added, as the error texts bring their own. Control then goes on below,
        // so a failed apply still prints the selections it left behind.
        std::cout << "error: " << e.text();
        code = 1;
    }
    if (apply) {
        printSelections(manager);
    }
    return code;
}

}  // namespace

// Returns false for an unknown option and for one that lacks its value at the end of the
// arguments. On a match, i is left on the last argument used. The next argument is taken as the
// value whatever it looks like, so "--product --strict" sets the product to "--strict". A repeated
// option replaces the earlier value.
bool takeSelectionOption(SelectionRequests& requests, const std::vector<std::string>& args, std::size_t& i)
{
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--product" && hasValue) {
        requests.product = args[++i];
    } else if (args[i] == "--install" && hasValue) {
        requests.install = splitCommaFields(args[++i]);
    } else if (args[i] == "--remove" && hasValue) {
        requests.remove = splitCommaFields(args[++i]);
    } else if (args[i] == "--strict") {
        // Goes into a global setting, not into requests, and so takes effect as soon as the option
        // is read.
        componentSettings::strict = true;
    } else {
        return false;
    }
    return true;
}

void markRequests(ComponentManager& manager, const SelectionRequests& requests, ComponentsChangeset& changeset)
{
    // Two separate walks over the tree share one changeset, so the installs are marked with the
    // removals already written.
    CS::MarkComponentsByName removals(&changeset, requests.product, requests.remove, CS::REQ_REMOVE, true);
    manager.accept(removals);
    CS::MarkComponentsByName installs(&changeset, requests.product, requests.install, CS::REQ_INSTALL, true);
    manager.accept(installs);
}

int changesetCommand(const std::vector<std::string>& args, bool apply)
{
    Requests requests;
    // The option callback fills requests while loadTree reads the arguments, and the run callback
    // uses them later. Both hold a reference to this local, which lives until loadTree returns.
    const auto option = [&requests](const std::vector<std::string>& argv, std::size_t& i) {
        // Without a value the option falls through to takeSelectionOption, which refuses it.
        if (argv[i] == "--upgrade-classes" && i + 1 < argv.size()) {
            requests.upgrade = true;
            const std::string classes = argv[++i];
            requests.upgradeClasses = classes == "-" ? std::vector<std::string>() : splitCommaFields(classes);
            return true;
        }
        return takeSelectionOption(requests.selection, argv, i);
    };
    return loadTree(
        args, [&requests, apply](LoadedTree& tree) { return run(tree.manager, requests, apply); }, option);
}
