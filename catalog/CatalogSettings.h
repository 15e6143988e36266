#ifndef CATALOG_CATALOGSETTINGS_H
#define CATALOG_CATALOGSETTINGS_H

#include <functional>
#include <string>
#include <vector>

class TiXmlElement;

/// Settings and services of the run that the catalog readers consult. The run
/// modes, the settings object and the self-upgrade live above the catalog, so
/// the run modes copy their values in here at start-up.
namespace catalogSettings {

/// The extension catalog feed URL setting (option "ext-catalog-url", rc key
/// EXT_CATALOG_URL); empty unless given. When set it overrides the "url" of a
/// build description's "ext_catalog" element.
extern std::string extCatalogUrl;

/// The installer-version check applied to the root element of every catalog
/// file and build description as it is read; it may throw
/// SelfUpgrade::NeedSelfUpgrade, which the readers let pass. Unset, nothing is
/// checked. By default SelfUpgrade::check_required_ZU_version.
extern std::function<void(TiXmlElement& root)> checkRequiredInstaller;

/// --disable-self-upgrade: a catalog that requires another installer version
/// only gets a warning.
extern bool disableSelfUpgrade;

/// The release tier filter in force (empty: none) and whether the action is
/// the listing of all releases; the display hide policy of releases reads them.
extern std::vector<std::string> tierFilter;
extern bool listAllReleases;

}  // namespace catalogSettings

#endif
