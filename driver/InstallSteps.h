#ifndef DRIVER_INSTALLSTEPS_H
#define DRIVER_INSTALLSTEPS_H

#include <memory>
#include <string>

class ComponentManager;
class FileFetcher;
class Installer;
class Repository;
class Source;
class SourceManager;
class SystemSpecificConfigurator;

namespace driver {

/// Creates the reader of installed packages for this system (dpkg on Debian
/// and Ubuntu, rpm elsewhere, none on "Apple") on the repository and makes it
/// the process-wide one. With warn, an existing reader is kept and a warning
/// logged; without, it is replaced.
void createSystemPackagesSource(Repository& repository, bool warn);

/// The process-wide reader of installed packages, or null.
Source* systemPackagesSource();

/// Destroys the process-wide reader; its repository must still exist.
void dropSystemPackagesSource();

/// The configurator of the system's package manager for the loaded tree:
/// yum on the Red Hat family, apt where the base component has Debian
/// packages, none otherwise. A base component of the other package kind
/// than the last call saw forgets the cached configuration check.
std::unique_ptr<SystemSpecificConfigurator> createSystemConfigurator(Repository& repository, FileFetcher& fetcher,
                                                                     const std::string& source,
                                                                     ComponentManager& components,
                                                                     SourceManager& sources);

/// The configuration check of the configurator, run once and remembered
/// until the base component's package kind changes. A non-empty text is a
/// warning about the system's configuration.
std::string cachedConfigurationCheck(SystemSpecificConfigurator& configurator);

/// The installer of the run: the configurator's own, else the rpm installer
/// for a base component of RPM packages, else none.
std::unique_ptr<Installer> makeInstaller(Repository& repository, ComponentManager& components,
                                         SystemSpecificConfigurator* configurator, SourceManager& sources);

}  // namespace driver

#endif
