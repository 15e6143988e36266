/*
 * Holds the operating system data of one build and gathers what is later added to it: packages,
 * bootstrapper actions and the owning release. The constructor fixes the identity and serial
 * number; addActions and setParent may follow at a later time, and setParent can replace an
 * earlier release.
 */
#include "catalog/Build.h"

#include "catalog/Release.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/error.h"

#include <atomic>
#include <ostream>

namespace {

// Shared by all builds of the process; atomic, so builds constructed on different threads still
// get different numbers.
std::atomic<std::uint64_t> nextSerial{0};

}  // namespace

Build::Build(std::shared_ptr<Release> parent, const std::string& os_name, const std::string& os_vendor,
             const std::string& os_version, const std::string& os_arch, const std::string& os_release_name,
             const std::string& environment, const std::string& config, const std::string& deprecated)
    : os_name(os_name),
      os_vendor(os_vendor),
      os_version(os_version),
      os_arch(os_arch),
      os_release_name(os_release_name),
      environment(environment),
      config(config),
      deprecated(deprecated == "true"),
      parent(std::move(parent)),
      serial(nextSerial++)
{
}

bool Build::isCompatible(const Opsys& os) const
{
    return Opsys(os_name, os_vendor, os_version, os_arch, environment).matches(os, false);
}

void Build::print(std::ostream& os) const
{
    os << "build for " << os_name << " " << os_vendor << " " << os_version << " " << os_arch;
    if (!environment.empty()) {
        os << " under " << environment;
    }
    if (!config.empty()) {
        os << " (" << config << ")";
    }
}

void Build::addActions(const std::vector<Package*>& packages, const std::vector<Bootstrapper::Action*>& actions)
{
    // Only the pointers are copied; the build does not take ownership of packages or actions, so
    // they must outlive it.
    bootstrap_packages.insert(bootstrap_packages.end(), packages.begin(), packages.end());
    bootstrapper_actions.insert(bootstrapper_actions.end(), actions.begin(), actions.end());
}

void Build::setParent(const std::shared_ptr<Release>& release)
{
    // An empty release is refused before anything changes, so a failed call keeps the old parent
    // and the log line below can use release freely.
    if (!release) {
        throw MORVANE_INTERNAL_ERROR();
    }
    if (parent) {
        Log::Line(Log::debug) << "DEBUG: Build (addon?) " << *this << " change parent from " << parent->displayName()
                              << " to " << release->displayName();
    }
    parent = release;
}

std::ostream& operator<<(std::ostream& os, const Build& build)
{
    build.print(os);
    return os;
}
