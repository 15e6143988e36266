// components_probe: a test-only tool that builds components from a build
// description and prints, in a stable text form, what the component code
// makes of them.
//
//   components_probe detect --description FILE [--installed CACHE | --system]
//                    [--repository CACHE] [--available CACHE]
//                    [--os NAME,VENDOR,VERSION,ARCH,ENV] [--log-level N]
//   components_probe params ... (see ParamsCommand.cpp)
//   components_probe tree ... (see TreeCommand.cpp)
//   components_probe changeset|apply ... (see ChangesetCommand.cpp)
//   components_probe packages ... (see PackagesCommand.cpp)
//   components_probe examine ... (see ExamineCommand.cpp)
//
// detect makes one component per component record of the description (the
// build of release R1 of the description's product), reads the installed
// packages from a file of the package cache line format or from the running
// system's package database, adds the description's packages as declared
// packages and the records of --repository as repository packages, offers the
// records of --available through a stand-in for the system's package manager,
// runs installed-state detection and prints per component its mode, versions
// and build times and the installed key packages it added to its packages.
//
// Log lines up to --log-level (default 1) go to stderr. On an `error` the
// tool prints its full text and exits 1.

#include "../FakeConfigurator.h"
#include "ProbeCommands.h"
#include "catalog/Build.h"
#include "catalog/BuildInfFile.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "components/ZuComponent.h"
#include "messages/Messages.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/SourceConfig.h"
#include "packages/SourceSysStd.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Arguments {
    std::string description;
    std::string installed;
    bool system = false;
    std::string repository;
    std::string available;
};

int usage()
{
    std::cerr << "usage: components_probe detect --description FILE [--installed CACHE | --system]\n"
                 "                        [--repository CACHE] [--available CACHE]\n"
                 "                        [--os NAME,VENDOR,VERSION,ARCH,ENV] [--log-level N]\n";
    return 2;
}

std::vector<std::string> splitFields(const std::string& text)
{
    std::vector<std::string> fields;
    std::istringstream in(text);
    for (std::string field; std::getline(in, field, ',');) {
        fields.push_back(field);
    }
    while (fields.size() < 5) {
        fields.emplace_back();
    }
    return fields;
}

/// The component as the build loader makes it from its description record.
std::unique_ptr<ZuComponent> makeComponent(const std::shared_ptr<Build>& build,
                                           const BuildInfFile::component_t& record)
{
    auto component = std::make_unique<ZuComponent>(build, record.name, record.description, record.environment,
                                                   record.keypackages);
    component->component_1 = record.element_form;
    component->legacy = record.legacy;
    component->packages = record.packages;
    component->bootstrapperPackages = record.bootstrapper.packages;
    component->hardwired_with = record.hardwired_with;
    component->requires = record.requires;
    component->conflicts = record.conflicts;
    component->expackages = record.expackages;
    component->rmpackages = record.rmpackages;
    component->examines = record.examine;
    component->classes.insert(record.classes.begin(), record.classes.end());
    component->uninstall_support = record.uninstall_support;
    component->hidden = record.hidden;
    component->show_installed_hidden = record.show_installed_hidden;
    component->deny_implicit_removal = record.deny_implicit_removal;
    return component;
}

std::string orEmpty(const std::string& text)
{
    return text.empty() ? "-" : text;
}

int detect(const Arguments& args)
{
    if (args.description.empty()) {
        return usage();
    }
    const auto description = std::make_shared<BuildInfFile>(args.description, args.description);
    const std::string productId = description->product_id.empty() ? "quarn" : description->product_id;
    auto product = std::make_shared<Product>(productId, productId, false);
    auto release = std::make_shared<Release>(product, "R1", "R1", "", "1.0", "0");
    auto build = std::make_shared<Build>(release, description->os_name, description->os_vendor,
                                         description->os_version, description->os_arch, "", description->environment,
                                         args.description, "");
    build->setBuildInfFile(description);

    Repository repository;
    const std::unique_ptr<Source> system = readInstalled(repository, args.system, args.installed);
    SourceConfig declared(repository);
    for (const auto& record : description->components) {
        for (Package* p : record->packages) {
            declared.addPackage(p);
        }
    }
    if (!args.repository.empty()) {
        readCache(repository, args.repository, Package::TYPE_UPDATE);
    }
    comptest::FakeConfigurator configurator;
    offerAvailable(configurator, args.available);
    release->checkInstallation(repository);

    for (const auto& record : description->components) {
        if (record->name == BuildInfFile::includeComponentName) {
            continue;
        }
        std::unique_ptr<ZuComponent> component = makeComponent(build, *record);
        const std::size_t declaredCount = component->packages.size();
        component->checkInstalled(repository, &configurator);
        std::cout << component->getLabel() << " mode=" << component->getInstallModeName()
                  << " installed=" << orEmpty(component->getInstalledVersion())
                  << " installed_buildtime=" << component->getInstalledBuildTime()
                  << " available=" << orEmpty(component->getAvailableVersion())
                  << " available_buildtime=" << component->getAvailableBuildTime() << "\n";
        for (std::size_t i = declaredCount; i < component->packages.size(); ++i) {
            std::cout << "  added " << *component->packages[i] << "\n";
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return usage();
    }
    Messages::setLocale("en_US.UTF-8");
    Log::consoleLevel = Log::warning;
    if (args[0] == "params" || args[0] == "tree" || args[0] == "changeset" || args[0] == "apply" ||
        args[0] == "packages" || args[0] == "examine") {
        try {
            const std::vector<std::string> rest(args.begin() + 1, args.end());
            if (args[0] == "params") {
                return paramsCommand(rest);
            }
            if (args[0] == "packages") {
                return packagesCommand(rest);
            }
            if (args[0] == "examine") {
                return examineCommand(rest);
            }
            return args[0] == "tree" ? treeCommand(rest) : changesetCommand(rest, args[0] == "apply");
        } catch (const error& e) {
            std::cerr << e.text();
            return 1;
        }
    }
    Arguments parsed;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--description" && hasValue) {
            parsed.description = args[++i];
        } else if (args[i] == "--installed" && hasValue) {
            parsed.installed = args[++i];
        } else if (args[i] == "--system") {
            parsed.system = true;
        } else if (args[i] == "--repository" && hasValue) {
            parsed.repository = args[++i];
        } else if (args[i] == "--available" && hasValue) {
            parsed.available = args[++i];
        } else if (args[i] == "--os" && hasValue) {
            const std::vector<std::string> f = splitFields(args[++i]);
            opsysOverrides = OpsysOverrides{f[0], f[1], f[2], f[3], f[4]};
        } else if (args[i] == "--log-level" && hasValue) {
            Log::consoleLevel = std::stoi(args[++i]);
        } else {
            return usage();
        }
    }
    try {
        if (args[0] == "detect") {
            return detect(parsed);
        }
        return usage();
    } catch (const error& e) {
        std::cerr << e.text();
        return 1;
    }
}
