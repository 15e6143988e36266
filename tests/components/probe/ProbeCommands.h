#ifndef TESTS_COMPONENTS_PROBE_PROBECOMMANDS_H
#define TESTS_COMPONENTS_PROBE_PROBECOMMANDS_H

#include "packages/Package.h"

#include <string>
#include <vector>

#include <memory>

class Repository;
class Source;
namespace comptest {
class FakeConfigurator;
}

/// components_probe params: the arguments after the command word; the exit code.
int paramsCommand(const std::vector<std::string>& args);
/// components_probe tree: the arguments after the command word; the exit code.
int treeCommand(const std::vector<std::string>& args);
/// Adds the records of a file of the package cache line format as packages of type.
void readCache(Repository& repository, const std::string& path, Package::type_t type);
/// The installed packages: the running system's (its source is returned)
/// when system is set, else the records of the cache file installed, if any.
std::unique_ptr<Source> readInstalled(Repository& repository, bool system, const std::string& installed);
/// Offers the records of the cache file available (if any) through configurator.
void offerAvailable(comptest::FakeConfigurator& configurator, const std::string& available);

#endif
