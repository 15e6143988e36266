// components_probe params --description FILE --component NAME [--locale L]
//                  [--mode install|upgrade|up2date|error] [--set ID=VALUE]...
//                  [--start ID] [--only-visible] [--log-level N]
//                  [--home DIR] [--load] [--export] [--parameters-file PATH] [--save]
//
// Loads the settings of one component of a build description under a locale,
// offers the values of --set in order (to the first parameter of that id met
// in a walk of the whole tree), and prints the parameter tree, one line per
// parameter with its type, name, branches, default, value, valid flag and error
// text, indented under its branch, then the calls of a walk from --start.
//
// --home makes DIR the home directory. --load offers the values of DIR's
// component options file (before the values of --set). --export writes the
// parameters file (the description's, or PATH) and prints it; --save ends the
// manager, which keeps the values in the component options file and removes
// the exported file, and prints the options file.

#include "ProbeCommands.h"

#include "catalog/Build.h"
#include "catalog/BuildInfFile.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/ComponentOptionsFile.h"
#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "components/ComponentSettings.h"
#include "components/ZuComponent.h"
#include "messages/Messages.h"
#include "packages/Repository.h"
#include "params/ParamManager.h"

#include <tinyxml.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Returns the exit code 2, so a parsing branch can end with "return usage();". The code 1 is kept
// for a component or parameter id that is not found.
int usage()
{
    std::cerr << "usage: components_probe params --description FILE --component NAME [--locale L]\n"
                 "                        [--mode install|upgrade|up2date|error] [--set ID=VALUE]...\n"
                 "                        [--start ID] [--only-visible] [--log-level N]\n"
                 "                        [--home DIR] [--load] [--export] [--parameters-file PATH] [--save]\n";
    return 2;
}

// Keeps an empty field visible in the space-separated output. A text that is itself "-" prints the
// same way.
std::string orDash(const std::string& text)
{
    return text.empty() ? "-" : text;
}

// Prints one line for the parameter, then calls itself for the children of each branch. Branch
// headings are indented two spaces further and children four, so a child of a top-level parameter
// starts at column four and its own children at column eight.
void printParam(const Param& param, const std::string& indent)
{
    std::cout << indent << param.getId() << " " << param.getType() << " name=" << orDash(param.getName());
    // The cast gives null for a plain parameter, which therefore gets no branches field at all,
    // while a SubParams without branches prints "branches=-".
    if (const auto* sub = dynamic_cast<const SubParams*>(&param)) {
        std::string list;
        for (const auto& branch : sub->getBranches()) {
            // The quotes make a branch with an empty name visible as ''. They also mean the list
            // is non-empty after the first branch, so the comma test is right even then: an empty
            // name followed by "x" gives '','x'.
            list += (list.empty() ? "" : ",") + ("'" + branch + "'");
        }
        std::cout << " branches=" << orDash(list);
    }
    // Quotes tell an empty value ('') from an absent one (-). The value field depends on
    // isValueSetFlag(), while the set field prints isValueSet(), so the two are reported
    // independently. The flags print as 1 or 0.
    std::cout << " default=" << (param.hasDefault() ? "'" + param.getDefault() + "'" : std::string("-"))
              << " value=" << (param.isValueSetFlag() ? "'" + param.getValue() + "'" : std::string("-"))
              << " set=" << param.isValueSet() << " valid=" << param.isValid()
              << " error=" << orDash(param.getErrorText()) << "\n";
    if (const auto* sub = dynamic_cast<const SubParams*>(&param)) {
        for (const auto& branch : sub->getBranches()) {
            std::cout << indent << "  ['" << branch << "']\n";
            for (const auto& child : sub->getBranch(branch)) {
                printParam(*child, indent + "    ");
            }
        }
    }
}

/// Writes each call of a walk on a line of its own.
class TracePrinter : public ParamManager::Visitor {
public:
    void begin() override { std::cout << "begin\n"; }
    void visit(const std::shared_ptr<Param>& p) override { std::cout << "visit " << p->getId() << "\n"; }
    void enterSubParams(const std::shared_ptr<Param>& p) override { std::cout << "enter " << p->getId() << "\n"; }
    // Branch names are quoted here and on leaving, so that a branch with an empty name still shows
    // in the trace.
    void enterBranch(const std::shared_ptr<Param>& p, const std::string& b) override
    {
        std::cout << "enter-branch " << p->getId() << " '" << b << "'\n";
    }
    void leaveBranch(const std::shared_ptr<Param>& p, const std::string& b) override
    {
        std::cout << "leave-branch " << p->getId() << " '" << b << "'\n";
    }
    void leaveSubParams(const std::shared_ptr<Param>& p) override { std::cout << "leave " << p->getId() << "\n"; }
    void finish() override { std::cout << "finish\n"; }
};

/// The first parameter of that id met in a walk of everything.
std::shared_ptr<Param> findParam(ParamManager& manager, const std::string& id)
{
    // Overrides visit alone; the other calls of the walk fall to the base class and do nothing for
    // the search.
    struct Finder : ParamManager::Visitor {
        explicit Finder(const std::string& id) : id(id) {}
        void visit(const std::shared_ptr<Param>& p) override
        {
            // The walk is not stopped at a match, so the test on found is what keeps the first
            // parameter when an id occurs more than once.
            if (!found && p->getId() == id) {
                found = p;
            }
        }
        std::string id;
        std::shared_ptr<Param> found;
    } finder(id);
    // The null start and the false for only-visible make the walk cover hidden parameters too, so
    // --set and --start can name them.
    manager.accept(finder, nullptr, false);
    return finder.found;
}

// A file that cannot be opened gives an empty string, the same as an empty file; the caller sees
// no error.
std::string readText(const std::string& path)
{
    std::ifstream in(path.c_str());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// NOT_CHECKED doubles as the answer for an unknown name, which the caller turns into a usage
// error. That mode therefore must not be added to the table.
int modeOf(const std::string& name)
{
    const std::vector<std::pair<std::string, int>> modes = {{"install", ZuComponent::MODE_INSTALL},
                                                            {"upgrade", ZuComponent::MODE_UPGRADE},
                                                            {"up2date", ZuComponent::MODE_UP2DATE},
                                                            {"error", ZuComponent::MODE_ERROR}};
    for (const auto& mode : modes) {
        if (mode.first == name) {
            return mode.second;
        }
    }
    return ZuComponent::NOT_CHECKED;
}

}  // namespace

// Runs in a fixed order: parse, build the objects around the description, load the parameters,
// apply stored options and then --set values, print, walk, export, save. Each stage shows or uses
// the state the earlier ones left. Returns 0, 1 for an unknown component or --set id, or 2 for a
// usage error.
int paramsCommand(const std::vector<std::string>& args)
{
    std::string description;
    std::string componentName;
    std::string start;
    int mode = ZuComponent::MODE_INSTALL;
    bool onlyVisible = false;
    bool loadOptions = false;
    bool exportValues = false;
    bool saveValues = false;
    bool parametersFileGiven = false;
    std::string parametersFile;
    std::vector<std::pair<std::string, std::string>> values;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // An option that needs a value but stands last matches no branch and ends in usage(). With
        // "--start" as the only argument, i is 0 and 1 < 1 is false.
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--description" && hasValue) {
            description = args[++i];
        } else if (args[i] == "--component" && hasValue) {
            componentName = args[++i];
        } else if (args[i] == "--locale" && hasValue) {
            // Takes effect during parsing, before the description is read, so the place of
            // --locale among the options does not matter.
            Messages::setLocale(args[++i]);
        } else if (args[i] == "--mode" && hasValue) {
            mode = modeOf(args[++i]);
            if (mode == ZuComponent::NOT_CHECKED) {
                return usage();
            }
        } else if (args[i] == "--set" && hasValue) {
            const std::string assignment = args[++i];
            // Splits at the first equals sign: "A=b=c" gives id "A" and value "b=c", and "A="
            // offers an empty value.
            const auto equals = assignment.find('=');
            if (equals == std::string::npos) {
                return usage();
            }
            values.emplace_back(assignment.substr(0, equals), assignment.substr(equals + 1));
        } else if (args[i] == "--start" && hasValue) {
            start = args[++i];
        } else if (args[i] == "--only-visible") {
            onlyVisible = true;
        } else if (args[i] == "--home" && hasValue) {
            set_home_dir(args[++i]);
        } else if (args[i] == "--load") {
            loadOptions = true;
        } else if (args[i] == "--export") {
            exportValues = true;
        } else if (args[i] == "--parameters-file" && hasValue) {
            parametersFile = args[++i];
            // Remembers that the option was given, so that an empty path can still replace the one
            // in the description.
            parametersFileGiven = true;
        } else if (args[i] == "--save") {
            saveValues = true;
        } else if (args[i] == "--log-level" && hasValue) {
            Log::consoleLevel = std::stoi(args[++i]);
        } else {
            return usage();
        }
    }
    if (description.empty() || componentName.empty()) {
        return usage();
    }

    const auto inf = std::make_shared<BuildInfFile>(description, description);
    // A description without a product id gets a fixed one, because the Product below is made from
    // it.
    const std::string productId = inf->product_id.empty() ? "quarn" : inf->product_id;
    auto product = std::make_shared<Product>(productId, productId, false);
    auto release = std::make_shared<Release>(product, "R1", "R1", "", "1.0", "0");
    // Checking against an empty repository lets the release be examined with no package installed.
    Repository nothingInstalled;
    release->checkInstallation(nothingInstalled);
    auto build = std::make_shared<Build>(release, inf->os_name, inf->os_vendor, inf->os_version, inf->os_arch, "",
                                         inf->environment, description, "");
    build->setBuildInfFile(inf);
    build->setParametersFile(parametersFileGiven ? parametersFile : inf->parameters_file);

    std::shared_ptr<BuildInfFile::component_t> record;
    // The loop does not stop at a match, so the last component wins if a name is repeated.
    for (const auto& candidate : inf->components) {
        if (candidate->name == componentName) {
            record = candidate;
        }
    }
    if (!record) {
        std::cerr << "no component " << componentName << " in " << description << "\n";
        return 1;
    }
    // Declared before the manager, which receives its address below, so the component is destroyed
    // after the manager on every return.
    ZuComponent component(build, record->name, record->description, record->environment, record->keypackages);
    // No changeset is resolved here, so the install mode and the request are set by hand, before
    // the parameters are loaded for this component.
    component.setInstallMode(mode);
    component.selection = ComponentsChangeset::REQ_INSTALL;

    // Held by pointer so that --save can destroy the manager before the function ends. The
    // reference below must not be used after that reset.
    std::unique_ptr<ParamManager> managerHolder(new ParamManager);
    ParamManager& manager = *managerHolder;
    manager.prepare();
    if (record->settings) {
        manager.loadComponentParams(&component, record->settings.get());
    }
    if (loadOptions) {
        std::ifstream in(componentOptionsIniPath().c_str());
        try {
            // Entries go into the shared option map as they are read, and loadFromOptions() then
            // offers them. If reading throws, the entries read so far stay in the map but are not
            // offered. The failure is only printed, and the run continues with the --set values.
            readComponentOptionsSections(
                in, [](const std::string& p, const std::string& n, const std::string& v, int) {
                    componentSettings::componentOptions[p][n] = v;
                });
            manager.loadFromOptions();
            std::cout << "load: ok\n";
        } catch (const error& e) {
            std::cout << "load: " << e.text();
        }
    }
    for (const auto& value : values) {
        // Looks each id up again just before setting it, so every assignment works on the tree as
        // the previous ones left it. A refused value is reported and the run goes on; an unknown
        // id ends it, after the earlier results were already printed.
        const std::shared_ptr<Param> param = findParam(manager, value.first);
        if (!param) {
            std::cerr << "no parameter " << value.first << "\n";
            return 1;
        }
        std::cout << "set " << value.first << "='" << value.second << "': "
                  << (param->setValue(value.second) ? "accepted" : "refused") << "\n";
    }
    // Only the parameters returned by getParams() are started from here; printParam reaches the
    // nested ones itself.
    for (const auto& param : manager.getParams()) {
        printParam(*param, "");
    }
    std::cout << "configured=" << manager.countConfiguredComponents()
              << " with-params=" << manager.countComponentsWithParams() << "\n";
    // Null means no starting parameter, the same argument findParam uses for its walk.
    std::shared_ptr<Param> startParam;
    if (!start.empty()) {
        startParam = findParam(manager, start);
    }
    std::cout << "walk from " << orDash(start) << (onlyVisible ? " (only visible)" : "") << ":\n";
    TracePrinter printer;
    manager.accept(printer, startParam, onlyVisible);
    // Must come before the save step: ending the manager removes the exported file, so its text
    // has to be read while the manager lives.
    if (exportValues) {
        manager.exportParams();
        for (const std::string& path : manager.getExportFiles()) {
            std::cout << "exported " << path << ":\n" << readText(path);
        }
    }
    if (saveValues) {
        // The values are written when the manager is destroyed, so the options file is read only
        // after the reset.
        managerHolder.reset();
        std::cout << "options.ini:\n" << readText(componentOptionsIniPath());
    }
    return 0;
}
