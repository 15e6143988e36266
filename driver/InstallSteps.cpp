#include "driver/InstallSteps.h"

#include "common/Log.h"
#include "common/Opsys.h"
#include "components/ComponentManager.h"
#include "components/ZuComponent.h"
#include "install/Installer.h"
#include "install/SystemSpecificConfigurator.h"
#include "packages/SourceSysStd.h"

#include <boost/optional.hpp>

#include <memory>

namespace driver {

namespace {

std::unique_ptr<Source> systemSource;

/// The configuration check's text, once run.
boost::optional<std::string> cachedCheck;
/// "1" when the base component last seen had Debian packages, "0" when it
/// had others, empty before the first configurator.
std::string basePackageKind;

bool isYumFamily(const std::string& vendor)
{
    return vendor == "CentOS" || vendor == "RedHat" || vendor == "CloudLinux" || vendor == "KQLinux";
}

// The configurators of yum and apt are not part of this build: a system of
// either kind runs without one, as a system without a package manager of its
// own does.
std::unique_ptr<SystemSpecificConfigurator> makeYumConfigurator()
{
    return nullptr;
}

std::unique_ptr<SystemSpecificConfigurator> makeAptConfigurator()
{
    return nullptr;
}

/// The rpm installer is not part of this build either.
std::unique_ptr<Installer> makeRpmInstaller()
{
    return nullptr;
}

}  // namespace

void createSystemPackagesSource(Repository& repository, bool warn)
{
    if (warn && systemSource) {
        Log::Line(0) << "Warning: system reader Source is already allocated";
        return;
    }
    systemSource.reset();
    systemSource = createSystemSource(repository, Opsys::get());
}

Source* systemPackagesSource()
{
    return systemSource.get();
}

void dropSystemPackagesSource()
{
    systemSource.reset();
}

}  // namespace driver

namespace driver {

std::unique_ptr<SystemSpecificConfigurator> createSystemConfigurator(Repository&, FileFetcher&, const std::string&,
                                                                     ComponentManager& components, SourceManager&)
{
    const Opsys system = Opsys::get();
    const bool debianBase = components.getBaseComponent(std::string())->isDeb();
    const std::string kind = debianBase ? "1" : "0";
    if (kind != basePackageKind) {
        cachedCheck.reset();
        basePackageKind = kind;
    }
    if (isYumFamily(system->vendor)) {
        return makeYumConfigurator();
    }
    if (debianBase) {
        return makeAptConfigurator();
    }
    return nullptr;
}

std::string cachedConfigurationCheck(SystemSpecificConfigurator& configurator)
{
    if (!cachedCheck) {
        cachedCheck = configurator.checkConfiguration();
    }
    return *cachedCheck;
}

std::unique_ptr<Installer> makeInstaller(Repository&, ComponentManager& components,
                                         SystemSpecificConfigurator* configurator, SourceManager&)
{
    if (configurator != nullptr) {
        if (std::unique_ptr<Installer> own = configurator->createInstaller(&components)) {
            return own;
        }
    }
    if (components.getBaseComponent(std::string())->isRpm()) {
        return makeRpmInstaller();
    }
    return nullptr;
}

}  // namespace driver
