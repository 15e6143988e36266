#ifndef INSTALL_INSTALLSETTINGS_H
#define INSTALL_INSTALLSETTINGS_H

/// Settings of the run that the installation engine consults. The settings
/// object lives above the engine, so the run modes copy the values in here
/// once the command line is read.
namespace installSettings {

/// --skip-cleanup: the configuration written only for the run stays in place.
extern bool skipCleanup;
/// --debug or QUARN_INSTALLER_DEBUG: the package tools are asked to be verbose.
extern bool debug;
/// --skip-gpg-check or the rc key SKIP_GPG_CHECK: no repository is checked
/// against signing keys and no key is imported.
extern bool skipGpgCheck;
/// --force-remove-packages-tree or the rc key REMOVE_PACKAGES_TREE: the rpm
/// installer's resolution may remove installed packages.
extern bool removePackagesTree;
/// The run installs packages or plans an installation (a command-line
/// installation or dry run, or a wizard): a product repository apt cannot
/// refresh stops it, since apt can plan nothing from it. Listings only warn,
/// so that a catalog without its repositories can be looked at.
extern bool installing;
/// --download-retry-count: attempts per download, always positive.
extern int tries;
/// The rc key PACKAGE_STOP_WAIT: how many seconds an interrupted package
/// installation or removal waits for dpkg to finish the step it is running
/// before it stops it at once; always positive.
extern int packageStopWait;

}  // namespace installSettings

#endif
