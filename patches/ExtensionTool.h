#ifndef PATCHES_EXTENSIONTOOL_H
#define PATCHES_EXTENSIONTOOL_H

#include "install/ExtensionSteps.h"

#include <memory>
#include <string>
#include <vector>

class ExtCatalogPackage;
class Package;
class Repository;

/// The system's whole contact with the panel's extension tool, which
/// installs, upgrades, lists and removes extensions: rpm, yum and apt never
/// see extension packages. Every run of the tool gets QUARN_INTERNAL_PHP_EXEC=1
/// on its own command line, so the program's environment never changes; codes
/// and URLs reach the tool as one argument each, whatever they hold.
namespace ExtensionTool {

/// The tool's path.
extern const char* const path;

/// One provisional extension package (name "ext-<code>", version 0-0,
/// noarch, code and display name set) per installed extension the tool
/// lists. A missing tool lists nothing; a failing tool or a bad line is a
/// warning, and what was read before stays.
std::vector<std::unique_ptr<ExtCatalogPackage>> detectInstalledExtensions();

/// The installed version of the package's extension; empty when it is not
/// installed, the package is null or the version cannot be learnt (warnings
/// say why).
std::string detectExtensionVersion(const Package* package);

/// Installs or upgrades one extension from its download URL; a non-zero exit
/// of the tool raises err_ext_package_install. Null: nothing.
void installExtensionPackage(const Package* package);
/// Uninstalls one extension by its code; a non-zero exit of the tool raises
/// err_ext_package_remove. Null: nothing.
void removeExtensionPackage(const Package* package);

/// Installs or upgrades the plan's extension packages, in order; the first failure ends it.
void installExtensionPackages(const std::vector<Package*>& plan);
/// Uninstalls the installed extensions that the plan's dummy removers remove.
void removeExtensionPackages(Repository& repository, const std::vector<Package*>& plan);

/// Makes the installation engine's extension steps and the source manager's
/// installed-extensions source use the tool.
void connect();

}  // namespace ExtensionTool

#endif
