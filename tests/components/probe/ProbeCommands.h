#ifndef TESTS_COMPONENTS_PROBE_PROBECOMMANDS_H
#define TESTS_COMPONENTS_PROBE_PROBECOMMANDS_H

#include "packages/Package.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ComponentManager;
class ComponentsChangeset;
class FileFetcher;
class Repository;
class Source;
class SourceManager;
namespace comptest {
class FakeConfigurator;
}

/// components_probe params: the arguments after the command word; the exit code.
int paramsCommand(const std::vector<std::string>& args);
/// components_probe tree: the arguments after the command word; the exit code.
int treeCommand(const std::vector<std::string>& args);
/// The prepared tree of a command, with what it was loaded from.
struct LoadedTree {
    ComponentManager& manager;
    Repository& repository;
    SourceManager& sources;
    const FileFetcher& fetcher;
    comptest::FakeConfigurator& configurator;
};
/// What a command does with the prepared tree; its result is the exit code.
using TreeAction = std::function<int(LoadedTree&)>;
/// Takes a command's own option at args[i] (advancing i past its value); false when it is not one.
using TreeOptionParser = std::function<bool(const std::vector<std::string>& args, std::size_t& i)>;
/// Loads and prepares the tree as components_probe tree does, then runs
/// action instead of printing the tree; extraOption takes the options
/// that are not tree's own.
int loadTree(const std::vector<std::string>& args, const TreeAction& action, const TreeOptionParser& extraOption);
/// components_probe changeset and apply: the arguments after the command word; the exit code.
int changesetCommand(const std::vector<std::string>& args, bool apply);
/// components_probe packages: the arguments after the command word; the exit code.
int packagesCommand(const std::vector<std::string>& args);

/// Requests for components by name, as --product, --install, --remove and --strict give them.
struct SelectionRequests {
    std::string product;
    std::vector<std::string> install;
    std::vector<std::string> remove;
};
/// Takes one of those options at args[i] (advancing i past its value); false when it is not one.
bool takeSelectionOption(SelectionRequests& requests, const std::vector<std::string>& args, std::size_t& i);
/// Writes the removals, then the installs, as explicit requests into the changeset.
void markRequests(ComponentManager& manager, const SelectionRequests& requests, ComponentsChangeset& changeset);
/// components_probe examine: the arguments after the command word; the exit code.
int examineCommand(const std::vector<std::string>& args);
/// The comma-separated fields of text, empty ones included: a probe's list options.
std::vector<std::string> splitCommaFields(const std::string& text);
/// Adds the records of a file of the package cache line format as packages of type.
void readCache(Repository& repository, const std::string& path, Package::type_t type);
/// The installed packages: the running system's (its source is returned)
/// when system is set, else the records of the cache file installed, if any.
std::unique_ptr<Source> readInstalled(Repository& repository, bool system, const std::string& installed);
/// Offers the records of the cache file available (if any) through configurator.
void offerAvailable(comptest::FakeConfigurator& configurator, const std::string& available);

#endif
