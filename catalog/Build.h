#ifndef CATALOG_BUILD_H
#define CATALOG_BUILD_H

#include "catalog/BuildInfFile.h"
#include "packages/SourceBuild.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class Opsys;
class Package;
class Release;
namespace Bootstrapper {
class Action;
}

/// The variant of one release (or add-on) for one operating system: the
/// system it is for, where its build description lies, its patch
/// descriptions, and, once the build loader has read the description, what
/// the installation takes from it.
class Build : public SourceBuild {
public:
    /// Stores the texts; deprecated becomes true only for the text "true".
    /// parent may be empty (an add-on's build until the build loader attaches it).
    Build(std::shared_ptr<Release> parent, const std::string& os_name, const std::string& os_vendor,
          const std::string& os_version, const std::string& os_arch, const std::string& os_release_name,
          const std::string& environment, const std::string& config, const std::string& deprecated);

    /// True when the build runs on os: vendor and name equal, the version
    /// matching by the vendor's rule, the architecture within the i386 to i686
    /// family. The environment is not part of the test.
    bool isCompatible(const Opsys& os) const;
    /// "build for <name> <vendor> <version> <arch>[ under <environment>][ (<config>)]".
    void print(std::ostream& os) const;
    /// Appends the packages and actions of the build description's
    /// bootstrapper section, keeping their order.
    void addActions(const std::vector<Package*>& packages, const std::vector<Bootstrapper::Action*>& actions);

    const std::string& getOsName() const { return os_name; }
    const std::string& getOsVendor() const { return os_vendor; }
    const std::string& getOsVersion() const { return os_version; }
    const std::string& getOsArch() const { return os_arch; }
    const std::string& getOsReleaseName() const { return os_release_name; }
    void setOsReleaseName(const std::string& name) { os_release_name = name; }
    const std::string& getParametersFile() const { return parameters_file; }
    void setParametersFile(const std::string& file) { parameters_file = file; }
    const std::string& getEnvironment() const { return environment; }
    /// Where the build description lies, relative to the installation source.
    const std::string& getConfig() const { return config; }
    const std::string& getBaseLocation() const override { return base_location; }
    void setBaseLocation(const std::string& location) { base_location = location; }
    bool isDeprecated() const { return deprecated; }
    const std::vector<std::string>& getPatches() const { return patches; }
    void setPatches(const std::vector<std::string>& locations) { patches = locations; }
    bool getUninstallSupport() const { return uninstall_support; }
    void setUninstallSupport(bool support) { uninstall_support = support; }
    const std::vector<Package*>& getBootstrapPackages() const { return bootstrap_packages; }
    const std::vector<Bootstrapper::Action*>& getBootstrapperActions() const { return bootstrapper_actions; }
    bool getGpgcheck() const override { return gpgcheck; }
    void setGpgcheck(bool check) { gpgcheck = check; }
    const std::string& getGpgPublicKey() const override { return gpg_public_key; }
    void setGpgPublicKey(const std::string& key) { gpg_public_key = key; }
    const std::vector<BuildInfFile::examine_t>& getExamine() const { return examine; }
    void setExamine(const std::vector<BuildInfFile::examine_t>& entries) { examine = entries; }
    const std::shared_ptr<Release>& getParent() const { return parent; }
    /// Attaches the build to release (not empty), as the build loader does
    /// with an add-on's build; a change of parent is logged.
    void setParent(const std::shared_ptr<Release>& release);
    /// The build description; empty until the build loader has read it.
    const std::shared_ptr<BuildInfFile>& getBuildInfFile() const { return buildInfFile; }
    const BuildPackageSources* getPackageSources() const override { return buildInfFile.get(); }
    void setBuildInfFile(const std::shared_ptr<BuildInfFile>& file) { buildInfFile = file; }
    /// Creation order of builds, for orders "by identity" that stay the same from run to run.
    std::uint64_t getSerial() const { return serial; }

private:
    std::string os_name;
    std::string os_vendor;
    std::string os_version;
    std::string os_arch;
    std::string os_release_name;
    std::string parameters_file;
    std::string environment;
    std::string config;
    std::string base_location;
    bool deprecated;
    std::vector<std::string> patches;
    bool uninstall_support = false;
    std::vector<Package*> bootstrap_packages;
    std::vector<Bootstrapper::Action*> bootstrapper_actions;
    bool gpgcheck = false;
    std::string gpg_public_key;
    std::vector<BuildInfFile::examine_t> examine;
    std::shared_ptr<Release> parent;
    std::shared_ptr<BuildInfFile> buildInfFile;
    std::uint64_t serial;
};

std::ostream& operator<<(std::ostream& os, const Build& build);

#endif
