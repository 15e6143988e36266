// components_probe tree --catalog DIR|URL [--products FILE] [--release ID]...
//                  [--installed CACHE | --system] [--available CACHE]
//                  [--os NAME,VENDOR,VERSION,ARCH,ENV] [--show-hidden] [--log-level N]
//
// Loads the catalog from a directory or over HTTP, selects the named
// releases, runs the build loader and the preparation of the tree (with a
// stand-in for the system's package manager that offers the records of
// --available), and prints the root nodes with their nesting, marks, install
// modes and GX template names, the installation types, the packages the
// descriptions declare, the parameters, and the preferred package names.
// A failed release load prints the error and the release, and exits 1.

#include "../FakeConfigurator.h"
#include "ProbeCommands.h"

#include "catalog/Build.h"
#include "catalog/BuildManager.h"
#include "catalog/ProductInf3FileGuard.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "components/BuildLoader.h"
#include "components/ComponentManager.h"
#include "components/ComponentSettings.h"
#include "components/ZuComponent.h"
#include "components/ZuGroup.h"
#include "components/ZuRadioGroup.h"
#include "packages/FileFetcher.h"
#include "packages/Package.h"
#include "packages/PreferredNames.h"
#include "packages/Repository.h"
#include "packages/Source.h"
#include "packages/SourceConfig.h"
#include "packages/SourceManager.h"
#include "params/ParamManager.h"

#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// loadTree also calls this for commands with options of their own, but the text lists only those
// of tree.
int usage()
{
    std::cerr << "usage: components_probe tree --catalog DIR|URL [--products FILE] [--release ID]...\n"
                 "                        [--installed CACHE | --system] [--available CACHE]\n"
                 "                        [--os NAME,VENDOR,VERSION,ARCH,ENV] [--show-hidden] [--log-level N]\n";
    return 2;
}

// The separator is added once the text is non-empty: "a" and "b" with a comma give "a,b", while an
// empty first item leaves no mark, so "" and "a" give "a".
std::string joined(const std::vector<std::string>& list, const char* separator)
{
    std::string text;
    for (const auto& item : list) {
        text += (text.empty() ? "" : separator) + item;
    }
    return text.empty() ? "-" : text;
}

void printComponent(const ZuComponent& component, const std::string& indent)
{
    std::cout << indent << component.getMark() << " " << component.getLabel() << " '" << component.getName()
              << "' mode=" << component.getInstallModeName() << " gx=" << joined(component.gxTemplates, ",");
    if (component.hidden) {
        std::cout << " hidden";
    }
    std::cout << "\n";
}

// Calls itself for the children of a group, two spaces deeper each time. Members of a radio group
// are components already, so they are printed directly. A node of none of these three types prints
// nothing.
void printNode(const std::shared_ptr<ZuCompNode>& node, const std::string& indent)
{
    if (auto* component = dynamic_cast<ZuComponent*>(node.get())) {
        printComponent(*component, indent);
    } else if (auto* radio = dynamic_cast<ZuRadioGroup*>(node.get())) {
        std::cout << indent << radio->getMark() << " radio " << radio->name << " '" << radio->description << "'\n";
        for (ZuComponent* member : radio->members) {
            printComponent(*member, indent + "  ");
        }
    } else if (auto* sub = dynamic_cast<ZuSubGroup*>(node.get())) {
        std::cout << indent << sub->getMark() << " group " << sub->name << " '" << sub->description << "'\n";
        for (const auto& child : sub->children) {
            printNode(child, indent + "  ");
        }
    }
}

std::string packageText(const Package& package)
{
    std::ostringstream os;
    os << package;
    return os.str();
}

// Holds only tree's own options; options of other commands stay with their parsers. The catalog
// must not be empty when this reaches load().
struct Arguments {
    std::string catalog;
    std::string products;
    std::vector<std::string> releases;
    std::string installed;
    bool system = false;
    std::string available;
};

// Builds everything the tree needs as local objects, then either hands them to the action or
// prints them. The order follows the data: installed packages, release selection, build loading,
// then preparation of the tree. The result is the exit code.
int load(const Arguments& args, const std::string& targetDir, const TreeAction& action)
{
    std::string source = args.catalog;
    // back() needs a non-empty string, which loadTree ensures. Adding the slash makes "/srv/cat"
    // and "/srv/cat/" the same source.
    if (source.back() != '/') {
        source += '/';
    }
    FileFetcher fetcher(source, targetDir);
    Repository repository;
    // Held in a variable until load() returns, so that a system source stays alive while the
    // repository is in use.
    const std::unique_ptr<Source> systemSource = readInstalled(repository, args.system, args.installed);
    comptest::FakeConfigurator configurator;
    offerAvailable(configurator, args.available);

    BuildManager catalog(&fetcher, args.products);
    // Comes after the installed packages were read, since it checks the catalog against this
    // repository.
    catalog.checkInstallation(repository);
    for (const auto& id : args.releases) {
        // All selections are made before the loader walks the catalog. An unknown id ends the run
        // before any build is loaded.
        const std::shared_ptr<Release> release = catalog.findRelease(id);
        if (!release) {
            std::cerr << "no release " << id << "\n";
            return 1;
        }
        release->setSelected(true);
    }

    SourceManager sources(repository);
    ComponentManager manager;
    ParamManager params;
    // Declared outside the block below, so the guards collected there outlive the loader.
    BuildLoader::guards_t guards;
    {
        BuildLoader loader(repository, manager, fetcher, sources, &params, nullptr, guards);
        // Depends on the releases selected above and must be set before the loader is sent through
        // the catalog.
        loader.folimarSelected = catalog.isProductSelected("folimar");
        try {
            catalog.accept(loader);
        } catch (const BuildLoader::ErrLoadRelease& e) {
            // The exception holds only a weak reference, so the release may be gone by now; "-"
            // then stands for its id.
            const auto release = e.release.lock();
            std::cout << "failed release " << (release ? release->getId() : "-") << ": " << e.text();
            return 1;
        }
        // Reached only when the whole walk succeeded. The loader's results are committed before
        // the manager prepares the tree from them.
        loader.commit();
        manager.prepare(repository, &configurator, nullptr);
        // An empty function, as treeCommand passes, falls through to the printing. The struct
        // holds references to locals of load(), so an action must not keep them after it returns.
        // The loader is still alive while the action runs.
        if (action) {
            LoadedTree tree{manager, repository, sources, fetcher, configurator};
            return action(tree);
        }

        std::cout << "tree:\n";
        for (const auto& node : manager.rootNodes) {
            printNode(node, "  ");
        }
        std::cout << "installation types:\n";
        for (const auto& product : manager.installationTypes) {
            for (const auto& type : product.types) {
                std::cout << "  " << product.id << ": " << joined(type.names, ",") << " | " << type.description
                          << " | kind " << type.kind << " | " << joined(type.components, " ") << "\n";
            }
        }
        std::vector<std::string> common;
        std::vector<std::string> lazy;
        for (Package* package : repository.getPackages()) {
            // Compares source addresses, which needs the loader and so happens inside this block.
            // Packages from other sources, such as the installed ones, appear in neither list.
            if (package->getSource() == loader.getCommonSource().get()) {
                common.push_back(packageText(*package));
            } else if (dynamic_cast<SourceConfigLazyAddon*>(package->getSource()) != nullptr) {
                lazy.push_back(packageText(*package));
            }
        }
        std::cout << "declared packages: " << joined(common, " ") << "\n";
        std::cout << "lazy add-on packages: " << joined(lazy, " ") << "\n";
        std::cout << "package sources: " << sources.getSources().size() << "\n";
    }
    // Lists the parameters getParams() returns, without descending into their branches.
    std::vector<std::string> paramIds;
    for (const auto& param : params.getParams()) {
        paramIds.push_back(param->getId());
    }
    std::cout << "parameters: " << joined(paramIds, " ") << " (components with parameters: "
              << params.countComponentsWithParams() << ")\n";
    std::vector<std::string> preferred(preferredNames::all().begin(), preferredNames::all().end());
    std::cout << "preferred: " << joined(preferred, " ") << "\n";
    std::cout << "os template: " << (sources.getOsTemplateName().empty() ? "-" : sources.getOsTemplateName())
              << "\n";
    return 0;
}

}  // namespace

int treeCommand(const std::vector<std::string>& args)
{
    // The null action selects the printed tree, and the null parser makes every option that is not
    // tree's own a usage error.
    return loadTree(args, nullptr, nullptr);
}

// Parses the arguments, then runs load() with a temporary download directory that is removed
// whether it returns or throws. Usage errors return before the directory is made. Exceptions other
// than a failed release load pass on to the caller.
int loadTree(const std::vector<std::string>& args, const TreeAction& action, const TreeOptionParser& extraOption)
{
    Arguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--catalog" && hasValue) {
            parsed.catalog = args[++i];
        } else if (args[i] == "--products" && hasValue) {
            parsed.products = args[++i];
        } else if (args[i] == "--release" && hasValue) {
            parsed.releases.push_back(args[++i]);
        } else if (args[i] == "--installed" && hasValue) {
            parsed.installed = args[++i];
        } else if (args[i] == "--system") {
            parsed.system = true;
        } else if (args[i] == "--available" && hasValue) {
            parsed.available = args[++i];
        } else if (args[i] == "--show-hidden") {
            // Sets a global at once, as do --os and --log-level, so these are in force before
            // load() reads the system or the catalog.
            componentSettings::showHiddenComponents = true;
        } else if (args[i] == "--os" && hasValue) {
            std::vector<std::string> f;
            std::istringstream in(args[++i]);
            for (std::string field; std::getline(in, field, ',');) {
                f.push_back(field);
            }
            // Makes the five indexes below valid: "a,,c" becomes "a", "", "c", "" and "", and
            // fields after the fifth are dropped.
            f.resize(5);
            opsysOverrides = OpsysOverrides{f[0], f[1], f[2], f[3], f[4]};
        } else if (args[i] == "--log-level" && hasValue) {
            Log::consoleLevel = std::stoi(args[++i]);
        } else if (!extraOption || !extraOption(args, i)) {
            return usage();
        }
    }
    if (parsed.catalog.empty()) {
        return usage();
    }
    // Must be a writable array, because mkdtemp replaces the X characters in place; afterwards it
    // holds the directory's name.
    char pattern[] = "/tmp/components-probe.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::cerr << "cannot make a download directory\n";
        return 1;
    }
    int code = 0;
    // The locals of load(), among them the fetcher that downloads into the directory, are
    // destroyed before the removal on both paths. The exception is passed on unchanged.
    try {
        code = load(parsed, pattern, action);
    } catch (...) {
        std::filesystem::remove_all(pattern);
        throw;
    }
    std::filesystem::remove_all(pattern);
    return code;
}
